"""Two-way audio: the audio-type query 0x110044 and the voice links
0x30500 and 0x111030.

The query (u32 channel, 32 zero bytes) is answered from the device option
`talk_audio`: byte 0 of an 8-byte body is its value (1 and 2 are the two
G.711 laws, 6 another coding, anything else is a type the client treats as
the other coding); `talk_audio: null` leaves the query unanswered.

A link request (u32 channel; the body is logged like every request) of a
known user gets status 1 and makes the connection a framed long link:
- device audio: the frames of `voice.file`, `audio_size` bytes each, one
  every `interval_ms` (20 or 40), each a big-endian length word counting
  itself, on a 0x111030 link then the 4-byte type word (`type_word`), then
  the audio; `type2_every` adds a frame typed 02 00 00 00 after every n
  audio frames and `type2_ms` sends such frames at a period of their own.
- client audio: the bytes the client sends are cut into packets of the
  device's packet size (164 bytes for types 1 and 2, 84 otherwise, or
  `packet_size`), each logged (kind "voice") and kept for `voice_packets`;
  with `echo` the audio of each packet (after its u32 mark) goes back as a
  device frame.
- faults: `silence` holds every device frame back (on links already open
  too); `fault_after` device frames, then `fault` (`close`, `reset` or
  `silence`). Closing and resetting at once is the shared close_link.

Packing here is this module's own, from the wire tables; nothing of the
client is used."""

import struct
import threading
import time

import devsim_wire as wire
from devsim_core import ControlError, num, unhex

CMD_AUDIO_TYPE = 0x110044
CMD_TALK = 0x30500
CMD_TALK_V30 = 0x111030
TALK_COMMANDS = (CMD_TALK, CMD_TALK_V30)
BAD_BODY_STATUS = 4
PACKET_MARK = struct.pack(">I", 1)
TYPE2 = bytes([2, 0, 0, 0])
G711_TYPES = (1, 2)
READ_CHUNK = 4096
IDLE = 0.2                   # longest sleep of a sender between checks
SILENT_CHECK = 0.01          # how often a silent sender looks again

VOICE_DEFAULTS = {
    "file": None,            # device audio; none: no audio frames
    "audio_size": 160,       # audio bytes per device frame
    "interval_ms": 20,       # pace of the device frames
    "loop": False,           # start the file again at its end
    "type_word": "01000000",  # type word of audio frames on 0x111030 links
    "type2_every": 0,        # a 02 00 00 00 frame after every n audio frames
    "type2_ms": 0,           # 02 00 00 00 frames at this period (0: none)
    "echo": False,           # each client packet's audio comes back as a frame
    "packet_size": None,     # how client bytes are cut (None: by talk_audio)
    "silence": False,        # hold back every device frame
    "fault_after": None,     # device frames sent before the fault
    "fault": None,           # close, reset or silence
}
FAULTS = (None, "close", "reset", "silence")


# ---------------------------------------------------------------- packing

def pack_audio_frame(command, audio, type_word):
    """One device frame: length word, on a 0x111030 link the type word,
    then the audio."""
    head = bytes(type_word) if command == CMD_TALK_V30 else b""
    return wire.pack_frame(head + bytes(audio))


def packet_size(talk_audio):
    """Bytes of one client packet: u32 1 and a frame of 160 bytes (G.711)
    or 80."""
    return 4 + (160 if talk_audio in G711_TYPES else 80)


# ---------------------------------------------------------------- device state

class VoiceLink:
    """What the device keeps of one voice link."""

    def __init__(self, conn, command, channel):
        self.conn = conn
        self.command = command
        self.channel = channel
        self.packets = []        # the client's packets, cut by the packet size
        self.rest = b""          # bytes of a packet still coming
        self.frames_sent = 0     # device audio frames
        self.type2_sent = 0


def init(device):
    device.talk_audio = 2
    device.voice = dict(VOICE_DEFAULTS)
    device.voice_links = []      # VoiceLink, oldest first
    device.voice_queries = []    # channels of the audio-type queries


