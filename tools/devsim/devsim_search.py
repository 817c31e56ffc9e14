"""Record-file and log search links.

A search request of a logged-in user gets status 1 (no body) and makes the
connection a framed long link. The device then sends, each frame as a
big-endian length word counting itself and a u32 packet type:

- packet 25 (still searching), unless `search.searching` is false;
- the result records in packets 27: u32 record count, then the records,
  `search.packet_records` records a packet;
- packet 26 (done), unless `search.done` is false.

Record files (0x111040 with 80-byte records, 0x30100 with 44-byte records)
come from the channel's `recordings`: the records whose span overlaps the
asked span, of the asked type (0xFF all) and, for 0x111040, lock state
(0xFF all). Every other search command (and a record-file command given
`search.results`) sends the records scripted as hex for it. Faults: a count
word beyond what the packet holds (`extra_count`), and after
`fault_after` result packets silence, close or reset (`fault`).

Everything is packed and parsed here from the wire tables, with no code of
the client."""

import calendar
import datetime
import struct
import threading

import devsim_wire as wire
from devsim_core import BAD_BODY_STATUS, ControlError, num, unhex

CMD_FIND_FILE_OLD = 0x30100
CMD_FIND_FILE = 0x111040
RECORD_FILE_COMMANDS = (CMD_FIND_FILE_OLD, CMD_FIND_FILE)
# The other file searches and the log searches: bodies logged, records scripted.
OTHER_COMMANDS = (0x90410, 0x90413, 0x1110C1, 0x1110F0, 0x111148, 0x111158, 0x30D06, 0x30D21,
                  0x116003, 0x115004, 0x11500A, 0x11500B,
                  0x30E00, 0x111000, 0x111001, 0x111002, 0x111003, 0x11500C, 0x11501F)
SEARCH_COMMANDS = RECORD_FILE_COMMANDS + OTHER_COMMANDS

PACKET_SEARCHING = 25
PACKET_DONE = 26
PACKET_RECORDS = 27

ALL = 0xFF
NAME_LEN = 32
CARD_LEN = 32
REQUEST_LOG_KEEP = 64

SEARCH_DEFAULTS = {
    "packet_records": 100,   # records per result packet
    "searching": True,       # packet 25 before the records
    "done": True,            # packet 26 after them
    "interval_ms": 0,        # pause before every packet
    "extra_count": 0,        # added to the count word of every result packet
    "fault_after": None,     # result packets sent before the fault
    "fault": "silence",      # silence, close or reset
    "results": {},           # command -> list of hex records
}
RECORDING_DEFAULTS = {"size": 0, "type": 0, "locked": 0, "card": ""}
FAULTS = ("silence", "close", "reset")


# ---------------------------------------------------------------- times

def utc_fields(seconds):
    """The six fields (year .. second) of seconds since 1970 in UTC."""
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return [t.year, t.month, t.day, t.hour, t.minute, t.second]


def fields_seconds(fields):
    """Seconds since 1970 of six UTC fields; None when they are no date."""
    y, mo, d, h, mi, s = fields
    if not 1 <= mo <= 12:
        return None
    try:
        return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))
    except (ValueError, OverflowError):
        return None


# ---------------------------------------------------------------- requests

def parse_record_file_request(command, body):
    """The fields of a record-file search body; None when it is too short.

    0x111040 (88 bytes): channel, file type, lock state, use-card flag,
    20-byte card, start and stop (six u32 each) at 36 and 60, option byte at
    84. 0x30100 (80 bytes): channel, file type, use-card flag, card at 12,
    start at 32, stop at 56 (no lock state)."""
    if command == CMD_FIND_FILE:
        if len(body) < 88:
            return None
        channel, ftype, lock, use_card = struct.unpack_from(">iIII", body, 0)
        card, start_at, stop_at = body[16:36], 36, 60
        option = body[84]
    else:
        if len(body) < 80:
            return None
        channel, ftype, use_card = struct.unpack_from(">iII", body, 0)
        lock, option = None, None
        card, start_at, stop_at = body[12:32], 32, 56
    return {"command": command, "channel": channel, "file_type": ftype, "lock": lock,
            "use_card": use_card, "card": card.hex(),
            "start": list(struct.unpack_from(">6I", body, start_at)),
            "stop": list(struct.unpack_from(">6I", body, stop_at)), "option": option}


