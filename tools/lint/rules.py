#!/usr/bin/env python3
"""The tree's own rules, checked: no file includes another library's
internals or test support, the folders of a library's src/ include one another
without a cycle, no target compiles another library's source files, the app's
libraries link in layers and include only what they link,
files stay under about 1,000 lines, public headers lie in their
library's include/<door>/, include no cycle and compile alone (the C
interfaces as C too, with C linkage), the Python of tools/ and scripts/ passes
pyflakes, and scripts/install-deps names each package once.

    rules.py ROOT CHECK [args]

CHECK is one of: includes, folders, sources BUILD_DIR, layers BUILD_DIR, sizes,
headers CXX CC, pyflakes, packages, outside. Prints
each breach and exits 1 when there is one."""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

# Libraries by directory, most specific first: a file belongs to the first
# whose directory holds it. Each keeps its internals in src/ (and its test
# support in tests/); other libraries reach it through include/ alone.
LIBRARIES = [
    "app/Classes/db", "app/Classes/VoiceIntercom", "app/platform", "app/Classes",
    "sdk/encrypt", "sdk", "stream_client",
    "player/mpeg2_demux", "player/rtp_demux", "player/Jpeg_Encode", "player/jpeg_tables",
    "player/3D_deinterlace",
    "player/XZ_CrossPlatformLib", "player",
    "decoders/h264_private", "decoders/h264_tables", "decoders/kernel_sets", "decoders/h264",
    "decoders/mpeg4", "codecs",
    "runtime",
]
SOURCE = (".cpp", ".cc", ".h", ".hpp", ".c")
SIZE_LIMIT = 1100   # "about 1,000 lines": a file past this is split
# Each library's doors: its public headers lie in include/<door>/ (the
# platform's in subdirectories of orvo/ too) and are included as
# <door/Header.h>; the library exports include/.
DOORS = {
    "runtime": "qpr", "stream_client": "stc", "sdk": "netsdk", "sdk/encrypt": "encrypt",
    "codecs": "codecs", "player": "mp", "player/mpeg2_demux": "mpeg2demux",
    "player/rtp_demux": "rtpdemux", "player/Jpeg_Encode": "jpegenc", "player/jpeg_tables": "jpegtables",
    "player/3D_deinterlace": "deinterlace", "player/XZ_CrossPlatformLib": "xzcp",
    "decoders/h264": "avcdec", "decoders/h264_private": "xz264", "decoders/mpeg4": "mp4dec",
    "decoders/h264_tables": "h264tables", "decoders/kernel_sets": "kernelsets",
    "app/Classes/db": "dbstore", "app/platform": "orvo",
    "tools/testsupport": "testsupport", "tools/fakesdk": "fakesdk",
    "tools/streamwriters": "streamwriters",
}
# Known exceptions, each to go: headers still lying flat in an include/.
DOOR_EXCEPTIONS = set()
# Public headers that are C interfaces: they compile as C (C11) as well, with
# their declarations in extern "C" behind #ifdef __cplusplus.
C_HEADERS = [
    "runtime/include/qpr/" + h for h in (
        "qpr.h", "qpr_addr.h", "qpr_base.h", "qpr_file.h", "qpr_socket.h", "qpr_sync.h",
        "qpr_thread.h")
] + [
    "sdk/include/netsdk/" + h for h in (
        "NetSdk.h", "NetSdkBase.h", "NetSdkLogin.h", "NetSdkPreview.h", "NetSdkConfig.h",
        "NetSdkAlarm.h", "NetSdkVoice.h", "NetSdkSearch.h", "NetSdkPlayback.h")
] + [
    "stream_client/include/stc/ZodedeRodadUviviv.h",
    "decoders/h264/include/avcdec/AVCDecoder.h", "decoders/h264_private/include/xz264/XZ264Decoder.h",
    "decoders/mpeg4/include/mp4dec/MP4Decoder.h", "codecs/include/codecs/codec_base.h",
    "codecs/include/codecs/g711_codec.h", "codecs/include/codecs/g722_codec.h",
    "codecs/include/codecs/mpaud_decoder.h", "player/Jpeg_Encode/include/jpegenc/JpegEncoder.h",
    "player/3D_deinterlace/include/deinterlace/XZDeinterlace.h",
    "player/include/mp/MPlayer.h", "player/mpeg2_demux/include/mpeg2demux/MPEG2Demux.h",
    "player/rtp_demux/include/rtpdemux/RTPDemux.h", "app/Classes/db/include/dbstore/DBInterface.h",
]
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
# Folders whose headers are their library's doors without an include/.
IN_PLACE_HEADERS = ["app/Classes", "app/Classes/VoiceIntercom", "tools/devsim/cpp"]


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


