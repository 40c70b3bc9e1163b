// Bash: one function walks COMP_WORDS the way the parser reads the words, to
// find the command being typed and whether the word under the cursor is an
// option's value; small lookup functions hold the tree.

#include <fmt/format.h>

#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace {

// Builds the inside of a bash array literal: the words a and b c give 'a' 'b c', so a blank within
// a word does not split it. Testing out for emptiness finds the first word reliably, because even
// an empty word is quoted to two characters.
std::string quoted_list(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += posix_quote(w);
    }
    return out;
}

std::vector<std::string> texts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const Word& w : words) {
        out.push_back(w.text);
    }
    return out;
}

// Builds the alternatives of a case branch: --json and -j give '--json'|'-j'. The quotes make *, ?
// and [ match literally. The list must not be empty, since bash rejects a branch without a
// pattern.
std::string joined_patterns(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) {
            out += '|';
        }
        out += posix_quote(w);
    }
    return out;
}

// Writes a branch only for commands that have subcommands. For the others, and for a word that
// names no subcommand, the function returns 1, and the caller then counts the word as a positional
// argument. A name shares its branch with its aliases, so either leads to the same key in REPLY.
void child_function(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    out += fmt::format("# Sets REPLY to the command that the word $2 names below the command $1.\n{}_child() {{\n",
                       fn);
    out += "    case $1 in\n";
    for (const Node& node : nodes) {
        if (node.children.empty()) {
            continue;
        }
        out += fmt::format("        {})\n            case $2 in\n", posix_quote(node.key("__")));
        for (std::size_t child : node.children) {
            out += fmt::format("                {}) REPLY={} ;;\n", joined_patterns(nodes[child].words()),
                               posix_quote(nodes[child].key("__")));
        }
        out += "                *) return 1 ;;\n            esac ;;\n";
    }
    out += "        *) return 1 ;;\n    esac\n}\n\n";
}

// Pools the long and short forms of all valued options of a command into one pattern. When nothing
// matches, control runs past the case to return 1, which also covers commands left out because
// they have no such option.
void valued_function(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    out += fmt::format("# Succeeds when the option $2 (--long or -x) of the command $1 takes a value.\n"
                       "{}_valued() {{\n    case $1 in\n",
                       fn);
    for (const Node& node : nodes) {
        std::vector<std::string> valued;
        for (const Option& o : node.options) {
            if (o.takes_value) {
                const auto f = o.forms();
                valued.insert(valued.end(), f.begin(), f.end());
            }
        }
        if (valued.empty()) {
            continue;
        }
        out += fmt::format("        {}) case $2 in {}) return 0 ;; esac ;;\n", posix_quote(node.key("__")),
                           joined_patterns(valued));
    }
    out += "    esac\n    return 1\n}\n\n";
}

void values_function(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    out += fmt::format("# Adds to cands the words that the option $2 of the command $1 accepts; fails\n"
                       "# when its value is free, which leaves it to the shell's default completion.\n"
                       "{}_values() {{\n    case $1 in\n",
                       fn);
    for (const Node& node : nodes) {
        std::string cases;
        for (const Option& o : node.options) {
            // Paths are left out along with free values, so for both the function fails and the
            // shell completes the word itself.
            if (o.takes_value && o.hint == ValueHint::Choice) {
                cases += fmt::format("                {}) cands+=({}) ;;\n", joined_patterns(o.forms()),
                                     quoted_list(texts(o.values)));
            }
        }
        if (cases.empty()) {
            continue;
        }
        out += fmt::format("        {})\n            case $2 in\n{}                *) return 1 ;;\n"
                           "            esac ;;\n",
                           posix_quote(node.key("__")), cases);
    }
    out += "        *) return 1 ;;\n    esac\n}\n\n";
}

// There is no branch for other commands: one without options leaves cands as it was, and the
// script then offers nothing.
void options_function(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    out += fmt::format("# Adds to cands the options of the command $1.\n{}_options() {{\n    case $1 in\n", fn);
    for (const Node& node : nodes) {
        std::vector<std::string> all;
        for (const Option& o : node.options) {
            const auto f = o.forms();
            all.insert(all.end(), f.begin(), f.end());
        }
        if (!all.empty()) {
            out += fmt::format("        {}) cands+=({}) ;;\n", posix_quote(node.key("__")), quoted_list(all));
        }
    }
    out += "    esac\n}\n\n";
}

void words_function(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    out += fmt::format("# Adds to cands the subcommands of the command $1 (unless $3 is set: after --)\n"
                       "# and the accepted words of its positional argument number $2 (from 0).\n"
                       "{}_words() {{\n    case $1 in\n",
                       fn);
    for (const Node& node : nodes) {
        std::string body;
        if (!node.children.empty()) {
            std::vector<std::string> words;
            for (std::size_t child : node.children) {
                const auto w = nodes[child].words();
                words.insert(words.end(), w.begin(), w.end());
            }
            // $3 is 1 once "--" has been seen; the arithmetic test then succeeds and the
            // subcommands are not added.
            body += fmt::format("            (( $3 )) || cands+=({})\n", quoted_list(words));
        }
        for (std::size_t i = 0; i < node.positionals.size(); ++i) {
            const Positional& p = node.positionals[i];
            if (p.hint != ValueHint::Choice) {
                continue;
            }
            // A repeating argument takes every position from its own onward. For i = 1 the test is
            // $2 >= 1 if it repeats and $2 == 1 if it does not.
            body += fmt::format("            if (( $2 {} {} )); then cands+=({}); fi\n", p.multiple ? ">=" : "==", i,
                                quoted_list(texts(p.values)));
        }
        if (!body.empty()) {
            out += fmt::format("        {})\n{}            ;;\n", posix_quote(node.key("__")), body);
        }
    }
    out += "    esac\n}\n\n";
}

}  // namespace

