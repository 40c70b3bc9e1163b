#pragma once
// One subcommand of `qorm issue`: its grammar and how its matches become the
// command record. Each verb is defined beside its neighbours; issue.cpp lists
// them in the order `qorm issue --help` shows.

#include <string>

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/issue/issue.hpp"

namespace qorm::cli::issue_verb {

struct Verb {
    const char* name;
    grammar::Command (*command)();
    IssueCommands (*read)(const grammar::Matches& verb);
};

inline constexpr const char* kJsonEnvelope = "Emit a JSON envelope describing the action instead of a status line";
inline constexpr const char* kJsonTable = "Emit JSON instead of a table";
inline constexpr const char* kJsonConfirmation = "Emit JSON instead of a one-line confirmation";
inline constexpr const char* kFieldHelp =
    "Custom field name (case-sensitive, quote when it contains spaces, e.g. \"AI Agent\")";

grammar::Arg issue_id_arg(std::string help = {});
grammar::Arg json_flag(const char* help);
grammar::Arg yes();

// edit.cpp
extern const Verb create, update, delete_, comment, apply;
// read.cpp
extern const Verb inspect, history, timeline;
// relations.cpp
extern const Verb sprint, tag, link, unlink, attachment;
// fields.cpp
extern const Verb get_field, set_field, set_state, set_estimation, daily_sync, schedule;

}  // namespace qorm::cli::issue_verb