def check_folders(root, files):
    """The folders directly under a library's src/ are layers: a file of one
    includes files of another only where no path of includes leads back."""
    present = set(files)
    edges = {}   # (src root, folder) -> folders its files include
    for p in files:
        m = re.match(r"(.*?/src)/([^/]+)/", p)
        if not m or not p.endswith(SOURCE):
            continue
        top, folder = m.group(1), m.group(2)
        text = open(os.path.join(root, p), encoding="utf-8", errors="replace").read()
        for name in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
            for target in (os.path.join(top, name),
                           os.path.normpath(os.path.join(os.path.dirname(p), name))):
                t = re.match(re.escape(top) + r"/([^/]+)/", target)
                if target in present and t:
                    if t.group(1) != folder:
                        edges.setdefault((top, folder), {}).setdefault(t.group(1), p)
                    break
    bad = []
    for (top, folder), targets in sorted(edges.items()):
        for other, via in sorted(targets.items()):
            # Does a path of includes lead from other back to folder?
            seen, stack = {other}, [other]
            while stack:
                f = stack.pop()
                if folder in edges.get((top, f), {}):
                    bad.append("%s/%s includes %s (%s) and includes lead back (%s)" %
                               (top, folder, other, via, edges[(top, f)][folder]))
                    break
                for n in edges.get((top, f), {}):
                    if n not in seen:
                        seen.add(n)
                        stack.append(n)
    return bad


# Where the build puts a target's objects: <folder>/CMakeFiles/<target>.dir/.
OBJECT_DIR = re.compile(r"^(?:(.*)/)?CMakeFiles/([^/]+)\.dir/")
OUTPUT_FLAG = re.compile(r"\s-o\s+(\S+)")


