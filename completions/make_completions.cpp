// Writes the bash completion script of each program from its option
// declarations, so that what the shell offers is what the program takes:
//   make_completions DIR   writes DIR/rulesmod, DIR/pollmaint, DIR/polltool
#include "pollmaint/options.h"
#include "polltool/options.h"
#include "rulesmod/options.h"

#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::KnownOption;
using platform::ValueKind;

struct Program {
    std::string_view name;
    std::span<const KnownOption> options;
    std::span<const std::string_view> commands;  // polltool's; none for the others
};

std::vector<KnownOption> every_option(const Program& program)
{
    std::vector<KnownOption> all(program.options.begin(), program.options.end());
    all.insert(all.end(), platform::standard_options().begin(), platform::standard_options().end());
    return all;
}

// The option's spellings as a pattern of `case`: "-C | --directory".
std::string spellings(const KnownOption& option)
{
    std::string pattern;
    if (option.short_name != '\0')
        pattern = std::string("-") + option.short_name + " | ";
    return pattern + "--" + std::string(option.long_name);
}

// What follows an option that takes a value: the completion of the value.
std::string value_completions(const std::vector<KnownOption>& options)
{
    std::string text = "    case \"$prev\" in\n";
    for (const KnownOption& option : options) {
        if (!option.takes_value())
            continue;
        text += "        " + spellings(option) + ")\n            ";
        if (!option.choices.empty())
            text += "_board_words \"" + std::string(option.choices) + "\"";
        else if (option.kind == ValueKind::file)
            text += "_board_files";
        else if (option.kind == ValueKind::directory)
            text += "_board_directories";
        else
            text += ":";
        text += "\n            return ;;\n";
    }
    return text + "    esac\n";
}

// The options a command takes, as bash words; `command` empty: the
// options of a program without commands, or before the command.
std::string option_words(const std::vector<KnownOption>& options, std::string_view command)
{
    std::string words;
    for (const KnownOption& option : options) {
        const std::string_view commands = option.commands;
        const bool taken = command.empty() ? commands.empty()
                                           : commands.empty() || (" " + std::string(commands) + " ").find(" " + std::string(command) + " ") != std::string::npos;
        if (!taken)
            continue;
        if (!words.empty())
            words += ' ';
        if (option.short_name != '\0')
            words += std::string("-") + option.short_name + ' ';
        words += "--" + std::string(option.long_name);
    }
    return words;
}

// The options that take a value, as a pattern of `case`, so that the
// search for the command skips their values.
std::string valued_pattern(const std::vector<KnownOption>& options)
{
    std::string pattern;
    for (const KnownOption& option : options) {
        if (option.takes_value())
            pattern += (pattern.empty() ? "" : " | ") + spellings(option);
    }
    return pattern;
}

