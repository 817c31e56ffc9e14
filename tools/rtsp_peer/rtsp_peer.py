#!/usr/bin/python3
"""GStreamer's RTSP server as a test peer for the stream transport client.

Serves H.264 files on RTSP mounts (interleaved TCP, UDP and the HTTP tunnel on
one port), with optional extra SDP attributes, Basic authentication and a tee
that writes every RTP packet the payloader sends. An optional relay in front
of the server rewrites what the client sends: a PLAY's
"Range:npt=0.000000-0.000000" (which the server answers 200 and then streams
nothing but the preroll) is dropped, also inside the tunnel's Base64 POST
body; keep-alives can be swallowed to make the server look silent. It can
also rewrite replies as servers and relays seen in the field send them (no
CSeq, more challenges, a stale nonce). The relay logs every request and reply
it carries as JSON lines.

Run with Debian's interpreter (it needs python3-gi and the RTSP server's
typelib):

  /usr/bin/python3 rtsp_peer.py --bind 127.0.0.1 --mount /a=clip.mkv --relay
  RTSP_PEER READY {"port": 41000, "server_port": 40999}

"port" is where clients connect (the relay when there is one).
"""

import argparse
import base64
import json
import os
import re
import socket
import struct
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, GObject, Gst, GstRtsp, GstRtspServer  # noqa: E402

# Before any subclass of the server's types is registered.
Gst.init(None)

ARGS = None
LOG_LOCK = threading.Lock()
LOG_FILE = None
RANGE_ZERO = re.compile(rb"Range:[ \t]*npt=0\.000000-0\.000000\r\n", re.IGNORECASE)
KEEPALIVE = re.compile(rb"^(HEARTBEAT |OPTIONS \* )")


def log(entry):
    if LOG_FILE is None:
        return
    with LOG_LOCK:
        LOG_FILE.write(json.dumps(entry) + "\n")
        LOG_FILE.flush()


# -- the server ------------------------------------------------------------------


class PeerMedia(GstRtspServer.RTSPMedia):
    """Adds the device attributes the client reads from the SDP."""

    def do_setup_sdp(self, sdp, info):
        ok = GstRtspServer.RTSPMedia.do_setup_sdp(self, sdp, info)
        if not ok:
            return ok
        if ARGS.appversion:
            sdp.add_attribute("appversion", ARGS.appversion)
        for i in range(sdp.medias_len()):
            m = sdp.get_media(i)
            if m.get_media() != "video":
                continue
            if ARGS.media_header:
                m.add_attribute("Media_header", "MEDIAINFO=%s;" % ARGS.media_header)
            if ARGS.header:
                m.add_attribute("header", ARGS.header)
        return ok


GObject.type_register(PeerMedia)


class Tee:
    """Writes every RTP packet of pay0 to DIR/tee-<ssrc>.rtp, each with a
    2-byte big-endian length (the rtpstreampay framing)."""

    def __init__(self, directory):
        self.dir = directory
        self.files = {}
        self.lock = threading.Lock()

    def attach(self, media):
        pay = media.get_element().get_by_name("pay0")
        if pay is None:
            return
        pad = pay.get_static_pad("src")
        pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, self.probe)

    def write(self, buf):
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        try:
            data = bytes(info.data)
        finally:
            buf.unmap(info)
        if len(data) < 12:
            return
        ssrc = struct.unpack(">I", data[8:12])[0]
        with self.lock:
            f = self.files.get(ssrc)
            if f is None:
                f = open(os.path.join(self.dir, "tee-%08X.rtp" % ssrc), "ab")
                self.files[ssrc] = f
            f.write(struct.pack(">H", len(data)) + data)
            f.flush()

    def probe(self, pad, info):
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            lst = info.get_buffer_list()
            for i in range(lst.length()):
                self.write(lst.get(i))
        else:
            self.write(info.get_buffer())
        return Gst.PadProbeReturn.OK


