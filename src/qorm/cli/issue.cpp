/*
 * Builds the grammar of the issue commands and turns a parsed command line into typed values. The
 * two halves meet only through strings: an argument is registered under an id and read back under
 * that id, and a subcommand is recognised by its name. The tree is filled first by
 * augment_subcommands, the command line is parsed against it, and from_arg_matches then descends
 * through the chosen subcommands. The accessor used for reading has to fit the registration: the
 * plain ones go with required or defaulted arguments, the optional ones with arguments that may be
 * absent.
 */
#include "qorm/cli/issue.hpp"

#include <utility>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// These help texts are shared among commands and differ in what --json replaces: a status line, a
// table or a one-line confirmation. Choose the one that fits the command's normal output.
constexpr const char* kJsonEnvelope = "Emit a JSON envelope describing the action instead of a status line";
constexpr const char* kJsonTable = "Emit JSON instead of a table";
constexpr const char* kJsonConfirmation = "Emit JSON instead of a one-line confirmation";
constexpr const char* kFieldHelp =
    "Custom field name (case-sensitive, quote when it contains spaces, e.g. \"AI Agent\")";

// Being required, the id can be read with text() instead of optional_text(). Callers that pass
// nothing register it with an empty help text.
g::Arg issue_id_arg(std::string help = {}) {
    return g::positional("issue_id", std::move(help)).make_required();
}

// The id is the same for every command, so each reader asks for flag("json"); only the help
// differs.
g::Arg json_flag(const char* help) {
    return g::flag("json", help);
}

g::Arg yes() {
    return g::flag("yes", "Skip the confirmation prompt").with_short('y');
}

// The id and the spelling of an option can differ. The type option is typed as --type, but its id
// stays issue_type, and that is what the reader must ask for. Conflicts are likewise given by id,
// which is why with_conflicts names description without hyphens.
g::Command create() {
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
}

// Only the issue id is required. The grammar therefore accepts an update that names no field, and
// every replacement value reaches the result as an optional.
g::Command update() {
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
}

// The text takes several words, so it needs no quotes: after `comment ABC-1 looks good`, the id is
// "ABC-1" and the text is the list "looks", "good". It is declared after the id because it takes
// the remaining words. Text and file exclude each other, yet neither is marked required, so the
// grammar also lets a comment through with neither.
g::Command comment() {
    return g::Command("comment", "Add a comment to an issue")
        .arg(issue_id_arg())
        .arg(g::positional("text").make_multiple().with_conflicts({"comment_file"}))
        .arg(g::option("comment_file",
                       "Read the comment body from a file (\"-\" for stdin); conflicts with the positional text"))
        .arg(json_flag(kJsonEnvelope));
}

g::Command inspect() {
    return g::Command("inspect", "Inspect an issue (fields, comments, work items, sprints, links)")
        .arg(issue_id_arg())
        .arg(json_flag("Emit JSON instead of a formatted summary. Each `links[]` entry carries a `direction` "
                  "(`OUTWARD`/`INWARD`/`BOTH`) and the resolved `verb` for that direction (`sourceToTarget` for "
                  "`OUTWARD`/`BOTH`, `targetToSource` for `INWARD`), so the two directed slots of a link type "
                  "(e.g. `is required for` vs `depends on`) are distinguishable without heuristics. The "
                  "`linkType` object and `issues` array are unchanged"));
}

// The plural id categories is typed as --category and may be repeated; `--category TagsCategory
// --category LinksCategory` is read back as a list of two. The curated set mentioned in the help
// is not registered as a default here, unlike the limit of 100, which lets the reader use u64()
// without an optional. The bounds are read back as text and form a half-open range: since
// 2024-05-01 with until 2024-06-01 covers exactly May.
g::Command history() {
    return g::Command("history", "Read an issue's activity stream (project moves, field changes, comments, ...)")
        .arg(issue_id_arg())
        .arg(g::option("categories",
                       "YouTrack activity category id, repeatable. Common values: `CustomFieldCategory`, "
                       "`IssueProjectCategory`, `CommentsCategory`, `TagsCategory`, `LinksCategory`, "
                       "`SprintCategory`. Default: a curated set covering creation, field/summary/description/"
                       "project changes, comments, links, tags, sprints, attachments, and work items. The YouTrack "
                       "API rejects an empty `categories=` filter, so this default is required rather than "
                       "optional")
                 .with_long("category")
                 .make_multiple())
        .arg(g::option("since", "Lower bound (inclusive) as `YYYY-MM-DD` UTC"))
        .arg(g::option("until", "Upper bound (exclusive) as `YYYY-MM-DD` UTC"))
        .arg(g::option("limit", "Cap the number of activities returned across pagination", g::ValueType::Unsigned64)
                 .with_default("100"))
        .arg(json_flag("Emit the deserialized array as JSON instead of a table"));
}

