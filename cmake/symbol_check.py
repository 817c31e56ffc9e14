#!/usr/bin/python3
"""Fails when a static library defines a global symbol outside its stated
C prefixes and namespaces.

    symbol_check.py LIBRARY --prefixes P1 P2 ... --namespaces N1 N2 ... --borrows B1 ...

Every defined global symbol (nm -g --defined-only, weak ones included: two
libraries' inline functions of one name are merged by the linker) is
classified by the first component of its name: a C symbol by its name, a
C++ entity by the outermost namespace or class it lives in, or its own name
when it is at global scope. It passes when that component starts with one
of the prefixes or equals one of the namespaces; instantiations of the
standard library (std, __gnu_cxx) and the placement operators of <new> that
a debug build emits are always allowed.

A borrowed namespace (or class) is another library's: its inline functions
and templates, which the headers of that library bring along, may appear,
but only as weak symbols, which the linker merges; a strong definition there
fails. The type information of a compound type (a function or pointer type,
as std::function's target_type emits) is allowed when weak too: it names no
owner and is merged the same way.
"""

import argparse
import re
import subprocess
import sys

# Namespaces may be nested ("orvo::encrypt"): a symbol in a nested namespace
# passes when its first two components are the stated ones.
ALWAYS_NAMESPACES = {"std", "__gnu_cxx", "__cxxabiv1"}
# Symbols the compiler emits by itself.
ALWAYS_SYMBOLS = {
    "DW.ref.__gxx_personality_v0",
    "_ZnwmPv", "_ZnamPv", "_ZdlPvS_", "_ZdaPvS_",   # placement new and delete
    "__clang_call_terminate",                        # clang's terminate of a noexcept
}
ALWAYS_PREFIXES = ("__odr_asan_gen_", "__asan_", "__tsan_", "__ubsan_", "__sancov_",
                   "___asan_", "__start___sancov", "__stop___sancov")

SPECIAL_PREFIXES = ("TV", "TT", "TI", "TS", "TH", "TW", "GV", "GR")


class Unknown(Exception):
    pass


def source_name(s):
    m = re.match(r"(\d+)", s)
    if not m:
        raise Unknown(s)
    n = int(m.group(1))
    start = len(m.group(1))
    return s[start:start + n], s[start + n:]


def skip_call_offset(s):
    # h <nv-offset> _   |   v <offset> _ <virtual offset> _
    if s.startswith("h"):
        m = re.match(r"hn?\d+_", s)
        return s[m.end():]
    if s.startswith("v"):
        m = re.match(r"vn?\d+_n?\d+_", s)
        return s[m.end():]
    raise Unknown(s)


# The first letters of a mangled type that is not a plain name.
COMPOUND_TYPE_STARTS = ("F", "P", "R", "O", "K", "V", "A", "M", "Dp")


def top_component(sym):
    """('c', name) for a C symbol, ('compound', '') for the type information
    of a compound type, else ('cxx', outermost component)."""
    if not sym.startswith("_Z"):
        return ("c", sym)
    s = sym[2:]
    while True:
        if s.startswith(("TI", "TS")) and s[2:].startswith(COMPOUND_TYPE_STARTS):
            return ("compound", "")
        if s.startswith(SPECIAL_PREFIXES):
            s = s[2:]
            continue
        if s.startswith("Th") or s.startswith("Tv"):
            s = skip_call_offset(s[1:])
            continue
        if s.startswith("Tc"):
            s = skip_call_offset(skip_call_offset(s[2:]))
            continue
        if s.startswith("GTt"):
            s = s[3:]
            continue
        break
    return ("cxx", name_component(s))


def name_component(s):
    if s.startswith("L"):           # internal linkage marker
        s = s[1:]
    if s.startswith("Z"):           # a local entity: its function decides
        return name_component(s[1:])
    if s.startswith("N"):
        s = s[1:]
        s = s.lstrip("rVK")
        if s[:1] in ("R", "O"):
            s = s[1:]
        return prefix_component(s)
    if s.startswith("St") or s.startswith(("Sa", "Sb", "Ss", "Si", "So", "Sd")):
        return "std"
    if s[:1].isdigit():
        return source_name(s)[0]
    raise Unknown(s)


def prefix_component(s):
    """The outermost component of a nested name, with the one inside it
    ("a::b") when that is a plain name too."""
    if s.startswith("St") or s.startswith(("Sa", "Sb", "Ss", "Si", "So", "Sd")):
        return "std"
    if s[:1].isdigit():
        first, rest = source_name(s)
        if rest[:1].isdigit():
            return first + "::" + source_name(rest)[0]
        return first
    raise Unknown(s)


# nm's letters for weak and unique symbols, which the linker merges.
WEAK_TYPES = set("WwVvu")


def defined_globals(library):
    """Each defined global symbol with whether every definition is weak."""
    out = subprocess.run(["nm", "-g", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    weak = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            weak[parts[2]] = weak.get(parts[2], True) and parts[1] in WEAK_TYPES
    return sorted(weak.items())


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                         check=True).stdout
    return out.splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("--prefixes", nargs="*", default=[])
    ap.add_argument("--namespaces", nargs="*", default=[])
    ap.add_argument("--borrows", nargs="*", default=[])
    args = ap.parse_args()
    namespaces = set(args.namespaces) | ALWAYS_NAMESPACES
    borrows = set(args.borrows)
    prefixes = tuple(args.prefixes)

    def within(name, names):
        outer = name.split("::")[0]
        return name in names or outer in names

    bad = []
    for sym, weak in defined_globals(args.library):
        if sym in ALWAYS_SYMBOLS or sym.startswith(ALWAYS_PREFIXES):
            continue
        target = sym[len("DW.ref."):] if sym.startswith("DW.ref.") else sym
        try:
            kind, name = top_component(target)
        except (Unknown, AttributeError):
            bad.append(sym)
            continue
        if kind == "compound":
            if weak:
                continue
            bad.append(sym)
            continue
        outer = name.split("::")[0]
        if within(name, namespaces) or (prefixes and outer.startswith(prefixes)):
            continue
        if weak and within(name, borrows):
            continue
        bad.append(sym)
    if bad:
        print("%s: %d global symbols outside the prefixes %s and the namespaces %s"
              " (borrowing %s):" % (args.library, len(bad), list(prefixes),
                                    sorted(args.namespaces), sorted(borrows)))
        for mangled, plain in zip(bad, demangle(bad)):
            print("  %s" % (plain if plain != mangled else mangled))
        return 1
    print("%s: every global symbol is within %s / %s" % (args.library, list(prefixes),
                                                           sorted(args.namespaces)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
