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
# It fails for a fault of the programs and never for a slow machine. Every wait is a deadline in
# real time, long enough for a machine that runs it five times slower than it should
# (STRESS_PATIENCE seconds, 120): a program that does not answer wcectl, or a viewer that does not
# leave a box or dialog when asked, for that long, counts as stuck. A key sent under load may go
# astray (its sender gave up before the program took it): the round is then counted as missed, the
# viewer is brought back to its main window and the next round starts. A reset or an Options save
# refused because the files stayed held is the viewer's right answer to contention, and so is a
# viewer that ends at start-up because `options` stayed held through its five reads 2 ms apart:
# that viewer is started again. The run goes on past SECONDS until at least one reset question and
# one Options dialog were seen (but at most STRESS_PATIENCE seconds more), so that a viewer that
# never takes a command still fails it.
#
#   bench/stress.sh [SECONDS] [BUILD_DIR]      (defaults: 60, build/default)
#
# STRESS_READERS sets the number of readers (3), STRESS_TRACE=1 prints every key sent and what the
# viewer showed, and STRESS_KEEP=1 keeps the run's directory (files, trace, the programs' standard
# error, readers' counts) for a look afterwards. A violation prints what every program's screen
# holds at that moment, and at the end every program's standard error and the viewer's last steps.
set -euo pipefail
shopt -s extglob

duration=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/default}
readers=${STRESS_READERS:-3}
patience=${STRESS_PATIENCE:-120}
wcectl=$build/platform/display/wcectl