// Bash splits the line at "=" (COMP_WORDBREAKS): "--source=quest" comes
// as "--source" "=" "quest", and "--set game=o" as "--set" "game" "=" "o".
// _board_rejoin puts them together again: `prev` the option, `cur` the
// value typed so far ("game=o"), and `kept` what bash keeps on the line
// ("game="), which _board_words takes off the words it offers. File and
// directory names are completed where the program reads them: in the
// directory of -C (a second -C taken from the first) where one is on the
// line, as the program takes it.
constexpr std::string_view helpers = R"bash(_board_rejoin()
{
    cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}" kept=""
    local equals=$((COMP_CWORD - 1))
    if [[ $cur == = ]]; then
        cur="" equals=$COMP_CWORD
    elif [[ $prev != = ]]; then
        return
    fi
    ((equals >= 1)) || return
    local before="${COMP_WORDS[equals-1]}"
    if [[ $before == -* ]]; then
        prev="$before"
    elif ((equals >= 2)); then
        kept="$before=" cur="$before=$cur" prev="${COMP_WORDS[equals-2]}"
    fi
}
_board_words()
{
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    [[ -n $kept ]] && COMPREPLY=("${COMPREPLY[@]#"$kept"}")
}
_board_directory_given()
{
    local at value dir=""
    for ((at = 1; at < COMP_CWORD; at++)); do
        case "${COMP_WORDS[at]}" in
            --) break ;;
            -C | --directory)
                value="${COMP_WORDS[at+1]}"
                [[ $value == = ]] && value="${COMP_WORDS[at+2]}"
                ((at + 1 < COMP_CWORD)) || break
                value="${value/#\~/$HOME}"
                if [[ -z $dir || $value == /* ]]; then dir="$value"; else dir="$dir/$value"; fi ;;
        esac
    done
    printf '%s' "$dir"
}
_board_names()
{
    compopt -o filenames 2>/dev/null
    local base name
    base="$(_board_directory_given)"
    if [[ -z $base || $cur == /* || $cur == \~* ]]; then
        mapfile -t COMPREPLY < <(compgen "$1" -- "$cur")
        return
    fi
    COMPREPLY=()
    while IFS= read -r name; do
        name="${name#"$base"/}"
        [[ -d $base/$name ]] && name+=/
        COMPREPLY+=("$name")
    done < <(compgen "$1" -- "$base/$cur")
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
}
_board_files()
{
    _board_names -f
}
_board_directories()
{
    _board_names -d
}
_board_after_options()
{
    local at
    for ((at = 1; at < COMP_CWORD; at++)); do
        [[ ${COMP_WORDS[at]} == -- ]] && return 0
    done
    return 1
}
)bash";

std::string command_part(const Program& program, const std::vector<KnownOption>& options)
{
    std::string text = "    local command=\"\" at\n    for ((at = 1; at < COMP_CWORD; at++)); do\n"
                       "        case \"${COMP_WORDS[at]}\" in\n"
                       "            " + valued_pattern(options)
        + ") ((at++)); [[ ${COMP_WORDS[at]} == = ]] && ((at++)) ;;\n"
                       "            -*) ;;\n"
                       "            *) command=\"${COMP_WORDS[at]}\"; break ;;\n"
                       "        esac\n    done\n    case \"$command\" in\n";
    std::string names;
    for (std::string_view command : program.commands) {
        names += (names.empty() ? "" : " ") + std::string(command);
        text += "        " + std::string(command) + ")\n            if [[ $cur == -* ]]; then _board_words \""
            + option_words(options, command) + "\"; else _board_files; fi ;;\n";
    }
    text += "        \"\")\n            if [[ $cur == -* ]]; then _board_words \"" + option_words(options, "")
        + "\"; else _board_words \"" + names + "\"; fi ;;\n    esac\n";
    return text;
}

std::string completion_script(const Program& program)
{
    const std::vector<KnownOption> options = every_option(program);
    const std::string function = "_" + std::string(program.name);
    std::string text = "# bash completion for " + std::string(program.name) + ", made from its option declarations\n";
    text += helpers;
    text += function + "()\n{\n    local cur prev kept\n    _board_rejoin\n    COMPREPLY=()\n";
    // After "--" every word is a name, never an option.
    text += "    if _board_after_options; then\n        _board_files\n        return\n    fi\n";
    text += value_completions(options);
    if (program.commands.empty())
        text += "    [[ $cur == -* ]] && _board_words \"" + option_words(options, "") + "\"\n";
    else
        text += command_part(program, options);
    return text + "}\ncomplete -F " + function + " " + std::string(program.name) + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_completions DIR\n";
        return 2;
    }
    const Program programs[] = {
        { "rulesmod", rulesmod::options, {} },
        { "pollmaint", pollmaint::options, {} },
        { "polltool", polltool::options, polltool::commands },
    };
    for (const Program& program : programs) {
        const std::string path = std::string(argv[1]) + "/" + std::string(program.name);
        std::ofstream out(path, std::ios::binary);
        out << completion_script(program);
        out.close();
        if (!out) {
            std::cerr << "make_completions: " << path << ": cannot write\n";
            return 1;
        }
    }
    return 0;
}
