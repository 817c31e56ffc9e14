"""Two-way audio: the audio-type query answered from talk_audio, the voice
link with its body logged, device frames paced from a file with their
heads and the 02 00 00 00 frames, client packets cut by the packet size,
logged and kept, echo, and the faults on cue."""

import socket
import struct
import time

import pytest

import devsim_voice as vo
from conftest import recv_exact, wait_until
from test_sim import Client, _logged_in


def read_frame(s):
    head = recv_exact(s, 4)
    assert len(head) == 4
    n, = struct.unpack(">I", head)
    return recv_exact(s, n - 4)


def _talking(sim, secrets, command=vo.CMD_TALK_V30, channel=0, **opts):
    """A logged-in device and an open voice link; the link's `talk_at` is the
    time just before the talk command went out."""
    d, uid = _logged_in(sim, secrets, **opts)
    c = Client(d["port"])
    c.talk_at = time.monotonic()
    st, _, body = c.cmd(command, struct.pack(">I", channel), user_id=uid, version=99)
    assert (st, body) == (1, b"")
    sim.call("wait_link", id=d["id"], command=command)
    return d, uid, c


def test_frames_and_packet_sizes_pack_by_the_tables():
    assert vo.pack_audio_frame(vo.CMD_TALK_V30, b"\xaa\xbb", b"\x01\x00\x00\x00") == \
        bytes.fromhex("0000000a" "01000000" "aabb")
    assert vo.pack_audio_frame(vo.CMD_TALK, b"\xaa", b"\x01\x00\x00\x00") == \
        bytes.fromhex("00000005" "aa")
    assert [vo.packet_size(t) for t in (1, 2, 6, 0, 9, None)] == [164, 164, 84, 84, 84, 84]


@pytest.mark.parametrize("talk_audio", [1, 2, 6, 9])
def test_audio_type_query_answers_talk_audio(sim, secrets, talk_audio):
    d, uid = _logged_in(sim, secrets, talk_audio=talk_audio)
    body = struct.pack(">I", 3) + bytes(32)
    assert Client(d["port"]).cmd(vo.CMD_AUDIO_TYPE, body, user_id=uid, version=99) == \
        (1, 0, bytes([talk_audio]) + bytes(7))
    assert sim.call("get_state", id=d["id"])["voice"]["queries"] == [3]
    e = sim.call("get_log", id=d["id"], command=vo.CMD_AUDIO_TYPE)["entries"][0]
    assert e["body"] == body.hex()


def test_a_device_without_talk_audio_does_not_answer(sim, secrets):
    d, uid = _logged_in(sim, secrets, talk_audio=None)
    c = Client(d["port"])
    c.send(vo.CMD_AUDIO_TYPE, bytes(36), user_id=uid, version=99)
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    # an unknown user still gets 30; a body shorter than the channel 4
    assert Client(d["port"]).cmd(vo.CMD_AUDIO_TYPE, bytes(36), user_id=uid + 5)[0] == 30
    assert Client(d["port"]).cmd(vo.CMD_AUDIO_TYPE, b"\x00", user_id=uid, version=99)[0] == 4


def test_link_body_logged_and_counted_by_command(sim, secrets):
    d, uid, _ = _talking(sim, secrets, channel=7)
    e = sim.call("get_log", id=d["id"], command=vo.CMD_TALK_V30)["entries"][0]
    assert e["body"] == "00000007" and e["status"] == 1
    old = Client(d["port"])
    assert old.cmd(vo.CMD_TALK, struct.pack(">I", 0), user_id=uid, version=99)[0] == 1
    v = sim.call("get_state", id=d["id"])["voice"]
    assert v["talks_by_command"] == {"0x30500": 1, "0x111030": 1}
    assert wait_until(lambda: sim.call("get_state", id=d["id"])["voice"]["links"] == 2)
    assert sim.call("voice_packets", id=d["id"])["channel"] == 0
    assert Client(d["port"]).cmd(vo.CMD_TALK, b"", user_id=uid, version=99)[0] == 4


def test_device_frames_from_a_file_at_their_pace_with_type2_frames(sim, secrets, tmp_path):
    audio = bytes(range(256)) * 3 + bytes(32)       # 800 bytes: five frames of 160
    f = tmp_path / "tone.al"
    f.write_bytes(audio)
    d, uid, c = _talking(sim, secrets, voice={"file": str(f), "interval_ms": 40,
                                              "type2_every": 2, "type_word": "0a000000"})
    got = []
    while len([p for p in got if p[:4] != vo.TYPE2]) < 5:
        got.append(read_frame(c.s))
    # the sender starts with the talk, so frames can be waiting before the loop
    elapsed = time.monotonic() - c.talk_at
    audio_frames = [p for p in got if p[:4] != vo.TYPE2]
    assert [p[:4] for p in audio_frames] == [bytes.fromhex("0a000000")] * 5
    assert b"".join(p[4:] for p in audio_frames) == audio
    # one 02 00 00 00 frame after the second and the fourth
    assert [p[:4] == vo.TYPE2 for p in got] == [False, False, True, False, False, True, False]
    assert got[2] == vo.TYPE2
    assert elapsed >= 0.15                          # five frames 40 ms apart
    # the file is not looped: nothing more comes
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)


def test_frames_of_an_old_link_have_no_type_word_and_loop(sim, secrets, tmp_path):
    f = tmp_path / "ul"
    f.write_bytes(bytes([1, 2, 3, 4, 5]))
    d, uid, c = _talking(sim, secrets, command=vo.CMD_TALK,
                         voice={"file": str(f), "audio_size": 2, "loop": True, "interval_ms": 20,
                                "type2_every": 1})
    assert [read_frame(c.s) for _ in range(4)] == [b"\x01\x02", b"\x03\x04", b"\x05", b"\x01\x02"]


