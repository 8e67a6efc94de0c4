#!/usr/bin/env bash
# talloappd's own CPU time and memory under many short-lived applications: every tenth of a second a
# new application (a cgroup of its own) sends a datagram over a veth pair and ends, its cgroup is
# removed, and a client asks talloappd once a second, as the monitor does at most. Runs as root;
# everything it makes is its own and removed at the end.
#   bench/appcount/daemon_load.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="${1:?usage: daemon_load.sh BUILD_DIR [SECONDS]}"
seconds="${2:-60}"
talloappd="${build}/appcount/talloappd"
[[ $(id -u) -eq 0 ]] || { echo "daemon_load.sh: needs root" >&2; exit 77; }

id=$$
mount_point="$(awk '{for (i = 1; i <= NF; i++) if ($i == "-") {if ($(i + 1) == "cgroup2") print $5; break}}' /proc/self/mountinfo | head -1)"
cgroup="${mount_point}/tallo-load-${id}"
pins="/sys/fs/bpf/tallo-load-${id}"
socket="/tmp/tallo-load-${id}.sock"
a="tallo-la${id}" b="tallo-lb${id}"
daemon=""
cleanup() {
  [[ -n "${daemon}" ]] && kill "${daemon}" 2>/dev/null && wait "${daemon}" 2>/dev/null
  "${talloappd}" --remove --pin-dir "${pins}" >/dev/null 2>&1 || true
  ip netns del "${a}" 2>/dev/null || true
  ip netns del "${b}" 2>/dev/null || true
  for dir in "${cgroup}"/*/; do rmdir "${dir}" 2>/dev/null || true; done
  rmdir "${cgroup}" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "${a}"
ip netns add "${b}"
ip link add la netns "${a}" type veth peer name lb netns "${b}"
ip -n "${a}" addr add 10.213.12.1/30 dev la
ip -n "${b}" addr add 10.213.12.2/30 dev lb
ip -n "${a}" link set la up
ip -n "${b}" link set lb up
mkdir -p "${cgroup}"
"${talloappd}" --pin-dir "${pins}" --cgroup "${cgroup}" --socket "${socket}" --refresh 5 &
daemon=$!
for _ in $(seq 50); do [[ -S "${socket}" ]] && break; sleep 0.1; done

end=$((SECONDS + seconds))
n=0
while ((SECONDS < end)); do
  n=$((n + 1))
  app="${cgroup}/app-short$((n % 1000))-${n}.scope"
  mkdir "${app}"
  bash -c "echo \$\$ >'${app}/cgroup.procs'; exec ip netns exec '${a}' bash -c 'printf x >/dev/udp/10.213.12.2/9'"
  rmdir "${app}"
  if ((n % 10 == 0)); then
    python3 -c "import socket; s = socket.socket(socket.AF_UNIX); s.connect('${socket}'); s.makefile().read()"
  fi
  sleep 0.1
done
ticks="$(getconf CLK_TCK)"
read -r -a stat <"/proc/${daemon}/stat"
rss="$(awk '/^VmRSS/ {print $2}' "/proc/${daemon}/status")"
hwm="$(awk '/^VmHWM/ {print $2}' "/proc/${daemon}/status")"
# The answer's lines, and how many of them are named by a process (bash, ip) rather than by the
# application's unit (app-shortN-M.scope is shortN).
read -r lines by_process < <(python3 -c "
import socket
s = socket.socket(socket.AF_UNIX)
s.connect('${socket}')
rows = [line.split('\t') for line in s.makefile().read().splitlines()[1:-1]]
print(len(rows), sum(1 for row in rows if row[-1] in ('bash', 'ip')))")
awk -v n="${n}" -v s="${seconds}" -v u="${stat[13]}" -v k="${stat[14]}" -v t="${ticks}" \
  -v rss="${rss}" -v hwm="${hwm}" -v lines="${lines}" -v by_process="${by_process}" 'BEGIN {
    printf "%d short-lived applications in %d s; talloappd used %.2f s of CPU (%.2f%%), ", n, s,
      (u + k) / t, 100 * (u + k) / t / s
    printf "resident %d KiB (peak %d KiB); its answer holds %d lines, %d named by a process\n",
      rss, hwm, lines, by_process
  }'
