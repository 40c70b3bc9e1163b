/*
 * Asks the tracker which issues lack logged work in a one-day window and prints the answer. The
 * window comes from window_for_date_ms, which reads a given date as a UTC day and otherwise takes
 * the local day. Its bounds go into the query and its label into the report. Issues whose work
 * items could not be read are kept apart from the missing ones, so that an incomplete check does
 * not read like a full one.
 */
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/work/work.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/work_items.hpp"
#include "sys/timezone.hpp"

namespace qorm::commands::work::check {

namespace {

using namespace std::chrono;

// 24 * 60 * 60 * 1000.
constexpr std::int64_t kDayMs = 86'400'000;
/// Offsets beyond ±25:59:59 are not real zones: the day is then reckoned in UTC.
constexpr int kMaxOffset = 93'599;

/// Reads "YYYY-MM-DD" exactly (no blanks, no sign); a failure is thrown as
/// the text that says which part is wrong.
sys_days read_date(std::string_view text) {
    std::string_view rest = text;
    // Takes exactly width digits off the front of rest and checks their range. A missing digit and
    // a value out of range give the same message: both "2024-13-01" and "2024-1-05" fail on the
    // month, the second because '-' is not a digit.
    auto number = [&](std::size_t width, unsigned low, unsigned high, std::string_view component) {
        unsigned value = 0;
        bool ok = rest.size() >= width;
        for (std::size_t n = 0; ok && n < width; ++n) {
            ok = rest[n] >= '0' && rest[n] <= '9';
            if (ok) value = value * 10 + static_cast<unsigned>(rest[n] - '0');
        }
        if (!ok || value < low || value > high) {
            throw base::Error(fmt::format("the '{}' component could not be parsed", component));
        }
        rest.remove_prefix(width);
        return value;
    };
    auto hyphen = [&] {
        if (rest.empty() || rest.front() != '-') throw base::Error("a character literal was not valid");
        rest.remove_prefix(1);
    };
    const unsigned y = number(4, 0, 9999, "year");
    hyphen();
    const unsigned m = number(2, 1, 12, "month");
    hyphen();
    const unsigned d = number(2, 1, 31, "day");
    if (!rest.empty()) throw base::Error("unexpected trailing characters; the end of input was expected");
    const year_month_day date{year(static_cast<int>(y)), month(m), day(d)};
    // The ranges above let through days that a month lacks, such as 2023-02-29; the calendar check
    // catches those.
    if (!date.ok()) throw base::Error("day was not in range");
    return sys_days(date);
}

std::int64_t millis(sys_seconds instant) { return duration_cast<milliseconds>(instant.time_since_epoch()).count(); }

// With an offset of +7200, 23:30 UTC on 1 March is 01:30 on 2 March locally. The local date is
// then 2 March, and taking the offset off its midnight starts the window at 22:00 UTC on 1 March.
DayWindow local_today(system_clock::time_point now) {
    const std::optional<int> found = sys::timezone::local_offset(now);
    // An unknown offset and one out of bounds both become 0. The bound is 25 * 3600 + 59 * 60 + 59
    // seconds.
    const seconds offset(found && std::abs(*found) <= kMaxOffset ? *found : 0);
    // Midnight of the local date, with the offset in force now.
    const sys_days local_date = floor<days>(floor<seconds>(now) + offset);
    const std::int64_t start = millis(sys_seconds(local_date) - offset);
    return {start, start + kDayMs, "today"};
}

void print_report(const Context& ctx, const cli::WorkCheckArgs& args, const DayWindow& window,
                  const quarnet::api::WorkCheck& result) {
    // Warnings go to the error stream in both modes, which keeps the JSON on the output stream
    // parseable.
    for (const auto& issue : result.unread) {
        ctx.err.println("Warning: could not read the work items of {}, so it was not checked: {}", issue.id_readable,
                        issue.error);
    }
    if (args.json) {
        base::json::Raw skipped = base::json::Raw::array();
        for (const auto& issue : result.unread) {
            skipped.push_back({{"issue", issue.id_readable}, {"summary", issue.summary}, {"error", issue.error}});
        }
        base::json::Raw report = base::json::Raw::object();
        report["missing"] = result.missing;
        report["skipped"] = std::move(skipped);
        presentation::print_json(ctx.out, report);
        return;
    }
    std::string text;
    for (const auto& row : result.missing) text += fmt::format("- {}\n", row);
    // The all-clear needs both lists empty. When rows are missing, the list is printed alone and
    // unread issues show up only in the warnings above.
    if (result.missing.empty() && result.unread.empty()) {
        text = fmt::format("All issues have work logged for {}.\n", window.label);
    } else if (result.missing.empty()) {
        text = fmt::format("Every issue that could be read has work logged for {}; {} could not be read.\n",
                           window.label, result.unread.size());
    }
    ctx.out.write(text);
}

}  // namespace

DayWindow window_for_date_ms(const std::optional<std::string>& date, system_clock::time_point now) {
    if (!date) return local_today(now);
    try {
        // read_date names only the faulty part, so its error is caught here and thrown again with
        // the typed value in front.
        const std::int64_t start = millis(sys_seconds(read_date(*date)));
        return {start, start + kDayMs, *date};
    } catch (const base::Error& fault) {
        throw base::Error(fmt::format("--date `{}` not YYYY-MM-DD: {}", *date, fault.what()));
    }
}

boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCheckArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const DayWindow window = window_for_date_ms(args.date, ctx.now());
    const quarnet::api::WorkCheck result = co_await net::in_context(
        quarnet::api::check_work(client, window.start, window.end), [] { return "check work items"; });
    print_report(ctx, args, window, result);
}

}  // namespace qorm::commands::work::check
