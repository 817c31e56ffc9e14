"""Playback links: opening bodies parsed per form, the replies, nothing
before the start, the header packet, data packets from the file at a pace,
progress and end packets, pause, resume, positions by percent and by time
through the channel's recordings, speed, keep-alives, labels and faults."""

import calendar
import socket
import struct
import time

import devsim_playback as pb
from conftest import recv_exact, wait_until
from test_sim import Client, _logged_in


def t6(y, mo, d, h, mi, s):
    return struct.pack(">6I", y, mo, d, h, mi, s)


def tdict(y, mo, d, h, mi, s):
    return {"year": y, "month": mo, "day": d, "hour": h, "minute": mi, "second": s}


def read_packet(s):
    head = recv_exact(s, 8)
    assert len(head) == 8, head.hex()
    n, kind = struct.unpack(">II", head)
    return kind, recv_exact(s, n - 8)


def test_bodies_parse_by_form():
    b = struct.pack(">i", 3) + t6(2024, 5, 6, 7, 8, 9) + t6(2024, 5, 6, 8, 0, 0) + b"\x07\x01"
    assert pb.parse_open_body("time", b) == {
        "form": "time", "channel": 3, "start": tdict(2024, 5, 6, 7, 8, 9),
        "stop": tdict(2024, 5, 6, 8, 0, 0), "option": 7, "flag": 1, "length": 54}
    assert pb.parse_open_body("time", b[:53]) is None
    a = bytearray(192)
    a[0:4] = bytes([10, 1, 2, 3])
    a[4:20] = socket.inet_pton(socket.AF_INET6, "fe80::9")
    a[24:26] = b"\x1f\x90"
    a[28:31] = b"dom"
    a[92:95] = b"ser"
    a[140:144] = struct.pack(">I", 33)
    a[144:168] = t6(2023, 1, 2, 3, 4, 5)
    a[168:192] = t6(2023, 1, 2, 4, 4, 5)
    p = pb.parse_open_body("time_address", bytes(a))
    assert p["address"]["ipv4"] == "10.1.2.3" and p["address"]["ipv6"] == "fe80::9"
    assert (p["port"], p["channel"], p["start"]["hour"], p["stop"]["hour"]) == (8080, 33, 3, 4)
    assert bytes.fromhex(p["text64"])[:3] == b"dom" and len(bytes.fromhex(p["text64"])) == 64
    assert bytes.fromhex(p["text48"])[:3] == b"ser" and len(bytes.fromhex(p["text48"])) == 48
    assert pb.parse_open_body("name", b"ch01_0001.mp4")["name"] == "ch01_0001.mp4"
    ex = struct.pack(">I", 4) + b"abcd" + b"\x01"
    assert pb.parse_open_body("name_ex", ex) == {"form": "name_ex", "name": "abcd", "flag": 1,
                                                 "length": 9}
    assert pb.parse_open_body("name_ex", ex + b"\0") is None     # the length word disagrees
    words = struct.pack(">i", 2) + t6(2022, 2, 2, 2, 2, 2) + t6(2022, 2, 2, 3, 2, 2) + \
        struct.pack(">II", 0xAABB, 0xCCDD)
    assert pb.parse_open_body("time_words", words)["words"] == [0xAABB, 0xCCDD]
    blk = bytearray(156)
    blk[0:4] = struct.pack(">I", 156)
    blk[4:8] = struct.pack(">i", 5)
    blk[8:40] = bytes(range(32))
    blk[40:44] = struct.pack(">I", 0x1234)
    blk[76:100] = struct.pack(">6I", 1, 2, 3, 4, 5, 6)
    blk[100:124] = struct.pack(">6I", 7, 8, 9, 10, 11, 12)
    p = pb.parse_open_body("block", bytes(blk))
    assert (p["size"], p["channel"], p["word"]) == (156, 5, 0x1234)
    assert p["block"] == bytes(range(32)).hex()
    assert p["start"] == [1, 2, 3, 4, 5, 6] and p["stop"] == [7, 8, 9, 10, 11, 12]
    assert p["gap1"] == "00" * 32 and p["gap2"] == "00" * 32


def test_label_parse_and_packets():
    lab = struct.pack(">I", 112) + t6(2024, 1, 2, 3, 4, 5) + b"\x01\0\0\0" + \
        b"door".ljust(40, b"\0") + bytes(40)
    p = pb.parse_label_body(bytes(range(16)) + lab)
    assert p["uuid"] == bytes(range(16)).hex() and p["size"] == 112
    assert (p["flag"], p["name_text"], p["tail"]) == (1, "door", "00" * 40)
    assert pb.parse_label_body(bytes(127)) is None
    assert pb.pack_packet(21) == bytes.fromhex("0000000800000015")
    h = pb.pack_header_packet(10, 250, b"IMZX" + bytes(36), 40)
    assert h[:24] == bytes.fromhex("00000040" "00000013" "00000000" "0000000a" "000000fa"
                                   "00000028")
    assert pb.pack_header_packet(0, 0, b"IMZX" + bytes(36), 39)[:4] == struct.pack(">I", 63)
    # by-time reply: the high word of the total carries the top bit
    assert pb.pack_time_reply(0x123456789, 40) == bytes.fromhex(
        "23456789" "80000001" + "00000000" * 4 + "00000028")


