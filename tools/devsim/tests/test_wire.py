"""Golden bytes of every message layout the simulator packs or parses."""

import pytest

import devsim_wire as w

MAC = bytes.fromhex("001122334455")


@pytest.mark.parametrize("kw,golden", [
    # common IPv4 header: empty body, 192.168.1.10, user 5, old generation
    (dict(command=0x20000, user_id=5, client_ip="192.168.1.10", mac=MAC),
     "00000020" "5a" "00" "000000000000" "00020000" "0a01a8c0" "00000005" "001122334455" "0000"),
    # new generation byte, a 3-byte body
    (dict(command=0x30000, body=b"\x01\x02\x03", version=99, user_id=1, client_ip="10.0.0.1",
          mac=MAC),
     "00000023" "63" "00" "000000000000" "00030000" "0100000a" "00000001" "001122334455" "0000"
     "010203"),
    # common IPv6 header
    (dict(command=0x10200, version=99, user_id=9, mac=MAC, ipv6="::1"),
     "00000030" "63" "01" "000000000000" "00010200" "00000000" "00000009" "001122334455" "0000"
     "00000000000000000000000000000001"),
    # login IPv4 header with a 48-byte body
    (dict(command=0x10000, body=b"\0" * 48, client_ip="192.168.1.10", mac=MAC),
     "00000054" "5a" "00" "000000000000" "00010000" "04012e05" "00000000" "0a01a8c0"
     "001122334455" "01" "00" + "00" * 48),
    # login IPv6 header, triple-DES login command, lowered client version
    (dict(command=0x10010, client_version=0x010214CF, mac=MAC, ipv6="fe80::1"),
     "00000034" "5a" "01" "000000000000" "00010010" "010214cf" "0000000000000000" "001122334455"
     "0000" "fe800000000000000000000000000001"),
])
def test_request_headers(kw, golden):
    data = w.pack_request(**kw)
    assert data.hex() == golden
    fields, body = w.parse_request(bytes.fromhex(golden))
    assert fields["command"] == kw["command"]
    assert fields["header_size"] == {0x10000: 36, 0x10010: 52}.get(kw["command"], 48 if "ipv6" in kw else 32)
    assert fields["mac"] == MAC.hex()
    assert fields["reserved_ok"]
    assert body == kw.get("body", b"")
    if "ipv6" in kw:
        assert fields["family"] == 1
        assert fields["client_ipv6"] == kw["ipv6"]
    else:
        assert fields["client_ip"] == kw["client_ip"]


def test_parse_request_refuses_what_is_no_header():
    good = w.pack_request(0x20000, b"ab")
    with pytest.raises(w.HeaderError):
        w.parse_request(good[:-1])              # length word does not match
    bad_family = bytearray(good)
    bad_family[5] = 2
    with pytest.raises(w.HeaderError):
        w.parse_request(bytes(bad_family))
    short_login = bytearray(w.pack_request(0x20000))
    short_login[12:16] = bytes.fromhex("00010000")   # a login needs 36 bytes
    with pytest.raises(w.HeaderError):
        w.parse_request(bytes(short_login))
    dirty = bytearray(good)
    dirty[30] = 1
    assert not w.parse_request(bytes(dirty))[0]["reserved_ok"]


@pytest.mark.parametrize("pv,byte", [(0x0300209B, 90), (0x0300209C, 99), (0x020220CE, 90)])
def test_version_byte(pv, byte):
    assert w.version_byte(pv) == byte


def test_reply_head_and_frames():
    assert w.pack_reply(1, 0x0300209C, b"\xab").hex() == "00000011" "00000000" "00000001" "0300209c" "ab"
    assert w.pack_reply(30).hex() == "00000010" "00000000" "0000001e" "00000000"
    assert w.pack_reply(1, length=0x300011).hex() == "00300011" "00000000" "00000001" "00000000"
    assert w.pack_frame(b"\x01\x02").hex() == "00000006" "0102"
    assert w.pack_frame(b"").hex() == "00000004"


