#!/usr/bin/env bash
# Sets up, builds and installs the programs into one per-user directory that also holds the two
# store files, provides the `options` file that the installation must supply, and starts the
# monitor.
set -euo pipefail
cd "$(dirname "$0")/.."

install_dir="${TALLO_HOME:-${HOME}/.local/lib/tallo}"
unit_dir="${XDG_CONFIG_HOME:-${HOME}/.config}/systemd/user"

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

# A running monitor keeps its executable busy: stop it before the new one is copied over it.
source scripts/monitor-service.sh
stop_monitor
# The installation holds the user's store files: closed to other users.
mkdir -p "${install_dir}"
chmod 700 "${install_dir}"
cmake --install build/default --prefix "${install_dir}" >/dev/null

# `options` is the user's: an existing one is kept. A new installation (or the empty placeholder of
# an earlier one) watches the interface that carries the default route, billing day 1, no
# allowance, so that counting starts at once.
if [[ ! -s "${install_dir}/options" ]]; then
  interface="$(ip -o route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')"
  bash scripts/write-options.sh "${install_dir}/options" "${interface:-}" 1
  echo "options: watching '${interface:-nothing}', billing day 1, no allowance"
fi

start_monitor
echo "installed into ${install_dir}"

# The viewer: a window of its own on a desktop; elsewhere it runs on the headless screen just long
# enough to photograph what it shows.
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "${install_dir}/tallo" &
  echo "viewer: open in its own window (F1 is the left soft key, 完成 closes it)"
else
  screenshot="${install_dir}/screenshot.png"
  WCE_DISPLAY=headless "${install_dir}/tallo" &
  viewer_pid=$!
  for _ in $(seq 100); do
    if { "${install_dir}/wcectl" list 2>/dev/null || true; } | grep -q "^${viewer_pid}.*TalloApp"; then
      break
    fi
    sleep 0.1
  done
  sleep 0.5  # the first refresh and paint
  "${install_dir}/wcectl" --pid "${viewer_pid}" screenshot "${screenshot}"
  "${install_dir}/wcectl" --pid "${viewer_pid}" key F1 || kill "${viewer_pid}"
  wait "${viewer_pid}" 2>/dev/null || true
  echo "viewer: no display here; it ran headless and its screen is in ${screenshot}"
fi
