#!/usr/bin/env bash
# Tests of the installation scripts. Usage:
#   scripts_test.sh options|unit|stop|service|run|docs TALLOMON SCRIPTS_DIR
#   scripts_test.sh desktop|manpages TALLOMON SCRIPTS_DIR MAN_DIR TALLOSTAT
set -uo pipefail

part="$1"
tallomon="$2"
scripts="$3"
man_build="${4:-}"
tallostat="${5:-}"
work="$(mktemp -d)"
failures=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "${pid}" 2>/dev/null; done
  rm -rf "${work}"
}
trap cleanup EXIT

check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then
    echo "ok: ${what}"
  else
    echo "FAILED: ${what}"
    failures=$((failures + 1))
  fi
}

# write-options.sh: the billing day in base 10 whatever its leading zeros; a private file.
test_options() {
  local day expected stored
  umask 022
  while read -r day expected; do
    rm -f "${work}/options"
    if ! bash "${scripts}/write-options.sh" "${work}/options" GPRS "${day}" 2>/dev/null; then
      stored="refused"
    else
      stored="$(od -An -tu4 -j420 -N4 "${work}/options" | tr -d ' ')"
    fi
    check "billing day '${day}' is stored as ${expected} (got ${stored})" [ "${stored}" = "${expected}" ]
  done <<'CASES'
1 1
08 8
09 9
010 10
31 31
0 refused
32 refused
1e1 refused
CASES
  bash "${scripts}/write-options.sh" "${work}/options" GPRS 5
  check "options is 0600" [ "$(stat -c %a "${work}/options")" = 600 ]
  check "no temporary file is left" [ "$(ls "${work}")" = options ]

  # A directory, or a link to one, in the file's place: refused with a word of why, nothing written
  # into the directory and no temporary file left.
  mkdir "${work}/folder"
  ln -s folder "${work}/linked"
  local target said
  for target in folder linked; do
    if said="$(bash "${scripts}/write-options.sh" "${work}/${target}" GPRS 1 2>&1)"; then
      check "write-options onto ${target} fails" false
    fi
    check "write-options onto ${target} says it is a directory (said: ${said})" \
      grep -q "is a directory" <<<"${said}"
  done
  check "nothing was written into the directory" [ -z "$(ls -A "${work}/folder")" ]
  check "no temporary file is left beside it" [ "$(ls "${work}" | tr '\n' ' ')" = "folder linked options " ]
}

# The user unit: its command line survives spaces and %, it refuses what it cannot name, and the
# hardening scores below 2.0 where systemd-analyze can tell.
test_unit() {
  local install_dir unit_dir score
  unit_dir="${work}/units"
  install_dir="${work}/my tallo 100%"
  # shellcheck source=/dev/null
  source "${scripts}/monitor-service.sh"
  check "the unit is written" write_unit "${work}/tallomon.service"
  check "ExecStart is quoted, % doubled" grep -qxF "ExecStart=\"${work}/my tallo 100%%/tallomon\"" "${work}/tallomon.service"
  check "files are created private" grep -qx "UMask=0077" "${work}/tallomon.service"
  check "the network stays the host's" bash -c "! grep -q '^PrivateNetwork' '${work}/tallomon.service'"
  install_dir="${work}/a\"b"
  check "a path with a quote is refused" bash -c "! (install_dir='${install_dir}'; source '${scripts}/monitor-service.sh'; write_unit '${work}/bad.service' 2>/dev/null)"
  if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skipped: no systemd-analyze"
  else
    score="$(systemd-analyze security --offline=yes "${work}/tallomon.service" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
    echo "systemd-analyze security: ${score:-no score}"
    if [[ -z "${score}" ]]; then
      echo "skipped: this systemd-analyze gives no offline score"
    else
      check "exposure ${score} is below 2.0" awk -v s="${score}" 'BEGIN { exit !(s < 2.0) }'
    fi
  fi
}

