/*
 * Lays out help screens, usage lines and usage errors as StyledText, and picks lookalike words for
 * suggestions. render_help writes the description, then render_usage's line, then the subcommand,
 * positional and option sections. Both section writers work in two passes: they first measure the
 * rows to fix a shared text column, then print. The measuring relies on arg_display giving the
 * same text that is printed, so arg_styled and the printing in write_args have to change together.
 * Arguments come from a CommandView, whose order decides the order of rows.
 */
#include "qorm/cli/grammar/help.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace qorm::cli::grammar {

namespace {

// Help is never wrapped; this width only decides when descriptions move to
// their own lines because a column of long option names leaves too little room.
constexpr std::size_t kTermWidth = 100;
// Used both as the left margin of a row and as the gap between the name column and the text, hence
// the kTab * 2 in the column sums.
constexpr std::size_t kTab = 2;
constexpr std::size_t kShortSlot = 4;  // "-x, "
constexpr std::size_t kNextLineIndent = 10;

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" is two bytes but one
// column. Padding computed from size() would drift on non-ASCII names.
std::size_t width(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

bool has_whitespace(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
}

// Values with blanks are shown quoted, so their boundaries stay visible.
std::string quoted_if_spaced(std::string_view text) {
    // Text without blanks is returned untouched, even when it contains quotes or backslashes;
    // escaping matters only once the value is wrapped in quotes.
    if (!has_whitespace(text)) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// Decides where values are shown in long help: if a visible one has a text, spec_vals leaves the
// bracketed list out and write_args prints one line per value. Both must use this same test, or
// values would appear twice or not at all.
bool pv_has_help(const Arg& arg) {
    const auto values = possible_values_of(arg);
    return std::any_of(values.begin(), values.end(),
                       [](const PossibleValue& pv) { return !pv.hidden && !pv.help.empty(); });
}

// Keeps the order of view.args and returns borrowed pointers. Since one call yields either
// positionals or switches, write_args can use one column formula for its whole list.
std::vector<const Arg*> visible(const CommandView& view, bool positionals) {
    std::vector<const Arg*> out;
    for (const Arg* a : view.args) {
        if (!a->hidden && a->is_positional() == positionals) {
            out.push_back(a);
        }
    }
    return out;
}

// Angle brackets mark a required value and square brackets an optional one; the dots follow the
// bracket, as in "<FILE>...".
std::string positional_form(const Arg& arg, bool required) {
    std::string out = required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.multiple) {
        out += "...";
    }
    return out;
}

// The switch part in the literal style, the placeholder plain.
StyledText arg_styled(const Arg& arg) {
    StyledText out;
    if (arg.is_positional()) {
        out.append(positional_form(arg, arg.required));
        return out;
    }
    // The long name wins when there is one; the short letter stands in only for arguments without
    // a long name. write_args depends on this when it computes the padding.
    if (!arg.long_name.empty()) {
        out.append("--" + arg.long_name, Style::Literal);
    } else {
        out.append(std::string("-") + arg.short_name, Style::Literal);
    }
    if (arg.kind == ArgKind::Option) {
        out.append(" <" + arg.value_name + ">");
    } else if (arg.kind == ArgKind::Count) {
        out.append("...");
    }
    return out;
}

std::string help_of(const Arg& arg, const CommandView& view, bool use_long) {
    // The help argument is one object shared by all commands and has no text of its own, so its
    // wording is chosen here from whether this command has a longer form.
    if (arg.kind == ArgKind::Help) {
        if (!has_long_help(view)) {
            return "Print help";
        }
        return use_long ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
    }
    // Each form falls back to the other's text, so an argument described only once still shows
    // that description in both.
    if (use_long) {
        return arg.long_help.empty() ? arg.help : arg.long_help;
    }
    return arg.help.empty() ? arg.long_help : arg.help;
}

// Bracketed context after a description: environment variable, default,
// possible values (listed one per line instead in long help when they have texts).
std::string spec_vals(const Arg& arg, bool use_long) {
    std::vector<std::string> parts;
    // The variable is listed even when it has no value, giving "[env: NAME=]". The value comes
    // from the environment and may not be valid UTF-8, hence the lossy conversion.
    if (!arg.env.empty()) {
        parts.push_back("[env: " + arg.env + "=" +
                        base::text::from_utf8_lossy(arg.env_value.value_or("")) + "]");
    }
    if (arg.takes_value() && arg.default_value) {
        parts.push_back("[default: " + quoted_if_spaced(*arg.default_value) + "]");
    }
    // In long help, values with texts are left to write_args, which lists them line by line below
    // the description.
    if (!(use_long && pv_has_help(arg))) {
        std::string names;
        for (const PossibleValue& pv : possible_values_of(arg)) {
            if (pv.hidden) {
                continue;
            }
            if (!names.empty()) {
                names += ", ";
            }
            names += quoted_if_spaced(pv.name);
        }
        if (!names.empty()) {
            parts.push_back("[possible values: " + names + "]");
        }
    }
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            // Short help keeps the brackets on one line, as in "[default: json] [possible values:
            // json, table]"; long help gives each its own line, which indent_lines later aligns.
            out += use_long ? "\n" : " ";
        }
        out += part;
    }
    return out;
}

