"""Live preview: the preview links over TCP, UDP and multicast with their
media stream, the preview keep-alive, PTZ moves, presets and the picture
effect, and the device's RTSP port."""

import os
import random
import socket
import struct
import sys
import threading
import time

import devsim_wire as wire
from devsim_core import BAD_BODY_STATUS, PASS, ControlError, check_loopback, num, unhex

PREVIEW_COMMANDS = {wire.CMD_PREVIEW_TCP, wire.CMD_PREVIEW_UDP, wire.CMD_PREVIEW_MCAST,
                    wire.CMD_PREVIEW_AUDIO, wire.CMD_ZERO_TCP, wire.CMD_ZERO_UDP,
                    wire.CMD_ZERO_MCAST}
CAMERA_COMMANDS = (wire.CMD_PTZ_SPEED, wire.CMD_PRESET, wire.CMD_EFFECT_GET, wire.CMD_EFFECT_SET)
CHANNEL_FIELDS = {"file", "rate", "header"}   # what media.channels may give a channel
SECOND_LINK_STATUS = 12      # the UDP or multicast data port could not be opened
DEFAULT_EFFECT = (128, 128, 128, 128)
MEDIA_DEFAULTS = {
    "file": None,            # stream bytes; None: a counting pattern
    "channels": None,        # {"<channel>": {"file", "rate", "header"}}: a channel's own media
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
            if ":" in media_opt(device, "mcast_group") or device.ipv6:
                self.sock.close()
                raise OSError("IPv6 multicast is not served (loopback has no multicast)")
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                                 socket.inet_aton(media_opt(device, "mcast_if")))
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
            self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
            self.target = (media_opt(device, "mcast_group"), port)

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
        for piece in chunks(dev, conn, limit=num(media_opt(dev, "datagram_max"))):
            fault = stream_fault_due(dev, sent)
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
            if not pace(dev, conn, sent, started):
                return

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


# -- device state ------------------------------------------------------------

def init(device):
    device.rtsp_port = 554
    device.effects = {}
    device.ptz = []
    device.presets = []
    device.media = {}


def configure(device, opts):
    if "rtsp_port" in opts:
        device.rtsp_port = num(opts["rtsp_port"], "rtsp_port")
    if "media" in opts:
        bad = set(opts["media"]) - set(MEDIA_DEFAULTS)
        if bad:
            raise ControlError("unknown media fields: %s" % ", ".join(sorted(bad)))
        path = opts["media"].get("file")
        if path is not None and not os.access(path, os.R_OK):
            raise ControlError("media.file %s cannot be read" % path)
        per_channel = opts["media"].get("channels") or {}
        if not isinstance(per_channel, dict):
            raise ControlError("media.channels must map channel numbers to media fields")
        for ch, fields in per_channel.items():
            num(ch, "media.channels")
            bad = set(fields) - CHANNEL_FIELDS
            if bad:
                raise ControlError("unknown media.channels fields: %s" % ", ".join(sorted(bad)))
            if "file" in fields and not os.access(fields["file"], os.R_OK):
                raise ControlError("media.channels file %s cannot be read" % fields["file"])
        if "mcast_if" in opts["media"]:
            check_loopback(opts["media"]["mcast_if"], "media.mcast_if")
        device.media.update(opts["media"])


def state(device):
    return {"effects": {str(k): v for k, v in device.effects.items()},
            "ptz": list(device.ptz), "presets": list(device.presets)}


def media_opt(device, key, conn=None):
    """A media field; with a preview link, its channel's own value first."""
    with device.sim.lock:
        channel = getattr(conn, "preview_channel", None)
        for ch, fields in (device.media.get("channels") or {}).items():
            if channel is not None and num(ch) == channel and key in fields:
                return fields[key]
        return device.media.get(key, MEDIA_DEFAULTS[key])


# -- commands ----------------------------------------------------------------

def rtsp_port(device, conn, f, body):
    b = bytearray(60)
    struct.pack_into(">H", b, 4, device.rtsp_port)
    return {"status": 1, "body": bytes(b)}


def keepalive(device, conn, f, body):
    """0x30006 on a long link is counted and not answered; elsewhere it is
    an ordinary command."""
    if conn.long_mode is None:
        return PASS
    conn.keepalives += 1
    return None


