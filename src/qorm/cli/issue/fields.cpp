// Verbs on single custom fields: get-field, set-field, set-state,
// set-estimation, daily-sync, schedule.

#include "qorm/cli/issue/verb.hpp"

namespace qorm::cli::issue_verb {

namespace g = grammar;
using I = IssueCommands;

// The reader takes the field as one word, so a name like "AI Agent" must arrive quoted; unquoted,
// "Agent" would be a surplus word.
const Verb get_field{
    "get-field",
    [] {
        return g::Command("get-field", "Read a single custom field's current value")
            .arg(issue_id_arg())
            .arg(g::positional("field", kFieldHelp).make_required())
            .arg(json_flag("Emit JSON `{\"field\",\"value\",\"raw\",\"type\"}` instead of the bare value"));
    },
    [](const g::Matches& m) -> I { return {I::GetField{{m.text("issue_id"), m.text("field"), m.flag("json")}}}; },
};

// Field and value are both positional, and only the last one may take several words. That order
// makes the split unambiguous: in `set-field ABC-1 Stage In Review`, "Stage" is the field and
// "In", "Review" the value.
const Verb set_field{
    "set-field",
    [] {
        return g::Command("set-field",
                          "Update an arbitrary enum custom field by name (mirrors set-state for non-State fields)")
            .arg(issue_id_arg())
            .arg(g::positional("field", kFieldHelp).make_required())
            .arg(g::positional("value", "New value; joined with spaces if multiple words (e.g. `Needs Review`)")
                     .make_required()
                     .make_multiple())
            .arg(json_flag(kJsonEnvelope));
    },
    [](const g::Matches& m) -> I {
        // The value is passed on as separate words, not yet joined.
        return {I::SetField{{m.text("issue_id"), m.text("field"), m.texts("value"), m.flag("json")}}};
    },
};

// At least one word is required, and further ones are kept in order: `set-state ABC-1 In Progress`
// reads as "In", "Progress".
const Verb set_state{
    "set-state",
    [] {
        return g::Command("set-state", "Update the State custom field")
            .arg(issue_id_arg())
            .arg(g::positional("state").make_required().make_multiple())
            .arg(json_flag(kJsonEnvelope));
    },
    [](const g::Matches& m) -> I { return {I::SetState{{m.text("issue_id"), m.texts("state"), m.flag("json")}}}; },
};

// The number is declared as Unsigned32 and read with u32(); the two must change together. The
// empty braces stand for the help text, which has to be passed so that the value type can follow.
const Verb set_estimation{
    "set-estimation",
    [] {
        return g::Command("set-estimation", "Update the Estimation custom field (minutes)")
            .arg(issue_id_arg())
            .arg(g::positional("minutes", {}, g::ValueType::Unsigned32).make_required())
            .arg(json_flag(kJsonEnvelope));
    },
    [](const g::Matches& m) -> I {
        return {I::SetEstimation{{m.text("issue_id"), m.u32("minutes"), m.flag("json")}}};
    },
};

// Each part of the update is optional, and the grammar does not insist on even one. There is no
// JSON flag, so the reader must not ask for it.
const Verb daily_sync{
    "daily-sync",
    [] {
        return g::Command("daily-sync", "Combined work / comment / state update in one call")
            .arg(issue_id_arg())
            .arg(g::option("minutes", {}, g::ValueType::Unsigned32))
            .arg(g::option("comment"))
            .arg(g::option("state"))
            .arg(g::option("work"));
    },
    [](const g::Matches& m) -> I {
        // The optional read keeps omitted minutes apart from a typed 0. Comment, state and work
        // share one type and depend on their position.
        return {I::DailySync{{m.text("issue_id"), m.optional_u32("minutes"), m.optional_text("comment"),
                              m.optional_text("state"), m.optional_text("work")}}};
    },
};

// The custom field names fall back to "Start date" and "Due date", so they are read as plain text
// and always have a value. The dates have no default, which allows setting just one of them.
const Verb schedule{
    "schedule",
    [] {
        return g::Command("schedule", "Set an issue's schedule dates (start / due date custom fields)")
            .arg(issue_id_arg())
            .arg(g::option("start_date", "Start date as `YYYY-MM-DD` (UTC)"))
            .arg(g::option("due_date", "Due date as `YYYY-MM-DD` (UTC)"))
            .arg(g::option("start_field", "Override the start-date custom field name").with_default("Start date"))
            .arg(g::option("due_field", "Override the due-date custom field name").with_default("Due date"))
            .arg(json_flag(kJsonEnvelope));
    },
    [](const g::Matches& m) -> I {
        // The dates are handed on as the text that was typed; turning them into calendar dates is
        // not part of this step.
        return {I::Schedule{{m.text("issue_id"), m.optional_text("start_date"), m.optional_text("due_date"),
                             m.text("start_field"), m.text("due_field"), m.flag("json")}}};
    },
};

}  // namespace qorm::cli::issue_verb
