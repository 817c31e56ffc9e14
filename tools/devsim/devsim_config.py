"""Configuration get and set: the device's configuration store (one set of
records per channel, or one per device for records without a channel),
packed and parsed here from the wire layouts; the commands are served by
protocol version, writes are checked (channel word, body and record
lengths) and kept; the compression ability reply.

Records are addressed by name (RECORDS) and read or written by field over
the control commands config_get and config_set; config_fault pads or
mislabels the replies of one command. config_encode gives, for any record
of devsim_cfgrecords, its wire and caller forms for random field values."""

import struct

import devsim_cfgrecords as cfgrec
from devsim_core import BAD_BODY_STATUS, ControlError, num, unhex

NOT_SUPPORTED_STATUS = 13    # the device does not know the command
BAD_CHANNEL_STATUS = 7       # no such channel
BAD_LENGTH_STATUS = 6        # the record's own length word is wrong
CMD_ABILITY = 0x1110D0

# ---------------------------------------------------------------- layouts
#
# A layout is a list of (name, offset, kind); kinds: "u8", "u16", "u32"
# (big-endian), "i32", ("bytes", n), ("bits", n) (flag i in bit i % 8 of byte
# i // 8), "ip4r" (IPv4, first octet in the last byte), "ip4" (network
# order), "ip6" (16 bytes).


def _block(prefix, base, long_form):
    f = [(prefix + "stream_type", base, "u8"), (prefix + "resolution", base + 1, "u8"),
         (prefix + "bitrate_type", base + 2, "u8"), (prefix + "quality", base + 3, "u8"),
         (prefix + "bitrate", base + 4, "u32"), (prefix + "frame_rate", base + 8, "u32")]
    if long_form in ("ex", "v30"):
        f += [(prefix + "interval", base + 12, "u16"), (prefix + "bp_frame", base + 14, "u8"),
              (prefix + "res1", base + 15, "u8")]
    if long_form == "v30":
        f += [(prefix + "video_enc", base + 16, "u8"), (prefix + "audio_enc", base + 17, "u8"),
              (prefix + "res", base + 18, ("bytes", 10))]
    return f


def _dev_entry(i, base, v31):
    p = "dev%d." % i
    if v31:
        return [(p + "bytes", base, ("bytes", 4)), (p + "user", base + 4, ("bytes", 32)),
                (p + "password", base + 36, ("bytes", 16)),
                (p + "domain", base + 52, ("bytes", 64)), (p + "ip", base + 116, "ip4r"),
                (p + "ip6", base + 120, "ip6"), (p + "port", base + 140, "u16"),
                (p + "reserved", base + 142, ("bytes", 34))]
    return [(p + "enable", base, "u32"), (p + "user", base + 4, ("bytes", 32)),
            (p + "password", base + 36, ("bytes", 16)), (p + "ip", base + 52, "ip4r"),
            (p + "ip6", base + 56, "ip6"), (p + "port", base + 76, "u16"),
            (p + "reserved", base + 78, ("bytes", 34))]


def _chan_entries(base, n=32):
    return [("chan%d" % i, base + 36 * i, ("bytes", 36)) for i in range(n)]


def _schedule(segments):
    f = [("switch", 4, "u32")]
    for d in range(7):
        f += [("day%d.all" % d, 8 + 4 * d, "u16"), ("day%d.type" % d, 10 + 4 * d, "u8")]
        for s in range(segments):
            o = 36 + 8 * (segments * d + s)
            f += [("seg%d.%d.time" % (d, s), o, ("bytes", 4)), ("seg%d.%d.type" % (d, s), o + 4, "u8")]
    t = 36 + 8 * 7 * segments
    f += [("record_time", t, "u32"), ("pre_record_time", t + 4, "u32")]
    if segments == 8:
        f += [("duration", 492, "u32"), ("redundancy", 496, "u8"), ("audio", 497, "u8")]
    return f


