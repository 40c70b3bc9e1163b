/*
 * Maps work items and their durations to JSON, once without and once with the item's id. Both item
 * tables nest a duration and an author, which have json_record overloads of their own. No member
 * is marked required, so an item may carry default values.
 */
#include "quarnet/models/work_item.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

const base::json::RecordSpec& json_record(const WorkDuration*) {
    static const auto spec = base::json::record<WorkDuration>("WorkDuration", {
        field<&WorkDuration::minutes>("minutes", defaulted, always),
        field<&WorkDuration::presentation>("presentation", defaulted, always),
    });
    return spec;
}

// A date left at 0 is shown by output::format_millis as "unknown-date".
const base::json::RecordSpec& json_record(const WorkItem*) {
    static const auto spec = base::json::record<WorkItem>("WorkItem", {
        field<&WorkItem::date>("date", defaulted, always),
        field<&WorkItem::duration>("duration", defaulted, always),
        field<&WorkItem::author>("author", defaulted, always),
        field<&WorkItem::text>("text", defaulted, always),
    });
    return spec;
}

// Repeats the four WorkItem rows, so a change to a common key belongs in both tables.
const base::json::RecordSpec& json_record(const WorkItemFull*) {
    static const auto spec = base::json::record<WorkItemFull>("WorkItemFull", {
        field<&WorkItemFull::id>("id", defaulted, always),
        field<&WorkItemFull::date>("date", defaulted, always),
        field<&WorkItemFull::duration>("duration", defaulted, always),
        field<&WorkItemFull::author>("author", defaulted, always),
        field<&WorkItemFull::text>("text", defaulted, always),
    });
    return spec;
}

}  // namespace quarnet::models