# stop_monitor ends this installation's monitor, found by the PID saved at its start, and nothing
# else: not a monitor whose path the old pattern match would have taken (a + in the path).
test_stop() {
  local install_dir unit_dir decoy_dir decoy real
  install_dir="${work}/a+b"
  unit_dir="${work}/units"
  decoy_dir="${work}/aab"
  mkdir -p "${install_dir}" "${decoy_dir}" "${work}/run-real" "${work}/run-decoy"
  chmod 700 "${work}/run-real" "${work}/run-decoy"
  cp "${tallomon}" "${install_dir}/tallomon"
  cp "${tallomon}" "${decoy_dir}/tallomon"
  export WCE_NET=simulated WCE_NET_FILE="${work}/none"
  WCE_RUNTIME_DIR="${work}/run-decoy" setsid "${decoy_dir}/tallomon" </dev/null >/dev/null 2>&1 &
  decoy=$!
  disown "${decoy}"
  pids+=("${decoy}")
  # shellcheck source=/dev/null
  source "${scripts}/monitor-service.sh"
  have_user_systemd() { return 1; }  # never touch the user's real services
  WCE_RUNTIME_DIR="${work}/run-real" start_monitor >/dev/null
  sleep 0.5
  real="$(pgrep -u "$(id -u)" -x tallomon | while read -r p; do
    [[ "$(readlink "/proc/${p}/exe")" == "${install_dir}/tallomon" ]] && echo "${p}"; done)"
  pids+=(${real})
  check "the installation's monitor runs" [ -n "${real}" ]
  stop_monitor
  sleep 0.5
  check "stop_monitor ended it" bash -c "! kill -0 ${real:-0} 2>/dev/null || [ \"\$(ps -o stat= -p ${real:-0})\" = Z ]"
  check "and left the other monitor running" kill -0 "${decoy}"
}

# start_monitor trusts the user service only while it stays active; a unit that fails (as one
# whose sandbox cannot be set up does) is shown with its journal, disabled, and the monitor runs in
# the background instead. systemctl and journalctl are stand-ins on PATH that answer as a user
# manager would, with the unit's state from a file, and log how they were called.
test_service() {
  local install_dir unit_dir state out pid
  install_dir="${work}/tallo"
  unit_dir="${work}/units"
  mkdir -p "${install_dir}" "${work}/bin" "${work}/run"
  chmod 700 "${work}/run"
  cp "${tallomon}" "${install_dir}/tallomon"
  cat >"${work}/bin/systemctl" <<STUB
#!/usr/bin/env bash
echo "systemctl \$*" >>"${work}/calls"
case "\$*" in
  *is-active*) cat "${work}/state"; [ "\$(cat "${work}/state")" = active ] ;;
  *show\ -p\ NRestarts*) echo 0 ;;
esac
STUB
  cat >"${work}/bin/journalctl" <<STUB
#!/usr/bin/env bash
echo "journalctl \$*" >>"${work}/calls"
echo "tallomon.service: Failed at step NAMESPACE spawning tallomon: Operation not permitted"
STUB
  chmod +x "${work}/bin/systemctl" "${work}/bin/journalctl"
  export PATH="${work}/bin:${PATH}" WCE_NET=simulated WCE_NET_FILE="${work}/none"
  export WCE_RUNTIME_DIR="${work}/run" unit_settle_seconds=1
  # shellcheck source=/dev/null
  source "${scripts}/monitor-service.sh"

  for state in active failed activating; do
    echo "${state}" >"${work}/state"
    rm -f "${work}/calls" "${install_dir}/tallomon.pid"
    out="$(start_monitor 2>&1)"
    if [[ "${state}" == active ]]; then
      check "an active unit is trusted" grep -q "running as the user service" <<<"${out}"
      check "and no monitor is started beside it" [ ! -e "${install_dir}/tallomon.pid" ]
      check "the unit keeps its session keyring to itself" grep -qx "KeyringMode=private" "${unit_dir}/tallomon.service"
      check "no setting that a user unit ignores" bash -c "! grep -Eq '^(ProtectProc|ProcSubset)=' '${unit_dir}/tallomon.service'"
      continue
    fi
    pid="$(cat "${install_dir}/tallomon.pid" 2>/dev/null)"
    pids+=(${pid})
    check "${state}: the journal is shown" grep -q "Failed at step NAMESPACE" <<<"${out}"
    check "${state}: journalctl was asked for the unit's last lines" grep -qx "journalctl --user -u tallomon -n 20 --no-pager" "${work}/calls"
    check "${state}: the unit is disabled" grep -qx "systemctl --user disable --now tallomon.service" "${work}/calls"
    check "${state}: the fall-back is said" grep -q "running in the background (pid ${pid})" <<<"${out}"
    # The background start has forked; its exec of tallomon may take a while on a busy machine.
    for _ in $(seq 100); do
      [ "$(readlink "/proc/${pid:-0}/exe")" = "${install_dir}/tallomon" ] && break
      sleep 0.1
    done
    check "${state}: the monitor runs in the background" [ "$(readlink "/proc/${pid:-0}/exe")" = "${install_dir}/tallomon" ]
    kill "${pid:-0}" 2>/dev/null
    wait "${pid:-0}" 2>/dev/null
  done
}

