"""Self-tests of the device's RTSP dialect (devsim_rtsp.py): a plain socket
client checks what the device answers and sends, and ffprobe opens its
TCP and UDP streams as a standard client."""

import base64
import os
import re
import shutil
import socket
import struct
import subprocess
import sys

import pytest

from conftest import ROOT, connect, wait_until
from conftest import read_reply as read_private_reply

sys.path.insert(0, ROOT)
import devsim_rtsp  # noqa: E402
import devsim_wire  # noqa: E402

AUTH = base64.b64encode(b"admin:12345").decode()


def request(s, text):
    s.sendall(text.encode())
    return read_reply(s)


LEFT = {}


def read_reply(s, interleaved=None):
    """(status, headers, body); '$' frames before the reply go to interleaved.
    Bytes after the reply stay for the next read (take_rest)."""
    buf = LEFT.pop(s, b"")
    while True:
        while buf[:1] == b"$" and len(buf) >= 4:
            n = 4 + struct.unpack(">H", buf[2:4])[0]
            if len(buf) < n:
                break
            if interleaved is not None:
                interleaved.append(buf[:n])
            buf = buf[n:]
        end = buf.find(b"\r\n\r\n")
        if buf[:4] == b"RTSP" and end >= 0:
            head = buf[:end].decode()
            m = re.search(r"Content-Length: (\d+)", head)
            n = int(m.group(1)) if m else 0
            while len(buf) < end + 4 + n:
                buf += s.recv(65536)
            lines = head.split("\r\n")
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
            LEFT[s] = buf[end + 4 + n:]
            return int(lines[0].split()[1]), headers, buf[end + 4:end + 4 + n]
        chunk = s.recv(65536)
        assert chunk, buf[:200]
        buf += chunk


def take_rest(s):
    return LEFT.pop(s, b"")


def rtsp_describe(s, url, cseq=0, auth=AUTH):
    return request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq:%d\r\nAccept:application/sdp\r\n"
                      "Authorization:Basic %s\r\nUser-Agent:t\r\n\r\n" % (url, cseq, auth))


def rtsp_setup(s, url, cseq, transport):
    return request(s, "SETUP %s RTSP/1.0\r\nCSeq:%d\r\nAuthorization:Basic %s\r\n"
                      "Transport:%s\r\nUser-Agent:t\r\n\r\n" % (url, cseq, AUTH, transport))


def rtsp_play(s, url, cseq, session):
    return request(s, "PLAY %s RTSP/1.0\r\nCSeq:%d\r\nAuthorization:Basic %s\r\nSession:%s\r\n"
                      "Range:npt=0.000000-0.000000\r\nUser-Agent:t\r\n\r\n"
                   % (url, cseq, AUTH, session))


@pytest.fixture
def device(sim):
    made = []

    def make(**rtsp):
        d = sim.add(rtsp=rtsp)
        made.append(d["id"])
        return d
    yield make
    for i in made:
        sim.call("remove_device", id=i)


def url_of(d):
    return "rtsp://127.0.0.1:%d/mpeg4/ch01/main/av_stream" % d["rtsp"]


@pytest.fixture(autouse=True)
def rtsp_port(sim, monkeypatch):
    """add_device's reply gives the device port; its 0x20C04 answer (the
    state's info) the RTSP port: tests read it from rtsp_state."""
    orig = sim.add

    def add(**opts):
        d = orig(**opts)
        if "rtsp" in opts:
            d["rtsp"] = sim.call("rtsp_state", id=d["id"])["port"]
        return d
    monkeypatch.setattr(sim, "add", add)


def test_rtsp_port_is_the_0x20c04_answer(sim):
    d = sim.add(check_user=False, rtsp={})
    s = connect(d["port"])
    s.sendall(devsim_wire.pack_request(devsim_wire.CMD_RTSP_PORT))
    status, _, body = read_private_reply(s)
    assert status == 1
    assert struct.unpack(">H", body[4:6])[0] == d["rtsp"] != 554
    sim.call("remove_device", id=d["id"])


