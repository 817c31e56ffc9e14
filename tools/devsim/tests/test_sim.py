"""The simulator over real loopback sockets: scripting, faults, long links,
logins, address servers and preview links."""

import base64
import socket
import struct
import threading
import time

import pytest

import devsim_creds as creds
import devsim_wire as w
from conftest import connect, read_reply, recv_exact, wait_until

PV = 0x0300209C


class Client:
    """The client side of one connection, packing requests by the tables."""

    def __init__(self, port, host="127.0.0.1"):
        self.host = host
        self.s = connect(port, host)

    def send(self, cmd, body=b"", **kw):
        if ":" in self.host:
            kw.setdefault("ipv6", self.host)
        self.s.sendall(w.pack_request(cmd, body, **kw))

    def cmd(self, cmd, body=b"", **kw):
        self.send(cmd, body, **kw)
        return read_reply(self.s)

    def close(self):
        self.s.close()


def login(port, secrets, user="admin", password="12345", cv=0x04012E05, host="127.0.0.1"):
    """One login attempt with the protection the client version selects."""
    c = Client(port, host)
    body = creds.expected_body("version", user, password, secrets, client_version=cv)
    st, val, rb = c.cmd(w.CMD_LOGIN, body, client_version=cv)
    return c, st, val, rb


def uid_of(body):
    return struct.unpack(">I", body[:4])[0]


# --- scripting and the log ----------------------------------------------------

def test_scripted_reply_and_log_fields(sim):
    d = sim.add(check_user=False)
    sim.call("script", id=d["id"], command="0x2FF01",
             replies=[{"status": 1, "value": 0x55, "body": "beef"}, {"status": 23}])
    c = Client(d["port"])
    req = w.pack_request(0x2FF01, b"\x01\x02", version=99, user_id=5, client_ip="192.168.1.10",
                         mac=bytes.fromhex("a0b0c0d0e0f0"))
    c.s.sendall(req)
    assert read_reply(c.s) == (1, 0x55, b"\xbe\xef")
    assert c.cmd(0x2FF01)[0] == 23
    assert c.cmd(0x2FF01)[0] == 1                      # the script is used up
    e = sim.call("wait_log", id=d["id"], command=0x2FF01, count=3)["entries"]
    assert e[0]["raw"] == req.hex()
    assert e[0]["body"] == "0102"
    h = e[0]["header"]
    assert (h["version"], h["family"], h["user_id"], h["client_ip"], h["mac"], h["reserved_ok"]) == \
        (99, 0, 5, "192.168.1.10", "a0b0c0d0e0f0", True)
    assert e[0]["status"] == 1 and e[0]["reply"] == "00000012000000000000000100000055beef"
    assert [x["status"] for x in e] == [1, 23, 1]
    assert e[0]["seq"] < e[1]["seq"] < e[2]["seq"]


def test_overlay_plan_keeps_the_devices_own_answer(sim):
    d = sim.add()
    sim.call("set_reply", id=d["id"], command=w.CMD_RTSP_PORT, reply={"delay_ms": 200})
    sim.call("set_device", id=d["id"], rtsp_port=8554, check_user=False)
    c = Client(d["port"])
    t = time.monotonic()
    st, _, body = c.cmd(w.CMD_RTSP_PORT)
    assert time.monotonic() - t >= 0.19
    assert st == 1 and len(body) == 60 and struct.unpack_from(">H", body, 4)[0] == 8554


def _fault_case(sim, plan):
    d = sim.add(check_user=False)
    sim.call("script", id=d["id"], command=0x20002, replies=[plan])
    c = Client(d["port"])
    c.s.settimeout(0.5)
    c.send(0x20002)
    return d, c


def test_fault_silence_keeps_the_link_open(sim):
    d, c = _fault_case(sim, {"fault": "silence"})
    with pytest.raises(socket.timeout):
        c.s.recv(16)
    assert c.cmd(0x20002)[0] == 1                        # still served afterwards


def test_fault_close_and_reset(sim):
    _, c = _fault_case(sim, {"fault": "close"})
    assert c.s.recv(16) == b""
    _, c = _fault_case(sim, {"fault": "reset"})
    with pytest.raises(ConnectionResetError):
        c.s.recv(16)


