# Starting and stopping the installed monitor; sourced by run.sh with install_dir and unit_dir set.
# Where a user systemd runs, tallomon is a user service that starts with the session; elsewhere it is
# started in the background here, and ends with the machine.

have_user_systemd() {
  command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1
}

# The PID of a monitor started here in the background.
monitor_pid_file() {
  echo "${install_dir}/tallomon.pid"
}

stop_monitor() {
  if have_user_systemd; then
    systemctl --user stop tallomon.service 2>/dev/null || true
  fi
  # Only this user's monitor of this installation: the PID saved when it was started, if that
  # process is still this installation's tallomon (a PID is reused once its process ends). The path
  # is compared as a string, never taken for a pattern.
  local pid_file pid exe
  pid_file="$(monitor_pid_file)"
  if [[ -f "${pid_file}" ]]; then
    pid="$(head -c 20 "${pid_file}")"
    if [[ "${pid}" =~ ^[0-9]+$ ]]; then
      exe="$(readlink "/proc/${pid}/exe" 2>/dev/null || true)"
      if [[ "${exe% (deleted)}" == "${install_dir}/tallomon" ]] &&
        pkill -u "$(id -u)" -x -F "${pid_file}" tallomon 2>/dev/null; then
        sleep 0.5
      fi
    fi
    rm -f "${pid_file}"
  fi
}

# A unit file's quoted string, with `%` doubled so that no specifier is expanded. Paths holding a
# character that a unit cannot carry faithfully (a quote, a backslash, `$`, a line break) are
# refused by unit_can_name instead.
unit_quote() {
  printf '"%s"' "${1//%/%%}"
}

# Whether a unit can name path $2 faithfully; if not, says so on behalf of $1 and fails.
unit_can_name() {
  if [[ "$2" == *[\"\\\$]* || "$2" == *$'\n'* ]]; then
    echo "$1: a user unit cannot name $2 faithfully (a quote, backslash, \$ or line break)" >&2
    return 1
  fi
}

# The user unit. The monitor reads the kernel's counters over netlink and writes two files in its
# installation; it needs nothing else, and is given nothing else. A user manager can build the
# mount namespace that ProtectSystem, ProtectHome, PrivateTmp and PrivateDevices need only inside a
# user namespace of the service's own: hence PrivateUsers. Never PrivateNetwork: the monitor must
# see the host's interfaces. %t is the user's runtime directory, where the monitor's single-instance
# mutex lives.
write_unit() {
  local file="$1"
  unit_can_name "monitor" "${install_dir}" || return 1
  cat >"${file}" <<UNIT
[Unit]
Description=Tallo traffic monitor

[Service]
ExecStart=$(unit_quote "${install_dir}/tallomon")
Restart=on-failure
UMask=0077
NoNewPrivileges=yes
CapabilityBoundingSet=
AmbientCapabilities=
PrivateUsers=yes
ProtectSystem=strict
ProtectHome=read-only
ReadWritePaths=$(unit_quote "${install_dir}") %t
PrivateTmp=yes
PrivateDevices=yes
PrivateIPC=yes
PrivateMounts=yes
ProtectHostname=yes
ProtectClock=yes
ProtectKernelTunables=yes
ProtectKernelModules=yes
ProtectKernelLogs=yes
ProtectControlGroups=yes
ProtectProc=invisible
ProcSubset=pid
RestrictAddressFamilies=AF_NETLINK AF_UNIX
RestrictNamespaces=yes
RestrictRealtime=yes
RestrictSUIDSGID=yes
LockPersonality=yes
MemoryDenyWriteExecute=yes
SystemCallArchitectures=native
SystemCallFilter=@system-service
SystemCallFilter=~@privileged @resources
SystemCallErrorNumber=EPERM

[Install]
WantedBy=default.target
UNIT
}

start_monitor() {
  if have_user_systemd && mkdir -p "${unit_dir}" &&
    write_unit "${unit_dir}/tallomon.service.new" &&
    mv -f "${unit_dir}/tallomon.service.new" "${unit_dir}/tallomon.service"; then
    systemctl --user daemon-reload
    systemctl --user enable --now tallomon.service
    echo "monitor: running as the user service tallomon; stop it with: systemctl --user stop tallomon"
  else
    setsid "${install_dir}/tallomon" </dev/null >/dev/null 2>&1 &
    echo "$!" >"$(monitor_pid_file)"
    echo "monitor: running in the background (pid $!); stop it with: kill $!"
  fi
}
