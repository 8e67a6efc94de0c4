#!/usr/bin/env bash
# The monitor's cost side by side with vnStat's daemon, in one run, on the same interfaces at the same
# 5-second update interval: user-space instructions per update (callgrind, whole process), system
# calls per update (strace) and, with RSS_SECONDS, resident memory after a while of running.
#
# Everything runs in a network namespace of the script's own holding 11 veth ends (their peers in a
# second one): 1 and 10 of them are watched by tallomon and by vnstatd. vnstatd runs from a private
# configuration and database in a temporary directory; its service is never installed or started.
# vnStat saves its database once a minute at the shortest: the instructions are given with its
# save cycles and without them (a window that holds no save).
#
# Needs root (namespaces). Installs vnstat, valgrind and strace with apt-get if missing (vnstat's
# own service is masked first so that installing it starts nothing).
# Usage: bench/monitor/monitor_vs_vnstat.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

rss_seconds="${RSS_SECONDS:-0}"
# Runs of three lengths, started together: 21 s to 56 s holds no vnstatd save; 21 s to 321 s holds
# five of them (one a minute) and one of tallomon's history writes (one every five minutes), so that
# both daemons' saves are in the whole-process figure in their proportion.
window_a=21
window_b=56
window_c=321
updates_ab=$(((window_b - window_a) / 5))
updates_ac=$(((window_c - window_a) / 5))

if ! command -v vnstatd >/dev/null || ! command -v valgrind >/dev/null ||
  ! command -v strace >/dev/null; then
  systemctl mask vnstat.service >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq vnstat valgrind strace >/dev/null
fi
# A package install may have started the system's own vnstatd: it is no part of the measurement
# but leave it be, it watches the host's namespace, not ours.

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tallomon monitor_cycle >/dev/null
build="${PWD}/build/default"
work="$(mktemp -d /tmp/tallo-vs-vnstat.XXXXXX)"
ns="tallo-bench-m$$"
peer="tallo-bench-p$$"
small="tallo-bench-s$$"
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  for n in "${ns}" "${peer}" "${small}"; do ip netns del "${n}" 2>/dev/null || true; done
  rm -rf "${work}"
}
trap cleanup EXIT

# --- the namespaces: 11 interfaces (w0..w10) in one, 1 (w0) in another ----------------------------
# No IPv6: its router and neighbour solicitations would move the counters, and a cycle that counts
# something writes the store.
for n in "${ns}" "${peer}" "${small}"; do
  ip netns add "${n}"
  ip netns exec "${n}" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  ip netns exec "${n}" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
  ip -n "${n}" link set lo up
done
for i in $(seq 0 10); do
  ip link add "w${i}" netns "${ns}" type veth peer name "p${i}" netns "${peer}"
  ip -n "${ns}" addr add "10.77.${i}.1/24" dev "w${i}"
  ip -n "${peer}" addr add "10.77.${i}.2/24" dev "p${i}"
  ip -n "${ns}" link set "w${i}" up
  ip -n "${peer}" link set "p${i}" up
done
ip link add w0 netns "${small}" type veth peer name p11 netns "${peer}"
ip -n "${small}" addr add 10.78.0.1/24 dev w0
ip -n "${small}" link set w0 up
ip -n "${peer}" link set p11 up
watched1=w0
watched10=w0,w1,w2,w3,w4,w5,w6,w7,w8,w9