def test_type2_frames_at_a_period_of_their_own(sim, secrets):
    d, uid, c = _talking(sim, secrets, voice={"type2_ms": 30})
    assert [read_frame(c.s) for _ in range(3)] == [vo.TYPE2] * 3


@pytest.mark.parametrize("talk_audio,size", [(2, 164), (6, 84), (None, 84)])
def test_client_packets_cut_logged_and_kept(sim, secrets, talk_audio, size):
    d, uid, c = _talking(sim, secrets, talk_audio=talk_audio)
    packets = [struct.pack(">I", 1) + bytes([i]) * (size - 4) for i in range(3)]
    data = b"".join(packets) + b"\x00\x00\x00"       # and the start of a fourth
    # cut where the network may: inside a mark, inside a packet
    c.s.sendall(data[:1])
    c.s.sendall(data[1:size + 5])
    c.s.sendall(data[size + 5:])
    r = sim.call("voice_wait", id=d["id"], count=3)
    assert r["count"] == 3
    kept = sim.call("voice_packets", id=d["id"])
    assert kept["packets"] == [p.hex() for p in packets]
    assert kept["audio"] == b"".join(p[4:] for p in packets).hex()
    log = [e for e in sim.call("get_log", id=d["id"])["entries"] if e["kind"] == "voice"]
    assert [e["raw"] for e in log] == [p.hex() for p in packets]
    assert all(e["mark_ok"] for e in log) and [e["index"] for e in log] == [0, 1, 2]
    c.close()
    r = sim.call("voice_wait", id=d["id"], closed=True)
    assert not r["open"]
    tail = [e for e in sim.call("get_log", id=d["id"])["entries"] if e["kind"] == "voice"][-1]
    assert tail["partial"] and tail["raw"] == "000000"
    assert sim.call("voice_packets", id=d["id"], since=2, clear=True)["count"] == 3
    assert sim.call("voice_packets", id=d["id"])["count"] == 0


def test_packet_size_option_and_a_wrong_mark_logged(sim, secrets):
    d, uid, c = _talking(sim, secrets, voice={"packet_size": 8})
    c.s.sendall(bytes.fromhex("00000001aabbccdd" "00000002eeff0011"))
    sim.call("voice_wait", id=d["id"], count=2)
    log = [e for e in sim.call("get_log", id=d["id"])["entries"] if e["kind"] == "voice"]
    assert [e["mark_ok"] for e in log] == [True, False]


@pytest.mark.parametrize("command,head", [(vo.CMD_TALK_V30, "01000000"), (vo.CMD_TALK, "")])
def test_echo_sends_each_packets_audio_back(sim, secrets, command, head):
    d, uid, c = _talking(sim, secrets, command=command, voice={"echo": True})
    audio = bytes(range(160))
    c.s.sendall(struct.pack(">I", 1) + audio)
    assert read_frame(c.s) == bytes.fromhex(head) + audio
    # a silent device echoes nothing
    sim.call("set_device", id=d["id"], voice={"silence": True})
    c.s.sendall(struct.pack(">I", 1) + audio)
    sim.call("voice_wait", id=d["id"], count=2)
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)


@pytest.mark.parametrize("fault", ["close", "reset"])
def test_close_and_reset_after_n_frames(sim, secrets, tmp_path, fault):
    f = tmp_path / "a"
    f.write_bytes(bytes(160 * 10))
    d, uid, c = _talking(sim, secrets, voice={"file": str(f), "fault_after": 2, "fault": fault})
    assert len(read_frame(c.s)) == 164 and len(read_frame(c.s)) == 164
    try:
        rest = c.s.recv(1)
    except ConnectionResetError:
        rest = None
    assert rest in (b"", None)
    assert (rest is None) == (fault == "reset")
    r = sim.call("voice_wait", id=d["id"], closed=True)
    assert r["frames_sent"] == 2


def test_silence_on_cue_and_at_run_time(sim, secrets, tmp_path):
    f = tmp_path / "a"
    f.write_bytes(bytes(160 * 3))
    d, uid, c = _talking(sim, secrets, voice={"file": str(f), "loop": True, "fault_after": 3,
                                              "fault": "silence"})
    for _ in range(3):
        read_frame(c.s)
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    assert sim.call("get_state", id=d["id"])["voice"]["silence"]
    sim.call("set_device", id=d["id"], voice={"silence": False, "fault": None})
    c.s.settimeout(3)
    assert len(read_frame(c.s)) == 164
    sim.call("set_device", id=d["id"], voice={"silence": True})
    c.s.settimeout(0.1)
    try:                                    # what was already on its way
        while c.s.recv(65536):
            pass
    except socket.timeout:
        pass
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)


def test_bad_voice_options_are_refused(sim, tmp_path):
    for opts in ({"voice": {"nope": 1}}, {"voice": "x"}, {"voice": {"fault": "boom"}},
                 {"voice": {"type_word": "01"}}, {"voice": {"audio_size": 0}},
                 {"voice": {"packet_size": 4}}, {"voice": {"file": str(tmp_path / "none")}},
                 {"talk_audio": "x"}):
        r = sim.call_raw("add_device", **opts)
        assert not r["ok"], opts
    with pytest.raises(RuntimeError):
        sim.call("voice_packets", id=sim.add()["id"])
