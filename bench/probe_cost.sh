#!/bin/sh
# Cost of one monitor sample (the counters' boot, GetConnectionAddress, GetInterfaceOctets64) on
# this machine's own interfaces: user-space instructions (callgrind) and system calls (strace), each
# as the difference between a run of 101 samples and a run of 1, divided by 100, so that start-up is
# left out.
#
#   bench/probe_cost.sh [build dir] [entry name]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/bench}
entry=${2:-}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target probe_cost -j2 >/dev/null
program=$build/bench/probe_cost
export WCE_NET=linux
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$1" "$program" "$1" $entry \
    >/dev/null 2>&1
  callgrind_annotate "$work/cg.$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

syscalls() {
  strace -f -c -o "$work/st.$1" "$program" "$1" $entry >/dev/null
  awk '$NF == "total" { print $(NF-2) }' "$work/st.$1"
}

"$program" 1 $entry
i1=$(instructions 1)
i101=$(instructions 101)
s1=$(syscalls 1)
s101=$(syscalls 101)
echo "instructions per sample: $(( (i101 - i1) / 100 ))  (1 sample: $i1, 101 samples: $i101)"
echo "system calls per sample: $(( (s101 - s1) / 100 ))  (1 sample: $s1, 101 samples: $s101)"
strace -f -c -o "$work/st.breakdown" "$program" 101 $entry >/dev/null
echo "system calls of 101 samples by kind:"
cat "$work/st.breakdown"
