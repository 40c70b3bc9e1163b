/*
 * Builds the grammar of `qorm board` and `qorm sprint` and reads their matches into the args
 * structs. Board names, sprint names and dates pass through as the text typed: a missing board
 * stays empty rather than being looked up in the configuration, and no date is parsed. An id such
 * as "board" is written where the argument is declared and again where it is read, and both must
 * stay the same.
 */
#include "qorm/cli/board.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

namespace {

// Shared by the four sprint subcommands, as each accepts --board.
constexpr const char* kBoardHelp = "Board name (defaults to the `board` config value)";
constexpr const char* kJsonTable = "Emit JSON instead of a table";
constexpr const char* kJsonStatus = "Emit JSON instead of a status line";

}  // namespace

g::Command& BoardCommands::augment_subcommands(g::Command& board) {
    board.subcommand(g::Command("list", "List agile boards").arg(g::flag("json", kJsonTable)));
    return board;
}

BoardCommands BoardCommands::from_arg_matches(const g::Matches& board) {
    const auto [name, m] = board.chosen_subcommand();
    if (name == "list") {
        return {List{{m->flag("json")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

g::Command& SprintCommands::augment_subcommands(g::Command& sprint) {
    sprint.subcommand(g::Command("list", "List sprints on a board")
                          .arg(g::option("board", kBoardHelp))
                          .arg(g::flag("json", kJsonTable)));
    sprint.subcommand(g::Command("current", "Show the current sprint on a board")
                          .arg(g::option("board", kBoardHelp))
                          .arg(g::flag("json", kJsonTable)));
    sprint.subcommand(g::Command("create", "Create a new sprint on a board")
                          .arg(g::option("board", kBoardHelp))
                          .arg(g::option("name", "Name of the new sprint").make_required())
                          .arg(g::option("start", "Start date as `YYYY-MM-DD` UTC. Optional"))
                          .arg(g::option("finish", "Finish date as `YYYY-MM-DD` UTC. Optional"))
                          .arg(g::flag("json", kJsonStatus)));
    // The positional `sprint` names the sprint to change, and --name gives its new name. None of
    // the options is required, so one that the user leaves out arrives empty and can be told from
    // a change.
    sprint.subcommand(g::Command("update", "Update an existing sprint (rename and / or change dates)")
                          .arg(g::positional("sprint", "Existing sprint name on the board").make_required())
                          .arg(g::option("board", kBoardHelp))
                          .arg(g::option("name", "New name to rename the sprint to"))
                          .arg(g::option("start", "New start date as `YYYY-MM-DD` UTC"))
                          .arg(g::option("finish", "New finish date as `YYYY-MM-DD` UTC"))
                          .arg(g::flag("json", kJsonStatus)));
    return sprint;
}

SprintCommands SprintCommands::from_arg_matches(const g::Matches& sprint) {
    const auto [name, m] = sprint.chosen_subcommand();
    if (name == "list") {
        return {List{{m->optional_text("board"), m->flag("json")}}};
    }
    if (name == "current") {
        return {Current{{m->optional_text("board"), m->flag("json")}}};
    }
    if (name == "create") {
        // Filled field by field: board, start and finish have the same type, so values given by
        // position could be mixed up and still compile.
        SprintCreateArgs args;
        args.board = m->optional_text("board");
        args.name = m->text("name");
        args.start = m->optional_text("start");
        args.finish = m->optional_text("finish");
        args.json = m->flag("json");
        return {Create{std::move(args)}};
    }
    if (name == "update") {
        // `sprint update S1 --name S2` gives sprint "S1" and name "S2", with board, start and
        // finish empty.
        SprintUpdateArgs args;
        args.sprint = m->text("sprint");
        args.board = m->optional_text("board");
        args.name = m->optional_text("name");
        args.start = m->optional_text("start");
        args.finish = m->optional_text("finish");
        args.json = m->flag("json");
        return {Update{std::move(args)}};
    }
    // No value is returned after this call, so it must leave by an exception.
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
