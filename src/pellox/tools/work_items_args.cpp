/*
 * Describes the arguments of the work-item tools, with one field table per record. Every field is
 * required and always written. The `issue_id` entry is repeated with the same wording in the three
 * tables, so a change to it belongs in all of them. The tables are function-local statics: each is
 * built on the first call of its function, and later calls return a reference to the same object.
 */
#include "pellox/tools/work_items.hpp"

namespace pellox::tools::work_items {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

const base::json::RecordSpec& json_record(const ListWorkItemsArgs*) {
    static const auto spec = base::json::record<ListWorkItemsArgs>("ListWorkItemsArgs", {
        field<&ListWorkItemsArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const AddWorkItemArgs*) {
    // The work description is free text, so the log summary shows only the flag `has_description`
    // for it, while the issue ID and the minutes are logged by value.
    static const auto spec = base::json::record<AddWorkItemArgs>("AddWorkItemArgs", {
        field<&AddWorkItemArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&AddWorkItemArgs::minutes>("minutes", required, always,
                            "Duration of the work in minutes (must be positive).",
                            logged::value()),
        field<&AddWorkItemArgs::description>("description", required, always,
                            "Description of the work performed (required by YouTrack).",
                            logged::non_empty("has_description")),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const DeleteWorkItemArgs*) {
    static const auto spec = base::json::record<DeleteWorkItemArgs>("DeleteWorkItemArgs", {
        field<&DeleteWorkItemArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&DeleteWorkItemArgs::work_item_id>("work_item_id", required, always,
                            "The work item's ID.",
                            logged::value()),
    });
    return spec;
}

}  // namespace pellox::tools::work_items