def check_sources(root, build):
    """Each target compiles files of its own library alone: a file under
    another library's folder (its src/, tests/ or anything else) reaches the
    target only through that library's own target. Read from the build's
    compile_commands.json, where each object lies in the folder of the
    CMakeLists.txt that made its target."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    root = os.path.realpath(root)
    bad = set()
    for c in commands:
        path = os.path.realpath(os.path.join(c["directory"], c["file"]))
        if not path.startswith(root + "/"):
            continue   # generated into the build folder
        source = os.path.relpath(path, root)
        if source.startswith("build/"):
            continue
        o = c.get("output") or (OUTPUT_FLAG.findall(c.get("command", "")) or [None])[-1]
        if o is None:
            continue
        m = OBJECT_DIR.match(os.path.relpath(os.path.join(c["directory"], o), build))
        if not m:
            continue
        folder, target = m.group(1) or "", m.group(2)
        owner, lib = library_of(folder + "/"), library_of(source)
        if lib is None or owner == lib:
            continue
        bad.add("%s (in %s/) compiles %s of %s" % (target, folder or ".", source, lib))
    return sorted(bad)


# The app's classes: each library of this folder is a layer of the app.
APP_CLASSES = "app/Classes"
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:([^$<>]+)>$")
TARGET_NAME = re.compile(r"[A-Za-z0-9_.+-]+(?:::[A-Za-z0-9_.+-]+)*")


def link_names(entries, targets):
    """(name, link only) of each target a list of link entries names: plain
    names, $<LINK_ONLY:name> (a static library's private link, which hands
    on no headers), and every target named inside another generator
    expression (whichever way it evaluates). What names no target (CMake's
    ::@ markers around links made from another folder, a system library)
    falls away."""
    out = []
    for e in entries:
        m = LINK_ONLY.match(e)
        if m:
            out.append((m.group(1), True))
        elif "$<" in e:
            out += [(n, False) for n in TARGET_NAME.findall(e) if n in targets]
        else:
            out.append((e, False))
    return [(n, only) for n, only in out if n in targets]


def link_cycles(graph, targets, members):
    """One cycle of links through each group of targets that link one
    another round, for the groups that hold one of members."""
    edges = {t: sorted({n for n, _ in link_names(
        graph[t]["link_libraries"] + graph[t]["interface_link_libraries"], targets)})
        for t in targets}
    index, low, on, stack, groups = {}, {}, set(), [], []

    def connect(v):   # Tarjan's strongly connected components
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in edges[v]:
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on.discard(w)
                group.add(w)
                if w == v:
                    break
            groups.append(group)

    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 4 * len(targets) + 100))
    try:
        for t in sorted(targets):
            if t not in index:
                connect(t)
    finally:
        sys.setrecursionlimit(limit)
    cycles = []
    for group in groups:
        start = min(group & members, default=None)
        if start is None or (len(group) == 1 and start not in edges[start]):
            continue
        # The shortest way round from start, inside the group.
        came, todo, found = {}, [start], None
        while todo and found is None:
            nxt = []
            for v in todo:
                for w in edges[v]:
                    if w == start:
                        found = v
                        break
                    if w in group and w not in came:
                        came[w] = v
                        nxt.append(w)
                if found is not None:
                    break
            todo = nxt
        path, v = [start], found
        while v != start:
            path.insert(1, v)
            v = came[v]
        cycles.append(path + [start])
    return cycles


def visible_libraries(graph, targets, lib):
    """The targets whose headers a target's sources see: what it links, and
    what those hand on (their interface links but the link-only ones)."""
    seen = set()
    todo = [n for n, _ in link_names(graph[lib]["link_libraries"], targets)]
    while todo:
        t = todo.pop()
        if t in seen:
            continue
        seen.add(t)
        todo += [n for n, only in link_names(graph[t]["interface_link_libraries"], targets)
                 if not only]
    return seen


def check_layers(root, files, graph):
    """The app's libraries (the targets of app/Classes) are layers: no
    cycle of links runs through them, every header and source of their
    folders belongs to one of them (a source of its library, or a header
    beside one), and a file of one includes headers of another only when its
    library links that one (or is handed it by what it links)."""
    targets = set(graph)
    present = set(files)
    libs = sorted(t for t, g in graph.items()
                  if g["folder"] == APP_CLASSES and g["type"].endswith("_LIBRARY")
                  and g["type"] != "INTERFACE_LIBRARY")
    bad = ["the app's libraries link in a cycle: " + " -> ".join(c)
           for c in link_cycles(graph, targets, set(libs))]
    owner = {}
    for lib in libs:
        for src in graph[lib]["sources"]:
            if "$<" in src:
                continue
            path = os.path.normpath(src if os.path.isabs(src) else
                                    os.path.join(root, graph[lib]["folder"], src))
            path = os.path.relpath(path, root)
            if path in owner and owner[path] != lib:
                bad.append("%s is a source of %s and of %s" % (path, owner[path], lib))
            owner[path] = lib
    for path, lib in list(owner.items()):
        header = os.path.splitext(path)[0] + ".h"
        if path.endswith((".cpp", ".cc", ".c")) and header in present:
            owner.setdefault(header, lib)
    folders = {os.path.dirname(p) for p in owner}
    for p in sorted(present):
        if os.path.dirname(p) in folders and p.endswith(SOURCE) and p not in owner:
            bad.append("%s belongs to no library of %s (list it in the SOURCES of one)" %
                       (p, APP_CLASSES))
    visible = {lib: visible_libraries(graph, targets, lib) for lib in libs}
    for p in sorted(owner):
        lib = owner[p]
        if p not in present:
            continue
        with open(os.path.join(root, p), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            for candidate in (os.path.normpath(os.path.join(os.path.dirname(p), name)),
                              os.path.normpath(os.path.join(APP_CLASSES, name))):
                if candidate in present:
                    break
            else:
                continue
            other = owner.get(candidate)
            if other and other != lib and other not in visible[lib]:
                bad.append("%s (%s) includes %s of %s, which %s does not link" %
                           (p, lib, name, other, lib))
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


def door_of(path):
    """The library whose include/ holds a public header, or None."""
    best = None
    for lib in DOORS:
        if path.startswith(lib + "/include/") and (best is None or len(lib) > len(best)):
            best = lib
    return best


def public_headers(files):
    return [p for p in files if re.match(r".*?/include/.*\.h$", p) and "/tests/" not in p]


def check_doors(headers):
    """Each public header lies in its library's include/<door>/."""
    bad = []
    for h in headers:
        if h in DOOR_EXCEPTIONS:
            continue
        lib = door_of(h)
        if lib is None:
            bad.append("%s is in an include/ of no known library (DOORS in rules.py)" % h)
        elif not h.startswith("%s/include/%s/" % (lib, DOORS[lib])):
            bad.append("%s is not under %s/include/%s/" % (h, lib, DOORS[lib]))
    return bad


