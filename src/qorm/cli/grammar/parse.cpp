#include "qorm/cli/grammar/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "qorm/cli/grammar/help.hpp"

namespace qorm::cli::grammar {

namespace {

// Thrown inside the parser to end it with help, version or a usage error.
struct Stop {
    Exit exit;
};

Stop usage_error(const StyledText& message, const std::vector<StyledText>& tips,
                 const CommandView* usage_of) {
    return Stop{Exit{Stream::Stderr, 2, render_error(message, tips, usage_of)}};
}

std::string lossy(std::string_view bytes) {
    return base::text::from_utf8_lossy(bytes);
}

// Decimal integers the way the standard library of the original tool reads them:
// optional sign, ASCII digits only, no base prefixes, overflow is an error.
std::optional<std::string> parse_signed(std::string_view s, std::int64_t& out) {
    if (s.empty()) {
        return "cannot parse integer from empty string";
    }
    if ((s[0] == '+' || s[0] == '-') && s.size() == 1) {
        return "invalid digit found in string";
    }
    bool negative = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return "invalid digit found in string";
        }
        const int digit = c - '0';
        if (!negative) {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return "number too large to fit in target type";
            }
            value = value * 10 + digit;
        } else {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
                return "number too small to fit in target type";
            }
            value = value * 10 - digit;
        }
    }
    out = value;
    return std::nullopt;
}

std::optional<std::string> parse_unsigned(std::string_view s, std::uint64_t& out) {
    if (s.empty()) {
        return "cannot parse integer from empty string";
    }
    if ((s[0] == '+' || s[0] == '-') && s.size() == 1) {
        return "invalid digit found in string";
    }
    if (s[0] == '+') {
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return "invalid digit found in string";
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return "number too large to fit in target type";
        }
        value = value * 10 + digit;
    }
    out = value;
    return std::nullopt;
}

struct Level {
    CommandView view;
    Matches matches;
    std::size_t next_positional = 0;
    bool saw_word = false;
    bool trailing = false;           // after "--"
    std::vector<std::string> typed;  // ids in the order first typed
};

class Parser {
public:
    Parser(const Command& root, std::span<const std::string> argv) : root_(root), words_(argv) {}

    Matches run() {
        levels_.push_back(Level{root_view(root_), {}, 0, false, false, {}});
        for (at_ = 1; at_ < words_.size(); ++at_) {
            const std::string& word = words_[at_];
            Level& level = levels_.back();
            level.saw_word = true;
            if (!level.trailing && word == "--") {
                level.trailing = true;
            } else if (!level.trailing && word.starts_with("--")) {
                long_word(word);
            } else if (!level.trailing && word.size() > 1 && word[0] == '-') {
                short_word(word);
            } else {
                plain_word(word);
            }
        }
        for (std::size_t i = levels_.size(); i-- > 0;) {
            validate(levels_[i]);
        }
        unify_globals();
        for (Level& level : levels_) {
            fill_defaults(level);
        }
        return nest();
    }

private:
    Level& current() { return levels_.back(); }

    const Arg* find_long(std::string_view name) {
        for (const Arg* a : current().view.args) {
            if (!a->long_name.empty() && a->long_name == name) {
                return a;
            }
        }
        return nullptr;
    }

    const Arg* find_short(char c) {
        for (const Arg* a : current().view.args) {
            if (a->short_name != 0 && a->short_name == c) {
                return a;
            }
        }
        return nullptr;
    }

    std::vector<const Arg*> positionals(const Level& level) const {
        std::vector<const Arg*> out;
        for (const Arg* a : level.view.args) {
            if (a->is_positional()) {
                out.push_back(a);
            }
        }
        return out;
    }

    void long_word(std::string_view word) {
        std::string_view body = word.substr(2);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        std::optional<std::string_view> attached;
        if (eq != std::string_view::npos) {
            attached = body.substr(eq + 1);
        }
        const Arg* arg = find_long(name);
        if (arg == nullptr) {
            unknown_long(name);
        }
        take(*arg, attached, false);
    }