def configure(device, opts):
    if "talk_audio" in opts:
        t = opts["talk_audio"]
        device.talk_audio = None if t is None else num(t, "talk_audio")
    if "voice" not in opts:
        return
    v = opts["voice"]
    if not isinstance(v, dict):
        raise ControlError("voice must be an object")
    bad = set(v) - set(VOICE_DEFAULTS)
    if bad:
        raise ControlError("unknown voice fields: %s" % ", ".join(sorted(bad)))
    for k in ("audio_size", "interval_ms", "type2_every", "type2_ms"):
        if k in v and num(v[k], "voice." + k) < 0:
            raise ControlError("voice.%s must not be negative" % k)
    if "audio_size" in v and num(v["audio_size"]) == 0:
        raise ControlError("voice.audio_size must be at least 1")
    if v.get("packet_size") is not None and num(v["packet_size"], "voice.packet_size") < 5:
        raise ControlError("voice.packet_size must be at least 5")
    if v.get("fault_after") is not None:
        num(v["fault_after"], "voice.fault_after")
    if v.get("fault") not in FAULTS:
        raise ControlError("voice.fault must be close, reset or silence")
    if "type_word" in v and len(unhex(v["type_word"], "voice.type_word")) != 4:
        raise ControlError("voice.type_word must be 4 bytes")
    if v.get("file") is not None:
        try:
            with open(v["file"], "rb"):
                pass
        except OSError as e:
            raise ControlError("voice.file: %s" % e) from None
    device.voice.update(v)
    for k in ("loop", "echo", "silence"):
        if k in v:
            device.voice[k] = bool(v[k])


def state(device):
    return {"voice": {"talk_audio": device.talk_audio,
                      "queries": list(device.voice_queries),
                      "links": sum(1 for l in device.voice_links if not l.conn.closed),
                      "talks": len(device.voice_links),
                      "talks_by_command": {"%#x" % c: sum(1 for l in device.voice_links
                                                          if l.command == c)
                                           for c in TALK_COMMANDS},
                      "packets": sum(len(l.packets) for l in device.voice_links),
                      "silence": device.voice["silence"]}}


def _opt(device, key):
    with device.sim.lock:
        return device.voice[key]


# ---------------------------------------------------------------- commands

def audio_type(device, conn, f, body):
    if len(body) < 4:
        return {"status": BAD_BODY_STATUS}
    channel, = struct.unpack_from(">I", body)
    with device.sim.lock:
        device.voice_queries.append(channel)
        t = device.talk_audio
    if t is None:
        return None             # no answer: the client gives up on its own
    return {"status": 1, "body": bytes([t & 0xFF]) + bytes(7)}


def talk(device, conn, f, body):
    if len(body) < 4:
        return {"status": BAD_BODY_STATUS}
    channel, = struct.unpack_from(">I", body)
    link = VoiceLink(conn, f["command"], channel)
    with device.sim.lock:
        device.voice_links.append(link)
        opts = dict(device.voice)
        size = opts["packet_size"]
        if size is None:
            size = packet_size(device.talk_audio)
    frames = []
    if opts["file"] is not None:
        with open(opts["file"], "rb") as fh:
            data = fh.read()
        n = num(opts["audio_size"])
        frames = [data[i:i + n] for i in range(0, len(data), n)]

    def run():
        start_sender(device, link, frames)
        serve_link(device, link, num(size))

    return {"status": 1, "long": "frames", "after": run}


# ---------------------------------------------------------------- the link

def start_sender(device, link, frames):
    """Device frames at their pace (the file's frames, the 02 00 00 00
    frames), held back while silent, until the link closes or a fault."""
    conn = link.conn

    def run():
        interval = num(_opt(device, "interval_ms")) / 1000.0
        t0 = time.monotonic()
        index = 0                 # audio frames due so far
        next_beat = None
        while not conn.stop.is_set():
            now = time.monotonic()
            beat = num(_opt(device, "type2_ms")) / 1000.0
            if beat <= 0:
                next_beat = None
            elif next_beat is None:
                next_beat = now + beat
            if _opt(device, "silence"):
                conn.stop.wait(SILENT_CHECK)
                t0, index = time.monotonic(), 0   # the pace starts again afterwards
                continue
            due = []
            if frames and (index < len(frames) or _opt(device, "loop")):
                at = t0 + index * interval
                if now >= at:
                    if not send_audio(device, link, frames[index % len(frames)]):
                        return
                    index += 1
                    continue
                due.append(at)
            if next_beat is not None:
                if now >= next_beat:
                    if not send_type2(link):
                        return
                    next_beat = now + beat
                    continue
                due.append(next_beat)
            wait = min(due) - time.monotonic() if due else IDLE
            conn.stop.wait(max(0.0, min(wait, IDLE)))

    t = threading.Thread(target=run, daemon=True)
    conn.streams.append(t)
    t.start()


