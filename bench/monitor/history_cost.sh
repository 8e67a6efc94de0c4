#!/usr/bin/env bash
# What history.db costs the monitor: user-space instructions per cycle (callgrind, over the cycle
# and the history's writes, 600 cycles = 50 minutes of a frozen clock = 10 writes) with and without
# the history, and the system calls of cycles that write no history (strace: 50 cycles between two
# writes) with and without it.
# Usage: bench/monitor/history_cost.sh [INTERFACE] [WATCHED SLOTS]
set -euo pipefail
cd "$(dirname "$0")/../.."

interface="${1:-$(ip -o route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')}"
slots="${2:-2}"
cmake --build --preset default --target monitor_cycle >/dev/null
cycle=build/default/bench/monitor/monitor_cycle
work="$(mktemp -d /tmp/tallo-history-cost.XXXXXX)"
trap 'rm -rf "${work}"' EXIT
export WCE_CLOCK=frozen@2026-06-01T10:00:00

instructions() {  # cycles, history|no-history
  valgrind --tool=callgrind --toggle-collect='RunMonitorCycle*' --toggle-collect='StopHistory*' \
    --callgrind-out-file="${work}/cg" "${cycle}" "${interface}" "${slots}" "$1" "$2" 2>/dev/null
  callgrind_annotate "${work}/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}
syscalls() {  # cycles, history|no-history
  strace -f -c -o "${work}/st" "${cycle}" "${interface}" "${slots}" "$1" "$2" >/dev/null
  awk '/total/ {print $4}' "${work}/st"
}

echo "interface ${interface}, ${slots} watched slots"
for mode in no-history history; do
  a=$(instructions 1 "${mode}")
  b=$(instructions 601 "${mode}")
  echo "${mode}: $(( (b - a) / 600 )) instructions per cycle (600 cycles, writes included)"
done
for mode in no-history history; do
  a=$(syscalls 2 "${mode}")
  b=$(syscalls 52 "${mode}")
  echo "${mode}: $(( (b - a) / 50 )).$(( (b - a) % 50 * 100 / 50 )) system calls per cycle that writes no history"
done
