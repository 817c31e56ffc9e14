"""Alarm links: frames packed from their layouts, arming answered and
counted, frames once, repeated and on demand, heartbeats, silence, and the
user forgotten at arming."""

import socket
import struct

import pytest

import devsim_alarm as al
import devsim_wire as w
from conftest import recv_exact, wait_until
from test_sim import Client, _logged_in, login, uid_of


def frame(payload):
    return struct.pack(">I", len(payload) + 4) + payload


def read_frame(s):
    head = recv_exact(s, 4)
    assert len(head) == 4
    n, = struct.unpack(">I", head)
    return head + recv_exact(s, n - 4)


def test_records_pack_by_the_tables():
    p = al.pack_frame_payload({"type": 20, "fields": {"alarm_type": 3, "input": 6,
                                                      "channels": 0x8001}})
    assert p == bytes.fromhex("00000014" "00000003" "00000006" "00000000" "00000000"
                              "00008001" "00000000")
    # input bit 9 is byte 5 of the record, value 0x02; disk bit 32 is byte 88
    p = al.pack_frame_payload({"type": 104, "fields": {"inputs": [0] * 9 + [1],
                                                       "disks": [0] * 32 + [1]}})
    rec = p[4:]
    assert len(rec) == 89 and rec[5] == 0x02 and rec[88] == 0x01
    assert sum(rec) == 3
    p = al.pack_frame_payload({"type": 105, "fields": {
        "dev1.enable": 1, "dev1.ip": "10.0.0.2", "dev1.ip6": "fe80::1", "dev1.port": 8000,
        "dev1.gap": "hex:a1a2a3a4", "analog_enable": [1, 0, 0, 1], "chan0": "hex:01",
        "alarm_in127": "hex:0203", "alarm_out63": "hex:04"}})
    rec = p[4:]
    assert len(rec) == 8580
    e = rec[112:224]
    assert e[0:4] == bytes([0, 0, 0, 1]) and e[52:56] == bytes([2, 0, 0, 10])
    assert e[56:72] == socket.inet_pton(socket.AF_INET6, "fe80::1")
    assert e[72:76] == bytes.fromhex("a1a2a3a4") and e[76:78] == bytes.fromhex("1f40")
    assert rec[3584:3588] == bytes([0x09, 0, 0, 0]) and rec[3588] == 1
    assert rec[4740 + 127 * 20:4740 + 127 * 20 + 2] == bytes([2, 3])
    assert rec[7300 + 63 * 20] == 4
    p = al.pack_frame_payload({"type": 106, "fields": {
        "dev31.bytes": "hex:01020304", "dev31.domain": "cam.example.net", "dev31.ip": "10.0.0.2",
        "dev31.port": 554, "analog_enable": [0, 1], "alarm_in0": "hex:0506"}})
    rec = p[4:]
    assert len(rec) == 10628
    e = rec[31 * 176:32 * 176]
    assert e[0:4] == bytes([1, 2, 3, 4]) and e[52:67] == b"cam.example.net"
    assert e[116:120] == bytes([2, 0, 0, 10]) and e[140:142] == bytes.fromhex("022a")
    assert rec[5632] == 0x02 and rec[6788:6790] == bytes([5, 6])


def test_raw_cut_and_unknown_frames():
    assert al.pack_frame_payload({"raw": "0102"}) == bytes([1, 2])
    assert al.pack_frame_payload({"type": 20, "cut": 10}) == bytes.fromhex("00000014") + bytes(10)
    assert al.pack_frame_payload({"type": 55, "hex": "beef"}) == bytes.fromhex("00000037beef")
    assert al.pack_frame_payload({"type": 2}) == bytes.fromhex("00000002")
    with pytest.raises(Exception):
        al.pack_frame_payload({"type": 55, "fields": {"x": 1}})
    with pytest.raises(Exception):
        al.pack_frame_payload({"type": 20, "fields": {"nope": 1}})


def _armed(sim, secrets, **opts):
    """A logged-in device and a second connection for the arming."""
    d, uid = _logged_in(sim, secrets, **opts)
    return d, uid, Client(d["port"])


