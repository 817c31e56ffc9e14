"""Playback links: the opening requests of every request kind, the stream
of a playback (header packet 19, data packets, progress packets 92, the end
packet 21) from a media file at a real-time pace, the play-state commands
on the link (start, stop, pause, resume, set position, seek to a time,
speed, keep-alive), and record labels.

An opening request is answered with status 1 and the link becomes a framed
long link; its body is parsed by the form its command has (PLAYBACK_FORMS,
or the `forms` option) and kept with the link (`get_state` -> `playback`).
Nothing is sent before 0x30103. The media file stands for each of the
channel's recordings (the `recordings` device option, the one the record
search answers from): a by-time request plays, for every recording it
overlaps, the part of the file that its clipped span maps to, so a request
that starts later than a recording starts inside the file. A channel without
recordings plays the whole file as a recording from the request's start,
`seconds` long; a by-name request plays the whole file. A recording with its
own `media` (devsim_psmux) plays its own program stream, from the key frame
at or before the asked start.

Every packet is packed here: a big-endian length word counting itself, the
u32 packet type, the content. Stream events (start, pause, resume,
reposition, data after a reposition, end, fault) are logged with kind
`playback`."""

import calendar
import random
import struct
import threading
import time

import devsim_psmux as psmux
import devsim_wire as wire
from devsim_core import BAD_BODY_STATUS, PASS, ControlError, num, unhex
from devsim_pacer import CATCH_UP_LIMIT, Pacer

CMD_BY_NAME = 0x30101
CMD_BY_TIME = 0x30102
CMD_START = 0x30103
CMD_STOP = 0x30104
CMD_SETPOS = 0x30105
CMD_PAUSE = 0x30107
CMD_RESUME = 0x30108
CMD_KEEPALIVE = 0x30109
CMD_BY_TIME_WORDS = 0x30110
CMD_SEEK_TIME = 0x30120
CMD_SPEED = 0x30122
CMD_REVERSE_NAME = 0x30123
CMD_REVERSE_TIME = 0x30124
CMD_BY_ADDRESS = 0x116004
CMD_BY_BLOCK = 0x11601A
CMD_BY_NAME_EX = 0x11610A
CMD_LABEL = 0x111156
CMD_LABEL_IDENTIFY = 0x111154

PACKET_HEADER = 19
PACKET_END = 21
PACKET_PROGRESS = 92
DATA_TYPES = (20, 90, 91)
# Faults that end the stream once fault_after data bytes went out.
STREAM_FAULTS = ("silence", "close", "reset")

# The body form of each opening command.
PLAYBACK_FORMS = {
    CMD_BY_TIME: "time",
    CMD_REVERSE_TIME: "time",
    CMD_BY_ADDRESS: "time_address",
    CMD_BY_NAME: "name",
    CMD_REVERSE_NAME: "name",
    CMD_BY_NAME_EX: "name_ex",
    CMD_BY_TIME_WORDS: "time_words",
    CMD_BY_BLOCK: "block",
}
FORMS = ("time", "time_address", "name", "name_ex", "time_words", "block")
LINK_COMMANDS = (CMD_START, CMD_STOP, CMD_SETPOS, CMD_PAUSE, CMD_RESUME, CMD_KEEPALIVE,
                 CMD_SEEK_TIME, CMD_SPEED, CMD_LABEL)

