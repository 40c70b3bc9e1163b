// The bodies of the issue timeline and schedule tools.

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "pellox/error.hpp"
#include "pellox/tools/issues.hpp"
#include "pellox/tools/util.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/fields.hpp"
#include "quarnet/api/timeline.hpp"

namespace pellox::tools::issues {
namespace {

// Picks the one way of naming issues that the caller used. It moves the chosen value out of args,
// hence the non-const reference; that member must not be read afterwards.
quarnet::api::TimelineSelector timeline_selector(TimelineArgs& args) {
    using quarnet::api::TimelineSelector;
    // Tests presence, not content: an empty query sent along with a filled issue_ids is refused
    // too.
    if (args.query && args.issue_ids) {
        throw error::invalid_params("provide either query or issue_ids, not both");
    }
    // An empty list falls through to the last throw, since query is known to be absent when
    // issue_ids is present.
    if (args.issue_ids && !args.issue_ids->empty()) {
        return TimelineSelector{TimelineSelector::Ids{std::move(*args.issue_ids)}};
    }
    // A blank query is refused, but a real one is sent untrimmed.
    if (args.query && !base::text::trim(*args.query).empty()) {
        return TimelineSelector{TimelineSelector::Query{std::move(*args.query)}};
    }
    throw error::invalid_params("provide a non-empty query or issue_ids");
}

// Replaces a setting only where the caller gave a value, so the defaults of TimelineConfig stand
// for the rest. The given value is moved out.
template <class T>
void override_with(T& setting, std::optional<T>& given) {
    if (given) setting = std::move(*given);
}

}  // namespace

boost::asio::awaitable<std::string> get_issue_timeline(const CallContext& call, TimelineArgs args) {
    // Runs before any request is made, so a bad selection fails without reaching the server.
    quarnet::api::TimelineSelector selector = timeline_selector(args);
    quarnet::models::TimelineConfig config;
    override_with(config.start_field, args.start_date_field);
    override_with(config.estimation_field, args.estimation_field);
    override_with(config.due_field, args.due_date_field);
    override_with(config.assignee_field, args.assignee_field);
    override_with(config.dependency_link, args.dependency_link);
    override_with(config.aggregation_link, args.aggregation_link);
    override_with(config.minutes_per_day, args.minutes_per_day);
    co_return util::json(co_await quarnet::api::build_timeline(call.client, std::move(selector), std::move(config)));
}

boost::asio::awaitable<std::string> set_issue_schedule(const CallContext& call, SetScheduleArgs args) {
    // Checked before the first write. The two field names do not count, as they set nothing by
    // themselves, while an estimation of 0 does count because presence is what is tested.
    if (!args.start_date && !args.due_date && !args.estimation_minutes) {
        throw error::invalid_params("provide at least one of start_date, due_date, or estimation_minutes");
    }
    // The default replaces an absent name only; an empty name that was sent is used as it is.
    const std::string start_field = args.start_date_field.value_or("Start date");
    const std::string due_field = args.due_date_field.value_or("Due date");

    // In this order; a failed step stops the call and leaves earlier ones written.
    base::json::Raw applied = base::json::Raw::object();
    if (args.start_date) {
        co_await quarnet::api::set_date_field(call.client, args.issue_id, start_field, *args.start_date);
        // Recorded after the write has returned, and keyed by the field name really used rather
        // than by the argument name.
        applied[start_field] = *args.start_date;
    }
    if (args.due_date) {
        co_await quarnet::api::set_date_field(call.client, args.issue_id, due_field, *args.due_date);
        applied[due_field] = *args.due_date;
    }
    if (args.estimation_minutes) {
        // The minutes are not converted to hours or days: 90 becomes `90m` and the command sent is
        // `Estimation 90m`. The answer reports the same text.
        const std::string estimation = fmt::format("{}m", *args.estimation_minutes);
        co_await quarnet::api::apply_command_one(call.client, args.issue_id, fmt::format("Estimation {}", estimation));
        applied["Estimation"] = estimation;
    }

    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["applied"] = std::move(applied);
    co_return util::json(out);
}

}  // namespace pellox::tools::issues