def _v40():
    f = [("head%d" % k, 4 + 4 * k, "u32") for k in range(4)]
    f.append(("analog_enable", 20, ("bits", 64)))
    for i in range(64):
        f += _dev_entry(i, 28 + 176 * i, True)
    for i in range(64):
        f += [("mode%d.type" % i, 11292 + 256 * i, "u8"),
              ("mode%d.record" % i, 11292 + 256 * i + 4, ("bytes", 252))]
    return f


# name -> (wire size, has a channel, layout)
RECORDS = {
    "comp_v30": (116, True, _block("main.", 4, "v30") + _block("res.", 32, "v30")
                 + _block("event.", 60, "v30") + _block("net.", 88, "v30")),
    "comp": (28, True, _block("record.", 4, "short") + _block("net.", 16, "short")),
    "comp_event": (28, True, _block("record.", 4, "short") + _block("net.", 16, "short")),
    "comp_ex": (36, True, _block("record.", 4, "ex") + _block("net.", 20, "ex")),
    "talk_audio": (8, False, [("encoding", 0, "u8")]),
    "ip_old": (4744, False, sum((_dev_entry(i, 4 + 112 * i, False) for i in range(32)), [])
               + [("analog_enable", 3588, ("bits", 32))] + _chan_entries(3592)),
    "ip_v31": (6792, False, sum((_dev_entry(i, 4 + 176 * i, True) for i in range(32)), [])
               + [("analog_enable", 5636, ("bits", 32))] + _chan_entries(5640)),
    "ip_v40": (27696, True, _v40()),
    "record": (268, True, _schedule(4)),
    "record_v30": (508, True, _schedule(8)),
}


# The records of the other families, by store name: the record layout and
# whether the record is kept per channel.
FAMILY_RECORDS = {
    "device": ("g_fConDeviceStru", False),
    "device_v40": ("g_fConDeviceV40Stru", False),
    "net": ("g_fConNetStru", False),
    "net_other": ("g_fConNetStru_Other", False),
    "net_v30": ("g_fConV30NetCfg", False),
    "net_multi": ("g_fConMultiCardNetCfg", False),
    "net_app": ("g_fConNETAPPStru", False),
    "pic": ("g_fConPicStru", True),
    "pic_short": ("g_fConPicStru_196", True),
    "pic_ex": ("g_fConPicStru_EX", True),
    "pic_v30": ("g_fConV30PicCfg", True),
    "osd": ("g_fConShowString", True),
    "osd_ex": ("g_fConShowString_EX", True),
    "osd_v30": ("g_fConV30ShowString", True),
    "video_out": ("g_fConVideoOutStru", False),
    "video_out_v30": ("g_fConV30VideoOut", False),
    "preview": ("g_fConPreviewStru", True),
    "preview_v30": ("g_fConV30PreviewStru", True),
    "aux_out": ("g_fConAuxOutStru", False),
    "aux_out_v30": ("g_fConV30AuxOutStru", False),
    "users": ("g_fConUserStru", False),
    "users_ex": ("g_fConUserStru_EX", False),
    "users_v30": ("g_fConV30UserStru", False),
    "alarm_in": ("g_fConAlarmInStru", True),
    "alarm_in_v30": ("g_fConV30AlarmInCfg", True),
    "alarm_out": ("g_fConAlarmOutStru", True),
    "alarm_out_v30": ("g_fConV30AlarmOutCfg", True),
    "exception": ("g_fConExceptionStru", False),
    "exception_v30": ("g_fConV30ExceptionStru", False),
    "decoder": ("g_fConDecoderStru", True),
    "decoder_raw": ("g_fConDecoderStru_raw", True),
    "decoder_v30": ("g_fConV30DecoderStru", True),
    "rs232": ("g_fConSerialStru", False),
    "rs232_v30": ("g_fConV30RS232Cfg", False),
    "zone": ("g_fConZoneAndDSTStru", False),
    "time": ("ConvertTimeStru", False),
    "ntp": ("g_fConNTPStru", False),
    "ddns": ("g_fConDDNSStru", False),
    "ddns_ex": ("g_fConDDNSEXStru", False),
    "ddns_v30": ("g_fConDDNSV30Stru", False),
    "email_para": ("g_fConEMAILStru", False),
    "email": ("g_fConUTCEmailCfg", False),
    "email_v30": ("g_fConEmailCfgStru", False),
    "nfs": ("g_fConNfsCfg", False),
    "net_disk": ("g_fConV30NfsCfg", False),
    "cruise": ("g_fConCruisePara", True),
    "ip_alarm_in": ("g_fConIpAlarmIncfg", False),
    "ip_alarm_out": ("g_fConIpAlarmOutcfg", False),
    "disks": ("g_fConHDcfg", False),
    "disk_groups": ("g_fConHDGroupcfg", False),
}