PLAYBACK_DEFAULTS = {
    "file": None,             # stream bytes; None: a counting pattern
    "header": None,           # hex of the stream header; None: an "IMZX" header
    "header_len": None,       # header length in packet 19 (header cut or padded to it)
    "reply_header_len": 40,   # header length in a by-time reply
    "total": None,            # total length in a by-time reply; None: the bytes to play
    "file_size": None,        # by-file reply; None: the file's size
    "seconds": 10,            # the time the file stands for without recordings
    "pace": 1.0,              # 1: real time, 2: twice as fast, 0: as fast as possible
    "chunk_min": 1024,
    "chunk_max": 8192,
    "data_types": [20],       # packet types of the data packets, in turn
    "progress_every": 4,      # data packets between two progress packets
    "end": True,              # packet 21 after the last data
    "end_hold_ms": 1200,      # wait after the last data before packet 21 (divided by pace)
    "loop": False,            # start over instead of ending
    "seed": 1,
    "fault": None,            # silence, close or reset once fault_after data bytes went out;
                              # ignore_pause: a pause changes nothing, and every send carries
                              # the end of one packet and the start of the next (the stream
                              # never rests at a packet boundary)
    "fault_after": 0,
    "forms": {},              # command -> body form, over PLAYBACK_FORMS
}


# ---------------------------------------------------------------- bodies

def _words(body, at, n):
    return list(struct.unpack_from(">%dI" % n, body, at))


def _time(body, at):
    y, mo, d, h, mi, s = _words(body, at, 6)
    return {"year": y, "month": mo, "day": d, "hour": h, "minute": mi, "second": s}


def _text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def _address(raw):
    """The 24-byte wire address: IPv4 in network order, 16 IPv6 bytes."""
    import ipaddress
    v4 = ".".join(str(b) for b in raw[0:4])
    v6 = str(ipaddress.IPv6Address(bytes(raw[4:20])))
    return {"ipv4": v4, "ipv6": v6, "ipv6_hex": raw[4:20].hex(), "reserved": raw[20:24].hex()}


def parse_open_body(form, body):
    """The fields of an opening body, or None when it is too short for its
    form."""
    b = bytes(body)
    if form == "time":
        if len(b) < 54:
            return None
        return {"form": form, "channel": struct.unpack_from(">i", b, 0)[0],
                "start": _time(b, 4), "stop": _time(b, 28), "option": b[52], "flag": b[53],
                "length": len(b)}
    if form == "time_address":
        if len(b) < 192:
            return None
        return {"form": form, "address": _address(b[0:24]),
                "port": struct.unpack_from(">H", b, 24)[0], "gap": b[26:28].hex(),
                "text64": b[28:92].hex(), "text48": b[92:140].hex(),
                "channel": struct.unpack_from(">i", b, 140)[0],
                "start": _time(b, 144), "stop": _time(b, 168), "length": len(b)}
    if form == "name":
        return {"form": form, "name": b.decode("latin-1"), "length": len(b)}
    if form == "name_ex":
        if len(b) < 5:
            return None
        n, = struct.unpack_from(">I", b, 0)
        if len(b) != n + 5:
            return None
        return {"form": form, "name": b[4:4 + n].decode("latin-1"), "flag": b[4 + n],
                "length": len(b)}
    if form == "time_words":
        if len(b) < 60:
            return None
        return {"form": form, "channel": struct.unpack_from(">i", b, 0)[0],
                "start": _time(b, 4), "stop": _time(b, 28), "words": _words(b, 52, 2),
                "length": len(b)}
    if form == "block":
        if len(b) < 156:
            return None
        return {"form": form, "size": struct.unpack_from(">I", b, 0)[0],
                "channel": struct.unpack_from(">i", b, 4)[0], "block": b[8:40].hex(),
                "word": struct.unpack_from(">I", b, 40)[0], "gap1": b[44:76].hex(),
                "start": _words(b, 76, 6), "stop": _words(b, 100, 6),
                "gap2": b[124:156].hex(), "length": len(b)}
    raise ValueError("unknown body form %r" % form)


def parse_label_body(body):
    """0x111156: the 16-byte UUID and the 112-byte device label."""
    b = bytes(body)
    if len(b) < 128:
        return None
    lab = b[16:128]
    return {"uuid": b[0:16].hex(), "size": struct.unpack_from(">I", lab, 0)[0],
            "time": _time(lab, 4), "flag": lab[28], "gap": lab[29:32].hex(),
            "name": lab[32:72].hex(), "name_text": _text(lab[32:72]), "tail": lab[72:112].hex()}


