#!/usr/bin/python3
"""Rewraps a standard H.264 stream into the device's private H.264 stream.

  rewrap.py IN.264 OUT.groups
  rewrap.py --fields TOP.264 BOTTOM.264 OUT.264 OUT.groups

The input is an Annex B stream of CAVLC slices, one slice per picture, one
reference picture per list, 16x16 inter partitions, no weighted prediction,
temporal direct and the plain loop filter (x264 with --profile main
--no-cabac --ref 1 --partitions i4x4 --no-8x8dct --b-pyramid none --direct
temporal --no-weightb --weightp 0 --slices 1 ...). Each picture becomes a
frame unit: the 20-byte unit header (type, version 7, flags 0x15 on I and
0x05 on P and B, the slice QP, loop-filter mode 2, payload length) and a
payload holding a zero byte and one slice NAL unit whose header is rewritten in the private
syntax (picture order lsb = 2 x display index, QP as a delta from 26) while
the slice data is copied bit for bit; emulation prevention is inserted
again. Units are grouped as the decoder takes them: a reference picture and
the B pictures that follow it in decoding order.

With --fields, two x264 streams of the same settings (no B pictures, every
picture but the first a P picture) become an interlaced stream of the
private reference structure: TOP.264 codes the top fields, BOTTOM.264 codes
the top field of the first frame and then the bottom fields. Frame 0 is the
IDR top field and a bottom field of skipped macroblocks predicted from it;
each later top field is predicted from the top field before it and each
bottom field from the bottom field before it. OUT.264 is that structure as a
standard stream of field pictures (frame_mbs_only_flag 0, two reference
frames) for a standard decoder; OUT.groups the same slices as private frame
units, two fields per unit (flag 0x20), one unit per group.

OUT.groups holds, per group, a little-endian u32 group code (0x1001 key
group, 0x1003 to 0x1005 with 0 to 2 B pictures), a u32 byte count and the
group's frame units.
"""
import struct
import sys


class Reader:
    def __init__(self, rbsp):
        self.bits = "".join("{:08b}".format(b) for b in rbsp)
        self.pos = 0

    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n], 2) if n else 0
        self.pos += n
        return v

    def ue(self):
        zeros = 0
        while self.bits[self.pos] == "0":
            zeros += 1
            self.pos += 1
        self.pos += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)

    def rest(self):
        """The remaining bits up to the last 1 bit (the stop bit) inclusive."""
        tail = self.bits[self.pos:]
        return tail[:tail.rindex("1") + 1]


class Writer:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        if n:
            self.bits.append("{:0{}b}".format(v, n))

    def ue(self, v):
        code = "{:b}".format(v + 1)
        self.bits.append("0" * (len(code) - 1) + code)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def raw(self, bits):
        self.bits.append(bits)

    def bytes(self):
        s = "".join(self.bits)
        s += "0" * (-len(s) % 8)
        return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def nal_units(data):
    i, n, starts = 0, len(data), []
    while i + 3 <= n:
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else n
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def unescape(ebsp):
    out, zeros = bytearray(), 0
    for b in ebsp:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def parse_sps(r):
    profile = r.u(8)
    r.u(16)
    r.ue()
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        raise SystemExit("only main-profile streams can be rewrapped")
    sps = {"log2_frame_num": r.ue() + 4, "poc_type": r.ue()}
    if sps["poc_type"] == 0:
        sps["log2_poc_lsb"] = r.ue() + 4
    elif sps["poc_type"] != 2:
        raise SystemExit("picture order count type %d is not supported" % sps["poc_type"])
    r.ue()
    r.u(1)
    sps["width_mbs"] = r.ue() + 1
    sps["height_units"] = r.ue() + 1
    sps["frame_mbs_only"] = r.u(1)
    if not sps["frame_mbs_only"] and r.u(1):
        raise SystemExit("MBAFF streams cannot be rewrapped")
    return sps


def parse_pps(r):
    r.ue()
    r.ue()
    if r.u(1):
        raise SystemExit("CABAC streams cannot be rewrapped")
    pps = {"poc_present": r.u(1)}
    if r.ue() != 0:
        raise SystemExit("slice groups are not supported")
    pps["ref_l0"] = r.ue() + 1
    pps["ref_l1"] = r.ue() + 1
    pps["weighted"] = r.u(1)
    pps["bipred"] = r.u(2)
    pps["init_qp"] = 26 + r.se()
    r.se()
    if r.se() != 0:
        raise SystemExit("a chroma QP offset is not supported")
    pps["deblock_present"] = r.u(1)
    if r.u(1):
        raise SystemExit("constrained intra prediction is not supported")
    pps["redundant"] = r.u(1)
    return pps