// Continuation lines line up under the first; blank lines stay blank.
std::string indent_lines(std::string_view text, std::size_t indent) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // The first line is skipped because the caller has already moved to the text column. With
        // an indent of 4, "a\n\nb" becomes "a", an empty line, then "    b".
        if (start != 0 && !line.empty()) {
            out += spaces(indent);
        }
        out += line;
        if (end == std::string_view::npos) {
            break;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

// True when the name column takes more than 40 of the 100 columns and the text does not fit in the
// rest. With taken = 45, a text of 60 moves because only 55 remain; with taken = 40 it stays. The
// first test also keeps the unsigned subtraction from wrapping when taken exceeds the width.
bool moves_to_next_line(std::size_t help_width, std::size_t taken) {
    return kTermWidth >= taken && static_cast<double>(taken) / static_cast<double>(kTermWidth) > 0.40 &&
           help_width > kTermWidth - taken;
}

// Prints one row per argument, with the texts either all beside the names or all below them. The
// list must be all positionals or all switches, because the short slot is reserved for switches
// only.
void write_args(StyledText& out, const CommandView& view, const std::vector<const Arg*>& args,
                bool use_long) {
    std::size_t longest = 2;
    for (const Arg* a : args) {
        longest = std::max(longest, width(arg_display(*a)));
    }
    // Long help puts texts below the names from the start. In short help a single row that does
    // not fit switches the whole section, so the layout never mixes; that is why the loop measures
    // only the short texts.
    bool next_line = use_long;
    for (const Arg* a : args) {
        const std::size_t taken = longest + kTab * 2 + (a->is_positional() ? 0 : kShortSlot);
        const std::size_t help_width = width(help_of(*a, view, false)) + width(spec_vals(*a, false));
        next_line = next_line || moves_to_next_line(help_width, taken);
    }

    for (std::size_t i = 0; i < args.size(); ++i) {
        const Arg& arg = *args[i];
        if (i != 0) {
            out.append(next_line && use_long ? "\n\n" : "\n");
        }
        out.append(spaces(kTab));
        if (!arg.is_positional()) {
            // The view returns 0 when an argument earlier in its order already holds the letter,
            // so a shadowed short switch is not advertised here.
            const char short_name = view.short_of(arg);
            if (short_name != 0) {
                out.append(std::string("-") + short_name, Style::Literal);
            } else {
                // The blank slot is as wide as "-x, ", so long names start in the same column with
                // or without a short letter.
                out.append(spaces(kShortSlot));
            }
            if (!arg.long_name.empty()) {
                if (short_name != 0) {
                    out.append(", ");
                }
                out.append("--" + arg.long_name, Style::Literal);
            }
            if (arg.kind == ArgKind::Option) {
                out.append(" <" + arg.value_name + ">");
            } else if (arg.kind == ArgKind::Count) {
                out.append("...");
            }
        } else {
            out.append(positional_form(arg, arg.required));
        }

        std::string text = help_of(arg, view, use_long);
        const std::string specs = spec_vals(arg, use_long);
        if (!specs.empty()) {
            if (!text.empty()) {
                text += use_long ? "\n\n" : " ";
            }
            text += specs;
        }
        const bool long_values = use_long && pv_has_help(arg);
        // A row without text ends after its name, unless a value list still has to be printed
        // under it.
        if (text.empty() && !long_values) {
            continue;
        }

        std::size_t indent = 0;
        if (next_line) {
            out.append("\n").append(spaces(kNextLineIndent));
            indent = kNextLineIndent;
        } else {
            // Pads from the end of the name to the shared column. If the longest name is "--top
            // <TOP>" (11), "--json" (6) gets 11 + 2 - 6 = 7 spaces: 2 + 4 + 6 + 7 = 19, which
            // equals the indent 11 + 4 + 4 used for continuation lines.
            const std::size_t own = width(arg_display(arg));
            // A switch with only a short letter is printed inside the short slot, so those four
            // columns have not been used up yet and are added to the padding.
            const std::size_t slot =
                arg.is_positional() || !arg.long_name.empty() ? kTab : kTab + kShortSlot;
            out.append(spaces(longest + slot - own));
            indent = longest + kTab * 2 + (arg.is_positional() ? 0 : kShortSlot);
        }
        out.append(indent_lines(text, indent));

        if (long_values) {
            const auto values = possible_values_of(arg);
            // Hidden values are left out of the width as well as the list; otherwise an unseen
            // long name would widen the gap.
            std::size_t name_width = 0;
            for (const PossibleValue& pv : values) {
                if (!pv.hidden) {
                    name_width = std::max(name_width, width(pv.name));
                }
            }
            if (!text.empty()) {
                out.append("\n\n" + spaces(indent));
            }
            out.append("Possible values:");
            for (const PossibleValue& pv : values) {
                if (pv.hidden) {
                    continue;
                }
                out.append("\n").append(spaces(indent)).append("- ");
                out.append(pv.name, Style::Literal);
                if (!pv.help.empty()) {
                    // The padding goes after the colon so that the texts line up: beside "table",
                    // "json" gets one extra space.
                    out.append(": " + spaces(name_width - width(pv.name)) + pv.help);
                }
            }
        }
    }
}

// Lists the direct subcommands in declaration order, with their aliases in the name column. The
// rows are built first because the column width must be known before the first one is printed;
// they point into command.subcommands, which stays unchanged meanwhile.
void write_subcommands(StyledText& out, const Command& command) {
    struct Row {
        StyledText name;
        std::size_t width;
        const Command* command;
    };
    std::vector<Row> rows;
    std::size_t longest = 2;
    for (const Command& sub : command.subcommands) {
        Row row{StyledText(sub.name, Style::Literal), width(sub.name), &sub};
        for (const std::string& alias : sub.aliases) {
            row.name.append(", ");
            row.name.append(alias, Style::Literal);
            // The 2 is the ", " before the alias, so "list, ls" measures 4 + 2 + 2 = 8. This must
            // match what is appended to the styled name.
            row.width += 2 + width(alias);
        }
        longest = std::max(longest, row.width);
        rows.push_back(std::move(row));
    }
    bool next_line = false;
    for (const Row& row : rows) {
        // One description that does not fit moves all of them below their names, as in write_args.
        next_line = next_line || moves_to_next_line(width(row.command->about), longest + kTab * 2);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) {
            out.append("\n");
        }
        out.append(spaces(kTab));
        out.append(rows[i].name);
        const std::string& about = rows[i].command->about;
        if (about.empty()) {
            continue;
        }
        if (next_line) {
            out.append("\n").append(spaces(kNextLineIndent));
        } else {
            out.append(spaces(longest + kTab - rows[i].width));
        }
        out.append(about);
    }
}