def make_server(tee):
    server = GstRtspServer.RTSPServer()
    server.set_address(ARGS.bind)
    server.set_service(str(ARGS.port))
    mounts = server.get_mount_points()
    for m in ARGS.mount:
        path, _, fname = m.partition("=")
        if not path or not fname:
            sys.exit("--mount wants PATH=FILE")
        f = GstRtspServer.RTSPMediaFactory()
        demux = "qtdemux" if fname.endswith((".mp4", ".mov")) else "matroskademux"
        f.set_launch(
            "( filesrc location=%s ! %s ! h264parse ! rtph264pay name=pay0 pt=96 "
            "config-interval=%d mtu=%d )" % (fname, demux, ARGS.config_interval, ARGS.mtu))
        f.set_media_gtype(PeerMedia)
        if tee is not None:
            f.connect("media-configure", lambda _f, media: tee.attach(media))
        if ARGS.auth:
            f.add_role_from_structure(Gst.Structure.new_from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        mounts.add_factory(path, f)
    if ARGS.auth:
        user, _, password = ARGS.auth.partition(":")
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if ARGS.digest:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(user, password, token)
        else:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)

    def on_client(_server, client):
        def on_session(_client, session):
            session.set_timeout(ARGS.session_timeout)
        client.connect("new-session", on_session)

    server.connect("client-connected", on_client)
    if server.attach(None) == 0:
        sys.exit("the RTSP server could not attach")
    return server


# -- replies the relay rewrites --------------------------------------------------

CSEQ = re.compile(rb"\r\nCSeq:[ \t]*(\d+)[ \t]*(?=\r\n)", re.IGNORECASE)
DIGEST_NONCE = re.compile(rb"\r\nAuthorization:[ \t]*Digest [^\r]*?nonce=\"([^\"]*)\"[^\r]*",
                          re.IGNORECASE)
CHALLENGE = re.compile(rb"\r\nWWW-Authenticate:[^\r]*", re.IGNORECASE)
STALE_LOCK = threading.Lock()
# --stale-once: the connections done, the CSeqs whose 401 says stale=TRUE,
# and the nonces retired.
STALE = {"done": set(), "cseq": set(), "retired": set()}


def stale_request(cid, method, text):
    """With --stale-once: on each connection, the first request of that
    method answering a Digest challenge goes to the server without its
    credentials (the server answers 401 with a new nonce, marked stale on
    the way back); later requests with the retired nonce also lose their
    credentials."""
    if not ARGS.stale_once:
        return text
    m = DIGEST_NONCE.search(text)
    if m is None:
        return text
    c = CSEQ.search(text)
    with STALE_LOCK:
        if cid not in STALE["done"] and method == ARGS.stale_once and c is not None:
            STALE["done"].add(cid)
            STALE["cseq"].add(c.group(1))
            STALE["retired"].add(m.group(1))
        elif m.group(1) not in STALE["retired"]:
            return text
    return text[:m.start()] + text[m.end():]


def rewrite_reply(reply):
    """A whole RTSP reply as the reply options have it."""
    status = reply.split(b" ", 2)[1] if reply.count(b" ") >= 2 else b""
    c = CSEQ.search(reply)
    if status == b"401":
        first = CHALLENGE.search(reply)
        at = first.start() if first else reply.find(b"\r\n")
        with STALE_LOCK:
            stale = c is not None and c.group(1) in STALE["cseq"]
            if stale:
                STALE["cseq"].discard(c.group(1))
        if stale and first is not None:
            reply = reply[:first.end()] + b", stale=TRUE" + reply[first.end():]
        for text in ARGS.challenge_before:
            reply = (reply[:at] + b"\r\nWWW-Authenticate: " + text.encode("latin-1")
                     + reply[at:])
        last = list(CHALLENGE.finditer(reply))
        end = last[-1].end() if last else reply.find(b"\r\n")
        for text in reversed(ARGS.challenge_after):
            reply = (reply[:end] + b"\r\nWWW-Authenticate: " + text.encode("latin-1")
                     + reply[end:])
    c = CSEQ.search(reply)
    if c is not None and (("401" in ARGS.drop_cseq and status == b"401")
                          or ("0" in ARGS.drop_cseq and c.group(1) == b"0")):
        reply = reply[:c.start()] + reply[c.end():]
    return reply


# -- the relay -------------------------------------------------------------------