def test_fault_short_and_oversized_hold_the_link(sim):
    _, c = _fault_case(sim, {"status": 1, "body": "00112233", "fault": "short", "cut": 10})
    assert recv_exact(c.s, 10).hex() == "00000014000000000000"
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    _, c = _fault_case(sim, {"status": 1, "fault": "oversized"})
    head = recv_exact(c.s, 16)
    assert struct.unpack(">I", head[:4])[0] == 16 + 0x300000 + 1
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    _, c = _fault_case(sim, {"status": 1, "body_size": 5, "then": "close"})
    assert recv_exact(c.s, 21)[16:].hex() == "0001020304"
    assert c.s.recv(1) == b""


def test_device_faults_refuse_delay_and_command_filter(sim):
    d = sim.add(check_user=False)
    sim.call("set_fault", id=d["id"], fault="refuse")
    with pytest.raises(ConnectionRefusedError):
        connect(d["port"])
    sim.call("set_fault", id=d["id"], fault="none")
    sim.call("set_fault", id=d["id"], fault="silence", commands=[0x20003])
    c = Client(d["port"])
    c.s.settimeout(0.3)
    assert c.cmd(0x20004)[0] == 1
    c.send(0x20003)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    sim.call("set_fault", id=d["id"], delay_ms=150)
    c2 = Client(d["port"])
    t = time.monotonic()
    assert c2.cmd(0x20003)[0] == 1
    assert time.monotonic() - t >= 0.14


def test_bad_control_requests_are_refused(sim):
    assert "unknown command" in sim.call_raw("nope")["error"]
    assert "no device" in sim.call_raw("get_log", id=9999)["error"]
    d = sim.add()
    assert "unknown reply fields" in sim.call_raw("set_reply", id=d["id"], command=1,
                                                  reply={"stauts": 1})["error"]
    assert "unknown fault" in sim.call_raw("script", id=d["id"], command=1,
                                           replies=[{"fault": "boom"}])["error"]
    assert "hex" in sim.call_raw("set_reply", id=d["id"], command=1,
                                 reply={"status": 1, "body": "xyz"})["error"]


def test_malformed_requests_are_logged_and_dropped(sim):
    d = sim.add()
    s = connect(d["port"])
    s.sendall(b"\x00\x00\x00\x08abcd")            # shorter than any header
    assert s.recv(16) == b""
    e = sim.call("wait_log", id=d["id"], kind="malformed")["entries"]
    assert e[0]["raw"] == "0000000861626364"
    s = connect(d["port"])
    bad = bytearray(w.pack_request(0x20000))
    bad[5] = 7
    s.sendall(bytes(bad))
    assert s.recv(16) == b""


