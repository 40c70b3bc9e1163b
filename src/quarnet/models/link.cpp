/*
 * Maps link types and link slots to JSON and picks the verb that fits a slot's direction. The two
 * tables describe plain members, while the verb is worked out by resolve_verb and has to be stored
 * in the slot before it is written.
 */
#include "quarnet/models/link.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

const base::json::RecordSpec& json_record(const IssueLinkType*) {
    static const auto spec = base::json::record<IssueLinkType>("IssueLinkType", {
        field<&IssueLinkType::name>("name", null_tolerant, always),
        field<&IssueLinkType::localized_name>("localizedName", optional, omitted_when_absent),
        field<&IssueLinkType::source_to_target>("sourceToTarget", optional, omitted_when_absent),
        field<&IssueLinkType::target_to_source>("targetToSource", optional, omitted_when_absent),
        field<&IssueLinkType::directed>("directed", null_tolerant, always),
    });
    return spec;
}

// The link type and the issues are nested records with tables of their own. Without a stored
// `verb` the key is left out.
const base::json::RecordSpec& json_record(const IssueLink*) {
    static const auto spec = base::json::record<IssueLink>("IssueLink", {
        field<&IssueLink::id>("id", defaulted, omitted_when_empty),
        field<&IssueLink::direction>("direction", optional, omitted_when_absent),
        field<&IssueLink::link_type>("linkType", defaulted, always),
        field<&IssueLink::verb>("verb", not_read, omitted_when_absent),
        field<&IssueLink::issues>("issues", defaulted, always),
    });
    return spec;
}

// An absent direction compares unequal to the literal, so it takes the outward verb just as "BOTH"
// does.
std::optional<std::string> IssueLink::resolve_verb() const {
    if (direction == "INWARD") {
        return link_type.target_to_source;
    }
    return link_type.source_to_target;
}

}  // namespace quarnet::models
