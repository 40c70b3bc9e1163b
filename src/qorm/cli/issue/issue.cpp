/*
 * Ties the `qorm issue` verbs together through one table. The same table registers each verb's
 * grammar and later turns the parsed matches into an IssueCommands record, so a verb added there
 * is both offered and readable.
 */
#include "qorm/cli/issue/issue.hpp"

#include <array>

#include "qorm/cli/issue/verb.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// The order of `qorm issue --help`.
const std::array<const issue_verb::Verb*, 19> verbs = {
    &issue_verb::create,    &issue_verb::update,     &issue_verb::delete_,   &issue_verb::comment,
    &issue_verb::inspect,   &issue_verb::history,    &issue_verb::sprint,    &issue_verb::tag,
    &issue_verb::link,      &issue_verb::unlink,     &issue_verb::attachment, &issue_verb::apply,
    &issue_verb::get_field, &issue_verb::set_field,  &issue_verb::set_state, &issue_verb::set_estimation,
    &issue_verb::daily_sync, &issue_verb::timeline,  &issue_verb::schedule,
};

}  // namespace

g::Command& IssueCommands::augment_subcommands(g::Command& issue) {
    for (const auto* verb : verbs) {
        issue.subcommand(verb->command());
    }
    return issue;
}

IssueCommands IssueCommands::from_arg_matches(const g::Matches& issue) {
    const auto [name, m] = issue.chosen_subcommand();
    for (const auto* verb : verbs) {
        // A verb's name field must equal the name given to its g::Command, or a valid parse ends
        // in the throw below.
        if (name == verb->name) {
            return verb->read(*m);
        }
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
