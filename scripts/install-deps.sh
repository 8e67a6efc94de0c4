#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: packages that are
# already installed are skipped, and apt-get is not touched at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  llvm-14 clang-14 libclang-rt-14-dev strace
  libcairo2-dev libpango1.0-dev libfreetype-dev libfontconfig-dev libsdl2-dev
  fonts-wine fonts-wqy-microhei fonts-arphic-uming
  libcli11-dev nlohmann-json3-dev libnotify-dev libsqlite3-dev sqlite3
  iproute2 xvfb xauth valgrind
  clang libbpf-dev bpftool linux-libc-dev ethtool
  scdoc man-db desktop-file-utils icoutils prometheus-node-exporter curl poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
