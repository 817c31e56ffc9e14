#!/usr/bin/python3
"""Simulated devices for the SDK's tests.

One process serves any number of simulated devices, each on its own loopback
port, and a JSON-lines control socket through which a test adds devices,
scripts their replies and faults, pushes long-link data and reads the log of
every request received. See README.md for the control commands.

Run with Debian's interpreter: /usr/bin/python3 devsim.py --control 0
"""

import argparse
import collections
import ipaddress
import json
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import traceback
from xml.sax.saxutils import unescape as _sax_unescape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import devsim_creds as creds  # noqa: E402
import devsim_rtsp as rtsp  # noqa: E402
import devsim_wire as wire  # noqa: E402

MAX_REQUEST = 16 * 1024 * 1024


def xml_unescape(text):
    """Undo the five predefined XML entities and numeric character references."""
    text = re.sub(r"&#x([0-9a-fA-F]+);", lambda m: chr(int(m.group(1), 16)), text)
    text = re.sub(r"&#([0-9]+);", lambda m: chr(int(m.group(1))), text)
    return _sax_unescape(text, {"&quot;": '"', "&apos;": "'"})

LOG_REPLY_LIMIT = 65536
T0 = time.monotonic()


class ControlError(Exception):
    pass


def num(v, name="value"):
    """Accepts 123, "123" or "0x7b"."""
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float) and v.is_integer():
        return int(v)
    if isinstance(v, str):
        try:
            return int(v, 0)
        except ValueError:
            pass
    raise ControlError("%s must be a number, not %r" % (name, v))


def unhex(v, name="hex"):
    if v is None:
        return b""
    if not isinstance(v, str):
        raise ControlError("%s must be a hex string" % name)
    try:
        return bytes.fromhex(v)
    except ValueError:
        raise ControlError("%s is not valid hex" % name) from None


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        try:
            chunk = sock.recv(n - len(buf))
        except OSError:
            return None
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def reset_socket(sock):
    """Closes with an RST instead of a FIN. Shutting the read side first
    wakes a thread blocked in recv() on the socket, whose syscall would
    otherwise keep the connection alive past close()."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.shutdown(socket.SHUT_RD)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def check_loopback(addr, name):
    """Only loopback addresses are ever bound or sent from."""
    try:
        ip = ipaddress.ip_address(addr)
    except ValueError:
        raise ControlError("%s must be an IP address, not %r" % (name, addr)) from None
    if not ip.is_loopback:
        raise ControlError("%s must be a loopback address, not %s" % (name, addr))


def close_listener(sock):
    """Stops listening at once; a bare close would leave a thread blocked in
    accept() holding the socket open."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


class Conn:
    """One accepted TCP connection of a simulated device."""

    def __init__(self, sim, device, sock, peer):
        self.sim = sim
        self.device = device
        self.sock = sock
        self.peer = peer
        self.id = sim.next_conn_id()
        self.send_lock = threading.Lock()
        self.long_mode = None       # 'raw' or 'frames' once a long link
        self.long_command = None
        self.keepalives = 0
        self.closed = False
        self.challenge = None       # challenge sent on this connection
        self.challenge_rounds = 0
        self.udp = None             # second link of a UDP or multicast preview
        self.streams = []           # threads feeding this link
        self.stop = threading.Event()
        self.paused = threading.Event()   # stream data held back while set
        self.bytes_sent = 0

    def send(self, data):
        with self.send_lock:
            if self.closed:
                return False
            try:
                self.sock.sendall(data)
                self.bytes_sent += len(data)
                return True
            except OSError:
                return False

    def close(self, how="close"):
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
        self.stop.set()
        if how == "reset":
            reset_socket(self.sock)
        else:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                self.sock.close()
            except OSError:
                pass
        if self.udp is not None:
            self.udp.close()

    def describe(self):
        d = {"link": self.id, "command": self.long_command, "mode": self.long_mode,
             "peer": "%s:%d" % self.peer[:2], "open": not self.closed,
             "keepalives": self.keepalives, "bytes_sent": self.bytes_sent}
        if self.udp is not None:
            d.update(self.udp.describe())
        return d


PREVIEW_COMMANDS = {wire.CMD_PREVIEW_TCP, wire.CMD_PREVIEW_UDP, wire.CMD_PREVIEW_MCAST,
                    wire.CMD_PREVIEW_AUDIO, wire.CMD_ZERO_TCP, wire.CMD_ZERO_UDP,
                    wire.CMD_ZERO_MCAST}
BAD_BODY_STATUS = 4          # a request body too short for its command
SECOND_LINK_STATUS = 12      # the UDP or multicast data port could not be opened
DEFAULT_EFFECT = (128, 128, 128, 128)
MEDIA_DEFAULTS = {
    "file": None,            # stream bytes; None: a counting pattern
    "header": None,          # hex of the 40-byte media header; None: a form-1 header
    "header_len": None,      # length word sent before the header; None: its size
    "port_offset": 0,
    "rate": 64000,           # bytes per second; 0: as fast as possible
    "chunk_min": 256,
    "chunk_max": 4096,
    "datagram_max": 1400,
    "loop": True,
    "seed": 1,
    "fault_after": None,     # bytes sent before stream_fault applies
    "stream_fault": None,    # silence, close or reset
    "mcast_group": "234.5.6.7",
    "mcast_if": "127.0.0.1",
}


