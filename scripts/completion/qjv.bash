# bash completion for qjv: its commands, their options, and the files and
# values they take. Installed as share/bash-completion/completions/qjv.

_qjv() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="run describe screens gamma restore reset-gamma"
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      run|describe|screens|gamma|restore|reset-gamma) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  # Values of the options that take one.
  case $prev in
    --displays) COMPREPLY=($(compgen -W "sim x11" -- "$cur")); return ;;
    --plugin) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --plot) COMPREPLY=($(compgen -f -X '!*.svg' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --screen) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")); return ;;
  esac

  local options
  case $command in
    "") options="--help --version"
        if [[ $cur != -* ]]; then COMPREPLY=($(compgen -W "$commands" -- "$cur")); return; fi ;;
    run) options="--help --plugin --displays --keep-changes --"
         if [[ $cur != -* ]]; then
           COMPREPLY=($(compgen -f -X '!*.bas' -- "$cur") $(compgen -d -- "$cur"))
           return
         fi ;;
    describe) options="--help --plugin" ;;
    screens) options="--help --verbose --json --plot --displays" ;;
    gamma) options="--help --screen --json --plot --displays" ;;
    restore|reset-gamma) options="--help" ;;
  esac
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -o filenames -F _qjv qjv