// The group does nothing by itself, so a subcommand is demanded; read_sprint depends on one having
// been chosen. The local variable hides the function of the same name inside the body.
g::Command sprint() {
    g::Command sprint("sprint", "Show or update sprint membership for an issue");
    sprint.require_subcommand();
    sprint.subcommand(g::Command("show", "Show sprints an issue belongs to")
                          .arg(issue_id_arg())
                          .arg(json_flag("Emit JSON instead of a marker-list")));
    // Board and sprint carry no grammar default, because their fallbacks come from the
    // configuration. The reader passes them on as optionals, which keeps "not given"
    // distinguishable.
    sprint.subcommand(
        g::Command("set", "Assign one or more issues to a sprint")
            .arg(g::positional("issue_ids").make_required().make_multiple())
            .arg(g::option("board", "Board name (defaults to the `board` config value)"))
            .arg(g::option("sprint", "Sprint name (defaults to `default_sprint` config, then the board's current sprint)"))
            .arg(json_flag(kJsonEnvelope)));
    return sprint;
}

// Both subcommands take the same arguments and are built in one loop, so a change to the argument
// list affects add and remove alike.
g::Command tag() {
    g::Command tag("tag", "Add or remove a tag on an issue");
    tag.require_subcommand();
    // std::pair deduces const char* for both members whatever the length of the literals, which
    // gives the two elements the common type that the braced list needs.
    for (auto [name, about] : {std::pair{"add", "Add a tag (creates the tag if it does not exist)"},
                               std::pair{"remove", "Remove a tag from the issue"}}) {
        tag.subcommand(g::Command(name, about)
                           .arg(issue_id_arg())
                           .arg(g::positional("tag").make_required())
                           .arg(json_flag(kJsonEnvelope)));
    }
    return tag;
}

// Only list offers --json; the readers of the other three do not ask for that flag.
g::Command attachment() {
    g::Command attachment("attachment", "Manage attachments on an issue");
    attachment.require_subcommand();
    attachment.subcommand(g::Command("list", "List attachments on an issue").arg(issue_id_arg()).arg(json_flag(kJsonTable)));
    // The Path value type pairs with path() in the reader, and with optional_path() for the output
    // option of get.
    attachment.subcommand(
        g::Command("add", "Upload a local file as an attachment")
            .arg(issue_id_arg())
            .arg(g::positional("file", "Local file path to upload", g::ValueType::Path).make_required()));
    attachment.subcommand(
        g::Command("get", "Download an attachment by name to a local file or directory")
            .arg(issue_id_arg())
            .arg(g::positional("name", "Attachment filename (as shown by `attachment list`)").make_required())
            .arg(g::option("output", "Destination path; defaults to `./<name>` in the current directory",
                           g::ValueType::Path)));
    // Removal goes by attachment id, whereas get goes by filename; both values are shown by list.
    attachment.subcommand(
        g::Command("remove", "Delete an attachment by id")
            .arg(issue_id_arg())
            .arg(g::positional("attachment_id", "Attachment id (from `attachment list`)").make_required()));
    return attachment;
}

// The ids take any number of words, so the command string is an option and not a further
// positional. `apply ABC-1 ABC-2 -c "state Done"` gives two ids and one command.
g::Command apply() {
    return g::Command("apply", "Apply a raw YouTrack command-language string to one or more issues")
        .arg(g::positional("issue_ids", "One or more issue ids").make_required().make_multiple())
        .arg(g::option("command", "Raw YouTrack command-language string (e.g. \"state Done\", \"tag wip\", \"for jdoe\")")
                 .with_short('c')
                 .make_required());
}

// The field is a single word to the parser, hence the advice in the help to quote names with
// spaces.
g::Command get_field() {
    return g::Command("get-field", "Read a single custom field's current value")
        .arg(issue_id_arg())
        .arg(g::positional("field", kFieldHelp).make_required())
        .arg(json_flag("Emit JSON `{\"field\",\"value\",\"raw\",\"type\"}` instead of the bare value"));
}

