// Zsh: one function per command, each handing its options and arguments to
// `_arguments`; a command with subcommands dispatches on the subcommand word
// to the function of that subcommand.

#include <fmt/format.h>

#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace {

// Text inside an option's [explanation] or a message: the characters that end
// or split a spec are escaped.
std::string spec_text(std::string_view text) {
    // Turns `a: [b]` into `a\: \[b\]`. This handles only the `_arguments` syntax; quoting for the
    // shell is left to the caller, which passes the finished spec through posix_quote() once.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '[' || c == ']' || c == ':') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// A "word:description" item of `_describe`: a backslash escapes the next
// character in both parts, and a colon in the word.
std::string describe_item(const Word& w) {
    // The first unescaped colon divides word from description, so colons are escaped in the word
    // but may stand in the help. The word `a:b` with help `x: y` gives `a\:b:x: y` before quoting.
    // Without help no colon is added.
    std::string out;
    for (char c : w.text) {
        if (c == '\\' || c == ':') {
            out += '\\';
        }
        out += c;
    }
    if (!w.help.empty()) {
        out += ':';
        for (char c : w.help) {
            if (c == '\\') {
                out += '\\';
            }
            out += c;
        }
    }
    return posix_quote(out);
}

// Makes a name usable inside a function name and, unquoted, as a `case` pattern: `a.b` becomes
// `a_b`. Each byte of a non-ASCII character becomes its own underscore.
std::string part(std::string_view name) {
    std::string out;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        out += keep ? c : '_';
    }
    return out;
}

// "_qorm", "_qorm__issue__get-field"
std::string suffix(const Node& node) {
    // Starts at 1 because the base already carries the program name. The root gets an empty
    // suffix, so its function is named exactly like the base, which the end of the script relies
    // on.
    std::string out;
    for (std::size_t i = 1; i < node.path.size(); ++i) {
        out += "__";
        out += part(node.path[i]);
    }
    return out;
}

// The one source of generated function names, used both where a function is defined and where it
// is called, so the two agree. With base `_qorm`, the command `qorm issue` and the argument
// `state`, values() gives `_qorm_values__issue__state`.
struct Names {
    std::string base;  // "_qorm"
    std::string function(const Node& node) const { return fmt::format("{}{}", base, suffix(node)); }
    std::string commands(const Node& node) const { return fmt::format("{}_commands{}", base, suffix(node)); }
    std::string values(const Node& node, std::string_view arg) const {
        return fmt::format("{}_values{}__{}", base, suffix(node), part(arg));
    }
};

void values_function(std::string& out, const std::string& name, std::string_view label,
                     const std::vector<Word>& words) {
    // The `(( $+functions[...] )) ||` guard defines the function only when none of that name
    // exists, so a definition the user loaded earlier is kept.
    out += fmt::format("(( $+functions[{0}] )) ||\n{0}() {{\n    local -a values\n    values=(\n", name);
    for (const Word& w : words) {
        out += fmt::format("        {}\n", describe_item(w));
    }
    out += fmt::format("    )\n    _describe -t values {} values\n}}\n\n", posix_quote(label));
}

// For fixed words this returns the name of a function that node_functions() must also emit, so
// `arg` has to be the same string in both places: the long name or else the short letter for an
// option, the value name for a positional.
std::string action(const Names& names, const Node& node, std::string_view arg, ValueHint hint) {
    switch (hint) {
        case ValueHint::Choice:
            return names.values(node, arg);
        case ValueHint::Path:
            return "_files";
        case ValueHint::None:
        case ValueHint::Free:
            break;
    }
    return "_default";
}

std::vector<std::string> option_specs(const Names& names, const Node& node, const Option& o) {
    std::vector<std::string> forms;
    if (o.short_name != 0) {
        forms.push_back(std::string("-") + o.short_name);
    }
    if (!o.long_name.empty()) {
        forms.push_back("--" + o.long_name);
    }
    // `*` lets the option be given again. Otherwise, with two forms, a list such as `(-s --state)`
    // makes zsh stop offering both once either is typed. A single form needs no list, since
    // `_arguments` offers an option without `*` only once.
    std::string lead;
    if (o.repeatable) {
        lead = "*";
    } else if (forms.size() > 1) {
        lead = "(" + forms[0] + " " + forms[1] + ")";
    }
    std::vector<std::string> specs;
    for (const std::string& form : forms) {
        std::string spec = lead + form;
        if (o.takes_value) {
            // -x+ and --name= accept the value in the same word or the next.
            spec += form.size() == 2 ? "+" : "=";
        }
        spec += fmt::format("[{}]", spec_text(o.help));
        if (o.takes_value) {
            const std::string arg = o.long_name.empty() ? std::string(1, o.short_name) : o.long_name;
            // Adds the message and the action after the help, so a long form ends up as `(-s
            // --state)--state=[Help]:STATE:_qorm_values__issue__state`. Both forms use the same
            // `arg` and thus share one values function.
            spec += fmt::format(":{}:{}", spec_text(o.value_name), action(names, node, arg, o.hint));
        }
        specs.push_back(posix_quote(spec));
    }
    return specs;
}

