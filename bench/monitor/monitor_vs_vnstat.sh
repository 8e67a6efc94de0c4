#!/usr/bin/env bash
# The monitor's cost side by side with vnStat's daemon on the same interface at the same 5-second
# update interval: user-space instructions per update (callgrind), system calls per update (strace)
# and resident memory after a while of running (default 10 minutes, RSS_SECONDS to change).
# Installs vnstat, valgrind and strace with apt-get if missing. Usage: bench/monitor/monitor_vs_vnstat.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

rss_seconds="${RSS_SECONDS:-600}"
window_short=31
window_long=91
interface="$(ip -o route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')"
if [[ -z "${interface}" ]]; then
  echo "no default route: name an interface in INTERFACE" >&2
  interface="${INTERFACE:?}"
fi

for tool in vnstatd valgrind strace; do
  if ! command -v "${tool}" >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq vnstat valgrind strace >/dev/null
    break
  fi
done

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tallomon monitor_cycle >/dev/null
build=build/default
work="$(mktemp -d /tmp/tallo-vs-vnstat.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "${work}"' EXIT

# --- tallomon's installation and vnstatd's private configuration ---------------------------------
mkdir -p "${work}/tallo"
cp "${build}/monitor/tallomon" "${work}/tallo/"
bash scripts/write-options.sh "${work}/tallo/options" "${interface}" 1
mkdir -p "${work}/vnstat"
cat >"${work}/vnstat.conf" <<CONF
Interface "${interface}"
DatabaseDir "${work}/vnstat"
UpdateInterval 5
PollInterval 5
SaveInterval 1
OfflineSaveInterval 30
AlwaysAddNewInterfaces 0
BandwidthDetection 0
UseLogging 0
PidFile "${work}/vnstat.pid"
CONF
vnstatd_cmd=(vnstatd --nodaemon --noadd --config "${work}/vnstat.conf")
# The first start only creates the database; then the one interface is added to it.
vnstatd --nodaemon --noadd --config "${work}/vnstat.conf" >/dev/null 2>&1 || true
vnstat --config "${work}/vnstat.conf" --add -i "${interface}" --force >/dev/null

total_ir() { awk '/^(summary|totals):/ {print $2; exit}' "$1"; }

# Runs a daemon for a number of seconds under a tool; the daemon is ended with SIGTERM.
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

updates=$(((window_long - window_short) / 5))

echo "interface ${interface}; update interval 5 s"
echo
echo "== user-space instructions per update (callgrind, whole daemon, ${window_long} s minus ${window_short} s runs)"
for who in tallomon vnstatd; do
  for seconds in "${window_short}" "${window_long}"; do
    out="${work}/${who}.${seconds}.callgrind"
    if [[ "${who}" == tallomon ]]; then
      run_for "${seconds}" env WCE_RUNTIME_DIR="${work}/run-${seconds}" \
        valgrind --tool=callgrind --callgrind-out-file="${out}" "${work}/tallo/tallomon" 2>/dev/null &
    else
      rm -rf "${work}/vnstat-${seconds}" && cp -r "${work}/vnstat" "${work}/vnstat-${seconds}"
      sed "s|${work}/vnstat\"|${work}/vnstat-${seconds}\"|" "${work}/vnstat.conf" >"${work}/vnstat-${seconds}.conf"
      run_for "${seconds}" valgrind --tool=callgrind --callgrind-out-file="${out}" \
        vnstatd --nodaemon --noadd --config "${work}/vnstat-${seconds}.conf" 2>/dev/null &
    fi
  done
done
wait
for who in tallomon vnstatd; do
  short=$(total_ir "${work}/${who}.${window_short}.callgrind")
  long=$(total_ir "${work}/${who}.${window_long}.callgrind")
  echo "${who}: $(((long - short) / updates)) instructions per update (runs: ${short}, ${long})"
done

echo
echo "== monitor cycle alone (callgrind --toggle-collect=RunMonitorCycle, 100 cycles)"
for slots in 1 10; do
  out="${work}/cycle.${slots}.callgrind"
  valgrind --tool=callgrind --toggle-collect='RunMonitorCycle*' --callgrind-out-file="${out}" \
    "${build}/bench/monitor/monitor_cycle" "${interface}" "${slots}" 100 2>/dev/null
  echo "${slots} watched: $(($(total_ir "${out}") / 101)) instructions per cycle"
done

echo
echo "== system calls per update (strace -c -f)"
for slots in 1 10; do
  base=$(strace -f -c -o "${work}/s0" "${build}/bench/monitor/monitor_cycle" "${interface}" "${slots}" 0 && awk '/total/ {print $4}' "${work}/s0")
  more=$(strace -f -c -o "${work}/s1" "${build}/bench/monitor/monitor_cycle" "${interface}" "${slots}" 100 && awk '/total/ {print $4}' "${work}/s1")
  echo "tallomon, ${slots} watched: $(((more - base) / 100)) system calls per cycle (plus the Sleep)"
done
rm -rf "${work}/vnstat-s" && cp -r "${work}/vnstat" "${work}/vnstat-s"
sed "s|${work}/vnstat\"|${work}/vnstat-s\"|" "${work}/vnstat.conf" >"${work}/vnstat-s.conf"
for seconds in "${window_short}" "${window_long}"; do
  run_for "${seconds}" strace -f -c -o "${work}/vs.${seconds}" \
    vnstatd --nodaemon --noadd --config "${work}/vnstat-s.conf" &
done
wait
short=$(awk '/total/ {print $4}' "${work}/vs.${window_short}")
long=$(awk '/total/ {print $4}' "${work}/vs.${window_long}")
echo "vnstatd: $(((long - short) / updates)) system calls per update"

echo
echo "== resident memory after ${rss_seconds} s"
WCE_RUNTIME_DIR="${work}/run-rss" "${work}/tallo/tallomon" &
tallomon_pid=$!
"${vnstatd_cmd[@]}" &
vnstatd_pid=$!
sleep "${rss_seconds}"
for pair in "tallomon:${tallomon_pid}" "vnstatd:${vnstatd_pid}"; do
  echo "${pair%%:*}: $(awk '/VmRSS/ {print $2, $3}' "/proc/${pair##*:}/status")"
done
kill "${tallomon_pid}" "${vnstatd_pid}"
