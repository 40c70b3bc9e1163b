/*
 * Ties the members of the agile argument structs to their JSON keys, read and write rules,
 * descriptions and log entries. Each table is a function-local static, built on the first call and
 * returned by reference from then on. The pointer parameter has no name and is never read: its
 * type alone picks the overload.
 */
#include "pellox/tools/agile.hpp"

namespace pellox::tools::agile {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

const base::json::RecordSpec& json_record(const ListSprintsArgs*) {
    static const auto spec = base::json::record<ListSprintsArgs>("ListSprintsArgs", {
        field<&ListSprintsArgs::board_name>("board_name", required, always,
                            "Name of the agile board whose sprints to list.",
                            logged::value("board")),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const SetSprintArgs*) {
    // All three fields are required. The names given for logging, `board` and `sprint`, are
    // shorter than the JSON keys and match the keys that set_issue_sprint uses in its answer.
    static const auto spec = base::json::record<SetSprintArgs>("SetSprintArgs", {
        field<&SetSprintArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&SetSprintArgs::board_name>("board_name", required, always,
                            "Name of the agile board the sprint belongs to.",
                            logged::value("board")),
        field<&SetSprintArgs::sprint_name>("sprint_name", required, always,
                            "Name of the sprint to assign the issue to.",
                            logged::value("sprint")),
    });
    return spec;
}

}  // namespace pellox::tools::agile