void node_functions(std::string& out, const Names& names, const std::vector<Node>& nodes, const Node& node) {
    for (const Option& o : node.options) {
        if (o.takes_value && o.hint == ValueHint::Choice) {
            values_function(out, names.values(node, o.long_name.empty() ? std::string(1, o.short_name) : o.long_name),
                            o.value_name, o.values);
        }
    }
    // Only a command without subcommands gets value functions for its positionals, because only
    // the leaf part at the end writes specs that refer to them.
    if (node.children.empty()) {
        for (const Positional& p : node.positionals) {
            if (p.hint == ValueHint::Choice) {
                values_function(out, names.values(node, p.value_name), p.value_name, p.values);
            }
        }
    } else {
        out += fmt::format("(( $+functions[{0}] )) ||\n{0}() {{\n    local -a commands\n    commands=(\n",
                           names.commands(node));
        for (std::size_t child : node.children) {
            for (const std::string& word : nodes[child].words()) {
                out += fmt::format("        {}\n", describe_item(Word{word, nodes[child].about}));
            }
        }
        // `"$@"` hands on the options that `_arguments` passes to its action, so that `_describe`
        // can add the matches with them.
        out += fmt::format("    )\n    _describe -t commands {} commands \"$@\"\n}}\n\n",
                           posix_quote(fmt::format("{} commands", node.key(" "))));
    }

    const std::string fn = names.function(node);
    const std::string state = part(node.key("__"));
    out += fmt::format("{}() {{\n", fn);
    if (!node.children.empty()) {
        // `_arguments` sets `state`, `line` and `opt_args`, and with `-C` changes `curcontext`, so
        // they are made local here. `ret` stays 1 until some step has added matches.
        out += "    local curcontext=\"$curcontext\" state line ret=1\n    typeset -A opt_args\n";
    }
    // `-s` allows clusters of single-letter options and `-S` ends the options at `--`. Each spec
    // line below ends in a backslash, so the command runs on until the line that begins with `&&`.
    out += "    _arguments -s -S -C \\\n";
    for (const Option& o : node.options) {
        for (const std::string& spec : option_specs(names, node, o)) {
            out += "        " + spec + " \\\n";
        }
    }
    if (!node.children.empty()) {
        out += fmt::format("        {} \\\n", posix_quote((node.subcommand_required ? ": :" : ":: :") + names.commands(node)));
        // The three colons restrict `words` and `CURRENT` to the words this spec covers, those
        // after the subcommand. The name after `->` must equal the `case` label written below, so
        // both come from `state`.
        out += fmt::format("        {} \\\n", posix_quote("*::: :->" + state));
        out += "        && ret=0\n";
        out += fmt::format("    case $state in\n        ({})\n", state);
        // The rest of the words now start after the subcommand: put its word back
        // in front, so the subcommand's own _arguments sees a full command line.
        out += "            words=($line[1] \"${words[@]}\")\n            (( CURRENT += 1 ))\n";
        out += fmt::format("            curcontext=\"${{curcontext%:*:*}}:{}-command-$line[1]:\"\n",
                           part(node.key("-")));
        out += "            case $line[1] in\n";
        for (std::size_t child : node.children) {
            // Quoted words joined with `|` match literally, so `issue` with the alias `i` gives
            // `('issue'|'i')`. The function called may be defined further down in the script,
            // because zsh looks it up only when the call runs.
            std::string patterns;
            for (const std::string& word : nodes[child].words()) {
                if (!patterns.empty()) {
                    patterns += '|';
                }
                patterns += posix_quote(word);
            }
            out += fmt::format("                ({}) {} && ret=0 ;;\n", patterns, names.function(nodes[child]));
        }
        // This is a plain string and not a format, so the closing brace is single.
        out += "            esac\n            ;;\n    esac\n    return ret\n}\n\n";
        return;
    }
    // `*:` takes all remaining words and wins over `required`; otherwise one colon marks a
    // required argument and two an optional one. An optional `NUMBER` without fixed words becomes
    // `::NUMBER:_default`.
    for (const Positional& p : node.positionals) {
        const std::string lead = p.multiple ? "*:" : (p.required ? ":" : "::");
        out += fmt::format("        {} \\\n",
                           posix_quote(fmt::format("{}{}:{}", lead, spec_text(p.value_name), action(names, node, p.value_name, p.hint))));
    }
    out += "        && return 0\n    return 1\n}\n\n";
}

}  // namespace

std::string zsh_script(const std::vector<Node>& nodes) {
    const std::string& program = nodes.front().path.front();
    // Named as the file that compinit autoloads it from: _PROGRAM.
    const Names names{fmt::format("_{}", part(program))};
    // compinit reads the `#compdef` tag from the first line of the file, so nothing may be written
    // before it.
    std::string out = fmt::format("#compdef {}\n\n# zsh completion for {}\n\n", program, program);
    // All functions are written before the closing block, because that block may call the root's
    // function at once.
    for (const Node& node : nodes) {
        node_functions(out, names, nodes, node);
    }
    // Autoloaded from fpath, this file is the body of the function: run it.
    // Sourced, it registers the function instead.
    out += fmt::format("if [ \"$funcstack[1]\" = {0} ]; then\n    {1} \"$@\"\nelse\n    compdef {1} {2}\nfi\n",
                       posix_quote(names.base), names.base, posix_quote(program));
    return out;
}

}  // namespace qorm::completions
