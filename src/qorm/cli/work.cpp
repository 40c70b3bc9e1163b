/*
 * Declares the add, check, list and delete subcommands for work items and converts their matches
 * into typed arguments. The grammar settles which arguments are required and which are numbers, so
 * the reader can fetch them without further checks. Dates and ids are passed on as text, and their
 * meaning is left to the code that runs the command.
 */
#include "qorm/cli/work.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// Used by add and delete, the two subcommands that change something; the listings word their own
// help.
constexpr const char* kJsonEnvelope = "Emit a JSON envelope describing the action instead of a status line";

}  // namespace

g::Command& WorkCommands::augment_subcommands(g::Command& work) {
    // The empty braces stand for no help text, so that the value type can be given as the third
    // argument. description takes several words, which lets a sentence be typed without quotes.
    work.subcommand(g::Command("add", "Log a work item")
                        .arg(g::positional("issue_id").make_required())
                        .arg(g::positional("minutes", {}, g::ValueType::Unsigned32).make_required())
                        .arg(g::positional("description").make_required().make_multiple())
                        .arg(g::flag("json", kJsonEnvelope)));
    // date has no value type that would check its form, so a malformed date gets past this
    // declaration.
    work.subcommand(g::Command("check", "List issues with no work logged today (or `--date`)")
                        .arg(g::option("date", "Date to check (YYYY-MM-DD, UTC). Defaults to today"))
                        .arg(g::flag("json", "Emit JSON instead of a marker-list")));
    work.subcommand(g::Command("list", "Show work-item history for a single issue")
                        .arg(g::positional("issue_id").make_required())
                        .arg(g::flag("json", "Emit JSON instead of a table")));
    // The flag only records that the prompt is to be skipped; nothing is asked at this stage.
    work.subcommand(g::Command("delete", "Delete a work item by id")
                        .arg(g::positional("issue_id").make_required())
                        .arg(g::positional("work_id").make_required())
                        .arg(g::flag("yes", "Skip the confirmation prompt").with_short('y'))
                        .arg(g::flag("json", kJsonEnvelope)));
    return work;
}

WorkCommands WorkCommands::from_arg_matches(const g::Matches& work) {
    const auto [name, m] = work.chosen_subcommand();
    if (name == "add") {
        // texts() keeps the words apart: `add AB-1 30 fix the build` gives minutes 30 and a
        // description of three strings, which the command has to join itself.
        return {Add{{m->text("issue_id"), m->u32("minutes"), m->texts("description"), m->flag("json")}}};
    }
    if (name == "check") {
        return {Check{{m->optional_text("date"), m->flag("json")}}};
    }
    if (name == "list") {
        return {List{{m->text("issue_id"), m->flag("json")}}};
    }
    if (name == "delete") {
        // issue_id comes before work_id and yes before json, as in WorkDeleteArgs. Each pair has
        // one type, so the compiler would not catch a swap.
        return {Delete{{m->text("issue_id"), m->text("work_id"), m->flag("yes"), m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
