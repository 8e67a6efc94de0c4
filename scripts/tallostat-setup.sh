# tallostat beside the programs: linked into ~/.local/bin so that it is on the user's PATH, and,
# where a user systemd runs, a timer that runs `tallostat --notify` every minute for the allowance
# notifications. Sourced by run.sh after monitor-service.sh, with install_dir and unit_dir set;
# elsewhere the timer is skipped.

install_tallostat() {
  local bin_dir="${HOME}/.local/bin"
  mkdir -p "${bin_dir}"
  ln -sfn "${install_dir}/tallostat" "${bin_dir}/tallostat"
  case ":${PATH}:" in
    *":${bin_dir}:"*) echo "tallostat: on your PATH (${bin_dir}/tallostat)" ;;
    *) echo "tallostat: linked as ${bin_dir}/tallostat; add ${bin_dir} to your PATH" ;;
  esac

  have_user_systemd || return 0
  unit_can_name "tallostat" "${install_dir}" || return 0
  mkdir -p "${unit_dir}"
  # ExecStart quoted as the monitor's unit quotes it: a `%` in the path stays a `%`.
  cat >"${unit_dir}/tallostat-notify.service.new" <<UNIT
[Unit]
Description=Tallo allowance notifications

[Service]
Type=oneshot
ExecStart=$(unit_quote "${install_dir}/tallostat") --notify
UNIT
  mv "${unit_dir}/tallostat-notify.service.new" "${unit_dir}/tallostat-notify.service"
  cat >"${unit_dir}/tallostat-notify.timer" <<UNIT
[Unit]
Description=Tallo allowance notifications, checked every minute

[Timer]
OnCalendar=minutely

[Install]
WantedBy=timers.target
UNIT
  systemctl --user daemon-reload
  if systemctl --user enable --now tallostat-notify.timer >/dev/null 2>&1; then
    echo "tallostat: notifies at 80% and 100% of the allowance (systemctl --user disable --now tallostat-notify.timer turns it off)"
  fi
}
