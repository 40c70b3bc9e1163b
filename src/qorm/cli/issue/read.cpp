// Verbs that only read: inspect, history, timeline.

#include "qorm/cli/issue/verb.hpp"

namespace qorm::cli {

namespace g = grammar;
using namespace issue_verb;

// Registers the ids that from_arg_matches looks up, so a renamed id has to change in both
// functions. The command is modified in place and returned by reference, so the caller may chain
// on it or ignore the result.
g::Command& IssueTimelineArgs::augment_args(g::Command& timeline) {
    // Ids and query exclude each other, but neither is marked required, so this rule forbids both
    // together without demanding one of them.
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
    // Declared as signed 64-bit to agree with the i64 read below and with the field. The default
    // is written as text here and as a number in the struct.
    timeline.arg(g::option("minutes_per_day",
                           "Working minutes per day used to turn an estimation into a calendar span",
                           g::ValueType::Signed64)
                     .with_default("480"));
    timeline.arg(json_flag(kJsonTable));
    return timeline;
}

// Options with a default are read with text, since they have a value even when nothing was typed;
// query has no default and goes through optional_text. With only `DEMO-1 DEMO-2` typed, issue_ids
// holds two entries, query is unset and minutes_per_day is 480.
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

namespace issue_verb {

using I = IssueCommands;

// A verb is a name and two lambdas without captures, which convert to the plain function pointers
// in Verb. The reader spells out its return type because a braced list gives nothing to deduce
// from. The extern declaration in verb.hpp is needed too: without it a const object at namespace
// scope would be private to this file, and issue.cpp could not take its address.
const Verb inspect{
    "inspect",
    [] {
        return g::Command("inspect", "Inspect an issue (fields, comments, work items, sprints, links)")
            .arg(issue_id_arg())
            .arg(json_flag(
                "Emit JSON instead of a formatted summary. Each `links[]` entry carries a `direction` "
                "(`OUTWARD`/`INWARD`/`BOTH`) and the resolved `verb` for that direction (`sourceToTarget` for "
                "`OUTWARD`/`BOTH`, `targetToSource` for `INWARD`), so the two directed slots of a link type "
                "(e.g. `is required for` vs `depends on`) are distinguishable without heuristics. The "
                "`linkType` object and `issues` array are unchanged"));
    },
    [](const g::Matches& m) -> I { return {I::Inspect{{m.text("issue_id"), m.flag("json")}}}; },
};

const Verb history{
    "history",
    [] {
        // The option is typed as --category but stored under the id categories, which is what the
        // reader uses. It has no default here, so leaving it out yields an empty list, and the
        // curated set named in the help must be supplied by the code that runs the command.
        return g::Command("history",
                          "Read an issue's activity stream (project moves, field changes, comments, ...)")
            .arg(issue_id_arg())
            .arg(g::option("categories",
                           "YouTrack activity category id, repeatable. Common values: `CustomFieldCategory`, "
                           "`IssueProjectCategory`, `CommentsCategory`, `TagsCategory`, `LinksCategory`, "
                           "`SprintCategory`. Default: a curated set covering creation, field/summary/description/"
                           "project changes, comments, links, tags, sprints, attachments, and work items. The "
                           "YouTrack API rejects an empty `categories=` filter, so this default is required rather "
                           "than optional")
                     .with_long("category")
                     .make_multiple())
            .arg(g::option("since", "Lower bound (inclusive) as `YYYY-MM-DD` UTC"))
            .arg(g::option("until", "Upper bound (exclusive) as `YYYY-MM-DD` UTC"))
            .arg(g::option("limit", "Cap the number of activities returned across pagination",
                           g::ValueType::Unsigned64)
                     .with_default("100"))
            .arg(json_flag("Emit the deserialized array as JSON instead of a table"));
    },
    [](const g::Matches& m) -> I {
        // Values follow the field order of IssueHistoryArgs. Since and until have the same type,
        // so swapping them would compile and reverse the range.
        return {I::History{{m.text("issue_id"), m.texts("categories"), m.optional_text("since"),
                            m.optional_text("until"), m.u64("limit"), m.flag("json")}}};
    },
};

const Verb timeline{
    "timeline",
    [] {
        // Kept in a named variable because augment_args takes a non-const reference, which cannot
        // bind to a temporary.
        g::Command command("timeline", "Compute a Gantt/timeline model for a set of issues (or a query)");
        // The table lookup in issue.cpp knows only the name "timeline", so `gantt` reaches this
        // verb as long as the matches report the main name and not the alias.
        command.with_alias("gantt");
        IssueTimelineArgs::augment_args(command);
        return command;
    },
    [](const g::Matches& m) -> I { return {I::Timeline{IssueTimelineArgs::from_arg_matches(m)}}; },
};

}  // namespace issue_verb
}  // namespace qorm::cli
