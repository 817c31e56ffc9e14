#!/usr/bin/python3
"""Makes the decoder's test streams and their references at test time.

  streams.py make RECIPES OUT_DIR [NAME...]   streams of the recipe file (all, or the names)
  streams.py sps-fields STREAM                 the first SPS as ffmpeg's trace_headers reads it
  streams.py trace-fields STREAM               every header field as trace_headers reads it

For each recipe NAME it writes into OUT_DIR: NAME.264 (the stream), NAME.yuv
(ffmpeg -threads 1 decoding, planar I420, display order), NAME.framemd5,
NAME.order (for each displayed frame, its decoding index, from ffprobe) and
NAME.recipe (the recipe line; a stream whose recipe is unchanged is kept).

The encoder field of a recipe is one of
  x264 OPTIONS...              the x264 command line
  ffmpeg OUTPUT-OPTIONS...     ffmpeg's h264 output (e.g. -c:v libx264 -x264-params ...)
  openh264 PROPERTY=VALUE...   GStreamer's openh264enc with these properties
optionally behind "rewrite:MODE", which rewrites the encoder's headers
(header_rewrite.py: bipred-explicit, sps-scaling). The word CQMFILE stands for
custom.cqm beside this script. Streams are made by up to four processes.
"""
import concurrent.futures
import fcntl
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import header_rewrite  # noqa: E402

SOURCES = {
    "testsrc2": "testsrc2=size={size}:rate=25",
    "mandelbrot": "mandelbrot=size={size}:rate=25",
    # Seeded noise: geq's random() state is fixed per pixel and frame.
    "noise": "nullsrc=size={size}:rate=25,geq=lum='random(1)*255':cb='128+random(2)*40':cr='128-random(3)*40'",
    # A window panning over a picture twice the size: 10 columns and 4 rows
    # per frame, so new content keeps entering at the edges.
    "pan": "testsrc2=size={w2}x{h2}:rate=25,crop={w}:{h}:x='t*250':y='t*100'",
    # testsrc2 fading in from black (explicit weighted prediction).
    "fade": "testsrc2=size={size}:rate=25,fade=in:0:20",
    # Conway's life and an elementary cellular automaton, scaled up.
    "life": "life=size={w4}x{h4}:rate=25:mold=10:ratio=0.3:seed=7:life_color=#c0ff80:death_color=#203040,scale={w}:{h}:flags=neighbor",
    "cellauto": "cellauto=size={w4}x{h4}:rate=25:rule=110:seed=3,scale={w}:{h}:flags=neighbor",
}


def source_filter(source, size):
    w, h = (int(v) for v in size.split("x"))
    return SOURCES[source].format(size=size, w=w, h=h, w2=2 * w, h2=2 * h, w4=w // 4, h4=h // 4)


def encode(args, raw, size, out):
    """Encodes raw I420 with x264, ffmpeg (its h264 output) or OpenH264 (GStreamer)."""
    if args[0] == "paff":
        encode_fields(args[1:], raw, size, out)
        return
    rewrite = None
    if args[0].startswith("rewrite:"):
        rewrite = args[0][len("rewrite:"):]
        args = args[1:]
    args = [os.path.join(HERE, "custom.cqm") if a == "CQMFILE" else a for a in args]
    encode_plain(args, raw, size, out)
    if rewrite:
        with open(out, "rb") as f:
            data = header_rewrite.rewrite(f.read(), rewrite)
        with open(out, "wb") as f:
            f.write(data)
        check_clean(out)


def encode_fields(args, raw, size, out):
    """A field-coded stream: the top and the bottom lines of the source
    encoded as two half-height streams, whose slices become the fields."""
    w, h = size.split("x")
    half = "%sx%d" % (w, int(h) // 2)
    parts = []
    for parity in ("top", "bottom"):
        field_raw = raw + "." + parity
        run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
             "-i", raw, "-vf", "field=" + parity, "-f", "rawvideo", field_raw])
        encode_plain(args, field_raw, half, field_raw + ".264")
        with open(field_raw + ".264", "rb") as f:
            parts.append(f.read())
    with open(out, "wb") as f:
        f.write(header_rewrite.fields_from_halves(parts[0], parts[1]))
    check_clean(out)


