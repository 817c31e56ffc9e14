#!/usr/bin/python3
"""Makes the fuzz target's seeds: short QCIF x264 streams rewrapped by
tools/xz264_rewrap, each written as the target's input (a configuration byte,
then per group a code selector, a u16 length and the group).

  make_seeds.py OUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REWRAP = os.path.join(HERE, "..", "..", "..", "tools", "xz264_rewrap", "rewrap.py")
SELECTOR = {0x1001: 0, 0x1003: 1, 0x1004: 2, 0x1005: 3}

X264 = ["x264", "--quiet", "--no-progress", "--profile", "main", "--no-cabac", "--ref", "1",
        "--partitions", "i4x4", "--no-8x8dct", "--b-adapt", "0", "--b-pyramid", "none",
        "--direct", "temporal", "--no-weightb", "--weightp", "0", "--qp", "30", "--aq-mode", "0",
        "--no-psy", "--chroma-qp-offset", "0", "--slices", "1", "--scenecut", "0", "--keyint",
        "250", "--min-keyint", "250", "--threads", "1", "--fps", "25"]

SEEDS = [
    ("qcif_ippp", "testsrc2", 4, 0),
    ("qcif_b1", "testsrc2", 5, 1),
    ("qcif_b2", "mandelbrot", 7, 2),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, source, frames, b in SEEDS:
        with tempfile.TemporaryDirectory() as tmp:
            raw, h264, groups = (os.path.join(tmp, n) for n in ("s.yuv", "s.264", "s.groups"))
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                            source + "=size=176x144:rate=25", "-frames:v", str(frames),
                            "-pix_fmt", "yuv420p", "-f", "rawvideo", raw], check=True)
            subprocess.run(X264 + ["--bframes", str(b), "--input-res", "176x144", "-o", h264,
                                   raw], check=True)
            subprocess.run(["/usr/bin/python3", REWRAP, h264, groups], check=True)
            with open(groups, "rb") as f:
                data = f.read()
        seed = bytearray([0x04 | (3 << 3)])
        pos = 0
        while pos + 8 <= len(data):
            code, length = struct.unpack_from("<II", data, pos)
            seed += struct.pack("<BH", SELECTOR[code], length) + data[pos + 8:pos + 8 + length]
            pos += 8 + length
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(seed)
    # Field pictures of 176 x 352 (configuration 3): the top fields, and the
    # first top field followed by the bottom fields, combined by the tool.
    with tempfile.TemporaryDirectory() as tmp:
        frame = 176 * 352 * 3 // 2
        raw = os.path.join(tmp, "s.yuv")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=176x352:rate=25",
                        "-frames:v", "3", "-pix_fmt", "yuv420p", "-f", "rawvideo", raw], check=True)
        for field in ("top", "bottom"):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                            "176x352", "-i", raw, "-vf", "field=" + field, "-f", "rawvideo",
                            os.path.join(tmp, field + ".yuv")], check=True)
        with open(os.path.join(tmp, "top.yuv"), "rb") as f:
            top = f.read()
        with open(os.path.join(tmp, "bottom.yuv"), "rb") as f:
            bottom = f.read()
        with open(os.path.join(tmp, "second.yuv"), "wb") as f:
            f.write(top[:frame // 2] + bottom[frame // 2:])
        for name in ("top", "second"):
            subprocess.run(X264 + ["--bframes", "0", "--input-res", "176x176", "-o",
                                   os.path.join(tmp, name + ".264"),
                                   os.path.join(tmp, name + ".yuv")], check=True)
        groups = os.path.join(tmp, "s.groups")
        subprocess.run(["/usr/bin/python3", REWRAP, "--fields", os.path.join(tmp, "top.264"),
                        os.path.join(tmp, "second.264"), os.path.join(tmp, "paff.264"), groups],
                       check=True)
        with open(groups, "rb") as f:
            data = f.read()
    seed = bytearray([0x04 | 0x03])
    pos = 0
    while pos + 8 <= len(data):
        code, length = struct.unpack_from("<II", data, pos)
        seed += struct.pack("<BH", SELECTOR[code], length) + data[pos + 8:pos + 8 + length]
        pos += 8 + length
    with open(os.path.join(out, "fields_176x352.bin"), "wb") as f:
        f.write(seed)


if __name__ == "__main__":
    main()
