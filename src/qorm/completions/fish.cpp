// Fish: `complete` entries guarded by conditions; one helper reads the words
// before the cursor the way the parser does and tells which command is being
// typed, so a name shared by two commands (`sprint`) never confuses them.

#include <fmt/format.h>

#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace {

// A single-quoted string: only \\ and \' are escapes in it.
std::string quote(std::string_view text) {
    // Works byte by byte: `it's` becomes `'it\'s'`, and a backslash is doubled. Multi-byte UTF-8
    // characters pass through unchanged, since none of their bytes equals either ASCII character.
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
    return out;
}

// A word inside code that fish parses again (a condition, an argument list).
std::string token(std::string_view text) {
    // Empty text counts as not plain, so it comes out as `''` and keeps its place as a word.
    // Without that check, find_first_not_of would find nothing and the word would vanish from the
    // generated code. A space, `$` or `*` also forces quoting.
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-+.,/:@%=") == std::string_view::npos;
    return plain ? std::string(text) : quote(text);
}

// The argument of -a: each word, with its description after a tab.
std::string arguments(const std::vector<Word>& words) {
    // fish parses this text twice: once as the argument of `-a`, and again when it evaluates the
    // list. Each word is therefore quoted for the second parse and the whole list for the first. A
    // word `open` with help `Not closed` gives the list `open\t'Not closed'`, which leaves here as
    // `'open\\t\'Not closed\''`.
    std::string list;
    for (const Word& w : words) {
        if (!list.empty()) {
            list += ' ';
        }
        list += token(w.text);
        if (!w.help.empty()) {
            // This writes a backslash and a `t`, not a tab. They stay outside the quotes, so the
            // second parse turns them into a tab, and with no space before the quoted help both
            // remain one word.
            list += "\\t";
            list += quote(w.help);
        }
    }
    return quote(list);
}

// The result serves both as the alternatives of one `case` and as the list that `contains`
// searches, so every item has to stay a separate word.
std::string switch_cases(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += token(w);
    }
    return out;
}

// Emits the fish functions that the `complete` conditions call. `_state` walks the typed words
// with the help of `_child` and `_valued`, and `_at`, `_cmd` and `_arg` each test its result.
// Commands are identified everywhere by their path joined with `__`, so the separator must be the
// same in every call of key() here and in condition().
void helpers(std::string& out, const std::string& fn, const std::vector<Node>& nodes) {
    // The subcommand map.
    out += fmt::format("# Prints the command that the word $argv[2] names below the command $argv[1].\n"
                       "function {}_child\n    switch $argv[1]\n",
                       fn);
    for (const Node& node : nodes) {
        // A command without subcommands gets no `case`, so `_child` prints nothing and returns 1.
        // `_state` then counts the word as a positional.
        if (node.children.empty()) {
            continue;
        }
        out += fmt::format("        case {}\n            switch $argv[2]\n", token(node.key("__")));
        for (std::size_t child : node.children) {
            // The name and its aliases share one `case` and echo the child's full key. With an
            // alias `i` for `issue`, typing either moves the walk to `qorm__issue`.
            out += fmt::format("                case {}\n                    echo {}\n                    return 0\n",
                               switch_cases(nodes[child].words()), token(nodes[child].key("__")));
        }
        out += "            end\n";
    }
    out += "    end\n    return 1\nend\n\n";

    // The options that take a value.
    out += fmt::format("# Succeeds when the option $argv[2] (--long or -x) of the command $argv[1] takes a value.\n"
                       "function {}_valued\n    switch $argv[1]\n",
                       fn);
    for (const Node& node : nodes) {
        std::vector<std::string> valued;
        for (const Option& o : node.options) {
            // Flags are left out, so `_valued` fails for them and the walk does not skip the word
            // after them.
            if (!o.takes_value) {
                continue;
            }
            if (!o.long_name.empty()) {
                valued.push_back("--" + o.long_name);
            }
            if (o.short_name != 0) {
                valued.push_back(std::string("-") + o.short_name);
            }
        }
        if (!valued.empty()) {
            // The `--` keeps `contains` from reading an item such as `--state` as an option of its
            // own. The bare `return` passes on the status of `contains`, which is the answer of
            // the function.
            out += fmt::format("        case {}\n            contains -- $argv[2] {}\n            return\n",
                               token(node.key("__")), switch_cases(valued));
        }
    }
    out += "    end\n    return 1\nend\n\n";

    // `_state` prints three lines, which its callers read as `$state[1]` to `$state[3]`; changing
    // their order breaks all three tests. If `--label` takes a value and `12` names no subcommand,
    // `qorm issue --label bug 12 ` yields `qorm__issue`, `1`, `word`: `bug` is skipped and `12` is
    // counted. `--label=bug` matches no entry of `_valued`, so nothing is skipped after it. This
    // text is a format string: `{0}` is the function prefix, `{1}` the root's key, and a literal
    // brace would have to be doubled.
    out += fmt::format(R"(# Prints the command being typed (its names joined by "__"), how many positional
# words it has been given, and whether the word under the cursor is an option's
# value ("value"), follows "--" ("trailing") or is anything else ("word").
function {0}_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l node {1}
    set -l pos 0
    set -l trailing 0
    set -l skip 0
    for w in $words
        if test $skip = 1
            set skip 0
            # An option never takes a word that looks like an option as its value.
            if not string match -q -- '-?*' $w
                continue
            end
        end
        if test $trailing = 1
            set pos (math $pos + 1)
        else if test "$w" = --
            set trailing 1
        else if string match -q -- '--?*' $w
            {0}_valued $node $w; and set skip 1
        else if string match -q -- '-?*' $w
            # A cluster of short flags; a letter that takes a value ends it,
            # taking the rest of the word or, when it is last, the next word.
            set -l n (string length -- $w)
            for j in (seq 2 $n)
                if {0}_valued $node -(string sub -s $j -l 1 -- $w)
                    test $j = $n; and set skip 1
                    break
                end
            end
        else
            set -l child ({0}_child $node $w)
            if test -n "$child"
                set node $child
                set pos 0
            else
                set pos (math $pos + 1)
            end
        end
    end
    echo $node
    echo $pos
    if test $skip = 1
        echo value
    else if test $trailing = 1
        echo trailing
    else
        echo word
    end
end

# Succeeds when the command being typed is $argv[1].
function {0}_at
    set -l state ({0}_state)
    test "$state[1]" = "$argv[1]"
end

# Succeeds when a subcommand of $argv[1] may be typed at the cursor.
function {0}_cmd
    set -l state ({0}_state)
    test "$state[1]" = "$argv[1]" -a "$state[3]" = word
end

# Succeeds when the word under the cursor is the positional argument number
# $argv[2] (from 0) of the command $argv[1], or any from it on with $argv[3].
function {0}_arg
    set -l state ({0}_state)
    test "$state[1]" = "$argv[1]" -a "$state[3]" != value; or return 1
    if set -q argv[3]
        test $state[2] -ge $argv[2]
    else
        test $state[2] -eq $argv[2]
    end
end

)",
                       fn, token(nodes.front().key("__")));
}