def rewrap_slice(nal, sps, pps, state):
    nal_type = nal[0] & 0x1F
    ref_idc = (nal[0] >> 5) & 3
    r = Reader(unescape(nal[1:]))
    if r.ue() != 0:
        raise SystemExit("one slice per picture is required")
    slice_type = r.ue()
    kind = slice_type % 5
    if kind not in (0, 1, 2):
        raise SystemExit("SP and SI slices are not supported")
    r.ue()
    frame_num = r.u(sps["log2_frame_num"])
    field = bottom = 0
    if not sps["frame_mbs_only"]:
        field = r.u(1)
        if field:
            bottom = r.u(1)
    idr = nal_type == 5
    idr_pic_id = r.ue() if idr else 0
    if sps["poc_type"] == 0:
        lsb = r.u(sps["log2_poc_lsb"])
        if pps["poc_present"] and not field:
            r.se()
        # Picture order count, clause 8.2.1.1.
        if idr:
            state["prev_msb"] = state["prev_lsb"] = 0
        maxlsb = 1 << sps["log2_poc_lsb"]
        msb = state["prev_msb"]
        if lsb < state["prev_lsb"] and state["prev_lsb"] - lsb >= maxlsb // 2:
            msb += maxlsb
        elif lsb > state["prev_lsb"] and lsb - state["prev_lsb"] > maxlsb // 2:
            msb -= maxlsb
        poc = msb + lsb
        if ref_idc:
            state["prev_msb"], state["prev_lsb"] = msb, lsb
        display = poc // 2
    else:
        if idr:
            state["decoded"] = 0
        display = state["decoded"]
    state["decoded"] = state.get("decoded", 0) + 1
    if pps["redundant"]:
        r.ue()
    direct_spatial = 0
    if kind == 1:
        direct_spatial = r.u(1)
    if kind in (0, 1):
        if r.u(1):
            if r.ue() != 0 or (kind == 1 and r.ue() != 0):
                raise SystemExit("one reference picture per list is required")
        elif pps["ref_l0"] != 1 or (kind == 1 and pps["ref_l1"] != 1):
            raise SystemExit("one reference picture per list is required")
        if r.u(1) or (kind == 1 and r.u(1)):
            raise SystemExit("reference list reordering is not supported")
    if (pps["weighted"] and kind == 0) or (pps["bipred"] == 1 and kind == 1):
        raise SystemExit("weighted prediction is not supported")
    if ref_idc:
        if idr:
            r.u(2)
        elif r.u(1):
            raise SystemExit("adaptive reference marking is not supported")
    qp = pps["init_qp"] + r.se()
    if pps["deblock_present"]:
        idc = r.ue()
        if idc != 0 or r.se() != 0 or r.se() != 0:
            raise SystemExit("only the plain loop filter is supported")
    data = r.rest()

    w = Writer()
    w.u(1, 1)
    w.ue(slice_type)
    w.u(1, 1)
    fn = frame_num % 2048
    if kind == 2 and not idr and fn == 0:
        fn = 1
    w.u(11, 0 if idr else fn)
    if not sps["frame_mbs_only"]:
        w.u(1, field)
        if field:
            w.u(1, bottom)
    if idr:
        w.ue(idr_pic_id)
    w.u(14, (2 * display) % 16384)
    if kind == 1:
        w.u(1, direct_spatial)
    if kind in (0, 1):
        w.u(2 if kind == 0 else 3, 0)
    if kind != 1:
        w.u(2 if idr else 1, 0)
    w.se(qp - 26)
    w.raw(data)
    # A leading zero byte before the start code: the own stream format takes a
    # codec-1 stream whose first payload begins with 00 00 00 01 for
    # standard H.264.
    payload = b"\x00\x00\x00\x00\x01" + bytes([nal[0]]) + escape(w.bytes())
    flags = 0x15 if kind == 2 else 0x05
    unit_type = {2: 0x1003, 0: 0x1004, 1: 0x1005}[kind]
    header = struct.pack("<HHiIbbbbI", unit_type, 7, 0, flags, qp, 2, 0, 0, len(payload))
    return kind, header + payload


def rewrap(data):
    sps = pps = None
    state = {"prev_msb": 0, "prev_lsb": 0, "decoded": 0}
    groups = []
    for nal in nal_units(data):
        if not nal:
            continue
        t = nal[0] & 0x1F
        if t == 7:
            sps = parse_sps(Reader(unescape(nal[1:])))
        elif t == 8:
            pps = parse_pps(Reader(unescape(nal[1:])))
        elif t in (1, 5):
            kind, unit = rewrap_slice(nal, sps, pps, state)
            if kind == 1:
                if not groups or groups[-1][0] == 2 or len(groups[-1][1]) > 2:
                    raise SystemExit("B pictures must follow a P picture, at most two")
                groups[-1][1].append(unit)
            else:
                groups.append([kind, [unit]])
    out = bytearray()
    for kind, units in groups:
        code = 0x1001 if kind == 2 else 0x1003 + len(units) - 1
        body = b"".join(units)
        out += struct.pack("<II", code, len(body)) + body
    return bytes(out)


