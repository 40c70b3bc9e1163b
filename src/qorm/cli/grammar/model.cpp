/*
 * Builds the command tree and computes what is in scope at each level of it. The free functions
 * create arguments and the chained setters refine them in place; Command collects arguments and
 * subcommands by value. A CommandView then gathers pointers to the arguments usable at one
 * command, and its order settles who owns a contested switch name. Views borrow from the tree, so
 * it must be complete before they are made and must outlive them.
 */
#include "qorm/cli/grammar/model.hpp"

#include <algorithm>
#include <utility>

namespace qorm::cli::grammar {

namespace {

std::string kebab(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

// Converts ASCII letters only, so the result does not depend on the locale: "base_url" becomes
// "BASE_URL".
std::string upper(std::string id) {
    for (char& c : id) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return id;
}

// One shared object for all views, created on first use. Its address stays the same, which
// short_of and long_of need because they compare arguments by address.
const Arg& help_arg() {
    static const Arg arg = [] {
        Arg a;
        a.id = "help";
        a.kind = ArgKind::Help;
        a.short_name = 'h';
        a.long_name = "help";
        return a;
    }();
    return arg;
}

const Arg& version_arg() {
    static const Arg arg = [] {
        Arg a;
        a.id = "version";
        a.kind = ArgKind::Version;
        a.short_name = 'V';
        a.long_name = "version";
        a.help = "Print version";
        return a;
    }();
    return arg;
}

bool defines_id(const Command& command, std::string_view id) {
    return std::any_of(command.args.begin(), command.args.end(),
                       [&](const Arg& a) { return a.id == id; });
}

// Visits a command before its subcommands. Each child view is derived from its parent's, which is
// how globals travel down; it is a temporary, so visit must not keep a reference to it.
void walk_from(const CommandView& view, const std::function<void(const CommandView&)>& visit) {
    visit(view);
    for (const Command& sub : view.command->subcommands) {
        walk_from(view.child(sub), visit);
    }
}

}  // namespace

Arg& Arg::with_short(char c) {
    short_name = c;
    return *this;
}

Arg& Arg::with_long(std::string name) {
    long_name = std::move(name);
    return *this;
}

Arg& Arg::with_value_name(std::string name) {
    value_name = std::move(name);
    return *this;
}

Arg& Arg::with_type(ValueType type) {
    value_type = type;
    return *this;
}

// Also switches the type to Choice, since possible_values_of ignores the list for other types.
Arg& Arg::with_values(std::vector<PossibleValue> values) {
    value_type = ValueType::Choice;
    possible_values = std::move(values);
    return *this;
}

Arg& Arg::with_default(std::string value) {
    default_value = std::move(value);
    return *this;
}

Arg& Arg::with_env(std::string name, std::optional<std::string> value) {
    env = std::move(name);
    // An empty variable counts as unset, but the name is kept so that help can still mention it.
    if (value && !value->empty()) {
        env_value = std::move(value);
    } else {
        env_value.reset();
    }
    return *this;
}

Arg& Arg::with_conflicts(std::initializer_list<std::string_view> ids) {
    for (std::string_view other : ids) {
        conflicts_with.emplace_back(other);
    }
    return *this;
}

Arg& Arg::make_required() {
    required = true;
    return *this;
}

Arg& Arg::make_multiple() {
    multiple = true;
    return *this;
}

Arg& Arg::make_hidden() {
    hidden = true;
    return *this;
}

Arg& Arg::make_global() {
    global = true;
    return *this;
}

Arg flag(std::string id, std::string help) {
    Arg a;
    a.kind = ArgKind::Flag;
    // The names are derived before id is moved from; the same order matters in option and
    // positional. "dry_run" gives the long name "dry-run".
    a.long_name = kebab(id);
    a.id = std::move(id);
    a.help = std::move(help);
    return a;
}

Arg count(std::string id, std::string help) {
    Arg a = flag(std::move(id), std::move(help));
    a.kind = ArgKind::Count;
    return a;
}

Arg option(std::string id, std::string help, ValueType type) {
    Arg a;
    a.kind = ArgKind::Option;
    a.long_name = kebab(id);
    a.value_name = upper(id);
    a.id = std::move(id);
    a.help = std::move(help);
    a.value_type = type;
    return a;
}

Arg positional(std::string id, std::string help, ValueType type) {
    Arg a;
    a.kind = ArgKind::Positional;
    a.value_name = upper(id);
    a.id = std::move(id);
    a.help = std::move(help);
    a.value_type = type;
    return a;
}

Command::Command(std::string name_, std::string about_)
    : name(std::move(name_)), about(std::move(about_)) {}

Command& Command::arg(Arg a) {
    args.push_back(std::move(a));
    return *this;
}

// The command is stored by value, and growing the vector may move its siblings, so pointers and
// views taken earlier must not be used afterwards.
Command& Command::subcommand(Command c) {
    subcommands.push_back(std::move(c));
    return *this;
}

Command& Command::with_alias(std::string alias) {
    aliases.push_back(std::move(alias));
    return *this;
}

Command& Command::with_long_about(std::string text) {
    long_about = std::move(text);
    return *this;
}

Command& Command::require_subcommand() {
    subcommand_required = true;
    // Set together with the requirement, so a caller gets both settings from this one call.
    help_when_empty = true;
    return *this;
}

// Matches a name or alias exactly, without prefixes; the first hit in declaration order wins, and
// null means no match.
const Command* Command::find_subcommand(std::string_view word) const {
    for (const Command& sub : subcommands) {
        if (sub.name == word ||
            std::find(sub.aliases.begin(), sub.aliases.end(), word) != sub.aliases.end()) {
            return &sub;
        }
    }
    return nullptr;
}

CommandView CommandView::child(const Command& sub) const {
    CommandView view;
    view.command = &sub;
    view.path = path;
    view.path.push_back(sub.name);
    // Own arguments go first, then inherited globals, then help and version. This order gives the
    // command's own switches precedence when names clash.
    for (const Arg& a : sub.args) {
        view.args.push_back(&a);
    }
    // Globals reach every level below the one that declares them; a command's
    // own argument with the same id takes the global's place.
    for (const Arg* a : args) {
        if (a->global && !defines_id(sub, a->id)) {
            view.args.push_back(a);
        }
    }
    view.args.push_back(&help_arg());
    if (sub.version) {
        view.args.push_back(&version_arg());
    }
    return view;
}

std::string CommandView::display_path() const {
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty()) {
            out += ' ';
        }
        out += part;
    }
    return out;
}

