# The system on a Linux desktop: launchers for the Today screen and the viewer in the application
# menu with the programs' own icons, the manual pages where man finds them, and tallostat's bash
# completion. Sourced by run.sh with install_dir set; install_desktop_files takes the directory of
# the built manual pages.

# An argument of a desktop entry's Exec key. Quoted, so that spaces stay; `%` doubled, since a lone
# `%` starts a field code. A path holding a character that needs more escaping than that (a quote,
# backslash, backquote, $ or a control character) is refused: no launcher beats one that runs
# something else.
desktop_exec_arg() {
  if [[ "$1" =~ [\"\\\`\$[:cntrl:]] ]]; then
    echo "desktop: a launcher cannot name $1 faithfully (a quote, backslash, backquote, \$ or control character)" >&2
    return 1
  fi
  printf '"%s"' "${1//%/%%}"
}

# write_desktop_entry FILE NAME LOCAL_NAME GENERIC COMMENT ICON EXEC_ARGUMENTS...
write_desktop_entry() {
  local file="$1" name="$2" local_name="$3" generic="$4" comment="$5" icon="$6" exec="" arg
  shift 6
  for arg in "$@"; do
    exec+="${exec:+ }$(desktop_exec_arg "${arg}")" || return 1
  done
  cat >"${file}.new" <<ENTRY
[Desktop Entry]
Type=Application
Name=${name}
Name[zh_CN]=${local_name}
GenericName=${generic}
Comment=${comment}
Icon=${icon}
TryExec=${1}
Exec=${exec}
Terminal=false
StartupNotify=false
Categories=Network;Monitor;
Keywords=traffic;data;allowance;metered;mobile;
ENTRY
  mv -f "${file}.new" "${file}"
}

# The icons of an .ico file into the hicolor theme under `name`, at each of the theme's usual
# sizes that the file holds (the programs' icons hold 16 and 32 pixels; nothing is scaled up).
install_icon() {
  local ico="$1" name="$2" icons="$3" png size
  local extracted
  extracted="$(mktemp -d)"
  icotool -x -o "${extracted}" "${ico}"
  for png in "${extracted}"/*.png; do
    # icotool names them NAME_INDEX_WxHxDEPTH.png.
    size="$(basename "${png}" | sed -n 's/.*_\([0-9]*\)x\1x[0-9]*\.png$/\1/p')"
    case " 16 22 24 32 48 64 128 256 " in
      *" ${size} "*)
        mkdir -p "${icons}/${size}x${size}/apps"
        cp "${png}" "${icons}/${size}x${size}/apps/${name}.png"
        ;;
    esac
  done
  rm -rf "${extracted}"
}

install_desktop_files() {
  local man_build="$1"
  local data_dir="${XDG_DATA_HOME:-${HOME}/.local/share}"
  local apps="${data_dir}/applications" icons="${data_dir}/icons/hicolor"
  mkdir -p "${apps}"
  install_icon viewer/resources/app.ico tallo "${icons}"
  install_icon todayitem/resources/item.ico tallo-today "${icons}"
  # Menus and icon themes notice a change of the theme directory's time.
  touch "${icons}"
  if write_desktop_entry "${apps}/tallo.desktop" "Tallo" "流量" "Traffic meter" \
    "Mobile-data traffic today and in the billing period, on the Today screen" tallo-today \
    "${install_dir}/todayscreen" "${install_dir}/talloplugin_ppc.dll" &&
    write_desktop_entry "${apps}/tallo-viewer.desktop" "Tallo statistics" "流量统计" \
      "Traffic statistics" "Traffic of the billing period against the allowance, and the watched connections" \
      tallo "${install_dir}/tallo"; then
    if command -v update-desktop-database >/dev/null 2>&1; then
      update-desktop-database -q "${apps}" 2>/dev/null || true
    fi
    echo "desktop: Tallo and Tallo statistics are in the application menu (${apps})"
  fi

  # man finds ~/.local/share/man through ~/.local/bin on the PATH, where tallostat is linked; the
  # pages follow that directory rather than XDG_DATA_HOME, which man does not read.
  local man_dir="${HOME}/.local/share/man/man1" page
  if compgen -G "${man_build}/*.1" >/dev/null; then
    mkdir -p "${man_dir}"
    for page in "${man_build}"/*.1; do
      cp "${page}" "${man_dir}/"
    done
    echo "manual: man tallostat, man tallomon, man tallo, man todayscreen"
  fi
  local completions="${data_dir}/bash-completion/completions"
  mkdir -p "${completions}"
  cp completion/tallostat.bash "${completions}/tallostat"
}