def slices(data):
    """The SPS, the PPS and each slice (NAL header byte, header fields, data bits)."""
    sps = pps = None
    out = []
    for nal in nal_units(data):
        t = nal[0] & 0x1F
        if t == 7:
            sps = parse_sps(Reader(unescape(nal[1:])))
        elif t == 8:
            pps = parse_pps(Reader(unescape(nal[1:])))
            pps["raw"] = nal
        elif t in (1, 5):
            r = Reader(unescape(nal[1:]))
            r.ue()
            slice_type = r.ue()
            r.ue()
            r.u(sps["log2_frame_num"])
            if t == 5:
                r.ue()
            if sps["poc_type"] == 0:
                r.u(sps["log2_poc_lsb"])
            if slice_type % 5 == 0:
                if r.u(1) or r.u(1):
                    raise SystemExit("one reference picture and no reordering are required")
            if t == 5:
                r.u(2)
            elif r.u(1):
                raise SystemExit("adaptive reference marking is not supported")
            qp = pps["init_qp"] + r.se()
            if pps["deblock_present"] and (r.ue() != 0 or r.se() != 0 or r.se() != 0):
                raise SystemExit("only the plain loop filter is supported")
            out.append({"kind": slice_type % 5, "qp": qp, "data": r.rest()})
    return sps, pps, out


def field_header(w, kind, frame, bottom, qp, pps, standard):
    """A field's slice header: the standard one (standard=True) or the private one."""
    idr = kind == 2
    w.ue(0) if standard else w.u(1, 1)
    w.ue(kind)
    w.ue(0) if standard else w.u(1, 1)
    w.u(16 if standard else 11, frame)
    w.u(1, 1)
    w.u(1, bottom)
    if idr:
        w.ue(0)
    w.u(16 if standard else 14, 4 * frame + bottom if standard else 2 * frame)
    if kind == 0:
        w.u(2, 0)
    w.u(2 if idr else 1, 0)
    w.se(qp - (pps["init_qp"] if standard else 26))
    if standard and pps["deblock_present"]:
        w.ue(0)
        w.se(0)
        w.se(0)


def fields(top_data, bottom_data):
    sps, pps, top = slices(top_data)
    _, _, bottom = slices(bottom_data)
    if len(top) != len(bottom) or top[0]["kind"] != 2 or any(s["kind"] != 0 for s in top[1:] + bottom[1:]):
        raise SystemExit("two streams of one I picture and then P pictures are required")
    mbs = sps["width_mbs"] * sps["height_units"]
    # The standard stream: field pictures, frame numbers and order counts of 16 bits.
    w = Writer()
    w.u(8, 77)
    w.u(8, 0)
    w.u(8, 40)
    w.ue(0)
    w.ue(12)  # log2_max_frame_num 16
    w.ue(0)
    w.ue(12)  # log2_max_pic_order_cnt_lsb 16
    w.ue(2)   # two reference frames: the previous field of each parity
    w.u(1, 0)
    w.ue(sps["width_mbs"] - 1)
    w.ue(sps["height_units"] - 1)
    w.u(1, 0)  # frame_mbs_only_flag
    w.u(1, 0)  # mb_adaptive_frame_field_flag
    w.u(1, 1)  # direct_8x8_inference_flag
    w.u(1, 0)
    w.u(1, 0)
    w.u(1, 1)
    standard = bytearray(b"\x00\x00\x00\x01\x67" + escape(w.bytes()))
    standard += b"\x00\x00\x00\x01" + pps["raw"]
    out = bytearray()
    for k in range(len(top)):
        units = []
        for bottom_flag, s in ((0, top[k]), (1, bottom[k])):
            if k == 0 and bottom_flag:
                s = {"kind": 0, "qp": top[0]["qp"], "data": None}
            body = []
            for std in (True, False):
                hw = Writer()
                field_header(hw, s["kind"], k, bottom_flag, s["qp"], pps, std)
                if s["data"] is None:
                    hw.ue(mbs)  # mb_skip_run over the whole field
                    hw.u(1, 1)
                else:
                    hw.raw(s["data"])
                body.append(escape(hw.bytes()))
            nal = 0x65 if s["kind"] == 2 else 0x61
            standard += b"\x00\x00\x00\x01" + bytes([nal]) + body[0]
            units.append(b"\x00\x00\x00\x00\x01" + bytes([nal]) + body[1])
        payload = units[0] + units[1]
        flags = (0x15 if k == 0 else 0x05) | 0x20
        header = struct.pack("<HHiIbbbbI", 0x1003 if k == 0 else 0x1004, 7, len(units[0]), flags,
                             top[k]["qp"], 2, 0, 0, len(payload))
        out += struct.pack("<II", 0x1001 if k == 0 else 0x1003, 20 + len(payload))
        out += header + payload
    return bytes(standard), bytes(out)


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--fields":
        with open(sys.argv[2], "rb") as f:
            top = f.read()
        with open(sys.argv[3], "rb") as f:
            bottom = f.read()
        standard, groups = fields(top, bottom)
        with open(sys.argv[4], "wb") as f:
            f.write(standard)
        with open(sys.argv[5], "wb") as f:
            f.write(groups)
        return
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = rewrap(data)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
