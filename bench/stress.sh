#!/usr/bin/env bash
# The whole system under load: tallomon on a simulated device with a fast clock while a driver
# raises the connection's counters by known amounts; the real viewer, driven with wcectl, resets the
# counters (Yes) and saves its options (OK) over and over; the Today screen refreshes the Today
# item; and a few readers open both store files with share mode 0 in a tight loop.
#
# At the end (driver stopped, the monitor given its last cycles) it checks that LifetimeBytes is the
# sum of the driver's increments, that both files have their sizes (432 and 828), that the watched
# name is still in `options`, that no reader saw LifetimeBytes go back, and that every program
# still runs. Exits 1 on any violation.
#
#   bench/stress.sh [SECONDS] [BUILD_DIR]      (defaults: 60, build/default)
#
# STRESS_READERS sets the number of readers (3), STRESS_TRACE=1 prints every key sent, and
# STRESS_KEEP=1 keeps the run's directory (files, trace, readers' counts) for a look afterwards.
# A violation prints what every program's screen holds at that moment.
set -euo pipefail

duration=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/default}
readers=${STRESS_READERS:-3}
wcectl=$build/platform/display/wcectl

work=$(mktemp -d /tmp/tallo-stress-XXXXXX)
install=$work/install
runtime=$work/runtime
mkdir -p "$install" "$runtime"
chmod 700 "$runtime"
stop=$work/stop
pids=()
cleanup() {
  touch "$stop"
  # Under strace the monitor is strace's child: it is ended first, then strace follows.
  [[ -n ${monitor:-} ]] && pkill -P "$monitor" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${STRESS_KEEP:-} ]]; then echo "stress: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

for program in monitor/tallomon viewer/tallo platform/shell/todayscreen \
  todayitem/talloplugin_ppc.dll bench/store_reader; do
  cp "$build/$program" "$install/"
done

device=$install/device.txt
set_device() {  # rx counter of the connection's interface
  printf 'entry GPRS\nentry CMNET\nconnection GPRS 10.64.1.17\ninterface 3 rx=%s tx=0 10.64.1.17/24\n' \
    "$1" >"$device.new"
  mv "$device.new" "$device"
}
word() {  # unsigned 32-bit word at byte offset $2 of file $1
  od -An -t u4 -j "$2" -N 4 "$1" 2>/dev/null | tr -d ' '
}
device_path() { printf '%s' "$1" | tr / '\\'; }

export WCE_RUNTIME_DIR=$runtime WCE_DISPLAY=headless WCE_SCREEN=qvga WCE_NET=simulated
export WCE_NET_FILE=$device
# A hundred times faster, shared by every program: a monitor cycle every 50 ms of real time, a
# viewer refresh every 27 ms, a Today refresh every 20 ms, a retry pause of 2 ms.
export WCE_CLOCK="fast:100@2007-03-20T10:00:00@$(date +%s%3N)"

"$root/scripts/write-options.sh" "$install/options" GPRS 15 2>/dev/null
set_device 5000

# Under strace where it is installed, so that the monitor's cycles can be counted: each cycle opens
# `options` and takes its lock (flock) once.
if command -v strace >/dev/null; then
  strace -f -qq -e trace=openat,flock -o "$work/monitor.trace" "$install/tallomon" &
else
  "$install/tallomon" &
fi
monitor=$!
pids+=("$monitor")
# The monitor counts the connection from first sight: the driver starts once it has seen it.
for ((i = 0; i < 600; i++)); do
  [[ -f $install/traffic.dat && $(word "$install/traffic.dat" 0) == 2 ]] && break
  sleep 0.05
done
if [[ $(word "$install/traffic.dat" 0 || true) != 2 ]]; then
  echo "stress: the monitor never saw the connection" >&2
  exit 1
fi

"$install/todayscreen" "$(device_path "$install/talloplugin_ppc.dll")" &
today=$!
pids+=("$today")
"$install/tallo" &
viewer=$!
pids+=("$viewer")

for ((r = 0; r < readers; r++)); do
  "$install/store_reader" "$install" "$stop" >"$work/reader.$r" &
  pids+=("$!")
  reader_pids+=("$!")
done

# The driver: the interface's counter grows by a known amount every few milliseconds.
(
  rx=5000
  sum=0
  RANDOM=16
  while [[ ! -f $stop ]]; do
    step=$((1 + RANDOM * 3))
    rx=$((rx + step))
    sum=$((sum + step))
    set_device "$rx"
    sleep 0.01
  done
  echo "$sum" >"$work/driven"
) &
driver=$!

# A key for the viewer. A program too busy to take a request up within its deadline answers "busy"
# and never carries it out: such a key is sent again, so that no key of a sequence goes missing
# under load.
busy=0
ctl() {
  [[ -n ${STRESS_TRACE:-} ]] && echo "$(date +%T.%N | cut -c1-12) ctl $*" >&2
  local try
  for ((try = 0; try < 10; try++)); do
    if "$wcectl" --pid "$viewer" "$@" >/dev/null 2>"$work/ctl.err"; then return 0; fi
    grep -q "busy" "$work/ctl.err" || return 0
    busy=$((busy + 1))
  done
}
# The viewer's windows matching a pattern, counted only in a list that every program answered: a
# program that did not answer in time would otherwise look as if its windows had gone.
listed() {
  local try out
  for ((try = 0; try < 20; try++)); do
    if out=$("$wcectl" list 2>/dev/null); then
      grep -c "^$viewer	.*$1" <<<"$out" || true
      return 0
    fi
    sleep 0.05
  done
  echo unknown
}
wait_listed() {  # pattern, wanted count (0: gone, 1: there); false after 20 s
  for ((w = 0; w < 400; w++)); do
    local n
    n=$(listed "$1")
    [[ $n == unknown ]] && continue
    if [[ $2 == 0 && $n == 0 ]] || [[ $2 != 0 && $n != 0 ]]; then return 0; fi
    sleep 0.05
  done
  return 1
}