work=$(mktemp -d /tmp/tallo-stress-XXXXXX)
install=$work/install
runtime=$work/runtime
mkdir -p "$install" "$runtime"
chmod 700 "$runtime"
stop=$work/stop
pids=()
reader_pids=()
violations=0
cleanup() {
  touch "$stop"
  # Under strace the monitor is strace's child: it is ended first, then strace follows.
  [[ -n ${monitor:-} ]] && pkill -P "$monitor" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if ((violations > 0)); then show_logs; fi
  if [[ -n ${STRESS_KEEP:-} ]]; then echo "stress: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Every program's standard error, and the viewer's last steps, for finding out why a run failed.
show_logs() {
  local log
  for log in "$work"/*.err; do
    [[ -s $log && $log != "$work/ctl.err" && $log != "$work/list.err" ]] || continue
    echo "stress: standard error of $(basename "$log" .err):" >&2
    tail -n 40 "$log" | sed 's/^/stress:   /' >&2
  done
  if [[ -s $work/viewer.trace ]]; then
    echo "stress: the viewer's last steps:" >&2
    tail -n 40 "$work/viewer.trace" | sed 's/^/stress:   /' >&2
  fi
}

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
note() {  # a line of the viewer's trace
  echo "$(date +%T.%N | cut -c1-12) $*" >>"$work/viewer.trace"
  [[ -z ${STRESS_TRACE:-} ]] || echo "$(date +%T.%N | cut -c1-12) $*" >&2
}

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
  strace -f -qq -e trace=openat,flock -o "$work/monitor.trace" "$install/tallomon" \
    2>"$work/monitor.err" &
else
  "$install/tallomon" 2>"$work/monitor.err" &
fi
monitor=$!
pids+=("$monitor")
complain() {
  echo "stress: $*" >&2
  # What every program shows at that moment, for finding out why.
  "$wcectl" list 2>&1 | sed 's/^/stress:   /' >&2 || true
  violations=$((violations + 1))
}
# The monitor counts the connection from first sight: the driver starts once it has seen it.
deadline=$((SECONDS + patience))
until [[ -f $install/traffic.dat && $(word "$install/traffic.dat" 0) == 2 ]]; do
  if ((SECONDS >= deadline)) || ! kill -0 "$monitor" 2>/dev/null; then
    complain "the monitor never saw the connection"
    exit 1
  fi
  sleep 0.05
done

"$install/todayscreen" "$(device_path "$install/talloplugin_ppc.dll")" 2>"$work/today.err" &
today=$!
pids+=("$today")

# The programs' windows as `wcectl list` prints them, into $work/list, from a list that every
# program answered (a program too busy to take the request up in time answers "error busy"). A
# program that does not answer within the patience is stuck: false.
snapshot() {
  local deadline=$((SECONDS + patience))
  until "$wcectl" list >"$work/list" 2>"$work/list.err" && ! grep -q "^[0-9]*	error" "$work/list"
  do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# What the viewer shows on top, in $shown: "box TEXT", "menu", "dialog", "main" (its window shown,
# nothing over it), "starting" (its window not yet shown), "none" (no window: it ended), or
# "unknown" (the programs did not answer).
shown=
viewer_shows() {
  local mine text before=$shown
  if ! snapshot; then
    shown=unknown
  else
    mine=$(grep "^$viewer	" "$work/list" || true)
    if [[ -z $mine ]]; then
      shown=none
    elif text=$(grep -m1 "	MessageBoxText	" <<<"$mine"); then
      shown="box $(cut -f4 <<<"$text")"
    elif grep -q "	MenuPopup	" <<<"$mine"; then
      shown=menu
    elif grep -q "	Dialog	" <<<"$mine"; then
      shown=dialog
    elif grep -q "	TalloApp	.*	visible" <<<"$mine"; then
      shown=main
    else
      shown=starting
    fi
  fi
  [[ $shown == "$before" ]] || note "shows: $shown"
}
# Waits until what the viewer shows matches the glob $1; false once $2 seconds have passed or the
# viewer no longer answers.
await() {
  local deadline=$((SECONDS + $2))
  for (( ; ; )); do
    viewer_shows
    # shellcheck disable=SC2053
    [[ $shown == $1 ]] && return 0
    [[ $shown == unknown || $shown == none ]] && return 1
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
# A key for the viewer. A program too busy to take a request up within its deadline answers "busy"
# and never carries it out: such a key is sent again. A key whose answer never came may or may not
# have been carried out; the round that sent it finds out from what the viewer shows.
busy=0
ctl() {
  note "send $*"
  local deadline=$((SECONDS + patience))
  until "$wcectl" --pid "$viewer" "$@" >/dev/null 2>"$work/ctl.err"; do
    grep -q "busy" "$work/ctl.err" || return 0
    busy=$((busy + 1))
    ((SECONDS < deadline)) || return 0
  done
}

# The viewer reads `options` once at start-up, five times 2 ms apart on this clock, and ends after a
# box when every read was refused. With three readers in tight loops on a busy machine that is a
# matter of chance and the viewer's right answer; it is started again. A viewer that can never read
# a sound `options` (a lock that is never let go) still fails the run after 30 starts.
settings_error="Failed to load application settings"
start_viewer() {
  local starts
  for ((starts = 1; starts <= 30; starts++)); do
    "$install/tallo" 2>>"$work/viewer.err" &
    viewer=$!
    note "viewer started: $viewer"
    # Until its window shows, or a box shows instead, or it ends.
    local deadline=$((SECONDS + patience))
    for (( ; ; )); do
      viewer_shows
      [[ $shown == main || $shown == "box "* || $shown == unknown ]] && break
      kill -0 "$viewer" 2>/dev/null || break
      ((SECONDS < deadline)) || break
      sleep 0.05
    done
    if [[ $shown == "box $settings_error"* && $(stat -c %s "$install/options") == 432 ]]; then
      startRefused=$((startRefused + 1))
      local gone=$((SECONDS + patience))
      while kill -0 "$viewer" 2>/dev/null && ((SECONDS < gone)); do
        ctl key RETURN
        sleep 0.5
      done
      kill "$viewer" 2>/dev/null || true
      wait "$viewer" 2>/dev/null || true
      continue
    fi
    pids+=("$viewer")
    [[ $shown == main ]] && return 0
    complain "the viewer did not come up: it shows $shown"
    return 1
  done
  complain "the viewer could not read options in 30 starts"
  return 1
}
startRefused=0
start_viewer || exit 1

# The readers start once the viewer runs: its start-up is not what they are there to test.
for ((r = 0; r < readers; r++)); do
  "$install/store_reader" "$install" "$stop" >"$work/reader.$r" 2>"$work/reader.$r.err" &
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
) 2>"$work/driver.err" &
driver=$!

item_shown() { snapshot && grep -q "^$today	.*	TalloPlugin_PPC	" "$work/list"; }
deadline=$((SECONDS + patience))
until item_shown; do
  if ((SECONDS >= deadline)); then
    complain "the Today screen shows no Today item"
    break
  fi
  sleep 0.1
done

# Brings the viewer back to its main window: the reset question is answered No, any other box OK,
# a menu or the Options dialog closed. False (after a complaint) when the viewer ended, stopped
# answering, or stays where it is through the patience.
back_to_main() {
  local deadline=$((SECONDS + patience))
  for (( ; ; )); do
    viewer_shows
    case $shown in
      main) return 0 ;;
      none)
        local status=0
        kill -0 "$viewer" 2>/dev/null || wait "$viewer" 2>/dev/null || status=$?
        complain "the viewer ended (exit status $status)"
        return 1
        ;;
      unknown)
        complain "a program did not answer for $patience s: $(cat "$work/list.err")"
        return 1
        ;;
    esac
    if ((SECONDS >= deadline)); then
      complain "the viewer stays at '$shown' for $patience s"
      return 1
    fi
    [[ $shown == starting ]] || ctl key ESCAPE
    sleep 0.05
  done
}

question="box 确定要重置记数器吗？"
asked=0 resets=0 resetRefused=0 opened=0 saves=0 refusals=0 missed=0
end=$((SECONDS + duration))
last=$((end + patience))
while ((violations == 0)); do
  ((SECONDS < end || ((asked == 0 || opened == 0) && SECONDS < last))) || break
  back_to_main || break
  # Reset: the menu's first line, then Yes.
  ctl key F2
  ctl key DOWN
  ctl key RETURN
  if await "$question" 20; then
    asked=$((asked + 1))
    ctl key RETURN
    # A Yes that did not land within 20 s went astray: it is sent once more (Enter on the main
    # window does nothing, and on a box saying the reset was not done it answers it).
    await "!($question)" 20 || { ctl key RETURN && await "!($question)" 20; } || true
    case $shown in
      main) resets=$((resets + 1)) ;;
      "box "*"could not be reset"*) resetRefused=$((resetRefused + 1)) ;;
    esac
  else
    missed=$((missed + 1))
  fi
  back_to_main || break
  # Options: the menu's third line, then OK. A box saying the options were not stored is answered
  # by back_to_main.
  ctl key F2
  ctl key DOWN
  ctl key DOWN
  ctl key RETURN
  if await dialog 20; then
    opened=$((opened + 1))
    # An OK that did not land within 20 s went astray; the dialog is then cancelled by back_to_main.
    # It is never sent twice: F1 on the main window is Done, which would end the viewer.
    ctl key F1
    await "!(dialog)" 20 || true
    case $shown in
      main) saves=$((saves + 1)) ;;
      "box "*"could not be saved"*) refusals=$((refusals + 1)) ;;
    esac
  else
    missed=$((missed + 1))
  fi
done
if ((violations == 0)); then
  ((asked > 0)) || complain "the reset question never showed in $missed rounds"
  ((opened > 0)) || complain "the Options dialog never opened in $missed rounds"
fi

touch "$stop"
wait "$driver"
for pid in "${reader_pids[@]}"; do wait "$pid" || complain "a reader failed"; done
driven=$(cat "$work/driven")

# The monitor's last cycles: everything driven must arrive in LifetimeBytes, and no more.
lifetime=0
deadline=$((SECONDS + patience))
for (( ; ; )); do
  lifetime=$(word "$install/traffic.dat" 824)
  [[ $lifetime == "$((driven & 0xFFFFFFFF))" ]] && break
  ((lifetime <= (driven & 0xFFFFFFFF))) || break # counted twice: no waiting mends that
  ((SECONDS < deadline)) || break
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

if ((lifetime < (driven & 0xFFFFFFFF))); then
  complain "LifetimeBytes $lifetime, driven $driven: $((driven - lifetime)) bytes lost"
elif ((lifetime > (driven & 0xFFFFFFFF))); then
  complain "LifetimeBytes $lifetime, driven $driven: $((lifetime - driven)) bytes counted twice"
fi
[[ $(stat -c %s "$install/options") == 432 ]] || complain "options is $(stat -c %s "$install/options") bytes"
[[ $(stat -c %s "$install/traffic.dat") == 828 ]] ||
  complain "traffic.dat is $(stat -c %s "$install/traffic.dat") bytes"
[[ $(head -c 8 "$install/options" | od -An -c | tr -d ' ') == 'G\0P\0R\0S\0' ]] ||
  complain "the watched name is gone from options"
((short == 0)) || complain "$short reads found a store file of the wrong size"
((backwards == 0)) || complain "$backwards reads found LifetimeBytes lower than the read before"
item_shown || complain "the Today item is gone from the Today screen"
for pid in "$monitor" "$today" "$viewer"; do
  kill -0 "$pid" 2>/dev/null || complain "process $pid ended"
done

summary="monitor cycles $cycles, skipped $((held + trafficHeld)) ($held with options held,"
summary+=" $trafficHeld with traffic.dat held), writes refused $writeRefused"
[[ -f $work/monitor.trace ]] || summary="monitor cycles not counted (no strace)"
echo "stress: ${duration} s (took $SECONDS s); $summary;" \
  "viewer starts refused $startRefused; reset questions $asked: resets $resets (refused" \
  "$resetRefused); Options dialogs $opened: saves $saves (refused $refusals); rounds missed" \
  "$missed; keys sent again after busy $busy; driven $driven bytes; LifetimeBytes $lifetime;" \
  "reads $reads; refused opens $refused; violations $violations"
((violations == 0))