def matching_recordings(device, req):
    """The channel's recordings that overlap the asked span (ends included)
    and match its type and lock state."""
    recs = device.recordings.get(req["channel"], [])
    lo, hi = fields_seconds(req["start"]), fields_seconds(req["stop"])
    if lo is None or hi is None:
        return []
    out = []
    for r in recs:
        if r["start"] > hi or r["stop"] < lo:
            continue
        if req["file_type"] != ALL and r["type"] != req["file_type"]:
            continue
        if req["lock"] is not None and req["lock"] != ALL and int(r["locked"]) != req["lock"]:
            continue
        out.append(r)
    return out


# ---------------------------------------------------------------- records

def _text(value, width, name):
    raw = value.encode() if isinstance(value, str) else bytes(value)
    if len(raw) > width:
        raise ControlError("%s is longer than %d bytes" % (name, width))
    return raw + bytes(width - len(raw))


def pack_record(command, rec):
    """One device record of a record-file search.

    0x111040 (80 bytes): name (32, zero-padded, may fill all 32), u32 start,
    u32 stop (seconds since 1970), u32 size, card (32), u8 locked, 3 zero
    bytes. 0x30100 (44 bytes): name, start, stop, size."""
    head = _text(rec["name"], NAME_LEN, "name") + struct.pack(
        ">III", rec["start"], rec["stop"], rec["size"])
    if command == CMD_FIND_FILE_OLD:
        return head
    return head + _text(rec["card"], CARD_LEN, "card") + bytes([int(rec["locked"]) & 0xFF]) \
        + bytes(3)


def pack_packet(ptype, body=b""):
    return wire.pack_frame(struct.pack(">I", ptype) + body)


def result_packets(records, per_packet, extra_count):
    """Packets 27 of the records, per_packet a packet, each count word
    raised by extra_count."""
    out = []
    for i in range(0, len(records), per_packet):
        chunk = records[i:i + per_packet]
        out.append(pack_packet(PACKET_RECORDS, struct.pack(">I", (len(chunk) + extra_count)
                                                           & 0xFFFFFFFF) + b"".join(chunk)))
    return out


# ---------------------------------------------------------------- device state

def _check_recording(channel, rec):
    if not isinstance(rec, dict):
        raise ControlError("recordings of channel %d must be objects" % channel)
    for k in ("name", "start", "stop"):
        if k not in rec:
            raise ControlError("a recording of channel %d lacks %r" % (channel, k))
    out = dict(RECORDING_DEFAULTS)
    out.update(rec)                   # fields of other families stay as given
    if not isinstance(out["name"], str) or not isinstance(out["card"], str):
        raise ControlError("recording name and card must be text")
    _text(out["name"], NAME_LEN, "recording name")
    _text(out["card"], CARD_LEN, "recording card")
    for k in ("start", "stop", "size"):
        out[k] = num(out[k], "recording " + k)
        if not 0 <= out[k] <= 0xFFFFFFFF:
            raise ControlError("recording %s must fit 32 bits" % k)
    out["type"] = num(out["type"], "recording type")
    out["locked"] = num(out["locked"], "recording locked")
    return out


def parse_recordings(value):
    """{channel: [records]} from the option (keys are channel numbers)."""
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise ControlError("recordings must be an object of channel -> list")
    out = {}
    for k, recs in value.items():
        channel = num(k, "recordings channel")
        if not isinstance(recs, list):
            raise ControlError("recordings of channel %d must be a list" % channel)
        out[channel] = [_check_recording(channel, r) for r in recs]
    return out