// The first word after the id is the field and the rest form the value: `set-field ABC-1 Stage
// Needs Review` yields field "Stage" and value "Needs", "Review". The words stay a list here, so
// the joining that the help promises has to happen where the value is used.
g::Command set_field() {
    return g::Command("set-field",
                      "Update an arbitrary enum custom field by name (mirrors set-state for non-State fields)")
        .arg(issue_id_arg())
        .arg(g::positional("field", kFieldHelp).make_required())
        .arg(g::positional("value", "New value; joined with spaces if multiple words (e.g. `Needs Review`)")
                 .make_required()
                 .make_multiple())
        .arg(json_flag(kJsonEnvelope));
}

// The state is a word list like the value of set-field, so `set-state ABC-1 In Progress` works
// without quotes.
g::Command set_state() {
    return g::Command("set-state", "Update the State custom field")
        .arg(issue_id_arg())
        .arg(g::positional("state").make_required().make_multiple())
        .arg(json_flag(kJsonEnvelope));
}

// The value type has to match the u32() call in the reader. A word such as -5 does not count as a
// number here, because the parser treats words that begin with a hyphen as options.
g::Command set_estimation() {
    return g::Command("set-estimation", "Update the Estimation custom field (minutes)")
        .arg(issue_id_arg())
        .arg(g::positional("minutes", {}, g::ValueType::Unsigned32).make_required())
        .arg(json_flag(kJsonEnvelope));
}

// Everything but the id may be left out. Minutes are read through optional_u32(), so an omitted
// value stays distinct from an explicit 0.
g::Command daily_sync() {
    return g::Command("daily-sync", "Combined work / comment / state update in one call")
        .arg(issue_id_arg())
        .arg(g::option("minutes", {}, g::ValueType::Unsigned32))
        .arg(g::option("comment"))
        .arg(g::option("state"))
        .arg(g::option("work"));
}

// The dispatcher compares against "timeline" alone, so it relies on the matches reporting that
// name when the user typed gantt.
g::Command timeline() {
    g::Command timeline("timeline", "Compute a Gantt/timeline model for a set of issues (or a query)");
    timeline.with_alias("gantt");
    IssueTimelineArgs::augment_args(timeline);
    return timeline;
}

// The two field names have defaults and are read as plain text, while the dates stay optional, so
// either date can be given without the other.
g::Command schedule() {
    return g::Command("schedule", "Set an issue's schedule dates (start / due date custom fields)")
        .arg(issue_id_arg())
        .arg(g::option("start_date", "Start date as `YYYY-MM-DD` (UTC)"))
        .arg(g::option("due_date", "Due date as `YYYY-MM-DD` (UTC)"))
        .arg(g::option("start_field", "Override the start-date custom field name").with_default("Start date"))
        .arg(g::option("due_field", "Override the due-date custom field name").with_default("Due date"))
        .arg(json_flag(kJsonEnvelope));
}