@pytest.mark.parametrize("cmd,mode", [
    (0x30000, "raw"), (0x30005, "raw"), (0x40538, "raw"), (0x130003, "raw"),
    (0x30102, "frames"), (0x111020, "frames"), (0x11610A, "frames"),
    (0x10000, None), (0x30006, None), (0x30203, None), (0x30007, None),
])
def test_long_modes(cmd, mode):
    assert w.long_mode(cmd) == mode


INFO = dict(w.DEFAULT_INFO, serial="SN1", device_type=0x21, channels=8, first_channel=1,
            alarm_in=2, alarm_out=3, disks=4, main_proto=15, sub_proto=240, byte_a=0xA1,
            byte_b=0xB2, byte_c=0xC3, support1=0x51, support2=0x52, ext_type=0x1234)
PREFIX = "00000007" "534e31" + "00" * 45 + "21" "08" "01" "02" "03" "04"


@pytest.mark.parametrize("n,tail", [
    (58, ""),
    (59, "0f"),
    (60, "0ff0"),
    (80, "0f" "f0" "00" "00" "52" "51" "1234" "a1" + "00" * 13),
    (92, "0f" "a1" "b2" "f0" "c3" "51" "52" "00" "1234" + "00" * 24),
])
def test_login_reply_bodies(n, tail):
    body = w.pack_login_body(7, dict(INFO, body_len=n))
    assert len(body) == n
    assert body.hex() == PREFIX + tail


def test_preview_reply_body_and_media_header():
    h = w.pack_media_info_header(system_format=1, video=1, audio=0x7111, channels=1, bits=16,
                                 rate=8000, bitrate=64000)
    assert h.hex() == ("494d5a58" "00000000" "0100" "0100" "1171" "01" "10" "401f0000" "00fa0000"
                       + "00" * 16)
    assert len(h) == 40
    assert w.pack_preview_reply_body(h, 1).hex() == "00000028" + h.hex() + "00000001"
    assert w.pack_preview_reply_body(h, 0, header_len=48)[:4].hex() == "00000030"
    assert w.parse_preview_body(bytes.fromhex("0000000300000001")) == (3, 1)
    assert w.parse_preview_body(b"\0" * 7) == (None, None)


@pytest.mark.parametrize("args,port", [
    ((8000, "udp", 3, 1), 8219),
    ((8000, "mcast", 3, 0, True), 8667),
    ((8000, "mcast", 3, 0, False), 8603),
    ((8000, "udp", 1, 0, False, True), 9742),
    ((8000, "mcast", 2, 0, True, True), 8922),
    ((65500, "mcast", 1), 565),
])
def test_second_ports(args, port):
    assert w.second_port(*args) == port


def test_ipserver_messages():
    req = w.pack_ipserver_request(1, "abcde", "12345")
    assert req.hex() == ("23000000" + "00" * 8 + "01" "05000000" "6162636465" "05000000"
                         "3132333435" "00000000")
    f = w.parse_ipserver_request(req)
    assert (f["type"], f["name"], f["serial"], f["length_ok"], f["trailer_ok"]) == (1, "abcde", "12345", True, True)
    req2 = w.pack_ipserver_request(2, address="10.1.2.3")
    assert req2.hex() == "15000000" + "00" * 8 + "02" "04000000" "0a010203"
    assert w.parse_ipserver_request(req2)["address"] == "10.1.2.3"
    rep = w.pack_ipserver_reply(1, 1, 0x11223344, 0x55667788, "10.1.2.3", 8000)
    assert rep.hex() == "17000000" "00000000" "44332211" "01" "88776655" "0a010203" "401f"
    rep2 = w.pack_ipserver_reply(2, 3, block=b"\xee" * 32)
    assert len(rep2) == 49 and rep2[:4].hex() == "31000000" and rep2[12] == 3


def test_ddns_reply_text():
    body = w.ddns_reply_body(0, "10.1.2.3", 8000)
    assert "<ret>0</ret>" in body and "<ip>10.1.2.3</ip>" in body and "<commport>8000</commport>" in body
    raw = w.pack_http_reply("0123456789ab", content_length=10)
    head, _, rest = raw.partition(b"\r\n\r\n")
    assert b"\r\nContent-Length: 10\r\n" in head + b"\r\n"
    assert rest == b"0123456789ab"