# The width of a PNG file, from its header.
png_width() {
  od -An -tu1 -j16 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'
}

# install_desktop_files: launchers that desktop-file-validate accepts and whose Exec keeps a path
# with a space and a %, the icons in the hicolor theme at the sizes the .ico files hold, the manual
# pages where man finds them through ~/.local/bin, and a completion that offers every option.
test_desktop() {
  local install_dir entry out option missing
  export HOME="${work}/home"
  unset XDG_DATA_HOME
  install_dir="${work}/my tallo 100%"
  mkdir -p "${HOME}/.local/bin"
  cd "${scripts}/.." || return 1
  # shellcheck source=/dev/null
  source "${scripts}/desktop-setup.sh"
  install_desktop_files "${man_build}" >/dev/null
  local apps="${HOME}/.local/share/applications" icons="${HOME}/.local/share/icons/hicolor"
  for entry in tallo tallo-viewer; do
    out="$(desktop-file-validate "${apps}/${entry}.desktop" 2>&1)"
    check "${entry}.desktop is valid${out:+: ${out}}" [ $? -eq 0 -a -z "${out}" ]
  done
  check "the Today screen starts with the item, the path quoted and % doubled" \
    grep -qxF "Exec=\"${work}/my tallo 100%%/todayscreen\" \"${work}/my tallo 100%%/talloplugin_ppc.dll\"" "${apps}/tallo.desktop"
  check "the Today screen's launcher is named Tallo" grep -qx "Name=Tallo" "${apps}/tallo.desktop"
  check "the viewer's icon at 16 px" [ "$(png_width "${icons}/16x16/apps/tallo.png")" = 16 ]
  check "the viewer's icon at 32 px" [ "$(png_width "${icons}/32x32/apps/tallo.png")" = 32 ]
  check "the Today item's icon at 16 px" [ "$(png_width "${icons}/16x16/apps/tallo-today.png")" = 16 ]
  check "no size the icons do not hold" [ "$(ls "${icons}" | sort | tr '\n' ' ')" = "16x16 32x32 " ]
  check "a path a launcher cannot name is refused" bash -c "! (source '${scripts}/desktop-setup.sh'; desktop_exec_arg '/a\$b' 2>/dev/null)"

  check "manpath finds ~/.local/share/man" grep -q "${HOME}/.local/share/man" <<<"$(PATH="${HOME}/.local/bin:/usr/bin:/bin" manpath 2>/dev/null)"
  check "man tallostat is the installed page" [ "$(PATH="${HOME}/.local/bin:/usr/bin:/bin" man -w tallostat 2>/dev/null)" = "${HOME}/.local/share/man/man1/tallostat.1" ]

  # shellcheck source=/dev/null
  source "${HOME}/.local/share/bash-completion/completions/tallostat"
  missing=""
  for option in $("${tallostat}" --help | grep -oE -- '(^| )--?[a-z][a-z-]*' | sort -u); do
    COMP_WORDS=(tallostat "${option}")
    COMP_CWORD=1
    _tallostat
    printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "${option}" || missing+=" ${option}"
  done
  check "the completion offers every option of --help${missing:+ (not:${missing})}" [ -z "${missing}" ]
  mkdir -p "${work}/some dir"
  COMP_WORDS=(tallostat --dir "${work}/some")
  COMP_CWORD=2
  _tallostat
  check "--dir completes directories" [ "${COMPREPLY[*]}" = "${work}/some dir" ]
}

