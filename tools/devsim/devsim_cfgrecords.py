"""Configuration records in both of their forms: the wire record the device
sends and receives (multi-byte numbers big-endian, IPv4 as 4 bytes, flags as
bits) and the record the client's configuration calls hand to their caller
(numbers little-endian, addresses as texts, one byte per flag). Written from
the record layouts, independently of the client.

A record is a Rec of fields; a field has a kind, its offsets in the wire and
caller forms and a count with strides. From field values this module packs
both forms; encode() also picks random values, so that a test can compare
what the client makes of one form with what the other form should be:

- direction "get" (device to caller): the wire form from the values, the
  caller form the client must produce from it;
- direction "set" (caller to device): the caller form from the values, the
  wire form the client must send.

Kinds (wire bytes / caller bytes):
  u8, u16, u32, raw n, text n (up to the first zero byte; the source form has
  junk after it, the target form zeros), bits n (n flags as bits / n bytes),
  wbits (n, first, elem) (bits first.. of a big-endian u32 / n flags of elem
  bytes), w8 (u32 / u8), ip4 and ip4r (4 bytes in network order or first
  octet last / 16-byte text), ip6 (16 bytes / 128-byte text), addr and addrr
  (24 bytes: IPv4, IPv6, 4 spare / 16-byte and 128-byte texts), milli (u16
  of thousandths / float32), port123 (u16; a 0 from the device reads as
  123), point and rect (2 and 4 u16 kept inside 704 x 576 when sent), scr n
  (raw bytes scrambled on the wire with the shared word constant), smap,
  smapf, sched (u8 value maps), sub (a record), union (a type byte and the
  record of that type).
"""

import random
import socket
import struct

TYPE_NAME_UNKNOWN = b"UNKNOWN TYPE"
PLANE_W, PLANE_H = 704, 576


class Field:
    def __init__(self, name, kind, w, c, n=1, ws=0, cs=0, arg=None):
        self.name, self.kind, self.w, self.c = name, kind, w, c
        self.n, self.ws, self.cs, self.arg = n, ws, cs, arg

    def times(self, n, ws, cs):
        return Field(self.name, self.kind, self.w, self.c, n, ws, cs, self.arg)


class Rec:
    """length: "both" (wire length word and caller dwSize), "caller" (the
    caller's dwSize only) or None. fix(values, direction) gives the values
    of the target form where the record itself renumbers or fills fields;
    gen(values, rng, direction) brings random values into the record's
    range; oneway: the only direction the record converts."""

    def __init__(self, wire, caller, fields, length="both", fix=None, gen=None, oneway=None):
        self.wire, self.caller, self.fields = wire, caller, fields
        self.length, self.fix, self.gen, self.oneway = length, fix, gen, oneway


def F(name, kind, w, c, arg=None):
    return Field(name, kind, w, c, arg=arg)


# ---------------------------------------------------------------- values

def _ip4_text(octets):
    return ("%d.%d.%d.%d" % tuple(octets)).encode()


def _ip6_text(b):
    return socket.inet_ntop(socket.AF_INET6, bytes(b)).encode()


def _f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def _to_thousandths(value):
    """The client's rounding of a float to thousandths (float32 products)."""
    if value != value or value < 0:
        value = 0.0
    value = min(value, _f32(65.535))
    a = int(_f32(value * 1000))
    b = int(_f32(value * 10000))
    word = a + 1 if b - 10 * a > 4 else a
    return min(word, 0xFFFF)


def _scramble(data, xor):
    out = bytearray(data)
    for i in range(0, len(out) - len(out) % 4, 4):
        word, = struct.unpack_from("<I", out, i)
        struct.pack_into("<I", out, i, word ^ xor)
    return bytes(out)


def _limit(v, plane):
    return plane if v > plane - 1 else v


def _stream_map(v, direction, keep_flag):
    low, flag = (v & 0x7F, v & 0x80) if keep_flag else (v, 0)
    if direction == "get":
        low = 0 if low == 1 else 1
    else:
        low = 1 if low == 0 else 3
    return low | flag


def _sched_map(v, direction):
    if direction == "get":
        return 6 if v == 9 else v
    return 9 if v == 6 else v


def _gen_value(kind, arg, rng, direction):
    if kind in ("u8", "smap", "smapf", "sched"):
        if kind == "sched":
            return rng.choice([0, 1, 2, 6, 9, rng.randrange(256)])
        return rng.randrange(256)
    if kind in ("u16", "port123"):
        return rng.choice([0, rng.randrange(65536)]) if kind == "port123" else rng.randrange(65536)
    if kind == "u32":
        return rng.randrange(1 << 32)
    if kind == "w8":
        return rng.randrange(1 << 32) if direction == "get" else rng.randrange(256)
    if kind in ("raw", "scr"):
        return bytes(rng.randrange(256) for _ in range(arg))
    if kind == "text":
        n = rng.choice([0, rng.randrange(arg + 1), arg])
        text = bytes(rng.randrange(0x21, 0x7F) for _ in range(n))
        junk = bytes(rng.randrange(256) for _ in range(arg))
        return (text, junk)
    if kind in ("bits", "wbits"):
        count = arg if kind == "bits" else arg[0]
        pool = [0, 1] if direction == "get" else [0, 0, 1, 1, 2, 255]
        return [rng.choice(pool) for _ in range(count)]
    if kind in ("ip4", "ip4r"):
        return tuple(rng.randrange(256) for _ in range(4))
    if kind == "ip6":
        return _gen_ip6(rng)
    if kind in ("addr", "addrr"):
        return (tuple(rng.randrange(256) for _ in range(4)), _gen_ip6(rng))
    if kind == "milli":
        return rng.randrange(65536)
    if kind == "point":
        return tuple(rng.choice([rng.randrange(800), rng.randrange(65536)]) for _ in range(2))
    if kind == "rect":
        return tuple(rng.choice([rng.randrange(800), rng.randrange(65536)]) for _ in range(4))
    if kind == "sub":
        return gen_values(arg, rng, direction)
    if kind == "union":
        t = rng.choice(sorted(arg[0]) + [rng.randrange(256)])
        v = gen_values(arg[0][t], rng, direction) if t in arg[0] else {}
        v["type"] = t
        return v
    raise ValueError("unknown kind %r" % (kind,))


def _gen_ip6(rng):
    pick = rng.randrange(4)
    if pick == 0:
        return bytes(16)
    if pick == 1:
        return bytes(10) + b"\xff\xff" + bytes(rng.randrange(256) for _ in range(4))
    return bytes(rng.randrange(256) for _ in range(16))


def gen_values(rec, rng, direction):
    vals = {}
    for f in rec.fields:
        if f.n == 1:
            vals[f.name] = _gen_value(f.kind, f.arg, rng, direction)
        else:
            vals[f.name] = [_gen_value(f.kind, f.arg, rng, direction) for _ in range(f.n)]
    if rec.gen is not None:
        rec.gen(vals, rng, direction)
    return vals


# ---------------------------------------------------------------- packing