def check_clean(out):
    """A rewritten stream must decode without a complaint."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-i", out, "-f", "null", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # ffmpeg's raw H.264 input gives both fields of a frame one time stamp,
    # which its null output names; that is no fault of the stream.
    complaints = [l for l in r.stderr.decode(errors="replace").splitlines()
                  if l.strip() and "non monotonically increasing dts" not in l]
    if r.returncode != 0 or complaints:
        raise RuntimeError("ffmpeg complains about the rewritten %s:\n%s" %
                           (out, r.stderr.decode(errors="replace")))


def encode_plain(args, raw, size, out):
    w, h = size.split("x")
    if args[0] == "x264":
        run(args + ["--quiet", "--no-progress", "--threads", "1", "--input-res", size, "--fps", "25",
                    "-o", out, raw])
    elif args[0] == "ffmpeg":
        run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
             "-r", "25", "-i", raw] + args[1:] + ["-threads", "1", "-f", "h264", out])
    elif args[0] == "openh264":
        run(["gst-launch-1.0", "-q", "filesrc", "location=" + raw, "!", "rawvideoparse",
             "width=" + w, "height=" + h, "format=i420", "framerate=25/1", "!", "openh264enc",
             "multi-thread=1"] + args[1:] + ["!", "h264parse", "!",
             "video/x-h264,stream-format=byte-stream,alignment=au", "!", "filesink",
             "location=" + out])
    else:
        raise RuntimeError("unknown encoder: " + args[0])


def parse_recipes(path):
    recipes = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 5:
                raise SystemExit("bad recipe line: " + line)
            name, source, size, frames, encoder = parts
            recipes.append((name, source, size, int(frames), encoder, line))
    return recipes


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError("failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return r.stdout


def stamp_of(line):
    """The recipe line, with a digest of the harness files the recipe uses."""
    used = []
    if "rewrite:" in line or "| paff " in line:
        used.append("header_rewrite.py")
    if "CQMFILE" in line:
        used.append("custom.cqm")
    digest = hashlib.sha1()
    for name in used:
        with open(os.path.join(HERE, name), "rb") as f:
            digest.update(f.read())
    return line + (" #" + digest.hexdigest() if used else "")


def make(recipe, out_dir):
    name, source, size, frames, encoder, line = recipe
    stamp = os.path.join(out_dir, name + ".recipe")
    outputs = [os.path.join(out_dir, name + ext) for ext in (".264", ".yuv", ".framemd5", ".order")]
    line = stamp_of(line)
    if os.path.exists(stamp) and all(os.path.exists(p) for p in outputs):
        with open(stamp) as f:
            if f.read().strip() == line:
                return
    # The stamp goes first and comes back last: a run cut short leaves a
    # stream that is made again, never one that passes for complete.
    if os.path.exists(stamp):
        os.remove(stamp)
    stream, yuv, md5, order = outputs
    with tempfile.TemporaryDirectory(dir=out_dir) as tmp:
        raw = os.path.join(tmp, "src.yuv")
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source_filter(source, size),
             "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", raw])
        encode(encoder.split(), raw, size, stream + ".tmp")
    os.replace(stream + ".tmp", stream)
    # Every file appears whole, by a rename.
    # Cropping is applied as coded, also where it leaves the first column
    # unaligned (ffmpeg would round a left crop down).
    run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-flags", "unaligned", "-i", stream,
         "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv + ".tmp"])
    os.replace(yuv + ".tmp", yuv)
    run(["ffmpeg", "-v", "error", "-y", "-threads", "1", "-flags", "unaligned", "-i", stream,
         "-f", "framemd5", md5 + ".tmp"])
    os.replace(md5 + ".tmp", md5)
    coded = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "frame=coded_picture_number", "-of", "csv=p=0", stream]).decode().split()
    coded = [c.split(",")[0] for c in coded]
    write_whole(order, "\n".join(coded) + "\n")
    write_whole(stamp, line + "\n")


def write_whole(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def trace_fields(stream):
    """Every syntax element of the stream as trace_headers prints it: a line
    NAME=VALUE each, in stream order, with a line of the unit's name before
    the elements of each NAL unit."""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-i", stream, "-c", "copy", "-bsf:v",
                          "trace_headers", "-f", "null", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    for line in out.splitlines():
        m = re.search(r"\]\s+\d+\s+(\w+(?:\[\d+\])*)\s+[01]+ = (-?\d+)", line)
        if m:
            print("%s=%s" % (m.group(1), m.group(2)))
            continue
        m = re.search(r"\] ((?:Sequence|Picture) Parameter Set|Slice Header)", line)
        if m:
            print(m.group(1))


def sps_fields(stream):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-i", stream, "-c", "copy", "-bsf:v",
                          "trace_headers", "-f", "null", "-"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    in_sps = False
    fields = {}
    for line in out.splitlines():
        if "Sequence Parameter Set" in line:
            if fields:
                break
            in_sps = True
            continue
        if in_sps and ("Parameter Set" in line or "Slice" in line or "Supplemental" in line):
            break
        m = re.search(r"\]\s+\d+\s+(\w+(?:\[\d+\])?)\s+[01]+ = (-?\d+)", line)
        if in_sps and m and m.group(1) not in fields:
            fields[m.group(1)] = m.group(2)
    for k, v in fields.items():
        print("%s=%s" % (k, v))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        recipes = parse_recipes(sys.argv[2])
        os.makedirs(sys.argv[3], exist_ok=True)
        wanted = set(sys.argv[4:])
        chosen = [r for r in recipes if not wanted or r[0] in wanted]
        # Two test runs in one build tree make the streams one after the
        # other: the second finds them made and leaves them as they are.
        with open(os.path.join(sys.argv[3], ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with concurrent.futures.ProcessPoolExecutor(
                    max_workers=min(4, os.cpu_count() or 1)) as ex:
                for r, f in [(r, ex.submit(make, r, sys.argv[3])) for r in chosen]:
                    try:
                        f.result()
                    except Exception as e:  # a recipe that cannot be made fails the run
                        raise SystemExit("%s: %s" % (r[0], e))
    elif len(sys.argv) == 3 and sys.argv[1] == "sps-fields":
        sps_fields(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "trace-fields":
        trace_fields(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