def _open(sim, secrets, cmd=pb.CMD_BY_TIME, body=None, **opts):
    d, uid = _logged_in(sim, secrets, **opts)
    c = Client(d["port"])
    if body is None:
        body = struct.pack(">i", 1) + t6(2024, 3, 1, 12, 0, 0) + t6(2024, 3, 1, 12, 0, 10) + \
            b"\0\0"
    st, _, reply = c.cmd(cmd, body, user_id=uid, version=99)
    return d, uid, c, st, reply


def test_by_time_stream_from_the_file(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    data = bytes((i * 13) & 0xFF for i in range(40000))
    media.write_bytes(data)
    d, uid, c, st, reply = _open(sim, secrets, playback={
        "file": str(media), "pace": 4, "chunk_min": 500, "chunk_max": 3000,
        "data_types": [20, 90, 91], "progress_every": 2, "end_hold_ms": 400})
    assert st == 1
    assert reply == pb.pack_time_reply(40000, 40)
    link = wait_until(lambda: sim.call("get_state", id=d["id"])["playback"]["links"])
    assert link[0]["request"]["channel"] == 1 and link[0]["total"] == 40000
    c.s.settimeout(0.3)
    try:
        assert c.s.recv(1) == b"", "data before the start"
    except socket.timeout:
        pass
    c.s.settimeout(5)
    t0 = time.monotonic()
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    kind, content = read_packet(c.s)
    assert kind == 19 and struct.unpack(">IIII", content[:16]) == (0, 10, 250, 40)
    assert content[16:20] == b"IMZX"
    got, kinds, progress = b"", set(), []
    while True:
        kind, content = read_packet(c.s)
        if kind == 21:
            break
        if kind == 92:
            lo, hi = struct.unpack(">II", content)
            progress.append((hi << 32) | lo)
            assert progress[-1] == len(got)
            continue
        kinds.add(kind)
        got += content
    took = time.monotonic() - t0
    assert got == data and kinds == {20, 90, 91}
    assert progress[-1] == 40000
    assert 2.0 < took < 8.0, took          # 10 s of media at four times the pace, and the hold
    c.send(pb.CMD_KEEPALIVE, struct.pack(">I", 0), user_id=uid, version=99)
    assert wait_until(lambda: sim.call("get_state", id=d["id"])["playback"]["links"][0]
                      ["keepalives"] == 1)


def test_pause_resume_setpos_and_speed(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    data = bytes((i * 7 + 1) & 0xFF for i in range(100000))
    media.write_bytes(data)
    d, uid, c, st, _ = _open(sim, secrets, playback={"file": str(media), "pace": 1,
                                                     "chunk_min": 1000, "chunk_max": 1000})
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    assert read_packet(c.s)[0] == 19
    assert read_packet(c.s) == (20, data[:1000])
    c.send(pb.CMD_PAUSE, struct.pack(">I", 0), user_id=uid, version=99)
    assert wait_until(lambda: sim.call("get_state", id=d["id"])["playback"]["links"][0]["paused"])
    c.send(pb.CMD_SETPOS, struct.pack(">I", 50), user_id=uid, version=99)
    c.send(pb.CMD_SPEED, struct.pack(">I", 3), user_id=uid, version=99)
    # drain whatever was already on the way
    c.s.settimeout(0.3)
    try:
        while True:
            if not c.s.recv(65536):
                break
    except socket.timeout:
        pass
    c.s.settimeout(5)
    c.send(pb.CMD_RESUME, struct.pack(">I", 0), user_id=uid, version=99)
    kind, content = read_packet(c.s)
    assert kind == 20 and content == data[50000:51000]
    st = sim.call("get_state", id=d["id"])["playback"]["links"][0]
    assert st["speed"] == 3
    ev = [e for e in sim.call("get_log", id=d["id"], kind="playback")["entries"]]
    names = [e["event"] for e in ev]
    assert names[:2] == ["start", "data"]
    i = names.index("reposition")
    assert ev[i]["percent"] == 50 and ev[i]["file_offset"] == 50000
    assert names[i + 1:i + 4] == ["speed", "resume", "data"] and ev[i + 3]["file_offset"] == 50000


def test_recordings_place_the_request_and_time_seeks(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    data = bytes((i * 11 + 3) & 0xFF for i in range(20000))
    media.write_bytes(data)
    r0 = calendar.timegm((2024, 3, 1, 12, 0, 0, 0, 0, 0))
    recs = {"2": [{"name": "ch02_a", "start": r0, "stop": r0 + 20, "size": 20000, "type": 0,
                   "locked": 0, "card": ""}]}
    body = struct.pack(">i", 2) + t6(2024, 3, 1, 12, 0, 5) + t6(2024, 3, 1, 12, 0, 15) + b"\0\0"
    d, uid, c, st, reply = _open(sim, secrets, body=body, recordings=recs,
                                 playback={"file": str(media), "pace": 0, "chunk_min": 100,
                                           "chunk_max": 100, "end": False})
    # 5 s into a 20 s recording to 15 s: the file's second quarter to its third
    assert reply == pb.pack_time_reply(10000, 40)
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    assert read_packet(c.s)[0] == 19
    assert read_packet(c.s) == (20, data[5000:5100])
    c.send(pb.CMD_PAUSE, struct.pack(">I", 0), user_id=uid, version=99)
    c.send(pb.CMD_SEEK_TIME, t6(2024, 3, 1, 12, 0, 12), user_id=uid, version=99)
    assert wait_until(lambda: [e for e in sim.call("get_log", id=d["id"], kind="playback")
                               ["entries"] if e["event"] == "reposition"])
    seek = [e for e in sim.call("get_log", id=d["id"], kind="playback")["entries"]
            if e["event"] == "reposition"]
    assert seek[0]["file_offset"] == 12000 and seek[0]["position"] == 7000


def test_by_name_reply_and_progress_offset(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    media.write_bytes(bytes(5000))
    d, uid, c, st, reply = _open(sim, secrets, cmd=pb.CMD_BY_NAME_EX,
                                 body=struct.pack(">I", 3) + b"abc" + b"\x01",
                                 playback={"file": str(media), "pace": 0, "chunk_min": 1000,
                                           "chunk_max": 1000, "progress_every": 1})
    assert st == 1
    assert reply[:16] == struct.pack(">IIII", 5000, 10, 250, 40) and reply[16:20] == b"IMZX"
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    assert read_packet(c.s)[0] == 19
    assert read_packet(c.s)[0] == 20
    assert read_packet(c.s) == (92, struct.pack(">I", 1000))


def test_labels_are_answered(sim, secrets):
    d, uid, c, st, _ = _open(sim, secrets)
    uuid = bytes(range(0xA0, 0xB0))
    lab = struct.pack(">I", 112) + t6(2024, 1, 2, 3, 4, 5) + b"\x02\0\0\0" + \
        b"gate".ljust(40, b"\0") + bytes(40)
    c.send(pb.CMD_LABEL, uuid + lab, user_id=uid, version=99)
    assert wait_until(lambda: sim.call("get_state", id=d["id"])["playback"]["labels"])
    s = Client(d["port"])
    st, _, body = s.cmd(pb.CMD_LABEL_IDENTIFY, uuid + bytes(20), user_id=uid, version=99)
    assert st == 1 and body[:16] == uuid and body[16:56] == b"gate".ljust(40, b"\0")
    assert body[56:60] == struct.pack(">I", 1) and len(body) == 72
    assert s.cmd(pb.CMD_LABEL_IDENTIFY, bytes(36), user_id=uid, version=99)[0] == 4


def test_header_length_and_stream_faults(sim, secrets):
    d, uid, c, st, _ = _open(sim, secrets, playback={"header_len": 41, "pace": 0})
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    kind, content = read_packet(c.s)
    assert kind == 19 and struct.unpack(">I", content[12:16])[0] == 41 and len(content) == 57
    d, uid, c, st, _ = _open(sim, secrets, playback={"fault": "close", "fault_after": 2000,
                                                     "pace": 0, "chunk_min": 1000,
                                                     "chunk_max": 1000})
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    n = 0
    while True:
        head = recv_exact(c.s, 8)
        if len(head) < 8:
            break
        ln, _ = struct.unpack(">II", head)
        n += len(recv_exact(c.s, ln - 8))
    assert n >= 2000 + 40


def test_a_device_deaf_to_the_pause_streams_on(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    data = bytes((i * 5 + 2) & 0xFF for i in range(20000))
    media.write_bytes(data)
    d, uid, c, st, _ = _open(sim, secrets, playback={"file": str(media), "pace": 0,
                                                     "chunk_min": 1000, "chunk_max": 1000,
                                                     "loop": True, "fault": "ignore_pause"})
    c.s.settimeout(5)
    c.send(pb.CMD_START, struct.pack(">I", 0), user_id=uid, version=99)
    assert read_packet(c.s)[0] == 19
    c.send(pb.CMD_PAUSE, struct.pack(">I", 0), user_id=uid, version=99)
    assert wait_until(lambda: [e for e in sim.call("get_log", id=d["id"], kind="playback")
                               ["entries"] if e["event"] == "pause"])
    # Well past what was on the way at the pause: whole packets, the file
    # in order over and over.
    got = b""
    while len(got) < 600000:
        kind, content = read_packet(c.s)
        if kind == 20:
            got += content
    assert got[:len(data)] == data and got[len(data):2 * len(data)] == data
    pause = [e for e in sim.call("get_log", id=d["id"], kind="playback")["entries"]
             if e["event"] == "pause"]
    assert pause[0]["ignored"] is True
    assert not sim.call("get_state", id=d["id"])["playback"]["links"][0]["paused"]
    assert "ignore_pause" in sim.call_raw("add_device", playback={"fault": "deaf"})["error"]
