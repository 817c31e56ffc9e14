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

Pictures the private stream cannot express are refused with the reason:
a quantiser below 6, the loop filter off at QP 16 or above (below 16 the
private stream's filter changes nothing, so x264's unfiltered low-QP
pictures are taken), cropping at the left or the top or by a whole
macroblock or more (the private stream carries only the display size; its
decoder codes that size rounded up to whole macroblocks, of each field when
interlaced), and, read macroblock by macroblock, I_PCM macroblocks,
partitions below 16x16 and quantiser changes inside a picture.

With --fields, two x264 streams of the same settings (no B pictures, every
picture but the first a P picture) become an interlaced stream of the
private reference structure: TOP.264 codes the top fields, BOTTOM.264 codes
the top field of the first frame and then the bottom fields. Frame 0 is the
IDR top field and a bottom field of skipped macroblocks predicted from it;
each later top field is predicted from the top field before it and each
bottom field from the bottom field before it. OUT.264 is that structure as a
standard stream of field pictures (frame_mbs_only_flag 0, two reference
frames, each field's cropping) for a standard decoder; OUT.groups the same
slices as private frame units, two fields per unit (flag 0x20), one unit per
group. Fields of fewer than 175 lines are refused: the private decoder takes
field pictures only in frames of 350 lines or more.

OUT.groups holds, per group, a little-endian u32 group code (0x1001 key
group, 0x1003 to 0x1005 with 0 to 2 B pictures), a u32 byte count and the
group's frame units.
"""
import multiprocessing
import os
import re
import struct
import sys


def to_bits(data):
    """The bytes as a string of '0' and '1', most significant bit first."""
    if not data:
        return ""
    return bin(int.from_bytes(data, "big"))[2:].zfill(8 * len(data))


class Reader:
    def __init__(self, rbsp):
        self.rbsp = rbsp
        self.bits = to_bits(rbsp)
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
        return int(s, 2).to_bytes(len(s) // 8, "big") if s else b""


def nal_units(data):
    n, starts = len(data), []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else n
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def unescape(ebsp):
    """Each 03 behind two zero bytes (counted anew behind a removed one) removed."""
    return bytes(ebsp).replace(b"\x00\x00\x03", b"\x00\x00")


# Two zero bytes (counted anew behind an inserted 03) before a byte of 0 to 3.
_NEEDS_ESCAPE = re.compile(b"\x00\x00(?=[\x00-\x03])")


def escape(rbsp):
    """A 03 inserted behind every two zero bytes that a byte of 0 to 3 follows."""
    return _NEEDS_ESCAPE.sub(b"\x00\x00\x03", bytes(rbsp))


# ---- The slice data, read macroblock by macroblock (CAVLC, 4:2:0, main
# profile) to find what the private stream cannot carry: I_PCM macroblocks,
# partitions below 16x16 and quantiser changes inside a picture. ----

def _codes(text):
    """A code table from its codes in a row: '-' where there is none."""
    return [None if c == "-" else c for c in text.split()]


# coeff_token (TrailingOnes, TotalCoeff) by nC class (0 <= nC < 2,
# 2 <= nC < 4, 4 <= nC < 8), TotalCoeff 0 to 16 with TrailingOnes 0 to 3 each.
COEFF_TOKEN = [_codes(t) for t in (
    "1 - - - 000101 01 - - 00000111 000100 001 - 000000111 00000110 0000101 00011 "
    "0000000111 000000110 00000101 000011 00000000111 0000000110 000000101 0000100 "
    "0000000001111 00000000110 0000000101 00000100 0000000001011 0000000001110 00000000101 "
    "000000100 0000000001000 0000000001010 0000000001101 0000000100 00000000001111 "
    "00000000001110 0000000001001 00000000100 00000000001011 00000000001010 00000000001101 "
    "0000000001100 000000000001111 000000000001110 00000000001001 00000000001100 "
    "000000000001011 000000000001010 000000000001101 00000000001000 0000000000001111 "
    "000000000000001 000000000001001 000000000001100 0000000000001011 0000000000001110 "
    "0000000000001101 000000000001000 0000000000000111 0000000000001010 0000000000001001 "
    "0000000000001100 0000000000000100 0000000000000110 0000000000000101 0000000000001000",
    "11 - - - 001011 10 - - 000111 00111 011 - 0000111 001010 001001 0101 00000111 000110 "
    "000101 0100 00000100 0000110 0000101 00110 000000111 00000110 00000101 001000 "
    "00000001111 000000110 000000101 000100 00000001011 00000001110 00000001101 0000100 "
    "000000001111 00000001010 00000001001 000000100 000000001011 000000001110 000000001101 "
    "00000001100 000000001000 000000001010 000000001001 00000001000 0000000001111 "
    "0000000001110 0000000001101 000000001100 0000000001011 0000000001010 0000000001001 "
    "0000000001100 0000000000111 00000000001011 0000000000110 0000000001000 00000000001001 "
    "00000000001000 00000000001010 0000000000001 00000000000111 00000000000110 "
    "00000000000101 00000000000100",
    "1111 - - - 001111 1110 - - 001011 01111 1101 - 001000 01100 01110 1100 0001111 01010 "
    "01011 1011 0001011 01000 01001 1010 0001001 001110 001101 1001 0001000 001010 001001 "
    "1000 00001111 0001110 0001101 01101 00001011 00001110 0001010 001100 000001111 00001010 "
    "00001101 0001100 000001011 000001110 00001001 00001100 000001000 000001010 000001101 "
    "00001000 0000001101 000000111 000001001 000001100 0000001001 0000001100 0000001011 "
    "0000001010 0000000101 0000001000 0000000111 0000000110 0000000001 0000000100 0000000011 "
    "0000000010")]
# The same for chroma DC (nC = -1), TotalCoeff 0 to 4.
COEFF_TOKEN_DC = _codes("01 - - - 000111 1 - - 000100 000110 001 - 000011 0000011 0000010 "
                        "000101 000010 00000011 00000010 0000000")
# total_zeros by TotalCoeff 1 to 15 (4x4 blocks) and 1 to 3 (chroma DC),
# for total_zeros 0 upwards.
TOTAL_ZEROS = [_codes(t) for t in (
    "1 011 010 0011 0010 00011 00010 000011 000010 0000011 0000010 00000011 00000010 000000011 "
    "000000010 000000001",
    "111 110 101 100 011 0101 0100 0011 0010 00011 00010 000011 000010 000001 000000",
    "0101 111 110 101 0100 0011 100 011 0010 00011 00010 000001 00001 000000",
    "00011 111 0101 0100 110 101 100 0011 011 0010 00010 00001 00000",
    "0101 0100 0011 111 110 101 100 011 0010 00001 0001 00000",
    "000001 00001 111 110 101 100 011 010 0001 001 000000",
    "000001 00001 101 100 011 11 010 0001 001 000000",
    "000001 0001 00001 011 11 10 010 001 000000",
    "000001 000000 0001 11 10 001 01 00001",
    "00001 00000 001 11 10 01 0001",
    "0000 0001 001 010 1 011",
    "0000 0001 01 1 001",
    "000 001 1 01",
    "00 01 1",
    "0 1")]
TOTAL_ZEROS_DC = [_codes(t) for t in ("1 01 001 000", "1 01 00", "1 0")]
# run_before by zerosLeft 1 to 6, for runs 0 upwards; above 6 zeros left
# run r < 7 is 7 - r in three bits and longer runs are r - 4 zeros and a 1.
RUN_BEFORE = [_codes(t) for t in (
    "1 0", "1 01 00", "11 10 01 00", "11 10 01 001 000", "11 10 011 010 001 000",
    "11 000 001 011 010 101 100")]
RUN_BEFORE_LONG = ["{:03b}".format(7 - r) for r in range(7)] + \
    ["0" * (r - 4) + "1" for r in range(7, 15)]

# coded_block_pattern by codeNum: Intra_4x4, Inter.
CBP_INTRA = [47, 31, 15, 0, 23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3, 5, 10, 12,
             19, 21, 26, 28, 35, 37, 42, 44, 1, 2, 4, 8, 17, 18, 20, 24, 6, 9, 22, 25, 32, 33,
             34, 36, 40, 38, 41]
CBP_INTER = [0, 16, 1, 2, 4, 8, 32, 3, 5, 10, 12, 15, 47, 7, 11, 13, 14, 6, 9, 31, 35, 37, 42,
             44, 33, 34, 36, 40, 39, 43, 45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30,
             22, 25, 38, 41]


def _lookup(rows):
    """Code tables as lists indexed by the next `longest` bits, of (value,
    code length) or None where no code begins, and their longest code."""
    out = []
    for row in rows:
        longest = max(len(c) for c in row if c is not None)
        table = [None] * (1 << longest)
        for v, c in enumerate(row):
            if c is not None:
                span = 1 << (longest - len(c))
                first = int(c, 2) * span
                table[first:first + span] = [(v, len(c))] * span
        out.append((table, longest))
    return out


_TOKEN = _lookup(COEFF_TOKEN)
_TOKEN_DC = _lookup([COEFF_TOKEN_DC])[0]
_TOTAL_ZEROS = _lookup(TOTAL_ZEROS)
_TOTAL_ZEROS_DC = _lookup(TOTAL_ZEROS_DC)
_RUN_BEFORE = _lookup(RUN_BEFORE + [RUN_BEFORE_LONG])


def _code(bits, pos, table):
    """(value, length) of the code of `table` at bit `pos` of `bits`, or None.
    Near the end of the data the bits left are fewer: a code must lie within them."""
    t, longest = table
    chunk = bits[pos:pos + longest]
    e = t[int(chunk, 2) << (longest - len(chunk))] if chunk else None
    return None if e is None or e[1] > len(chunk) else e


class Refused(Exception):
    """Slice data the private stream cannot express; the text says why."""


class SliceData:
    """Walks the slice data of one picture of mbs_wide x mbs_high macroblocks
    (kind 0 P, 1 B, 2 I) from bit `pos` of `bits`, keeping the coefficient
    counts the CAVLC contexts need."""

    def __init__(self, bits, pos, kind, mbs_wide, mbs_high):
        self.bits, self.pos, self.kind = bits, pos, kind
        self.w, self.h = mbs_wide, mbs_high
        n = mbs_wide * mbs_high
        # Total coefficients of each 4x4 block: 16 luma (raster), 4 Cb, 4 Cr.
        self.counts = [None] * n

    def fail(self, what):
        raise Refused("cannot read the slice data (%s at bit %d)" % (what, self.pos))

    def u(self, n):
        v = int(self.bits[self.pos:self.pos + n] or "0", 2)
        if self.pos + n > len(self.bits):
            self.fail("data end")
        self.pos += n
        return v

    def ue(self):
        one = self.bits.find("1", self.pos)
        if one < 0 or one - self.pos > 31:
            self.fail("Exp-Golomb code")
        zeros = one - self.pos
        self.pos = one + 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)

    def vlc(self, table, what):
        e = _code(self.bits, self.pos, table)
        if e is None:
            self.fail(what)
        self.pos += e[1]
        return e[0]

    def walk(self):
        """Every macroblock; raises Refused at the first one that cannot be carried."""
        mb, n = 0, self.w * self.h
        while mb < n:
            if self.kind != 2:
                run = self.ue()
                if run > n - mb:
                    self.fail("skip run")
                for _ in range(run):
                    self.counts[mb] = [0] * 24
                    mb += 1
                if mb == n:
                    break
            self.macroblock(mb)
            mb += 1

    def macroblock(self, mb):
        t = self.ue()
        intra = t - {2: 0, 0: 5, 1: 23}[self.kind]
        if intra == 25:
            raise Refused("macroblock %d is I_PCM (raw samples), which the private stream "
                          "cannot carry" % mb)
        if intra > 25 or (self.kind == 2 and t > 25):
            self.fail("macroblock type")
        i16 = intra >= 1
        if intra == 0:
            for _ in range(16):
                if not self.u(1):
                    self.u(3)
            self.ue()
        elif i16:
            self.ue()
            cbp = ((intra - 1) // 4 % 3) << 4 | (15 if intra >= 13 else 0)
        elif self.kind == 0 and t != 0 or self.kind == 1 and t > 3:
            raise Refused("macroblock %d is partitioned below 16x16 (mb_type %d); the private "
                          "stream has one motion vector per macroblock" % (mb, t))
        else:
            # One reference per list: no ref_idx; a vector difference per list used.
            lists = 1 if self.kind == 0 else {0: 0, 1: 1, 2: 1, 3: 2}[t]
            for _ in range(2 * lists):
                self.se()
        if not i16:
            k = self.ue()
            if k > 47:
                self.fail("coded_block_pattern")
            cbp = (CBP_INTRA if intra == 0 else CBP_INTER)[k]
        counts = [0] * 24
        self.counts[mb] = counts
        if cbp == 0 and not i16:
            return
        delta = self.se()
        if delta != 0:
            raise Refused("the quantiser changes inside the picture (mb_qp_delta %d at "
                          "macroblock %d); the private stream has one quantiser per picture"
                          % (delta, mb))
        # nC of each block: from the counts of the blocks left and above, in
        # this macroblock or the neighbouring ones (none outside the picture).
        left = self.counts[mb - 1] if mb % self.w > 0 else None
        top = self.counts[mb - self.w] if mb >= self.w else None
        bits, pos = self.bits, self.pos
        if i16:
            _, pos = _block(bits, pos, _nc(left and left[3], top and top[12]), 16)
        most = 15 if i16 else 16
        for b8 in range(4):
            if not cbp & (1 << b8):
                continue
            for b4 in range(4):
                x = (b8 & 1) * 2 + (b4 & 1)
                y = (b8 >> 1) * 2 + (b4 >> 1)
                a = counts[4 * y + x - 1] if x > 0 else left[4 * y + 3] if left else None
                b = counts[4 * y + x - 4] if y > 0 else top[12 + x] if top else None
                counts[4 * y + x], pos = _block(bits, pos, _nc(a, b), most)
        if cbp >> 4:
            for _ in range(2):
                _, pos = _block(bits, pos, -1, 4)
        if cbp >> 4 == 2:
            for c in range(2):
                base = 16 + 4 * c
                for k in range(4):
                    x, y = k & 1, k >> 1
                    a = counts[base + 2 * y] if x > 0 else left[base + 2 * y + 1] if left else None
                    b = counts[base + x] if y > 0 else top[base + 2 + x] if top else None
                    counts[base + k], pos = _block(bits, pos, _nc(a, b), 15)
        self.pos = pos


def _unreadable(what, pos):
    return Refused("cannot read the slice data (%s at bit %d)" % (what, pos))


def _nc(a, b):
    """nC from the coefficient counts of the blocks left and above (None: none)."""
    if a is not None and b is not None:
        return (a + b + 1) >> 1
    return a if a is not None else b if b is not None else 0


def _block(bits, pos, nc, most):
    """One residual block of up to `most` coefficients at bit `pos` with
    context nC (-1: chroma DC): its TotalCoeff and the position behind it."""
    if nc < 8:
        t, longest = _TOKEN_DC if nc < 0 else _TOKEN[0 if nc < 2 else 1 if nc < 4 else 2]
        chunk = bits[pos:pos + longest]
        e = t[int(chunk, 2) << (longest - len(chunk))] if chunk else None
        if e is None or e[1] > len(chunk):
            raise _unreadable("coeff_token", pos)
        token = e[0]
        pos += e[1]
    else:
        if pos + 6 > len(bits):
            raise _unreadable("data end", pos)
        v = int(bits[pos:pos + 6], 2)
        pos += 6
        token = 0 if v == 3 else ((v >> 2) + 1) * 4 + (v & 3)
    total, ones = token >> 2, token & 3
    if total > most or ones > total:
        raise _unreadable("coeff_token", pos)
    if total == 0:
        return 0, pos
    end = len(bits)
    if pos + ones > end:
        raise _unreadable("data end", pos)
    pos += ones
    suffix = 1 if total > 10 and ones < 3 else 0
    for i in range(ones, total):
        one = bits.find("1", pos)
        prefix = one - pos if one >= 0 else -1
        if not 0 <= prefix <= 15:
            raise _unreadable("level_prefix", pos)
        pos = one + 1
        code = prefix << suffix
        if suffix > 0 or prefix >= 14:
            size = 4 if prefix == 14 and suffix == 0 else 12 if prefix == 15 else suffix
            if pos + size > end:
                raise _unreadable("data end", pos)
            code += int(bits[pos:pos + size], 2)
            pos += size
        if prefix == 15 and suffix == 0:
            code += 15
        if i == ones and ones < 3:
            code += 2
        level = (code + 2) >> 1
        if suffix == 0:
            suffix = 1
        if level > (3 << (suffix - 1)) and suffix < 6:
            suffix += 1
    zeros = 0
    if total < most:
        e = _code(bits, pos, (_TOTAL_ZEROS_DC if most == 4 else _TOTAL_ZEROS)[total - 1])
        if e is None:
            raise _unreadable("total_zeros", pos)
        zeros = e[0]
        pos += e[1]
    if total + zeros > most:
        raise _unreadable("total_zeros", pos)
    for _ in range(total - 1):
        if zeros <= 0:
            break
        e = _code(bits, pos, _RUN_BEFORE[(zeros if zeros < 7 else 7) - 1])
        if e is None:
            raise _unreadable("run_before", pos)
        pos += e[1]
        zeros -= e[0]
    if zeros < 0:
        raise _unreadable("run_before", pos)
    return total, pos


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
    r.u(1)  # direct_8x8_inference_flag
    sps["crop"] = (r.ue(), r.ue(), r.ue(), r.ue()) if r.u(1) else (0, 0, 0, 0)
    left, right, top, bottom = sps["crop"]
    # The private stream knows only the display size; the decoder codes it
    # rounded up to whole macroblocks and crops the rest at the right and
    # the bottom.
    if left or top:
        raise SystemExit("the pictures are cropped at the left or the top: the private stream "
                         "crops only at the right and the bottom")
    units = 2 * (2 - sps["frame_mbs_only"])
    if 2 * right >= 16 or units * bottom >= 16:
        raise SystemExit("the pictures are cropped by a macroblock or more: the private stream "
                         "codes its display size rounded up to whole macroblocks, no more")
    sps["width"] = 16 * sps["width_mbs"] - 2 * right
    sps["height"] = 16 * sps["height_units"] * (2 - sps["frame_mbs_only"]) - units * bottom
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


def loop_filter(r, pps):
    """disable_deblocking_filter_idc of a slice, read with its offsets; 2 (no
    filtering across slice edges) is 0 with one slice per picture."""
    if not pps["deblock_present"]:
        return 0
    idc = r.ue()
    if idc == 1:
        return 1
    if idc != 0 and idc != 2:
        raise SystemExit("disable_deblocking_filter_idc %d is not defined" % idc)
    if r.se() != 0 or r.se() != 0:
        raise SystemExit("loop filter offsets are not supported: the private stream's filter "
                         "has none")
    return 0


# The filter of the private stream takes its thresholds from the picture's
# quantiser: below this it changes no sample, as the standard's does not.
FILTER_FROM_QP = 16
# The private stream's chroma dequantisation starts at this quantiser.
LOWEST_QP = 6


def check_picture(r, kind, qp, idc, mbs_wide, mbs_high, what, walks):
    """Refuses a picture the private stream cannot express, saying why; its
    slice data begin at the reader's position and are walked later, with the
    other pictures' (appended to `walks`, see run_walks)."""
    if qp < LOWEST_QP:
        raise SystemExit("%s has QP %d: the private stream's dequantisation starts at QP %d"
                         % (what, qp, LOWEST_QP))
    if idc == 1 and qp >= FILTER_FROM_QP:
        raise SystemExit("%s has the loop filter off at QP %d: the private stream filters "
                         "every picture, which leaves it unchanged only below QP %d"
                         % (what, qp, FILTER_FROM_QP))
    walks.append((r.rbsp, r.pos, kind, mbs_wide, mbs_high, what))


def walk_picture(job):
    """The walk of one picture's slice data: None, or why it is refused."""
    rbsp, pos, kind, mbs_wide, mbs_high, what = job
    bits = to_bits(rbsp)
    walk = SliceData(bits, pos, kind, mbs_wide, mbs_high)
    try:
        walk.walk()
    except Refused as e:
        return "%s: %s" % (what, e)
    # The stop bit: the last 1 bit.
    stop = pos + bits[pos:].rindex("1")
    if walk.pos != stop:
        return "%s: cannot read the slice data (it ends at bit %d, not %d)" % (what, walk.pos, stop)
    return None


def run_walks(walks, then=None):
    """Walks the pictures' slice data in stream order, on several processes
    when there are many; refuses at the first that cannot be carried, else
    with `then` (the refusal of a later check, or None)."""
    workers = min(os.cpu_count() or 1, 8)
    if len(walks) > 8 and workers > 1:
        with multiprocessing.Pool(workers) as pool:
            for why in pool.imap(walk_picture, walks, chunksize=2):
                if why is not None:
                    raise SystemExit(why)
    else:
        for job in walks:
            why = walk_picture(job)
            if why is not None:
                raise SystemExit(why)
    if then is not None:
        raise then


def rewrap_slice(nal, sps, pps, state, walks):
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
    idc = loop_filter(r, pps)
    mbs_high = sps["height_units"] * (1 if field else 2 - sps["frame_mbs_only"])
    check_picture(r, kind, qp, idc, sps["width_mbs"], mbs_high, "picture %d" % display, walks)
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
    walks = []
    try:
        for nal in nal_units(data):
            if not nal:
                continue
            t = nal[0] & 0x1F
            if t == 7:
                sps = parse_sps(Reader(unescape(nal[1:])))
            elif t == 8:
                pps = parse_pps(Reader(unescape(nal[1:])))
            elif t in (1, 5):
                kind, unit = rewrap_slice(nal, sps, pps, state, walks)
                if kind == 1:
                    if not groups or groups[-1][0] == 2 or len(groups[-1][1]) > 2:
                        raise SystemExit("B pictures must follow a P picture, at most two")
                    groups[-1][1].append(unit)
                else:
                    groups.append([kind, [unit]])
    except (SystemExit, Exception) as refusal:
        # A picture before the one refused (or unreadable) may be refused first.
        run_walks(walks, refusal)
    run_walks(walks)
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
    walks = []
    try:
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
                idc = loop_filter(r, pps)
                check_picture(r, slice_type % 5, qp, idc, sps["width_mbs"], sps["height_units"],
                              "field picture %d" % len(out), walks)
                out.append({"kind": slice_type % 5, "qp": qp, "idc": idc, "data": r.rest()})
    except (SystemExit, Exception) as refusal:
        # A picture before the one refused (or unreadable) may be refused first.
        run_walks(walks, refusal)
    run_walks(walks)
    return sps, pps, out


def field_header(w, kind, frame, bottom, qp, idc, pps, standard):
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
        w.ue(idc)
        if idc != 1:
            w.se(0)
            w.se(0)


def fields(top_data, bottom_data):
    sps, pps, top = slices(top_data)
    _, _, bottom = slices(bottom_data)
    if len(top) != len(bottom) or top[0]["kind"] != 2 or any(s["kind"] != 0 for s in top[1:] + bottom[1:]):
        raise SystemExit("two streams of one I picture and then P pictures are required")
    if not sps["frame_mbs_only"]:
        raise SystemExit("the field streams must be of frame pictures (one field each)")
    if 2 * sps["height"] < 350:
        raise SystemExit("fields of %d lines make frames of %d lines: the private decoder takes "
                         "field pictures only in frames of 350 lines or more"
                         % (sps["height"], 2 * sps["height"]))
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
    # Each field's cropping, in the frame of two fields: the offsets count
    # two columns and four lines (two of each field), as the fields' own
    # offsets count two columns and two lines.
    crop_right, crop_bottom = sps["crop"][1], sps["crop"][3]
    w.u(1, 1 if crop_right or crop_bottom else 0)
    if crop_right or crop_bottom:
        w.ue(0)
        w.ue(crop_right)
        w.ue(0)
        w.ue(crop_bottom)
    w.u(1, 0)
    w.u(1, 1)
    standard = bytearray(b"\x00\x00\x00\x01\x67" + escape(w.bytes()))
    standard += b"\x00\x00\x00\x01" + pps["raw"]
    out = bytearray()
    for k in range(len(top)):
        units = []
        for bottom_flag, s in ((0, top[k]), (1, bottom[k])):
            if k == 0 and bottom_flag:
                s = {"kind": 0, "qp": top[0]["qp"], "idc": top[0]["idc"], "data": None}
            body = []
            for std in (True, False):
                hw = Writer()
                field_header(hw, s["kind"], k, bottom_flag, s["qp"], s["idc"], pps, std)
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
