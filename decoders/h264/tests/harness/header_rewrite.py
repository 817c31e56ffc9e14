"""Rewrites the headers of an H.264 Annex B stream to carry syntax that x264
never writes; the slice data stay as they are, so the rewritten stream is
valid (its pictures differ from the encoder's, which does not matter to a
decoder comparison).

  bipred-explicit  weighted_bipred_idc 1 in every PPS and an explicit
                   pred_weight_table (both lists) in every B slice
  sps-scaling      seq_scaling_matrix_present_flag 1 with scaling lists in
                   every SPS (High profiles), some coded, one the default,
                   some falling back
  crop-sides       8 columns cropped on the left and on the right

Only progressive streams with one slice group are handled.
"""
import random


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 32:
                raise ValueError("bad Exp-Golomb code")
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        for i in range(n - 1, -1, -1):
            self.bits.append((v >> i) & 1)

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def copy(self, reader, start, end):
        reader.pos = start
        while reader.pos < end:
            self.bits.append(reader.u(1))

    def aligned(self):
        return len(self.bits) % 8 == 0

    def trailing(self):
        self.bits.append(1)
        while len(self.bits) % 8:
            self.bits.append(0)

    def bytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        return bytes(out)


def split_nals(stream):
    """(start code, NAL unit bytes with emulation prevention) in order."""
    starts = []
    i = 0
    n = len(stream)
    while i + 2 < n:
        if stream[i] == 0 and stream[i + 1] == 0 and stream[i + 2] == 1:
            sc = 4 if i > 0 and stream[i - 1] == 0 else 3
            starts.append((i + 3, sc))
            i += 3
        else:
            i += 1
    nals = []
    for k, (begin, sc) in enumerate(starts):
        end = starts[k + 1][0] - starts[k + 1][1] if k + 1 < len(starts) else n
        while end > begin and stream[end - 1] == 0 and k + 1 == len(starts):
            end -= 1
        nals.append((b"\x00" * (sc - 3) + b"\x00\x00\x01", stream[begin:end]))
    return nals


def unescape(nal):
    out = bytearray()
    zeros = 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out = bytearray()
    zeros = 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def stop_bit(rbsp):
    """Bit position of the rbsp_stop_one_bit."""
    last = len(rbsp) - 1
    while last >= 0 and rbsp[last] == 0:
        last -= 1
    byte = rbsp[last]
    k = 0
    while not (byte >> k) & 1:
        k += 1
    return last * 8 + 7 - k


