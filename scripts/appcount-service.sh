# Installing and starting talloappd, the per-application counter; sourced by run.sh from the
# source tree's root after the build. talloappd loads BPF programs, so it needs root once at its
# start: where root or password-less sudo is at hand it is installed as a system service (or, with
# no systemd, started in the background); elsewhere this only says how to enable it. The monitor
# and tallostat work the same without it, just with no per-application counts.

talloappd_path=/usr/local/libexec/tallo/talloappd
talloappd_unit=/etc/systemd/system/talloappd.service

talloappd_sudo() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo -n "$@"
  fi
}

start_talloappd() {
  local built=build/default/appcount/talloappd
  if [[ ! -x "${built}" ]]; then
    echo "per-application counts: talloappd was not built (it needs clang, bpftool and libbpf-dev)"
    return 0
  fi
  if [[ $(id -u) -ne 0 ]] && ! sudo -n true 2>/dev/null; then
    echo "per-application counts need talloappd, which loads BPF programs as root. To enable them:"
    echo "  sudo install -D -m 0755 ${built} ${talloappd_path}"
    echo "  sed 's|@TALLOAPPD@|${talloappd_path}|' appcount/talloappd.service.in |"
    echo "    sudo tee ${talloappd_unit} >/dev/null && sudo systemctl enable --now talloappd"
    return 0
  fi
  # A root-owned copy: a service of root must never run a file that a user can replace.
  talloappd_sudo install -D -o root -g root -m 0755 "${built}" "${talloappd_path}"
  if [[ -d /run/systemd/system ]]; then
    sed "s|@TALLOAPPD@|${talloappd_path}|" appcount/talloappd.service.in |
      talloappd_sudo tee "${talloappd_unit}" >/dev/null
    talloappd_sudo systemctl daemon-reload
    talloappd_sudo systemctl enable talloappd.service >/dev/null 2>&1
    talloappd_sudo systemctl restart talloappd.service
    echo "per-application counts: talloappd runs as a system service (systemctl status talloappd)"
  elif pgrep -u root -x talloappd >/dev/null; then
    echo "per-application counts: talloappd is already running (the new one starts at the next boot)"
  else
    talloappd_sudo "${talloappd_path}" --background
    echo "per-application counts: talloappd started in the background (no systemd here)"
  fi
}

# Turning it off: counting stops and the counts since boot go; history.db keeps what it recorded.
stop_talloappd() {
  if [[ -f "${talloappd_unit}" ]]; then
    talloappd_sudo systemctl disable --now talloappd.service || true
  fi
  talloappd_sudo "${talloappd_path}" --remove || true
}