def test_many_devices_in_one_process(sim):
    devs = [sim.add(check_user=False) for _ in range(20)]
    for i, d in enumerate(devs):
        sim.call("set_reply", id=d["id"], command=0x20005, reply={"status": 1, "value": i})
    ports = {d["port"] for d in devs}
    assert len(ports) == 20
    results = {}

    def ask(i, d):
        results[i] = Client(d["port"]).cmd(0x20005)[1]

    ts = [threading.Thread(target=ask, args=(i, d)) for i, d in enumerate(devs)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert results == {i: i for i in range(20)}
    for i, d in enumerate(devs):
        assert len(sim.call("get_log", id=d["id"])["entries"]) == 1


# --- long links -------------------------------------------------------------------

def test_framed_long_link_push_and_scripted_data(sim):
    d = sim.add(check_user=False)
    sim.call("set_reply", id=d["id"], command=0x111020,
             reply={"status": 1, "data": [{"hex": "aabb"}, {"hex": "cc", "delay_ms": 50}]})
    c = Client(d["port"])
    assert c.cmd(0x111020)[0] == 1
    assert recv_exact(c.s, 6 + 5).hex() == "00000006aabb" "00000005cc"
    link = sim.call("wait_link", id=d["id"], command=0x111020)
    assert link["mode"] == "frames"
    r = sim.call("push", id=d["id"], frames=["01", ""])
    assert r["sent"] == 9 and r["link"] == link["link"]
    assert recv_exact(c.s, 9).hex() == "0000000501" "00000004"
    sim.call("push", id=d["id"], hex="0000000300", framed=False)    # a broken frame, on purpose
    assert recv_exact(c.s, 5).hex() == "0000000300"
    # requests on the long link are still read and logged
    c.send(0x30109)
    e = sim.call("wait_log", id=d["id"], command=0x30109)["entries"]
    assert e[0]["link"] == link["link"]
    sim.call("close_link", id=d["id"], how="reset")
    with pytest.raises(ConnectionResetError):
        c.s.recv(1)


def test_raw_long_link_and_bare_content(sim):
    d = sim.add(check_user=False)
    sim.call("set_reply", id=d["id"], command=0x40538, reply={"status": 1})
    c = Client(d["port"])
    assert c.cmd(0x40538)[0] == 1
    sim.call("wait_link", id=d["id"], command=0x40538)
    sim.call("push", id=d["id"], hex="0102030405")
    assert recv_exact(c.s, 5).hex() == "0102030405"
    c.s.sendall(b"\x11\x22\x33\x44\x55\x66\x77")          # bare content, no header
    e = sim.call("wait_log", id=d["id"], kind="content")["entries"]
    assert e[0]["raw"] == "11223344556677"
    # a failed long command leaves a short link
    d2 = sim.add(check_user=False)
    sim.call("set_reply", id=d2["id"], command=0x40538, reply={"status": 23})
    assert Client(d2["port"]).cmd(0x40538)[0] == 23
    assert sim.call("links", id=d2["id"])["links"] == []


# --- login -----------------------------------------------------------------------

def test_login_by_client_version_keepalive_and_logout(sim, secrets):
    d = sim.add(info={"serial": "SER123", "channels": 16, "first_channel": 33, "body_len": 92,
                      "protocol_version": PV})
    c, st, val, body = login(d["port"], secrets)
    assert (st, val, len(body)) == (1, PV, 92)
    uid = uid_of(body)
    assert body[4:10] == b"SER123" and body[53] == 16 and body[54] == 33
    e = sim.call("get_log", id=d["id"], command=w.CMD_LOGIN)["entries"][0]
    assert e["header"]["header_size"] == 36 and e["header"]["login_flag"] == 1
    assert e["header"]["client_version"] == 0x04012E05 and e["header"]["version"] == 90
    assert sim.call("get_state", id=d["id"])["sessions"] == {str(uid): "admin"}
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid, version=99)[0] == 1
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid + 1, version=99)[0] == 30
    assert c.cmd(0x20000, user_id=uid + 1, version=99)[0] == 30    # unknown user
    assert c.cmd(0x20000, user_id=uid, version=99)[0] == 1
    assert c.cmd(w.CMD_LOGOUT, user_id=uid, version=99)[0] == 1
    assert c.cmd(w.CMD_LOGOUT, user_id=uid, version=99)[0] == 30
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid, version=99)[0] == 30


def test_login_wrong_password_is_refused(sim, secrets):
    d = sim.add(users={"admin": "right"}, login={"refuse_value": PV})
    _, st, val, body = login(d["port"], secrets, password="wrong")
    assert (st, val, body) == (3, PV, b"")
    _, st, _, _ = login(d["port"], secrets, user="nobody", password="right")
    assert st == 3
    _, st, _, _ = login(d["port"], secrets, password="right")
    assert st == 1


def test_version_ladder_down_to_clear_text(sim, secrets):
    d = sim.add(login={"require": "clear", "refuse_status": 6})
    steps = []
    for cv in (0x04012E05, 0x010214CF, 0x01001284):
        _, st, _, _ = login(d["port"], secrets, cv=cv)
        steps.append(st)
    assert steps == [6, 6, 1]
    e = sim.call("get_log", id=d["id"], command=w.CMD_LOGIN)["entries"]
    assert e[2]["body"] == (b"admin".ljust(32, b"\0") + b"12345".ljust(16, b"\0")).hex()


