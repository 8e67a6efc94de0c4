#!/usr/bin/env bash
# What talloappd's BPF programs cost: their run time per packet (kernel.bpf_stats_enabled) and the
# UDP throughput of a veth pair between two network namespaces with and without them. Runs as root;
# everything it makes (namespaces, a cgroup, a pin directory) is its own and removed at the end.
#   bench/appcount/bpf_cost.sh BUILD_DIR [SECONDS] [PAYLOAD]
# MTU=9000 with a PAYLOAD of 8972 sends jumbo datagrams: the same bytes in a sixth of the packets,
# which lets a 2-core machine's veth pair carry a gigabit a second and more. RATE=1e9 paces the
# sender to that many bits of payload a second; the runs then say how many datagrams were lost.
set -euo pipefail
build="${1:?usage: bpf_cost.sh BUILD_DIR [SECONDS] [PAYLOAD]}"
seconds="${2:-5}"
payload="${3:-1400}"
mtu="${MTU:-1500}"
rate="${RATE:-0}"
talloappd="${build}/appcount/talloappd"
flood="${build}/bench/appcount/udp_flood"
[[ $(id -u) -eq 0 ]] || { echo "bpf_cost.sh: needs root" >&2; exit 77; }

id=$$
mount_point="$(awk '{for (i = 1; i <= NF; i++) if ($i == "-") {if ($(i + 1) == "cgroup2") print $5; break}}' /proc/self/mountinfo | head -1)"
cgroup="${mount_point}/tallo-bench-${id}"
counted="${cgroup}/app-bench-1.scope"
pins="/sys/fs/bpf/tallo-bench-${id}"
a="tallo-ba${id}" b="tallo-bb${id}"
stats_before="$(sysctl -n kernel.bpf_stats_enabled)"
daemon=""

cleanup() {
  [[ -n "${daemon}" ]] && kill "${daemon}" 2>/dev/null && wait "${daemon}" 2>/dev/null
  "${talloappd}" --remove --pin-dir "${pins}" >/dev/null 2>&1 || true
  ip netns del "${a}" 2>/dev/null || true
  ip netns del "${b}" 2>/dev/null || true
  rmdir "${counted}" "${cgroup}" 2>/dev/null || true
  sysctl -qw kernel.bpf_stats_enabled="${stats_before}"
}
trap cleanup EXIT

ip netns add "${a}"
ip netns add "${b}"
ip link add va netns "${a}" type veth peer name vb netns "${b}"
ip -n "${a}" addr add 10.213.11.1/30 dev va
ip -n "${b}" addr add 10.213.11.2/30 dev vb
ip -n "${a}" link set va mtu "${mtu}"
ip -n "${b}" link set vb mtu "${mtu}"
ip -n "${a}" link set va up
ip -n "${b}" link set vb up
mkdir -p "${counted}"

# One run: a receiver in b and a sender in a, both in cgroup $1: the counted one, where the
# programs are attached, or its parent, which they do not see.
run() {
  local where="$1"
  bash -c "echo \$\$ >'${where}/cgroup.procs'; exec ip netns exec '${b}' '${flood}' recv 10.213.11.2 9000 '$((seconds + 1))'" >/tmp/tallo-bench-recv.$$ &
  local receiver=$!
  sleep 0.3
  local sent
  sent="$(bash -c "echo \$\$ >'${where}/cgroup.procs'; exec ip netns exec '${a}' '${flood}' send 10.213.11.2 9000 '${seconds}' '${payload}' '${rate}'")"
  wait "${receiver}"
  read -r got bytes </tmp/tallo-bench-recv.$$
  rm -f /tmp/tallo-bench-recv.$$
  awk -v d="${got}" -v b="${bytes}" -v s="${seconds}" -v sent="${sent%% *}" \
    'BEGIN {printf "%.0f datagrams/s, %.2f Gbit/s of payload received, %d of %d datagrams lost\n",
      d / s, b * 8 / s / 1e9, sent - d, sent}'
}

echo "UDP, ${payload}-byte datagrams, ${seconds} s per run, veth (MTU ${mtu}) between two namespaces," \
  "$([[ "${rate}" == 0 ]] && echo "as fast as the sender can" || echo "paced to ${rate} bit/s")"
echo -n "without the programs: "
run "${cgroup}"
"${talloappd}" --pin-dir "${pins}" --cgroup "${counted}" --socket "/tmp/tallo-bench-${id}.sock" &
daemon=$!
for _ in $(seq 50); do [[ -S "/tmp/tallo-bench-${id}.sock" ]] && break; sleep 0.1; done
sysctl -qw kernel.bpf_stats_enabled=1
echo -n "with the programs:    "
run "${counted}"
for prog in remember_owner count_egress count_ingress; do
  bpftool prog show name "${prog}" 2>/dev/null | awk -v p="${prog}" '
    {for (i = 1; i < NF; i++) {if ($i == "run_time_ns") t = $(i + 1); if ($i == "run_cnt") c = $(i + 1)}}
    END {if (c) printf "%s: %d runs, %.0f ns per run\n", p, c, t / c}'
done