// Jaro similarity, as used for "did you mean" suggestions.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    // Also keeps the divisions by the two lengths below from dividing by zero.
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    // Equal characters count as a match only within this distance: half the longer length, minus
    // one. For length 5 that is 1. Lengths 0 to 1 are caught first, since 0 - 1 would wrap around.
    const std::size_t range = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
    std::vector<bool> a_hit(a.size()), b_hit(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > range ? i - range : 0;
        const std::size_t high = std::min(b.size(), i + range + 1);
        for (std::size_t j = low; j < high; ++j) {
            // A character of b can be used once, so repeated letters in a do not all match the
            // same one.
            if (!b_hit[j] && a[i] == b[j]) {
                a_hit[i] = true;
                b_hit[j] = true;
                ++matches;
                break;
            }
        }
    }
    // Without a match the last term below would divide by zero.
    if (matches == 0) {
        return 0.0;
    }
    std::size_t transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_hit[i]) {
            continue;
        }
        // Both sides have the same number of hits, so for each hit in a there is one left in b and
        // j stays in range.
        while (!b_hit[j]) {
            ++j;
        }
        if (a[i] != b[j]) {
            ++transpositions;
        }
        ++j;
    }
    // A swapped pair is seen from both of its positions, so the count is halved. "baord" against
    // "board" has 5 matches and 2 mismatched positions, hence 1 transposition and (1 + 1 + 4/5) /
    // 3 = 0.93.
    transpositions /= 2;
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

}  // namespace

// Boolean words are made up here without texts, so they stay in the bracketed list even in long
// help. Types other than Boolean and Choice yield an empty list, which callers read as "nothing to
// show".
std::vector<PossibleValue> possible_values_of(const Arg& arg) {
    if (arg.value_type == ValueType::Boolean) {
        return {PossibleValue{"true", {}, false}, PossibleValue{"false", {}, false}};
    }
    if (arg.value_type == ValueType::Choice) {
        return arg.possible_values;
    }
    return {};
}

std::string arg_display(const Arg& arg) {
    return arg_styled(arg).plain();
}

