# bash completion for orvdis-diff                           -*- shell-script -*-
# Installed as share/bash-completion/completions/orvdis-diff.

# orvdis-diff [-U N] [--native] [--color[=WHEN]] OLD NEW
# The word after -U or --unified is a count, which has no completion; a
# word starting with - completes to the options (--color to its three
# forms), until a -- ends them; anything else is an image: .ovb files (and
# folders to reach them), or any file when none of those match.
_orvdis_diff() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} i
    COMPREPLY=()

    local in_options=1
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) in_options=0 ;;
            -U | --unified) ((i++)) ;;
        esac
    done

    if ((in_options)); then
        case $prev in
            -U | --unified) return ;;
        esac
        # bash splits --color=WHEN at the = when = is a word break.
        if [[ $prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --color ]]; then
            COMPREPLY=($(compgen -W 'always auto never' -- "$cur"))
            return
        fi
        if [[ $cur == = && $prev == --color ]]; then
            COMPREPLY=(always auto never)
            return
        fi
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-U --unified --native --color --color=always --color=auto --color=never --' \
                -- "$cur"))
            return
        fi
    fi

    # File names, one a line, so that blanks in them survive.
    local IFS=$'\n'
    compopt -o filenames
    COMPREPLY=($(compgen -f -X '!*.ovb' -- "$cur") $(compgen -d -- "$cur"))
    if ((${#COMPREPLY[@]} == 0)); then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _orvdis_diff orvdis-diff

# ex: filetype=sh
