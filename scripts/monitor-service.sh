# Starting and stopping the installed monitor; sourced by run.sh with install_dir and unit_dir set.
# Where a user systemd runs, tallomon is a user service that starts with the session; elsewhere it is
# started in the background here, and ends with the machine.

have_user_systemd() {
  command -v systemctl >/dev/null 2>&1 && systemctl --user show-environment >/dev/null 2>&1
}

stop_monitor() {
  if have_user_systemd; then
    systemctl --user stop tallomon.service 2>/dev/null || true
  fi
  # Only the monitor of this installation: a monitor run by tests elsewhere is left alone.
  if pkill -xf "${install_dir}/tallomon" 2>/dev/null; then
    sleep 0.5
  fi
}

start_monitor() {
  if have_user_systemd; then
    mkdir -p "${unit_dir}"
    cat >"${unit_dir}/tallomon.service" <<UNIT
[Unit]
Description=Tallo traffic monitor

[Service]
ExecStart=${install_dir}/tallomon
Restart=on-failure

[Install]
WantedBy=default.target
UNIT
    systemctl --user daemon-reload
    systemctl --user enable --now tallomon.service
    echo "monitor: running as the user service tallomon; stop it with: systemctl --user stop tallomon"
  else
    setsid "${install_dir}/tallomon" </dev/null >/dev/null 2>&1 &
    echo "monitor: running in the background (pid $!); stop it with: pkill -xf ${install_dir}/tallomon"
  fi
}
