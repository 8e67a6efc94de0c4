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
# mutex lives. KeyringMode=private: a user manager's default would share the user's session keyring.
# ProtectProc= and ProcSubset= are left out: a user manager cannot mount a private /proc for them,
# so in a user unit they would only seem to protect.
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
KeyringMode=private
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

# How long a started unit must stay active before it is trusted to run: a unit that cannot set up
# its sandbox fails at once, and one that crashes does within a cycle or two.
unit_settle_seconds="${unit_settle_seconds:-4}"

# Whether the unit is active now and stays so, without a restart, for unit_settle_seconds.
unit_stays_active() {
  local polls=$((unit_settle_seconds * 2)) state restarts i
  for ((i = 0; i <= polls; i++)); do
    state="$(systemctl --user is-active tallomon.service 2>/dev/null || true)"
    [[ "${state}" == active ]] || return 1
    ((i < polls)) && sleep 0.5
  done
  # Restart=on-failure may have brought it back between two looks.
  restarts="$(systemctl --user show -p NRestarts --value tallomon.service 2>/dev/null || true)"
  [[ ! "${restarts}" =~ ^[0-9]+$ ]] || ((restarts == 0))
}

start_in_background() {
  setsid "${install_dir}/tallomon" </dev/null >/dev/null 2>&1 &
  echo "$!" >"$(monitor_pid_file)"
  echo "monitor: running in the background (pid $!); stop it with: kill $!"
}

start_monitor() {
  if have_user_systemd && mkdir -p "${unit_dir}" &&
    write_unit "${unit_dir}/tallomon.service.new" &&
    mv -f "${unit_dir}/tallomon.service.new" "${unit_dir}/tallomon.service"; then
    systemctl --user daemon-reload
    if systemctl --user enable --now tallomon.service && unit_stays_active; then
      echo "monitor: running as the user service tallomon; stop it with: systemctl --user stop tallomon"
      return 0
    fi
    # Counting matters more than the sandbox: say what went wrong, then count anyway. The unit is
    # disabled, so that it neither restarts in a loop nor leaves the user manager degraded, nor
    # starts at the next login beside the monitor started here.
    echo "monitor: the user service tallomon did not stay running; its last journal lines:" >&2
    journalctl --user -u tallomon -n 20 --no-pager 2>&1 | sed 's/^/  /' >&2 || true
    systemctl --user disable --now tallomon.service >/dev/null 2>&1 || true
    systemctl --user reset-failed tallomon.service >/dev/null 2>&1 || true
    echo "monitor: the service is disabled; starting the monitor in the background instead" >&2
  fi
  start_in_background
}
