/*
 * Turns a command tree into the completion script of one shell. outline flattens the tree into a
 * vector of nodes, parents before children, which refer to their children by index; script hands
 * that vector to the writer for the shell. Hidden arguments and values are dropped and help texts
 * cut to one line while the nodes are built, so the writers can print what they find. Keys,
 * command words and option forms are also derived here, which keeps them alike across the scripts.
 */
#include "qorm/completions/completions.hpp"

#include <utility>

#include "qorm/cli/grammar/help.hpp"
#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace g = cli::grammar;

namespace {

// Completion menus show one line per entry: the first non-blank line, with
// tabs and carriage returns as spaces.
std::string one_line(std::string_view text) {
    // Drops lines from the front until one holds more than blanks. "\n  Log\ttime \nmore" gives
    // "Log time". Without a newline, end is npos and the line is all that is left.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            std::string out;
            for (char c : line) {
                out += (c == '\t' || c == '\r') ? ' ' : c;
            }
            // The line is known to hold something other than blanks, so both searches succeed.
            // Tabs and carriage returns are spaces by now, so looking for spaces is enough.
            const std::size_t first = out.find_first_not_of(' ');
            const std::size_t last = out.find_last_not_of(' ');
            return out.substr(first, last - first + 1);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return {};
}

// The short help wins over the long one. A help flag without a short text gets the fixed wording
// even if it has a long text.
std::string help_line(const g::Arg& arg) {
    if (arg.kind == g::ArgKind::Help && arg.help.empty()) {
        return "Print help";
    }
    return one_line(arg.help.empty() ? arg.long_help : arg.help);
}

// A boolean counts as a choice, so its accepted words can be offered like any other fixed list.
ValueHint hint_of(const g::Arg& arg) {
    if (arg.value_type == g::ValueType::Choice || arg.value_type == g::ValueType::Boolean) {
        return ValueHint::Choice;
    }
    return arg.value_type == g::ValueType::Path ? ValueHint::Path : ValueHint::Free;
}

std::vector<Word> visible_values(const g::Arg& arg) {
    std::vector<Word> out;
    for (const g::PossibleValue& pv : g::possible_values_of(arg)) {
        if (!pv.hidden) {
            out.push_back(Word{pv.name, one_line(pv.help)});
        }
    }
    return out;
}

Node node_of(const g::CommandView& view, std::string_view program_name) {
    const g::Command& command = *view.command;
    Node node;
    node.path = view.path;
    // The script is registered for program_name, which may differ from the root's own name.
    // Replacing the first part in every node keeps the keys of parents and children consistent.
    node.path.front() = std::string(program_name);
    node.aliases = command.aliases;
    node.about = one_line(command.about.empty() ? command.long_about : command.about);
    node.subcommand_required = command.subcommand_required;
    for (const g::Arg* arg : view.args) {
        if (arg->hidden) {
            continue;
        }
        if (arg->is_positional()) {
            Positional p;
            p.value_name = arg->value_name;
            p.help = help_line(*arg);
            p.required = arg->required;
            p.multiple = arg->multiple;
            p.hint = hint_of(*arg);
            p.values = visible_values(*arg);
            node.positionals.push_back(std::move(p));
            continue;
        }
        Option o;
        // The forms are asked of the view, not read from the argument, because an earlier argument
        // of the same command may already hold the letter or the name.
        o.short_name = view.short_of(*arg);
        o.long_name = std::string(view.long_of(*arg));
        if (o.short_name == 0 && o.long_name.empty()) {
            continue;  // every form is taken by an earlier argument here
        }
        o.help = help_line(*arg);
        o.takes_value = arg->kind == g::ArgKind::Option;
        // A counter may be given again although it takes no value; an option with a value only if
        // it accepts several.
        o.repeatable = arg->kind == g::ArgKind::Count || (o.takes_value && arg->multiple);
        if (o.takes_value) {
            o.value_name = arg->value_name;
            o.hint = hint_of(*arg);
            o.values = visible_values(*arg);
        }
        node.options.push_back(std::move(o));
    }
    return node;
}

}  // namespace

// With "__" the path qorm, work, add gives qorm__work__add. Scripts use the key both to define and
// to look up a command, so one script must use one separator throughout.
std::string Node::key(std::string_view separator) const {
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) {
            out += separator;
        }
        out += part;
    }
    return out;
}

// The command's own name comes first, so the list is never empty as long as the path is not.
std::vector<std::string> Node::words() const {
    std::vector<std::string> out{path.back()};
    out.insert(out.end(), aliases.begin(), aliases.end());
    return out;
}

std::vector<Node> outline(const g::Command& root, std::string_view program_name) {
    std::vector<Node> nodes;
    // Parents come before children, so the last node one level up is the parent.
    g::walk(root, [&](const g::CommandView& view) {
        Node node = node_of(view, program_name);
        const std::size_t depth = node.path.size();
        if (depth > 1) {
            // Searches backwards for the nearest node one level up. After qorm, work and work add,
            // a further command at depth 2 passes over work add (3) and work (2) and is attached
            // to qorm (1).
            for (std::size_t i = nodes.size(); i-- > 0;) {
                if (nodes[i].path.size() == depth - 1) {
                    // nodes.size() is the index the new node is about to get, so this must run
                    // before the push_back below.
                    nodes[i].children.push_back(nodes.size());
                    break;
                }
            }
        }
        nodes.push_back(std::move(node));
    });
    return nodes;
}

// Works byte by byte: qorm-dev becomes qorm_dev, and a letter of two UTF-8 bytes becomes two
// underscores. A leading digit is kept, so a caller that needs a valid name must put something in
// front.
std::string identifier(std::string_view program_name) {
    std::string out;
    for (char c : program_name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        out += keep ? c : '_';
    }
    return out;
}

std::vector<std::string> Option::forms() const {
    std::vector<std::string> out;
    if (!long_name.empty()) {
        out.push_back("--" + long_name);
    }
    if (short_name != 0) {
        out.push_back(std::string("-") + short_name);
    }
    return out;
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string posix_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string script(Shell shell, const g::Command& root, std::string_view program_name) {
    const std::vector<Node> nodes = outline(root, program_name);
    switch (shell) {
        case Shell::Bash:
            return bash_script(nodes);
        case Shell::Elvish:
            return elvish_script(nodes);
        case Shell::Fish:
            return fish_script(nodes);
        case Shell::Powershell:
            return powershell_script(nodes);
        case Shell::Zsh:
            return zsh_script(nodes);
    }
    // Reached only with a value outside the enumerators. As the switch has no default, a compiler
    // can warn when a new shell lacks a case.
    return {};
}

}  // namespace qorm::completions
