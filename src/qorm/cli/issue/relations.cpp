// Verbs about what an issue belongs to or holds: sprint, tag, link, unlink,
// attachment.

#include <utility>

#include "qorm/cli/issue/verb.hpp"

namespace qorm::cli {

namespace g = grammar;
using namespace issue_verb;

g::Command& IssueLinkArgs::augment_args(g::Command& command) {
    command.arg(issue_id_arg("Source issue"));
    // Typed as --type but looked up as link_type. When it is left out, the reader still gets
    // "relates".
    command.arg(g::option("link_type", "Link type (e.g. \"relates\", \"depends on\", \"subtask of\")")
                    .with_long("type")
                    .with_default("relates"));
    command.arg(g::positional("target_id", "Target issue id").make_required());
    command.arg(json_flag(kJsonEnvelope));
    return command;
}

// Fills the record by position, in the order issue_id, link_type, target_id, json. Each text is
// either required or has a default, so no optional read is needed.
IssueLinkArgs IssueLinkArgs::from_arg_matches(const g::Matches& m) {
    return {m.text("issue_id"), m.text("link_type"), m.text("target_id"), m.flag("json")};
}

// Reads from m, the matches of the chosen subcommand, because the arguments are registered on add
// and remove and not on `tag` itself.
IssueTagCommands IssueTagCommands::from_arg_matches(const g::Matches& tag) {
    const auto [name, m] = tag.chosen_subcommand();
    if (name == "add") {
        // The outer braces build IssueTagCommands, Add selects the variant alternative, and the
        // inner braces fill its args. `tag add DEMO-1 urgent` gives Add with "DEMO-1", "urgent"
        // and false.
        return {Add{{m->text("issue_id"), m->text("tag"), m->flag("json")}}};
    }
    if (name == "remove") {
        return {Remove{{m->text("issue_id"), m->text("tag"), m->flag("json")}}};
    }
    // Must not return, since the function has no value to give after this point.
    g::throw_unrecognized_subcommand(name);
}

// The branches mirror the subcommands registered by the attachment verb further down. A subcommand
// added there without a branch here would parse and then end in the throw.
IssueAttachmentCommands IssueAttachmentCommands::from_arg_matches(const g::Matches& attachment) {
    const auto [name, m] = attachment.chosen_subcommand();
    if (name == "list") {
        return {List{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "add") {
        return {Add{{m->text("issue_id"), m->path("file")}}};
    }
    if (name == "get") {
        // The output path is read as an optional because its option is neither required nor given
        // a default; the other two are required positionals.
        return {Get{{m->text("issue_id"), m->text("name"), m->optional_path("output")}}};
    }
    if (name == "remove") {
        return {Remove{{m->text("issue_id"), m->text("attachment_id")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

namespace issue_verb {

using I = IssueCommands;

namespace {

// Does for sprint what the from_arg_matches members do for tag and attachment. Show reads a single
// issue_id, while set reads the list issue_ids, so the two branches use different ids.
IssueSprintCommands read_sprint(const g::Matches& sprint) {
    const auto [name, m] = sprint.chosen_subcommand();
    if (name == "show") {
        return {IssueSprintCommands::Show{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "set") {
        // Board and sprint stay unset when not typed. They have the same type, so their order here
        // has to follow IssueSprintSetArgs.
        return {IssueSprintCommands::Set{
            {m->texts("issue_ids"), m->optional_text("board"), m->optional_text("sprint"), m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace

const Verb sprint{
    "sprint",
    [] {
        g::Command command("sprint", "Show or update sprint membership for an issue");
        // read_sprint has no branch for a missing subcommand, so the grammar demands one.
        command.require_subcommand();
        command.subcommand(g::Command("show", "Show sprints an issue belongs to")
                               .arg(issue_id_arg())
                               .arg(json_flag("Emit JSON instead of a marker-list")));
        // The ids are both required and multiple, which is why a parsed record has at least one.
        // The fallbacks in the help are not grammar defaults, so nothing is filled in at parse
        // time.
        command.subcommand(
            g::Command("set", "Assign one or more issues to a sprint")
                .arg(g::positional("issue_ids").make_required().make_multiple())
                .arg(g::option("board", "Board name (defaults to the `board` config value)"))
                .arg(g::option("sprint",
                               "Sprint name (defaults to `default_sprint` config, then the board's current sprint)"))
                .arg(json_flag(kJsonEnvelope)));
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Sprint{read_sprint(m)}}; },
};

const Verb tag{
    "tag",
    [] {
        g::Command command("tag", "Add or remove a tag on an issue");
        command.require_subcommand();
        // Both subcommands take the same arguments and differ only in name and help. std::pair
        // deduces const char* from the literals, whatever their length, so the two elements have
        // one type, which a braced list in a range-for needs.
        for (auto [name, about] : {std::pair{"add", "Add a tag (creates the tag if it does not exist)"},
                                   std::pair{"remove", "Remove a tag from the issue"}}) {
            command.subcommand(g::Command(name, about)
                                   .arg(issue_id_arg())
                                   .arg(g::positional("tag").make_required())
                                   .arg(json_flag(kJsonEnvelope)));
        }
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Tag{IssueTagCommands::from_arg_matches(m)}}; },
};

const Verb link{
    "link",
    [] {
        // Named because augment_args needs an lvalue; the finished command is then returned by
        // value.
        g::Command command("link", "Link or unlink an issue to another issue");
        IssueLinkArgs::augment_args(command);
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Link{IssueLinkArgs::from_arg_matches(m)}}; },
};

const Verb unlink{
    "unlink",
    [] {
        // Shares its whole grammar with link, default included. `unlink` without a type therefore
        // records "relates", and the record cannot tell that from a typed "relates".
        g::Command command("unlink", "Remove a link from an issue");
        IssueLinkArgs::augment_args(command);
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Unlink{IssueLinkArgs::from_arg_matches(m)}}; },
};

const Verb attachment{
    "attachment",
    [] {
        g::Command command("attachment", "Manage attachments on an issue");
        command.require_subcommand();
        command.subcommand(
            g::Command("list", "List attachments on an issue").arg(issue_id_arg()).arg(json_flag(kJsonTable)));
        // The Path value type goes with the path read in from_arg_matches, so the two have to
        // change together.
        command.subcommand(
            g::Command("add", "Upload a local file as an attachment")
                .arg(issue_id_arg())
                .arg(g::positional("file", "Local file path to upload", g::ValueType::Path).make_required()));
        command.subcommand(
            g::Command("get", "Download an attachment by name to a local file or directory")
                .arg(issue_id_arg())
                .arg(g::positional("name", "Attachment filename (as shown by `attachment list`)").make_required())
                .arg(g::option("output", "Destination path; defaults to `./<name>` in the current directory",
                               g::ValueType::Path)));
        // Takes the id, whereas get takes the filename; the help of both points to `attachment
        // list` as the source. There is no `yes` flag on this subcommand.
        command.subcommand(
            g::Command("remove", "Delete an attachment by id")
                .arg(issue_id_arg())
                .arg(g::positional("attachment_id", "Attachment id (from `attachment list`)").make_required()));
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Attachment{IssueAttachmentCommands::from_arg_matches(m)}}; },
};

}  // namespace issue_verb
}  // namespace qorm::cli
