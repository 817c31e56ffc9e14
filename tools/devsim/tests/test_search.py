"""Search links: record-file requests parsed, recordings selected by span,
type and lock, records packed in packets of a chosen size between 25 and
26, scripted records of the other searches, and the faults (count beyond
the packet, silence, close)."""

import socket
import struct

import pytest

import devsim_search as se
from conftest import recv_exact
from test_sim import Client, _logged_in

T0 = 1700000000          # 2023-11-14 22:13:20 UTC


def read_packet(s):
    """(packet type, bytes after the type) of one frame."""
    head = recv_exact(s, 4)
    assert len(head) == 4
    n, = struct.unpack(">I", head)
    rest = recv_exact(s, n - 4)
    return struct.unpack(">I", rest[:4])[0], rest[4:]


def times(fields):
    return struct.pack(">6I", *fields)


def body_v30(channel=1, ftype=0xFF, lock=0xFF, start=(2023, 11, 14, 0, 0, 0),
             stop=(2023, 11, 15, 0, 0, 0), card=b"", use_card=0, option=0):
    b = struct.pack(">iIII", channel, ftype, lock, use_card) + card.ljust(20, b"\0")
    b += times(start) + times(stop) + bytes([option]) + bytes(3)
    assert len(b) == 88
    return b


def body_old(channel=1, ftype=0xFF, start=(2023, 11, 14, 0, 0, 0), stop=(2023, 11, 15, 0, 0, 0)):
    b = struct.pack(">iII", channel, ftype, 0) + bytes(20) + times(start) + times(stop)
    assert len(b) == 80
    return b


RECS = [
    {"name": "ch01_20231114_0100", "start": T0 - 3600, "stop": T0 - 1800, "size": 1000, "type": 0},
    {"name": "x" * 32, "start": T0, "stop": T0 + 600, "size": 0xFFFFFFFF, "type": 1, "locked": 1,
     "card": "card-7"},
    {"name": "late", "start": T0 + 86400, "stop": T0 + 90000, "size": 5, "type": 0},
]


def test_records_and_requests_pack_by_the_tables():
    r = se._check_recording(1, RECS[1])
    rec = se.pack_record(se.CMD_FIND_FILE, r)
    assert len(rec) == 80
    assert rec[:32] == b"x" * 32
    assert rec[32:44] == struct.pack(">III", T0, T0 + 600, 0xFFFFFFFF)
    assert rec[44:76] == b"card-7".ljust(32, b"\0") and rec[76:80] == b"\x01\0\0\0"
    old = se.pack_record(se.CMD_FIND_FILE_OLD, r)
    assert old == rec[:44]
    p = se.parse_record_file_request(se.CMD_FIND_FILE, body_v30(channel=3, ftype=9, lock=1,
                                                                card=b"abc", use_card=1, option=2))
    assert (p["channel"], p["file_type"], p["lock"], p["use_card"], p["option"]) == (3, 9, 1, 1, 2)
    assert p["card"] == b"abc".hex() + "00" * 17 and p["start"] == [2023, 11, 14, 0, 0, 0]
    p = se.parse_record_file_request(se.CMD_FIND_FILE_OLD, body_old(channel=2, ftype=7))
    assert (p["channel"], p["file_type"], p["lock"], p["stop"]) == (2, 7, None, [2023, 11, 15, 0, 0, 0])
    assert se.parse_record_file_request(se.CMD_FIND_FILE, bytes(87)) is None
    assert se.utc_fields(T0) == [2023, 11, 14, 22, 13, 20]
    assert se.fields_seconds([2023, 11, 14, 24, 0, 0]) == se.fields_seconds([2023, 11, 15, 0, 0, 0])
    assert se.fields_seconds([2023, 13, 1, 0, 0, 0]) is None


def test_option_checks():
    with pytest.raises(Exception):
        se.parse_recordings({"1": [{"name": "a" * 33, "start": 0, "stop": 1}]})
    with pytest.raises(Exception):
        se.parse_recordings({"1": [{"name": "a", "start": 0}]})
    with pytest.raises(Exception):
        se._check_search({"fault": "explode"})
    with pytest.raises(Exception):
        se._check_search({"packet_records": 0})
    kept = se.parse_recordings({"2": [{"name": "a", "start": 1, "stop": 2, "file": "clip.bin"}]})
    assert kept[2][0]["file"] == "clip.bin" and kept[2][0]["locked"] == 0


def _search(sim, secrets, command, body, **opts):
    d, uid = _logged_in(sim, secrets, **opts)
    c = Client(d["port"])
    st, _, rb = c.cmd(command, body, user_id=uid, version=99)
    c.s.settimeout(3)
    return d, c, st, rb


