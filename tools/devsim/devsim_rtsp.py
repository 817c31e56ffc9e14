"""The simulated device's RTSP dialect.

A device given the option "rtsp" serves RTSP 1.0 on its own loopback port
(the port its 0x20C04 answer names) with the device's two SDP dialects:

- dialect 1 (app version 1 or less, or none): "a=Media_header:MEDIAINFO=<hex>;"
  on the video media, relative control URLs joined to the session URL,
  multicast parameters "destination" and "port", and on a separate TCP track
  the 4-byte big-endian session id as identification, then frames of
  03 00 <u16 little-endian length counting the prefix> with SSRC 55667788;
- dialect 2 (a later "a=appversion"): "a=header:<prefix>,<hex>", absolute
  control URLs, "multi_addr" and "multi_port", the session id text as
  identification, then "$" frames with a little-endian count of 4-byte
  words, each RTP packet padded (RFC 3550 section 5.1) to whole words.

Transports: interleaved in the RTSP connection, a separate TCP connection
per track (the device accepts on server_port), UDP unicast, multicast (IPv4,
sent on 127.0.0.1 with TTL 1: run it in a network namespace) and the HTTP
tunnel (a GET and a POST paired by x-sessioncookie, Base64 requests). RTP
comes from rtpstreampay files (2-byte big-endian length per packet) or, with
none, from counting packets. Every request is logged raw before it is
answered; faults are set per method.

It is its own code: it imports nothing of the project and nothing of the
rest of the simulator but the pacer of its tracks (devsim_pacer). devsim.py calls configure() and close() for a device
and command() for the control commands "rtsp_*".
"""

import base64
import binascii
import hashlib
import random
import re
import socket
import struct
import threading
import time

from devsim_pacer import CATCH_UP_LIMIT, Pacer

DEFAULT_HEADER = "494D5A58" "01000000" "04000000" + "00" * 28
SSRC_OLD = 0x55667788
# Bytes between separate-TCP frames that begin none: the RTP version bits of
# the first byte are not 2, and no "03 00" pair is in them.
GARBAGE = bytes(range(0x40, 0x40 + 40))

OPTIONS = {
    "port": 0,               # 0: any free port; the device answers 0x20C04 with it
    "dialect": 1,            # 1 or 2
    "appversion": None,      # text of a=appversion (None: dialect 1 sends none, 2 sends "1.2")
    "prefix": "MEDIAINFO",   # dialect 2: the text before the ',' of a=header
    "header": None,          # 80 hex digits of the media header (None: DEFAULT_HEADER)
    "header_attr": True,     # False: the description carries no media header attribute
    "tracks": ["video"],     # the media described: "video", "audio", both or none
    "session": "87654321",   # the RTSP session id
    "users": None,           # name -> password (None: the device's users)
    "video_file": None,      # rtpstreampay file of the video track
    "audio_file": None,
    "pps": 200,              # packets per second per track (0: as fast as possible)
    "loop": False,
    "count": 2000,           # counting packets per track without a file
    "mcast_group": "239.7.7.7",
    "mcast_port": 0,         # 0: server port pair chosen like the others
    # Faults, per method ("DESCRIBE", "SETUP", "PLAY", "HEARTBEAT", ...):
    "status": {},            # method -> status code answered instead of 200
    "silence": [],           # methods never answered
    "delay_ms": {},          # method -> wait before the answer
    "partial": {},           # method -> bytes sent first; the rest 300 ms later
    "cseq_offset": {},       # method -> added to the CSeq answered (-1 stale, +1 future)
    "stale_before": [],      # methods whose reply goes out behind, in the same send, a reply
                             # of the same status to the CSeq before (a stale one)
    "no_cseq": [],           # methods answered without a CSeq header
    "stray": [],             # methods whose reply is followed, 100 ms later, by a reply
                             # no request asked for ("200 OK", "Connection: close", no CSeq)
    "heartbeat_close": False,  # HEARTBEAT answered with "Connection: close"
    "noise": None,           # interleaved: "rtcp" frames on channel 1, or "garbage" bytes;
                             # separate TCP of dialect 1: "garbage" bytes between frames
    "tcp_split": False,      # separate TCP: every frame goes out in two pieces
    "mcast_stranger": None,  # an SSRC: each multicast packet is sent to the group again
                             # with it, as another receiver's stream would arrive
    "no_server_port": False,  # SETUP replies without server_port / port range
}

REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           454: "Session Not Found", 461: "Unsupported transport", 500: "Internal Server Error",
           501: "Not Implemented"}


class RtspError(ValueError):
    """A refused option or request; the control interface reports it."""


def _num(v, name):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, str):
        try:
            return int(v, 0)
        except ValueError:
            pass
    raise RtspError("%s must be a number, not %r" % (name, v))


def read_rtp_stream(path):
    """Packets of an rtpstreampay file."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    at = 0
    while at + 2 <= len(data):
        n = struct.unpack(">H", data[at:at + 2])[0]
        if at + 2 + n > len(data):
            break
        out.append(data[at + 2:at + 2 + n])
        at += 2 + n
    return out


_PATTERN = bytes(range(256)) * 7


def iter_counting_packets(count, pt, seed):
    """RTP packets 12 + 4..1400 bytes long with counting payloads, made one
    at a time: a sender makes each as it is due, so that the first of a long
    stream goes out at once instead of after all of them were made (a
    hundred thousand took seconds on a loaded machine)."""
    rnd = random.Random(seed)
    for i in range(count):
        n = rnd.randint(4, 1400)
        head = struct.pack(">BBHII", 0x80, pt, i & 0xFFFF, i * 3600 & 0xFFFFFFFF, 0)
        # Payload byte k of packet i is (i + k) & 0xFF: a slice of the
        # counting pattern.
        at = i & 0xFF
        yield head + _PATTERN[at:at + n]


def counting_packets(count, pt, seed):
    return list(iter_counting_packets(count, pt, seed))


def with_ssrc(packet, ssrc):
    return packet[:8] + struct.pack(">I", ssrc) + packet[12:]


def pad_to_words(packet):
    """Sets the RTP padding bit and pads to a multiple of four bytes; the last
    padding byte counts the padding (RFC 3550 section 5.1)."""
    pad = -len(packet) % 4
    if pad == 0:
        return packet
    return bytes([packet[0] | 0x20]) + packet[1:] + b"\x00" * (pad - 1) + bytes([pad])


class Track:
    """One set-up track of a session and its sender."""

    def __init__(self, session, kind, channel):
        self.session = session
        self.kind = kind            # "video" or "audio"
        self.channel = channel      # interleaved channel
        self.transport = None       # "interleaved", "tcp", "udp", "mcast"
        self.ssrc = 0
        self.client_ports = None
        self.server_ports = None
        self.udp = None
        self.listener = None
        self.tcp = None             # accepted separate-TCP connection
        self.ident = None
        self.sent = 0
        self.stop = threading.Event()
        self.thread = None

    def close(self):
        self.stop.set()
        for s in (self.udp, self.listener, self.tcp):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


class Session:
    def __init__(self, service, conn):
        self.service = service
        self.conn = conn
        self.id = service.opt("session")
        self.tracks = {}
        self.playing = False

    def close(self):
        for t in self.tracks.values():
            t.close()


class Connection:
    """An accepted TCP connection: RTSP, or one half of the HTTP tunnel."""

    def __init__(self, service, sock, peer, cid):
        self.service = service
        self.sock = sock
        self.peer = peer
        self.id = cid
        self.lock = threading.Lock()
        self.closed = False
        self.session = None
        self.get_conn = None       # tunnel POST: the GET connection replies go to

    def send(self, data):
        with self.lock:
            if self.closed:
                return False
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class TrackSender:
    """What one track sends, one packet per step, in turn, over again when
    looping."""

    def __init__(self, service, t, out):
        self.service = service
        self.t = t
        self.out = out
        first = service.packets(t)
        if isinstance(first, list):
            self.source = lambda: first  # a file's packets, read once
        else:
            self.source = lambda: service.packets(t)
        self.pkts = iter(first)
        self.pps = _num(service.opt("pps"), "pps")
        self.dialect = service.opt("dialect")
        self.loop = bool(service.opt("loop"))
        self.due = time.monotonic()
        self.sent = 0
        self.pass_sent = 0  # packets of the current pass

    def step(self):
        """Sends the next packet; the time the one after it is due (now
        when unpaced), or None when the track is done."""
        t = self.t
        if t.stop.is_set():
            return None
        if t.transport == "tcp" and t.tcp is None:
            # The client has not connected the track's connection yet.
            if self.pps > 0:
                return time.monotonic() + 0.01
            while t.tcp is None and not t.stop.wait(0.01):
                pass
            if t.stop.is_set():
                return None
        p = self.next_packet()
        if p is None:
            return None
        ok = self.send(with_ssrc(p, t.ssrc))
        if not ok and t.stop.is_set():
            return None
        self.sent += 1
        t.sent = self.sent
        now = time.monotonic()
        if self.pps <= 0:
            return now
        # A live source: a stream that fell behind (a loaded machine) goes
        # on at its rate from now instead of sending the packets it owes in
        # a burst, which would take the time every other stream and request
        # needs and put them further behind.
        self.due += 1.0 / self.pps
        if self.due < now - CATCH_UP_LIMIT:
            self.due = now
        return self.due

    def next_packet(self):
        """The packet to send next, from the start again when looping; None
        when the track is done."""
        p = next(self.pkts, None)
        if p is None:
            if not self.loop or self.pass_sent == 0:
                return None
            self.pass_sent = 0
            self.pkts = iter(self.source())
            p = next(self.pkts, None)
            if p is None:
                return None
        self.pass_sent += 1
        return p

    def send(self, p):
        t = self.t
        svc = self.service
        sent = self.sent
        if t.transport == "interleaved":
            frame = b"$" + bytes([t.channel]) + struct.pack(">H", len(p)) + p
            noise = svc.opt("noise")
            if noise == "rtcp" and sent % 10 == 5:
                frame = b"$\x01\x00\x08" + b"\x81\xc9\x00\x01" + b"\x00" * 4 + frame
            elif noise == "garbage" and sent % 50 == 25:
                frame = b"garbage!" + frame
            return self.out.send(frame)
        if t.transport == "tcp":
            if self.dialect == 1:
                frame = b"\x03\x00" + struct.pack("<H", len(p) + 4) + p
                if svc.opt("noise") == "garbage" and sent % 50 == 25:
                    frame = GARBAGE + frame
            else:
                q = pad_to_words(p)
                frame = b"$" + bytes([t.channel]) + struct.pack("<H", len(q) // 4) + q
            try:
                if svc.opt("tcp_split"):
                    cut = 1 + sent % (len(frame) - 1)
                    t.tcp.sendall(frame[:cut])
                    time.sleep(0.002)
                    t.tcp.sendall(frame[cut:])
                else:
                    t.tcp.sendall(frame)
                return True
            except OSError:
                return False
        if t.transport == "udp":
            try:
                t.udp.sendto(p, (t.session.conn.peer[0], t.client_ports[0]))
                return True
            except OSError:
                return False
        return svc.send_mcast(t, p)


class Service:
    """The RTSP service of one device."""

    def __init__(self, device, opts):
        self.device = device
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.opts = dict(OPTIONS)
        self.log = []
        self.seq = 0
        self.next_conn = 0
        self.conns = {}
        self.cookies = {}          # tunnel cookie -> GET connection
        self.sessions = []
        self.pacer = Pacer()
        self.update(opts)
        self.family = socket.AF_INET6 if ":" in device.host else socket.AF_INET
        s = socket.socket(self.family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((device.host, _num(self.opts["port"], "rtsp.port")))
        s.listen(64)
        self.listener = s
        self.port = s.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    # -- options ---------------------------------------------------------------

    def update(self, opts):
        bad = set(opts) - set(OPTIONS)
        if bad:
            raise RtspError("unknown rtsp options: %s" % ", ".join(sorted(bad)))
        with self.lock:
            for k, v in opts.items():
                if k in ("status", "delay_ms", "partial", "cseq_offset"):
                    v = {str(m).upper(): _num(x, k) for m, x in (v or {}).items()}
                elif k in ("silence", "no_cseq", "stray", "stale_before"):
                    v = [str(m).upper() for m in (v or [])]
                elif k == "dialect" and v not in (1, 2):
                    raise RtspError("rtsp.dialect must be 1 or 2")
                elif k == "tracks" and (not isinstance(v, list)
                                        or set(v) - {"video", "audio"}):
                    raise RtspError("rtsp.tracks must list video and/or audio")
                elif k == "noise" and v not in (None, "rtcp", "garbage"):
                    raise RtspError("rtsp.noise must be rtcp, garbage or null")
                self.opts[k] = v

    def opt(self, k):
        with self.lock:
            return self.opts[k]

    def appversion(self):
        v = self.opt("appversion")
        if v is None and self.opt("dialect") == 2:
            return "1.2"
        return v

    def users(self):
        u = self.opt("users")
        return dict(u) if u is not None else dict(self.device.users)

    # -- log ---------------------------------------------------------------------

    def add_log(self, conn, kind, **fields):
        with self.lock:
            self.seq += 1
            e = {"seq": self.seq, "t": round(time.monotonic(), 6), "kind": kind,
                 "conn": conn.id if conn is not None else None}
            e.update(fields)
            self.log.append(e)
            self.cond.notify_all()
            return e

    def entries(self, req):
        since = _num(req.get("since", 0), "since")
        kind = req.get("kind")
        method = req.get("method")
        with self.lock:
            return [dict(e) for e in self.log if e["seq"] > since
                    and (kind is None or e["kind"] == kind)
                    and (method is None or e.get("method") == method)]

    # -- connections -------------------------------------------------------------

    def accept_loop(self):
        while True:
            try:
                sock, peer = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.next_conn += 1
                c = Connection(self, sock, peer, self.next_conn)
                self.conns[c.id] = c
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            conns = list(self.conns.values())
            sessions = list(self.sessions)
        for s in sessions:
            s.close()
        for c in conns:
            c.close()

    def serve(self, c):
        buf = b""
        try:
            while True:
                data = c.sock.recv(65536)
                if not data:
                    break
                buf += data
                if buf.startswith(b"GET ") or buf.startswith(b"POST "):
                    end = buf.find(b"\r\n\r\n")
                    if end < 0:
                        continue
                    head, buf = buf[:end + 4], buf[end + 4:]
                    if head.startswith(b"GET "):
                        self.tunnel_get(c, head)
                    else:
                        self.tunnel_post(c, head, buf)
                        return
                    continue
                while True:
                    end = buf.find(b"\r\n\r\n")
                    if end < 0:
                        break
                    req, buf = buf[:end + 4], buf[end + 4:]
                    self.handle(c, c, req, tunnel=False)
        except OSError:
            pass
        finally:
            if c.get_conn is None:
                c.close()
            with self.lock:
                self.conns.pop(c.id, None)
                ended = [s for s in self.sessions if s.conn is c]
                for s in ended:
                    self.sessions.remove(s)
            for s in ended:
                s.close()

    def tunnel_get(self, c, head):
        text = head.decode("latin-1")
        m = re.search(r"x-sessioncookie:\s*(\S+)", text, re.IGNORECASE)
        cookie = m.group(1) if m else None
        self.add_log(c, "http", method="GET", raw=text, cookie=cookie)
        if cookie is None:
            c.send(b"HTTP/1.0 400 Bad Request\r\n\r\n")
            return
        with self.lock:
            self.cookies[cookie] = c
        c.send(b"HTTP/1.0 200 OK\r\nServer: devsim\r\nConnection: close\r\n"
               b"Cache-Control: no-store\r\nPragma: no-cache\r\n"
               b"Content-Type: application/x-rtsp-tunnelled\r\n\r\n")

    def tunnel_post(self, c, head, rest):
        text = head.decode("latin-1")
        m = re.search(r"x-sessioncookie:\s*(\S+)", text, re.IGNORECASE)
        cookie = m.group(1) if m else None
        with self.lock:
            get = self.cookies.get(cookie)
        self.add_log(c, "http", method="POST", raw=text, cookie=cookie, paired=get is not None)
        if get is None:
            c.close()
            return
        c.get_conn = get
        b64 = rest
        plain = b""
        while True:
            b64 = re.sub(rb"[\r\n ]", b"", b64)
            n = len(b64) // 4 * 4
            try:
                plain += base64.b64decode(b64[:n], validate=True)
            except binascii.Error:
                self.add_log(c, "malformed", raw=b64[:n].decode("latin-1"))
                break
            b64 = b64[n:]
            while True:
                end = plain.find(b"\r\n\r\n")
                if end < 0:
                    break
                req, plain = plain[:end + 4], plain[end + 4:]
                self.handle(c, get, req, tunnel=True)
            try:
                data = c.sock.recv(65536)
            except OSError:
                break
            if not data:
                break
            b64 += data
        c.close()

    # -- requests ----------------------------------------------------------------

    def handle(self, c, out, raw, tunnel):
        """One request arrived on c; its reply goes to out."""
        text = raw.decode("latin-1")
        lines = text.split("\r\n")
        parts = lines[0].split(" ")
        method = parts[0].upper()
        url = parts[1] if len(parts) > 1 else ""
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        cseq = headers.get("cseq", "")
        self.add_log(c, "request", method=method, url=url, cseq=cseq, raw=text,
                     headers=headers, tunnel=tunnel)
        if method in self.opt("silence"):
            return
        delay = self.opt("delay_ms").get(method, 0)
        if delay:
            time.sleep(delay / 1000.0)
        status, extra, body = 200, [], b""
        after = None  # runs once the reply is out
        forced = self.opt("status").get(method)
        try:
            if forced is not None:
                status = forced
                if forced == 401:
                    extra.append('WWW-Authenticate: Basic realm="device"')
            elif method == "DESCRIBE":
                status, extra, body = self.describe(headers, url)
            elif method == "SETUP":
                status, extra = self.setup(c, out, headers, url)
            elif method == "PLAY":
                status, extra, after = self.play(c, out, headers)
            elif method == "HEARTBEAT":
                extra = ["Session: %s" % self.opt("session")]
                if self.opt("heartbeat_close"):
                    extra.append("Connection: close")
            elif method == "OPTIONS":
                extra = ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, HEARTBEAT"]
            elif method == "TEARDOWN":
                self.teardown(c)
                extra = ["Session: %s" % self.opt("session")]
            else:
                status = 501
        except RtspError as e:
            status = 400
            extra = ["X-Error: %s" % e]
        try:
            n = int(cseq) + self.opt("cseq_offset").get(method, 0)
        except ValueError:
            n = 0
        head = "RTSP/1.0 %d %s\r\n" % (status, REASONS.get(status, "Error"))
        if method not in self.opt("no_cseq"):
            head += "CSeq: %d\r\n" % n
        for h in extra:
            head += h + "\r\n"
        if body:
            head += "Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
        reply = (head + "\r\n").encode("latin-1") + body
        if method in self.opt("stale_before"):
            reply = ("RTSP/1.0 %d %s\r\nCSeq: %d\r\n\r\n"
                     % (status, REASONS.get(status, "Error"), n - 1)).encode("latin-1") + reply
        cut = self.opt("partial").get(method)
        if cut:
            out.send(reply[:cut])
            time.sleep(0.3)
            out.send(reply[cut:])
        else:
            out.send(reply)
        if after is not None:
            after()
        if method in self.opt("stray"):
            def stray():
                time.sleep(0.1)
                if out.send(b"RTSP/1.0 200 OK\r\nConnection: close\r\n\r\n"):
                    self.add_log(c, "stray", method=method)
            threading.Thread(target=stray, daemon=True).start()

    def authorised(self, headers):
        auth = headers.get("authorization", "")
        cred = auth[6:] if auth.lower().startswith("basic ") else auth
        try:
            user, _, password = base64.b64decode(cred, validate=True).decode().partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return False
        return self.users().get(user) == password

    def session_url(self):
        host = self.device.host
        if ":" in host:
            host = "[%s]" % host
        return "rtsp://%s:%d" % (host, self.port)

    def describe(self, headers, url):
        if not self.authorised(headers):
            return 401, ['WWW-Authenticate: Basic realm="device"'], b""
        dialect = self.opt("dialect")
        header = self.opt("header") or DEFAULT_HEADER
        av = self.appversion()
        ip = "IP6" if ":" in self.device.host else "IP4"
        lines = ["v=0", "o=- 1 1 IN %s %s" % (ip, self.device.host), "s=Media Presentation",
                 "e=NONE", "c=IN %s %s" % (ip, "::" if ip == "IP6" else "0.0.0.0"), "t=0 0"]
        if av is not None:
            lines.append("a=appversion:%s" % av)
        lines.append("a=control:*")
        tracks = self.opt("tracks")
        if "video" in tracks:
            lines += ["m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000",
                      "a=control:%s" % self.control(url, 1)]
            if not self.opt("header_attr"):
                pass
            elif dialect == 1:
                lines.append("a=Media_header:MEDIAINFO=%s;" % header)
            else:
                lines.append("a=header:%s,%s" % (self.opt("prefix"), header))
        if "audio" in tracks:
            lines += ["m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000",
                      "a=control:%s" % self.control(url, 2)]
        body = ("\r\n".join(lines) + "\r\n").encode()
        return 200, ["Content-Base: %s/" % url.rstrip("/")], body

    def control(self, url, track):
        if self.opt("dialect") == 1:
            return "trackID=%d" % track
        return "%s/trackID=%d" % (url.rstrip("/"), track)

    def session_for(self, c, out):
        with self.lock:
            for s in self.sessions:
                if s.conn is out or s.conn is c:
                    return s
            s = Session(self, out)
            self.sessions.append(s)
            out.session = s
            return s

    def bind_pair(self, kind):
        """A socket on an even port (RTP), the odd one above it being RTCP's."""
        for _ in range(50):
            s = socket.socket(self.family, kind)
            s.bind((self.device.host, 0))
            p = s.getsockname()[1]
            if p % 2 == 0:
                return s, p
            # The system hands out odd ports to bind(0); try the even one below.
            s.close()
            s = socket.socket(self.family, kind)
            try:
                s.bind((self.device.host, p - 1))
                return s, p - 1
            except OSError:
                s.close()
        raise RtspError("no port pair")

    def setup(self, c, out, headers, url):
        tr = headers.get("transport", "")
        params = {}
        for piece in tr.split(";"):
            k, _, v = piece.strip().partition("=")
            params[k.lower()] = v
        kind = "audio" if url.rstrip("/").endswith("trackID=2") else "video"
        s = self.session_for(c, out)
        t = Track(s, kind, 0 if kind == "video" else 2)
        t.ssrc = SSRC_OLD if self.opt("dialect") == 1 else random.getrandbits(32) | 1
        reply = "Transport: "
        no_port = self.opt("no_server_port")
        if "interleaved" in params:
            t.transport = "interleaved"
            lo = int(params["interleaved"].split("-")[0])
            t.channel = lo
            reply += "RTP/AVP/TCP;unicast;interleaved=%s" % params["interleaved"]
        elif "mcast" in params or "multicast" in params:
            if self.family == socket.AF_INET6:
                return 461, []
            t.transport = "mcast"
            # The group's port pair is the receivers': the sender keeps off it.
            probe, p = self.bind_pair(socket.SOCK_DGRAM)
            probe.close()
            t.udp = socket.socket(self.family, socket.SOCK_DGRAM)
            t.udp.bind((self.device.host, 0))
            port = _num(self.opt("mcast_port"), "mcast_port") or p
            t.server_ports = (port, port + 1)
            group = self.opt("mcast_group")
            if self.opt("dialect") == 1:
                reply += "RTP/AVP/UDP;multicast;destination=%s" % group
                reply += "" if no_port else ";port=%d-%d" % t.server_ports
            else:
                reply += "RTP/AVP/UDP;multicast;multi_addr=%s" % group
                reply += "" if no_port else ";multi_port=%d-%d" % t.server_ports
            reply += ";ttl=1"
        elif "client_port" in params:
            ports = params["client_port"].split("-")
            t.client_ports = (int(ports[0]), int(ports[-1]))
            tcp = tr.upper().startswith("RTP/AVP/TCP")
            t.transport = "tcp" if tcp else "udp"
            if tcp:
                t.listener, p = self.bind_pair(socket.SOCK_STREAM)
                t.listener.listen(1)
                threading.Thread(target=self.accept_track, args=(t,), daemon=True).start()
            else:
                t.udp, p = self.bind_pair(socket.SOCK_DGRAM)
            t.server_ports = (p, p + 1)
            reply += "RTP/AVP/%s;unicast;client_port=%s" % ("TCP" if tcp else "UDP",
                                                           params["client_port"])
            if not no_port:
                reply += ";server_port=%d-%d" % t.server_ports
        else:
            return 461, []
        reply += ";ssrc=%08X" % t.ssrc
        url_ok = url == self.expected_track_url(c, kind)
        self.add_log(c, "setup", track=kind, transport=t.transport, url=url, url_ok=url_ok,
                     server_ports=t.server_ports, client_ports=t.client_ports)
        with self.lock:
            old = s.tracks.get(kind)
            s.tracks[kind] = t
        if old is not None:
            old.close()
        return 200, [reply, "Session: %s" % s.id]

    def expected_track_url(self, c, kind):
        """What a correct client names a track: the DESCRIBE URL joined with
        the relative control (dialect 1) or the absolute control (dialect 2);
        both give the same text here."""
        with self.lock:
            urls = [e["url"] for e in self.log if e["kind"] == "request"
                    and e["method"] == "DESCRIBE"]
        base = urls[-1].rstrip("/") if urls else ""
        return "%s/trackID=%d" % (base, 1 if kind == "video" else 2)

    def accept_track(self, t):
        """Separate TCP: the client connects to server_port and identifies
        the stream by its session id."""
        try:
            t.listener.settimeout(30)
            sock, peer = t.listener.accept()
        except OSError:
            return
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        av = self.appversion()
        expect = b""
        if av is not None:
            if float(av) <= 1.0:
                expect = struct.pack(">I", int(t.session.id) & 0xFFFFFFFF)
            else:
                expect = t.session.id.encode()
        got = b""
        sock.settimeout(5)
        try:
            while len(got) < len(expect):
                chunk = sock.recv(len(expect) - len(got))
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        t.ident = got
        self.add_log(None, "ident", track=t.kind, hex=got.hex(), ok=got == expect,
                     peer="%s:%d" % peer[:2])
        t.tcp = sock

    def play(self, c, out, headers):
        s = self.session_for(c, out)
        self.add_log(c, "play", range=headers.get("range"), session=headers.get("session"))
        if not s.tracks:
            return 454, [], None

        def start():
            s.playing = True
            for t in s.tracks.values():
                t.thread = threading.Thread(target=self.stream, args=(t, out), daemon=True)
                t.thread.start()
        return 200, ["Session: %s" % s.id, "Range: npt=0.000-"], start

    def teardown(self, c):
        with self.lock:
            ended = [s for s in self.sessions if s.conn is c or s.conn is c.get_conn]
        for s in ended:
            s.close()

    # -- streams -----------------------------------------------------------------

    def packets(self, t):
        path = self.opt("video_file" if t.kind == "video" else "audio_file")
        if path:
            return read_rtp_stream(path)
        return iter_counting_packets(_num(self.opt("count"), "count"),
                                     96 if t.kind == "video" else 0, 1 if t.kind == "video" else 2)

    def stream(self, t, out):
        """The track's sender: paced tracks go to the service's pacer; a
        track sent as fast as possible, or with split sends, keeps a
        thread of its own."""
        sender = TrackSender(self, t, out)
        pps = _num(self.opt("pps"), "pps")
        if pps > 0 and not self.opt("tcp_split"):
            self.pacer.add(time.monotonic(), sender.step)
            return
        while True:
            nxt = sender.step()
            if nxt is None:
                return
            wait = nxt - time.monotonic()
            if wait > 0 and t.stop.wait(wait):
                return

    def send_mcast(self, t, p):
        s = t.udp
        if not getattr(t, "mcast_ready", False):
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
            t.mcast_ready = True
        try:
            s.sendto(p, (self.opt("mcast_group"), t.server_ports[0]))
            stranger = self.opt("mcast_stranger")
            if stranger is not None:
                s.sendto(with_ssrc(p, _num(stranger, "mcast_stranger") & 0xFFFFFFFF),
                         (self.opt("mcast_group"), t.server_ports[0]))
            return True
        except OSError:
            return False

    def state(self):
        with self.lock:
            return {"port": self.port, "sessions": [
                {"id": s.id, "playing": s.playing,
                 "tracks": {k: {"transport": t.transport, "ssrc": "%08X" % t.ssrc,
                                "sent": t.sent, "server_ports": t.server_ports,
                                "client_ports": t.client_ports,
                                "ident": t.ident.hex() if t.ident is not None else None}
                            for k, t in s.tracks.items()}}
                for s in self.sessions]}


