#!/usr/bin/env bash
# What a start of the viewer and of the Today screen costs, from exec to the moment its window is
# listed by wcectl, on the headless screen: user-space instructions under callgrind (the program is
# ended as soon as its window is listed, so the few instructions of its end count too) and the
# median wall time of RUNS plain starts.
#   bench/startup/startup.sh [BUILD_DIR]   (default build/default; RUNS=20)
# The font cache is the user's: the first start after a font change fills it and is not counted
# (one start is made before the measured ones).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build/default}" && pwd)"
runs="${RUNS:-20}"
command -v valgrind >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind

work="$(mktemp -d /tmp/tallo-startup.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "${work}"' EXIT
install="${work}/install"
mkdir -p "${install}" "${work}/run"
chmod 700 "${work}/run"
for program in viewer/tallo platform/shell/todayscreen todayitem/talloplugin_ppc.dll; do
  cp "${build}/${program}" "${install}/"
done
wcectl="${build}/platform/display/wcectl"
export WCE_RUNTIME_DIR="${work}/run" WCE_DISPLAY=headless WCE_SCREEN=qvga WCE_NET=simulated
export WCE_NET_FILE="${work}/device.txt"
printf 'entry GPRS\nconnection GPRS 10.64.1.17\ninterface 3 rx=1572864 10.64.1.17/24\n' \
  >"${WCE_NET_FILE}"
bash scripts/write-options.sh "${install}/options" GPRS 1

# The command line of one program, and the window class whose listing ends its start.
command_of() {
  case "$1" in
    viewer) echo "${install}/tallo" ;;
    today) echo "${install}/todayscreen ${install}/talloplugin_ppc.dll" ;;
  esac
}
class_of() {
  case "$1" in
    viewer) echo TalloApp ;;
    today) echo TalloPlugin_PPC ;;
  esac
}

# Starts a program (optionally under a tool), waits until its window is listed, ends it.
# Prints the nanoseconds from start to listing.
start_once() {
  local which="$1"
  shift
  local begin end pid
  begin=$(date +%s%N)
  # shellcheck disable=SC2046
  "$@" $(command_of "${which}") >/dev/null 2>&1 &
  pid=$!
  until "${wcectl}" list 2>/dev/null | grep -q "	$(class_of "${which}")	"; do
    if ! kill -0 "${pid}" 2>/dev/null; then
      echo "startup: ${which} ended before its window was listed" >&2
      exit 1
    fi
    sleep 0.002
  done
  end=$(date +%s%N)
  kill -TERM "${pid}" 2>/dev/null || true
  wait "${pid}" 2>/dev/null || true
  echo $((end - begin))
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for which in viewer today; do
  start_once "${which}" env >/dev/null  # fills the font cache
  out="${work}/${which}.callgrind"
  start_once "${which}" valgrind --tool=callgrind --callgrind-out-file="${out}" >/dev/null
  instructions=$(awk '/^(summary|totals):/ {print $2; exit}' "${out}")
  times=()
  for ((i = 0; i < runs; i++)); do times+=("$(start_once "${which}" env)"); done
  ms=$(printf '%s\n' "${times[@]}" | median | awk '{printf "%.1f", $1 / 1e6}')
  echo "${which}: ${instructions} instructions to the listed window; median ${ms} ms of ${runs} starts"
done
