#!/bin/sh
# Cost of one refresh query of the Today item: user-space instructions (callgrind) and system calls
# (strace), each as the difference between a run of 101 queries and a run of 1, divided by 100, so
# that start-up is left out. Once with nothing changed, once with traffic.dat changed before each
# query (less the cost of that change itself).
#
#   bench/todayitem/query_cost.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
cmake --build "$build" --target query_cost talloplugin_ppc >/dev/null
program=$build/bench/todayitem/query_cost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/todayitem/talloplugin_ppc.dll" "$work/"
head -c 432 /dev/zero >"$work/options"
head -c 828 /dev/zero >"$work/traffic.dat"
export WCE_DISPLAY=headless WCE_SCREEN=qvga WCE_RUNTIME_DIR="$work/runtime"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$1.$2" "$program" "$1" "$2" "$work" \
    >/dev/null 2>&1
  callgrind_annotate "$work/cg.$1.$2" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

syscalls() {
  strace -f -c -o "$work/st.$1.$2" "$program" "$1" "$2" "$work" >/dev/null
  awk '$NF == "total" { print $(NF-2) }' "$work/st.$1.$2"
}

per_query() {
  i1=$(instructions "$1" 1)
  i101=$(instructions "$1" 101)
  s1=$(syscalls "$1" 1)
  s101=$(syscalls "$1" 101)
  echo "$1: instructions per query $(( (i101 - i1) / 100 )), system calls per query $(( (s101 - s1) / 100 ))"
}

per_query quiet
per_query changed
per_query touch
echo "(changed includes one utimensat per query, which the touch line measures)"
echo "system calls of 101 quiet queries by kind:"
strace -f -c -o "$work/st.breakdown" "$program" quiet 101 "$work" >/dev/null
cat "$work/st.breakdown"
echo "system calls of one quiet query, in order:"
strace -f -o "$work/st.one" "$program" quiet 2 "$work" >/dev/null
grep -n 'traffic.dat\|options' "$work/st.one" | tail -4
