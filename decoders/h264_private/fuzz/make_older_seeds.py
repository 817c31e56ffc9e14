#!/usr/bin/python3
"""Makes the fuzz target's seeds of the older syntax generation: frame units
whose payloads are random but well-formed macroblock syntax (types with skip
runs, rank-pair intra modes, vector differences, coded block patterns,
run-level coefficients with single and double scans and the 8x8 sequences),
written as the target's input (a configuration byte, then per group a code
selector, a u16 length and the group).

  make_older_seeds.py OUT_DIR
"""
import os
import random
import struct
import sys

SELECTOR = {0x1001: 0, 0x1003: 1, 0x1004: 2, 0x1005: 3}
# Configuration byte: size (bits 0-1), deblock B (2), B-decode number + 1
# (3-4), noise reducer (5), watermark detection (6).
SIZES = {0: (176, 144, False), 2: (64, 48, False), 3: (176, 352, True)}


class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

    def ue(self, v):
        n = (v + 1).bit_length() - 1
        self.u(n, 0)
        self.u(n + 1, v + 1)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)


def sequence(w, rng, most):
    # A few table codes (code numbers 1 to 30), then the end of block.
    for _ in range(rng.randrange(0, most)):
        w.ue(rng.randrange(1, 31))
    w.ue(0)


def block(w, rng, double):
    if double:
        sequence(w, rng, 4)
        sequence(w, rng, 4)
    else:
        sequence(w, rng, 5)


def residual(w, rng, cbp, intra4, qp, flags):
    double = intra4 and qp <= 23
    w.se(rng.randrange(-2, 3))  # quantiser delta, not used
    for q in range(4):
        if (cbp >> q) & 1:
            for _ in range(4):  # four 4x4 blocks, or the four 8x8 sequences
                block(w, rng, double)
    if cbp >= 16:
        for _ in range(2):
            for _ in range(rng.randrange(0, 3)):
                w.ue(rng.randrange(1, 7))
            w.ue(0)
    if cbp >= 32:
        for _ in range(8):
            sequence(w, rng, 4)


# Code numbers of the coded block pattern by value (intra and inter columns).
NCBP = [(47, 0), (31, 16), (15, 1), (0, 2), (23, 4), (27, 8), (29, 32), (30, 3), (7, 5), (11, 10),
        (13, 12), (14, 15), (39, 47), (43, 7), (45, 11), (46, 13), (16, 14), (3, 6), (5, 9),
        (10, 31), (12, 35), (19, 37), (21, 42), (26, 44), (28, 33), (35, 34), (37, 36), (42, 40),
        (44, 39), (1, 43), (2, 45), (4, 46), (8, 17), (17, 18), (18, 20), (20, 24), (24, 19),
        (6, 21), (9, 26), (22, 28), (25, 23), (32, 27), (33, 29), (34, 30), (36, 22), (40, 25),
        (38, 38), (41, 41)]


def pattern(w, rng, inter):
    code = rng.randrange(48)
    w.ue(code)
    return NCBP[code][1 if inter else 0]


def intra(w, rng, mode, qp, flags):
    """Intra syntax behind the type: mode 0 intra 4x4, 1 to 24 intra 16x16."""
    if mode == 0:
        for _ in range(2 if flags & 0x08 else 8):
            w.ue(rng.choice([0, 0, 1, 2, 14, 20]))
    cbp = pattern(w, rng, False)
    if cbp:
        residual(w, rng, cbp, mode == 0, qp, flags)


def picture(rng, kind, mbs, qp, flags):
    w = Bits()
    i = 0
    while i < mbs:
        if kind == "I":
            mode = rng.choice([0, 0, 0, 1, 2, 3, 4, 13, 24])
            w.ue(mode)
            intra(w, rng, mode, qp, flags)
            i += 1
            continue
        skip = rng.choice([0, 0, 0, 1, 2])
        w.ue(min(skip, mbs - i))
        i += skip
        if i >= mbs:
            break
        if kind == "P":
            t = rng.choice([0, 0, 0, 1, 3, 5, 6, 8])
            w.ue(t)
            if t >= 5:
                mode = t - 5
                if mode:
                    w.se(rng.randrange(-3, 4))  # intra 16x16 in P reads a vector difference
                    w.se(rng.randrange(-3, 4))
                intra(w, rng, mode, qp, flags)
            else:
                w.se(rng.randrange(-6, 7))
                w.se(rng.randrange(-6, 7))
                cbp = pattern(w, rng, True)
                if cbp:
                    residual(w, rng, cbp, False, qp, flags)
        else:
            t = rng.choice([0, 0, 1, 2, 3, 23, 25])
            w.ue(t)
            if t >= 23:
                intra(w, rng, t - 23, qp, flags)
            else:
                for _ in range({0: 0, 1: 1, 2: 1, 3: 2}[t]):
                    w.se(rng.randrange(-6, 7))
                    w.se(rng.randrange(-6, 7))
                cbp = pattern(w, rng, True)
                if cbp:
                    residual(w, rng, cbp, False, qp, flags)
        i += 1
    return w.bytes()


def unit(rng, kind, width, height, interlaced, flags, qp, lf):
    mbs = (width // 16) * ((height // (2 if interlaced else 1) + 15) // 16)
    top = picture(rng, kind, mbs, qp, flags)
    bottom = picture(rng, "P" if kind == "I" else kind, mbs, qp, flags) if interlaced else b""
    typ = {"I": 0x1003, "P": 0x1004, "B": 0x1005}[kind]
    head = struct.pack("<HHiIbbbbI", typ, 7, len(top) if interlaced else 0,
                       flags | (0x20 if interlaced else 0), qp, lf, 0, 0, len(top) + len(bottom))
    return head + top + bottom


def seed(name, out, config, groups, flags, seed_value):
    rng = random.Random(seed_value)
    width, height, interlaced = SIZES[config & 3]
    data = bytearray([config])
    for code, kinds in groups:
        g = b""
        for k in kinds:
            qp = rng.randrange(-2, 30) if not flags & 0x04 else rng.randrange(0, 30)
            g += unit(rng, k, width, height, interlaced, flags, qp, rng.choice([0, 1, 2]))
        data += struct.pack("<BH", SELECTOR[code], len(g)) + g
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    groups = [(0x1001, "I"), (0x1004, "PB"), (0x1005, "PBB"), (0x1003, "P"), (0x1005, "IBB")]
    seed("older_2tap", out, 0x02 | 0x04 | (3 << 3), groups, 0x00, 1)
    seed("older_6tap_wide_qp", out, 0x02 | (3 << 3), groups, 0x01 | 0x04, 2)
    seed("older_bicubic_8x8", out, 0x02 | (3 << 3), groups, 0x02 | 0x08, 3)
    seed("older_eframes", out, 0x02 | (3 << 3), [(0x1001, "I"), (0x1003, "P"), (0x1004, "PB")],
         0x01 | 0x40, 4)
    seed("older_denoise_watermark", out, 0x02 | (3 << 3) | 0x20 | 0x40, groups, 0x01, 5)
    seed("older_fields", out, 0x03 | (3 << 3), [(0x1001, "I"), (0x1003, "P")], 0x01, 6)


if __name__ == "__main__":
    main()