def code_of(text):
    """The text without comments and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return "\n".join(l for l in text.splitlines() if not l.strip().startswith("#")).strip()


def check_c_linkage(root, headers):
    """A C interface that declares anything does so in extern "C" (or its
    library's *_BEGIN_DECLS, defined so) behind #ifdef __cplusplus."""
    bad = []
    for h in C_HEADERS:
        if h not in headers:
            bad.append("%s is listed as a C interface but is not a public header" % h)
            continue
        text = open(os.path.join(root, h), encoding="utf-8", errors="replace").read()
        if not code_of(text):
            continue   # an umbrella of includes
        guarded = "#ifdef __cplusplus" in text and 'extern "C" {' in text
        if not guarded and not re.search(r"^[A-Z0-9]+_BEGIN_DECLS\b", text, re.M):
            bad.append('%s is a C interface without extern "C" behind #ifdef __cplusplus' % h)
    return bad


def check_cycles(root, headers):
    """No public header includes itself back through others."""
    paths = {}   # include text <door/...> -> header
    for h in headers:
        paths[h.split("/include/", 1)[1]] = h
    edges = {}
    for h in headers:
        text = open(os.path.join(root, h), encoding="utf-8", errors="replace").read()
        out = []
        for name in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(h), name))
            if beside in edges or beside in headers:
                out.append(beside)
            elif name in paths:
                out.append(paths[name])
        edges[h] = out
    bad, state, seen = [], {}, set()

    def visit(h, stack):
        state[h] = 1
        stack.append(h)
        for n in edges.get(h, []):
            if state.get(n) == 1:
                cycle = stack[stack.index(n):] + [n]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    bad.append("include cycle: " + " -> ".join(cycle))
            elif n in edges and state.get(n) is None:
                visit(n, stack)
        stack.pop()
        state[h] = 2

    for h in sorted(edges):
        if state.get(h) is None:
            visit(h, [])
    return bad


INCLUDE_LINE = re.compile(r'#\s*include\s*([<"])([^>"]+)[>"]\s*$')
GUARD_LINE = re.compile(r"#\s*(pragma\s+once|ifndef\s+[A-Za-z]\w*|define\s+[A-Za-z]\w*)\s*$")


def outside_prefix(header, dirs, seen=None):
    """The headers from outside the tree (the standard library's, the
    system's, GoogleTest's), by their #include names, that a compile of
    header reaches before the first line of the tree's own code, following
    the tree's headers it includes first; and whether its text ended
    before any code (an umbrella of includes). Only include guards may come
    before: any other directive (a conditional, a #define with a value or of
    a reserved name, a #pragma) or declaration ends the prefix, and so does
    an #include of a file outside the tree by a quoted name."""
    seen = set() if seen is None else seen
    seen.add(header)
    text = open(header, encoding="utf-8", errors="replace").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    found = []
    for line in text.splitlines():
        line = line.strip()
        if not line or GUARD_LINE.match(line):
            continue
        m = INCLUDE_LINE.match(line)
        if not m:
            return found, False
        quoted, name = m.group(1) == '"', m.group(2)
        places = ([os.path.dirname(header)] if quoted else []) + dirs
        path = next((os.path.join(d, name) for d in places
                     if os.path.isfile(os.path.join(d, name))), None)
        if path is None:
            if quoted:
                return found, False
            found.append("<%s>" % name)
        elif path in seen:
            continue
        else:
            more, whole = outside_prefix(path, dirs, seen)
            found += [f for f in more if f not in found]
            if not whole:
                return found, False
    return found, True


def prefix_weight(names):
    """About what parsing a set of outside headers costs, GoogleTest's most."""
    return sum(10 if n == "<gtest/gtest.h>" else 0.2 if n.endswith(".h>") else 1 for n in names)


def shared_prefixes(prefixes, most=8):
    """Sets of outside headers worth one precompiled header each: greedily
    those that would save the most parsing, each for at least two compiles.
    Returns per compile the chosen set it uses (the heaviest that its own
    prefix holds whole), or None."""
    sets = {frozenset(p) for p in prefixes if p}
    chosen = []

    def best(names):
        fit = [c for c in chosen if c <= names]
        return max(fit, key=prefix_weight) if fit else None

    def gain(cand):
        users = [frozenset(p) for p in prefixes if cand <= frozenset(p)]
        if len(users) < 2:
            return 0
        return sum(prefix_weight(cand) - prefix_weight(best(u) or ()) for u in users) \
            - prefix_weight(cand)

    for _ in range(most):
        gains = [(gain(c), sorted(c)) for c in sets if c not in chosen]
        if not gains or max(gains)[0] <= 0:
            break
        chosen.append(frozenset(max(gains)[1]))
    return [best(frozenset(p)) for p in prefixes]