def expected_packets(path_or_count, ssrc, kind="video"):
    """What the device sends of a track (for the self-tests)."""
    if isinstance(path_or_count, str):
        pkts = read_rtp_stream(path_or_count)
    else:
        pkts = counting_packets(path_or_count, 96 if kind == "video" else 0,
                                1 if kind == "video" else 2)
    return [with_ssrc(p, ssrc) for p in pkts]


def digest(packets):
    return hashlib.sha1(b"".join(struct.pack(">H", len(p)) + p for p in packets)).hexdigest()


# -- the family's hooks (registered in devsim_families.py) --------------------------


def configure(device, opts):
    """Starts the device's RTSP service (option "rtsp") or updates it."""
    if "rtsp" not in opts:
        return
    ro = opts["rtsp"]
    if ro is None:
        close(device)
        return
    if not isinstance(ro, dict):
        raise RtspError("rtsp must be an object")
    svc = getattr(device, "rtsp_service", None)
    if svc is None:
        svc = Service(device, ro)
        device.rtsp_service = svc
        device.rtsp_port = svc.port
    else:
        if "port" in ro:
            raise RtspError("rtsp.port is fixed once the service runs")
        svc.update(ro)


def close(device):
    svc = getattr(device, "rtsp_service", None)
    if svc is not None:
        device.rtsp_service = None
        svc.close()