    void short_word(std::string_view word) {
        for (std::size_t j = 1; j < word.size(); ++j) {
            const char c = word[j];
            const Arg* arg = find_short(c);
            if (arg == nullptr) {
                unknown_short(word, j);
            }
            std::string_view rest = word.substr(j + 1);
            if (arg->kind == ArgKind::Option) {
                if (rest.empty()) {
                    take(*arg, std::nullopt, true);
                } else {
                    if (rest.front() == '=') {
                        rest.remove_prefix(1);
                    }
                    take(*arg, rest, true);
                }
                return;
            }
            std::optional<std::string_view> attached;
            if (!rest.empty() && rest.front() == '=') {
                attached = rest.substr(1);
            }
            take(*arg, attached, true);
        }
    }

    void plain_word(const std::string& word) {
        Level& level = current();
        const Command& command = *level.view.command;
        const auto slots = positionals(level);
        if (!command.subcommands.empty() && !level.trailing) {
            if (const Command* sub = command.find_subcommand(word)) {
                level.matches.subcommand_name = sub->name;
                CommandView view = level.view.child(*sub);
                levels_.push_back(Level{std::move(view), {}, 0, false, false, {}});
                return;
            }
            if (slots.empty()) {
                unrecognized_subcommand(word);
            }
        }
        if (level.next_positional >= slots.size()) {
            StyledText message("unexpected argument '");
            message.append(lossy(word), Style::Invalid).append("' found");
            throw usage_error(message, {}, &level.view);
        }
        const Arg& arg = *slots[level.next_positional];
        record(arg, parse_value(arg, word));
        if (!arg.multiple) {
            ++level.next_positional;
        }
    }

    void take(const Arg& arg, std::optional<std::string_view> attached, bool from_short) {
        Level& level = current();
        switch (arg.kind) {
            case ArgKind::Help:
                if (attached) {
                    too_many_values(arg, *attached, from_short);
                }
                throw Stop{Exit{Stream::Stdout, 0, render_help(level.view, !from_short)}};
            case ArgKind::Version:
                if (attached) {
                    too_many_values(arg, *attached, from_short);
                }
                throw Stop{Exit{Stream::Stdout, 0,
                                StyledText(root_.name + " " + root_.version.value_or("") + "\n")}};
            case ArgKind::Flag:
            case ArgKind::Count:
                if (attached) {
                    too_many_values(arg, *attached, from_short);
                }
                record(arg, std::nullopt);
                return;
            case ArgKind::Option: {
                std::string_view value;
                if (attached) {
                    value = *attached;
                } else if (at_ + 1 < words_.size() && !looks_like_option(words_[at_ + 1])) {
                    value = words_[++at_];
                } else {
                    throw value_error(arg, "", possible_value_names(arg));
                }
                record(arg, parse_value(arg, value));
                return;
            }
            case ArgKind::Positional:
                break;
        }
    }

    static bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

    void record(const Arg& arg, std::optional<Value> value) {
        Level& level = current();
        ArgMatch& match = level.matches.args[arg.id];
        if (match.source == Source::CommandLine) {
            if (!arg.multiple && arg.kind != ArgKind::Count) {
                StyledText message("the argument '");
                message.append(arg_display(arg), Style::Invalid).append("' cannot be used multiple times");
                throw usage_error(message, {}, &level.view);
            }
        } else {
            match = ArgMatch{};
            match.source = Source::CommandLine;
            level.typed.push_back(arg.id);
        }
        ++match.occurrences;
        if (value) {
            match.values.push_back(std::move(*value));
        }
    }

