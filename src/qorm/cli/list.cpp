/*
 * Declares the arguments of `qorm list` and `qorm search` and turns their parsed matches into
 * plain records. For each command one function registers the arguments and another reads them
 * back. The two are tied only by id strings, so an id has to be spelled the same in both. Defaults
 * and conflicts belong to the grammar, and the readers do not check them again.
 */
#include "qorm/cli/list.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

g::Command& ListArgs::augment_args(g::Command& list) {
    using g::ValueType;
    list.arg(g::option("sprint", "Sprint name to filter by").with_short('s'));
    list.arg(g::option("assignee", "Assignee filter (\"me\", \"unassigned\", or a username)").with_short('a'));
    list.arg(g::option("issue_type", "Issue type filter (e.g. Bug, Task)").with_short('t').with_long("type"));
    // Conflicts are named by id, so the option typed as --type appears here as issue_type.
    list.arg(g::option("query", "Raw YouTrack search query (bypasses --sprint / --assignee / --type)")
                 .with_short('q')
                 .with_conflicts({"sprint", "assignee", "issue_type"}));
    list.arg(g::option("top", "Return at most this many issues in a single request (disables auto-pagination)",
                       ValueType::Unsigned32));
    list.arg(g::option("skip", "Skip this many issues before returning the page (disables auto-pagination)",
                       ValueType::Unsigned32));
    // Still declared and read so that old command lines parse. It conflicts with top and skip,
    // which the help says turn off the auto-pagination this flag once asked for.
    list.arg(g::flag("all", "No-op: auto-pagination is now the default. Kept for backwards compatibility")
                 .make_hidden()
                 .with_conflicts({"top", "skip"}));
    list.arg(g::flag("include_resolved",
                     "Include resolved (closed) issues. Default hides them via the `#Unresolved` filter"));
    // The reader relies on these exact spellings, and the default means it finds a value even when
    // nothing was typed.
    list.arg(g::option("group_by", "Group rows by the given key before rendering. Default groups by project")
                 .with_values({
                     {"project", "Group rows by project (extracted from the issue id prefix). Default"},
                     {"none", "Preserve the server's response order; no grouping"},
                 })
                 .with_default("project"));
    list.arg(g::flag("custom_fields",
                     "In --json output, also include the raw `customFields` array per issue. Custom fields are "
                     "always emitted as flattened top-level keys; this flag adds the original array on top, it "
                     "does not replace the flattened keys"));
    list.arg(g::flag("json", "Emit JSON instead of a table"));
    return list;
}

ListArgs ListArgs::from_arg_matches(const g::Matches& m) {
    ListArgs args;
    args.sprint = m.optional_text("sprint");
    args.assignee = m.optional_text("assignee");
    args.issue_type = m.optional_text("issue_type");
    args.query = m.optional_text("query");
    // An optional keeps "not given" apart from an explicit 0, for both top and skip.
    args.top = m.optional_u32("top");
    args.skip = m.optional_u32("skip");
    args.all = m.flag("all");
    args.include_resolved = m.flag("include_resolved");
    // Only "none" is tested, and other text becomes Project. A third value added to the grammar
    // would read as Project until it is handled here.
    args.group_by = m.text("group_by") == "none" ? ListGroupBy::None : ListGroupBy::Project;
    args.custom_fields = m.flag("custom_fields");
    args.json = m.flag("json");
    return args;
}

g::Command& SearchArgs::augment_args(g::Command& search) {
    // Required and multiple together make sure a parsed query has at least one word.
    search.arg(g::positional("query", "Free-text search; joined with spaces if multiple words")
                   .make_required()
                   .make_multiple());
    search.arg(g::option("top", "Maximum number of issues to return", g::ValueType::Unsigned32));
    search.arg(g::flag("json", "Emit JSON instead of a table"));
    return search;
}

SearchArgs SearchArgs::from_arg_matches(const g::Matches& m) {
    SearchArgs args;
    // Stored word by word: `login error` gives two elements. The joining that the help mentions is
    // left to the code that uses the record.
    args.query = m.texts("query");
    args.top = m.optional_u32("top");
    args.json = m.flag("json");
    return args;
}

}  // namespace qorm::cli