def check_headers(root, files, cxx, cc):
    """Public headers in their library's include/<door>/, no include cycle
    among them, each compiling alone (twice over, for its guard): as C++20,
    and the C interfaces as C11 with their C linkage.

    The standard and system headers that several C++ compiles parse before
    any code of the tree's own are precompiled once and included first: such
    a compile reads the same declarations in the same place as the header
    alone does, so a header that misses an include still fails."""
    headers = public_headers(files)
    bad = check_doors(headers) + check_c_linkage(root, headers) + check_cycles(root, headers)
    dirs = sorted({m.group(1) for p in headers for m in [re.match(r"(.*?/include)/", p)] if m})
    # Test support headers also reach the headers that the app's classes,
    # its two-way audio and the simulator's client keep in their own folders.
    dirs += IN_PLACE_HEADERS
    flags = ["-I" + os.path.join(root, d) for d in dirs] + ["-I/usr/include/SDL2"]
    warn = ["-Wall", "-Wextra"]
    jobs = [(h, compiler, lang, std) for h in headers
            for compiler, lang, std in ((cxx, "c++", "-std=c++20"), (cc, "c", "-std=c11"))
            if lang == "c++" or h in C_HEADERS]

    def source(h):
        return '#include "%s"\n#include "%s"\n' % (os.path.join(root, h), os.path.join(root, h))

    def compile_alone(job, pch=None):
        h, compiler, lang, std = job
        pre = ["-Winvalid-pch", "-include", pch] if pch else []
        r = subprocess.run([compiler, std, "-fsyntax-only"] + warn + ["-x", lang] + flags + pre
                           + ["-"], input=source(h).encode(), capture_output=True)
        if r.returncode == 0:
            return None
        lines = r.stderr.decode(errors="replace").strip().splitlines()
        first = [l for l in lines if "error" in l][:1] or lines[:1]
        return "%s does not compile alone as %s: %s" % (h, lang, " ".join(first))

    cxx_jobs = [j for j in jobs if j[2] == "c++"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool, \
            tempfile.TemporaryDirectory() as tmp:
        own = [os.path.join(root, d) for d in dirs]
        prefixes = [outside_prefix(os.path.join(root, j[0]), own)[0] for j in cxx_jobs]
        uses = shared_prefixes(prefixes)
        pchs = {}
        for i, chosen in enumerate(dict.fromkeys(u for u in uses if u)):
            names = next(p for p in prefixes if chosen <= frozenset(p))
            pchs[chosen] = os.path.join(tmp, "outside%d.h" % i)
            with open(pchs[chosen], "w") as f:
                f.write("".join("#include %s\n" % n for n in names if n in chosen))

        def build(path):
            subprocess.run([cxx, "-std=c++20"] + warn + ["-x", "c++-header"] + flags
                           + [path, "-o", path + ".gch"], capture_output=True)
        list(pool.map(build, pchs.values()))
        use = {j: pchs[u] for j, u in zip(cxx_jobs, uses) if u}
        bad += [b for b in pool.map(lambda j: compile_alone(j, use.get(j)), jobs) if b]
    return bad


def is_python(root, path):
    if path.endswith(".py"):
        return True
    if "." in os.path.basename(path):
        return False
    with open(os.path.join(root, path), "rb") as f:
        first = f.readline()
    return first.startswith(b"#!") and b"python3" in first


def check_pyflakes(root, files):
    py = [os.path.join(root, p) for p in files
          if (p.startswith("tools/") or p.startswith("scripts/")) and is_python(root, p)]
    r = subprocess.run(["/usr/bin/python3", "-m", "pyflakes"] + py, capture_output=True)
    out = (r.stdout + r.stderr).decode(errors="replace").strip()
    return out.splitlines() if r.returncode != 0 else []


# The developers' folder of notes and data beside the repository exists on
# their machines only: a clone elsewhere has none, so nothing names it.
OUTSIDE_FOLDER = re.compile(r"\.\./shared\b|\bshared/(?:data|notes)\b")


def check_outside(root, files):
    bad = []
    for p in files:
        path = os.path.join(root, p)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace")
        for n, line in enumerate(text.splitlines(), 1):
            if OUTSIDE_FOLDER.search(line):
                bad.append("%s:%d: names a folder outside the repository: %s" % (p, n, line.strip()))
    return bad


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
    elif check == "folders":
        bad = check_folders(root, files)
    elif check == "sources":
        bad = check_sources(root, argv[3])
    elif check == "layers":
        with open(os.path.join(argv[3], "link_graph.json")) as f:
            bad = check_layers(root, files, json.load(f))
    elif check == "sizes":
        bad = check_sizes(root, files)
    elif check == "headers":
        bad = check_headers(root, files, argv[3], argv[4])
    elif check == "pyflakes":
        bad = check_pyflakes(root, files)
    elif check == "packages":
        bad = check_packages(root, files)
    elif check == "outside":
        bad = check_outside(root, files)
    else:
        print("unknown check %s" % check)
        return 2
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