def camera(device, conn, f, body):
    cmd = f["command"]
    need = {wire.CMD_PTZ_SPEED: 12, wire.CMD_PRESET: 12, wire.CMD_EFFECT_GET: 4,
            wire.CMD_EFFECT_SET: 8}[cmd]
    if len(body) < need:
        return {"status": BAD_BODY_STATUS}
    ch, = struct.unpack_from(">I", body, 0)
    with device.sim.lock:
        if cmd == wire.CMD_PTZ_SPEED:
            code, speed = struct.unpack_from(">II", body, 4)
            device.ptz.append({"channel": ch, "command": code, "speed": speed})
        elif cmd == wire.CMD_PRESET:
            code, index = struct.unpack_from(">II", body, 4)
            device.presets.append({"channel": ch, "command": code, "index": index})
        elif cmd == wire.CMD_EFFECT_SET:
            device.effects[ch] = list(body[4:8])
        else:
            return {"status": 1, "body": bytes(device.effects.get(ch, DEFAULT_EFFECT))}
    return {"status": 1}


def preview(device, conn, f, body):
    """Link reply (u32 header length, the 40-byte media header, u32 port
    offset), then the stream: on this link for TCP and audio, on a UDP or
    multicast socket of its own otherwise."""
    cmd = f["command"]
    channel, stream = wire.parse_preview_body(body)
    if channel is None:
        return {"status": BAD_BODY_STATUS}
    conn.preview_channel = channel
    header = unhex(media_opt(device, "header", conn)) or wire.pack_media_info_header()
    offset = num(media_opt(device, "port_offset"), "port_offset")
    hl = media_opt(device, "header_len")
    reply = {"status": 1, "long": "raw",
             "body": wire.pack_preview_reply_body(header, offset,
                                                  None if hl is None else num(hl))}
    zero = cmd >= 0x130000
    if cmd in (wire.CMD_PREVIEW_UDP, wire.CMD_ZERO_UDP, wire.CMD_PREVIEW_MCAST,
               wire.CMD_ZERO_MCAST):
        mode = "udp" if cmd in (wire.CMD_PREVIEW_UDP, wire.CMD_ZERO_UDP) else "mcast"
        port = wire.second_port(device.port, mode, channel, offset, sub=stream == 1, zero=zero)
        try:
            conn.udp = UdpLink(device, conn, mode, port)
        except OSError as e:
            print("devsim: cannot open the %s data port %d: %s" % (mode, port, e),
                  file=sys.stderr)
            return {"status": SECOND_LINK_STATUS}
        reply["after"] = conn.udp.start
    else:
        reply["after"] = lambda: start_tcp_stream(device, conn)
    return reply


# -- the stream --------------------------------------------------------------

def chunks(device, conn, limit=None):
    """Yields pieces of the media file (or a counting pattern) of varying size:
    the file of the link's channel when it has one."""
    path = media_opt(device, "file", conn)
    lo = max(1, num(media_opt(device, "chunk_min")))
    hi = max(lo, num(media_opt(device, "chunk_max")))
    if limit is not None:
        hi = min(hi, limit)
        lo = min(lo, hi)
    loop = bool(media_opt(device, "loop"))
    rng = random.Random(num(media_opt(device, "seed")) + conn.id)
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


def pace(device, conn, sent, started):
    """Sleeps until `sent` bytes are due at the stream's rate."""
    rate = float(media_opt(device, "rate", conn))
    if rate <= 0:
        return not conn.stop.is_set()
    due = started + sent / rate
    wait = due - time.monotonic()
    if wait > 0:
        return not conn.stop.wait(wait)
    return not conn.stop.is_set()


def stream_fault_due(device, sent):
    after = media_opt(device, "fault_after")
    if after is None or sent < num(after):
        return None
    return media_opt(device, "stream_fault")


def start_tcp_stream(device, conn):
    def run():
        sent = 0
        started = time.monotonic()
        for piece in chunks(device, conn):
            fault = stream_fault_due(device, sent)
            if fault in ("close", "reset"):
                conn.close(fault)
                return
            if fault == "silence":
                return
            while conn.paused.is_set() and not conn.stop.wait(0.02):
                started = time.monotonic() - sent / max(float(media_opt(device, "rate", conn)),
                                                        1.0)
            if not conn.send(piece):
                return
            sent += len(piece)
            if not pace(device, conn, sent, started):
                return
    t = threading.Thread(target=run, daemon=True)
    conn.streams.append(t)
    t.start()


def register(reg):
    reg.device(init=init, configure=configure, state=state)
    reg.commands([wire.CMD_PREVIEW_KEEPALIVE], keepalive, session=False)
    reg.commands([wire.CMD_RTSP_PORT], rtsp_port)
    reg.commands(sorted(PREVIEW_COMMANDS), preview)
    reg.commands(CAMERA_COMMANDS, camera)