def _check_search(s):
    if not isinstance(s, dict):
        raise ControlError("search must be an object")
    bad = set(s) - set(SEARCH_DEFAULTS)
    if bad:
        raise ControlError("unknown search fields: %s" % ", ".join(sorted(bad)))
    if "packet_records" in s and num(s["packet_records"], "search.packet_records") < 1:
        raise ControlError("search.packet_records must be at least 1")
    for k in ("interval_ms", "extra_count"):
        if k in s:
            num(s[k], "search." + k)
    if s.get("fault_after") is not None:
        num(s["fault_after"], "search.fault_after")
    if "fault" in s and s["fault"] not in FAULTS:
        raise ControlError("search.fault must be one of %s" % ", ".join(FAULTS))
    results = {}
    for k, recs in s.get("results", {}).items():
        if not isinstance(recs, list):
            raise ControlError("search.results[%s] must be a list of hex records" % k)
        results[num(k, "search.results command")] = [unhex(r, "search.results record")
                                                     for r in recs]
    return results


def init(device):
    device.recordings = {}
    device.search = dict(SEARCH_DEFAULTS)
    device.search_results = {}
    device.search_requests = []
    device.search_counts = {}


def configure(device, opts):
    if "recordings" in opts:
        device.recordings = parse_recordings(opts["recordings"])
    if "search" in opts:
        s = opts["search"]
        results = _check_search(s)
        device.search.update(s)
        if "results" in s:
            device.search_results = results


def search_links(device):
    return [c for c in device.links.values()
            if c.long_command in SEARCH_COMMANDS and c.long_mode and not c.closed]


def state(device):
    return {"search": {"requests": list(device.search_requests),
                       "searches": sum(device.search_counts.values()),
                       "by_command": {"%#x" % k: v for k, v in device.search_counts.items()},
                       "links": len(search_links(device)),
                       "channels": sorted(device.recordings)}}


# ---------------------------------------------------------------- answering

def search(device, conn, f, body):
    command = f["command"]
    parsed = None
    if command in RECORD_FILE_COMMANDS:
        parsed = parse_record_file_request(command, body)
        if parsed is None:
            return {"status": BAD_BODY_STATUS}
    with device.sim.lock:
        opts = dict(device.search)
        device.search_counts[command] = device.search_counts.get(command, 0) + 1
        if parsed is not None:
            device.search_requests.append(parsed)
            del device.search_requests[:-REQUEST_LOG_KEEP]
        if command in device.search_results:
            records = list(device.search_results[command])
        elif parsed is not None:
            records = [pack_record(command, r) for r in matching_recordings(device, parsed)]
        else:
            records = []
    packets = result_packets(records, num(opts["packet_records"]), num(opts["extra_count"]))
    return {"status": 1, "long": "frames",
            "after": lambda: start_sender(conn, packets, opts)}


def start_sender(conn, packets, opts):
    interval = num(opts["interval_ms"]) / 1000.0
    fault_after = opts.get("fault_after")
    fault_after = None if fault_after is None else num(fault_after)

    def send(data):
        if interval > 0 and conn.stop.wait(interval):
            return False
        return conn.send(data)

    def run():
        if opts["searching"] and not send(pack_packet(PACKET_SEARCHING)):
            return
        for i, p in enumerate(packets):
            if fault_after is not None and i >= fault_after:
                break
            if not send(p):
                return
        if fault_after is not None and fault_after <= len(packets):
            if opts["fault"] != "silence":
                conn.close(opts["fault"])
            return                     # silence: the link stays open, nothing more
        if opts["done"]:
            send(pack_packet(PACKET_DONE))

    t = threading.Thread(target=run, daemon=True)
    conn.streams.append(t)
    t.start()


# ---------------------------------------------------------------- control

def c_search_records(sim, req):
    """A channel's recordings as the device holds them, with the six UTC
    fields of each start and stop (Python's datetime expansion)."""
    d = sim.device(req)
    channel = num(req.get("channel"), "channel")
    first = num(req.get("first", 0), "first")
    count = req.get("count")
    with sim.lock:
        recs = list(d.recordings.get(channel, []))
    recs = recs[first:] if count is None else recs[first:first + num(count, "count")]
    out = []
    for r in recs:
        e = {k: r[k] for k in ("name", "start", "stop", "size", "type", "locked", "card")}
        e["start_utc"] = utc_fields(r["start"])
        e["stop_utc"] = utc_fields(r["stop"])
        out.append(e)
    return {"records": out}


def register(reg):
    reg.device(init=init, configure=configure, state=state)
    reg.commands(SEARCH_COMMANDS, search)
    reg.control("search_records", c_search_records)