// The script walks the words before the cursor and then picks one lookup. For "qorm work check
// --date " the cursor is on word 4, which is empty. "work" and "check" each move node down a
// level; "--date" takes a value, so it becomes lastopt, and as the next word is the one under the
// cursor, it ends up in valfor. The values function is then asked instead of the words function.
// Had the value been typed already, the walk would skip it rather than count it as a positional
// argument.
std::string bash_script(const std::vector<Node>& nodes) {
    // nodes must not be empty, and the root must come first, since its path begins with the
    // program name.
    const std::string& program = nodes.front().path.front();
    // For qorm the entry function is _qorm and the helpers start with __qorm. The calls below pass
    // "_" + fn and the template writes _{0}_, so the two spellings must change together.
    const std::string fn = fmt::format("_{}", identifier(program));
    std::string out = fmt::format("# bash completion for {}\n\n", program);
    child_function(out, "_" + fn, nodes);
    valued_function(out, "_" + fn, nodes);
    values_function(out, "_" + fn, nodes);
    options_function(out, "_" + fn, nodes);
    words_function(out, "_" + fn, nodes);
    // {0} is the entry function, {1} the root's key and {2} the program name; doubled braces come
    // out single. Where bash splits at '=', "--date=20" arrives as three words: the option keeps
    // lastopt because '=' follows, and the '=' word passes it on to valfor. With the cursor still
    // on '=', the check after the loop does this and empties cur. Where bash does not split, the
    // option is cut off the word and put back in front of each candidate through prefix, because
    // the candidate replaces the whole word.
    out += fmt::format(R"({0}() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}}
    local node={1} pos=0 trailing=0 valfor='' lastopt='' prefix=''
    local i=1 j w next REPLY c
    local -a cands=()
    # Find the command being typed, as the parser would: an option's value is
    # the next word (or follows '=', which bash splits off as a word of its
    # own), "--" ends the options, and a subcommand's name descends a level.
    while (( i < COMP_CWORD )); do
        w=${{COMP_WORDS[i]}}
        next=${{COMP_WORDS[i+1]}}
        if [[ $w == = ]]; then
            if (( i + 1 == COMP_CWORD )); then valfor=$lastopt; fi
            lastopt=''
            (( i += 2 ))
            continue
        fi
        lastopt=''
        if (( trailing )); then
            pos=$(( pos + 1 ))
        elif [[ $w == -- ]]; then
            trailing=1
        elif [[ $w == --?* ]]; then
            if _{0}_valued "$node" "$w"; then lastopt=$w; fi
        elif [[ $w == -?* ]]; then
            # A cluster of short flags; a letter that takes a value ends it,
            # taking the rest of the word or, when it is last, the next word.
            for (( j = 1; j < ${{#w}}; j++ )); do
                if _{0}_valued "$node" "-${{w:j:1}}"; then
                    if (( j == ${{#w}} - 1 )); then lastopt="-${{w:j:1}}"; fi
                    break
                fi
            done
        elif _{0}_child "$node" "$w"; then
            node=$REPLY
            pos=0
        else
            pos=$(( pos + 1 ))
        fi
        if [[ -n $lastopt && $next != = && $next != -?* ]]; then
            if (( i + 1 == COMP_CWORD )); then valfor=$lastopt; fi
            lastopt=''
            (( i += 1 ))
        fi
        (( i += 1 ))
    done
    if [[ -z $valfor && $cur == = && -n $lastopt ]]; then
        valfor=$lastopt
        cur=''
    elif [[ -z $valfor && $cur == --?*=* ]] && (( ! trailing )); then
        # '=' is not a word break here, so the option is part of the word.
        valfor=${{cur%%=*}}
        prefix="$valfor="
        cur=${{cur#*=}}
    fi
    if [[ -n $valfor ]]; then
        _{0}_values "$node" "$valfor" || return 0
    elif [[ $cur == -* ]] && (( ! trailing )); then
        _{0}_options "$node"
    else
        _{0}_words "$node" "$pos" "$trailing"
    fi
    COMPREPLY=()
    for c in "${{cands[@]}}"; do
        if [[ $c == "$cur"* ]]; then COMPREPLY+=("$prefix$c"); fi
    done
    return 0
}}

complete -F {0} -o bashdefault -o default {2}
)",
                       fn, posix_quote(nodes.front().key("__")), posix_quote(program));
    return out;
}

}  // namespace qorm::completions