def pack_packet(kind, content=b""):
    return wire.pack_frame(struct.pack(">I", kind) + bytes(content))


def pack_header_packet(total_time, total_frames, header, header_len):
    h = bytes(header)[:header_len].ljust(header_len, b"\0")
    return pack_packet(PACKET_HEADER, struct.pack(">IIII", 0, total_time, total_frames,
                                                  header_len) + h)


def pack_time_reply(total, header_len):
    """By-time reply (28 bytes): total length low word, high word with the
    top bit set (which carries nothing), five words of which the last, at
    byte 24, is the header length."""
    return struct.pack(">7I", total & 0xFFFFFFFF, ((total >> 32) & 0x7FFFFFFF) | 0x80000000,
                       0, 0, 0, 0, header_len)


def pack_file_reply(file_size, total_time, total_frames, header, header_len):
    return struct.pack(">IIII", file_size, total_time, total_frames, header_len) + \
        bytes(header)[:header_len].ljust(header_len, b"\0")


# ---------------------------------------------------------------- recordings

def channel_recordings(device, channel):
    """The channel's recordings (kept by the search family), oldest first
    (UTC seconds)."""
    with device.sim.lock:
        recs = [dict(r) for r in device.recordings.get(channel, [])]
    return sorted(recs, key=lambda r: r["start"])


def time_to_utc(t):
    try:
        return calendar.timegm((t["year"], t["month"], t["day"], t["hour"], t["minute"],
                                t["second"], 0, 0, 0))
    except (OverflowError, ValueError):
        return 0


# ---------------------------------------------------------------- device state

def init(device):
    device.playback = {}
    device.playback_links = {}      # conn id -> PlaybackLink
    device.playback_labels = []
    device.playback_pacer = Pacer()  # sends the paced playbacks of the device


def configure(device, opts):
    for channel, recs in (opts.get("recordings") or {}).items():
        for r in recs if isinstance(recs, list) else []:
            media = r.get("media") if isinstance(r, dict) else None
            problem = None if media is None else psmux.check_media(media)
            if problem:
                raise ControlError("channel %s: %s" % (channel, problem))
    if "playback" in opts:
        p = opts["playback"] or {}
        bad = set(p) - set(PLAYBACK_DEFAULTS)
        if bad:
            raise ControlError("unknown playback fields: %s" % ", ".join(sorted(bad)))
        if p.get("fault") not in (None,) + STREAM_FAULTS + ("ignore_pause",):
            raise ControlError("playback fault must be silence, close, reset or ignore_pause")
        for form in (p.get("forms") or {}).values():
            if form not in FORMS:
                raise ControlError("unknown body form %r" % form)
        with device.sim.lock:
            device.playback.update(p)


def opt(device, key):
    with device.sim.lock:
        return device.playback.get(key, PLAYBACK_DEFAULTS[key])


def state(device):
    links = [l.describe() for l in device.playback_links.values()]
    return {"playback": {"links": links, "labels": list(device.playback_labels)}}


def close(device):
    for link in list(device.playback_links.values()):
        link.finish()


def form_of(device, command):
    forms = {num(k): v for k, v in (opt(device, "forms") or {}).items()}
    return forms.get(command, PLAYBACK_FORMS.get(command))


# ---------------------------------------------------------------- one playback

