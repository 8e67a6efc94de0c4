#!/usr/bin/env bash
# Sets up, builds and installs the programs into one per-user directory that also holds the two
# store files, and provides the `options` file that the installation must supply.
set -euo pipefail
cd "$(dirname "$0")/.."

install_dir="${TALLO_HOME:-${HOME}/.local/lib/tallo}"

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
mkdir -p "${install_dir}"
cmake --install build/default --prefix "${install_dir}" >/dev/null

# The programs find the store files beside themselves. An empty `options` is a valid one: every
# field keeps its default until the Options dialog stores the user's choices. An existing file is
# the user's and is kept.
if [[ ! -e "${install_dir}/options" ]]; then
  : >"${install_dir}/options"
fi

echo "installed into ${install_dir}"
ls -l "${install_dir}"