def test_dialect_one_description_and_interleaved_stream(sim, device):
    d = device(dialect=1, appversion="1.0", count=50, pps=0)
    s = connect(d["rtsp"])
    st, h, body = rtsp_describe(s, url_of(d))
    assert st == 200
    sdp = body.decode()
    assert "a=appversion:1.0\r\n" in sdp
    assert "a=control:trackID=1\r\n" in sdp
    assert "a=Media_header:MEDIAINFO=%s;\r\n" % devsim_rtsp.DEFAULT_HEADER in sdp
    st, h, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 1,
                     "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0")
    assert st == 200 and h["session"] == "87654321"
    assert "ssrc=55667788" in h["transport"]
    frames = []
    st, h, _ = rtsp_play(s, url_of(d), 2, "87654321")
    assert st == 200
    want = devsim_rtsp.expected_packets(50, 0x55667788)
    buf = take_rest(s)
    while len(buf) < sum(4 + len(p) for p in want):
        buf += s.recv(65536)
    at = 0
    for p in want:
        assert buf[at:at + 4] == b"$\x00" + struct.pack(">H", len(p))
        frames.append(buf[at + 4:at + 4 + len(p)])
        at += 4 + len(p)
    assert frames == want
    log = sim.call("rtsp_log", id=d["id"], kind="setup")["entries"]
    assert log[0]["url_ok"] is True
    reqs = sim.call("rtsp_log", id=d["id"], kind="request")["entries"]
    assert [e["method"] for e in reqs] == ["DESCRIBE", "SETUP", "PLAY"]
    assert reqs[2]["raw"].endswith("Range:npt=0.000000-0.000000\r\nUser-Agent:t\r\n\r\n")


def test_dialect_two_description_absolute_controls_and_audio(sim, device):
    d = device(dialect=2, tracks=["video", "audio"])
    s = connect(d["rtsp"])
    st, _, body = rtsp_describe(s, url_of(d))
    sdp = body.decode()
    assert "a=appversion:1.2\r\n" in sdp
    assert "a=header:MEDIAINFO,%s\r\n" % devsim_rtsp.DEFAULT_HEADER in sdp
    assert "a=control:%s/trackID=1\r\n" % url_of(d) in sdp
    assert "m=audio 0 RTP/AVP 0\r\n" in sdp
    assert "a=control:%s/trackID=2\r\n" % url_of(d) in sdp


def test_unauthorised_describe_gets_401(sim, device):
    d = device()
    s = connect(d["rtsp"])
    st, h, _ = rtsp_describe(s, url_of(d), auth=base64.b64encode(b"admin:wrong").decode())
    assert st == 401 and "www-authenticate" in h
    # The second form sends the credentials without "Basic ".
    st, _, _ = request(s, "DESCRIBE %s RTSP/1.0\r\nCSeq:1\r\nAccept:application/sdp\r\n"
                          "Authorization:%s\r\nUser-Agent:t\r\n\r\n" % (url_of(d), AUTH))
    assert st == 200


def udp_socket(port=0):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", port))
    u.settimeout(3)
    return u


def test_udp_stream_from_the_server_port(sim, device):
    d = device(count=20, pps=0)
    s = connect(d["rtsp"])
    rtsp_describe(s, url_of(d))
    u = udp_socket()
    p = u.getsockname()[1]
    st, h, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 1,
                     "RTP/AVP/UDP;unicast;client_port=%d-%d;ssrc=0" % (p, p + 1))
    assert st == 200
    server = int(re.search(r"server_port=(\d+)-(\d+)", h["transport"]).group(1))
    rtsp_play(s, url_of(d), 2, h["session"])
    got = []
    for _ in range(20):
        data, src = u.recvfrom(65536)
        assert src[1] == server
        got.append(data)
    assert got == devsim_rtsp.expected_packets(20, 0x55667788)


@pytest.mark.parametrize("dialect,appversion,ident", [
    (1, "1.0", struct.pack(">I", 87654321)),
    (2, "1.2", b"87654321"),
    (1, None, b""),
])
def test_separate_tcp_identification_and_framing(sim, device, dialect, appversion, ident):
    d = device(dialect=dialect, appversion=appversion, count=30, pps=0)
    s = connect(d["rtsp"])
    rtsp_describe(s, url_of(d))
    st, h, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 1,
                     "RTP/AVP/TCP;unicast;client_port=20000-20001;ssrc=0")
    assert st == 200, h
    server = int(re.search(r"server_port=(\d+)-", h["transport"]).group(1))
    ssrc = int(re.search(r"ssrc=([0-9A-F]+)", h["transport"]).group(1), 16)
    t = connect(server)
    t.sendall(ident)
    rtsp_play(s, url_of(d), 2, h["session"])
    e = sim.call("rtsp_wait", id=d["id"], kind="ident")["entries"][0]
    assert e["hex"] == ident.hex() and e["ok"] is True
    want = devsim_rtsp.expected_packets(30, ssrc)
    buf = b""
    got = []
    while len(got) < len(want):
        chunk = t.recv(65536)
        assert chunk
        buf += chunk
        while len(buf) >= 4:
            if dialect == 1:
                assert buf[:2] == b"\x03\x00"
                n = struct.unpack("<H", buf[2:4])[0]
                if len(buf) < n:
                    break
                got.append(buf[4:n])
                buf = buf[n:]
            else:
                assert buf[:2] == b"$\x00"
                n = 4 + 4 * struct.unpack("<H", buf[2:4])[0]
                if len(buf) < n:
                    break
                pkt = buf[4:n]
                if pkt[0] & 0x20:
                    pkt = bytes([pkt[0] & ~0x20]) + pkt[1:len(pkt) - pkt[-1]]
                got.append(pkt)
                buf = buf[n:]
    assert got == want