def send_type2(link):
    if link.command != CMD_TALK_V30:
        return True               # a 0x30500 frame has no type word
    link.type2_sent += 1
    return link.conn.send(wire.pack_frame(TYPE2))


def send_audio(device, link, audio):
    """One audio frame (and the 02 00 00 00 frame that follows every n);
    the fault once fault_after frames have gone. False: the link ended."""
    with device.sim.lock:
        type_word = unhex(device.voice["type_word"])
        every = num(device.voice["type2_every"])
        after = device.voice["fault_after"]
        fault = device.voice["fault"]
    if not link.conn.send(pack_audio_frame(link.command, audio, type_word)):
        return False
    link.frames_sent += 1
    if every > 0 and link.frames_sent % every == 0 and not send_type2(link):
        return False
    if after is not None and fault is not None and link.frames_sent >= num(after):
        if fault == "silence":
            with device.sim.lock:
                device.voice["silence"] = True
        else:
            link.conn.close(fault)
            return False
    return True


def serve_link(device, link, size):
    """Reads the client's bytes until the link ends: packets of `size`
    bytes, each logged and kept (and echoed when asked)."""
    conn = link.conn
    while not conn.stop.is_set():
        try:
            data = conn.sock.recv(READ_CHUNK)
        except OSError:
            data = b""
        if not data:
            break
        buf = link.rest + data
        whole = len(buf) - len(buf) % size
        link.rest = buf[whole:]
        for at in range(0, whole, size):
            keep_packet(device, link, buf[at:at + size])
    if link.rest:
        device.add_log(conn, "voice", link.rest, link=conn.id, partial=True,
                       index=len(link.packets))
    conn.close()


def keep_packet(device, link, packet):
    with device.sim.lock:
        index = len(link.packets)
        link.packets.append(packet)
        echo = device.voice["echo"] and not device.voice["silence"]
        type_word = unhex(device.voice["type_word"])
    device.add_log(link.conn, "voice", packet, link=link.conn.id, index=index,
                   mark_ok=packet[:4] == PACKET_MARK)
    if echo:
        link.conn.send(pack_audio_frame(link.command, packet[4:], type_word))


# ---------------------------------------------------------------- control

def _voice_link(d, req):
    with d.sim.lock:
        if req.get("link") is not None:
            want = num(req["link"], "link")
            for l in d.voice_links:
                if l.conn.id == want:
                    return l
            raise ControlError("no voice link %s" % req["link"])
        if not d.voice_links:
            raise ControlError("device %d has had no voice link" % d.id)
        return d.voice_links[-1]


def _describe(link):
    return {"link": link.conn.id, "command": link.command, "channel": link.channel,
            "open": not link.conn.closed, "count": len(link.packets),
            "frames_sent": link.frames_sent, "type2_sent": link.type2_sent}


def c_voice_packets(sim, req):
    """The client packets kept on a voice link (default: the newest), with
    their audio joined; `since` skips the first n, `clear` forgets them."""
    d = sim.device(req)
    link = _voice_link(d, req)
    since = num(req.get("since", 0), "since")
    with sim.lock:
        packets = link.packets[since:]
        out = _describe(link)
        if req.get("clear"):
            link.packets = []
    out["packets"] = [p.hex() for p in packets]
    out["audio"] = b"".join(p[4:] for p in packets).hex()
    return out


def c_voice_wait(sim, req):
    """Waits until a voice link (default: the newest) holds `count` client
    packets, or has closed when `closed` is set."""
    d = sim.device(req)
    count = num(req.get("count", 1), "count")
    closed = bool(req.get("closed", False))
    deadline = time.monotonic() + num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
    with sim.lock:
        while True:
            link = None
            try:
                link = _voice_link(d, req)
            except ControlError:
                if req.get("link") is not None:
                    raise
            if link is not None and (link.conn.closed if closed else len(link.packets) >= count):
                return _describe(link)
            left = deadline - time.monotonic()
            if left <= 0:
                raise ControlError("voice link not ready within the time-out")
            sim.cond.wait(min(left, 0.05))


def register(reg):
    reg.device(init=init, configure=configure, state=state)
    reg.commands([CMD_AUDIO_TYPE], audio_type)
    reg.commands(TALK_COMMANDS, talk)
    reg.control("voice_packets", c_voice_packets)
    reg.control("voice_wait", c_voice_wait)
