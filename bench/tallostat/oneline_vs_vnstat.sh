#!/bin/sh
# Instructions of one `tallostat --oneline` beside one `vnstat --oneline` (vnStat 2, Debian's vnstat,
# which this script does not install), both whole runs from exec to exit under callgrind, on a store
# of their own each: tallostat on a fresh installation's two store files, vnstat on a database
# with one interface. Prints both counts and their ratio.
#
#   bench/tallostat/oneline_vs_vnstat.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/default}
command -v vnstat >/dev/null || { echo "vnstat is not installed (apt-get install vnstat)" >&2; exit 1; }
cmake --build "$build" --target tallostat >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$build/tallostat/tallostat" "$work/"
bash "$here/../../scripts/write-options.sh" "$work/options" eth0 1
head -c 828 /dev/zero >"$work/traffic.dat"

# vnstatd's first start creates the database; the interface carrying the default route is added,
# and the daemon counts for two of its update intervals, so that vnstat has a day to show (without
# one it takes a shorter way out: "Not enough data available yet").
interface=$(ip -o route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')
mkdir "$work/vnstat"
printf 'DatabaseDir "%s"\nUseLogging 0\nPidFile "%s"\n' "$work/vnstat" "$work/vnstat.pid" \
  >"$work/vnstat.conf"
vnstatd --nodaemon --noadd --config "$work/vnstat.conf" >/dev/null 2>&1 || true
vnstat --config "$work/vnstat.conf" --add -i "$interface" --force >/dev/null
vnstatd --nodaemon --config "$work/vnstat.conf" >/dev/null 2>&1 &
daemon=$!
sleep 45
kill "$daemon"  # it saves on SIGTERM
wait "$daemon" || true

instructions() {  # instructions NAME COMMAND...
  name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$name" "$@" >"$work/out.$name" 2>/dev/null
  callgrind_annotate "$work/cg.$name" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}

tallostat=$(instructions tallostat "$work/tallostat" --oneline)
vnstat=$(instructions vnstat vnstat --config "$work/vnstat.conf" --oneline -i "$interface")
echo "tallostat --oneline: $tallostat instructions ($(head -n 1 "$work/out.tallostat"))"
echo "vnstat --oneline:    $vnstat instructions ($(head -n 1 "$work/out.vnstat" | cut -c 1-60))"
awk -v t="$tallostat" -v v="$vnstat" 'BEGIN { printf "ratio: %.3f of vnstat\n", t / v }'
