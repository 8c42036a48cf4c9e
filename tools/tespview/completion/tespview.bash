# Bash completion for tespview: commands, their options and the values they take. The lists
# come from the tool's own help texts, so they follow the tool as it changes.

_tespview_commands()
{
    "$1" help 2>/dev/null | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit }
                                 on && /^  [a-z]/ { print $1 }'
}

# The options of a command; with "values", only those that take a value.
_tespview_options()
{
    "$1" "$2" --help 2>/dev/null |
        awk -v values="$3" '/^  -/ {
            line = substr($0, 3)
            n = split(line, words, " ")
            for (k = 1; k <= n; k++) {
                w = words[k]
                sub(/,$/, "", w)
                if (w !~ /^-/) break
                takes = (k < n && words[k + 1] !~ /^-/ && index(line, w " " words[k + 1]) > 0 &&
                         words[k + 1] ~ /^[A-Z0-9\[]|\|/)
                if (values == "" || takes) print w
                if (words[k] !~ /,$/) break
            }
        }'
}

_tespview()
{
    local cur prev words cword
    _init_completion || return

    local tool=${words[0]} command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_tespview_commands "$tool")" -- "$cur"))
        fi
        return
    fi

    case $prev in
        --host) _known_hosts_real -- "$cur"; return ;;
        --proxy) _known_hosts_real -- "$cur"; return ;;
        --password-file | -o) _filedir; return ;;
        --snapshot) _filedir '@(jpg|jpeg|JPG|JPEG)'; return ;;
        --type) COMPREPLY=($(compgen -W 'none mpeg4 indeo' -- "$cur")); return ;;
        --http) COMPREPLY=($(compgen -W '10 11' -- "$cur")); return ;;
        --tier) COMPREPLY=($(compgen -W 'portable sse2 avx2' -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W 'jpeg bmp' -- "$cur")); return ;;
        --step) COMPREPLY=($(compgen -W 'left right up down in out' -- "$cur")); return ;;
    esac
    # Any other option that takes a value: a number or a text, nothing to offer.
    if [[ $prev == -* ]] &&
        _tespview_options "$tool" "$command" values | grep -qx -- "$prev"; then
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_tespview_options "$tool" "$command")" -- "$cur"))
        return
    fi
    case $command in
        help) COMPREPLY=($(compgen -W "$(_tespview_commands "$tool")" -- "$cur")) ;;
        snapshot) _filedir '@(jpg|jpeg|bmp|JPG|JPEG|BMP)' ;;
        record) _filedir '@(avi|AVI)' ;;
        decode | draw) _filedir '@(jpg|jpeg|bmp|JPG|JPEG|BMP)' ;;
        script) _filedir ;;
        io) [[ $prev =~ ^[1-8]$ ]] && COMPREPLY=($(compgen -W 'on off' -- "$cur")) ;;
    esac
} &&
    complete -F _tespview tespview
