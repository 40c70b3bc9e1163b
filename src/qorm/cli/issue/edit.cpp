// Verbs that write an issue: create, update, delete, comment, apply.

#include "qorm/cli/issue/verb.hpp"

namespace qorm::cli::issue_verb {

namespace g = grammar;
using I = IssueCommands;

// A verb bundles its name, a function that builds its grammar and a function that reads its
// matches, which keeps argument ids and their reads side by side. The name appears again in
// g::Command, so a rename has to touch both. The reader spells out its return type because a
// lambda cannot deduce one from a braced list.
const Verb create{
    "create",
    [] {
        return g::Command("create", "Create a new issue")
            .arg(g::option("project", "Project short name (e.g. \"ABC\" for ABC-123 issues)").make_required())
            .arg(g::option("summary", "Issue summary (title)").make_required())
            .arg(g::option("description", "Long description (Markdown supported by YouTrack)"))
            .arg(g::option("description_file",
                           "Read the description from a file (\"-\" for stdin); conflicts with --description")
                     .with_conflicts({"description"}))
            .arg(g::option("issue_type", "Type custom field value (e.g. Bug, Task, Feature)").with_long("type"))
            .arg(g::option("assignee", "Assignee login"))
            .arg(json_flag("Emit JSON instead of a one-line summary"));
    },
    [](const g::Matches& m) -> I {
        // Values follow the struct's field order. Project and summary are required and read as
        // plain text; the others may be missing.
        return {I::Create{{m.text("project"), m.text("summary"), m.optional_text("description"),
                           m.optional_text("description_file"), m.optional_text("issue_type"),
                           m.optional_text("assignee"), m.flag("json")}}};
    },
};

// Beyond the issue id nothing is required, so an invocation without any replacement still parses
// and leaves all the optionals unset.
const Verb update{
    "update",
    [] {
        return g::Command("update", "Update an issue's top-level fields and custom fields")
            .arg(issue_id_arg())
            .arg(g::option("summary", "Replace the summary (title)"))
            .arg(g::option("description", "Replace the description (Markdown supported)"))
            .arg(g::option("description_file",
                           "Read the new description from a file (\"-\" for stdin); conflicts with --description")
                     .with_conflicts({"description"}))
            .arg(g::option("state", "Set the State via the YouTrack command language (e.g. \"In Progress\")"))
            .arg(g::option("priority", "Set Priority"))
            .arg(g::option("issue_type", "Set Type").with_long("type"))
            .arg(g::option("assignee", "Set Assignee login (or \"me\", \"unassigned\")"))
            .arg(json_flag(kJsonConfirmation));
    },
    [](const g::Matches& m) -> I {
        // The type is fetched by its id issue_type, although the user types --type. Seven optional
        // texts in a row mean that a wrong order would compile unnoticed.
        return {I::Update{{m.text("issue_id"), m.optional_text("summary"), m.optional_text("description"),
                           m.optional_text("description_file"), m.optional_text("state"),
                           m.optional_text("priority"), m.optional_text("issue_type"), m.optional_text("assignee"),
                           m.flag("json")}}};
    },
};

// The trailing underscore is there because delete is a keyword; the command itself is still called
// "delete". The state of the yes flag travels with the result, and no prompt happens at this
// stage.
const Verb delete_{
    "delete",
    [] { return g::Command("delete", "Delete an issue").arg(issue_id_arg()).arg(yes()); },
    [](const g::Matches& m) -> I { return {I::Delete{{m.text("issue_id"), m.flag("yes")}}}; },
};

// Words after the id are collected as a list, so `comment ABC-1 done now` gives "done", "now".
// They cannot be combined with --comment_file's value, but leaving out both is accepted by the
// grammar.
const Verb comment{
    "comment",
    [] {
        return g::Command("comment", "Add a comment to an issue")
            .arg(issue_id_arg())
            .arg(g::positional("text").make_multiple().with_conflicts({"comment_file"}))
            .arg(g::option("comment_file",
                           "Read the comment body from a file (\"-\" for stdin); conflicts with the positional text"))
            .arg(json_flag(kJsonEnvelope));
    },
    [](const g::Matches& m) -> I {
        return {I::Comment{{m.text("issue_id"), m.texts("text"), m.optional_text("comment_file"), m.flag("json")}}};
    },
};

// With an open-ended list of ids as the positional, the command has to be an option; it is
// required, so the reader can use text(). One command string goes with all the ids.
const Verb apply{
    "apply",
    [] {
        return g::Command("apply", "Apply a raw YouTrack command-language string to one or more issues")
            .arg(g::positional("issue_ids", "One or more issue ids").make_required().make_multiple())
            .arg(g::option("command",
                           "Raw YouTrack command-language string (e.g. \"state Done\", \"tag wip\", \"for jdoe\")")
                     .with_short('c')
                     .make_required());
    },
    [](const g::Matches& m) -> I { return {I::Apply{{m.texts("issue_ids"), m.text("command")}}}; },
};

}  // namespace qorm::cli::issue_verb