def test_hmac_challenge_on_the_same_link(sim, secrets):
    d = sim.add(login={"require": "hmac", "challenge": "Xy7pQ2"})
    c, st, _, body = login(d["port"], secrets)
    assert st == 100
    challenge = base64.b64decode(body).decode()
    assert challenge == "Xy7pQ2"
    hb = creds.hmac_md5("admin", challenge).ljust(32, b"\0") + creds.hmac_md5("12345", challenge)
    st, val, body = c.cmd(w.CMD_LOGIN, hb, version=99)
    assert (st, val) == (1, PV)
    # the wrong digest on a challenged link is refused
    c2, st, _, body = login(d["port"], secrets)
    bad = creds.hmac_md5("admin", "other").ljust(32, b"\0") + creds.hmac_md5("12345", "other")
    assert c2.cmd(w.CMD_LOGIN, bad, version=99)[0] == 3


def test_device_that_keeps_challenging(sim, secrets):
    d = sim.add(login={"require": "hmac", "challenge_rounds": 3})
    c, st, _, body = login(d["port"], secrets)
    seen = []
    while st == 100:
        ch = base64.b64decode(body).decode()
        seen.append(ch)
        hb = creds.hmac_md5("admin", ch).ljust(32, b"\0") + creds.hmac_md5("12345", ch)
        st, _, body = c.cmd(w.CMD_LOGIN, hb, version=99)
    assert st == 1 and len(seen) == 3
    assert all(len(s) == 32 and s.isalnum() for s in seen)


def test_triple_des_login_after_status_39(sim, secrets):
    d = sim.add(login={"require": "des"})
    _, st, _, _ = login(d["port"], secrets)
    assert st == 39
    c = Client(d["port"])
    key = secrets["des_key"]
    body = (creds.des2_encrypt(b"admin".ljust(16, b"\0"), key).ljust(32, b"\0")
            + creds.des2_encrypt(b"12345".ljust(16, b"\0"), key))
    st, val, rb = c.cmd(w.CMD_LOGIN_DES, body)
    assert (st, val) == (1, PV)
    e = sim.call("get_log", id=d["id"], command=w.CMD_LOGIN_DES)["entries"][0]
    assert e["header"]["header_size"] == 36
    wrong = creds.des2_encrypt(b"admin".ljust(16, b"\0"), bytes(16)).ljust(32, b"\0") + body[32:]
    assert Client(d["port"]).cmd(w.CMD_LOGIN_DES, wrong)[0] == 3


@pytest.mark.parametrize("n", [58, 59, 60, 80, 92])
def test_login_reply_lengths(sim, secrets, n):
    d = sim.add(info={"body_len": n, "main_proto": 240, "sub_proto": 15, "support1": 0x80})
    _, st, _, body = login(d["port"], secrets)
    assert st == 1 and len(body) == n
    assert body == w.pack_login_body(uid_of(body), dict(w.DEFAULT_INFO, body_len=n, main_proto=240,
                                                        sub_proto=15, support1=0x80))


def test_ipv6_device_login(sim, secrets):
    d = sim.add(ipv6=True)
    assert d["host"] == "::1"
    c = Client(d["port"], "::1")
    body = creds.expected_body("version", "admin", "12345", secrets, client_version=0x04012E05)
    st, _, rb = c.cmd(w.CMD_LOGIN, body)
    assert st == 1
    h = sim.call("get_log", id=d["id"])["entries"][0]["header"]
    assert (h["header_size"], h["family"], h["client_ipv6"]) == (52, 1, "::1")


def test_forget_user_once_and_session_limit(sim, secrets):
    d = sim.add(login={"max_sessions": 2})
    c, _, _, b1 = login(d["port"], secrets)
    _, _, _, b2 = login(d["port"], secrets)
    assert uid_of(b2) == uid_of(b1) + 1
    assert login(d["port"], secrets)[1] == 22
    sim.call("forget_user", id=d["id"])
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid_of(b1))[0] == 30     # forgotten now
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid_of(b1))[0] == 30     # and stays forgotten
    assert c.cmd(w.CMD_KEEPALIVE, user_id=uid_of(b2))[0] == 1      # only once
    assert login(d["port"], secrets)[1] == 1


