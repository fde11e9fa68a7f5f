// The shell completion scripts. Each asks the program itself for candidates through the
// hidden request command, so they never go stale as commands and flags change.
// Placeholders: @PROG@ the program name, @FUNC@ the same as a shell identifier, @REQ@ the
// request command (with or without descriptions).

#include "internal/cli/detail.hpp"

namespace ostra::cli::detail {

namespace {

// Text between the delimiters reaches the user's shell as it stands, apart from the placeholders.
// COMP_WORDS can hold "--out=fi" as "--out", "=" and "fi", which the loop joins again. A last
// reply line such as ":6" is a bit set: 2 (no space after the word) plus 4 (no file names as
// fallback). Bit 1 stops without candidates, 8 filters files by the extensions in the reply, 16
// keeps directories, 32 keeps the order. At 80 columns an over-long entry is cut to 75 characters
// plus "...)", 79 in all.
constexpr const char* kBash = R"BASH(# bash completion for @PROG@
# Load it with: source <(@PROG@ completion bash)

__@FUNC@_debug() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        printf '%s\n' "$*" >>"$BASH_COMP_DEBUG_FILE"
    fi
}

_@FUNC@_completions() {
    COMPREPLY=()
    # Readline splits words at '=' and ':'; glue them back so the program sees whole words.
    local -a words=()
    local i w cur
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]-}
        if ((i > 1)) && [[ $w == [=:] || ${COMP_WORDS[i-1]} == [=:] ]]; then
            words[${#words[@]}-1]+=$w
        else
            words+=("$w")
        fi
    done
    ((${#words[@]} < 2)) && return 0
    cur=${words[${#words[@]}-1]}
    local prog=${words[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}

    local out
    out=$("$prog" @REQ@ "${words[@]:1:${#words[@]}-2}" "$cur" 2>/dev/null)
    __@FUNC@_debug "request: ${words[*]:1} -> $out"
    local -a lines=()
    [[ -n $out ]] && mapfile -t lines <<<"$out"
    local directive=0
    if ((${#lines[@]} > 0)) && [[ ${lines[${#lines[@]}-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[${#lines[@]}-1]'
    fi
    ((directive & 1)) && return 0
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    ((directive & 32)) && compopt -o nosort 2>/dev/null

    # The part of the word the candidates replace: after "--flag=", after the last ':'.
    local match=$cur
    [[ $match == -*=* ]] && match=${match#*=}
    local colon_prefix=""
    if [[ $match == *:* && ${COMP_WORDBREAKS-} == *:* ]]; then
        colon_prefix=${match%"${match##*:}"}
    fi

    if ((directive & 8)) || ((directive & 16)); then
        compopt -o filenames 2>/dev/null
        local f ext keep
        while IFS= read -r f; do
            keep=0
            if [[ -d $f ]]; then
                keep=1
            elif ((directive & 8)); then
                for ext in "${lines[@]}"; do
                    [[ $f == *."${ext%%$'\t'*}" ]] && keep=1
                done
            fi
            ((keep)) && COMPREPLY+=("$f")
        done < <(compgen -f -- "$match")
        return 0
    fi

    local -a names=() descs=()
    local line name longest=0
    for line in "${lines[@]}"; do
        name=${line%%$'\t'*}
        [[ -n $name && $name == "$match"* ]] || continue
        names+=("$name")
        if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
        ((${#name} > longest)) && longest=${#name}
    done

    if ((${#names[@]} == 0)); then
        if ((directive & 4)); then
            compopt +o default 2>/dev/null
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$match")
        fi
        return 0
    fi

    local entry width=${COLUMNS:-0}
    for i in "${!names[@]}"; do
        entry=${names[i]}
        # Descriptions only when the shell lists several; one candidate is inserted as is.
        if ((${#names[@]} > 1)) && [[ -n ${descs[i]} ]]; then
            printf -v entry '%-*s  (%s)' "$longest" "${names[i]}" "${descs[i]}"
            if ((width > 1 && ${#entry} >= width)); then
                entry="${entry:0:width-5}...)"
            fi
        fi
        COMPREPLY+=("${entry#"$colon_prefix"}")
    done
    return 0
}

complete -o default -F _@FUNC@_completions @PROG@
)BASH";

// Reads the same trailing directive line as the bash script; :<-> matches a colon and digits.
// _describe splits an entry at its first unescaped colon, so colons in a name are escaped: "a:b"
// described as "x" becomes "a\:b:x". File names are offered when _describe adds nothing and bit 4
// is clear. The ending serves both ways of loading: when autoloaded, the file body runs as the
// first completion call and must pass its arguments on to the function, while a sourced file has
// to register it with compdef.
constexpr const char* kZsh = R"ZSH(#compdef @PROG@
# zsh completion for @PROG@
# Load it with: source <(@PROG@ completion zsh)

_@FUNC@() {
    local cur=${words[CURRENT]} prog=${words[1]} out directive=0
    local -a request lines candidates
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#\~/}
    request=("${(@)words[2,CURRENT-1]}")
    out=$("$prog" @REQ@ "${request[@]}" "$cur" 2>/dev/null)
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    (( directive & 1 )) && return 1

    if (( directive & 8 )); then
        local -a exts
        local e
        for e in "${lines[@]}"; do [[ -n $e ]] && exts+=("${e%%$'\t'*}"); done
        _files -g "*.(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        _files -/
        return
    fi

    local prefix="" line name desc
    # "--flag=va": the candidates are values; keep the flag in front of them.
    if [[ $cur == -*=* ]]; then
        prefix=${cur%%=*}=
    fi
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        desc=""
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        name=${prefix}${name//:/\\:}
        if [[ -n $desc ]]; then
            candidates+=("${name}:${desc}")
        else
            candidates+=("${name}")
        fi
    done

    local -a opts group
    (( directive & 2 )) && opts+=(-S '')
    (( directive & 32 )) && group=(-V)
    if (( ${#candidates} )); then
        _describe "${group[@]}" 'completions' candidates "${opts[@]}" && return 0
    fi
    (( directive & 4 )) || _files
}

if [[ ${zsh_eval_context[-1]-} == loadautofunc ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)ZSH";

// fish runs __@FUNC@_prepare as the rule's condition, and that call also fills the global list
// that -a offers. The single quotes around '$__@FUNC@_results' delay its expansion until then. The
// list is emptied first, so an early return cannot show results from an earlier word. Status 1
// switches the rule off and leaves fish to complete file names. $flag$out puts the flag before
// each candidate: "--mode=" with "fast" and "slow" gives "--mode=fast" and "--mode=slow", and an
// empty list stays empty. Descriptions need no work, since fish itself splits candidates at the
// tab.
constexpr const char* kFish = R"FISH(# fish completion for @PROG@
# Load it with: @PROG@ completion fish | source

function __@FUNC@_prepare
    set -g __@FUNC@_results
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog (string replace -r -- '^~/' "$HOME/" $tokens[1])
    set -e tokens[1]
    set -l out (command $prog @REQ@ $tokens "$current" 2>/dev/null)
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return 0
    end
    if test (math "bitand($directive, 16)") -ne 0
        set -g __@FUNC@_results (__fish_complete_directories "$current")
        return 0
    end
    if test (math "bitand($directive, 8)") -ne 0
        for ext in $out
            set -a __@FUNC@_results (__fish_complete_suffix .(string split -f1 \t -- $ext))
        end
        return 0
    end
    # "--flag=va": the candidates are values; keep the flag in front of them.
    if string match -qr -- '^-[^=]*=' $current
        set -l flag (string replace -r -- '=.*' '=' $current)
        set out $flag$out
    end
    set -g __@FUNC@_results $out
    if test (count $out) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        # Nothing to offer: let fish complete file names.
        return 1
    end
    return 0
end

complete -c @PROG@ -e
complete -c @PROG@ -n '__@FUNC@_prepare' -f -a '$__@FUNC@_results'
)FISH";

// The word count is tested before slicing because 1..0 counts down in PowerShell and would pick up
// the program name. The script appends the space after a word itself, unless bit 2 is set. A word
// with whitespace goes in single quotes with inner ones doubled, so "it's on" becomes 'it''s on'.
// Returning nothing lets PowerShell offer file names, which serves bits 8 and 16; when nothing
// matches and bit 4 is set, a single blank is returned to prevent that. Bit 32 is not tested, as
// the loop keeps the order received.
constexpr const char* kPowerShell = R"PS(# powershell completion for @PROG@
# Load it with: @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the one under the cursor.
    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.EndOffset -lt $CursorPosition) { $words += $element.Extent.Text }
    }
    $program = $words[0]
    $request = @('@REQ@')
    if ($words.Count -gt 1) { $request += $words[1..($words.Count - 1)] }
    $request += $WordToComplete

    # Older PowerShell drops empty arguments to native programs unless quoted.
    $legacy = -not (Test-Path variable:PSNativeCommandArgumentPassing) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($legacy) { $request = @($request | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } }) }

    $out = @(& $program @request 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        $out = @($out | Select-Object -First ($out.Count - 1))
    }
    if ($directive -band 1) { return }
    if (($directive -band 8) -or ($directive -band 16)) { return }  # file names: the default

    $prefix = ''
    $match = $WordToComplete
    if ($WordToComplete -match '^-[^=]*=') {
        $prefix = $Matches[0]
        $match = $WordToComplete.Substring($prefix.Length)
    }
    $results = @()
    foreach ($line in $out) {
        $parts = $line -split "`t", 2
        $name = $parts[0]
        if (-not $name -or -not $name.StartsWith($match, [StringComparison]::Ordinal)) { continue }
        $tip = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $name }
        $text = $prefix + $name
        if ($text -match '\s') { $text = "'" + ($text -replace "'", "''") + "'" }
        if (-not ($directive -band 2)) { $text += ' ' }
        $results += [System.Management.Automation.CompletionResult]::new(
            $text, $name, 'ParameterValue', $tip)
    }
    if ($results.Count -eq 0 -and ($directive -band 4)) {
        # No file names either.
        return [System.Management.Automation.CompletionResult]::new(
            ' ', ' ', 'ParameterValue', ' ')
    }
    $results
}
)PS";

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again and the loop ends. from must not be empty: it would match at each position
// and the loop would not finish.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string completionScript(Shell shell, const std::string& program, bool descriptions) {
    const char* source = shell == Shell::Bash   ? kBash
                         : shell == Shell::Zsh  ? kZsh
                         : shell == Shell::Fish ? kFish
                                                : kPowerShell;
    std::string identifier = program;
    // Each byte other than an ASCII letter or digit becomes an underscore, so "my-tool" gives
    // "my_tool". A leading digit does no harm, because the templates put an underscore before the
    // identifier. The ranges are spelled out so the result does not depend on the locale.
    for (char& c : identifier)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    std::string text = source;
    // The PowerShell source has no @FUNC@, so this pass leaves it unchanged.
    replaceAll(text, "@FUNC@", identifier);
    replaceAll(text, "@PROG@", program);
    // The choice of request command is the one thing descriptions changes; the scripts accept
    // reply lines with or without a tab.
    replaceAll(text, "@REQ@", descriptions ? kCompleteRequest : kCompleteNoDescRequest);
    return text;
}

}  // namespace ostra::cli::detail