def test_separate_tcp_garbage_and_split_frames(sim, device):
    d = device(dialect=1, appversion="1.0", count=60, pps=0, noise="garbage", tcp_split=True)
    s = connect(d["rtsp"])
    rtsp_describe(s, url_of(d))
    st, h, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 1,
                          "RTP/AVP/TCP;unicast;client_port=20000-20001;ssrc=0")
    assert st == 200, h
    server = int(re.search(r"server_port=(\d+)-", h["transport"]).group(1))
    t = connect(server)
    t.sendall(struct.pack(">I", 87654321))
    rtsp_play(s, url_of(d), 2, h["session"])
    want = devsim_rtsp.expected_packets(60, 0x55667788)
    size = sum(4 + len(p) for p in want) + len(devsim_rtsp.GARBAGE)
    buf = b""
    while len(buf) < size:
        chunk = t.recv(65536)
        assert chunk
        buf += chunk
    # Frame 25 follows the garbage; every frame is whole once reassembled.
    got = []
    while buf:
        if buf.startswith(devsim_rtsp.GARBAGE):
            assert len(got) == 25
            buf = buf[len(devsim_rtsp.GARBAGE):]
        assert buf[:2] == b"\x03\x00"
        n = struct.unpack("<H", buf[2:4])[0]
        got.append(buf[4:n])
        buf = buf[n:]
    assert got == want


def test_heartbeat_connection_close_and_faults(sim, device):
    d = device(heartbeat_close=True, cseq_offset={"PLAY": -1}, status={"SETUP": 454})
    s = connect(d["rtsp"])
    st, h, _ = request(s, "HEARTBEAT %s RTSP/1.0\r\nCSeq:7\r\nAuthorization:Basic %s\r\n"
                          "Session:0\r\nUser-Agent:t\r\n\r\n" % (url_of(d), AUTH))
    assert st == 200 and h["connection"] == "close" and h["cseq"] == "7"
    st, _, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 8, "RTP/AVP/TCP;unicast;interleaved=0-1")
    assert st == 454
    st, h, _ = rtsp_play(s, url_of(d), 9, "87654321")
    assert h["cseq"] == "8"
    sim.call("rtsp_set", id=d["id"], silence=["DESCRIBE"], partial={"HEARTBEAT": 10})
    s.sendall(("DESCRIBE %s RTSP/1.0\r\nCSeq:10\r\n\r\n" % url_of(d)).encode())
    s.settimeout(0.5)
    with pytest.raises(socket.timeout):
        s.recv(100)
    s.settimeout(3)
    st, h, _ = request(s, "HEARTBEAT * RTSP/1.0\r\nCSeq:11\r\n\r\n")
    assert st == 200 and h["cseq"] == "11"
    with pytest.raises(RuntimeError):
        sim.call("rtsp_set", id=d["id"], dialect=3)


def test_replies_without_cseq_and_a_stray_reply(sim, device):
    d = device(no_cseq=["describe"], stray=["DESCRIBE"])
    s = connect(d["rtsp"])
    st, h, _ = rtsp_describe(s, url_of(d))
    assert st == 200 and "cseq" not in h
    st, h, _ = read_reply(s)
    assert st == 200 and h == {"connection": "close"}
    assert sim.call("rtsp_wait", id=d["id"], kind="stray", count=1, timeout_ms=2000)
    st, h, _ = rtsp_setup(s, url_of(d) + "/trackID=1", 1, "RTP/AVP/TCP;unicast;interleaved=0-1")
    assert st == 200 and h["cseq"] == "1"


