# bash completion for quorvel-send

_quorvel_send()
{
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            receive | devices | send | doctor | forget-key | share)
                command=${words[i]}
                break
                ;;
        esac
    done

    local common="--json --verbose --help"
    case $command in
        "")
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
            else
                # Without a command the arguments are paths to open the window with.
                COMPREPLY=($(compgen -W "receive devices send doctor forget-key share" -- "$cur"))
                _filedir
            fi
            ;;
        receive)
            case $prev in
                --dir) _filedir -d; return ;;
                --name) return ;;
            esac
            COMPREPLY=($(compgen -W "--dir --yes --name $common" -- "$cur"))
            ;;
        devices)
            [[ $prev == --wait ]] && return
            COMPREPLY=($(compgen -W "--wait $common" -- "$cur"))
            ;;
        send)
            # Peers are heard only while a copy listens; there is nothing cheap to offer.
            [[ $prev == --to || $prev == --wait ]] && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--to --wait $common" -- "$cur"))
            else
                _filedir
            fi
            ;;
        share)
            [[ $prev == --minutes ]] && return
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--minutes $common" -- "$cur"))
            else
                _filedir
            fi
            ;;
        doctor)
            [[ $prev == --wait ]] && return
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--wait $common" -- "$cur"))
            ;;
        forget-key)
            # The identifiers are those `devices` lists; nothing cheap to offer.
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "$common" -- "$cur"))
            ;;
    esac
} &&
    complete -F _quorvel_send quorvel-send
