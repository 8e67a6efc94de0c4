#!/usr/bin/env bash
# tallostat's history views beside vnStat's on the same history: ten connections (interfaces) for
# ten years, as daily and monthly rows (and 90 days of hours) in each program's own database.
# Measures instructions (callgrind, the whole process from exec to exit) and wall time (the median
# of RUNS runs) of `tallostat --days 30`, `tallostat --months` and `vnstat --days 30`,
# `vnstat --months`, over all ten and over one. vnStat's database is made under
# a private configuration in a temporary directory (`vnstatd --initdb`, which creates it and
# exits); no vnStat daemon runs.
#
#   bench/history/query_vs_vnstat.sh [BUILD_DIR] [RUNS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
build="${1:-${root}/build/default}"
runs="${2:-21}"

if ! command -v vnstat >/dev/null; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends vnstat
fi
command -v valgrind >/dev/null || { echo "valgrind is missing: scripts/install-deps.sh" >&2; exit 2; }
cmake --build "${build}" --target tallostat make_history >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
mkdir -p "${work}/vnstat"
cat >"${work}/vnstat.conf" <<CONF
DatabaseDir "${work}/vnstat"
UseLogging 0
CONF
# The daemon only creates the database and exits (--initdb); the generator fills it.
vnstatd --config "${work}/vnstat.conf" --initdb >/dev/null
"${build}/bench/history/make_history" "${root}/history/schema.sql" "${work}/history.db" \
  --connections 10 --days 3653 --vnstat "${work}/vnstat/vnstat.db" --options "${work}/options"
# The generator writes through WAL; checkpoint so that both programs read one plain file.
sqlite3 "${work}/history.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
echo "history.db: $(stat -c %s "${work}/history.db") bytes; vnstat.db: $(stat -c %s "${work}/vnstat/vnstat.db") bytes"
echo "rows: $(sqlite3 "${work}/history.db" 'SELECT count(*) FROM day') days," \
  "$(sqlite3 "${work}/history.db" 'SELECT count(*) FROM month') months," \
  "$(sqlite3 "${work}/history.db" 'SELECT count(*) FROM hour') hours"

tallostat=("${build}/tallostat/tallostat" --dir "${work}")
vnstat=(vnstat --config "${work}/vnstat.conf")
all="if0+if1+if2+if3+if4+if5+if6+if7+if8+if9"

# Both must show the rows, or the figures compare work with none.
for check in "--days 30" "--months"; do
  # shellcheck disable=SC2086
  if ! "${vnstat[@]}" ${check} -i "${all}" | grep -q "$(date +%Y-%m)"; then
    echo "vnstat ${check} shows no rows of this month: its database was not filled" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  "${tallostat[@]}" ${check} | grep -q "$(date +%Y-%m)"
done

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

median_ms() {
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p" | awk '{printf "%.2f", $1 / 1000}'
}

row() {
  local name="$1"
  shift
  "$@" >/dev/null  # warm the page cache
  printf '%-44s %14s %10s\n' "${name}" "$(instructions "$@")" "$(median_ms "$@")"
}

printf '%-44s %14s %10s\n' "command" "instructions" "ms"
row "tallostat --days 30 (ten connections)" "${tallostat[@]}" --days 30
row "vnstat --days 30 -i ${all}" "${vnstat[@]}" --days 30 -i "${all}"
row "tallostat --months (ten connections)" "${tallostat[@]}" --months
row "vnstat --months -i ${all}" "${vnstat[@]}" --months -i "${all}"
row "tallostat --days 30 --connection eth0" "${tallostat[@]}" --days 30 --connection eth0
row "vnstat --days 30 -i if0" "${vnstat[@]}" --days 30 -i if0
row "tallostat --months --connection eth0" "${tallostat[@]}" --months --connection eth0
row "vnstat --months -i if0" "${vnstat[@]}" --months -i if0
row "tallostat --periods (ten connections)" "${tallostat[@]}" --periods
row "tallostat --top (ten connections)" "${tallostat[@]}" --top
