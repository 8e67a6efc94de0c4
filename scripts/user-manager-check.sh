#!/usr/bin/env bash
# Checks the monitor's start under a real systemd user manager: boots this machine's own system in
# a container (systemd-nspawn, Debian's systemd-container) on an overlay of its root, kept in a
# private mount namespace so that nothing of it touches the machine, creates a user there, lets
# their user manager run (lingering), and runs run.sh's monitor start and the tallostat timer as
# that user with the programs of build/default. Prints what the user would see, then the user
# manager's state a minute later. As root. Usage: scripts/user-manager-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" != --inside-namespace ]]; then
  build="$(realpath "${1:-build/default}")"
  out="$(mktemp -d)"
  trap 'rm -rf "${out}"' EXIT
  cp "${build}/monitor/tallomon" "${build}/tallostat/tallostat" "${out}/"
  unshare -m --propagation private "$0" --inside-namespace "${out}" "$(pwd)"
  cat "${out}/log"
  exit 0
fi

out="$2"
source_dir="$3"
base="$(mktemp -d)"
mount -t tmpfs tmpfs "${base}"
mkdir -p "${base}/upper" "${base}/work" "${base}/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=${base}/upper,workdir=${base}/work" "${base}/root"
root="${base}/root"
# A machine id of its own: nspawn refuses the host's.
dbus-uuidgen >"${root}/etc/machine-id"
cat >"${root}/etc/systemd/system/tallo-check.service" <<UNIT
[Unit]
After=multi-user.target systemd-logind.service
[Service]
Type=oneshot
ExecStart=/bin/bash /out/inside.sh
[Install]
WantedBy=multi-user.target
UNIT
mkdir -p "${root}/etc/systemd/system/multi-user.target.wants"
ln -sf /etc/systemd/system/tallo-check.service "${root}/etc/systemd/system/multi-user.target.wants/"
cat >"${out}/inside.sh" <<INSIDE
exec >/out/log 2>&1
useradd -m ann
uid=\$(id -u ann)
loginctl enable-linger ann
for _ in \$(seq 60); do [ -S /run/user/\${uid}/bus ] && break; sleep 1; done
chmod 755 /out /out/tallomon /out/tallostat
runuser -u ann -- env XDG_RUNTIME_DIR=/run/user/\${uid} \\
  DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/\${uid}/bus HOME=/home/ann bash -c '
  install_dir=\$HOME/.local/lib/tallo
  unit_dir=\$HOME/.config/systemd/user
  mkdir -p "\$install_dir" && chmod 700 "\$install_dir"
  cp /out/tallomon /out/tallostat "\$install_dir/"
  bash "${source_dir}/scripts/write-options.sh" "\$install_dir/options" host0 1
  cd "${source_dir}"
  source scripts/monitor-service.sh
  start_monitor
  source scripts/tallostat-setup.sh
  install_tallostat
  sleep 70
  echo "a minute later, the user manager is \$(systemctl --user is-system-running)"
  systemctl --user --failed --no-pager
  systemctl --user status tallostat-notify.service --no-pager | grep -E "Active|Process"
  ls -l "\$install_dir"
  systemd-analyze security --user tallomon.service 2>&1 | tail -1
'
systemctl poweroff
INSIDE
# No host systemd to register with: no scope, no machine, no journal link.
timeout 300 systemd-nspawn -q -D "${root}" -b --register=no --keep-unit --link-journal=no \
  --machine=tallo-check --bind="${out}:/out" --console=pipe </dev/null >/dev/null 2>&1 || true