def test_login_without_secrets_is_refused(secrets):
    from conftest import SimProcess
    s = SimProcess(None)
    try:
        d = s.add()
        c = Client(d["port"])
        body = creds.expected_body("version", "admin", "12345", secrets, client_version=0x04012E05)
        assert c.cmd(w.CMD_LOGIN, body)[0] == 3
        clear = creds.expected_body("version", "admin", "12345", None, client_version=0x01001284)
        assert Client(d["port"]).cmd(w.CMD_LOGIN, clear, client_version=0x01001284)[0] == 1
    finally:
        s.close()


# --- address servers ----------------------------------------------------------

def test_ipserver_lookup(sim):
    d = sim.add(kind="ipserver", registrations=[
        {"name": "cam1", "serial": "SN9", "ip": "10.1.2.3", "port": 8000, "word1": 7, "word2": 9},
        {"address": "10.9.9.9", "block": "ab" * 32}])
    s = connect(d["port"])
    s.sendall(w.pack_ipserver_request(1, "cam1", "SN9"))
    n = struct.unpack("<I", recv_exact(s, 4))[0]
    rep = recv_exact(s, n - 4)
    assert rep.hex() == "00000000" "07000000" "01" "09000000" "0a010203" "401f"
    s.sendall(w.pack_ipserver_request(1, "zzz", "none"))
    n = struct.unpack("<I", recv_exact(s, 4))[0]
    assert recv_exact(s, n - 4)[8] == 0
    s.sendall(w.pack_ipserver_request(2, address="10.9.9.9"))
    n = struct.unpack("<I", recv_exact(s, 4))[0]
    rep = recv_exact(s, n - 4)
    assert rep[8] == 3 and rep[13:45] == b"\xab" * 32
    e = sim.call("get_log", id=d["id"], kind="ipserver")["entries"]
    assert e[0]["header"]["name"] == "cam1" and e[0]["header"]["length_ok"]
    # scripted faults by request type
    sim.call("script", id=d["id"], command=1, replies=[{"fault": "close"}])
    s = connect(d["port"])
    s.sendall(w.pack_ipserver_request(1, "cam1", "SN9"))
    assert s.recv(4) == b""


