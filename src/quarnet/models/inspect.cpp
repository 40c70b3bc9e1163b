/*
 * Describes the JSON written for an inspected issue, its link summaries and a timeline. Every
 * field carries the not_read rule, so these tables serve output only and reply parsing does not
 * fill these records from them. The write rule then decides whether a key is always present or
 * left out when its value is absent.
 */
#include "quarnet/models/inspect.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// All six keys are always written, so a consumer can rely on finding each of them.
const base::json::RecordSpec& json_record(const IssueInspect*) {
    static const auto spec = base::json::record<IssueInspect>("IssueInspect", {
        field<&IssueInspect::issue>("issue", not_read, always),
        field<&IssueInspect::comments>("comments", not_read, always),
        field<&IssueInspect::work_items>("workItems", not_read, always),
        field<&IssueInspect::sprints>("sprints", not_read, always),
        field<&IssueInspect::links>("links", not_read, always),
        field<&IssueInspect::warnings>("warnings", not_read, always),
    });
    return spec;
}

// Absent values drop their key here instead of becoming null as in the tracker records, so
// consumers must test for the key itself. The id, summary, dependencies and children keys are
// always present.
const base::json::RecordSpec& json_record(const TimelineEntry*) {
    static const auto spec = base::json::record<TimelineEntry>("TimelineEntry", {
        field<&TimelineEntry::id>("id", not_read, always),
        field<&TimelineEntry::summary>("summary", not_read, always),
        field<&TimelineEntry::start_date>("start_date", not_read, omitted_when_absent),
        field<&TimelineEntry::estimation_minutes>("estimation_minutes", not_read, omitted_when_absent),
        field<&TimelineEntry::end_date>("end_date", not_read, omitted_when_absent),
        field<&TimelineEntry::end_date_stored>("end_date_stored", not_read, omitted_when_absent),
        field<&TimelineEntry::assignee>("assignee", not_read, omitted_when_absent),
        field<&TimelineEntry::dependencies>("dependencies", not_read, always),
        field<&TimelineEntry::parent>("parent", not_read, omitted_when_absent),
        field<&TimelineEntry::children>("children", not_read, always),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const Timeline*) {
    static const auto spec = base::json::record<Timeline>("Timeline", {
        field<&Timeline::entries>("entries", not_read, always),
    });
    return spec;
}

// Only verb may be missing from the output; its key is left out when there is no value.
const base::json::RecordSpec& json_record(const IssueLinkSummary*) {
    static const auto spec = base::json::record<IssueLinkSummary>("IssueLinkSummary", {
        field<&IssueLinkSummary::link_type>("link_type", not_read, always),
        field<&IssueLinkSummary::direction>("direction", not_read, always),
        field<&IssueLinkSummary::verb>("verb", not_read, omitted_when_absent),
        field<&IssueLinkSummary::targets>("targets", not_read, always),
    });
    return spec;
}

}  // namespace quarnet::models
