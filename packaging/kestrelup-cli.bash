# bash completion for kestrelup-cli
_kestrelup_cli()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --device)
            # A path; a serial number is what `kestrelup-cli list` shows.
            COMPREPLY=($(compgen -W "$(compgen -G '/dev/hidraw*')" -- "$cur"))
            return
            ;;
        --lang)
            COMPREPLY=($(compgen -W "en zh_CN zh_TW" -- "$cur"))
            return
            ;;
    esac

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            list | version | check | flash | upgrade | reboot | history | vendor-files)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $command in
        "") COMPREPLY=($(compgen -W "list version check flash upgrade reboot history vendor-files --help --version" -- "$cur")) ;;
        list) COMPREPLY=($(compgen -W "--json --lang --help" -- "$cur")) ;;
        version | check | reboot) COMPREPLY=($(compgen -W "--device --json --lang --help" -- "$cur")) ;;
        upgrade) COMPREPLY=($(compgen -W "--device --yes --force --json --lang --help" -- "$cur")) ;;
        history)
            [[ $prev == --limit ]] && return
            COMPREPLY=($(compgen -W "--json --limit --lang --help" -- "$cur"))
            ;;
        flash)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--device --yes --force --json --lang --help" -- "$cur"))
            else
                _filedir bin
            fi
            ;;
        vendor-files)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json --lang --help" -- "$cur"))
            else
                _filedir -d
            fi
            ;;
    esac
} &&
    complete -F _kestrelup_cli kestrelup-cli