def _ddns_post(port, body, path=w.DDNS_PATH_SERIAL):
    s = connect(port)
    req = ("POST %s HTTP/1.1\r\nHost: ddns.example.net\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "Content-Length: %d\r\n\r\n%s" % (path, len(body), body))
    s.sendall(req.encode())
    out = b""
    while True:
        b = s.recv(4096)
        if not b:
            return out
        out += b


def test_ddns_service(sim):
    d = sim.add(kind="ddns", registrations=[{"serial": "SN1", "ip": "10.1.2.3", "port": 8000},
                                            {"nickname": "front", "ip": "10.4.5.6", "port": 8001}])
    xml = '<?xml version="1.0" encoding="UTF-8"?><request serial ="SN1" version="1.0"></request>'
    out = _ddns_post(d["port"], xml)
    head, _, body = out.partition(b"\r\n\r\n")
    assert b"Content-Length: %d" % len(body) in head
    assert b"<ret>0</ret>" in body and b"<ip>10.1.2.3</ip>" in body and b"<commport>8000</commport>" in body
    xml = '<?xml version="1.0" encoding="UTF-8"?><request nickname="front" version="1.0"></request>'
    assert b"<ip>10.4.5.6</ip>" in _ddns_post(d["port"], xml, w.DDNS_PATH_NICK)
    xml = '<?xml version="1.0" encoding="UTF-8"?><request serial ="NOPE" version="1.0"></request>'
    assert b"<ret>1</ret>" in _ddns_post(d["port"], xml)
    e = sim.call("get_log", id=d["id"], kind="http")["entries"]
    assert e[0]["header"]["path"] == w.DDNS_PATH_SERIAL and e[0]["header"]["serial"] == "SN1"
    assert e[1]["header"]["nickname"] == "front"
    # a reply whose body is longer than its Content-Length
    sim.call("script", id=d["id"], command=w.DDNS_PATH_SERIAL,
             replies=[{"text": "0123456789ab", "content_length": 10}])
    out = _ddns_post(d["port"], "x")
    assert out.endswith(b"Content-Length: 10\r\nConnection: close\r\n\r\n0123456789ab")


# --- preview ----------------------------------------------------------------------

def _logged_in(sim, secrets, **opts):
    d = sim.add(**opts)
    c, st, _, body = login(d["port"], secrets)
    assert st == 1
    return d, uid_of(body)


def test_preview_streams_the_media_of_its_channel(sim, secrets, tmp_path):
    files = {}
    for name, seed in (("all", 1), ("two", 2), ("four", 4)):
        files[name] = tmp_path / (name + ".bin")
        files[name].write_bytes(bytes((i * seed + seed) & 0xFF for i in range(6000)))
    own = w.pack_media_info_header(system_format=2, video=0x100).hex()
    d, uid = _logged_in(sim, secrets, media={
        "file": str(files["all"]), "rate": 0, "loop": False},
        channel_media={"2": {"file": str(files["two"]), "header": own},
                       "4": {"file": str(files["four"]), "rate": 3000}})
    for channel, name, header in ((2, "two", own), (4, "four", None), (1, "all", None),
                                  (3, "all", None)):
        c = Client(d["port"])
        t0 = time.monotonic()
        st, _, body = c.cmd(w.CMD_PREVIEW_TCP, struct.pack(">II", channel, 0), user_id=uid,
                            version=99)
        assert st == 1
        assert body[4:44].hex() == (header or w.pack_media_info_header().hex()), channel
        assert recv_exact(c.s, 6000) == files[name].read_bytes(), channel
        if channel == 4:
            assert time.monotonic() - t0 > 1.0         # 6000 bytes at 3000 a second
        c.s.close()
    with pytest.raises(Exception, match="cannot be read"):
        sim.call("set_device", id=d["id"], channel_media={"1": {"file": str(tmp_path / "x")}})


def test_tcp_preview_header_stream_pace_and_keepalives(sim, secrets, tmp_path):
    media = tmp_path / "clip.bin"
    media.write_bytes(bytes((i * 7) & 0xFF for i in range(30000)))
    header = w.pack_media_info_header(video=0x100).hex()
    d, uid = _logged_in(sim, secrets, media={"file": str(media), "rate": 20000, "header": header,
                                             "port_offset": 3, "loop": False})
    c = Client(d["port"])
    t0 = time.monotonic()  # the stream starts with the answer: before any read
    st, _, body = c.cmd(w.CMD_PREVIEW_TCP, struct.pack(">II", 1, 0), user_id=uid, version=99)
    assert st == 1
    assert body.hex() == "00000028" + header + "00000003"
    got = recv_exact(c.s, 10000)
    took = time.monotonic() - t0
    assert got == media.read_bytes()[:10000]
    assert 0.35 < took < 4.0, took                        # 20000 bytes/s
    for _ in range(3):
        c.send(w.CMD_PREVIEW_KEEPALIVE, user_id=uid, version=99)
    assert wait_until(lambda: sim.call("links", id=d["id"])["links"][0]["keepalives"] == 3)
    sim.call("stream", id=d["id"], action="pause")
    time.sleep(0.15)
    c.s.settimeout(0.1)
    try:
        while c.s.recv(65536):
            pass
    except socket.timeout:
        pass
    c.s.settimeout(0.4)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    sim.call("stream", id=d["id"], action="resume")
    assert c.s.recv(1)


def test_preview_stream_fault_and_header_length_word(sim, secrets):
    d, uid = _logged_in(sim, secrets, media={"rate": 0, "fault_after": 5000, "stream_fault": "reset",
                                             "header_len": 48})
    c = Client(d["port"])
    st, _, body = c.cmd(w.CMD_PREVIEW_TCP, struct.pack(">II", 2, 1), user_id=uid)
    assert st == 1 and body[:4].hex() == "00000030"
    got = b""
    with pytest.raises(ConnectionResetError):
        while True:
            b = c.s.recv(65536)
            if not b:
                break
            got += b
    assert len(got) >= 5000


def test_channel_media_replaces_the_device_media_for_its_channel(sim, secrets, tmp_path):
    own = tmp_path / "own.bin"
    own.write_bytes(b"\x11" * 3000)
    two = tmp_path / "two.bin"
    two.write_bytes(b"\x22" * 3000)
    header = w.pack_media_info_header(video=0x100).hex()
    d, uid = _logged_in(sim, secrets, media={"file": str(own), "rate": 0, "loop": False},
                        channel_media={"2": {"file": str(two), "header": header}})
    for channel, byte, want_header in ((1, 0x11, w.pack_media_info_header().hex()),
                                       (2, 0x22, header)):
        c = Client(d["port"])
        st, _, body = c.cmd(w.CMD_PREVIEW_TCP, struct.pack(">II", channel, 0), user_id=uid)
        assert st == 1
        assert body[4:44].hex() == want_header
        assert recv_exact(c.s, 3000) == bytes([byte]) * 3000
    with pytest.raises(RuntimeError, match="unknown media fields: speed"):
        sim.call("set_device", id=d["id"], channel_media={"3": {"speed": 1}})


def test_preview_refusal_status_30_and_silence(sim, secrets):
    d, uid = _logged_in(sim, secrets)
    sim.call("forget_user", id=d["id"])
    assert Client(d["port"]).cmd(w.CMD_PREVIEW_TCP, struct.pack(">II", 1, 0), user_id=uid)[0] == 30
    d, uid = _logged_in(sim, secrets)
    sim.call("script", id=d["id"], command=w.CMD_PREVIEW_TCP, replies=[{"fault": "silence"}])
    c = Client(d["port"])
    c.s.settimeout(0.3)
    c.send(w.CMD_PREVIEW_TCP, struct.pack(">II", 1, 0), user_id=uid)
    with pytest.raises(socket.timeout):
        c.s.recv(1)
    sim.call("set_fault", id=d["id"], fault="refuse")
    with pytest.raises(ConnectionRefusedError):
        connect(d["port"])


def test_udp_preview_waits_for_the_fore_send(sim, secrets):
    d, uid = _logged_in(sim, secrets, media={"rate": 200000, "port_offset": 1, "chunk_min": 100,
                                             "chunk_max": 3000, "datagram_max": 1200})
    c = Client(d["port"])
    st, _, body = c.cmd(w.CMD_PREVIEW_UDP, struct.pack(">II", 3, 0), user_id=uid)
    assert st == 1
    port = w.second_port(d["port"], "udp", 3, 1)
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    u.settimeout(0.3)
    u.connect(("127.0.0.1", port))
    with pytest.raises(socket.timeout):
        u.recv(2000)                                   # nothing before the fore-send
    u.send(b"\x55")
    u.settimeout(2)
    sizes, data = [], b""
    while len(sizes) < 30:
        b = u.recv(2000)
        sizes.append(len(b))
        data += b
    assert max(sizes) <= 1200 and min(sizes) >= 100 and len(set(sizes)) > 5
    assert data == bytes(i & 0xFF for i in range(len(data)))    # the counting pattern, in order
    link = sim.call("links", id=d["id"])["links"][0]
    assert link["data_port"] == port and link["fore_sends"] == 1
    assert link["data_target"] == "127.0.0.1:%d" % u.getsockname()[1]
    c.close()
    # the data port goes with the link
    assert wait_until(lambda: not sim.call("links", id=d["id"])["links"][0]["open"])


def test_multicast_preview_on_loopback(sim, secrets):
    d, uid = _logged_in(sim, secrets, media={"rate": 100000, "mcast_group": "234.5.6.7"})
    port = w.second_port(d["port"], "mcast", 2, sub=True)
    r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    r.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    r.bind(("0.0.0.0", port))
    r.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("234.5.6.7") + socket.inet_aton("127.0.0.1"))
    r.settimeout(2)
    c = Client(d["port"])
    st, _, _ = c.cmd(w.CMD_PREVIEW_MCAST, struct.pack(">II", 2, 1), user_id=uid)
    assert st == 1
    data, src = r.recvfrom(65536)
    assert src[0] == "127.0.0.1" and data
    c.close()
    r.close()