def parse_sps(r):
    sps = {"profile_idc": r.u(8)}
    r.u(16)
    sps["id"] = r.ue()
    if sps["profile_idc"] in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        if r.ue() == 3:
            r.u(1)
        r.ue()
        r.ue()
        r.u(1)
        sps["scaling_flag_pos"] = r.pos
        sps["scaling_present"] = r.u(1)
        if sps["scaling_present"]:
            for i in range(8):
                if r.u(1):
                    last = nxt = 8
                    for _ in range(16 if i < 6 else 64):
                        if nxt:
                            nxt = (last + r.se()) % 256
                        last = nxt or last
    sps["log2_max_frame_num"] = r.ue() + 4
    sps["poc_type"] = r.ue()
    if sps["poc_type"] == 0:
        sps["log2_max_poc_lsb"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        sps["delta_pic_order_always_zero"] = r.u(1)
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()
    r.u(1)
    r.ue()
    r.ue()
    if not r.u(1):
        raise ValueError("only frame_mbs_only_flag 1 is handled")
    r.u(1)  # direct_8x8_inference_flag
    sps["crop_flag_pos"] = r.pos
    return sps


def parse_pps(r, sps_by_id):
    pps = {"id": r.ue()}
    pps["sps"] = sps_by_id[r.ue()]
    pps["cabac"] = r.u(1)
    pps["bottom_field_pic_order"] = r.u(1)
    if r.ue() != 0:
        raise ValueError("slice groups are not handled")
    pps["num_ref_idx_default"] = [r.ue() + 1, r.ue() + 1]
    pps["weighted_pred"] = r.u(1)
    pps["bipred_pos"] = r.pos
    pps["weighted_bipred_idc"] = r.u(2)
    r.se()
    r.se()
    r.se()
    pps["deblocking_control"] = r.u(1)
    r.u(1)
    pps["redundant_pic_cnt_present"] = r.u(1)
    return pps


def skip_pred_weight_table(r, slice_type, counts):
    luma = r.ue()
    chroma = r.ue()
    del luma, chroma
    for l in range(2 if slice_type == 1 else 1):
        for _ in range(counts[l]):
            if r.u(1):
                r.se()
                r.se()
            if r.u(1):
                for _ in range(4):
                    r.se()


def weight_near_unit(rng, denom):
    """A weight within a third of 2^denom, at most 64: the two weights of a
    bi-prediction then add up to 128 or less, as the standard requires."""
    unit = 1 << denom
    return min(64, unit + rng.randint(-unit // 3, unit // 3))


def write_pred_weight_table(w, counts, rng):
    luma_denom = rng.choice([4, 5, 6])
    chroma_denom = rng.choice([3, 4, 5])
    w.ue(luma_denom)
    w.ue(chroma_denom)
    for l in range(2):
        for _ in range(counts[l]):
            luma = rng.random() < 0.8
            w.u(1, 1 if luma else 0)
            if luma:
                w.se(weight_near_unit(rng, luma_denom))
                w.se(rng.randint(-12, 12))
            chroma = rng.random() < 0.6
            w.u(1, 1 if chroma else 0)
            if chroma:
                for _ in range(2):
                    w.se(weight_near_unit(rng, chroma_denom))
                    w.se(rng.randint(-8, 8))


def rewrite_slice(rbsp, nal_type, nal_ref_idc, pps_by_id, rng):
    """The B slice with a pred_weight_table written after its list
    modification, or None for other slices."""
    r = BitReader(rbsp)
    r.ue()  # first_mb_in_slice
    slice_type = r.ue() % 5
    pps = pps_by_id[r.ue()]
    sps = pps["sps"]
    if slice_type != 1:
        return None
    r.u(sps["log2_max_frame_num"])
    if nal_type == 5:
        r.ue()
    if sps["poc_type"] == 0:
        r.u(sps["log2_max_poc_lsb"])
        if pps["bottom_field_pic_order"]:
            r.se()
    elif sps["poc_type"] == 1 and not sps["delta_pic_order_always_zero"]:
        r.se()
        if pps["bottom_field_pic_order"]:
            r.se()
    if pps["redundant_pic_cnt_present"]:
        r.ue()
    r.u(1)  # direct_spatial_mv_pred_flag
    counts = list(pps["num_ref_idx_default"])
    if r.u(1):
        counts = [r.ue() + 1, r.ue() + 1]
    for _ in range(2):
        if r.u(1):
            while True:
                idc = r.ue()
                if idc == 3:
                    break
                r.ue()
    insert_at = r.pos
    if pps["weighted_bipred_idc"] == 1:
        skip_pred_weight_table(r, slice_type, counts)
    rest_at = r.pos
    if nal_ref_idc:
        if nal_type == 5:
            r.u(2)
        elif r.u(1):
            while True:
                op = r.ue()
                if op == 0:
                    break
                if op in (1, 3):
                    r.ue()
                if op == 2:
                    r.ue()
                if op in (3, 6):
                    r.ue()
                if op == 4:
                    r.ue()
    if pps["cabac"]:
        r.ue()
    r.se()  # slice_qp_delta
    if pps["deblocking_control"]:
        if r.ue() != 1:
            r.se()
            r.se()
    header_end = r.pos
    end = stop_bit(rbsp)
    w = BitWriter()
    w.copy(r, 0, insert_at)
    write_pred_weight_table(w, counts, rng)
    w.copy(r, rest_at, header_end)
    data_at = header_end
    if pps["cabac"]:
        # cabac_alignment_one_bit up to the byte-aligned slice data.
        while not w.aligned():
            w.u(1, 1)
        data_at = (header_end + 7) & ~7
    w.copy(r, data_at, end)
    w.trailing()
    return w.bytes()


def rewrite_pps_bipred(rbsp, pps):
    r = BitReader(rbsp)
    w = BitWriter()
    w.copy(r, 0, pps["bipred_pos"])
    w.u(2, 1)
    w.copy(r, pps["bipred_pos"] + 2, stop_bit(rbsp))
    w.trailing()
    return w.bytes()


# Scaling lists written into the SPS, in zigzag order; None writes
# seq_scaling_list_present_flag 0 (the fall-back rule), "default" the code
# that selects the default list.
def _ramp(n, first, step):
    return [min(255, first + (k * step) // 4) for k in range(n)]


SPS_SCALING_LISTS = [
    _ramp(16, 9, 5),     # Intra Y
    None,                # Intra Cb: Intra Y
    _ramp(16, 20, 3),    # Intra Cr
    "default",           # Inter Y: Default_4x4_Inter
    _ramp(16, 7, 7),     # Inter Cb
    None,                # Inter Cr: Inter Cb
    _ramp(64, 8, 2),     # Intra Y 8x8
    None,                # Inter Y 8x8: Default_8x8_Inter
]


def write_scaling_list(w, values):
    if values is None:
        w.u(1, 0)
        return
    w.u(1, 1)
    if values == "default":
        w.se(-8)  # nextScale 0 at the first position
        return
    last = 8
    for v in values:
        delta = (v - last + 128) % 256 - 128
        w.se(delta)
        last = v


def rewrite_sps_scaling(rbsp):
    r = BitReader(rbsp)
    sps = parse_sps(r)
    if "scaling_flag_pos" not in sps or sps["scaling_present"]:
        raise ValueError("scaling lists need a High profile SPS without them")
    at = sps["scaling_flag_pos"]
    w = BitWriter()
    w.copy(r, 0, at)
    w.u(1, 1)
    for values in SPS_SCALING_LISTS:
        write_scaling_list(w, values)
    w.copy(r, at + 1, stop_bit(rbsp))
    w.trailing()
    return w.bytes()


def rewrite_sps_crop_sides(rbsp):
    """frame_cropping_flag 1 with 8 columns cropped on the left and on the
    right (a 720-wide picture shows 704)."""
    r = BitReader(rbsp)
    sps = parse_sps(r)
    at = sps["crop_flag_pos"]
    r.pos = at
    if r.u(1):
        raise ValueError("the SPS is cropped already")
    w = BitWriter()
    w.copy(r, 0, at)
    w.u(1, 1)
    for offset in (4, 4, 0, 0):
        w.ue(offset)
    w.copy(r, at + 1, stop_bit(rbsp))
    w.trailing()
    return w.bytes()


def rewrite(stream, mode, seed=1):
    rng = random.Random(seed)
    out = bytearray()
    sps_by_id = {}
    pps_by_id = {}
    changed = 0
    for start, nal in split_nals(stream):
        header = nal[0]
        nal_type = header & 0x1F
        rbsp = unescape(nal[1:])
        new_rbsp = None
        if nal_type == 7:
            sps = parse_sps(BitReader(rbsp))
            sps_by_id[sps["id"]] = sps
            if mode == "sps-scaling":
                new_rbsp = rewrite_sps_scaling(rbsp)
            elif mode == "crop-sides":
                new_rbsp = rewrite_sps_crop_sides(rbsp)
        elif nal_type == 8:
            # The slices are parsed with the PPS as the encoder wrote it.
            pps = parse_pps(BitReader(rbsp), sps_by_id)
            pps_by_id[pps["id"]] = pps
            if mode == "bipred-explicit":
                new_rbsp = rewrite_pps_bipred(rbsp, pps)
        elif nal_type in (1, 5) and mode == "bipred-explicit":
            new_rbsp = rewrite_slice(rbsp, nal_type, (header >> 5) & 3, pps_by_id, rng)
        if new_rbsp is not None:
            changed += 1
            nal = bytes([header]) + escape(new_rbsp)
        out += start + nal
    if changed == 0:
        raise ValueError("nothing to rewrite for " + mode)
    return bytes(out)


# Field pictures from two half-height streams. The CAVLC slice data of a
# picture do not depend on whether it is a frame or a field, so the slices of
# a stream of the top lines and of a stream of the bottom lines become the
# two fields of each frame when their headers are written again: field_pic_flag
# and bottom_field_flag, order counts of the fields (top 2n, bottom 2n + 1),
# list modifications that keep reference index k on the k-th previous field
# of the same parity, and the marking of a second field (sliding window
# instead of the IDR form). The SPS is written anew: frame_mbs_only_flag 0,
# the same map units (the half height), one more reference frame for the
# field of the other parity, direct_8x8_inference_flag 1.


def parse_sps_full(r):
    sps = {"profile_idc": r.u(8), "constraints": r.u(8), "level_idc": r.u(8), "id": r.ue()}
    if sps["profile_idc"] in (100, 110, 122, 244, 44, 83, 86, 118, 128):
        if r.ue() != 1:
            raise ValueError("only 4:2:0 is handled")
        if r.ue() or r.ue() or r.u(1) or r.u(1):
            raise ValueError("only 8-bit streams without scaling lists are handled")
    sps["log2_max_frame_num"] = r.ue() + 4
    sps["poc_type"] = r.ue()
    if sps["poc_type"] == 0:
        sps["log2_max_poc_lsb"] = r.ue() + 4
    elif sps["poc_type"] == 1:
        raise ValueError("POC type 1 is not handled")
    sps["num_ref_frames"] = r.ue()
    r.u(1)
    sps["width_mbs"] = r.ue() + 1
    sps["height_map_units"] = r.ue() + 1
    if not r.u(1):
        raise ValueError("the half-height streams must be progressive")
    r.u(1)  # direct_8x8_inference_flag
    if r.u(1):
        raise ValueError("cropped half-height streams are not handled")
    return sps


def write_field_sps(sps, log2_max_poc_lsb):
    w = BitWriter()
    high = sps["profile_idc"] in (100, 110, 122, 244, 44)
    w.u(8, sps["profile_idc"] if high else 77)  # fields need Main or above
    w.u(8, 0)
    w.u(8, max(sps["level_idc"], 30))
    w.ue(sps["id"])
    if high:
        w.ue(1)  # chroma_format_idc
        w.ue(0)
        w.ue(0)
        w.u(1, 0)
        w.u(1, 0)
    w.ue(sps["log2_max_frame_num"] - 4)
    w.ue(0)  # pic_order_cnt_type
    w.ue(log2_max_poc_lsb - 4)
    w.ue(min(16, sps["num_ref_frames"] + 1))
    w.u(1, 0)  # gaps_in_frame_num_value_allowed_flag
    w.ue(sps["width_mbs"] - 1)
    w.ue(sps["height_map_units"] - 1)
    w.u(1, 0)  # frame_mbs_only_flag
    w.u(1, 0)  # mb_adaptive_frame_field_flag
    w.u(1, 1)  # direct_8x8_inference_flag
    w.u(1, 0)  # frame_cropping_flag
    w.u(1, 0)  # vui_parameters_present_flag
    w.trailing()
    return w.bytes()


def parse_slice(rbsp, nal_type, nal_ref_idc, pps_by_id):
    """Positions and values of a progressive slice header."""
    r = BitReader(rbsp)
    h = {"first_mb": r.ue(), "slice_type": r.ue() % 5}
    pps = pps_by_id[r.ue()]
    sps = pps["sps"]
    h["pps"] = pps
    h["frame_num_at"] = r.pos
    h["frame_num"] = r.u(sps["log2_max_frame_num"])
    h["after_frame_num"] = r.pos
    if nal_type == 5:
        h["idr_pic_id"] = r.ue()
    h["poc_lsb"] = None
    if sps["poc_type"] == 0:
        h["poc_lsb"] = r.u(sps["log2_max_poc_lsb"])
        if pps["bottom_field_pic_order"]:
            raise ValueError("delta_pic_order_cnt_bottom is not handled")
    if pps["redundant_pic_cnt_present"]:
        raise ValueError("redundant pictures are not handled")
    h["after_poc"] = r.pos
    st = h["slice_type"]
    counts = list(pps["num_ref_idx_default"])
    if st == 1:
        r.u(1)  # direct_spatial_mv_pred_flag
    if st in (0, 1):
        if r.u(1):
            counts[0] = r.ue() + 1
            if st == 1:
                counts[1] = r.ue() + 1
    h["counts"] = counts
    h["reorder_at"] = r.pos
    for _ in range(2 if st == 1 else (1 if st == 0 else 0)):
        if r.u(1):
            raise ValueError("encoder list modifications are not handled")
    h["after_reorder"] = r.pos
    if (pps["weighted_pred"] and st == 0) or (pps["weighted_bipred_idc"] == 1 and st == 1):
        skip_pred_weight_table(r, st, counts)
    h["marking_at"] = r.pos
    if nal_ref_idc:
        if nal_type == 5:
            r.u(2)
        elif r.u(1):
            raise ValueError("adaptive marking is not handled")
    h["after_marking"] = r.pos
    if pps["cabac"]:
        raise ValueError("CABAC slice data depend on the field structure")
    return h, r


def fields_from_halves(top_stream, bottom_stream):
    """One field-coded stream from the streams of the top and bottom lines,
    made by the same encoder with the same settings."""
    halves = []
    for stream in (top_stream, bottom_stream):
        sps_by_id, pps_by_id, params, pictures = {}, {}, [], []
        for start, nal in split_nals(stream):
            header = nal[0]
            nal_type = header & 0x1F
            rbsp = unescape(nal[1:])
            if nal_type == 7:
                sps = parse_sps_full(BitReader(rbsp))
                sps_by_id[sps["id"]] = sps
                params.append((nal_type, header, rbsp, sps))
            elif nal_type == 8:
                pps = parse_pps(BitReader(rbsp), sps_by_id)
                pps_by_id[pps["id"]] = pps
                params.append((nal_type, header, rbsp, pps))
            elif nal_type in (1, 5):
                h, _ = parse_slice(rbsp, nal_type, (header >> 5) & 3, pps_by_id)
                if h["first_mb"] == 0:
                    pictures.append([])
                pictures[-1].append((header, rbsp, h))
        halves.append((params, pictures))
    (params, top_pics), (_, bottom_pics) = halves
    if len(top_pics) != len(bottom_pics):
        raise ValueError("the two streams differ in picture count")
    out = bytearray()
    sc = b"\x00\x00\x00\x01"
    poc_bits = {}
    for nal_type, header, rbsp, rec in params:
        if nal_type == 7:
            lsb = rec["log2_max_poc_lsb"] + 1 if rec["poc_type"] == 0 else 16
            poc_bits[rec["id"]] = lsb
            out += sc + bytes([header]) + escape(write_field_sps(rec, lsb))
        else:
            out += sc + bytes([header]) + escape(rbsp)
    refs_since_idr = 0
    frames_since_idr = 0
    for top, bottom in zip(top_pics, bottom_pics):
        h0 = top[0][2]
        if h0["slice_type"] != bottom[0][2]["slice_type"] or h0["frame_num"] != bottom[0][2]["frame_num"]:
            raise ValueError("the two streams differ in picture types")
        idr = (top[0][0] & 0x1F) == 5
        if idr:
            refs_since_idr = 0
            frames_since_idr = 0
        for bottom_field, slices in ((0, top), (1, bottom)):
            for header, rbsp, h in slices:
                nal_type = header & 0x1F
                ref_idc = (header >> 5) & 3
                pps = h["pps"]
                sps = pps["sps"]
                _, r = parse_slice(rbsp, nal_type, ref_idc, {pps["id"]: pps})
                w = BitWriter()
                w.copy(r, 0, h["after_frame_num"])
                w.u(1, 1)  # field_pic_flag
                w.u(1, bottom_field)
                # The bottom field of an IDR frame is a non-IDR I field.
                new_type = 5 if (idr and not bottom_field) else (1 if nal_type == 5 else nal_type)
                if new_type == 5:
                    w.ue(h["idr_pic_id"])
                if sps["poc_type"] == 0:
                    order = 2 * h0["poc_lsb"]
                else:
                    order = 4 * frames_since_idr
                w.u(poc_bits[sps["id"]], (order + bottom_field) % (1 << poc_bits[sps["id"]]))
                w.copy(r, h["after_poc"], h["reorder_at"])
                st = h["slice_type"]
                if st == 0:
                    # Index k: the k-th previous field of this parity
                    # (picture numbers 2 apart, starting 2 below CurrPicNum).
                    n = min(h["counts"][0], refs_since_idr)
                    if n > 1:
                        w.u(1, 1)
                        for _ in range(n):
                            w.ue(0)
                            w.ue(1)
                        w.ue(3)
                    else:
                        w.u(1, 0)
                elif st == 1:
                    if h["counts"][0] > 1 or h["counts"][1] > 1:
                        raise ValueError("B fields are made with one reference per list")
                    w.u(1, 0)
                    w.u(1, 0)
                w.copy(r, h["after_reorder"], h["marking_at"])
                if ref_idc:
                    if new_type == 5:
                        w.copy(r, h["marking_at"], h["after_marking"])
                    else:
                        w.u(1, 0)  # sliding window
                w.copy(r, h["after_marking"], stop_bit(rbsp))
                w.trailing()
                new_header = (header & 0xE0) | new_type
                out += sc + bytes([new_header]) + escape(w.bytes())
        if (top[0][0] >> 5) & 3:
            refs_since_idr += 1
        frames_since_idr += 1
    return bytes(out)