class UdpLink:
    """The data socket of a UDP or multicast preview.

    UDP: waits for the client's fore-send byte (0x55) and then sends
    datagrams to the address it came from. Multicast: sends to the group on
    the loopback interface with TTL 0, so nothing leaves the host."""

    def __init__(self, device, conn, mode, port):
        self.device = device
        self.conn = conn
        self.mode = mode
        self.port = port
        self.target = None
        self.datagrams = 0
        self.fore_sends = 0
        fam = socket.AF_INET6 if device.ipv6 else socket.AF_INET
        self.sock = socket.socket(fam, socket.SOCK_DGRAM)
        if mode == "udp":
            self.sock.bind((device.host, port))
        else:
            if ":" in device.media_opt("mcast_group") or device.ipv6:
                self.sock.close()
                raise OSError("IPv6 multicast is not served (loopback has no multicast)")
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                                 socket.inet_aton(device.media_opt("mcast_if")))
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
            self.target = (device.media_opt("mcast_group"), port)

    def describe(self):
        return {"data_mode": self.mode, "data_port": self.port,
                "fore_sends": self.fore_sends, "datagrams": self.datagrams,
                "data_target": "%s:%d" % self.target[:2] if self.target else None}

    def start(self):
        if self.mode == "udp":
            threading.Thread(target=self.receive, daemon=True).start()
        else:
            threading.Thread(target=self.send_loop, daemon=True).start()

    def receive(self):
        sending = False
        while not self.conn.stop.is_set():
            try:
                data, src = self.sock.recvfrom(65536)
            except OSError:
                return
            self.device.add_log(self.conn, "udp", data, link=self.conn.id,
                                source="%s:%d" % src[:2])
            if data[:1] == b"\x55":
                self.fore_sends += 1
                self.target = src
                if not sending:
                    sending = True
                    threading.Thread(target=self.send_loop, daemon=True).start()

    def send_loop(self):
        dev, conn = self.device, self.conn
        sent = 0
        started = time.monotonic()
        for piece in dev.chunks(conn, limit=num(dev.media_opt("datagram_max"))):
            fault = dev.stream_fault_due(sent)
            if fault in ("close", "reset"):
                conn.close(fault)
                return
            if fault == "silence":
                return
            while conn.paused.is_set() and not conn.stop.wait(0.02):
                pass
            try:
                self.sock.sendto(piece, self.target)
            except OSError:
                if conn.stop.is_set():
                    return
                continue
            self.datagrams += 1
            sent += len(piece)
            if not dev.pace(conn, sent, started):
                return

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Device:
    """A simulated device, IP server or DDNS server on one loopback port."""

    KINDS = ("device", "ipserver", "ddns")

    def __init__(self, sim, did, opts):
        self.sim = sim
        self.id = did
        self.kind = opts.get("kind", "device")
        if self.kind not in self.KINDS:
            raise ControlError("kind must be one of %s" % ", ".join(self.KINDS))
        self.ipv6 = bool(opts.get("ipv6", False))
        self.host = opts.get("host", "::1" if self.ipv6 else "127.0.0.1")
        check_loopback(self.host, "host")
        self.ipv6 = ":" in self.host
        self.info = dict(wire.DEFAULT_INFO)
        self.users = {"admin": "12345"}
        self.login = {
            "require": "version",   # version | hmac | des | clear
            "refuse_status": 3,
            "refuse_value": 0,
            "challenge": None,      # None: a fresh random text per login
            "challenge_rounds": 1,
            "max_sessions": 0,      # 0: no limit
        }
        self.check_user = True
        self.default_status = 1
        self.rtsp_port = 554
        self.replies = {}           # command or '*' -> reply plan
        self.scripts = collections.defaultdict(collections.deque)
        self.fault = {}
        self.log = []
        self.links = {}             # conn id -> Conn (every connection)
        self.sessions = {}          # device-side user id -> user name
        self.next_uid = 1
        self.forget_once = False
        self.effects = {}
        self.ptz = []
        self.presets = []
        self.media = {}
        self.registrations = []     # address-server entries
        self.listener = None
        self.port = 0
        self.refusing = False
        self.configure(opts)
        self._listen(num(opts.get("port", 0), "port"))

    # -- configuration ---------------------------------------------------

    def configure(self, opts):
        info = opts.get("info", {})
        for k, v in info.items():
            if k not in wire.DEFAULT_INFO:
                raise ControlError("unknown info field %r" % k)
            self.info[k] = v if k == "serial" else num(v, k)
        if info.get("serial") is not None and not isinstance(info["serial"], str):
            raise ControlError("serial must be a string")
        if "users" in opts:
            users = opts["users"]
            if isinstance(users, list):
                self.users = {u["name"]: u["password"] for u in users}
            elif isinstance(users, dict):
                self.users = dict(users)
            else:
                raise ControlError("users must be a list or an object")
        for k, v in opts.get("login", {}).items():
            if k not in self.login:
                raise ControlError("unknown login field %r" % k)
            if k == "require":
                if v not in ("version", "hmac", "des", "clear"):
                    raise ControlError("login.require must be version, hmac, des or clear")
                self.login[k] = v
            elif k == "challenge":
                self.login[k] = v
            else:
                self.login[k] = num(v, k)
        if "check_user" in opts:
            self.check_user = bool(opts["check_user"])
        if "default_status" in opts:
            self.default_status = num(opts["default_status"], "default_status")
        if "rtsp_port" in opts:
            self.rtsp_port = num(opts["rtsp_port"], "rtsp_port")
        if "first_user_id" in opts:
            self.next_uid = num(opts["first_user_id"], "first_user_id")
        if "media" in opts:
            bad = set(opts["media"]) - set(MEDIA_DEFAULTS)
            if bad:
                raise ControlError("unknown media fields: %s" % ", ".join(sorted(bad)))
            path = opts["media"].get("file")
            if path is not None and not os.access(path, os.R_OK):
                raise ControlError("media.file %s cannot be read" % path)
            if "mcast_if" in opts["media"]:
                check_loopback(opts["media"]["mcast_if"], "media.mcast_if")
            self.media.update(opts["media"])
        for r in opts.get("registrations", []):
            self.registrations.append(dict(r))
        rtsp.configure(self, opts)

    def _listen(self, port):
        fam = socket.AF_INET6 if self.ipv6 else socket.AF_INET
        s = socket.socket(fam, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, port))
        s.listen(64)
        self.listener = s
        self.port = s.getsockname()[1]
        t = threading.Thread(target=self._accept_loop, args=(s,), daemon=True)
        t.start()

    def refuse(self, on):
        """Refusing: the port is closed, so connects are refused."""
        with self.sim.lock:
            if on == self.refusing:
                return
            self.refusing = on
            if on:
                l, self.listener = self.listener, None
            else:
                l = None
        if on:
            close_listener(l)
        else:
            self._listen(self.port)

    def close(self):
        rtsp.close(self)
        with self.sim.lock:
            l, self.listener = self.listener, None
            conns = list(self.links.values())
        if l is not None:
            close_listener(l)
        for c in conns:
            c.close()

    def _accept_loop(self, listener):
        while True:
            try:
                sock, peer = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Conn(self.sim, self, sock, peer)
            with self.sim.lock:
                self.links[conn.id] = conn
            target = {"device": self._serve_device, "ipserver": self._serve_ipserver,
                      "ddns": self._serve_ddns}[self.kind]
            threading.Thread(target=self._run_conn, args=(target, conn), daemon=True).start()

    def _run_conn(self, target, conn):
        try:
            target(conn)
        except OSError:
            pass           # the peer went away
        except Exception:  # a bug in the simulator: report it, drop the link
            traceback.print_exc()
        finally:
            conn.close()

    # -- the log ---------------------------------------------------------

    def add_log(self, conn, kind, raw, **fields):
        with self.sim.lock:
            entry = {"seq": self.sim.next_seq(), "t": round(time.monotonic() - T0, 6),
                     "device": self.id, "conn": conn.id if conn else None,
                     "peer": "%s:%d" % conn.peer[:2] if conn else None,
                     "kind": kind, "raw": raw.hex()}
            entry.update(fields)
            self.log.append(entry)
            self.sim.cond.notify_all()
            return entry

    def note_reply(self, entry, status, data):
        """Records the answer; called before the bytes leave, so a client
        that has read its reply finds it in the log."""
        with self.sim.lock:
            entry.pop("pending", None)
            if status is not None:
                entry["status"] = status
            entry["reply"] = data[:LOG_REPLY_LIMIT].hex()
            entry["reply_len"] = len(data)
            self.sim.cond.notify_all()

    # -- reply scripting -------------------------------------------------

    def take_plan(self, command):
        with self.sim.lock:
            q = self.scripts.get(command)
            if q:
                return dict(q.popleft())
            q = self.scripts.get("*")
            if q:
                return dict(q.popleft())
            if command in self.replies:
                return dict(self.replies[command])
            if "*" in self.replies:
                return dict(self.replies["*"])
        return None

    def device_fault(self, command):
        with self.sim.lock:
            f = dict(self.fault)
        cmds = f.pop("commands", None)
        if cmds is not None and command not in cmds:
            return {}
        return f

    # -- private protocol ------------------------------------------------

    def _serve_device(self, conn):
        sock = conn.sock
        while not conn.stop.is_set():
            if conn.long_mode is not None and not self._next_is_request(conn):
                continue
            head = recv_exact(sock, 4)
            if head is None:
                return
            total, = struct.unpack(">I", head)
            if total < wire.COMMON_HEADER_V4 or total > MAX_REQUEST:
                rest = self._drain(sock)
                self.add_log(conn, "malformed", head + rest,
                             error="length word %d" % total)
                return
            rest = recv_exact(sock, total - 4)
            if rest is None:
                self.add_log(conn, "malformed", head, error="closed inside a request")
                return
            data = head + rest
            try:
                fields, body = wire.parse_request(data)
            except wire.HeaderError as e:
                self.add_log(conn, "malformed", data, error=str(e))
                return
            expected = self.expected_version(conn, fields)
            entry = self.add_log(conn, "request", data, pending=True, command=fields["command"],
                                 header=fields, body=body.hex(),
                                 link=conn.id if conn.long_mode else None,
                                 version_expected=expected,
                                 version_ok=fields["version"] == expected)
            if not self.handle(conn, fields, body, entry):
                return

    def expected_version(self, conn, f):
        """The version byte a correct client sends: 90 in a first login, 99
        in the answer to a challenge, else by the device's protocol version."""
        if f["command"] in wire.LOGIN_COMMANDS:
            return wire.VERSION_NEW if conn.challenge is not None else wire.VERSION_OLD
        with self.sim.lock:
            return wire.version_byte(self.info["protocol_version"])

    def _next_is_request(self, conn):
        """On a long link the client may also send bare content; a request
        is recognised by its version byte and family flag."""
        sock = conn.sock
        try:
            peek = sock.recv(6, socket.MSG_PEEK)
        except OSError:
            conn.stop.set()
            return False
        if not peek:
            conn.stop.set()
            return False
        for _ in range(10):          # a header cut by the network: wait for its start
            if len(peek) >= 6:
                break
            time.sleep(0.02)
            try:
                peek = sock.recv(6, socket.MSG_PEEK | socket.MSG_DONTWAIT)
            except BlockingIOError:
                pass
            except OSError:
                break
        if len(peek) >= 6 and peek[4] in (wire.VERSION_OLD, wire.VERSION_NEW) and peek[5] in (0, 1):
            total, = struct.unpack_from(">I", peek)
            if wire.COMMON_HEADER_V4 <= total <= MAX_REQUEST:
                return True
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            conn.stop.set()
            return False
        self.add_log(conn, "content", data, link=conn.id)
        return False

    @staticmethod
    def _drain(sock):
        sock.settimeout(0.05)
        out = bytearray()
        try:
            while len(out) < 65536:
                b = sock.recv(65536)
                if not b:
                    break
                out += b
        except OSError:
            pass
        sock.settimeout(None)
        return bytes(out)

    def handle(self, conn, fields, body, entry):
        """Answers one request; False ends the connection.

        A scripted reply with a status or body replaces the device's own
        answer; one without them (only a delay or a fault, say) is laid over
        the device's own answer."""
        command = fields["command"]
        plan = self.take_plan(command)
        if plan is None or not any(k in plan for k in ("status", "body", "body_size")):
            built = self.builtin(conn, fields, body)
            if plan is None:
                plan = built
            else:
                merged = built if built is not None else {"status": None}
                merged.update(plan)
                plan = merged
        if plan is None:
            self.note_reply(entry, None, b"")
            return True     # no reply for this request (e.g. a preview keep-alive)
        for k, v in self.device_fault(command).items():
            plan.setdefault(k, v)
        return self.answer(conn, fields, plan, entry)

    def answer(self, conn, fields, plan, entry):
        delay = float(plan.get("delay_ms", 0)) / 1000.0
        if delay > 0 and self.sim.stopping.wait(delay):
            return False
        fault = plan.get("fault")
        if fault in ("close", "reset"):
            self.note_reply(entry, None, b"")
            conn.close(fault)
            return False
        if fault == "silence" or plan.get("status") is None:
            self.note_reply(entry, None, b"")
            return True
        if "body_size" in plan:
            body = bytes(i & 0xFF for i in range(num(plan["body_size"], "body_size")))
        else:
            body = plan.get("body", b"")
            if isinstance(body, str):
                body = unhex(body, "body")
        length = plan.get("length")
        if fault == "oversized" and length is None:
            length = wire.REPLY_HEAD + wire.BODY_LIMIT + 1
        status = num(plan["status"], "status")
        value = num(plan.get("value", 0), "value")
        data = wire.pack_reply(status, value, body,
                               None if length is None else num(length, "length"))
        if fault == "short":
            data = data[:num(plan.get("cut", 8), "cut")]
        self.note_reply(entry, status, data)
        if not conn.send(data):
            return False
        then = plan.get("then")
        if then in ("close", "reset"):
            conn.close(then)
            return False
        if fault in ("short", "oversized"):
            return True      # hold the connection; the client gives up
        mode = plan.get("long")
        if mode is None and status == 1:
            mode = wire.long_mode(fields["command"])
        if mode is True:
            mode = wire.long_mode(fields["command"]) or "frames"
        if mode in ("raw", "frames") and conn.long_mode is None:
            conn.long_mode = mode
            conn.long_command = fields["command"]
            with self.sim.lock:
                self.sim.cond.notify_all()
        if plan.get("data"):
            self.start_feed(conn, plan["data"])
        after = plan.get("after")
        if after is not None:
            after()
        return True

    def start_feed(self, conn, items):
        """Sends scripted long-link data after the reply."""
        items = list(items)

        def run():
            for it in items:
                d = float(it.get("delay_ms", 0)) / 1000.0
                if d > 0 and conn.stop.wait(d):
                    return
                if "fault" in it:
                    conn.close("reset" if it["fault"] == "reset" else "close")
                    return
                payload = unhex(it.get("hex", ""))
                framed = it.get("framed", conn.long_mode == "frames")
                if not conn.send(wire.pack_frame(payload) if framed else payload):
                    return
        t = threading.Thread(target=run, daemon=True)
        conn.streams.append(t)
        t.start()

    def builtin(self, conn, f, body):
        """The device's own answer when nothing is scripted. Requests that
        arrive on a long link (keep-alives, PTZ on a preview link, playback
        control) are acted on but get no reply of their own."""
        reply = self._builtin(conn, f, body)
        if conn.long_mode is not None:
            return None
        return reply

    def _builtin(self, conn, f, body):
        cmd = f["command"]
        if cmd in wire.LOGIN_COMMANDS:
            return self.do_login(conn, f, body)
        if cmd == wire.CMD_PREVIEW_KEEPALIVE and conn.long_mode is not None:
            conn.keepalives += 1
            return None
        uid = f["user_id"]
        with self.sim.lock:
            known = uid in self.sessions
            if known and self.forget_once and conn.long_mode is None:
                self.forget_once = False
                del self.sessions[uid]
                return {"status": 30}
        if cmd == wire.CMD_LOGOUT:
            with self.sim.lock:
                if self.sessions.pop(uid, None) is None:
                    return {"status": 30}
            return {"status": 1}
        if self.check_user and not known:
            return {"status": 30}
        if cmd == wire.CMD_KEEPALIVE:
            return {"status": 1}
        if cmd == wire.CMD_RTSP_PORT:
            b = bytearray(60)
            struct.pack_into(">H", b, 4, self.rtsp_port)
            return {"status": 1, "body": bytes(b)}
        if cmd in PREVIEW_COMMANDS:
            return self.preview(conn, f, body)
        if cmd in (wire.CMD_PTZ_SPEED, wire.CMD_PRESET, wire.CMD_EFFECT_GET, wire.CMD_EFFECT_SET):
            return self.camera(cmd, body)
        return {"status": self.default_status}

    # -- camera control ----------------------------------------------------

    def camera(self, cmd, body):
        need = {wire.CMD_PTZ_SPEED: 12, wire.CMD_PRESET: 12, wire.CMD_EFFECT_GET: 4,
                wire.CMD_EFFECT_SET: 8}[cmd]
        if len(body) < need:
            return {"status": BAD_BODY_STATUS}
        ch, = struct.unpack_from(">I", body, 0)
        with self.sim.lock:
            if cmd == wire.CMD_PTZ_SPEED:
                code, speed = struct.unpack_from(">II", body, 4)
                self.ptz.append({"channel": ch, "command": code, "speed": speed})
            elif cmd == wire.CMD_PRESET:
                code, index = struct.unpack_from(">II", body, 4)
                self.presets.append({"channel": ch, "command": code, "index": index})
            elif cmd == wire.CMD_EFFECT_SET:
                self.effects[ch] = list(body[4:8])
            else:
                return {"status": 1, "body": bytes(self.effects.get(ch, DEFAULT_EFFECT))}
        return {"status": 1}

    # -- live preview --------------------------------------------------------

    def media_opt(self, key):
        with self.sim.lock:
            return self.media.get(key, MEDIA_DEFAULTS[key])

    def preview(self, conn, f, body):
        """Link reply (u32 header length, the 40-byte media header, u32 port
        offset), then the stream: on this link for TCP and audio, on a UDP or
        multicast socket of its own otherwise."""
        cmd = f["command"]
        channel, stream = wire.parse_preview_body(body)
        if channel is None:
            return {"status": BAD_BODY_STATUS}
        header = unhex(self.media_opt("header")) or wire.pack_media_info_header()
        offset = num(self.media_opt("port_offset"), "port_offset")
        hl = self.media_opt("header_len")
        reply = {"status": 1, "long": "raw",
                 "body": wire.pack_preview_reply_body(header, offset,
                                                      None if hl is None else num(hl))}
        zero = cmd >= 0x130000
        if cmd in (wire.CMD_PREVIEW_UDP, wire.CMD_ZERO_UDP, wire.CMD_PREVIEW_MCAST,
                   wire.CMD_ZERO_MCAST):
            mode = "udp" if cmd in (wire.CMD_PREVIEW_UDP, wire.CMD_ZERO_UDP) else "mcast"
            port = wire.second_port(self.port, mode, channel, offset, sub=stream == 1, zero=zero)
            try:
                conn.udp = UdpLink(self, conn, mode, port)
            except OSError as e:
                print("devsim: cannot open the %s data port %d: %s" % (mode, port, e),
                      file=sys.stderr)
                return {"status": SECOND_LINK_STATUS}
            reply["after"] = conn.udp.start
        else:
            reply["after"] = lambda: self.start_tcp_stream(conn)
        return reply

    def chunks(self, conn, limit=None):
        """Yields pieces of the media file (or a counting pattern) of varying size."""
        path = self.media_opt("file")
        lo = max(1, num(self.media_opt("chunk_min")))
        hi = max(lo, num(self.media_opt("chunk_max")))
        if limit is not None:
            hi = min(hi, limit)
            lo = min(lo, hi)
        loop = bool(self.media_opt("loop"))
        rng = random.Random(num(self.media_opt("seed")) + conn.id)
        if path:
            with open(path, "rb") as fh:
                data = fh.read()
        else:
            data = bytes(range(256)) * 1024
        if not data:
            return
        pos = 0
        while True:
            n = rng.randint(lo, hi)
            piece = data[pos:pos + n]
            pos += len(piece)
            if pos >= len(data):
                if not loop:
                    if piece:
                        yield piece
                    return
                pos = 0
            if piece:
                yield piece

    def pace(self, conn, sent, started):
        """Sleeps until `sent` bytes are due at the stream's rate."""
        rate = float(self.media_opt("rate"))
        if rate <= 0:
            return not conn.stop.is_set()
        due = started + sent / rate
        wait = due - time.monotonic()
        if wait > 0:
            return not conn.stop.wait(wait)
        return not conn.stop.is_set()

    def stream_fault_due(self, sent):
        after = self.media_opt("fault_after")
        if after is None or sent < num(after):
            return None
        return self.media_opt("stream_fault")

    def start_tcp_stream(self, conn):
        def run():
            sent = 0
            started = time.monotonic()
            for piece in self.chunks(conn):
                fault = self.stream_fault_due(sent)
                if fault in ("close", "reset"):
                    conn.close(fault)
                    return
                if fault == "silence":
                    return
                while conn.paused.is_set() and not conn.stop.wait(0.02):
                    started = time.monotonic() - sent / max(float(self.media_opt("rate")), 1.0)
                if not conn.send(piece):
                    return
                sent += len(piece)
                if not self.pace(conn, sent, started):
                    return
        t = threading.Thread(target=run, daemon=True)
        conn.streams.append(t)
        t.start()

    # -- login -------------------------------------------------------------

    def do_login(self, conn, f, body):
        """The login exchange; see README.md for the policies."""
        pol = self.login
        cmd = f["command"]
        cv = f.get("client_version", 0)
        creds_body = body[:48]
        refuse = {"status": pol["refuse_status"], "value": pol["refuse_value"]}
        require = pol["require"]
        secrets = self.sim.secrets
        if cmd == wire.CMD_LOGIN_DES:
            kind = "des"
        elif conn.challenge is not None:
            kind = "hmac"
        else:
            kind = "version"
        if require == "des" and kind != "des":
            return {"status": 39}
        if require == "hmac" and kind == "version":
            return self._challenge(conn)
        if require == "clear" and kind == "version" and cv != creds.CLEAR_CLIENT_VERSION:
            return refuse
        if kind == "hmac" and f["version"] != wire.VERSION_NEW:
            return refuse       # the answer to a challenge speaks the new generation
        try:
            name = self._match(kind, creds_body, secrets, conn.challenge, cv)
        except creds.SecretsError as e:
            print("devsim: login check needs a secret: %s" % e, file=sys.stderr)
            return refuse
        if name is None:
            return refuse
        if kind == "hmac" and conn.challenge_rounds < pol["challenge_rounds"]:
            return self._challenge(conn)
        with self.sim.lock:
            limit = pol["max_sessions"]
            if limit and len(self.sessions) >= limit:
                return {"status": 22}
            uid = self.next_uid
            self.next_uid += 1
            self.sessions[uid] = name
        conn.challenge = None
        info = self.info
        return {"status": 1, "value": info["protocol_version"],
                "body": wire.pack_login_body(uid, info)}

    def _challenge(self, conn):
        text = self.login["challenge"]
        if text is None:
            text = "".join(random.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                           for _ in range(32))
        conn.challenge = text
        conn.challenge_rounds += 1
        return {"status": 100, "body": creds.b64_challenge(text).encode()}

    def _match(self, kind, body, secrets, challenge, cv):
        for name, password in self.users.items():
            want = creds.expected_body(kind, name, password, secrets, challenge, cv)
            if want == body and want != b"\0" * 48:
                return name
        return None

    # -- address servers ---------------------------------------------------

    def _serve_ipserver(self, conn):
        sock = conn.sock
        while True:
            head = recv_exact(sock, 4)
            if head is None:
                return
            total, = struct.unpack("<I", head)
            if total < 17 or total > 4096:
                self.add_log(conn, "malformed", head + self._drain(sock),
                             error="length word %d" % total)
                return
            rest = recv_exact(sock, total - 4)
            if rest is None:
                self.add_log(conn, "malformed", head, error="closed inside a request")
                return
            data = head + rest
            try:
                fields = wire.parse_ipserver_request(data)
            except wire.HeaderError as e:
                self.add_log(conn, "malformed", data, error=str(e))
                return
            entry = self.add_log(conn, "ipserver", data, pending=True, header=fields)
            plan = self.take_plan(fields["type"])
            if plan is None or "hex" not in plan:
                extra = plan or {}
                plan = dict(self._ipserver_answer(fields))
                plan.update(extra)
            if not self._answer_content(conn, plan, entry):
                return

    def _ipserver_answer(self, f):
        with self.sim.lock:
            regs = list(self.registrations)
        for r in regs:
            if f["type"] == 1 and (r.get("serial") == f["serial"] or
                                   (r.get("name") and r.get("name") == f["name"])):
                data = wire.pack_ipserver_reply(1, r.get("result", 1), num(r.get("word1", 0)),
                                                num(r.get("word2", 0)), r["ip"], num(r["port"]))
                return {"hex": data.hex()}
            if f["type"] == 2 and r.get("address") == f.get("address"):
                data = wire.pack_ipserver_reply(2, r.get("result", 3), num(r.get("word1", 0)),
                                                num(r.get("word2", 0)),
                                                block=unhex(r.get("block", "")))
                return {"hex": data.hex()}
        return {"hex": wire.pack_ipserver_reply(f["type"], 0).hex()}

    def _answer_content(self, conn, plan, entry):
        """Sends a scripted or computed bare-content reply with faults."""
        delay = float(plan.get("delay_ms", 0)) / 1000.0
        if delay > 0 and self.sim.stopping.wait(delay):
            return False
        fault = plan.get("fault")
        if fault in ("close", "reset"):
            self.note_reply(entry, None, b"")
            conn.close(fault)
            return False
        if fault == "silence":
            self.note_reply(entry, None, b"")
            return True
        data = unhex(plan["hex"]) if isinstance(plan["hex"], str) else plan["hex"]
        if fault == "short":
            data = data[:num(plan.get("cut", 8), "cut")]
        self.note_reply(entry, None, data)
        ok = conn.send(data)
        if plan.get("then") in ("close", "reset"):
            conn.close(plan["then"])
            return False
        return ok

    def _serve_ddns(self, conn):
        sock = conn.sock
        buf = bytearray()
        while b"\r\n\r\n" not in buf:
            b = sock.recv(4096)
            if not b:
                if buf:
                    self.add_log(conn, "malformed", bytes(buf), error="closed in the headers")
                return
            buf += b
            if len(buf) > 65536:
                self.add_log(conn, "malformed", bytes(buf), error="headers too long")
                return
        head, _, rest = bytes(buf).partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, _, path = lines[0].partition(" ")
        path = path.rsplit(" ", 1)[0]
        headers = {}
        for ln in lines[1:]:
            k, _, v = ln.partition(":")
            headers[k.strip().lower()] = v.strip()
        try:
            n = int(headers.get("content-length", "0"))
        except ValueError:
            n = 0
        n = max(0, min(n, 65536))
        body = rest
        if len(body) < n:
            more = recv_exact(sock, n - len(body))
            body += more or b""
        text = body.decode("latin-1")
        fields = {"method": method, "path": path, "headers": headers, "body_text": text}
        key = None
        # Attribute values arrive XML-escaped; devices are registered by their plain names.
        m = re.search(r'serial\s*="([^"]*)"', text)
        if m:
            fields["serial"] = xml_unescape(m.group(1))
            key = ("serial", fields["serial"])
        m = re.search(r'nickname\s*="([^"]*)"', text)
        if m:
            fields["nickname"] = xml_unescape(m.group(1))
            key = key or ("nickname", fields["nickname"])
        entry = self.add_log(conn, "http", head + b"\r\n\r\n" + body, pending=True,
                             header=fields)
        plan = self.take_plan(path)
        if plan is None or "hex" not in plan:
            extra = plan or {}
            plan = {"hex": self._ddns_answer(key, extra).hex()}
            plan.update({k: v for k, v in extra.items() if k != "hex"})
        hold = plan.get("fault") in ("silence", "short")
        if not hold:
            plan.setdefault("then", "close")
        if self._answer_content(conn, plan, entry) and hold:
            try:
                while sock.recv(4096):   # hold the link until the client gives up
                    pass
            except OSError:
                pass

    def _ddns_answer(self, key, extra):
        if "text" in extra:
            return wire.pack_http_reply(extra["text"], extra.get("content_length"))
        with self.sim.lock:
            regs = list(self.registrations)
        for r in regs:
            if key and r.get(key[0]) == key[1]:
                return wire.pack_http_reply(wire.ddns_reply_body(0, r["ip"], num(r["port"])))
        return wire.pack_http_reply(wire.ddns_reply_body(1))