def test_arming_gets_status_1_frames_and_counts(sim, secrets):
    d, uid, a = _armed(sim, secrets, alarm={"frames": [{"type": 20, "fields": {"alarm_type": 1}}]})
    st, _, body = a.cmd(al.CMD_ALARM_V30, bytes(1024), user_id=uid, version=99)
    assert (st, body) == (1, b"")
    assert read_frame(a.s) == frame(bytes.fromhex("00000014" "00000001") + bytes(20))
    e = sim.call("get_log", id=d["id"], command=al.CMD_ALARM_V30)["entries"][0]
    assert e["body"] == "00" * 1024
    st = sim.call("get_state", id=d["id"])["alarm"]
    assert st["arms"] == 1 and st["arms_by_command"] == {"0x111020": 1}
    sim.call("wait_link", id=d["id"], command=al.CMD_ALARM_V30)
    assert sim.call("get_state", id=d["id"])["alarm"]["links"] == 1
    sim.call("alarm_push", id=d["id"], frames=[{"type": 107, "hex": "aa"}, {"raw": "01"}])
    assert read_frame(a.s) == frame(bytes.fromhex("0000006baa"))
    assert read_frame(a.s) == frame(b"\x01")
    # an old device's arming with no body; an unknown user gets 30
    b = Client(d["port"])
    assert b.cmd(al.CMD_ALARM, user_id=uid, version=99)[0] == 1
    assert Client(d["port"]).cmd(al.CMD_ALARM, user_id=uid + 7, version=99)[0] == 30
    assert sim.call("get_state", id=d["id"])["alarm"]["arms"] == 2


def test_repeats_heartbeats_and_silence(sim, secrets):
    d, uid, a = _armed(sim, secrets, alarm={"frames": [{"type": 20}], "interval_ms": 30,
                                           "count": 3, "heartbeat_ms": 40})
    assert a.cmd(al.CMD_ALARM_V30, user_id=uid, version=99)[0] == 1
    types = []
    while types.count(20) < 3 or 2 not in types:
        types.append(struct.unpack(">I", read_frame(a.s)[4:8])[0])
    assert set(types) == {2, 20}
    sim.call("set_device", id=d["id"], alarm={"silence": True})
    a.s.settimeout(0.1)
    try:                                    # what was already on its way
        while a.s.recv(65536):
            pass
    except socket.timeout:
        pass
    a.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        a.s.recv(1)
    sim.call("set_device", id=d["id"], alarm={"silence": False})
    a.s.settimeout(3)
    assert struct.unpack(">I", read_frame(a.s)[4:8])[0] == 2
    # repeated pushes on demand
    r = sim.call("alarm_push", id=d["id"], frames=[{"type": 104}], interval_ms=20, count=2)
    assert r["sent"] == 0
    seen = []
    while seen.count(104) < 2:
        seen.append(struct.unpack(">I", read_frame(a.s)[4:8])[0])


def test_forget_on_arm_answers_30_and_drops_the_user(sim, secrets):
    d, uid, a = _armed(sim, secrets, alarm={"forget_on_arm": 1})
    assert a.cmd(al.CMD_ALARM_V30, user_id=uid, version=99)[0] == 30
    assert sim.call("get_state", id=d["id"])["sessions"] == {}
    assert Client(d["port"]).cmd(w.CMD_KEEPALIVE, user_id=uid, version=99)[0] == 30
    _, st, _, body = login(d["port"], secrets)
    uid2 = uid_of(body)
    c = Client(d["port"])
    assert c.cmd(al.CMD_ALARM_V30, user_id=uid2, version=99)[0] == 1
    st = sim.call("get_state", id=d["id"])["alarm"]
    assert st["forgotten"] == 1 and st["arms"] == 1
    sim.call("wait_link", id=d["id"], command=al.CMD_ALARM_V30)
    sim.call("close_link", id=d["id"], how="reset")
    assert wait_until(lambda: sim.call("get_state", id=d["id"])["alarm"]["links"] == 0)


def test_bad_alarm_options_are_refused(sim):
    for opts in ({"alarm": {"nope": 1}}, {"alarm": {"frames": [{"type": 20, "bad": 1}]}},
                 {"alarm": {"frames": "x"}}):
        r = sim.call_raw("add_device", **opts)
        assert r["ok"] is False
    d = sim.add()
    assert sim.call_raw("alarm_push", id=d["id"], frames=[])["ok"] is False   # no alarm link
