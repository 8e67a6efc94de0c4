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
mkdir -p "${install_dir}"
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
