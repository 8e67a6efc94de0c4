#!/usr/bin/env bash
# Sets up, builds and installs the programs into one per-user directory that also holds the two
# store files, provides the `options` file that the installation must supply, and starts the
# monitor.
set -euo pipefail
cd "$(dirname "$0")/.."

install_dir="${TALLO_HOME:-${HOME}/.local/lib/tallo}"
unit_dir="${XDG_CONFIG_HOME:-${HOME}/.config}/systemd/user"

# Every program builds its paths in MAX_PATH (260) UTF-16 units from its own resolved path; the Today
# item's, "<dir>/talloplugin_ppc.dll", is the longest, so the directory may have at most 240 units.
# A longer one would leave the monitor running without ever counting: refused before anything is
# installed.
resolved="$(realpath -m -- "${install_dir}")"
if ! utf16="$(printf '%s' "${resolved}" | iconv -f UTF-8 -t UTF-16LE | wc -c)"; then
  echo "run.sh: ${resolved} is no UTF-8 path, which the programs cannot name: set TALLO_HOME to another directory" >&2
  exit 1
fi
if ((utf16 / 2 > 240)); then
  echo "run.sh: ${resolved} is too long ($((utf16 / 2)) characters): the programs' paths in it must fit in 260 characters, so the directory may have at most 240. Set TALLO_HOME to a shorter directory." >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
# Only what is installed: a newcomer's first run does not wait for the tests.
cmake --build --preset default --target tallomon tallo talloplugin_ppc todayscreen wcectl tallostat \
  manpages
cmake --build --preset default --target talloappd 2>/dev/null || true  # where libbpf and clang are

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
# Per-application counts: the privileged talloappd, where root or sudo may start it.
source scripts/appcount-service.sh
start_talloappd
source scripts/tallostat-setup.sh
install_tallostat
source scripts/desktop-setup.sh
install_desktop_files build/default/man
echo "installed into ${install_dir}"

# The Today screen, the device's home, with the item: a window of its own on a desktop, where a tap
# on the item opens the viewer; elsewhere it runs on the headless screen just long enough to
# photograph what it shows.
item="${install_dir}/talloplugin_ppc.dll"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "${install_dir}/todayscreen" "${item}" &
  echo "Today screen: open in its own window (tap the item or press Enter on it for the viewer)"
else
  screenshot="${install_dir}/screenshot.png"
  WCE_DISPLAY=headless "${install_dir}/todayscreen" "${item}" &
  today_pid=$!
  for _ in $(seq 100); do
    if { "${install_dir}/wcectl" list 2>/dev/null || true; } | grep -q "^${today_pid}.*TalloPlugin_PPC"; then
      break
    fi
    sleep 0.1
  done
  sleep 2.5  # the item reads the store files at the Today screen's second refresh query
  "${install_dir}/wcectl" --pid "${today_pid}" screenshot "${screenshot}"
  kill "${today_pid}" 2>/dev/null || true
  wait "${today_pid}" 2>/dev/null || true
  echo "Today screen: no display here; it ran headless and its screen is in ${screenshot}"
fi