class Sim:
    def __init__(self):
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.devices = {}
        self._next_dev = 1
        self._seq = 0
        self._conn = 0
        self.secrets = None
        self.stopping = threading.Event()

    def next_seq(self):
        self._seq += 1
        return self._seq

    def next_conn_id(self):
        with self.lock:
            self._conn += 1
            return self._conn

    def load_secrets(self, path):
        self.secrets = creds.load_secrets(path)

    def device(self, req):
        did = num(req.get("id"), "id")
        with self.lock:
            d = self.devices.get(did)
        if d is None:
            raise ControlError("no device %d" % did)
        return d

    # -- control commands -------------------------------------------------

    def c_ping(self, req):
        return {"pid": os.getpid()}

    def c_add_device(self, req):
        with self.lock:
            did = self._next_dev
            self._next_dev += 1
        d = Device(self, did, req)
        with self.lock:
            self.devices[did] = d
        return {"id": did, "port": d.port, "host": d.host}

    def c_remove_device(self, req):
        d = self.device(req)
        with self.lock:
            del self.devices[d.id]
        d.close()
        return {}

    def c_set_device(self, req):
        d = self.device(req)
        with self.lock:
            d.configure(req)
        return {}

    def _key(self, req):
        c = req.get("command")
        if c == "*" or (isinstance(c, str) and c.startswith("/")):
            return c
        return num(c, "command")

    def c_set_reply(self, req):
        d = self.device(req)
        key = self._key(req)
        plan = req.get("reply")
        with self.lock:
            if plan is None:
                d.replies.pop(key, None)
            else:
                d.replies[key] = self._check_plan(plan)
        return {}

    def c_script(self, req):
        d = self.device(req)
        key = self._key(req)
        steps = req.get("replies")
        if not isinstance(steps, list):
            raise ControlError("replies must be a list")
        steps = [self._check_plan(s) for s in steps]
        with self.lock:
            d.scripts[key].extend(steps)
        return {"queued": len(d.scripts[key])}

    @staticmethod
    def _check_plan(plan):
        if not isinstance(plan, dict):
            raise ControlError("a reply must be an object")
        allowed = {"status", "value", "body", "body_size", "length", "delay_ms", "fault",
                   "cut", "then", "long", "data", "hex", "text", "content_length"}
        bad = set(plan) - allowed
        if bad:
            raise ControlError("unknown reply fields: %s" % ", ".join(sorted(bad)))
        if plan.get("fault") not in (None, "silence", "close", "reset", "short", "oversized"):
            raise ControlError("unknown fault %r" % plan.get("fault"))
        out = dict(plan)
        if "body" in out:
            out["body"] = unhex(out["body"], "body")
        if "status" in out and out["status"] is not None:
            out["status"] = num(out["status"], "status")
        return out

    def c_clear_replies(self, req):
        d = self.device(req)
        with self.lock:
            d.replies.clear()
            d.scripts.clear()
        return {}

    def c_set_fault(self, req):
        d = self.device(req)
        f = dict(req)
        f.pop("cmd", None)
        f.pop("id", None)
        fault = f.get("fault")
        if fault == "refuse":
            d.refuse(True)
            return {}
        if fault == "none":
            f.pop("fault")
            fault = None
        if fault is None:
            d.refuse(False)
        if fault is None and not any(k in f for k in ("delay_ms", "cut", "then", "length")):
            with self.lock:
                d.fault = {}
            return {}
        if "commands" in f:
            f["commands"] = [num(c, "command") for c in f["commands"]]
        self._check_plan({k: v for k, v in f.items() if k != "commands"})
        with self.lock:
            d.fault = f
        return {}

    def c_forget_user(self, req):
        d = self.device(req)
        with self.lock:
            d.forget_once = True
        return {}

    def _entries(self, d, req):
        since = num(req.get("since", 0), "since")
        kind = req.get("kind")
        command = req.get("command")
        command = None if command is None else num(command, "command")
        out = []
        for e in d.log:
            if e["seq"] <= since:
                continue
            if kind is not None and e["kind"] != kind:
                continue
            if command is not None and e.get("command") != command:
                continue
            out.append(e)
        return out

    def c_get_log(self, req):
        d = self.device(req)
        with self.lock:
            out = [dict(e) for e in self._entries(d, req)]
            if req.get("clear"):
                d.log.clear()
        return {"entries": out}

    def c_clear_log(self, req):
        d = self.device(req)
        with self.lock:
            d.log.clear()
        return {}

    def c_wait_log(self, req):
        """Waits until `count` matching entries exist and have been answered
        (or been let go unanswered)."""
        d = self.device(req)
        count = num(req.get("count", 1), "count")
        deadline = time.monotonic() + num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
        with self.lock:
            while True:
                out = self._entries(d, req)
                if len(out) >= count and not any(e.get("pending") for e in out[:count]):
                    return {"entries": [dict(e) for e in out]}
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ControlError("timed out with %d of %d entries" % (len(out), count))
                self.cond.wait(min(left, 0.1))

    def c_links(self, req):
        d = self.device(req)
        with self.lock:
            conns = list(d.links.values())
        lst = [c.describe() for c in conns if c.long_mode or req.get("all")]
        return {"links": lst}

    def _link(self, d, req):
        with self.lock:
            if req.get("link") is not None:
                c = d.links.get(num(req["link"], "link"))
                if c is None:
                    raise ControlError("no link %s" % req["link"])
                return c
            longs = [c for c in d.links.values() if c.long_mode and not c.closed]
        if not longs:
            raise ControlError("device %d has no open long link" % d.id)
        return longs[-1]

    def c_wait_link(self, req):
        """Waits until the device holds an open long link (optionally for a command)."""
        d = self.device(req)
        command = req.get("command")
        command = None if command is None else num(command, "command")
        deadline = time.monotonic() + num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
        with self.lock:
            while True:
                for c in reversed(list(d.links.values())):
                    if c.long_mode and not c.closed and (command is None or c.long_command == command):
                        return c.describe()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ControlError("no long link within the time-out")
                self.cond.wait(min(left, 0.1))

    def c_push(self, req):
        d = self.device(req)
        c = self._link(d, req)
        framed = req.get("framed", c.long_mode == "frames")
        sent = 0
        items = req.get("frames")
        if items is None:
            items = [req.get("hex", "")]
        for h in items:
            payload = unhex(h)
            data = wire.pack_frame(payload) if framed else payload
            if not c.send(data):
                raise ControlError("link %d is closed" % c.id)
            sent += len(data)
        return {"link": c.id, "sent": sent}

    def c_close_link(self, req):
        d = self.device(req)
        c = self._link(d, req)
        how = req.get("how", "close")
        if how not in ("close", "reset"):
            raise ControlError("how must be close or reset")
        c.close(how)
        return {"link": c.id}

    def c_stream(self, req):
        """Holds back (pause) or lets go (resume) the stream data of a link."""
        d = self.device(req)
        c = self._link(d, req)
        action = req.get("action")
        if action == "pause":
            c.paused.set()
        elif action == "resume":
            c.paused.clear()
        else:
            raise ControlError("action must be pause or resume")
        return {"link": c.id}

    def c_get_state(self, req):
        d = self.device(req)
        with self.lock:
            return {"sessions": {str(k): v for k, v in d.sessions.items()},
                    "effects": {str(k): v for k, v in d.effects.items()},
                    "ptz": list(d.ptz), "presets": list(d.presets),
                    "info": dict(d.info), "port": d.port,
                    "forget_once": d.forget_once}

    def c_set_secrets(self, req):
        path = req.get("path")
        if not isinstance(path, str):
            raise ControlError("path must be a string")
        try:
            self.load_secrets(path)
        except (OSError, creds.SecretsError) as e:
            raise ControlError(str(e)) from None
        return {}

    def c_shutdown(self, req):
        self.stopping.set()
        return {}

    def dispatch(self, line):
        try:
            req = json.loads(line)
            if not isinstance(req, dict):
                raise ControlError("a request must be a JSON object")
            name = req.get("cmd")
            fn = getattr(self, "c_" + str(name), None) or rtsp.command(self, name)
            if fn is None:
                raise ControlError("unknown command %r" % name)
            out = fn(req)
            out["ok"] = True
            return out
        except ControlError as e:
            return {"ok": False, "error": str(e)}
        except (ValueError, KeyError, TypeError, OSError) as e:
            return {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}

    def close_all(self):
        with self.lock:
            devs = list(self.devices.values())
        for d in devs:
            d.close()