for _name, (_routine, _per_channel) in FAMILY_RECORDS.items():
    _rec = cfgrec.RECORDS[_routine]
    RECORDS[_name] = (_rec.wire, _per_channel, cfgrec.wire_layout(_rec))

# Records without a length word of their own.
NO_LENGTH = {"talk_audio"} | {n for n, (r, _) in FAMILY_RECORDS.items()
                              if cfgrec.RECORDS[r].length != "both"}


def _new_from(v):
    return v >= 0x0300209C


def _ex_known(v):
    return v >= 0x01061A0E and v != 0x0200191B


V40_TYPES = {179, 199, 200, 201, 202, 203, 2301}
EX_FROM_ABOVE = 0x0104155D        # the EX user and picture records
DEVICE_V40_FROM_ABOVE = 0x040028C0
PIC_SHORT_UP_TO = 0x010214CE      # the 196-byte picture form
DECODER_FLAGS_FROM = 0x0104155E   # the decoder record's 128 flags


def _v(d):
    return d.info["protocol_version"]


def _always(d):
    return True


def _v30(d):
    return _new_from(_v(d))


def _old_pic(d):
    return "pic_short" if _v(d) <= PIC_SHORT_UP_TO else "pic"


def _old_decoder(d):
    return "decoder" if _v(d) >= DECODER_FLAGS_FROM else "decoder_raw"


# get command -> (record or record(device), served(device)[, channel word in
# the body: default the record's own]); the set command is one above.
COMMANDS = {
    0x110040: ("comp_v30", lambda d: _new_from(d.info["protocol_version"])
               or d.info["protocol_version"] == 0x020224D1),
    0x20210: ("comp", lambda d: True),
    0x20212: ("comp_event", lambda d: True),
    0x20218: ("comp_ex", lambda d: _ex_known(d.info["protocol_version"])),
    0x110042: ("talk_audio", lambda d: True),
    0x110150: ("ip_old", lambda d: True),
    0x110152: ("ip_v31", lambda d: d.info["protocol_version"] > 0x030125DD),
    0x110154: ("ip_v40", lambda d: d.info["ext_type"] in V40_TYPES),
    0x20220: ("record", lambda d: True),
    0x110060: ("record_v30", lambda d: _new_from(d.info["protocol_version"])),
    # the old generation
    0x20000: ("device", _always),
    0x20100: ("net", _always),
    0x20110: ("net_app", _always),
    0x20120: ("net_other", _always),
    0x20200: (_old_pic, _always),
    0x20202: ("pic_ex", lambda d: _v(d) > EX_FROM_ABOVE),
    0x20230: ("osd", _always),
    0x20232: ("osd_ex", _always),
    0x20240: ("video_out", _always),
    0x20250: ("preview", _always),
    0x20260: ("aux_out", _always),
    0x20300: ("users", _always),
    0x20302: ("users_ex", lambda d: _v(d) > EX_FROM_ABOVE),
    0x20400: ("alarm_in", _always),
    0x20410: ("alarm_out", _always),
    0x20420: ("exception", _always),
    0x20500: (_old_decoder, _always),
    0x20510: ("rs232", _always),
    0x20600: ("zone", _always),
    0x20610: ("time", _always),
    0x20620: ("ntp", _always),
    0x20630: ("ddns", _always),
    0x20632: ("ddns_ex", _always),
    0x20640: ("email_para", _always),
    0x20642: ("email", _always),
    0x20650: ("nfs", _always),
    # the V30 generation
    0x110000: ("net_v30", _v30),
    0x110002: ("pic_v30", _v30),
    0x110006: ("users_v30", _v30),
    0x110010: ("ddns_v30", _v30),
    0x110012: ("email_v30", _v30),
    0x110020: ("cruise", _v30),
    0x110024: ("alarm_in_v30", _v30),
    0x110026: ("alarm_out_v30", _v30),
    0x110028: ("video_out_v30", _v30),
    0x110030: ("osd_v30", _v30),
    0x110032: ("aux_out_v30", _v30),
    0x110034: ("exception_v30", _v30),
    0x110036: ("rs232_v30", _v30),
    0x110038: ("net_disk", _v30),
    0x110048: ("preview_v30", _v30),
    0x110046: ("decoder_v30", _v30),
    0x110156: ("ip_alarm_in", _v30),
    0x110158: ("ip_alarm_out", _v30),
    0x111008: ("device_v40", lambda d: _v(d) > DEVICE_V40_FROM_ABOVE),
    0x111050: ("disks", _v30),
    0x111054: ("disk_groups", _v30),
    0x111082: ("net_multi", lambda d: _v30(d) and d.info["support1"] & 0x08),
    0x1110CB: ("preview_v30", _v30),
    0x116119: ("disks", lambda d: d.info["support2"] & 0x10, True),
}


