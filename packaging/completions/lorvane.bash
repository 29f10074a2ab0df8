# bash completion for lorvane

_lorvane() {
  local cur prev words cword
  _init_completion || return

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      scan | dump) command=${words[i]}; break ;;
      --) break ;;
    esac
  done

  local ended=0
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && ended=1
  done

  case $command in
    scan)
      case $prev in
        --output-dir) _filedir -d; return ;;
        --read-ahead|--per-item) return ;;
      esac
      if ((!ended)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output-dir --list --json --dry-run --summary --all-tags --read-ahead --per-item --help --version --' -- "$cur"))
      else
        _filedir -d
      fi
      ;;
    dump)
      if ((!ended)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--json --classes --raw --help --version --' -- "$cur"))
      else
        _filedir
      fi
      ;;
    *)
      if ((!ended)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --' -- "$cur"))
      elif ((!ended && cword == 1)); then
        COMPREPLY=($(compgen -W 'scan dump' -- "$cur"))
        _filedir -d
      else
        _filedir -d
      fi
      ;;
  esac
} &&
  complete -F _lorvane lorvane