def _service(sim, req):
    d = sim.device(req)
    svc = getattr(d, "rtsp_service", None)
    if svc is None:
        raise RtspError("device %d serves no RTSP" % d.id)
    return svc


def _c_rtsp_set(sim, req):
    opts = {k: v for k, v in req.items() if k not in ("cmd", "id")}
    _service(sim, req).update(opts)
    return {}


def _c_rtsp_log(sim, req):
    svc = _service(sim, req)
    out = svc.entries(req)
    if req.get("clear"):
        with svc.lock:
            svc.log.clear()
    return {"entries": out}


def _c_rtsp_wait(sim, req):
    """Waits until `count` entries match (kind, method, since)."""
    svc = _service(sim, req)
    count = _num(req.get("count", 1), "count")
    deadline = time.monotonic() + _num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
    with svc.lock:
        while True:
            out = svc.entries(req)
            if len(out) >= count:
                return {"entries": out}
            left = deadline - time.monotonic()
            if left <= 0:
                raise RtspError("timed out with %d of %d entries" % (len(out), count))
            svc.cond.wait(min(left, 0.1))


def _c_rtsp_state(sim, req):
    return _service(sim, req).state()


COMMANDS = {"rtsp_set": _c_rtsp_set, "rtsp_log": _c_rtsp_log, "rtsp_wait": _c_rtsp_wait,
            "rtsp_state": _c_rtsp_state}


def register(reg):
    reg.device(configure=configure, close=close)
    for name, fn in COMMANDS.items():
        reg.control(name, fn)