violations=0
complain() {
  echo "stress: $*" >&2
  # What every program shows at that moment, for finding out why.
  "$wcectl" list 2>&1 | sed 's/^/stress:   /' >&2 || true
  violations=$((violations + 1))
}

wait_listed "TalloApp" 1 || complain "the viewer's window never came up"
item_shown() { "$wcectl" list 2>/dev/null | grep -c "^$today	.*	TalloPlugin_PPC	" || true; }
[[ $(item_shown) != 0 ]] || complain "the Today screen shows no Today item"
resets=0
saves=0
refusals=0
end=$((SECONDS + duration))
while ((SECONDS < end)) && ((violations == 0)); do
  # Reset: the menu's first line, then Yes.
  ctl key F2
  ctl key DOWN
  ctl key RETURN
  if wait_listed "	MessageBox	" 1; then
    ctl key RETURN
    wait_listed "	MessageBox	" 0 || complain "the reset question stayed open"
    resets=$((resets + 1))
  else
    complain "no reset question"
  fi
  # Options: the menu's third line, then OK. A box saying the options were not stored is answered.
  ctl key F2
  ctl key DOWN
  ctl key DOWN
  ctl key RETURN
  if wait_listed "	Dialog	" 1; then
    ctl key F1
    for ((w = 0; w < 400; w++)); do
      if [[ $(listed "	MessageBox	") == 1 ]]; then
        refusals=$((refusals + 1))
        ctl key RETURN
        wait_listed "	MessageBox	" 0 || complain "the box saying the options were not stored stayed open"
      fi
      [[ $(listed "	Dialog	") == 0 && $(listed "	MessageBox	") == 0 ]] && break
      sleep 0.05
    done
    [[ $(listed "	Dialog	") == 0 ]] || complain "the Options dialog stayed open"
    saves=$((saves + 1))
  else
    complain "no Options dialog"
  fi
  kill -0 "$viewer" 2>/dev/null || complain "the viewer ended"
done

touch "$stop"
wait "$driver"
for pid in "${reader_pids[@]}"; do wait "$pid" || complain "a reader failed"; done
driven=$(cat "$work/driven")

# The monitor's last cycles: everything driven must arrive in LifetimeBytes.
lifetime=0
for ((i = 0; i < 600; i++)); do
  lifetime=$(word "$install/traffic.dat" 824)
  [[ $lifetime == "$((driven & 0xFFFFFFFF))" ]] && break
  sleep 0.05
done

reads=0 refused=0 short=0 backwards=0
for ((r = 0; r < readers; r++)); do
  read -r _ a _ b _ c _ d <"$work/reader.$r"
  reads=$((reads + a)) refused=$((refused + b)) short=$((short + c)) backwards=$((backwards + d))
done
# The monitor's cycles from its trace: opens of `options` and whether their lock was granted, and
# the same for its reads and writes of `traffic.dat`.
counts="0 0 0 0"
if [[ -f $work/monitor.trace ]]; then
  counts=$(awk '
    /openat\(.*\/options"/ { split($0, r, "= "); fd[r[2] + 0] = "options" }
    /openat\(.*\/traffic.dat", O_RDONLY/ { split($0, r, "= "); fd[r[2] + 0] = "read" }
    /openat\(.*\/traffic.dat", O_WRONLY/ { split($0, r, "= "); fd[r[2] + 0] = "write" }
    /flock\(/ {
      match($0, /flock\([0-9]+/); f = substr($0, RSTART + 6, RLENGTH - 6) + 0
      ok = $0 ~ /= 0$/
      if (fd[f] == "options") { cycles++; if (!ok) held++ }
      else if (fd[f] == "read" && !ok) readRefused++
      else if (fd[f] == "write" && !ok) writeRefused++
      delete fd[f]
    }
    END { printf "%d %d %d %d", cycles, held, readRefused, writeRefused }' "$work/monitor.trace")
fi
read -r cycles held trafficHeld writeRefused <<<"$counts"

[[ $lifetime == "$((driven & 0xFFFFFFFF))" ]] ||
  complain "LifetimeBytes $lifetime, driven $driven: $((driven - lifetime)) bytes lost"
[[ $(stat -c %s "$install/options") == 432 ]] || complain "options is $(stat -c %s "$install/options") bytes"
[[ $(stat -c %s "$install/traffic.dat") == 828 ]] ||
  complain "traffic.dat is $(stat -c %s "$install/traffic.dat") bytes"
[[ $(head -c 8 "$install/options" | od -An -c | tr -d ' ') == 'G\0P\0R\0S\0' ]] ||
  complain "the watched name is gone from options"
((short == 0)) || complain "$short reads found a store file of the wrong size"
((backwards == 0)) || complain "$backwards reads found LifetimeBytes lower than the read before"
[[ $(item_shown) != 0 ]] || complain "the Today item is gone from the Today screen"
for pid in "$monitor" "$today" "$viewer"; do
  kill -0 "$pid" 2>/dev/null || complain "process $pid ended"
done

summary="monitor cycles $cycles, skipped $((held + trafficHeld)) ($held with options held,"
summary+=" $trafficHeld with traffic.dat held), writes refused $writeRefused"
[[ -f $work/monitor.trace ]] || summary="monitor cycles not counted (no strace)"
echo "stress: ${duration} s; $summary;" \
  "resets $resets; saves $saves" \
  "(refused $refusals); keys sent again after busy $busy; driven $driven bytes;" \
  "LifetimeBytes $lifetime;" \
  "reads $reads; refused opens $refused; violations $violations"
((violations == 0))
