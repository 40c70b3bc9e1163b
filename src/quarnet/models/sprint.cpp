/*
 * Maps sprints and agile boards to JSON, both needing an id and a name on reading. The tables are
 * static, so the returned references stay valid between calls.
 */
#include "quarnet/models/sprint.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// Missing `start` and `finish` are written as null, unlike an issue's `resolved`, whose key
// disappears when absent.
const base::json::RecordSpec& json_record(const Sprint*) {
    static const auto spec = base::json::record<Sprint>("Sprint", {
        field<&Sprint::id>("id", required, always),
        field<&Sprint::name>("name", required, always),
        field<&Sprint::is_current>("isCurrent", defaulted, always),
        field<&Sprint::start>("start", optional, null_when_absent),
        field<&Sprint::finish>("finish", optional, null_when_absent),
        field<&Sprint::archived>("archived", defaulted, always),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const AgileBoard*) {
    static const auto spec = base::json::record<AgileBoard>("AgileBoard", {
        field<&AgileBoard::id>("id", required, always),
        field<&AgileBoard::name>("name", required, always),
    });
    return spec;
}

}  // namespace quarnet::models