    Value parse_value(const Arg& arg, std::string_view word) const {
        if (arg.value_type == ValueType::Path) {
            if (word.empty()) {
                throw value_error(arg, "", {});
            }
            return std::filesystem::path(std::string(word));
        }
        if (!base::text::is_valid_utf8(word)) {
            throw usage_error(StyledText("invalid UTF-8 was detected in one or more arguments"), {},
                              &levels_.back().view);
        }
        switch (arg.value_type) {
            case ValueType::Text:
                return std::string(word);
            case ValueType::Unsigned32: {
                std::int64_t n = 0;
                if (auto failure = parse_signed(word, n)) {
                    throw validation_error(arg, word, *failure);
                }
                if (n < 0 || n > 0xFFFFFFFFLL) {
                    throw validation_error(arg, word, fmt::format("{} is not in 0..=4294967295", n));
                }
                return static_cast<std::uint64_t>(n);
            }
            case ValueType::Unsigned64: {
                std::uint64_t n = 0;
                if (auto failure = parse_unsigned(word, n)) {
                    throw validation_error(arg, word, *failure);
                }
                return n;
            }
            case ValueType::Signed64: {
                std::int64_t n = 0;
                if (auto failure = parse_signed(word, n)) {
                    throw validation_error(arg, word, *failure);
                }
                return n;
            }
            case ValueType::Boolean:
                if (word == "true") {
                    return true;
                }
                if (word == "false") {
                    return false;
                }
                throw value_error(arg, word, possible_value_names(arg));
            case ValueType::Choice:
                for (const PossibleValue& pv : arg.possible_values) {
                    if (pv.name == word) {
                        return std::string(word);
                    }
                }
                throw value_error(arg, word, possible_value_names(arg));
            case ValueType::Path:
                break;
        }
        return std::string(word);
    }

    static std::vector<std::string> possible_value_names(const Arg& arg) {
        std::vector<std::string> names;
        for (const PossibleValue& pv : possible_values_of(arg)) {
            if (!pv.hidden) {
                names.push_back(pv.name);
            }
        }
        return names;
    }

