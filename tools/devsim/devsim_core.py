"""The simulator's shared parts: control errors and value helpers, socket
helpers, one accepted connection (Conn) and the simulated device (Device):
its listening port, request log, reply scripting and faults, and the
private-protocol request loop that hands each request to the command
family registered for it (devsim_families.py)."""

import collections
import ipaddress
import re
import socket
import struct
import threading
import time
import traceback
from xml.sax.saxutils import unescape as _sax_unescape

import devsim_wire as wire

MAX_REQUEST = 16 * 1024 * 1024
BAD_BODY_STATUS = 4          # a request body too short for its command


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



# A family handler's answer meaning "not mine": the request goes on to the
# session check and the other handlers.
PASS = object()


class Device:
    """A simulated device, or a server of another registered kind (IP
    server, DDNS, ...), on one loopback port. The command families keep
    their own state on it (devsim_families.py)."""

    def __init__(self, sim, did, opts):
        self.sim = sim
        self.registry = sim.registry
        self.id = did
        self.kind = opts.get("kind", "device")
        if self.kind not in self.registry.kinds:
            raise ControlError("kind must be one of %s" % ", ".join(self.registry.kinds))
        self.ipv6 = bool(opts.get("ipv6", False))
        self.host = opts.get("host", "::1" if self.ipv6 else "127.0.0.1")
        check_loopback(self.host, "host")
        self.ipv6 = ":" in self.host
        self.info = dict(wire.DEFAULT_INFO)
        self.default_status = 1
        self.replies = {}           # command or '*' -> reply plan
        self.scripts = collections.defaultdict(collections.deque)
        self.fault = {}
        self.log = []
        self.links = {}             # conn id -> Conn (every connection)
        self.listener = None
        self.port = 0
        self.refusing = False
        for init in self.registry.device_inits:
            init(self)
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
        if "default_status" in opts:
            self.default_status = num(opts["default_status"], "default_status")
        for configure in self.registry.configurers:
            configure(self, opts)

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
        for close in self.registry.closers:
            close(self)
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
            target = self.registry.kinds[self.kind]
            threading.Thread(target=self._run_conn, args=(target, conn), daemon=True).start()

    def _run_conn(self, target, conn):
        try:
            target(self, conn)
        except OSError:
            pass           # the peer went away
        except Exception:  # a bug in the simulator: report it, drop the link
            traceback.print_exc()
        finally:
            conn.close()

    def state(self):
        """What get_state reports."""
        with self.sim.lock:
            out = {"info": dict(self.info), "port": self.port}
            for state in self.registry.states:
                out.update(state(self))
            return out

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

    def serve_device(self, conn):
        sock = conn.sock
        while not conn.stop.is_set():
            if conn.long_mode is not None and not self._next_is_request(conn):
                continue
            head = recv_exact(sock, 4)
            if head is None:
                return
            total, = struct.unpack(">I", head)
            if total < wire.COMMON_HEADER_V4 or total > MAX_REQUEST:
                rest = self.drain(sock)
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
    def drain(sock):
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
        """Hands the request to its command family: first a handler that
        needs no session (login, keep-alives on a long link), then the
        session check, then the handler of a logged-in command."""
        entry = self.registry.handlers.get(f["command"])
        if entry is not None and not entry.session:
            plan = entry.handler(self, conn, f, body)
            if plan is not PASS:
                return plan
        for gate in self.registry.gates:
            plan = gate(self, conn, f)
            if plan is not None:
                return plan
        if entry is not None and entry.session:
            return entry.handler(self, conn, f, body)
        return {"status": self.default_status}

    # -- bare-content servers (IP server, DDNS, ...) ---------------------

    def answer_content(self, conn, plan, entry):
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