// Hidden arguments do not count, since their longer texts would not be shown. The result also
// picks the wording of the help switch, so it must agree with what render_help prints.
bool has_long_help(const CommandView& view) {
    if (!view.command->long_about.empty()) {
        return true;
    }
    return std::any_of(view.args.begin(), view.args.end(), [](const Arg* a) {
        return !a->hidden && (!a->long_help.empty() || pv_has_help(*a));
    });
}

StyledText render_usage(const CommandView& view) {
    StyledText out;
    bool first = true;
    for (const std::string& part : view.path) {
        if (!first) {
            out.append(" ");
        }
        first = false;
        out.append(part, Style::Literal);
    }
    // Help and version are left out because the tag would otherwise appear even on commands with
    // no other option. Required options do not count either: they are spelled out next.
    const bool options_tag = std::any_of(view.args.begin(), view.args.end(), [](const Arg* a) {
        return !a->is_positional() && a->kind != ArgKind::Help && a->kind != ArgKind::Version &&
               !a->hidden && !a->required;
    });
    if (options_tag) {
        out.append(" [OPTIONS]");
    }
    for (const Arg* a : view.args) {
        if (!a->is_positional() && a->required && !a->hidden) {
            out.append(" ");
            out.append(arg_styled(*a));
        }
    }
    for (const Arg* a : view.args) {
        if (a->is_positional() && !a->hidden) {
            out.append(" ").append(positional_form(*a, a->required));
        }
    }
    // Angle brackets when a subcommand must be given, square ones when the command also runs
    // alone.
    if (!view.command->subcommands.empty()) {
        out.append(view.command->subcommand_required ? " <COMMAND>" : " [COMMAND]");
    }
    return out;
}

StyledText render_help(const CommandView& view, bool long_form) {
    const Command& command = *view.command;
    // Without longer texts, --help gives the same compact layout as -h.
    const bool use_long = long_form && has_long_help(view);
    StyledText out;

    // An argument's longer text alone can turn use_long on, so the command's own long text may
    // still be empty and the short one is used.
    const std::string& about =
        use_long && !command.long_about.empty() ? command.long_about : command.about;
    if (!about.empty()) {
        out.append(about);
        if (!command.aliases.empty()) {
            std::string names;
            for (const std::string& alias : command.aliases) {
                names += names.empty() ? alias : ", " + alias;
            }
            out.append(" [aliases: " + names + "]");
        }
        out.append("\n\n");
    }
    out.append("Usage:", Style::Header);
    out.append(" ");
    out.append(render_usage(view));
    out.append("\n\n");

    bool first = true;
    // Puts a blank line between sections. The first needs none because the usage line has already
    // ended with one.
    auto heading = [&](std::string_view title) {
        if (!first) {
            out.append("\n\n");
        }
        first = false;
        out.append(std::string(title) + ":", Style::Header);
        out.append("\n");
    };
    if (!command.subcommands.empty()) {
        heading("Commands");
        write_subcommands(out, command);
    }
    const auto positionals = visible(view, true);
    if (!positionals.empty()) {
        heading("Arguments");
        write_args(out, view, positionals, use_long);
    }
    const auto options = visible(view, false);
    if (!options.empty()) {
        heading("Options");
        write_args(out, view, options, use_long);
    }
    // Trims whatever blank space the last section left, so the screen ends with exactly one
    // newline.
    out.trim_end();
    out.append("\n");
    return out;
}

StyledText render_error(const StyledText& message, const std::vector<StyledText>& tips,
                        const CommandView* usage_of) {
    StyledText out;
    out.append("error:", Style::Error);
    out.append(" ");
    out.append(message);
    for (std::size_t i = 0; i < tips.size(); ++i) {
        // A blank line sets the tips off from the message; further tips follow directly below one
        // another.
        out.append(i == 0 ? "\n\n  " : "\n  ");
        out.append("tip:", Style::Valid);
        out.append(" ");
        out.append(tips[i]);
    }
    if (usage_of != nullptr) {
        out.append("\n\n");
        out.append("Usage:", Style::Header);
        out.append(" ");
        out.append(render_usage(*usage_of));
    }
    out.append("\n\nFor more information, try '");
    out.append("--help", Style::Literal);
    out.append("'.\n");
    return out;
}

// Scores each candidate with jaro and keeps those strictly above 0.7. "isue" against "issue" gives
// (4/4 + 4/5 + 1) / 3 = 0.93 and is kept. The sort is ascending and stable, so the best match
// comes last and equal scores keep the candidates' order.
std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates) {
    std::vector<std::pair<double, std::string>> scored;
    for (const std::string& c : candidates) {
        const double score = jaro(word, c);
        if (score > 0.7) {
            scored.emplace_back(score, c);
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (auto& [score, name] : scored) {
        out.push_back(std::move(name));
    }
    return out;
}

}  // namespace qorm::cli::grammar
