"""Alarm upload links: the arming commands 0x30400 and 0x111020 and the
alarm frames a device pushes on an armed link.

An arming request (its body - 1024 zero bytes or none - is logged like
every request) gets status 1 and makes the connection a framed long link.
The device then sends the frames of its `alarm.frames` option once, or
every `interval_ms` (`count` rounds, 0 = until the link closes), and with
`heartbeat_ms` a type-2 frame at that period. `alarm_push` sends frames on
demand. Frames are packed here from JSON fields with this module's own
layouts (FRAME_LAYOUTS). Faults: `silence` holds everything back on the
armed links; `forget_on_arm` answers the next armings with status 30 and
forgets the user. Refusal, other statuses and closed or reset links come
from the shared set_fault, script and close_link commands."""

import struct
import threading
import time

import devsim_config as config
import devsim_wire as wire
from devsim_core import ControlError, num, unhex

CMD_ALARM = 0x30400
CMD_ALARM_V30 = 0x111020
ARM_COMMANDS = (CMD_ALARM, CMD_ALARM_V30)
NEED_RELOGIN_STATUS = 30
HEARTBEAT_TYPE = 2
IDLE = 0.2                   # longest sleep of a sender between checks
SILENT_CHECK = 0.01          # how often a silent sender looks again

ALARM_DEFAULTS = {
    "frames": [],            # frame definitions sent after every arming
    "interval_ms": 0,        # 0: once; else the rounds' period
    "count": 0,              # rounds with an interval (0: until the link closes)
    "heartbeat_ms": 0,       # a type-2 frame at this period (0: none)
    "silence": False,        # hold back every frame on the armed links
    "forget_on_arm": 0,      # armings still to answer with status 30
}
FRAME_KEYS = {"type", "fields", "hex", "cut", "raw"}


# ---------------------------------------------------------------- layouts
#
# The device records after the frame's length and type words, in the
# layout language of devsim_config (name, offset, kind).

def _entries(prefix, base, size, n):
    return [("%s%d" % (prefix, i), base + size * i, ("bytes", size)) for i in range(n)]


def _ip_record(v31):
    """Type 105 (earliest IP device entries of 112 bytes) or 106 (the V31
    entries of 176 bytes): devices, analogue enable bits, IP channels,
    alarm inputs, alarm outputs."""
    entry = 176 if v31 else 112
    devs = []
    for i in range(32):
        devs += config._dev_entry(i, entry * i, v31)
        if not v31:
            devs.append(("dev%d.gap" % i, entry * i + 72, ("bytes", 4)))  # not read by a client
    base = 32 * entry
    return (devs + [("analog_enable", base, ("bits", 32))]
            + _entries("chan", base + 4, 36, 32)
            + _entries("alarm_in", base + 4 + 36 * 32, 20, 128)
            + _entries("alarm_out", base + 4 + 36 * 32 + 20 * 128, 20, 64))


# record type -> (record size, layout)
FRAME_LAYOUTS = {
    20: (24, [("alarm_type", 0, "u32"), ("input", 4, "u32"), ("outputs", 8, "u32"),
              ("related", 12, "u32"), ("channels", 16, "u32"), ("disks", 20, "u32")]),
    104: (89, [("alarm_type", 0, "u32"), ("inputs", 4, ("bits", 256)),
               ("outputs", 36, ("bits", 128)), ("related", 52, ("bits", 128)),
               ("channels", 68, ("bits", 128)), ("disks", 84, ("bits", 40))]),
    105: (8580, _ip_record(False)),
    106: (10628, _ip_record(True)),
}


def pack_frame_payload(frame_def):
    """One frame's bytes after its length word: u32 type and the record.

    frame_def: {"type", "fields"} packs the type's layout; {"type", "hex"} takes
    the record as given (any type); "cut" keeps only the first n record
    bytes; {"raw": hex} is the whole payload as given (shorter than a type
    word, say)."""
    if not isinstance(frame_def, dict):
        raise ControlError("a frame must be an object")
    bad = set(frame_def) - FRAME_KEYS
    if bad:
        raise ControlError("unknown frame fields: %s" % ", ".join(sorted(bad)))
    if "raw" in frame_def:
        return unhex(frame_def["raw"], "raw")
    rtype = num(frame_def.get("type"), "type")
    if "hex" in frame_def:
        record = unhex(frame_def["hex"])
    elif rtype in FRAME_LAYOUTS:
        size, layout = FRAME_LAYOUTS[rtype]
        buf = bytearray(size)
        fields = frame_def.get("fields", {})
        if not isinstance(fields, dict):
            raise ControlError("fields must be an object")
        config.pack_fields(buf, "alarm type %d" % rtype, layout, fields)
        record = bytes(buf)
    elif frame_def.get("fields"):
        raise ControlError("alarm type %d has no layout; give its hex" % rtype)
    else:
        record = b""
    if "cut" in frame_def:
        record = record[:num(frame_def["cut"], "cut")]
    return struct.pack(">I", rtype & 0xFFFFFFFF) + record


# ---------------------------------------------------------------- device state

def init(device):
    device.alarm = dict(ALARM_DEFAULTS)
    device.alarm_arms = {}       # arming command -> armings answered with status 1
    device.alarm_forgotten = 0