class Relay:
    def __init__(self, family, listen_addr, server_port):
        self.family = family
        self.addr = listen_addr
        self.server_port = server_port
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((listen_addr, ARGS.relay_port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.next_id = 0
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.next_id += 1
            cid = self.next_id
            try:
                s = socket.create_connection((self.addr, self.server_port))
            except OSError:
                c.close()
                continue
            for x in (c, s):
                x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.up, args=(cid, c, s), daemon=True).start()
            threading.Thread(target=self.down, args=(cid, s, c), daemon=True).start()

    @staticmethod
    def close(a, b):
        for x in (a, b):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def request(self, cid, text, tunnel):
        """Logs a whole client request; returns what goes to the server."""
        method = text.split(b" ", 1)[0].decode("latin-1")
        fixed = text if ARGS.relay_keep_requests else RANGE_ZERO.sub(b"", text)
        fixed = stale_request(cid, method, fixed)
        dropped = ARGS.silence_keepalive and KEEPALIVE.match(text) is not None
        log({"conn": cid, "dir": "request", "method": method, "tunnel": tunnel,
             "text": text.decode("latin-1"), "rewritten": fixed != text, "dropped": dropped})
        return b"" if dropped else fixed

    @staticmethod
    def cut_request(buf):
        """One whole request at the start of buf: (request, rest) or None."""
        end = buf.find(b"\r\n\r\n")
        if end < 0:
            return None
        head = end + 4
        m = re.search(rb"\r\nContent-Length:[ \t]*(\d+)", buf[:head], re.IGNORECASE)
        body = int(m.group(1)) if m else 0
        if len(buf) < head + body:
            return None
        return buf[:head + body], buf[head + body:]

    def up(self, cid, c, s):
        """Client to server."""
        buf = b""
        mode = None  # "rtsp", "get", "post"
        b64 = b""
        plain = b""
        try:
            while True:
                data = c.recv(65536)
                if not data:
                    break
                buf += data
                if mode is None:
                    if buf.startswith(b"GET ") or buf.startswith(b"POST "):
                        end = buf.find(b"\r\n\r\n")
                        if end < 0:
                            continue
                        head, buf = buf[:end + 4], buf[end + 4:]
                        mode = "get" if head.startswith(b"GET ") else "post"
                        log({"conn": cid, "dir": "http", "text": head.decode("latin-1")})
                        s.sendall(head)
                    elif len(buf) >= 5:
                        mode = "rtsp"
                    else:
                        continue
                if mode == "get":
                    s.sendall(buf)
                    buf = b""
                elif mode == "rtsp":
                    while True:
                        r = self.cut_request(buf)
                        if r is None:
                            break
                        req, buf = r
                        out = self.request(cid, req, False)
                        if out:
                            s.sendall(out)
                else:
                    # The tunnel's POST body: Base64, each request encoded
                    # whole; decoded four characters at a time.
                    b64 += re.sub(rb"[\r\n ]", b"", buf)
                    buf = b""
                    n = len(b64) // 4 * 4
                    plain += base64.b64decode(b64[:n])
                    b64 = b64[n:]
                    while True:
                        r = self.cut_request(plain)
                        if r is None:
                            break
                        req, plain = r
                        out = self.request(cid, req, True)
                        if out:
                            s.sendall(base64.b64encode(out))
        except OSError:
            pass
        self.close(c, s)

    def down(self, cid, s, c):
        """Server to client: forwarded at once; replies are logged (and
        rewritten, with the reply options)."""
        scan = b""
        rewrite = bool(ARGS.drop_cseq or ARGS.challenge_before or ARGS.challenge_after
                       or ARGS.stale_once)
        try:
            while True:
                data = s.recv(262144)
                if not data:
                    break
                if rewrite:
                    out, scan = self.rewrite_down(cid, scan + data)
                    c.sendall(out)
                    continue
                c.sendall(data)
                if LOG_FILE is not None:
                    scan = self.scan_down(cid, scan + data)
        except OSError:
            pass
        self.close(c, s)

    def rewrite_down(self, cid, buf):
        """(bytes to send, rest): whole interleaved frames and heads as they
        are, whole RTSP replies rewritten and logged."""
        out = b""
        while len(buf) >= 4:
            if buf[0:1] == b"$":
                n = 4 + struct.unpack(">H", buf[2:4])[0]
                if len(buf) < n:
                    break
                out, buf = out + buf[:n], buf[n:]
            elif buf.startswith(b"RTSP/") or buf.startswith(b"HTTP/"):
                r = self.cut_request(buf)
                if r is None:
                    break
                reply, buf = r
                if reply.startswith(b"RTSP/"):
                    reply = rewrite_reply(reply)
                    log({"conn": cid, "dir": "reply", "text": reply.decode("latin-1")})
                out += reply
            else:
                return out + buf, b""
        return out, buf

    def scan_down(self, cid, buf):
        while len(buf) >= 4:
            if buf[0:1] == b"$":
                n = 4 + struct.unpack(">H", buf[2:4])[0]
                if len(buf) < n:
                    return buf
                buf = buf[n:]
            elif buf.startswith(b"RTSP/") or buf.startswith(b"HTTP/"):
                r = self.cut_request(buf)
                if r is None:
                    return buf
                reply, buf = r
                log({"conn": cid, "dir": "reply", "text": reply.decode("latin-1")})
            else:
                log({"conn": cid, "dir": "unknown", "hex": buf[:64].hex()})
                return b""
        return buf


def main():
    global ARGS, LOG_FILE
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bind", default="127.0.0.1", help="address of server and relay")
    ap.add_argument("--port", type=int, default=0, help="server port (0: any free one)")
    ap.add_argument("--mount", action="append", default=[], help="PATH=FILE (H.264 in mkv or mp4)")
    ap.add_argument("--mtu", type=int, default=1400, help="rtph264pay mtu")
    ap.add_argument("--config-interval", type=int, default=1,
                    help="rtph264pay config-interval (0: the sets only in the SDP)")
    ap.add_argument("--media-header", help="80 hex digits: a=Media_header:MEDIAINFO=<hex>;")
    ap.add_argument("--appversion", help="a=appversion:<value> (session level)")
    ap.add_argument("--header", help="a=header:<value> on the video media")
    ap.add_argument("--auth", help="user:password for Basic authentication")
    ap.add_argument("--digest", action="store_true",
                    help="with --auth: Digest authentication only")
    ap.add_argument("--relay-keep-requests", action="store_true",
                    help="the relay only logs: it rewrites nothing")
    ap.add_argument("--tee", help="folder for tee-<ssrc>.rtp files")
    ap.add_argument("--relay", action="store_true", help="serve through the rewriting relay")
    ap.add_argument("--relay-port", type=int, default=0)
    ap.add_argument("--relay-log", help="JSON-lines log of requests and replies")
    ap.add_argument("--silence-keepalive", action="store_true",
                    help="the relay swallows HEARTBEAT and OPTIONS * requests")
    ap.add_argument("--session-timeout", type=int, default=3600)
    ap.add_argument("--drop-cseq", action="append", default=[], choices=["401", "0"],
                    help="the relay drops the CSeq of every 401, or of the reply to CSeq 0")
    ap.add_argument("--challenge-before", action="append", default=[],
                    help="the relay adds this WWW-Authenticate value before the server's")
    ap.add_argument("--challenge-after", action="append", default=[],
                    help="the relay adds this WWW-Authenticate value after the server's")
    ap.add_argument("--stale-once", metavar="METHOD",
                    help="the first Digest answer of METHOD gets a 401 with a new nonce "
                         "and stale=TRUE")
    ap.add_argument("--exit-on-stdin-eof", action="store_true")
    ARGS = ap.parse_args()

    if ARGS.relay_log:
        LOG_FILE = open(ARGS.relay_log, "a")
    tee = Tee(ARGS.tee) if ARGS.tee else None
    server = make_server(tee)
    port = server.get_bound_port()
    out = {"server_port": port, "port": port}
    if ARGS.relay:
        fam = socket.AF_INET6 if ":" in ARGS.bind else socket.AF_INET
        out["port"] = Relay(fam, ARGS.bind, port).port
    loop = GLib.MainLoop()
    if ARGS.exit_on_stdin_eof:
        def watch():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            GLib.idle_add(loop.quit)
        threading.Thread(target=watch, daemon=True).start()
    print("RTSP_PEER READY " + json.dumps(out), flush=True)
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
