#!/usr/bin/env bash
# Checks that a DLL exports exactly the names and ordinals its .def file lists.
# Usage: tools/check-exports.sh module.dll module.def
set -euo pipefail
dll=$1 def=$2
want=$(awk '/^[ \t]*EXPORTS/{on=1;next} on && NF && $1 !~ /^;/ {
           name=$1; sub(/=.*/, "", name); ord=""; for(i=2;i<=NF;i++) if($i ~ /^@[0-9]+$/) ord=substr($i,2)
           print ord " " name }' "$def" | sort -n)
dump=$(i686-w64-mingw32-objdump -p "$dll")
base=$(printf '%s\n' "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')
have=$(printf '%s\n' "$dump" | awk -v base="$base" '/^\[Ordinal\/Name Pointer\] Table/{on=1;next}
           on && /^[ \t]*\[/ { gsub(/[\[\]]/," "); print ($1+base) " " $2; next } on {on=0}' | sort -n)
if [ "$want" != "$have" ]; then
    echo "check-exports: $dll does not export what $def lists" >&2
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$have") >&2 || true
    exit 1
fi
echo "check-exports: $(printf '%s\n' "$have" | wc -l) exports of $(basename "$dll") match $(basename "$def")"
