# bash completion for orvdis                                -*- shell-script -*-
# Installed as share/bash-completion/completions/orvdis.

# orvdis <file.ovb> [--native] [--out <file>]
# The word after --out is the output path whatever it is, so it completes
# to any file; elsewhere a word starting with - completes to the options,
# and anything else is the image: .ovb files (and folders to reach them),
# or any file when none of those match, since the tool takes any name.
_orvdis() {
    local cur=${COMP_WORDS[COMP_CWORD]} i
    COMPREPLY=()

    local out_path=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == --out ]]; then
            if ((i + 1 == COMP_CWORD)); then
                out_path=1
            fi
            ((i++))
        fi
    done

    if ((!out_path)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--native --out' -- "$cur"))
        return
    fi

    # File names, one a line, so that blanks in them survive.
    local IFS=$'\n'
    compopt -o filenames
    if ((!out_path)); then
        COMPREPLY=($(compgen -f -X '!*.ovb' -- "$cur") $(compgen -d -- "$cur"))
    fi
    if ((${#COMPREPLY[@]} == 0)); then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _orvdis orvdis

# ex: filetype=sh