# --- tallomon's installations --------------------------------------------------------------------
# options: ten slots of 21 UTF-16LE units, billing day 1, no allowance.
write_options() {
  local file="$1" list="$2" name slots=0
  {
    for name in ${list//,/ }; do
      for ((i = 0; i < ${#name}; i++)); do printf '%s\0' "${name:i:1}"; done
      head -c $((42 - 2 * ${#name})) /dev/zero
      slots=$((slots + 1))
    done
    head -c $((42 * (10 - slots))) /dev/zero
    printf '\x01\x00\x00\x00'
    head -c 8 /dev/zero
  } >"${file}"
}
for n in 1 10; do
  mkdir -p "${work}/tallo${n}"
  cp "${build}/monitor/tallomon" "${work}/tallo${n}/"
  list="watched${n}"
  write_options "${work}/tallo${n}/options" "${!list}"
done

# --- vnstatd's private configurations --------------------------------------------------------------
for n in 1 10; do
  list="watched${n}"
  mkdir -p "${work}/vnstat${n}"
  cat >"${work}/vnstat${n}.conf" <<CONF
Interface "w0"
DatabaseDir "${work}/vnstat${n}"
UpdateInterval 5
PollInterval 5
SaveInterval 1
OfflineSaveInterval 30
AlwaysAddNewInterfaces 0
BandwidthDetection 0
UseLogging 0
PidFile "${work}/vnstat${n}.pid"
CONF
  # The first start only creates the database; then the watched interfaces are added to it.
  ip netns exec "${ns}" vnstatd --nodaemon --noadd --config "${work}/vnstat${n}.conf" \
    >/dev/null 2>&1 || true
  for name in ${!list//,/ }; do
    ip netns exec "${ns}" vnstat --config "${work}/vnstat${n}.conf" --add -i "${name}" --force \
      >/dev/null
  done
done

total_ir() { awk '/^(summary|totals):/ {print $2; exit}' "$1"; }
total_calls() { awk '/total/ {print $4}' "$1"; }

# Runs a daemon for a number of seconds; the daemon is ended with SIGTERM.
run_for() {
  local seconds="$1"
  shift
  "$@" &
  local pid=$!
  sleep "${seconds}"
  pkill -TERM -P "${pid}" 2>/dev/null || true
  kill -TERM "${pid}" 2>/dev/null || true
  wait "${pid}" 2>/dev/null || true
}

# A fresh copy of one daemon's state per run, so that runs of one daemon do not meet.
daemon() {
  local who="$1" n="$2" run="$3"
  if [[ "${who}" == tallomon ]]; then
    rm -rf "${work}/t-${run}" && cp -r "${work}/tallo${n}" "${work}/t-${run}"
    echo env WCE_RUNTIME_DIR="${work}/run-${run}" "${work}/t-${run}/tallomon"
  else
    rm -rf "${work}/v-${run}" && cp -r "${work}/vnstat${n}" "${work}/v-${run}"
    sed -e "s|${work}/vnstat${n}\"|${work}/v-${run}\"|" \
      -e "s|vnstat${n}.pid|v-${run}.pid|" "${work}/vnstat${n}.conf" >"${work}/v-${run}.conf"
    echo vnstatd --nodaemon --noadd --config "${work}/v-${run}.conf"
  fi
}

echo "== runs of ${window_a}, ${window_b} and ${window_c} s under callgrind and strace, all at once"
for who in tallomon vnstatd; do
  for n in 1 10; do
    for seconds in "${window_a}" "${window_b}" "${window_c}"; do
      run="${who}${n}.${seconds}"
      # The monitor's runtime directory must be closed to others.
      mkdir -p -m 700 "${work}/run-${run}.c" "${work}/run-${run}.s"
      # shellcheck disable=SC2046
      run_for "${seconds}" ip netns exec "${ns}" valgrind --tool=callgrind --trace-children=yes \
        --callgrind-out-file="${work}/${run}.callgrind" $(daemon "${who}" "${n}" "${run}.c") \
        >/dev/null 2>&1 &
      # shellcheck disable=SC2046
      run_for "${seconds}" ip netns exec "${ns}" strace -f -c -o "${work}/${run}.strace" \
        $(daemon "${who}" "${n}" "${run}.s") >/dev/null 2>&1 &
    done
  done
done
wait

declare -A with_saves without_saves calls
for who in tallomon vnstatd; do
  for n in 1 10; do
    a=$(total_ir "${work}/${who}${n}.${window_a}.callgrind")
    b=$(total_ir "${work}/${who}${n}.${window_b}.callgrind")
    c=$(total_ir "${work}/${who}${n}.${window_c}.callgrind")
    with_saves[${who}${n}]=$(((c - a) / updates_ac))
    without_saves[${who}${n}]=$(((b - a) / updates_ab))
    a=$(total_calls "${work}/${who}${n}.${window_a}.strace")
    b=$(total_calls "${work}/${who}${n}.${window_b}.strace")
    calls[${who}${n}]=$(((b - a) / updates_ab))
  done
done

echo
echo "== the monitor's cycle alone (monitor_cycle, 100 cycles, a sample's pause between two)"
declare -A cycle_calls
for setting in "${small}:${watched1}:1:1" "${ns}:${watched1}:1:11" "${ns}:${watched10}:10:11"; do
  IFS=: read -r where list n present <<<"${setting}"
  ip netns exec "${where}" strace -f -c -o "${work}/c0" "${build}/bench/monitor/monitor_cycle" \
    "${list}" "${n}" 0
  ip netns exec "${where}" strace -f -c -o "${work}/c1" "${build}/bench/monitor/monitor_cycle" \
    "${list}" "${n}" 100
  cycle_calls[${n}.${present}]=$((($(total_calls "${work}/c1") - $(total_calls "${work}/c0")) / 100))
  out="${work}/cycle.${n}.${present}.callgrind"
  ip netns exec "${where}" valgrind --tool=callgrind --toggle-collect='RunMonitorCycle*' \
    --callgrind-out-file="${out}" "${build}/bench/monitor/monitor_cycle" "${list}" "${n}" 100 \
    2>/dev/null
  echo "${n} watched, ${present} interfaces: ${cycle_calls[${n}.${present}]} system calls per" \
    "cycle (the pause's one included), $(($(total_ir "${out}") / 101)) instructions per cycle"
done

echo
echo "| per 5 s update | tallomon 1 watched | vnstatd 1 | tallomon 10 watched | vnstatd 10 |"
echo "|---|---|---|---|---|"
echo "| instructions (whole process, vnstatd's saves included) | ${with_saves[tallomon1]} |" \
  "${with_saves[vnstatd1]} | ${with_saves[tallomon10]} | ${with_saves[vnstatd10]} |"
echo "| instructions, vnstatd's save cycles left out | ${without_saves[tallomon1]} |" \
  "${without_saves[vnstatd1]} | ${without_saves[tallomon10]} | ${without_saves[vnstatd10]} |"
echo "| system calls in a cycle without a save (whole process, the Sleep included) |" \
  "${calls[tallomon1]} | ${calls[vnstatd1]} | ${calls[tallomon10]} | ${calls[vnstatd10]} |"
echo
echo "interfaces present: 11 (w0..w10 and lo); watched: ${watched1} and ${watched10}"
# The goal: a twentieth of vnstatd's instructions per update, saves included. vnstatd's figure
# moves with the number of its saves that fall in the windows: compare within one run.
echo "a twentieth of vnstatd's instructions per update: $((with_saves[vnstatd1] / 20)) with 1" \
  "watched, $((with_saves[vnstatd10] / 20)) with 10"

if ((rss_seconds > 0)); then
  echo
  echo "== resident memory after ${rss_seconds} s (10 watched)"
  mkdir -p -m 700 "${work}/run-rss"
  # shellcheck disable=SC2046
  ip netns exec "${ns}" $(daemon tallomon 10 rss) >/dev/null 2>&1 &
  tallomon_pid=$!
  # shellcheck disable=SC2046
  ip netns exec "${ns}" $(daemon vnstatd 10 rss) >/dev/null 2>&1 &
  vnstatd_pid=$!
  sleep "${rss_seconds}"
  for pair in "tallomon:${tallomon_pid}" "vnstatd:${vnstatd_pid}"; do
    echo "${pair%%:*}: $(awk '/VmRSS/ {print $2, $3}' "/proc/${pair##*:}/status")"
  done
fi