def _command(device, cmd):
    """(record, served, channel word in the body) of a read or write command."""
    entry = COMMANDS[cmd]
    name = entry[0](device) if callable(entry[0]) else entry[0]
    channel = entry[2] if len(entry) > 2 else RECORDS[name][1]
    return name, entry[1], channel


def _ip4_pack(text, reversed_order):
    b = bytes(int(x) for x in text.split(".")) if text else b"\0\0\0\0"
    if len(b) != 4:
        raise ControlError("bad IPv4 address %r" % text)
    return b[::-1] if reversed_order else b


def pack_field(buf, offset, kind, value, xor=0):
    if kind == "u8":
        buf[offset] = num(value) & 0xFF
    elif kind == "u16":
        struct.pack_into(">H", buf, offset, num(value) & 0xFFFF)
    elif kind == "u32":
        struct.pack_into(">I", buf, offset, num(value) & 0xFFFFFFFF)
    elif kind == "i32":
        struct.pack_into(">i", buf, offset, num(value))
    elif kind in ("ip4r", "ip4"):
        buf[offset:offset + 4] = _ip4_pack(value, kind == "ip4r")
    elif kind == "ip6":
        import socket
        buf[offset:offset + 16] = socket.inet_pton(socket.AF_INET6, value) if value else bytes(16)
    elif kind[0] == "bytes":
        data = unhex(value)
        if len(data) > kind[1]:
            raise ControlError("%d bytes do not fit a field of %d" % (len(data), kind[1]))
        buf[offset:offset + kind[1]] = data.ljust(kind[1], b"\0")
    elif kind[0] == "scr":
        data = unhex(value)
        if len(data) > kind[1]:
            raise ControlError("%d bytes do not fit a field of %d" % (len(data), kind[1]))
        buf[offset:offset + kind[1]] = cfgrec._scramble(data.ljust(kind[1], b"\0"), xor)
    elif kind[0] == "bits":
        flags = list(value)
        out = bytearray((kind[1] + 7) // 8)
        for i, f in enumerate(flags[:kind[1]]):
            if f:
                out[i // 8] |= 1 << (i % 8)
        buf[offset:offset + len(out)] = out
    elif kind[0] == "wbits":
        _, n, first = kind
        word, = struct.unpack_from(">I", buf, offset)
        mask = ((1 << n) - 1) << first
        word &= ~mask & 0xFFFFFFFF
        for i, f in enumerate(list(value)[:n]):
            if f:
                word |= 1 << (first + i)
        struct.pack_into(">I", buf, offset, word)
    else:
        raise ControlError("unknown field kind %r" % (kind,))


def parse_field(buf, offset, kind, xor=0):
    if kind == "u8":
        return buf[offset]
    if kind == "u16":
        return struct.unpack_from(">H", buf, offset)[0]
    if kind == "u32":
        return struct.unpack_from(">I", buf, offset)[0]
    if kind == "i32":
        return struct.unpack_from(">i", buf, offset)[0]
    if kind in ("ip4r", "ip4"):
        b = bytes(buf[offset:offset + 4])
        return ".".join(str(x) for x in (b[::-1] if kind == "ip4r" else b))
    if kind == "ip6":
        import socket
        return socket.inet_ntop(socket.AF_INET6, bytes(buf[offset:offset + 16]))
    if kind[0] == "bytes":
        return bytes(buf[offset:offset + kind[1]]).hex()
    if kind[0] == "scr":
        return cfgrec._scramble(bytes(buf[offset:offset + kind[1]]), xor).hex()
    if kind[0] == "bits":
        n = kind[1]
        return [(buf[offset + i // 8] >> (i % 8)) & 1 for i in range(n)]
    if kind[0] == "wbits":
        word, = struct.unpack_from(">I", buf, offset)
        return [(word >> (kind[2] + i)) & 1 for i in range(kind[1])]
    raise ControlError("unknown field kind %r" % (kind,))


def pack_fields(buf, name, layout, fields, xor=0):
    """Packs fields (by name) of a layout into buf; byte fields take text
    or "hex:..."."""
    by_name = {f[0]: f for f in layout}
    for k, v in fields.items():
        if k not in by_name:
            raise ControlError("record %s has no field %r" % (name, k))
        _, off, kind = by_name[k]
        if isinstance(v, str) and kind[0] in ("bytes", "scr") and v.startswith("hex:"):
            v = v[4:]
        elif isinstance(v, str) and kind[0] in ("bytes", "scr"):
            v = v.encode().hex()
        pack_field(buf, off, kind, v, xor)


def pack(name, fields, base=None, xor=0):
    size, _, layout = RECORDS[name]
    buf = bytearray(base) if base is not None else bytearray(size)
    if base is None:
        # An empty name or password travels scrambled like any other.
        for _, off, kind in layout:
            if kind[0] == "scr":
                buf[off:off + kind[1]] = cfgrec._scramble(bytes(kind[1]), xor)
    if name not in NO_LENGTH:
        struct.pack_into(">I", buf, 0, size)
    pack_fields(buf, name, layout, fields, xor)
    return bytes(buf)


def parse(name, data, xor=0):
    _, _, layout = RECORDS[name]
    out = {} if name in NO_LENGTH else {"length": struct.unpack_from(">I", data, 0)[0]}
    for fname, off, kind in layout:
        out[fname] = parse_field(data, off, kind, xor)
    return out


def _xor(sim):
    secrets = sim.secrets or {}
    return secrets.get("simple_xor", 0)


# ---------------------------------------------------------------- defaults

def _default_block(main):
    return {"stream_type": 3, "resolution": 19 if main else 1, "bitrate_type": 1,
            "quality": 2, "bitrate": 23 if main else 11, "frame_rate": 0}


def default_record(device, name, channel):
    fields = {}
    if name in ("comp_v30", "comp", "comp_event", "comp_ex"):
        prefixes = {"comp_v30": ("main.", "res.", "event.", "net."),
                    "comp": ("record.", "net."), "comp_event": ("record.", "net."),
                    "comp_ex": ("record.", "net.")}[name]
        for p in prefixes:
            for k, v in _default_block(p in ("main.", "record.", "event.")).items():
                fields[p + k] = v
            if name in ("comp_v30", "comp_ex"):
                fields[p + "interval"] = 50
                fields[p + "bp_frame"] = 2
        fields["main.video_enc" if name == "comp_v30" else "record.resolution"] = \
            1 if name == "comp_v30" else 19
    elif name == "talk_audio":
        fields["encoding"] = 2
    elif name in ("ip_old", "ip_v31"):
        n = device.info["channels"]
        fields["analog_enable"] = [1 if i < n else 0 for i in range(32)]
    elif name == "ip_v40":
        fields["head0"] = 1
        fields["head1"] = device.info["channels"]
    return pack(name, fields, xor=_xor(device.sim))


# ---------------------------------------------------------------- device

def init(device):
    device.config = {}          # (record, channel or None) -> bytes
    device.config_faults = {}   # get command -> {"pad": n, "length_delta": d}
    device.ip_channels = 0
    device.ability = None       # None: DEFAULT_ABILITY


def configure(device, opts):
    if "ip_channels" in opts:
        device.ip_channels = num(opts["ip_channels"], "ip_channels")
    if "ability" in opts:
        device.ability = _check_ability(opts["ability"])


def state(device):
    return {"config_records": sorted("%s/%s" % k for k in device.config)}


def _channel_ok(device, ch):
    first = device.info["first_channel"]
    n = device.info["channels"]
    return first <= ch < first + n or first + 32 <= ch < first + 32 + device.ip_channels


def _key(name, channel):
    return (name, channel if RECORDS[name][1] else None)


def _stored(device, name, channel):
    k = _key(name, channel)
    with device.sim.lock:
        data = device.config.get(k)
    if data is None:
        data = default_record(device, name, channel)
    return data


def serve(device, conn, f, body):
    cmd = f["command"]
    get = cmd in COMMANDS
    name, served, has_channel = _command(device, cmd if get else cmd - 1)
    if not served(device):
        return {"status": NOT_SUPPORTED_STATUS}
    size = RECORDS[name][0]
    channel = None
    if has_channel:
        if len(body) < 4:
            return {"status": BAD_BODY_STATUS}
        channel, = struct.unpack_from(">I", body, 0)
        if not _channel_ok(device, channel):
            return {"status": BAD_CHANNEL_STATUS}
        body = body[4:]
    if get:
        if body:
            return {"status": BAD_BODY_STATUS}
        data = bytearray(_stored(device, name, channel))
        with device.sim.lock:
            fault = dict(device.config_faults.get(cmd, {}))
        if "length_delta" in fault and name not in NO_LENGTH:
            struct.pack_into(">I", data, 0, (size + num(fault["length_delta"])) & 0xFFFFFFFF)
        data += bytes(num(fault.get("pad", 0)))
        return {"status": 1, "body": bytes(data).hex()}
    if len(body) != size:
        return {"status": BAD_BODY_STATUS}
    if name not in NO_LENGTH and struct.unpack_from(">I", body, 0)[0] != size:
        return {"status": BAD_LENGTH_STATUS}
    with device.sim.lock:
        device.config[_key(name, channel)] = bytes(body)
    return {"status": 1}


# ---------------------------------------------------------------- ability

DEFAULT_ABILITY = [
    {"type": 1, "nodes": [[19, "HD720p", 0], [27, "1920*1080", 0], [3, "4CIF", 0]]},
    {"type": 2, "nodes": [[1, "CIF", 0], [2, "QCIF", 0]]},
    {"type": 4, "nodes": [[0, "Full", 0], [13, "20", 0], [7, "4", 0]]},
    {"type": 5, "nodes": [[0, "VBR", 0], [1, "CBR", 0]]},
    {"type": 6, "nodes": [[23, "2048K", 0], [11, "256K", 0], [-1, "Custom", 0x10000]]},
]


def _check_ability(lists):
    if not isinstance(lists, list):
        raise ControlError("ability must be a list of lists")
    for lst in lists:
        num(lst.get("type"), "type")
        for node in lst.get("nodes", []):
            if len(node) not in (2, 3):
                raise ControlError("an ability node is [value, text] or [value, text, extra]")
    return lists


def pack_ability(lists):
    out = bytearray(struct.pack(">I", len(lists)))
    for lst in lists:
        nodes = lst.get("nodes", [])
        out += struct.pack(">I", num(lst["type"])) + bytes(32) + struct.pack(">I", len(nodes))
        for node in nodes:
            text = node[1].encode()[:32].ljust(32, b"\0")
            extra = num(node[2]) if len(node) > 2 else 0
            out += struct.pack(">i", num(node[0])) + text + struct.pack(">I", extra) + bytes(12)
    return bytes(out)


def serve_ability(device, conn, f, body):
    if len(body) != 4:
        return {"status": BAD_BODY_STATUS}
    channel, = struct.unpack(">I", body)
    if not _channel_ok(device, channel):
        return {"status": BAD_CHANNEL_STATUS}
    with device.sim.lock:
        lists = device.ability if device.ability is not None else DEFAULT_ABILITY
    return {"status": 1, "body": pack_ability(lists).hex()}


# ---------------------------------------------------------------- control

def _record_arg(req):
    name = req.get("record")
    if name not in RECORDS:
        raise ControlError("record must be one of %s" % ", ".join(sorted(RECORDS)))
    return name


def _device(sim, req):
    return sim.device(req)


def control_get(sim, req):
    dev = _device(sim, req)
    name = _record_arg(req)
    data = _stored(dev, name, num(req.get("channel", 0), "channel"))
    return {"hex": data.hex(), "fields": parse(name, data, _xor(sim))}


def control_set(sim, req):
    dev = _device(sim, req)
    name = _record_arg(req)
    channel = num(req.get("channel", 0), "channel")
    if "hex" in req:
        data = unhex(req["hex"])
        if len(data) != RECORDS[name][0]:
            raise ControlError("record %s is %d bytes" % (name, RECORDS[name][0]))
    else:
        base = _stored(dev, name, channel) if req.get("keep", True) else None
        data = pack(name, req.get("fields", {}), base, _xor(sim))
    with sim.lock:
        dev.config[_key(name, channel)] = data
    return {"hex": data.hex()}


def control_fault(sim, req):
    dev = _device(sim, req)
    cmd = num(req.get("command"), "command")
    if cmd not in COMMANDS:
        raise ControlError("command must be a configuration read command")
    fault = {k: num(req[k], k) for k in ("pad", "length_delta") if k in req}
    with sim.lock:
        if fault:
            dev.config_faults[cmd] = fault
        else:
            dev.config_faults.pop(cmd, None)
    return {}


def control_encode(sim, req):
    """Both forms of a record for random field values: the wire form and
    the caller form that belongs to it in the direction asked."""
    name = req.get("record")
    if name not in cfgrec.RECORDS:
        raise ControlError("record must be one of %s" % ", ".join(sorted(cfgrec.RECORDS)))
    direction = req.get("direction", "get")
    if direction not in ("get", "set"):
        raise ControlError("direction must be get or set")
    rec = cfgrec.RECORDS[name]
    if rec.oneway is not None and rec.oneway != direction:
        return {"refused": True}
    wire, caller = cfgrec.encode(name, num(req.get("seed", 0), "seed"), direction, _xor(sim))
    return {"wire": wire.hex(), "caller": caller.hex()}


def control_records(sim, req):
    return {"records": sorted(cfgrec.RECORDS)}


def register(reg):
    codes = []
    for get in COMMANDS:
        codes += [get, get + 1]
    reg.commands(codes, serve)
    reg.commands([CMD_ABILITY], serve_ability)
    reg.device(init=init, configure=configure, state=state)
    reg.control("config_get", control_get)
    reg.control("config_set", control_set)
    reg.control("config_fault", control_fault)
    reg.control("config_encode", control_encode)
    reg.control("config_records", control_records)