def test_record_files_by_span_type_and_lock_in_packets(sim, secrets):
    d, c, st, rb = _search(sim, secrets, se.CMD_FIND_FILE, body_v30(),
                           recordings={"1": RECS, "2": RECS[:1]}, search={"packet_records": 1})
    assert (st, rb) == (1, b"")
    assert read_packet(c.s) == (25, b"")
    for want in RECS[:2]:
        t, rest = read_packet(c.s)
        assert t == 27 and struct.unpack(">I", rest[:4])[0] == 1
        assert rest[4:] == se.pack_record(se.CMD_FIND_FILE, se._check_recording(1, want))
    assert read_packet(c.s) == (26, b"")
    st = sim.call("get_state", id=d["id"])["search"]
    assert st["requests"][-1]["channel"] == 1 and st["by_command"] == {"0x111040": 1}
    assert st["channels"] == [1, 2]
    sim.call("wait_link", id=d["id"], command=se.CMD_FIND_FILE)
    # type 1 alone; lock 0 leaves the locked one out; the older command
    c2 = Client(d["port"])
    uid = sim.call("get_log", id=d["id"], command=se.CMD_FIND_FILE)["entries"][0]["header"]["user_id"]
    assert c2.cmd(se.CMD_FIND_FILE, body_v30(ftype=1), user_id=uid, version=99)[0] == 1
    c2.s.settimeout(3)
    assert read_packet(c2.s)[0] == 25
    t, rest = read_packet(c2.s)
    assert t == 27 and rest[:4] == struct.pack(">I", 1) and rest[4:36] == b"x" * 32
    c3 = Client(d["port"])
    assert c3.cmd(se.CMD_FIND_FILE, body_v30(lock=0), user_id=uid, version=99)[0] == 1
    c3.s.settimeout(3)
    assert read_packet(c3.s)[0] == 25
    t, rest = read_packet(c3.s)
    assert rest[:4] == struct.pack(">I", 1) and rest[4:8] == b"ch01"
    c4 = Client(d["port"])
    assert c4.cmd(se.CMD_FIND_FILE_OLD, body_old(), user_id=uid, version=99)[0] == 1
    c4.s.settimeout(3)
    assert read_packet(c4.s)[0] == 25
    for _ in range(2):                          # still one record a packet
        t, rest = read_packet(c4.s)
        assert t == 27 and rest[:4] == struct.pack(">I", 1) and len(rest) == 4 + 44
    assert read_packet(c4.s)[0] == 26


def test_records_of_the_other_searches_are_scripted(sim, secrets):
    d, c, st, _ = _search(sim, secrets, 0x30E00, bytes(56),
                          search={"results": {"0x30E00": ["aa" * 68, "bb" * 68, "cc" * 68]},
                                  "packet_records": 2, "searching": False})
    assert st == 1
    t, rest = read_packet(c.s)
    assert t == 27 and rest == struct.pack(">I", 2) + b"\xaa" * 68 + b"\xbb" * 68
    assert read_packet(c.s) == (27, struct.pack(">I", 1) + b"\xcc" * 68)
    assert read_packet(c.s) == (26, b"")
    e = sim.call("get_log", id=d["id"], command=0x30E00)["entries"][0]
    assert e["body"] == "00" * 56


def test_count_beyond_the_packet_and_silence(sim, secrets):
    d, c, st, _ = _search(sim, secrets, se.CMD_FIND_FILE, body_v30(), recordings={"1": RECS},
                          search={"extra_count": 3, "fault_after": 1, "fault": "silence"})
    assert st == 1
    assert read_packet(c.s)[0] == 25
    t, rest = read_packet(c.s)
    assert t == 27 and rest[:4] == struct.pack(">I", 5) and len(rest) == 4 + 2 * 80
    c.s.settimeout(0.3)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    assert sim.call("get_state", id=d["id"])["search"]["links"] == 1


def test_drop_mid_search(sim, secrets):
    d, c, st, _ = _search(sim, secrets, se.CMD_FIND_FILE, body_v30(), recordings={"1": RECS},
                          search={"packet_records": 1, "fault_after": 1, "fault": "close"})
    assert st == 1
    assert read_packet(c.s)[0] == 25
    assert read_packet(c.s)[0] == 27
    assert c.s.recv(1) == b""


def test_short_body_and_search_records(sim, secrets):
    d, c, st, _ = _search(sim, secrets, se.CMD_FIND_FILE, bytes(40), recordings={"4": RECS})
    assert st == 4
    recs = sim.call("search_records", id=d["id"], channel=4, first=1, count=1)["records"]
    assert len(recs) == 1 and recs[0]["name"] == "x" * 32
    assert recs[0]["start_utc"] == [2023, 11, 14, 22, 13, 20]
    assert recs[0]["stop_utc"] == [2023, 11, 14, 22, 23, 20]
    assert recs[0]["locked"] == 1 and recs[0]["card"] == "card-7"