def test_ptz_presets_and_video_effect(sim, secrets):
    d, uid = _logged_in(sim, secrets)
    c = Client(d["port"])
    assert c.cmd(w.CMD_PTZ_SPEED, struct.pack(">III", 1, 0xFFFFFFEA, 4), user_id=uid)[0] == 1
    assert c.cmd(w.CMD_PRESET, struct.pack(">III", 1, 39, 7), user_id=uid)[0] == 1
    assert c.cmd(w.CMD_EFFECT_GET, struct.pack(">I", 2), user_id=uid)[2] == bytes([128] * 4)
    assert c.cmd(w.CMD_EFFECT_SET, struct.pack(">I", 2) + bytes([0, 25, 224, 255]), user_id=uid)[0] == 1
    assert c.cmd(w.CMD_EFFECT_GET, struct.pack(">I", 2), user_id=uid)[2] == bytes([0, 25, 224, 255])
    assert c.cmd(w.CMD_PTZ_SPEED, b"\0" * 8, user_id=uid)[0] == 4        # body too short
    st = sim.call("get_state", id=d["id"])
    assert st["ptz"] == [{"channel": 1, "command": 0xFFFFFFEA, "speed": 4}]
    assert st["presets"] == [{"channel": 1, "command": 39, "index": 7}]
    assert st["effects"] == {"2": [0, 25, 224, 255]}