def serve_control(sim, listener):
    def client(sock):
        f = sock.makefile("rwb", buffering=0)
        try:
            for line in f:
                if not line.strip():
                    continue
                reply = sim.dispatch(line.decode("utf-8", "replace"))
                f.write((json.dumps(reply) + "\n").encode())
                if sim.stopping.is_set():
                    break
        except OSError:
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    while True:
        try:
            s, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=client, args=(s,), daemon=True).start()


def main(argv=None):
    ap = argparse.ArgumentParser(description="simulated devices for tests")
    ap.add_argument("--control", default="0",
                    help="TCP port on 127.0.0.1 (0 = any free one) or unix:PATH")
    ap.add_argument("--secrets", help="secrets file shared with the client under test "
                    "(default: $ORVO_SDK_SECRETS when set)")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="stop when standard input closes (the parent died)")
    args = ap.parse_args(argv)

    sim = Sim()
    path = args.secrets or os.environ.get("ORVO_SDK_SECRETS")
    if path:
        try:
            sim.load_secrets(path)
        except (OSError, creds.SecretsError) as e:
            print("devsim: %s" % e, file=sys.stderr)
            return 2

    if args.control.startswith("unix:"):
        upath = args.control[5:]
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(upath):
            os.unlink(upath)
        listener.bind(upath)
        where = "unix:" + upath
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(args.control)))
        where = "127.0.0.1:%d" % listener.getsockname()[1]
    listener.listen(16)
    threading.Thread(target=serve_control, args=(sim, listener), daemon=True).start()

    if args.exit_on_stdin_eof:
        def watch():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            sim.stopping.set()
        threading.Thread(target=watch, daemon=True).start()

    print("DEVSIM READY %s" % where, flush=True)
    try:
        while not sim.stopping.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass
    time.sleep(0.05)  # let the shutdown reply leave
    sim.close_all()
    try:
        listener.close()
    except OSError:
        pass
    if where.startswith("unix:"):
        try:
            os.unlink(where[5:])
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(rc)  # daemon threads may still sit in blocking calls
