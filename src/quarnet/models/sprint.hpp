#pragma once
// Agile boards and their sprints.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace quarnet::models {

/// One sprint of a board. It holds no reference to its board: the caller
/// that fetched it knows the board.
struct Sprint {
    std::string id;
    std::string name;
    /// The tracker marks it as its board's current sprint.
    bool is_current = false;
    /// Epoch milliseconds (UTC).
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> finish;
    bool archived = false;

    friend bool operator==(const Sprint&, const Sprint&) = default;
};
const base::json::RecordSpec& json_record(const Sprint*);

/// An agile board; its id goes into the REST paths of its sprints.
struct AgileBoard {
    std::string id;
    std::string name;

    friend bool operator==(const AgileBoard&, const AgileBoard&) = default;
};
const base::json::RecordSpec& json_record(const AgileBoard*);

}  // namespace quarnet::models