@pytest.mark.parametrize("pv,good,bad", [(0x0300209C, 99, 90), (0x0300209B, 90, 99)])
def test_log_marks_the_expected_version_byte(sim, secrets, pv, good, bad):
    d = sim.add(info={"protocol_version": pv})
    c, st, val, body = login(d["port"], secrets)
    assert (st, val) == (1, pv)
    c.cmd(w.CMD_KEEPALIVE, user_id=uid_of(body), version=good)
    c.cmd(w.CMD_KEEPALIVE, user_id=uid_of(body), version=bad)
    e = sim.call("get_log", id=d["id"])["entries"]
    assert [(x["version_expected"], x["version_ok"]) for x in e] == \
        [(90, True), (good, True), (good, False)]


def test_challenge_answer_must_carry_the_new_version_byte(sim, secrets):
    d = sim.add(login={"require": "hmac", "challenge": "abc"})
    c, st, _, _ = login(d["port"], secrets)
    assert st == 100
    hb = creds.hmac_md5("admin", "abc").ljust(32, b"\0") + creds.hmac_md5("12345", "abc")
    assert c.cmd(w.CMD_LOGIN, hb, version=90)[0] == 3


def test_devices_listen_on_any_loopback_address_only(sim, secrets):
    d = sim.add(host="127.0.0.2")
    assert d["host"] == "127.0.0.2"
    _, st, _, _ = login(d["port"], secrets, host="127.0.0.2")
    assert st == 1
    assert "loopback" in sim.call_raw("add_device", host="192.0.2.1")["error"]
    assert "loopback" in sim.call_raw("add_device", media={"mcast_if": "0.0.0.0"})["error"]


def test_ddns_silence_holds_the_link(sim):
    d = sim.add(kind="ddns")
    sim.call("script", id=d["id"], command=w.DDNS_PATH_SERIAL, replies=[{"fault": "silence"}])
    s = connect(d["port"])
    s.settimeout(0.3)
    s.sendall(b"POST %s HTTP/1.1\r\nContent-Length: 1\r\n\r\nx" % w.DDNS_PATH_SERIAL.encode())
    with pytest.raises(socket.timeout):
        s.recv(1)


def test_data_port_that_cannot_be_opened_fails_the_preview(sim, secrets):
    d, uid = _logged_in(sim, secrets, media={"mcast_group": "ff15::7"})
    c = Client(d["port"])
    assert c.cmd(w.CMD_PREVIEW_MCAST, struct.pack(">II", 1, 0), user_id=uid)[0] == 12
    d, uid = _logged_in(sim, secrets)
    port = w.second_port(d["port"], "udp", 1)
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind(("127.0.0.1", port))
    try:
        assert Client(d["port"]).cmd(w.CMD_PREVIEW_UDP, struct.pack(">II", 1, 0),
                                     user_id=uid)[0] == 12
    finally:
        blocker.close()
