#!/usr/bin/env bash
# Fails when a static library defines a global symbol outside the names it
# may use: C++ functions named with one of the given C prefixes, and
# everything inside one of the given namespaces. Template code of the
# standard library instantiated for those names is allowed.
#   symbol_check.sh --prefix MP_ --namespace mp LIB.a...
set -euo pipefail

prefixes=()
namespaces=()
libs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefixes+=("$2"); shift 2 ;;
    --namespace) namespaces+=("$2"); shift 2 ;;
    *) libs+=("$1"); shift ;;
  esac
done
[ ${#libs[@]} -gt 0 ] || { echo "symbol_check: no library given" >&2; exit 2; }

# Itanium mangling: an optional special-name head (vtable, typeinfo, guard
# variable, thunk, local entity), an optional nested-name start with its
# qualifiers (cv, restrict and ref), then the first name: a namespace, std
# (St, or Sa and the other abbreviations), or a prefixed function.
owners="St|S[abdios]|9__gnu_cxx"
for n in "${namespaces[@]}"; do owners+="|${#n}${n}"; done
for p in "${prefixes[@]}"; do owners+="|[0-9]+${p}"; done
allowed="^_Z(T[VIS]|GV|Th[n0-9_]+|Tv[n0-9_]+|Z)?(N[KVrRO]*)?(${owners})"
allowed+="|^_Z(nw|na|dl|da)"  # placement new and delete
allowed+="|^DW\\.ref\\."      # the unwinder's personality reference
for p in "${prefixes[@]}"; do allowed+="|^${p}"; done  # C names

status=0
for lib in "${libs[@]}"; do
  bad=$(nm -g --defined-only -P "$lib" | awk 'NF >= 2 && $1 !~ /:$/ {print $1}' |
        grep -Ev "$allowed" | sort -u || true)
  if [ -n "$bad" ]; then
    echo "symbol_check: $(basename "$lib") defines global symbols outside its names:"
    echo "$bad" | c++filt | sed 's/^/  /'
    status=1
  else
    echo "symbol_check: $(basename "$lib") clean"
  fi
done
exit $status
