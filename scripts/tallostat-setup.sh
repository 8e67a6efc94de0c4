# tallostat beside the programs: linked into ~/.local/bin so that it is on the user's PATH, and,
# where a user systemd runs, a timer that runs `tallostat --notify` every minute for the allowance
# notifications. Sourced by run.sh with install_dir and unit_dir set; elsewhere the timer is skipped.

install_tallostat() {
  local bin_dir="${HOME}/.local/bin"
  mkdir -p "${bin_dir}"
  ln -sfn "${install_dir}/tallostat" "${bin_dir}/tallostat"
  case ":${PATH}:" in
    *":${bin_dir}:"*) echo "tallostat: on your PATH (${bin_dir}/tallostat)" ;;
    *) echo "tallostat: linked as ${bin_dir}/tallostat; add ${bin_dir} to your PATH" ;;
  esac

  if ! command -v systemctl >/dev/null 2>&1 || ! systemctl --user show-environment >/dev/null 2>&1; then
    return 0
  fi
  mkdir -p "${unit_dir}"
  cat >"${unit_dir}/tallostat-notify.service" <<UNIT
[Unit]
Description=Tallo allowance notifications

[Service]
Type=oneshot
ExecStart="${install_dir}/tallostat" --notify
UNIT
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
