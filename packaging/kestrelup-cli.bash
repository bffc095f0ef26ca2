# bash completion for kestrelup-cli
_kestrelup_cli()
{
    local cur prev words cword
    _init_completion || return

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
        list | version | check | reboot) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        upgrade) COMPREPLY=($(compgen -W "--yes --force --json" -- "$cur")) ;;
        history)
            [[ $prev == --limit ]] && return
            COMPREPLY=($(compgen -W "--json --limit" -- "$cur"))
            ;;
        flash)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--yes --force --json" -- "$cur"))
            else
                _filedir bin
            fi
            ;;
        vendor-files)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            else
                _filedir -d
            fi
            ;;
    esac
} &&
    complete -F _kestrelup_cli kestrelup-cli