def configure(device, opts):
    if "alarm" not in opts:
        return
    a = opts["alarm"]
    if not isinstance(a, dict):
        raise ControlError("alarm must be an object")
    bad = set(a) - set(ALARM_DEFAULTS)
    if bad:
        raise ControlError("unknown alarm fields: %s" % ", ".join(sorted(bad)))
    if "frames" in a:
        if not isinstance(a["frames"], list):
            raise ControlError("alarm.frames must be a list")
        for frame_def in a["frames"]:
            pack_frame_payload(frame_def)     # refused now rather than at arming
    for k in ("interval_ms", "count", "heartbeat_ms", "forget_on_arm"):
        if k in a:
            num(a[k], "alarm." + k)
    device.alarm.update(a)
    if "silence" in a:
        device.alarm["silence"] = bool(a["silence"])


def alarm_links(device):
    """The device's open armed links, oldest first (under the lock)."""
    return [c for c in device.links.values()
            if c.long_command in ARM_COMMANDS and c.long_mode and not c.closed]


def state(device):
    return {"alarm": {"arms": sum(device.alarm_arms.values()),
                      "arms_by_command": {"%#x" % k: v for k, v in device.alarm_arms.items()},
                      "forgotten": device.alarm_forgotten,
                      "links": len(alarm_links(device)),
                      "silence": device.alarm["silence"]}}


def _opt(device, key):
    with device.sim.lock:
        return device.alarm[key]


# ---------------------------------------------------------------- arming

def arm(device, conn, f, body):
    with device.sim.lock:
        if num(device.alarm["forget_on_arm"]) > 0:
            device.alarm["forget_on_arm"] = num(device.alarm["forget_on_arm"]) - 1
            device.sessions.pop(f["user_id"], None)
            device.alarm_forgotten += 1
            return {"status": NEED_RELOGIN_STATUS}
        cmd = f["command"]
        device.alarm_arms[cmd] = device.alarm_arms.get(cmd, 0) + 1
        frames = [pack_frame_payload(s) for s in device.alarm["frames"]]
        interval = num(device.alarm["interval_ms"])
        count = num(device.alarm["count"])
    return {"status": 1, "long": "frames",
            "after": lambda: start_sender(device, conn, frames, interval, count, heartbeat=True)}


def start_sender(device, conn, frames, interval_ms, count, heartbeat):
    """Sends the frames once, or every interval_ms for count rounds (0:
    until the link closes), and the heartbeats when asked; everything waits
    while the device is silent."""
    interval = interval_ms / 1000.0

    def run():
        next_round = time.monotonic() if frames else None
        rounds = 0
        next_beat = None
        while not conn.stop.is_set():
            now = time.monotonic()
            hb = num(_opt(device, "heartbeat_ms")) / 1000.0 if heartbeat else 0
            if hb <= 0:
                next_beat = None
            elif next_beat is None:
                next_beat = now + hb
            if _opt(device, "silence"):
                conn.stop.wait(SILENT_CHECK)
                continue
            if next_round is not None and now >= next_round:
                for payload in frames:
                    if not conn.send(wire.pack_frame(payload)):
                        return
                rounds += 1
                if interval > 0 and (count == 0 or rounds < count):
                    next_round = now + interval
                else:
                    next_round = None
            if next_beat is not None and now >= next_beat:
                if not conn.send(wire.pack_frame(struct.pack(">I", HEARTBEAT_TYPE))):
                    return
                next_beat = now + hb
            if next_round is None and not heartbeat:
                return
            due = [t for t in (next_round, next_beat) if t is not None]
            wait = min(due) - time.monotonic() if due else IDLE
            conn.stop.wait(max(0.0, min(wait, IDLE)))

    t = threading.Thread(target=run, daemon=True)
    conn.streams.append(t)
    t.start()


# ---------------------------------------------------------------- control

def c_alarm_push(sim, req):
    """Frames on an armed link (default: the newest open one), now or every
    interval_ms for count rounds."""
    d = sim.device(req)
    with sim.lock:
        if req.get("link") is not None:
            conn = d.links.get(num(req["link"], "link"))
            if conn is None or conn.long_command not in ARM_COMMANDS:
                raise ControlError("no alarm link %s" % req["link"])
        else:
            links = alarm_links(d)
            if not links:
                raise ControlError("device %d has no open alarm link" % d.id)
            conn = links[-1]
    frame_defs = req.get("frames")
    if not isinstance(frame_defs, list):
        raise ControlError("frames must be a list")
    frames = [pack_frame_payload(s) for s in frame_defs]
    interval = num(req.get("interval_ms", 0), "interval_ms")
    if interval > 0:
        start_sender(d, conn, frames, interval, num(req.get("count", 0), "count"),
                     heartbeat=False)
        return {"link": conn.id, "sent": 0}
    for payload in frames:
        if not conn.send(wire.pack_frame(payload)):
            raise ControlError("link %d is closed" % conn.id)
    return {"link": conn.id, "sent": len(frames)}


def register(reg):
    reg.device(init=init, configure=configure, state=state)
    reg.commands(ARM_COMMANDS, arm)
    reg.control("alarm_push", c_alarm_push)
