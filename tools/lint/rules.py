#!/usr/bin/env python3
"""The tree's own rules, checked: no file includes another library's
internals or test support, files stay under about 1,000 lines, public headers compile alone
(the C interfaces as C too), the Python of tools/ and scripts/ passes
pyflakes, and scripts/install-deps names each package once.

    rules.py ROOT CHECK [args]

CHECK is one of: includes, sizes, headers CXX CC, pyflakes, packages. Prints
each breach and exits 1 when there is one."""

import os
import re
import subprocess
import sys

# Libraries by directory, most specific first: a file belongs to the first
# whose directory holds it. Each keeps its internals in src/ (and its test
# support in tests/); other libraries reach it through include/ alone.
LIBRARIES = [
    "app/Classes/db", "app/Classes/VoiceIntercom", "app/platform", "app/Classes",
    "sdk/encrypt", "sdk", "stream_client",
    "player/mpeg2_demux", "player/rtp_demux", "player/Jpeg_Encode", "player/3D_deinterlace",
    "player/XZ_CrossPlatformLib", "player",
    "decoders/h264_private", "decoders/h264", "decoders/mpeg4", "codecs", "runtime",
]
SOURCE = (".cpp", ".cc", ".h", ".hpp", ".c")
SIZE_LIMIT = 1100   # "about 1,000 lines": a file past this is split
# Public headers that are C interfaces: they compile as C as well.
C_HEADERS = [
    "sdk/include/NetSdk.h", "runtime/include/qpr/qpr.h", "stream_client/include/ZodedeRodadUviviv.h",
    "decoders/h264/include/AVCDecoder.h", "decoders/h264_private/include/XZ264Decoder.h",
    "decoders/mpeg4/include/MP4Decoder.h", "codecs/include/g711_codec.h",
    "codecs/include/g722_codec.h", "codecs/include/mpaud_decoder.h",
    "player/Jpeg_Encode/include/JpegEncoder.h", "player/3D_deinterlace/include/XZDeinterlace.h",
]
# Folders whose headers are their library's doors without an include/.
IN_PLACE_HEADERS = ["app/Classes", "app/Classes/VoiceIntercom", "tools/devsim/cpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
def tracked(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, check=True)
    return [p for p in out.stdout.decode().split("\0") if p]


def library_of(path):
    for lib in LIBRARIES:
        if path.startswith(lib + "/"):
            return lib
    return None


def check_includes(root, files):
    """A quoted include that names a file of another library's src/ or tests/
    (and no file the includer could mean instead) is a breach. Test support
    that more than one library uses lives in tools/testsupport."""
    internal = {}   # include text -> (library, directory) pairs that hold it
    for lib in LIBRARIES:
        for kind in ("src", "tests"):
            top = os.path.join(lib, kind) + "/"
            for p in files:
                if p.startswith(top) and p.endswith(SOURCE) and library_of(p) == lib:
                    parts = p[len(top):].split("/")
                    for i in range(len(parts)):
                        internal.setdefault("/".join(parts[i:]), set()).add((lib, kind))
    public = set()
    for p in files:
        m = re.match(r"(.*?/include)/(.+)$", p)
        if m:
            public.add(m.group(2))
            public.add(os.path.basename(p))
    bad = []
    for p in files:
        if not p.endswith(SOURCE):
            continue
        own = library_of(p)
        try:
            text = open(os.path.join(root, p), encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        here = os.path.dirname(p)
        for name in INCLUDE.findall(text):
            holders = internal.get(name, set())
            libs = {lib for lib, _ in holders}
            if not libs - {own} or own in libs or name in public:
                continue
            if os.path.exists(os.path.join(root, here, name)):
                continue
            where = sorted("%s/%s" % h for h in holders if h[0] != own)
            bad.append("%s includes %s of %s" % (p, name, ", ".join(where)))
    return bad


def check_sizes(root, files):
    bad = []
    for p in files:
        if not (p.endswith(SOURCE) or p.endswith(".py")):
            continue
        with open(os.path.join(root, p), "rb") as f:
            n = f.read().count(b"\n")
        if n > SIZE_LIMIT:
            bad.append("%s has %d lines (split it before %d)" % (p, n, SIZE_LIMIT))
    return bad


def check_headers(root, files, cxx, cc):
    dirs = sorted({m.group(1) for p in files
                   for m in [re.match(r"(.*?/include)/", p)] if m and "/tests/" not in p})
    # Test support headers also reach the headers that the app's classes,
    # its two-way audio and the simulator's client keep in their own folders.
    dirs += IN_PLACE_HEADERS
    flags = ["-I" + os.path.join(root, d) for d in dirs] + ["-I/usr/include/SDL2"]
    bad = []
    headers = [p for p in files if re.match(r".*?/include/.*\.h$", p) and "/tests/" not in p]
    for h in headers:
        for compiler, lang, std in ((cxx, "c++", "-std=c++20"), (cc, "c", "-std=c11")):
            if lang == "c" and h not in C_HEADERS:
                continue
            src = '#include "%s"\n#include "%s"\n' % (os.path.join(root, h), os.path.join(root, h))
            r = subprocess.run([compiler, std, "-fsyntax-only", "-Wall", "-Wextra", "-x", lang]
                               + flags + ["-"], input=src.encode(), capture_output=True)
            if r.returncode != 0:
                lines = r.stderr.decode(errors="replace").strip().splitlines()
                first = [l for l in lines if "error" in l][:1] or lines[:1]
                bad.append("%s does not compile alone as %s: %s" % (h, lang, " ".join(first)))
    return bad


def check_pyflakes(root, files):
    py = [os.path.join(root, p) for p in files
          if p.endswith(".py") and (p.startswith("tools/") or p.startswith("scripts/"))]
    r = subprocess.run(["/usr/bin/python3", "-m", "pyflakes"] + py, capture_output=True)
    out = (r.stdout + r.stderr).decode(errors="replace").strip()
    return out.splitlines() if r.returncode != 0 else []


def check_packages(root, files):
    text = open(os.path.join(root, "scripts/install-deps")).read()
    m = re.search(r"packages=\((.*?)\n\)", text, re.S)
    names = []
    for line in m.group(1).splitlines():
        names += line.split("#")[0].split()
    seen, bad = set(), []
    for n in names:
        if n in seen:
            bad.append("scripts/install-deps names %s twice" % n)
        seen.add(n)
    return bad


def main(argv):
    root, check = argv[1], argv[2]
    files = tracked(root)
    if check == "includes":
        bad = check_includes(root, files)
    elif check == "sizes":
        bad = check_sizes(root, files)
    elif check == "headers":
        bad = check_headers(root, files, argv[3], argv[4])
    elif check == "pyflakes":
        bad = check_pyflakes(root, files)
    elif check == "packages":
        bad = check_packages(root, files)
    else:
        print("unknown check %s" % check)
        return 2
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