// The binding yields the subcommand's name and a pointer to its own matches. Arguments must be
// read through that pointer, since they were registered on show or set and not on sprint.
IssueSprintCommands read_sprint(const g::Matches& sprint) {
    const auto [name, m] = sprint.chosen_subcommand();
    if (name == "show") {
        return {IssueSprintCommands::Show{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "set") {
        // The inner braces fill the argument struct by position. Board and sprint have the same
        // type, so swapping them would still compile.
        return {IssueSprintCommands::Set{
            {m->texts("issue_ids"), m->optional_text("board"), m->optional_text("sprint"), m->flag("json")}}};
    }
    // Reached when the grammar accepts a name that no branch above handles, for example after
    // adding a subcommand without extending this reader.
    g::throw_unrecognized_subcommand(name);
}

}  // namespace

// Used for both link and unlink, which therefore accept identical arguments. The source is
// declared before the target, matching the order in which they are typed: `link ABC-1 ABC-2` runs
// from ABC-1 to ABC-2. Without --type the link type is "relates".
g::Command& IssueLinkArgs::augment_args(g::Command& command) {
    command.arg(issue_id_arg("Source issue"));
    command.arg(g::option("link_type", "Link type (e.g. \"relates\", \"depends on\", \"subtask of\")")
                    .with_long("type")
                    .with_default("relates"));
    command.arg(g::positional("target_id", "Target issue id").make_required());
    command.arg(json_flag(kJsonEnvelope));
    return command;
}

// The values are listed in the struct's field order; three neighbouring strings make a mix-up
// invisible to the compiler.
IssueLinkArgs IssueLinkArgs::from_arg_matches(const g::Matches& m) {
    return {m.text("issue_id"), m.text("link_type"), m.text("target_id"), m.flag("json")};
}

// Ids and query exclude each other, but neither is required, so the grammar also accepts a
// timeline with no issue source. The field and link names all have defaults, which is why the
// reader fetches them with text().
g::Command& IssueTimelineArgs::augment_args(g::Command& timeline) {
    timeline.arg(g::positional("issue_ids", "Issue ids to chart. Mutually exclusive with --query")
                     .make_multiple()
                     .with_conflicts({"query"}));
    timeline.arg(g::option("query", "YouTrack search query to resolve the issue set instead of explicit ids")
                     .with_short('q'));
    timeline.arg(g::option("start_field", "Start-date custom field name (YouTrack Gantt default)")
                     .with_default("Start date"));
    timeline.arg(g::option("estimation_field", "Estimation/duration custom field name").with_default("Estimation"));
    timeline.arg(g::option("due_field", "Stored due-date custom field name (preferred over a computed end)")
                     .with_default("Due date"));
    timeline.arg(g::option("assignee_field", "Assignee (people) custom field name").with_default("Assignee"));
    timeline.arg(g::option("dependency_link", "Dependency link verb (YouTrack Gantt default)")
                     .with_default("depends on"));
    timeline.arg(g::option("aggregation_link", "Aggregation (parent/child) link verb (YouTrack Gantt default)")
                     .with_default("parent for"));
    // The default is written as text and goes with the Signed64 type, so i64() reads it like a
    // typed value. It stands for an eight-hour day: an estimation of 960 minutes equals two
    // working days.
    timeline.arg(g::option("minutes_per_day",
                           "Working minutes per day used to turn an estimation into a calendar span",
                           g::ValueType::Signed64)
                     .with_default("480"));
    timeline.arg(json_flag(kJsonTable));
    return timeline;
}

// Members are assigned by name, so this reader does not depend on their order in the struct,
// unlike the ones that use braces. At most one of issue_ids and query comes from the command line,
// because the grammar rejects the pair.
IssueTimelineArgs IssueTimelineArgs::from_arg_matches(const g::Matches& m) {
    IssueTimelineArgs args;
    args.issue_ids = m.texts("issue_ids");
    args.query = m.optional_text("query");
    args.start_field = m.text("start_field");
    args.estimation_field = m.text("estimation_field");
    args.due_field = m.text("due_field");
    args.assignee_field = m.text("assignee_field");
    args.dependency_link = m.text("dependency_link");
    args.aggregation_link = m.text("aggregation_link");
    args.minutes_per_day = m.i64("minutes_per_day");
    args.json = m.flag("json");
    return args;
}

// Add and Remove carry the same three values; the type alone tells the later code which action was
// asked for.
IssueTagCommands IssueTagCommands::from_arg_matches(const g::Matches& tag) {
    const auto [name, m] = tag.chosen_subcommand();
    if (name == "add") {
        return {Add{{m->text("issue_id"), m->text("tag"), m->flag("json")}}};
    }
    if (name == "remove") {
        return {Remove{{m->text("issue_id"), m->text("tag"), m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

// Each branch reads just the arguments registered for that subcommand. The id read for remove is
// text, the file for add is a path, and the output for get may be absent.
IssueAttachmentCommands IssueAttachmentCommands::from_arg_matches(const g::Matches& attachment) {
    const auto [name, m] = attachment.chosen_subcommand();
    if (name == "list") {
        return {List{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "add") {
        return {Add{{m->text("issue_id"), m->path("file")}}};
    }
    if (name == "get") {
        return {Get{{m->text("issue_id"), m->text("name"), m->optional_path("output")}}};
    }
    if (name == "remove") {
        return {Remove{{m->text("issue_id"), m->text("attachment_id")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

// Every name registered here needs a branch in from_arg_matches, and every id needs the matching
// read there. Groups such as sprint, tag and attachment arrive with their own subcommands already
// attached.
g::Command& IssueCommands::augment_subcommands(g::Command& issue) {
    issue.subcommand(create());
    issue.subcommand(update());
    issue.subcommand(g::Command("delete", "Delete an issue").arg(issue_id_arg()).arg(yes()));
    issue.subcommand(comment());
    issue.subcommand(inspect());
    issue.subcommand(history());
    issue.subcommand(sprint());
    issue.subcommand(tag());
    // A named local is needed because augment_args takes a non-const reference, which a temporary
    // cannot bind to. It returns a reference to that same local, so the move hands the finished
    // command to the tree and link must not be used afterwards.
    g::Command link("link", "Link or unlink an issue to another issue");
    issue.subcommand(std::move(IssueLinkArgs::augment_args(link)));
    g::Command unlink("unlink", "Remove a link from an issue");
    issue.subcommand(std::move(IssueLinkArgs::augment_args(unlink)));
    issue.subcommand(attachment());
    issue.subcommand(apply());
    issue.subcommand(get_field());
    issue.subcommand(set_field());
    issue.subcommand(set_state());
    issue.subcommand(set_estimation());
    issue.subcommand(daily_sync());
    issue.subcommand(timeline());
    issue.subcommand(schedule());
    return issue;
}

// The names are distinct, so the order of the branches does not matter. Leaf commands are filled
// here, while groups hand their matches down one level: for `issue tag add ABC-1 wip`, this
// function sees "tag" and IssueTagCommands sees "add".
IssueCommands IssueCommands::from_arg_matches(const g::Matches& issue) {
    const auto [name, m] = issue.chosen_subcommand();
    if (name == "create") {
        // Values are given in field order, with several optional texts side by side. When a field
        // is inserted into the struct, this list must change at the same position.
        return {Create{{m->text("project"), m->text("summary"), m->optional_text("description"),
                        m->optional_text("description_file"), m->optional_text("issue_type"),
                        m->optional_text("assignee"), m->flag("json")}}};
    }
    if (name == "update") {
        return {Update{{m->text("issue_id"), m->optional_text("summary"), m->optional_text("description"),
                        m->optional_text("description_file"), m->optional_text("state"),
                        m->optional_text("priority"), m->optional_text("issue_type"), m->optional_text("assignee"),
                        m->flag("json")}}};
    }
    if (name == "delete") {
        return {Delete{{m->text("issue_id"), m->flag("yes")}}};
    }
    if (name == "comment") {
        return {Comment{{m->text("issue_id"), m->texts("text"), m->optional_text("comment_file"), m->flag("json")}}};
    }
    if (name == "inspect") {
        return {Inspect{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "history") {
        return {History{{m->text("issue_id"), m->texts("categories"), m->optional_text("since"),
                         m->optional_text("until"), m->u64("limit"), m->flag("json")}}};
    }
    if (name == "sprint") {
        return {Sprint{read_sprint(*m)}};
    }
    if (name == "tag") {
        return {Tag{IssueTagCommands::from_arg_matches(*m)}};
    }
    if (name == "link") {
        return {Link{IssueLinkArgs::from_arg_matches(*m)}};
    }
    // Link and Unlink hold the same argument struct, so the wrapping type is what separates
    // creating a link from removing it.
    if (name == "unlink") {
        return {Unlink{IssueLinkArgs::from_arg_matches(*m)}};
    }
    if (name == "attachment") {
        return {Attachment{IssueAttachmentCommands::from_arg_matches(*m)}};
    }
    if (name == "apply") {
        return {Apply{{m->texts("issue_ids"), m->text("command")}}};
    }
    if (name == "get-field") {
        return {GetField{{m->text("issue_id"), m->text("field"), m->flag("json")}}};
    }
    if (name == "set-field") {
        return {SetField{{m->text("issue_id"), m->text("field"), m->texts("value"), m->flag("json")}}};
    }
    if (name == "set-state") {
        return {SetState{{m->text("issue_id"), m->texts("state"), m->flag("json")}}};
    }
    if (name == "set-estimation") {
        return {SetEstimation{{m->text("issue_id"), m->u32("minutes"), m->flag("json")}}};
    }
    if (name == "daily-sync") {
        return {DailySync{{m->text("issue_id"), m->optional_u32("minutes"), m->optional_text("comment"),
                           m->optional_text("state"), m->optional_text("work")}}};
    }
    if (name == "timeline") {
        return {Timeline{IssueTimelineArgs::from_arg_matches(*m)}};
    }
    if (name == "schedule") {
        return {Schedule{{m->text("issue_id"), m->optional_text("start_date"), m->optional_text("due_date"),
                          m->text("start_field"), m->text("due_field"), m->flag("json")}}};
    }
    // Catches a registered subcommand that has no branch here, so a mismatch between tree and
    // reader ends in an exception and not in a missing return value.
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