// Returns the letter only if no earlier argument in the view has it. When a command's own argument
// and an inherited global share a letter, the global gets 0 and remains reachable by its long
// name, if it has one.
char CommandView::short_of(const Arg& arg) const {
    if (arg.short_name == 0) {
        return 0;
    }
    for (const Arg* a : args) {
        if (a == &arg) {
            return arg.short_name;
        }
        if (a->short_name == arg.short_name) {
            return 0;
        }
    }
    return arg.short_name;
}

// The same rule for long names, with an empty view for a name already taken. The result points
// into arg.
std::string_view CommandView::long_of(const Arg& arg) const {
    if (arg.long_name.empty()) {
        return {};
    }
    for (const Arg* a : args) {
        if (a == &arg) {
            break;
        }
        if (a->long_name == arg.long_name) {
            return {};
        }
    }
    return arg.long_name;
}

// Like child, but with nothing to inherit; the root's globals enter the view as ordinary arguments
// and are passed on from there.
CommandView root_view(const Command& root) {
    CommandView view;
    view.command = &root;
    view.path.push_back(root.name);
    for (const Arg& a : root.args) {
        view.args.push_back(&a);
    }
    view.args.push_back(&help_arg());
    if (root.version) {
        view.args.push_back(&version_arg());
    }
    return view;
}

void walk(const Command& root, const std::function<void(const CommandView&)>& visit) {
    walk_from(root_view(root), visit);
}

}  // namespace qorm::cli::grammar