def _sizes(f):
    k, a = f.kind, f.arg
    table = {"u8": (1, 1), "smap": (1, 1), "smapf": (1, 1), "sched": (1, 1), "u16": (2, 2),
             "port123": (2, 2), "u32": (4, 4), "w8": (4, 1), "ip4": (4, 16), "ip4r": (4, 16),
             "ip6": (16, 128), "addr": (24, 144), "addrr": (24, 144), "milli": (2, 4),
             "point": (4, 4), "rect": (8, 8)}
    if k in table:
        return table[k]
    if k in ("raw", "text", "scr"):
        return (a, a)
    if k == "bits":
        return ((a + 7) // 8, a)
    if k == "wbits":
        return (4, a[0] * a[2])
    if k == "sub":
        return (a.wire, a.caller)
    if k == "union":
        return a[1]
    raise ValueError(k)


class Packer:
    def __init__(self, side, direction, xor):
        self.side, self.direction, self.xor = side, direction, xor
        # The form the values are given for; the other one is derived.
        self.source = (side == "wire") == (direction == "get")

    def record(self, rec, vals, buf, base):
        if not self.source and rec.fix is not None:
            vals = rec.fix(dict(vals), self.direction)
        if self.side == "wire" and rec.length == "both":
            struct.pack_into(">I", buf, base, rec.wire)
        if self.side == "caller" and rec.length in ("both", "caller"):
            struct.pack_into("<I", buf, base, rec.caller)
        for f in rec.fields:
            values = vals[f.name] if f.n > 1 else [vals[f.name]]
            for i, v in enumerate(values):
                off = base + (f.w + i * f.ws if self.side == "wire" else f.c + i * f.cs)
                self.put(f, v, buf, off)

    def put(self, f, v, buf, off):
        k, a, wire = f.kind, f.arg, self.side == "wire"
        get = self.direction == "get"
        if k == "u8":
            buf[off] = v
        elif k in ("smap", "smapf"):
            buf[off] = v if self.source else _stream_map(v, self.direction, k == "smapf")
        elif k == "sched":
            buf[off] = v if self.source else _sched_map(v, self.direction)
        elif k in ("u16", "port123"):
            if k == "port123" and not wire and get and v == 0:
                v = 123
            struct.pack_into(">H" if wire else "<H", buf, off, v)
        elif k == "u32":
            struct.pack_into(">I" if wire else "<I", buf, off, v)
        elif k == "w8":
            if wire:
                struct.pack_into(">I", buf, off, v)
            else:
                buf[off] = v & 0xFF
        elif k == "raw":
            buf[off:off + a] = v
        elif k == "scr":
            buf[off:off + a] = _scramble(v, self.xor) if wire else v
        elif k == "text":
            text, junk = v
            data = text + (b"\0" + junk if self.source else bytes(a))
            buf[off:off + a] = data[:a]
        elif k == "bits":
            if wire:
                for i, flag in enumerate(v):
                    if flag:
                        buf[off + i // 8] |= 1 << (i % 8)
            else:
                for i, flag in enumerate(v):
                    buf[off + i] = flag if self.source else (1 if flag else 0)
        elif k == "wbits":
            count, first, elem = a
            if wire:
                word, = struct.unpack_from(">I", buf, off)
                for i, flag in enumerate(v):
                    if flag:
                        word |= 1 << (first + i)
                struct.pack_into(">I", buf, off, word)
            else:
                for i, flag in enumerate(v):
                    value = flag if self.source else (1 if flag else 0)
                    buf[off + i * elem:off + (i + 1) * elem] = value.to_bytes(elem, "little")
        elif k in ("ip4", "ip4r"):
            if wire:
                buf[off:off + 4] = bytes(v[::-1] if k == "ip4r" else v)
            else:
                buf[off:off + 16] = _ip4_text(v).ljust(16, b"\0")
        elif k == "ip6":
            if wire:
                buf[off:off + 16] = v
            else:
                buf[off:off + 128] = _ip6_text(v).ljust(128, b"\0")
        elif k in ("addr", "addrr"):
            ip4, ip6 = v
            if wire:
                buf[off:off + 4] = bytes(ip4[::-1] if k == "addrr" else ip4)
                buf[off + 4:off + 20] = ip6
            else:
                buf[off:off + 16] = _ip4_text(ip4).ljust(16, b"\0")
                buf[off + 16:off + 144] = _ip6_text(ip6).ljust(128, b"\0")
        elif k == "milli":
            f32 = _f32(v / 1000.0)
            if wire:
                struct.pack_into(">H", buf, off, v if get else _to_thousandths(f32))
            else:
                struct.pack_into("<f", buf, off, f32)
        elif k in ("point", "rect"):
            vals = list(v)
            if not self.source and not get:
                vals = _clamp(vals)
            struct.pack_into((">" if wire else "<") + "H" * len(vals), buf, off, *vals)
        elif k == "sub":
            self.record(a, v, buf, off)
        elif k == "union":
            buf[off] = v["type"]
            if v["type"] in a[0]:
                self.record(a[0][v["type"]], v, buf, off)
        else:
            raise ValueError(k)


def _clamp(v):
    if len(v) == 2:
        return [_limit(v[0], PLANE_W), _limit(v[1], PLANE_H)]
    x, y, w, h = _limit(v[0], PLANE_W), _limit(v[1], PLANE_H), v[2], v[3]
    if x + w > PLANE_W - 1:
        w = PLANE_W - x
    if y + h > PLANE_H - 1:
        h = PLANE_H - y
    return [x, y, w, h]


def pack(rec, vals, side, direction, xor=0):
    buf = bytearray(rec.wire if side == "wire" else rec.caller)
    Packer(side, direction, xor).record(rec, vals, buf, 0)
    return bytes(buf)


def encode(name, seed, direction, xor=0):
    """Random values for record name and both forms for the direction."""
    rec = RECORDS[name]
    if rec.oneway is not None and rec.oneway != direction:
        raise ValueError("record %s converts only %s" % (name, rec.oneway))
    vals = gen_values(rec, random.Random("%s/%s/%d" % (name, direction, seed)), direction)
    return pack(rec, vals, "wire", direction, xor), pack(rec, vals, "caller", direction, xor)


def wire_layout(rec, prefix="", base=0):
    """The wire fields of a record by flat name, for the configuration store:
    (name, offset, kind) with the store's kinds."""
    out = []
    for f in rec.fields:
        for i in range(f.n):
            name = prefix + f.name + (str(i) if f.n > 1 else "")
            off = base + f.w + i * f.ws
            k, a = f.kind, f.arg
            if k in ("u8", "smap", "smapf", "sched"):
                out.append((name, off, "u8"))
            elif k in ("u16", "port123", "milli"):
                out.append((name, off, "u16"))
            elif k in ("u32", "w8"):
                out.append((name, off, "u32"))
            elif k in ("raw", "text"):
                out.append((name, off, ("bytes", a)))
            elif k == "scr":
                out.append((name, off, ("scr", a)))
            elif k == "bits":
                out.append((name, off, ("bits", a)))
            elif k == "wbits":
                out.append((name, off, ("wbits", a[0], a[1])))
            elif k in ("ip4", "ip4r"):
                out.append((name, off, k))
            elif k == "ip6":
                out.append((name, off, "ip6"))
            elif k in ("addr", "addrr"):
                out.append((name + ".ip", off, "ip4r" if k == "addrr" else "ip4"))
                out.append((name + ".ip6", off + 4, "ip6"))
            elif k == "point":
                out += [(name + ".x", off, "u16"), (name + ".y", off + 2, "u16")]
            elif k == "rect":
                out += [(name + "." + p, off + 2 * j, "u16") for j, p in enumerate("xywh")]
            elif k == "sub":
                out += wire_layout(a, name + ".", off)
            elif k == "union":
                out.append((name + ".type", off, "u8"))
                for t, r in sorted(a[0].items()):
                    out += wire_layout(r, "%s.%d." % (name, t), off)
    return out


# ---------------------------------------------------------------- compression, schedules

def _block(long_form, flag=False):
    f = [F("stream_type", "smapf" if flag else "smap", 0, 0), F("resolution", "u8", 1, 1),
         F("bitrate_type", "u8", 2, 2), F("quality", "u8", 3, 3), F("bitrate", "u32", 4, 4),
         F("frame_rate", "u32", 8, 8)]
    if long_form in ("ex", "v30"):
        f += [F("interval", "u16", 12, 12), F("bp_frame", "u8", 14, 14), F("res1", "u8", 15, 15)]
    if long_form == "v30":
        f += [F("video_enc", "u8", 16, 16), F("audio_enc", "u8", 17, 17), F("res0", "u8", 18, 18)]
    size = {"short": 12, "ex": 16, "v30": 28}[long_form]
    return Rec(size, size, f, length=None)


def _sched_day():
    return Rec(4, 4, [F("all", "u16", 0, 0), F("type", "sched", 2, 2)], length=None)


def _sched_seg(with_byte):
    f = [F("time", "raw", 0, 0, 4), F("type", "sched", 4, 4)]
    if with_byte:
        f.append(F("byte5", "u8", 5, 5))
    return Rec(8, 8, f, length=None)


def _schedule(segments):
    f = [F("switch", "u32", 4, 4), F("day", "sub", 8, 8, _sched_day()).times(7, 4, 4),
         F("seg", "sub", 36, 36, _sched_seg(segments == 4)).times(7 * segments, 8, 8)]
    t = 36 + 56 * segments
    f += [F("record_time", "u32", t, t), F("pre_record_time", "u32", t + 4, t + 4)]
    if segments == 8:
        f += [F("duration", "u32", 492, 492), F("redundancy", "u8", 496, 496),
              F("audio", "u8", 497, 497), F("reserve", "raw", 498, 498, 10)]
    size = 268 if segments == 4 else 508
    return Rec(size, size, f)


# ---------------------------------------------------------------- IP channels

def _dev_v31():
    return Rec(176, 296, [F("bytes", "raw", 0, 0, 4), F("user", "raw", 4, 4, 32),
                          F("password", "raw", 36, 36, 16), F("domain", "raw", 52, 52, 64),
                          F("addr", "addrr", 116, 116), F("port", "u16", 140, 260),
                          F("reserved", "raw", 142, 262, 34)], length=None)


def _dev_old():
    return Rec(112, 232, [F("enable", "u32", 0, 0), F("user", "raw", 4, 4, 32),
                          F("password", "raw", 36, 36, 16), F("ip", "ip4r", 52, 52),
                          F("ip6", "ip6", 56, 68), F("port", "u16", 76, 196),
                          F("reserved", "raw", 78, 198, 34)], length=None)


def _chan():
    return Rec(36, 36, [F("bytes", "raw", 0, 0, 36)], length=None)


def _media_server():
    return Rec(100, 220, [F("valid", "u8", 0, 0), F("addr", "addrr", 4, 4),
                          F("port", "u16", 28, 148), F("transmit", "u8", 30, 150)], length=None)


def _dev_chan():
    f = [F("addr", "addrr", 0, 0), F("port", "u16", 24, 144)]
    f += [F("b%d" % w, "u8", w, c) for w, c in ((26, 146), (27, 147), (28, 148), (30, 150),
                                                 (31, 151), (32, 152), (33, 153))]
    f += [F("domain", "raw", 36, 156, 64), F("user", "raw", 100, 220, 32),
          F("password", "raw", 132, 252, 16)]
    return Rec(148, 268, f, length=None)


def _stream_modes():
    ip_server = Rec(252, 492, [
        F("enable", "u8", 0, 0), F("addr", "addr", 4, 4), F("port", "u16", 28, 148),
        F("name_len", "u16", 30, 150), F("name", "raw", 32, 152, 32),
        F("serial_len", "u16", 64, 184), F("serial", "raw", 70, 190, 48),
        F("user", "raw", 118, 238, 32), F("password", "raw", 150, 270, 16),
        F("channel", "u8", 166, 286)], length=None)
    ddns = Rec(252, 492, [
        F("enable", "u8", 0, 0), F("addr", "addr", 4, 4), F("port", "u16", 28, 148),
        F("transmit", "u8", 30, 150), F("ip_server", "addr", 32, 152),
        F("ip_server_port", "u16", 56, 296), F("name", "raw", 60, 300, 32),
        F("name_len", "u16", 92, 332), F("serial_len", "u16", 94, 334),
        F("serial", "raw", 96, 336, 48), F("user", "raw", 144, 384, 32),
        F("password", "raw", 176, 416, 16), F("dvr_port", "u16", 192, 432),
        F("channel", "u8", 196, 436), F("protocol", "u8", 198, 438), F("mode", "u8", 199, 439)],
        length=None)
    easy = Rec(252, 492, [
        F("enable", "u8", 0, 0), F("domain", "raw", 4, 4, 64), F("port", "u16", 68, 68),
        F("name_len", "u16", 70, 70), F("name", "raw", 72, 72, 32),
        F("serial_len", "u16", 104, 104), F("serial", "raw", 108, 108, 48),
        F("user", "raw", 156, 156, 32), F("password", "raw", 188, 188, 16),
        F("channel", "u8", 204, 204)], length=None)
    pu = Rec(252, 492, [F("server", "sub", 4, 4, _media_server()),
                        F("channel", "sub", 104, 224, _dev_chan())])
    url = Rec(252, 492, [F("url", "raw", 0, 0, 252)], length=None)
    kinds = {0: _chan(), 1: pu, 2: ip_server, 3: ddns, 4: url, 5: easy}
    # The record of each type starts 4 bytes into the entry.
    return {t: Rec(256, 496, [F("rec", "sub", 4, 4, r)], length=None) for t, r in kinds.items()}


# ---------------------------------------------------------------- network

def _iface():
    return Rec(24, 44, [F("ip", "ip4r", 0, 0), F("mask", "ip4r", 4, 16), F("u32", "u32", 8, 32),
                        F("u16", "u16", 12, 36), F("mac", "raw", 16, 38, 6)], length=None)


def _iface_v30():
    return Rec(64, 304, [F("addr", "addrr", 0, 0), F("mask", "addrr", 24, 144),
                         F("u32", "u32", 48, 288), F("u16a", "u16", 52, 292),
                         F("u16b", "u16", 54, 294), F("mac", "raw", 56, 296, 6)], length=None)


def _card():
    return Rec(140, 740, [F("addr", "addrr", 0, 0), F("mask", "addrr", 24, 144),
                          F("u32", "u32", 48, 288), F("u16", "u16", 54, 294),
                          F("mac", "raw", 56, 296, 6), F("u8", "u8", 64, 304),
                          F("addrs", "addrr", 68, 308).times(3, 24, 144)], length=None)


NETCFG = Rec(264, 376, [
    F("iface", "sub", 4, 4, _iface()).times(2, 24, 44), F("ip52", "ip4r", 52, 92),
    F("u16_56", "u16", 56, 108), F("u16_58", "u16", 58, 372), F("ip60", "ip4r", 60, 110),
    F("ip64", "ip4r", 64, 126), F("ip68", "ip4r", 68, 142), F("ip72", "ip4r", 72, 158),
    F("raw76", "raw", 76, 174, 128), F("u32_204", "u32", 204, 304),
    F("raw208", "raw", 208, 308, 32), F("raw240", "raw", 240, 340, 16),
    F("ip260", "ip4r", 260, 356)])

NETCFG_V30 = Rec(492, 1956, [
    F("iface", "sub", 4, 4, _iface_v30()).times(2, 64, 304),
    F("addr132", "addrr", 132, 612).times(3, 24, 144), F("u16_204", "u16", 204, 1044).times(3, 2, 2),
    F("u8_210", "u8", 210, 1050), F("addr220", "addrr", 220, 1052).times(2, 24, 144),
    F("raw268", "raw", 268, 1340, 64), F("u16_334", "u16", 334, 1406),
    F("addr340", "addrr", 340, 1408).times(2, 24, 144), F("u32_388", "u32", 388, 1696),
    F("raw392", "raw", 392, 1700, 48), F("addr444", "addrr", 444, 1748)])

NETCFG_MULTI = Rec(852, 3848, [
    F("u8_4", "u8", 4, 4), F("u8_5", "u8", 5, 5), F("card", "sub", 8, 8, _card()).times(4, 140, 740),
    F("addr568", "addrr", 568, 2968).times(3, 24, 144),
    F("u16_640", "u16", 640, 3400).times(3, 2, 2), F("raw646", "raw", 646, 3406, 64),
    F("u16_710", "u16", 710, 3470).times(3, 2, 2), F("addr724", "addrr", 724, 3482),
    F("u32_748", "u32", 748, 3628), F("raw752", "raw", 752, 3632, 48),
    F("addr804", "addrr", 804, 3680)])

NETAPPCFG = Rec(680, 692, [
    F("dns", "ip4r", 4, 4), F("raw8", "raw", 8, 20, 64), F("u16_72", "u16", 72, 84),
    F("raw74", "raw", 74, 86, 4), F("ntp_port", "port123", 78, 90), F("raw80", "raw", 80, 92, 8),
    F("raw88", "raw", 88, 100, 128), F("raw216", "raw", 216, 228, 464)])


# ---------------------------------------------------------------- picture

def _pic_head():
    return [F("name", "raw", 4, 4, 32), F("u32_36", "u32", 36, 36), F("b40", "raw", 40, 40, 4),
            F("u32_44", "u32", 44, 44), F("point48", "point", 48, 48), F("w8_52", "w8", 52, 52),
            F("u32_56", "u32", 56, 56), F("flags60", "wbits", 60, 60, (4, 0, 1))]


def _pic_long_body():
    return _pic_head() + [
        F("raw64", "raw", 64, 64, 112),
        F("grid", "wbits", 176, 176, (22, 0, 1)).times(18, 4, 22),
        F("u8_572", "u8", 248, 572), F("u8_573", "u8", 249, 573), F("u32_576", "u32", 252, 576),
        F("flags580", "wbits", 256, 580, (4, 0, 1)), F("raw584", "raw", 260, 584, 112),
        F("flags696", "wbits", 372, 696, (16, 0, 1)), F("u32_712", "u32", 376, 712),
        F("rect716", "rect", 380, 716), F("u32_724", "u32", 388, 724),
        F("flags728", "wbits", 392, 728, (4, 0, 1)), F("raw732", "raw", 396, 732, 112),
        F("u32_844", "u32", 508, 844)]


PICCFG_532 = Rec(532, 868, _pic_long_body() + [
    F("rect848", "rect", 512, 848), F("u32_856", "u32", 520, 856),
    F("point860", "point", 524, 860), F("b864", "raw", 528, 864, 3)])

PICCFG_196 = Rec(196, 868, _pic_head() + [
    F("grid", "wbits", 64, 176, (22, 0, 1)).times(18, 4, 22),
    F("u8_572", "u8", 136, 572), F("u8_573", "u8", 137, 573), F("u32_576", "u32", 140, 576),
    F("flags580", "wbits", 144, 580, (4, 0, 1)), F("flags696", "wbits", 148, 696, (16, 0, 1)),
    F("u32_712", "u32", 152, 712), F("rect716", "rect", 156, 716), F("u32_724", "u32", 164, 724),
    F("flags728", "wbits", 168, 728, (4, 0, 1)), F("u32_844", "u32", 172, 844),
    F("rect848", "rect", 176, 848), F("u32_856", "u32", 184, 856),
    F("point860", "point", 188, 860), F("b864", "raw", 192, 864, 3)])

PICCFG_EX = Rec(556, 892, _pic_long_body() + [
    F("rects", "rect", 512, 848).times(4, 8, 8), F("u32_880", "u32", 544, 880),
    F("point884", "point", 548, 884), F("b888", "raw", 552, 888, 4)])

PICCFG_V30 = Rec(1968, 7752, [
    F("name", "raw", 4, 4, 32), F("u32_36", "u32", 36, 36), F("raw40", "raw", 40, 40, 64),
    F("u32_104", "u32", 104, 104), F("point108", "point", 108, 108), F("w8_112", "w8", 112, 112),
    F("u32_116", "u32", 116, 116), F("flags120", "bits", 120, 120, 96),
    F("raw216", "raw", 136, 216, 224), F("w8_440", "w8", 360, 440), F("u32_444", "u32", 364, 444),
    F("flags448", "bits", 368, 448, 96), F("raw544", "raw", 384, 544, 224),
    F("rows", "bits", 608, 768, 96).times(64, 12, 96), F("u8_6912", "u8", 1376, 6912),
    F("u8_6913", "u8", 1377, 6913), F("u32_6916", "u32", 1380, 6916),
    F("flags6920", "bits", 1384, 6920, 96), F("raw7016", "raw", 1400, 7016, 224),
    F("flags7240", "bits", 1624, 7240, 64), F("u32_7304", "u32", 1640, 7304),
    F("rect7308", "rect", 1644, 7308), F("u32_7316", "u32", 1652, 7316),
    F("flags7320", "bits", 1656, 7320, 96), F("raw7416", "raw", 1672, 7416, 224),
    F("u32_7640", "u32", 1896, 7640), F("rects", "rect", 1900, 7644).times(4, 8, 8),
    F("u32_7676", "u32", 1932, 7676), F("point7680", "point", 1936, 7680),
    F("b7684", "raw", 1940, 7684, 5)])


def _osd(entries):
    entry = Rec(52, 52, [F("u16", "u16", 0, 0).times(4, 2, 2), F("text", "raw", 8, 8, 44)],
                length=None)
    size = 4 + 52 * entries
    return Rec(size, size, [F("entry", "sub", 4, 4, entry).times(entries, 52, 52)])


def _vo_entry():
    return Rec(10, 10, [F("a", "u8", 0, 0), F("b", "u8", 1, 1), F("w", "u16", 2, 2).times(3, 2, 2),
                        F("c", "u8", 8, 8), F("d", "u8", 9, 9)], length=None)


VIDEOOUT = Rec(36, 36, [F("entry", "sub", 4, 4, _vo_entry()).times(2, 10, 10),
                        F("u16_24", "u16", 24, 24), F("u16_26", "u16", 26, 26),
                        F("u32_28", "u32", 28, 28), F("u16_32", "u16", 32, 32),
                        F("u16_34", "u16", 34, 34)])

VIDEOOUT_V30 = Rec(1372, 1372, [
    F("entry", "sub", 4, 4, _vo_entry()).times(4, 10, 10),
    F("group", "sub", 44, 44, Rec(8, 8, [F("a", "u16", 0, 0), F("b", "u16", 2, 2),
                                         F("c", "u32", 4, 4)], length=None)).times(4, 8, 8),
    F("matrix", "sub", 76, 76, Rec(80, 80, [F("w", "u16", 0, 0).times(33, 2, 2),
                                            F("raw", "raw", 66, 66, 14)], length=None))
    .times(16, 80, 80)])

PREVIEW = Rec(24, 24, [F("a", "u8", 4, 4), F("b", "u8", 5, 5), F("w", "u16", 6, 6),
                       F("raw", "raw", 8, 8, 16)])
PREVIEW_V30 = Rec(288, 288, [F("a", "u8", 4, 4), F("b", "u8", 5, 5), F("w", "u16", 6, 6),
                             F("raw", "raw", 8, 8, 256)])


# ---------------------------------------------------------------- alarm records

ALARMIN = Rec(272, 272, [
    F("name", "raw", 4, 4, 32), F("u8", "u8", 36, 36).times(3, 1, 1), F("u32", "u32", 40, 40),
    F("flags44", "wbits", 44, 44, (4, 0, 1)), F("schedule", "raw", 48, 48, 112),
    F("flags160", "bits", 160, 160, 16), F("arrays", "raw", 176, 176, 96)])

ALARMIN_V30 = Rec(876, 1020, [
    F("name", "raw", 4, 4, 32), F("u8", "u8", 36, 36).times(3, 1, 1), F("u32", "u32", 40, 40),
    F("flags44", "bits", 44, 44, 96), F("schedule", "raw", 60, 140, 224),
    F("flags364", "bits", 284, 364, 64), F("arrays428", "raw", 300, 428, 192),
    F("u16s", "u16", 492, 620).times(64, 2, 2), F("arrays748", "raw", 620, 748, 256)])

ALARMOUT = Rec(152, 152, [F("name", "raw", 4, 4, 32), F("u32", "u32", 36, 36),
                          F("schedule", "raw", 40, 40, 112)])
ALARMOUT_V30 = Rec(280, 280, [F("name", "raw", 4, 4, 32), F("u32", "u32", 36, 36),
                              F("schedule", "raw", 40, 40, 224)])


def _exception_fix(vals, direction):
    entries = [dict(e) for e in vals["entry"]]
    if direction == "get":
        # The device's entries 9 and 10 are the caller's 5 and 6 as well.
        entries[5], entries[6] = dict(entries[9]), dict(entries[10])
    else:
        for caller, dev in ((5, 9), (6, 10)):
            entries[dev]["handling"] = entries[caller]["handling"]
            entries[dev]["flags"] = [a or b for a, b in zip(entries[dev]["flags"],
                                                            entries[caller]["flags"])]
    vals["entry"] = entries
    return vals


EXCEPTION = Rec(132, 132, [F("entry", "sub", 4, 4, Rec(8, 8, [
    F("handling", "u32", 0, 0), F("flags", "wbits", 4, 4, (4, 0, 1))], length=None))
    .times(16, 8, 8)], fix=_exception_fix)

EXCEPTION_V30 = Rec(644, 3204, [F("entry", "sub", 4, 4, Rec(20, 100, [
    F("handling", "u32", 0, 0), F("flags", "bits", 4, 4, 96)], length=None)).times(32, 20, 100)])

AUXOUT = Rec(92, 92, [F("a", "u32", 4, 4), F("b", "u32", 8, 8), F("c", "u32", 12, 12).times(4, 4, 4),
                      F("entries", "raw", 28, 28, 64)])
AUXOUT_V30 = Rec(356, 356, [F("a", "u32", 4, 4), F("b", "u32", 8, 8),
                            F("c", "u32", 12, 12).times(16, 4, 4),
                            F("entries", "raw", 76, 76, 256)])


# ---------------------------------------------------------------- users

def _unique_names(vals, rng, direction):
    """Users with distinct names; a few entries empty."""
    seen = set()
    for i, e in enumerate(vals["user"]):
        name = bytearray(e["name"])
        if rng.randrange(5) == 0:
            name[0] = 0
        elif name[0] == 0:
            name[0] = 0x41
        key = bytes(name).split(b"\0")[0]
        while key and key in seen:
            name[0] = (name[0] % 200) + 1
            key = bytes(name).split(b"\0")[0]
        seen.add(key)
        e["name"] = bytes(name)


def _user_entry(kind):
    if kind == "old":
        return Rec(64, 328, [
            F("name", "raw", 0, 0, 32), F("password", "raw", 32, 32, 16),
            F("rights1", "wbits", 48, 48, (12, 0, 4)), F("rights2", "wbits", 48, 176, (20, 12, 4)),
            F("ip", "ip4r", 52, 304), F("mac", "raw", 56, 320, 6)], length=None)
    if kind == "ex":
        return Rec(76, 340, [
            F("name", "raw", 0, 0, 32), F("password", "raw", 32, 32, 16),
            F("rights1", "wbits", 48, 48, (12, 0, 4)), F("rights2", "wbits", 48, 180, (20, 12, 4)),
            F("w52", "u32", 52, 176), F("w56", "u32", 56, 312), F("w60", "u32", 60, 308),
            F("ip", "ip4r", 64, 316), F("mac", "raw", 68, 332, 6)], length=None)
    groups = [(112, 52), (176, 100), (240, 116), (304, 68), (368, 84), (432, 132), (496, 148),
              (560, 164)]
    return Rec(244, 792, [
        F("name", "scr", 0, 0, 32), F("password", "scr", 32, 32, 16),
        F("rights1", "wbits", 48, 48, (12, 0, 1)), F("rights2", "wbits", 48, 80, (20, 12, 1))]
        + [F("group%d" % c, "bits", w, c, 64) for c, w in groups]
        + [F("ip", "ip4r", 180, 624), F("ip6", "ip6", 184, 640), F("mac", "raw", 204, 768, 6),
           F("u8", "u8", 210, 774).times(4, 1, 1)], length=None)


def _users(kind, entries):
    e = _user_entry(kind)
    return Rec(4 + entries * e.wire, 4 + entries * e.caller,
               [F("user", "sub", 4, 4, e).times(entries, e.wire, e.caller)], gen=_unique_names)


# ---------------------------------------------------------------- device and disks

def _device_fields():
    return [F("name", "raw", 4, 4, 32), F("u32_36", "u32", 36, 36), F("u32_40", "u32", 40, 40),
            F("raw44", "raw", 44, 44, 48), F("u32s", "u32", 92, 92).times(6, 4, 4),
            F("raw116", "raw", 116, 116, 7), F("type", "u8", 123, 123),
            F("raw124", "raw", 124, 124, 8)]


def _device_v40_fix(vals, direction):
    if direction == "get" and vals["type"] != 0:
        vals["ext_type"] = vals["type"]
        if vals["type_name"][0] == 0:
            vals["type_name"] = TYPE_NAME_UNKNOWN.ljust(24, b"\0")
    return vals


def _device_v40_gen(vals, rng, direction):
    if rng.randrange(2):
        vals["type"] = 0
    if rng.randrange(2):
        vals["type_name"] = b"\0" + vals["type_name"][1:]


DEVICECFG = Rec(132, 132, _device_fields())
DEVICECFG_V40 = Rec(180, 180, _device_fields() + [
    F("raw132", "raw", 132, 132, 6), F("ext_type", "u16", 138, 138),
    F("type_name", "raw", 140, 140, 24), F("raw164", "raw", 164, 164, 16)],
    fix=_device_v40_fix, gen=_device_v40_gen)

RS232 = Rec(116, 152, [
    F("u32_4", "u32", 4, 4), F("b8", "raw", 8, 8, 4), F("u32_12", "u32", 12, 12),
    F("ip", "ip4r", 16, 16).times(3, 4, 16), F("raw", "raw", 28, 64, 48),
    F("b76", "raw", 76, 112, 4), F("u32_80", "u32", 80, 116), F("raw84", "raw", 84, 120, 32)])

RS232_V30 = Rec(240, 492, [
    F("port", "sub", 4, 4, Rec(12, 12, [F("a", "u32", 0, 0), F("b", "raw", 4, 4, 4),
                                        F("c", "u32", 8, 8)], length=None)).times(8, 12, 12),
    F("addr1", "addrr", 100, 100), F("addr2", "addrr", 124, 244), F("ip", "ip4r", 148, 388),
    F("raw152", "raw", 152, 404, 32), F("raw184", "raw", 184, 436, 16),
    F("b200", "raw", 200, 452, 4), F("u32_204", "u32", 204, 456), F("raw208", "raw", 208, 460, 32)])


def _decoder(flags):
    head = [F("u32", "u32", 4, 4), F("b8", "raw", 8, 8, 4), F("u16_12", "u16", 12, 12),
            F("u16_14", "u16", 14, 14)]
    mid = [F("flags", "bits", 16, 16, 128)] if flags else [F("raw16", "raw", 16, 16, 16)]
    return Rec(64, 400, head + mid + [F("raw32", "raw", 32, 144, 16), F("raw48", "raw", 48, 272, 16)])


DECODER_V30 = Rec(112, 784, [
    F("u32", "u32", 4, 4), F("b8", "raw", 8, 8, 4), F("u16_12", "u16", 12, 12),
    F("u16_14", "u16", 14, 14), F("flags", "bits", 16, 16, 256).times(3, 32, 256)])

CRUISE = Rec(196, 148, [F("a", "raw", 4, 4, 32), F("b", "raw", 36, 36, 32),
                        F("speed", "u16", 68, 68).times(32, 2, 2)])

ZONE = Rec(68, 68, [F("raw", "raw", 8, 4, 12), F("u32_20", "u32", 20, 20), F("u8", "u8", 24, 24),
                    F("raw25", "raw", 25, 25, 3), F("u32s", "u32", 28, 28).times(10, 4, 4)])

TIME = Rec(24, 24, [F("t", "u32", 0, 0).times(6, 4, 4)], length=None)


def _disk_gen(vals, rng, direction):
    if direction == "set":
        for e in vals["disk"]:
            e["u32s"][0] %= 33
            e["b16"] = bytes([e["b16"][0] % 3]) + e["b16"][1:]
            e["u32_20"] %= 17


HDCFG = Rec(4760, 4760, [F("u32", "u32", 4, 4), F("disk", "sub", 8, 8, Rec(144, 144, [
    F("u32s", "u32", 0, 0).times(4, 4, 4), F("b16", "raw", 16, 16, 3), F("u32_20", "u32", 20, 20),
    F("u8", "u8", 24, 24), F("raw", "raw", 25, 25, 119)], length=None)).times(33, 144, 144)],
    gen=_disk_gen)

HDGROUP = Rec(328, 1224, [F("u32", "u32", 4, 4), F("group", "sub", 8, 8, Rec(20, 76, [
    F("u32", "u32", 0, 0), F("flags", "bits", 4, 4, 64), F("raw", "raw", 12, 68, 8)],
    length=None)).times(16, 20, 76)])

RAID = Rec(36, 40, [F("u8", "u8", 0, 4)], length=None)
ESATA = Rec(148, 148, [F("raw", "raw", 4, 4, 112)])


# ---------------------------------------------------------------- services

EMAILPARA = Rec(464, 464, [F("texts", "raw", 0, 0, 448)], length=None)
EMAILCFG = Rec(344, 344, [F("raw", "raw", 4, 4, 340)])
EMAIL_V30 = Rec(660, 564, [
    F("raw4", "raw", 4, 4, 144), F("raw164", "raw", 164, 148, 48), F("raw228", "raw", 228, 196, 16),
    F("raw244", "raw", 244, 212, 32),
    F("receiver", "sub", 292, 244, Rec(96, 80, [F("text", "raw", 0, 0, 80)], length=None))
    .times(3, 96, 80), F("b580", "raw", 580, 484, 4), F("u16", "u16", 584, 488)])
NTP = Rec(80, 80, [F("server", "raw", 0, 0, 64), F("u16", "u16", 64, 64), F("b66", "raw", 66, 66, 3),
                   F("port", "port123", 70, 70)], length=None)
DDNS = Rec(128, 128, [F("texts", "raw", 0, 0, 112), F("u8", "u8", 112, 112)], length=None)
DDNS_EX = Rec(196, 196, [F("type", "u8", 0, 0), F("u8", "u8", 1, 1), F("port", "u16", 2, 2),
                         F("texts", "raw", 4, 4, 192)], length=None)
DDNS_V30 = Rec(1900, 1900, [F("u8", "u8", 0, 0), F("type", "u8", 1, 1),
                            F("server", "sub", 4, 4, Rec(188, 188, [
                                F("texts", "raw", 0, 0, 176), F("port", "u16", 176, 176),
                                F("raw", "raw", 178, 178, 10)], length=None)).times(10, 188, 188)],
               length=None)
SNMP = Rec(320, 320, [
    F("b4", "raw", 4, 4, 3), F("u16_10", "u16", 10, 10), F("raw12", "raw", 12, 12, 128),
    F("u16_140", "u16", 140, 140), F("t144", "text", 144, 144, 32), F("b176", "raw", 176, 176, 3),
    F("t184", "text", 184, 184, 16), F("t200", "text", 200, 200, 16),
    F("t216", "text", 216, 216, 32), F("b248", "raw", 248, 248, 3),
    F("t256", "text", 256, 256, 16), F("t272", "text", 272, 272, 16)])
NFS = Rec(1060, 1156, [F("entry", "sub", 4, 4, Rec(132, 144, [
    F("ip", "ip4r", 0, 0), F("path", "raw", 4, 16, 128)], length=None)).times(8, 132, 144)])
NET_DISK = Rec(3588, 5508, [F("entry", "sub", 4, 4, Rec(224, 344, [
    F("type", "u8", 0, 0), F("raw1", "raw", 1, 1, 3), F("addr", "addrr", 4, 4),
    F("path", "raw", 28, 148, 128), F("u16", "u16", 156, 276), F("raw158", "raw", 158, 278, 66)],
    length=None)).times(16, 224, 344)])


# ---------------------------------------------------------------- traffic

POINT = Rec(4, 8, [F("x", "milli", 0, 0), F("y", "milli", 2, 4)], length=None)
ITC_LINE = Rec(16, 24, [F("p", "sub", 0, 0, POINT).times(2, 4, 8), F("u8", "u8", 8, 16)],
               length=None)
POLYGON = Rec(84, 164, [F("count", "u32", 0, 0), F("p", "sub", 4, 4, POINT).times(20, 4, 8)],
              length=None)
LANE = Rec(448, 632, [
    F("u8", "u8", 0, 0), F("logic", "raw", 4, 4, 2), F("violation", "u32", 40, 40),
    F("line", "sub", 92, 92, ITC_LINE).times(5, 16, 24), F("polygon", "sub", 300, 404, POLYGON)],
    length=None)
LIGHTS = Rec(28, 28, [F("entry", "raw", 4, 4, 3).times(6, 4, 4)], length=None)
ENFORCEMENT = Rec(3240, 4480, [
    F("u8_0", "u8", 0, 0), F("u8_1", "u8", 1, 1), F("plate_u16", "raw", 4, 4, 2),
    F("plate_u8", "raw", 6, 6, 2), F("plate_u32", "u32", 8, 8),
    F("lights", "union", 44, 44, ({0: LIGHTS, 1: LIGHTS}, (28, 28))),
    F("lane", "sub", 472, 568, LANE).times(6, 448, 632),
    F("line", "sub", 3160, 4360, ITC_LINE).times(5, 16, 24)], length=None)


def _trigger_gen(vals, rng, direction):
    vals["mode"] = 0x20000


TRIGGER = Rec(3496, 4640, [F("mode", "u32", 4, 4), F("ep", "sub", 8, 8, ENFORCEMENT)],
              gen=_trigger_gen)
OVERLAY = Rec(1560, 1560, [
    F("u8", "u8", 4, 4), F("item", "sub", 8, 8, Rec(20, 20, [
        F("u16", "u16", 0, 0), F("b", "raw", 2, 2, 3)], length=None)).times(50, 20, 20),
    F("u32a", "u32", 1008, 1008).times(2, 4, 4), F("u16s", "u16", 1016, 1016).times(5, 2, 2),
    F("u32b", "u32", 1028, 1028).times(2, 4, 4), F("u8_1036", "u8", 1036, 1036),
    F("raw1068", "raw", 1068, 1068, 128), F("raw1196", "raw", 1196, 1196, 268)])


# ---------------------------------------------------------------- IP cameras and streams

STREAM_SRC = Rec(260, 304, [F("src", "union", 4, 4, ({
    0: Rec(256, 300, [F("u8a", "u8", 4, 4), F("u8b", "u8", 5, 5), F("t12", "text", 8, 8, 32),
                      F("t44", "text", 40, 40, 16), F("t60", "text", 56, 56, 64),
                      F("addr", "addrr", 120, 120), F("u16", "u16", 144, 264),
                      F("u8c", "u8", 146, 266), F("u32", "u32", 148, 268)], length=None),
    4: Rec(256, 300, [F("u8", "u8", 4, 4), F("url", "text", 5, 5, 240)], length=None)},
    (256, 300)))])
STREAM_PLAN = Rec(512, 512, [
    F("u32", "u32", 8, 8), F("day", "sub", 12, 12, _sched_day()).times(7, 4, 4),
    F("seg", "sub", 40, 40, _sched_seg(False)).times(56, 8, 8),
    F("u32s", "u32", 488, 488).times(3, 4, 4), F("u8a", "u8", 500, 500), F("u8b", "u8", 501, 501)])
STREAM_STATE = Rec(20, 20, [F("u8", "u8", 4, 4), F("u32", "u32", 8, 8)])


# ---------------------------------------------------------------- the registry

RECORDS = {
    # compression, audio, schedules, ability node
    "g_fConCompressionStru": Rec(28, 28, [F("record", "sub", 4, 4, _block("short", True)),
                                          F("net", "sub", 16, 16, _block("short"))]),
    "g_fConCompressionEXStru": Rec(36, 36, [F("record", "sub", 4, 4, _block("ex")),
                                            F("net", "sub", 20, 20, _block("ex"))]),
    "g_fConCompressionV30Stru": Rec(116, 116, [
        F("main", "sub", 4, 4, _block("v30")), F("res", "sub", 32, 32, _block("v30")),
        F("event", "sub", 60, 60, _block("v30", True)), F("net", "sub", 88, 88, _block("v30"))]),
    "g_fConRecordStru": _schedule(4),
    "g_fConV30RecordCfg": _schedule(8),
    "g_fConfigTalkAudioType": Rec(8, 8, [F("enc", "u8", 0, 0)], length=None),
    "g_fConfigAudioInCfg": Rec(8, 8, [F("type", "u8", 0, 0)], length=None),
    "g_fConCABACCfgStru": Rec(36, 36, [F("enable", "u8", 4, 4)]),
    "g_fConRecordPackStru": Rec(40, 40, [F("value", "u16", 4, 4)]),
    "g_ConDescNodeStru": Rec(52, 52, [F("value", "u32", 0, 0), F("text", "raw", 4, 4, 32),
                                      F("extra", "u32", 36, 36)], length=None),
    # IP channels
    "IpParaCfgConvert": Rec(4744, 8612, [
        F("dev", "sub", 4, 4, _dev_old()).times(32, 112, 232),
        F("analog", "bits", 3588, 7428, 32), F("chan", "raw", 3592, 7460, 1152)]),
    "IpParaCfgV31Convert": Rec(6792, 10660, [
        F("dev", "sub", 4, 4, _dev_v31()).times(32, 176, 296),
        F("analog", "bits", 5636, 9476, 32), F("chan", "sub", 5640, 9508, _chan()).times(32, 36, 36)]),
    "IpParaCfgV40Convert": Rec(27696, 50792, [
        F("head", "u32", 4, 4).times(4, 4, 4), F("analog", "bits", 20, 20, 64),
        F("dev", "sub", 28, 84, _dev_v31()).times(64, 176, 296),
        F("mode", "union", 11292, 19028, (_stream_modes(), (256, 496))).times(64, 256, 496)]),
    "IpDevInfoV31Convert": _dev_v31(),
    "IpDevInfoConvert": _dev_old(),
    "IpChanInfoConvert": _chan(),
    "StreamModeConvert": Rec(256, 496, [F("mode", "union", 0, 0, (_stream_modes(), (256, 496)))],
                             length=None),
    "PuStreamCfgConvert": _stream_modes()[1].fields[0].arg,
    "DevChanInfoConvert": _dev_chan(),
    "StreamMediaServCfgConvert": _media_server(),
    "IpServerStreamConvert": _stream_modes()[2].fields[0].arg,
    "DDNSStreamCovert": _stream_modes()[3].fields[0].arg,
    "URLStreamCovert": _stream_modes()[4].fields[0].arg,
    "EasyDDNSStreamConvert": _stream_modes()[5].fields[0].arg,
    # network
    "g_fConNetStru": NETCFG,
    "g_fConV30NetCfg": NETCFG_V30,
    "g_fConMultiCardNetCfg": NETCFG_MULTI,
    "g_fConNetStru_Other": Rec(44, 68, [F("ip4", "ip4r", 4, 4), F("ip8", "ip4r", 8, 20),
                                        F("raw", "raw", 12, 36, 32)]),
    "g_fConNETAPPStru": NETAPPCFG,
    "DevNetUsingInfoConvert": Rec(16, 52, [F("v", "u32", 0, 4).times(4, 4, 4)], length="caller",
                                  oneway="get"),
    # picture, OSD, output, preview
    "g_fConPicStru": PICCFG_532,
    "g_fConPicStru_196": PICCFG_196,
    "g_fConPicStru_EX": PICCFG_EX,
    "g_fConV30PicCfg": PICCFG_V30,
    "g_fConShowString": _osd(4),
    "g_fConShowString_EX": _osd(8),
    "g_fConV30ShowString": _osd(8),
    "g_fConVideoOutStru": VIDEOOUT,
    "g_fConV30VideoOut": VIDEOOUT_V30,
    "g_fConPreviewStru": PREVIEW,
    "g_fConV30PreviewStru": PREVIEW_V30,
    "g_fConfigCameraFogremoveCfg": Rec(12, 12, [F("u8", "u8", 4, 4)]),
    "ConvertMenuOutputMode": Rec(68, 68, [F("u8", "u8", 4, 4)]),
    "BatchDefaultVideoEffectConvert": Rec(36, 36, [F("w", "u32", 0, 0).times(6, 4, 4)],
                                          length=None),
    # alarm inputs and outputs, exceptions, auxiliary outputs
    "g_fConAlarmInStru": ALARMIN,
    "g_fConV30AlarmInCfg": ALARMIN_V30,
    "g_fConAlarmOutStru": ALARMOUT,
    "g_fConV30AlarmOutCfg": ALARMOUT_V30,
    "g_fConExceptionStru": EXCEPTION,
    "g_fConV30ExceptionStru": EXCEPTION_V30,
    "g_fConAuxOutStru": AUXOUT,
    "g_fConV30AuxOutStru": AUXOUT_V30,
    # users
    "g_fConUserStru": _users("old", 16),
    "g_fConUserStru_EX": _users("ex", 16),
    "g_fConV30UserStru": _users("v30", 32),
    # device, serial, decoder, cruise, zone, time, disks
    "g_fConDeviceStru": DEVICECFG,
    "g_fConDeviceV40Stru": DEVICECFG_V40,
    "g_fConSerialStru": RS232,
    "g_fConV30RS232Cfg": RS232_V30,
    "g_fConDecoderStru": _decoder(True),
    "g_fConDecoderStru_raw": _decoder(False),
    "g_fConV30DecoderStru": DECODER_V30,
    "g_fConCruisePara": CRUISE,
    "g_fConZoneAndDSTStru": ZONE,
    "ConvertTimeStru": TIME,
    "g_fConHDcfg": HDCFG,
    "g_fConHDGroupcfg": HDGROUP,
    "DiskRaidInfoConvert": RAID,
    "g_fConESATA_MINISAS_CfgStru": ESATA,
    # services
    "g_fConEMAILStru": EMAILPARA,
    "g_fConUTCEmailCfg": EMAILCFG,
    "g_fConEmailCfgStru": EMAIL_V30,
    "g_fConNTPStru": NTP,
    "g_fConDDNSStru": DDNS,
    "g_fConDDNSEXStru": DDNS_EX,
    "g_fConDDNSV30Stru": DDNS_V30,
    "g_fConSnmpV30CfgStru": SNMP,
    "g_fConNfsCfg": NFS,
    "g_fConV30NfsCfg": NET_DISK,
    # traffic
    "ConvertVideoTriggerParam": TRIGGER,
    "ITSOverlapCfgConvert": OVERLAY,
    "ConvertVideoEPParam": ENFORCEMENT,
    "ConvertVideoEPLaneParam": LANE,
    "ITCPolygonConvert": POLYGON,
    "ConvertItcLine": ITC_LINE,
    # IP cameras, IP alarms, streams
    "g_fConIpAlarmIncfg": Rec(2564, 2564, [F("body", "raw", 4, 4, 2560)]),
    "g_fConIpAlarmOutcfg": Rec(1284, 1284, [F("body", "raw", 4, 4, 1280)]),
    "IPAlarmInOutNumConvert": Rec(84, 84, [F("v", "u32", 4, 4).times(4, 4, 4)]),
    "ConvertDigitalChannelState": Rec(580, 580, [F("state", "raw", 4, 4, 64)]),
    "ConvertPOEAdapterType": Rec(132, 132, [F("mode", "u8", 4, 4)]),
    "IPCPassWDConvert": Rec(32, 36, [F("old", "text", 0, 4, 16), F("new", "text", 16, 20, 16)],
                            length="caller", oneway="set"),
    "IPCNetConvert": Rec(152, 152, [F("addr", "addr", 0, 4), F("port", "u16", 24, 148)],
                         length="caller", oneway="set"),
    "AccessCameraInfoConvert": Rec(68, 68, [F("text", "text", 4, 4, 32), F("u8", "u8", 36, 36)]),
    "DVRSynChronousIPCConvert": Rec(8, 12, [F("u8", "u8", 0, 4)], length=None),
    "ChannelRecordStatusConvert": Rec(1028, 1028, [F("chan", "sub", 4, 4, Rec(16, 16, [
        F("a", "u8", 0, 0), F("b", "u8", 1, 1), F("c", "u16", 2, 2), F("d", "u32", 4, 4)],
        length=None)).times(64, 16, 16)]),
    "ConvertStreamSrcInfo": STREAM_SRC,
    "ConvertStreamRecordInfo": STREAM_PLAN,
    "ConvertStreamRecordStatus": STREAM_STATE,
}