# Every manual page renders without a warning of man or groff.
test_manpages() {
  local page count=0 out
  for page in "${man_build}"/*.1; do
    [ -e "${page}" ] || continue
    count=$((count + 1))
    out="$(MANWIDTH=80 man --warnings -l "${page}" 2>&1 >/dev/null)"
    check "$(basename "${page}") renders without warnings${out:+: ${out}}" [ -z "${out}" ]
    check "$(basename "${page}") has a NAME section" grep -q "^NAME" <<<"$(MANWIDTH=80 man -l "${page}" 2>/dev/null)"
  done
  check "four manual pages (${count})" [ "${count}" = 4 ]
}

# run.sh refuses, before it installs anything, a directory too long for the programs' paths: the
# Today item's "<dir>/talloplugin_ppc.dll" must fit in 260 UTF-16 units, so 240 at most. The copy of
# run.sh runs beside a stand-in install-deps.sh that only leaves a mark, so nothing is built.
test_run() {
  local tree name dir status said
  tree="${work}/tree"
  mkdir -p "${tree}/scripts"
  cp "${scripts}/run.sh" "${tree}/scripts/run.sh"
  printf 'touch "%s/reached"; exit 3\n' "${work}" >"${tree}/scripts/install-deps.sh"
  while read -r units extra expected; do
    # A name of `units` UTF-16 units in all, `extra` of them the three-byte 流.
    name="$(printf '%*s' $((units - ${#work} - 1 - extra)) '' | tr ' ' d)$(printf '流%.0s' $(seq "${extra}"))"
    [[ "${extra}" -gt 0 ]] || name="${name%流}"
    dir="${work}/${name}"
    rm -f "${work}/reached"
    said="$(TALLO_HOME="${dir}" bash "${tree}/scripts/run.sh" 2>&1)"
    status=$?
    if [[ "${expected}" == refused ]]; then
      check "a directory of ${units} units is refused (status ${status})" [ "${status}" -ne 0 ]
      check "and said to be too long (said: ${said})" grep -q "too long" <<<"${said}"
      check "before anything was installed" [ ! -e "${work}/reached" ]
      check "or made" [ ! -e "${dir}" ]
    else
      check "a directory of ${units} units (${extra} of them 流) is taken" [ -e "${work}/reached" ]
    fi
  done <<'CASES'
240 0 taken
240 5 taken
241 0 refused
241 5 refused
CASES
}

# The runtime directory's default is told in two places, the README's settings and the screen's:
# they must say the same.
test_docs() {
  local main screen
  main="$(awk -F'|' '$2 ~ /WCE_RUNTIME_DIR/ {print $3}' "${scripts}/../README.md")"
  screen="$(awk -F'|' '$2 ~ /WCE_RUNTIME_DIR/ {print $3}' "${scripts}/../platform/display/README.md")"
  check "the README gives the runtime directory's default" [ -n "${main}" ]
  check "platform/display/README.md gives the same (${screen})" [ "${main}" = "${screen}" ]
}

case "${part}" in
  options) test_options ;;
  unit) test_unit ;;
  stop) test_stop ;;
  service) test_service ;;
  desktop) test_desktop ;;
  manpages) test_manpages ;;
  run) test_run ;;
  docs) test_docs ;;
  *) echo "unknown part ${part}" >&2; exit 2 ;;
esac
exit $((failures > 0))
