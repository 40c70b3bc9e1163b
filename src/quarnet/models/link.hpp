#pragma once
// Link types and an issue's link slots.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/issue.hpp"

namespace quarnet::models {

/// A kind of link between issues, with a verb for each reading direction.
struct IssueLinkType {
    std::string name;
    std::optional<std::string> localized_name;
    /// The outward verb, from the source issue to the target.
    std::optional<std::string> source_to_target;
    /// The inward verb, from the target back to the source.
    std::optional<std::string> target_to_source;
    bool directed = false;

    friend bool operator==(const IssueLinkType&, const IssueLinkType&) = default;
};
const base::json::RecordSpec& json_record(const IssueLinkType*);

/// The issues linked to one issue by one link type in one direction.
struct IssueLink {
    /// Empty when the reply did not select it.
    std::string id;
    /// "OUTWARD", "INWARD" or "BOTH", as seen from the issue.
    std::optional<std::string> direction;
    IssueLinkType link_type;
    /// Never read; set by the program from resolve_verb.
    std::optional<std::string> verb;
    std::vector<Issue> issues;

    /// The link type's inward verb when the direction is exactly "INWARD",
    /// its outward verb otherwise; no fallback to the other verb.
    std::optional<std::string> resolve_verb() const;

    friend bool operator==(const IssueLink&, const IssueLink&) = default;
};
const base::json::RecordSpec& json_record(const IssueLink*);

}  // namespace quarnet::models