class PlaybackLink:
    """One playback link: what it asked for, the bytes it plays (segments
    of the media file) and its sender: the device's pacer at a pace, a
    thread of its own as fast as possible."""

    def __init__(self, device, conn, command, request):
        self.device = device
        self.conn = conn
        self.command = command
        self.request = request
        self.by_name = request["form"] in ("name", "name_ex")
        path = opt(device, "file")
        if path:
            with open(path, "rb") as fh:
                self.data = fh.read()
        else:
            self.data = bytes(range(256)) * 256
        self.segments = self._segments()
        self.total = sum(s["b"] - s["a"] for s in self.segments)
        self.cond = threading.Condition()
        self.send_gate = threading.Lock()
        self.started = False
        self.paused = False
        self.stopped = False
        self.ended = False
        self.pos = 0               # offset in the bytes played
        self.played = 0            # since the start or the last reposition
        self.gen = 0               # counts repositions
        self.logged_gen = -1
        self.speed = None
        self.keepalives = 0
        self.data_packets = 0
        self.sent = 0
        # ignore_pause: the pause goes unheeded and each send leaves the
        # second half of its packet for the next one.
        self.deaf = opt(device, "fault") == "ignore_pause"
        self.pending = b""
        self.events = []
        self.thread = None

    # -- what is played

    def _segments(self):
        n = len(self.data)
        if self.by_name:
            return [{"a": 0, "b": n, "t0": 0, "t1": 0}]
        req = self.request
        start = time_to_utc(req["start"]) if isinstance(req.get("start"), dict) else 0
        stop = time_to_utc(req["stop"]) if isinstance(req.get("stop"), dict) else 0
        recs = channel_recordings(self.device, req.get("channel", 0))
        if not recs:
            recs = [{"start": start, "stop": start + float(opt(self.device, "seconds"))}]
        segs = []
        for r in recs:
            rs, re_ = r["start"], r["stop"]
            if re_ <= rs:
                continue
            t0 = max(start, rs)
            t1 = min(stop, re_) if stop > start else re_
            if t1 <= t0:
                continue
            if r.get("media") is not None:
                # A recording of its own content: from the key frame at or
                # before the asked start, as a device seeks.
                rec = psmux.recording_media(r["media"], rs, re_ - rs)
                a = rec.key_offset_at(t0 - rs)
                b = rec.frame_offset_at(t1 - rs) if t1 < re_ else rec.size
                if b > a:
                    segs.append({"a": a, "b": b, "t0": t0, "t1": t1, "rec": rec, "rs": rs})
                continue
            segs.append({"a": int(n * (t0 - rs) // (re_ - rs)),
                         "b": int(n * (t1 - rs) // (re_ - rs)), "t0": t0, "t1": t1})
        return segs

    def seconds(self):
        """The time the bytes played stand for."""
        if self.by_name:
            return int(float(opt(self.device, "seconds")))
        return int(sum(s["t1"] - s["t0"] for s in self.segments))

    def rate(self):
        """Bytes per second of the first segment at the chosen pace (0: none)."""
        pace = float(opt(self.device, "pace"))
        if pace <= 0:
            return 0.0
        if self.by_name:
            secs = float(opt(self.device, "seconds"))
        else:
            s = self.segments[0] if self.segments else None
            secs = float(s["t1"] - s["t0"]) if s else 0.0
            span = (s["b"] - s["a"]) if s else 0
            if secs > 0 and span > 0:
                return span / secs * pace
            secs = float(opt(self.device, "seconds"))
        return len(self.data) / max(secs, 1e-3) * pace

    def piece(self, pos, n):
        out = bytearray()
        base = 0
        for s in self.segments:
            ln = s["b"] - s["a"]
            if len(out) >= n:
                break
            if pos < base + ln:
                frm = s["a"] + pos - base
                take = min(s["b"] - frm, n - len(out))
                if "rec" in s:
                    out += s["rec"].piece(frm, take)
                else:
                    out += self.data[frm:frm + take]
                pos += take
            base += ln
        return bytes(out)

    def offset_of_time(self, t):
        """The offset in the bytes played of a UTC time (clamped)."""
        base = 0
        for s in self.segments:
            ln = s["b"] - s["a"]
            if t < s["t0"]:
                return base
            if t < s["t1"] and "rec" in s:
                at = s["rec"].key_offset_at(t - s["rs"])
                return base + min(max(at - s["a"], 0), ln)
            if t < s["t1"]:
                return base + int(ln * (t - s["t0"]) // max(s["t1"] - s["t0"], 1e-9))
            base += ln
        return self.total

    def file_offset(self, pos):
        base = 0
        for s in self.segments:
            ln = s["b"] - s["a"]
            if pos < base + ln:
                return s["a"] + pos - base
            base += ln
        return self.segments[-1]["b"] if self.segments else 0

    def describe(self):
        # Without the link's lock: get_state asks under the simulator's.
        return {"link": self.conn.id, "command": self.command, "request": self.request,
                "total": self.total, "started": self.started, "paused": self.paused,
                "stopped": self.stopped, "ended": self.ended, "position": self.pos,
                "played": self.played, "speed": self.speed, "keepalives": self.keepalives,
                "data_packets": self.data_packets, "sent": self.sent,
                "segments": [[s["a"], s["b"]] for s in self.segments]}

    def log(self, event, **fields):
        self.device.add_log(self.conn, "playback", b"", event=event, link=self.conn.id, **fields)

    # -- the link's commands (on the connection's request thread)

    def on_command(self, cmd, body):
        word = struct.unpack_from(">I", body, 0)[0] if len(body) >= 4 else None
        if cmd == CMD_KEEPALIVE:
            with self.cond:
                self.keepalives += 1
            self.conn.keepalives += 1
        elif cmd == CMD_START:
            self.start(word or 0)
        elif cmd == CMD_STOP:
            self.hold(stop=True)
            self.log("stop")
        elif cmd == CMD_PAUSE:
            if not self.deaf:
                self.hold()
            self.log("pause", position=self.pos, ignored=self.deaf)
        elif cmd == CMD_RESUME:
            with self.cond:
                self.paused = False
                self.cond.notify_all()
            self.log("resume", position=self.pos)
        elif cmd == CMD_SETPOS and word is not None:
            pct = min(word, 100)
            self.reposition(self.total * pct // 100, percent=pct)
        elif cmd == CMD_SEEK_TIME and len(body) >= 24:
            t = _time(body, 0)
            self.reposition(self.offset_of_time(time_to_utc(t)), time=t)
        elif cmd == CMD_SPEED:
            with self.cond:
                self.speed = word
            self.log("speed", speed=word)

    def hold(self, stop=False):
        """No data leaves after this returns: a packet being sent finishes
        first, the sender waits before the next."""
        with self.cond:
            if stop:
                self.stopped = True
            else:
                self.paused = True
            self.cond.notify_all()
        with self.send_gate:
            pass

    def reposition(self, pos, **how):
        with self.cond:
            self.pos = pos
            self.played = 0
            self.gen += 1
            self.cond.notify_all()
        with self.send_gate:
            pass
        self.log("reposition", position=pos, file_offset=self.file_offset(pos), **how)

    def start(self, offset):
        with self.cond:
            if self.started:
                return
            self.started = True
            self.pos = min(offset, self.total)
        self.log("start", position=self.pos, total=self.total)
        steps = self.steps()
        if float(opt(self.device, "pace")) > 0:
            self.device.playback_pacer.add(time.monotonic(), lambda: next(steps, None))
            return
        self.thread = threading.Thread(target=self.run, args=(steps,), daemon=True)
        self.conn.streams.append(self.thread)
        self.thread.start()

    def finish(self):
        with self.cond:
            self.stopped = True
            self.cond.notify_all()

    # -- the sender

    def send(self, packet, last=False):
        if self.deaf:
            # What is left of the packet before, and this one up to its
            # middle (the last one whole).
            cut = len(packet) if last else len(packet) // 2
            out, self.pending = self.pending + packet[:cut], packet[cut:]
        else:
            out = packet
        if not self.conn.send(out):
            return False
        self.sent += len(out)
        return True

    def progress(self):
        if self.by_name:
            content = struct.pack(">I", self.file_offset(self.pos) & 0xFFFFFFFF)
        else:
            content = struct.pack(">II", self.played & 0xFFFFFFFF, (self.played >> 32) & 0xFFFFFFFF)
        return pack_packet(PACKET_PROGRESS, content)

    def run(self, steps):
        """The sender's own thread: each step when it is due, or sooner
        when a command changes the link (the step looks again)."""
        for due in steps:
            wait = due - time.monotonic()
            if wait > 0:
                with self.cond:
                    self.cond.wait(min(wait, 0.05))

    def steps(self):
        """The stream as a generator: it sends what is due and yields the
        time it goes on at (a pause or the end held back looks again
        within 0.05 s); it never yields inside the send gate."""
        dev = self.device
        header = unhex(opt(dev, "header")) or default_header()
        hl = opt(dev, "header_len")
        hl = len(header) if hl is None else num(hl)
        lo = max(1, num(opt(dev, "chunk_min")))
        hi = max(lo, num(opt(dev, "chunk_max")))
        types = [num(t) for t in (opt(dev, "data_types") or [20])]
        every = max(1, num(opt(dev, "progress_every")))
        rng = random.Random(num(opt(dev, "seed")) + self.conn.id)
        fault = opt(dev, "fault")
        fault_after = num(opt(dev, "fault_after"))
        loop = bool(opt(dev, "loop"))
        send_end = bool(opt(dev, "end"))
        pace = float(opt(dev, "pace"))
        hold = num(opt(dev, "end_hold_ms")) / 1000.0 / pace if pace > 0 else 0.0
        rate = self.rate()
        secs = self.seconds()
        if not self.send(pack_header_packet(secs, secs * 25, header, hl)):
            return
        data_sent = 0
        clock_bytes = 0
        clock = time.monotonic()
        end_due = None             # when packet 21 goes out, once the data is all sent
        while True:
            with self.cond:
                held = (self.paused or self.stopped) and not self.conn.stop.is_set()
                if held and self.stopped:
                    return
            if held:
                yield time.monotonic() + 0.05
                clock, clock_bytes = time.monotonic(), 0
                continue
            with self.cond:
                if self.conn.stop.is_set():
                    return
                gen = self.gen
                pos = self.pos
                at_end = pos >= self.total
                if at_end and loop and self.total:
                    self.pos = 0
                    continue
                if not at_end:
                    end_due = None
                holding = at_end and end_due is not None and time.monotonic() < end_due
            if holding:
                # Holding the end back: a pause or a reposition may still
                # come and play on.
                yield min(time.monotonic() + 0.05, end_due)
                continue
            if at_end:
                if end_due is None:
                    # The last progress, then packet 21 after a while, so a
                    # client polling once a second sees the end near first.
                    with self.send_gate:
                        if not self.send(self.progress()):
                            return
                    end_due = time.monotonic() + hold
                    continue
                with self.send_gate:
                    with self.cond:
                        if gen != self.gen or self.paused or self.stopped:
                            continue
                    if not send_end:
                        self.log("end", sent_end=False)
                        return
                    if not self.send(pack_packet(PACKET_END), last=True):
                        return
                    with self.cond:
                        self.ended = True
                self.log("end", sent_end=True)
                return
            if fault in STREAM_FAULTS and data_sent >= fault_after:
                self.log("fault", fault=fault)
                if fault in ("close", "reset"):
                    self.conn.close(fault)
                return
            n = rng.randint(lo, hi)
            with self.send_gate:
                with self.cond:
                    if self.paused or self.stopped or gen != self.gen:
                        continue
                chunk = self.piece(pos, n)
                if gen != self.logged_gen:
                    self.logged_gen = gen
                    self.log("data", position=pos, file_offset=self.file_offset(pos))
                kind = types[self.data_packets % len(types)]
                if not self.send(pack_packet(kind, chunk)):
                    return
                with self.cond:
                    self.pos = pos + len(chunk)
                    self.played += len(chunk)
                    self.data_packets += 1
                    count = self.data_packets
                data_sent += len(chunk)
                if count % every == 0 and not self.send(self.progress()):
                    return
            clock_bytes += len(chunk)
            if rate > 0:
                due = clock + clock_bytes / rate
                now = time.monotonic()
                if due < now - CATCH_UP_LIMIT:
                    # A playback that fell behind (a loaded machine) goes
                    # on at its rate from now instead of sending what it
                    # owes in a burst, which would take the time every
                    # other playback and request needs.
                    clock, clock_bytes = now, 0
                while time.monotonic() < due:
                    yield due
                    if self.conn.stop.is_set():
                        return


def default_header():
    """An "IMZX" stream header of a program stream of H.264 video."""
    return wire.pack_media_info_header(system_format=2, video=0x100)


# ---------------------------------------------------------------- commands

def open_playback(device, conn, f, body):
    cmd = f["command"]
    form = form_of(device, cmd)
    if form is None:
        return PASS
    request = parse_open_body(form, body)
    if request is None:
        return {"status": BAD_BODY_STATUS}
    link = PlaybackLink(device, conn, cmd, request)
    if request["form"] in ("name", "name_ex"):
        size = opt(device, "file_size")
        size = len(link.data) if size is None else num(size)
        header = unhex(opt(device, "header")) or default_header()
        secs = int(float(opt(device, "seconds")))
        reply = pack_file_reply(size, secs, secs * 25, header,
                                num(opt(device, "reply_header_len")))
    else:
        total = opt(device, "total")
        reply = pack_time_reply(link.total if total is None else num(total),
                                num(opt(device, "reply_header_len")))

    def register_link():
        with device.sim.lock:
            device.playback_links[conn.id] = link
            device.sim.cond.notify_all()

    return {"status": 1, "body": reply, "long": "frames", "after": register_link}


def link_command(device, conn, f, body):
    """A command on a playback link: acted on, never answered."""
    link = device.playback_links.get(conn.id)
    if conn.long_mode is None or link is None:
        return PASS
    cmd = f["command"]
    if cmd == CMD_LABEL:
        parsed = parse_label_body(body)
        with device.sim.lock:
            device.playback_labels.append({"link": conn.id, "label": parsed})
            device.sim.cond.notify_all()
        return None
    link.on_command(cmd, bytes(body))
    return None


def label_identify(device, conn, f, body):
    """0x111154: the identification of a label inserted before: its UUID,
    its 40 name bytes, its number (u32) and 4 zero bytes, then 8 bytes that
    lie past what a client keeps."""
    if len(body) < 16:
        return {"status": BAD_BODY_STATUS}
    uuid = bytes(body[:16]).hex()

    def find():
        labels = [l["label"] for l in device.playback_labels if l["label"]]
        for i, lab in enumerate(labels):
            if lab["uuid"] == uuid:
                return i, lab
        return None

    # The label comes on the playback link and this question on the command
    # link, right after it: a device has read the label by then, but this
    # simulator serves each link on a thread of its own, so give the playback
    # link's thread a moment.
    with device.sim.lock:
        found = find()
        deadline = time.monotonic() + 2.0
        while found is None and time.monotonic() < deadline:
            device.sim.cond.wait(deadline - time.monotonic())
            found = find()
    if found is None:
        return {"status": BAD_BODY_STATUS}
    i, lab = found
    ident = bytes(body[:16]) + bytes.fromhex(lab["name"]) + struct.pack(">I", i + 1) + \
        b"\0" * 4 + b"\xee" * 8
    return {"status": 1, "body": ident}


def register(reg):
    reg.device(init=init, configure=configure, state=state, close=close)
    reg.commands(sorted(PLAYBACK_FORMS), open_playback)
    reg.commands(LINK_COMMANDS, link_command, session=False)
    reg.commands([CMD_LABEL_IDENTIFY], label_identify)