def test_a_stale_reply_before_the_answer_in_one_send(sim, device):
    d = device(stale_before=["setup"])
    s = connect(d["rtsp"])
    rtsp_describe(s, url_of(d))
    s.sendall(("SETUP %s/trackID=1 RTSP/1.0\r\nCSeq:5\r\nAuthorization:Basic %s\r\n"
               "Transport:RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent:t\r\n\r\n"
               % (url_of(d), AUTH)).encode())
    buf = b""
    while buf.count(b"\r\n\r\n") < 2:
        buf += s.recv(65536)
    stale, _, answer = buf.partition(b"\r\n\r\n")
    assert stale == b"RTSP/1.0 200 OK\r\nCSeq: 4"
    assert answer.startswith(b"RTSP/1.0 200 OK\r\nCSeq: 5\r\n") and b"Session:" in answer


def test_interleaved_noise_between_frames(sim, device):
    d = device(count=20, pps=0, noise="rtcp")
    s = connect(d["rtsp"])
    rtsp_describe(s, url_of(d))
    rtsp_setup(s, url_of(d) + "/trackID=1", 1, "RTP/AVP/TCP;unicast;interleaved=0-1")
    rtsp_play(s, url_of(d), 2, "87654321")
    buf = b""
    while buf.count(b"$\x01") < 2:
        buf += s.recv(65536)
    assert b"$\x01\x00\x08\x81\xc9" in buf


def test_http_tunnel_pairs_get_and_post(sim, device):
    d = device(count=10, pps=0)
    path = "/mpeg4/ch01/main/av_stream"
    g = connect(d["rtsp"])
    g.sendall(("GET %s HTTP/1.0\r\nUser-Agent: t\r\nx-sessioncookie: ABC\r\n"
               "Accept: application/x-rtsp-tunnelled\r\n\r\n" % path).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += g.recv(1)
    assert head.startswith(b"HTTP/1.0 200 OK")
    p = connect(d["rtsp"])
    p.sendall(("POST %s HTTP/1.0\r\nUser-Agent: t\r\nx-sessioncookie: ABC\r\n"
               "Content-Length: 32767\r\n\r\n" % path).encode())
    req = ("DESCRIBE %s RTSP/1.0\r\nCSeq:0\r\nAccept:application/sdp\r\n"
           "Authorization:Basic %s\r\nUser-Agent:t\r\n\r\n" % (url_of(d), AUTH)).encode()
    p.sendall(base64.b64encode(req))
    st, _, body = read_reply(g)
    assert st == 200 and b"m=video" in body
    log = sim.call("rtsp_log", id=d["id"])["entries"]
    assert [e.get("method") for e in log] == ["GET", "POST", "DESCRIBE"]
    assert log[1]["paired"] is True and log[2]["tunnel"] is True


def test_multicast_refused_on_ipv6(sim):
    d = sim.add(host="::1", rtsp={})
    s = connect(d["rtsp"], host="::1")
    u = "rtsp://[::1]:%d/x" % d["rtsp"]
    rtsp_describe(s, u)
    st, _, _ = rtsp_setup(s, u + "/trackID=1", 1, "RTP/AVP/UDP;mcast")
    assert st == 461
    sim.call("remove_device", id=d["id"])


def test_padding_to_whole_words():
    p = b"\x80" + b"\x60" + b"\x00" * 10 + b"abcde"          # 17 bytes
    q = devsim_rtsp.pad_to_words(p)
    assert len(q) == 20 and q[0] & 0x20 and q[-1] == 3 and q[:1] != p[:1]
    assert devsim_rtsp.pad_to_words(p + b"fgh") == p + b"fgh"


@pytest.mark.skipif(shutil.which("ffprobe") is None, reason="needs ffprobe")
@pytest.mark.parametrize("transport", ["tcp", "udp"])
def test_ffprobe_opens_the_stream(sim, device, tmp_path, transport):
    # A real H.264 track: x264 through rtph264pay into an rtpstreampay file.
    clip = tmp_path / "c.264"
    rtp = tmp_path / "c.rtp"
    subprocess.run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 "
                   "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --demuxer y4m "
                   "--keyint 25 -o %s -" % clip, shell=True, check=True)
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=%s" % clip, "!", "h264parse",
                    "!", "rtph264pay", "config-interval=1", "pt=96", "!", "rtpstreampay", "!",
                    "filesink", "location=%s" % rtp], check=True)
    d = device(video_file=str(rtp), pps=400, loop=True)
    env = dict(os.environ)
    out = subprocess.run(["ffprobe", "-v", "error", "-rtsp_transport", transport,
                          "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                          url_of(d).replace("rtsp://", "rtsp://admin:12345@")],
                         capture_output=True, text=True, timeout=30, env=env)
    assert out.stdout.strip() == "h264,160,120", out.stderr
    reqs = wait_until(lambda: sim.call("rtsp_log", id=d["id"], kind="request")["entries"])
    assert "OPTIONS" in [e["method"] for e in reqs]
