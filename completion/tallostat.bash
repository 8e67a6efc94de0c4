# bash completion for tallostat. Installed by scripts/run.sh as
# ~/.local/share/bash-completion/completions/tallostat, where bash-completion loads it on demand.

_tallostat() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"

  case "${prev}" in
    --dir)
      mapfile -t COMPREPLY < <(compgen -d -- "${cur}")
      return
      ;;
    --prometheus-file | --chart)
      mapfile -t COMPREPLY < <(compgen -f -- "${cur}")
      return
      ;;
    --connection)
      # The watched names, as this installation's tallostat reports them.
      local names
      names="$("${COMP_WORDS[0]}" --json 2>/dev/null | sed -n 's/^ *"name": "\(.*\)",$/\1/p')"
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W "${names}" -- "${cur}")
      return
      ;;
    --alert | --top)
      return  # a number of the user's choosing
      ;;
  esac

  local options="--dir --json --oneline --waybar --alert --notify --verbose -v
    --prometheus --prometheus-file
    --hours --days --months --years --periods --top --connection --chart --apps
    --help -h --version"
  mapfile -t COMPREPLY < <(compgen -W "${options}" -- "${cur}")
}
complete -o filenames -F _tallostat tallostat