    static Stop value_error(const Arg& arg, std::string_view word, const std::vector<std::string>& values) {
        StyledText message;
        if (word.empty()) {
            message.append("a value is required for '");
            message.append(arg_display(arg), Style::Invalid);
            message.append("' but none was supplied");
        } else {
            message.append("invalid value '");
            message.append(lossy(word), Style::Invalid);
            message.append("' for '");
            message.append(arg_display(arg), Style::Literal);
            message.append("'");
        }
        if (!values.empty()) {
            message.append("\n  [possible values: ");
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i != 0) {
                    message.append(", ");
                }
                message.append(values[i], Style::Valid);
            }
            message.append("]");
        }
        std::vector<StyledText> tips;
        if (!word.empty()) {
            auto close = similar(word, values);
            if (!close.empty()) {
                StyledText tip("a similar value exists: '");
                tip.append(close.back(), Style::Valid).append("'");
                tips.push_back(std::move(tip));
            }
        }
        return usage_error(message, tips, nullptr);
    }

    static Stop validation_error(const Arg& arg, std::string_view word, const std::string& reason) {
        StyledText message("invalid value '");
        message.append(lossy(word), Style::Invalid);
        message.append("' for '");
        message.append(arg_display(arg), Style::Literal);
        message.append("': " + reason);
        return usage_error(message, {}, nullptr);
    }

    [[noreturn]] void too_many_values(const Arg& arg, std::string_view value, bool from_short) {
        StyledText message("unexpected value '");
        message.append(lossy(value), Style::Invalid);
        message.append("' for '");
        message.append(from_short ? std::string("-") + arg.short_name : "--" + arg.long_name, Style::Literal);
        message.append("' found; no more were expected");
        throw usage_error(message, {}, &current().view);
    }

    [[noreturn]] void unknown_long(std::string_view name) {
        const Level& level = current();
        const std::string shown = "--" + lossy(name);
        std::vector<std::string> longs;
        for (const Arg* a : level.view.args) {
            if (!a->hidden && !a->long_name.empty()) {
                longs.push_back(a->long_name);
            }
        }
        std::vector<StyledText> tips;
        auto close = similar(name, longs);
        if (!close.empty()) {
            StyledText tip("a similar argument exists: '");
            tip.append("--" + close.back(), Style::Valid).append("'");
            tips.push_back(std::move(tip));
        } else if (!positionals(level).empty()) {
            tips.push_back(pass_as_value_tip(shown));
        }
        StyledText message("unexpected argument '");
        message.append(shown, Style::Invalid).append("' found");
        throw usage_error(message, tips, &level.view);
    }

    [[noreturn]] void unknown_short(std::string_view word, std::size_t j) {
        const Level& level = current();
        std::string shown = "-";
        if (static_cast<unsigned char>(word[j]) < 0x80) {
            shown += word[j];
        } else {
            shown += lossy(word.substr(j));
        }
        std::vector<StyledText> tips;
        if (!positionals(level).empty()) {
            tips.push_back(pass_as_value_tip(shown));
        }
        StyledText message("unexpected argument '");
        message.append(shown, Style::Invalid).append("' found");
        throw usage_error(message, tips, &level.view);
    }

    static StyledText pass_as_value_tip(const std::string& shown) {
        StyledText tip("to pass '");
        tip.append(shown, Style::Valid).append("' as a value, use '");
        tip.append("-- " + shown, Style::Valid).append("'");
        return tip;
    }

    [[noreturn]] void unrecognized_subcommand(std::string_view word) {
        const Level& level = current();
        std::vector<std::string> names;
        for (const Command& sub : level.view.command->subcommands) {
            names.push_back(sub.name);
            names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
        }
        std::vector<StyledText> tips;
        auto close = similar(word, names);
        if (!close.empty()) {
            StyledText tip(close.size() == 1 ? "a similar subcommand exists: " : "some similar subcommands exist: ");
            for (std::size_t i = 0; i < close.size(); ++i) {
                if (i != 0) {
                    tip.append(", ");
                }
                tip.append("'").append(close[i], Style::Valid).append("'");
            }
            tips.push_back(std::move(tip));
        }
        StyledText message("unrecognized subcommand '");
        message.append(lossy(word), Style::Invalid).append("'");
        throw usage_error(message, tips, &level.view);
    }

    const Arg* arg_by_id(const Level& level, std::string_view id) const {
        for (const Arg* a : level.view.args) {
            if (a->id == id) {
                return a;
            }
        }
        return nullptr;
    }

    bool typed(const Level& level, std::string_view id) const {
        const ArgMatch* m = level.matches.find(id);
        return m != nullptr && m->source == Source::CommandLine;
    }

    void validate(const Level& level) const {
        const Command& command = *level.view.command;
        if (level.matches.subcommand_name.empty()) {
            if (command.help_when_empty && !level.saw_word) {
                throw Stop{Exit{Stream::Stderr, 2, render_help(level.view, false)}};
            }
            if (command.subcommand_required) {
                StyledText message("'");
                message.append(level.view.display_path(), Style::Invalid);
                message.append("' requires a subcommand but one was not provided\n  [subcommands: ");
                for (std::size_t i = 0; i < command.subcommands.size(); ++i) {
                    if (i != 0) {
                        message.append(", ");
                    }
                    message.append(command.subcommands[i].name, Style::Valid);
                }
                message.append("]");
                throw usage_error(message, {}, &level.view);
            }
        }

        // A conflict holds whichever of the two declares it.
        for (const std::string& id : level.typed) {
            const Arg* arg = arg_by_id(level, id);
            std::vector<const Arg*> against;
            for (const std::string& other_id : level.typed) {
                if (other_id == id) {
                    continue;
                }
                const Arg* other = arg_by_id(level, other_id);
                const bool declared =
                    std::find(arg->conflicts_with.begin(), arg->conflicts_with.end(), other_id) !=
                        arg->conflicts_with.end() ||
                    std::find(other->conflicts_with.begin(), other->conflicts_with.end(), id) !=
                        other->conflicts_with.end();
                if (declared) {
                    against.push_back(other);
                }
            }
            if (against.empty()) {
                continue;
            }
            StyledText message("the argument '");
            message.append(arg_display(*arg), Style::Invalid).append("' cannot be used with");
            if (against.size() == 1) {
                message.append(" '").append(arg_display(*against[0]), Style::Invalid).append("'");
            } else {
                message.append(":");
                for (const Arg* other : against) {
                    message.append("\n  ").append(arg_display(*other), Style::Invalid);
                }
            }
            throw usage_error(message, {}, &level.view);
        }

        std::vector<const Arg*> missing;
        for (bool want_positional : {false, true}) {
            for (const Arg* a : level.view.args) {
                if (a->required && a->is_positional() == want_positional && !typed(level, a->id) &&
                    !a->env_value) {
                    missing.push_back(a);
                }
            }
        }
        if (!missing.empty()) {
            StyledText message("the following required arguments were not provided:");
            for (const Arg* a : missing) {
                message.append("\n  ").append(arg_display(*a), Style::Valid);
            }
            throw usage_error(message, {}, &level.view);
        }
    }

    // A global typed at several levels takes its deepest value; untyped, it
    // falls back to its variable; the outcome is recorded at every level.
    void unify_globals() {
        std::set<std::string, std::less<>> ids;
        for (const Level& level : levels_) {
            for (const Arg* a : level.view.args) {
                if (a->global) {
                    ids.insert(a->id);
                }
            }
        }
        for (const std::string& id : ids) {
            std::optional<ArgMatch> chosen;
            for (const Level& level : levels_) {
                if (typed(level, id)) {
                    chosen = *level.matches.find(id);
                }
            }
            if (!chosen) {
                const Arg* global = nullptr;
                for (const Level& level : levels_) {
                    if (const Arg* a = arg_by_id(level, id); a != nullptr && a->global) {
                        global = a;
                        break;
                    }
                }
                chosen = fallback(*global);
            }
            for (Level& level : levels_) {
                if (arg_by_id(level, id) == nullptr) {
                    continue;
                }
                if (chosen) {
                    level.matches.args[id] = *chosen;
                } else {
                    level.matches.args.erase(id);
                }
            }
        }
    }

    // The value of an untyped argument: its variable, else its default; flags
    // and counts are always recorded.
    std::optional<ArgMatch> fallback(const Arg& arg) const {
        if (arg.env_value) {
            ArgMatch m;
            m.source = Source::Env;
            if (arg.takes_value()) {
                m.values.push_back(parse_value(arg, *arg.env_value));
            }
            return m;
        }
        if (arg.kind == ArgKind::Flag || arg.kind == ArgKind::Count) {
            return ArgMatch{};
        }
        if (arg.takes_value() && arg.default_value) {
            ArgMatch m;
            m.values.push_back(parse_value(arg, *arg.default_value));
            return m;
        }
        return std::nullopt;
    }

    void fill_defaults(Level& level) const {
        for (const Arg* a : level.view.args) {
            if (a->global || a->kind == ArgKind::Help || a->kind == ArgKind::Version ||
                level.matches.find(a->id) != nullptr) {
                continue;
            }
            if (auto m = fallback(*a)) {
                level.matches.args[a->id] = std::move(*m);
            }
        }
    }

    Matches nest() {
        for (std::size_t i = levels_.size() - 1; i > 0; --i) {
            levels_[i - 1].matches.subcommand = std::make_unique<Matches>(std::move(levels_[i].matches));
        }
        return std::move(levels_.front().matches);
    }

    const Command& root_;
    std::span<const std::string> words_;
    std::size_t at_ = 0;
    std::vector<Level> levels_;
};

}  // namespace

ParseResult parse(const Command& root, std::span<const std::string> argv) {
    try {
        return Parser(root, argv).run();
    } catch (Stop& stop) {
        return std::move(stop.exit);
    }
}

Exit read_failure(const Command& root, std::string_view message) {
    const CommandView view = root_view(root);
    return Exit{Stream::Stderr, 2, render_error(StyledText(message), {}, &view)};
}

}  // namespace qorm::cli::grammar