// Builds the code for `-n` and quotes it as one argument. `extra` is appended as it stands, so it
// must already be valid fish words: `0 multiple` gives `'__fish_qorm_arg qorm__issue 0 multiple'`.
std::string condition(const std::string& fn, const char* which, const Node& node, std::string extra = {}) {
    std::string code = fmt::format("{}_{} {}", fn, which, token(node.key("__")));
    if (!extra.empty()) {
        code += " " + extra;
    }
    return quote(code);
}

}  // namespace

// Needs at least one node, with the root first and a non-empty path in it, because front() is
// called on both without a check.
std::string fish_script(const std::vector<Node>& nodes) {
    const std::string& program = nodes.front().path.front();
    const std::string fn = fmt::format("__fish_{}", identifier(program));
    const std::string command = token(program);
    std::string out = fmt::format("# fish completion for {}\n\n", program);
    helpers(out, fn, nodes);
    for (const Node& node : nodes) {
        out += fmt::format("# {}\n", node.key(" "));
        // `_at` compares only the command, not the kind of word at the cursor, so this condition
        // also holds after `--` and while an option's value is being typed.
        const std::string at = condition(fn, "at", node);
        for (const Option& o : node.options) {
            out += fmt::format("complete -c {} -n {}", command, at);
            if (o.short_name != 0) {
                out += fmt::format(" -s {}", token(std::string(1, o.short_name)));
            }
            if (!o.long_name.empty()) {
                out += fmt::format(" -l {}", token(o.long_name));
            }
            if (o.takes_value) {
                // `-r` makes fish expect a parameter. Fixed words add `-f` to keep files out,
                // while a path adds `-F`, which offers files even where the command's own `-f`
                // entry below also applies.
                out += " -r";
                if (o.hint == ValueHint::Choice) {
                    out += fmt::format(" -f -a {}", arguments(o.values));
                } else if (o.hint == ValueHint::Path) {
                    out += " -F";
                }
            }
            if (!o.help.empty()) {
                out += fmt::format(" -d {}", quote(o.help));
            }
            out += '\n';
        }
        for (std::size_t child : node.children) {
            for (const std::string& word : nodes[child].words()) {
                // The word is quoted twice for the same two parses as in arguments(). `_cmd`
                // requires the state `word`, so subcommands are not offered after `--` or as an
                // option's value.
                out += fmt::format("complete -c {} -n {} -f -a {}", command, condition(fn, "cmd", node),
                                   quote(token(word)));
                if (!nodes[child].about.empty()) {
                    out += fmt::format(" -d {}", quote(nodes[child].about));
                }
                out += '\n';
            }
        }
        // Stays false for a command without positionals too, so such a command also gets the `-f`
        // entry below. A single positional without fixed words is enough to drop that entry for
        // the whole command.
        bool files = false;
        for (std::size_t i = 0; i < node.positionals.size(); ++i) {
            const Positional& p = node.positionals[i];
            if (p.hint != ValueHint::Choice) {
                files = true;
                continue;
            }
            // `i` matches the count that `_state` prints, both from 0. For a second positional
            // that repeats, the extra text is `1 multiple`; the third argument makes `_arg` test
            // with `-ge`, so it still holds at position 3.
            out += fmt::format("complete -c {} -n {} -f -a {}\n", command,
                               condition(fn, "arg", node, std::to_string(i) + (p.multiple ? " multiple" : "")),
                               arguments(p.values));
        }
        // Words that are no file names: keep fish from offering files for them.
        if (!files) {
            out += fmt::format("complete -c {} -n {} -f\n", command, at);
        }
        out += '\n';
    }
    return out;
}

}  // namespace qorm::completions
