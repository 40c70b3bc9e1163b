/*
 * Tests `work check`, which lists assigned issues that have no work logged within one day. The
 * window tests fix how that day is computed: from the local zone when no date is given, as a UTC
 * day when one is typed. The others script the issue list and the work items of single issues on a
 * fake tracker, run the command with a fixed clock, and compare output, warnings and requests.
 * Failing to read one issue is a warning, while failing to read the list ends the command.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"
#include "qorm/commands/work/work.hpp"
#include "support/paged_rows.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono;
using qorm::cli::WorkCheckArgs;
using qorm::commands::work::check::window_for_date_ms;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

// Milliseconds in 24 hours: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

system_clock::time_point at_ms(std::int64_t ms) { return system_clock::time_point(milliseconds(ms)); }

// Milliseconds since the epoch for a UTC date, plus an optional number of hours.
std::int64_t utc_ms(year_month_day date, hours h = hours(0)) {
    return duration_cast<milliseconds>((sys_days(date) + h).time_since_epoch()).count();
}

/// Runs `work check` with the clock at `now`.
void run_check(TrackerFixture& f, WorkCheckArgs args, std::int64_t now) {
    auto ctx = f.h.context();
    // The clock is captured by value and stays fixed during the run, so "today" does not depend on
    // when the tests are run.
    ctx.now = [now] { return at_ms(now); };
    f.h.run(qorm::commands::work::check::run(ctx, std::move(args), f.choice()));
}

void serve_assigned(TrackerFixture& f, const std::string& issues) {
    // Matching on the path alone lets one reply serve requests whose query, such as the page
    // offset, differs.
    f.h.tracker.on("GET", "/api/issues", Reply::json(200, issues), Match::path);
}

void serve_dates(TrackerFixture& f, const std::string& id, Reply reply) {
    f.h.tracker.on("GET", fmt::format("/api/issues/{}/timeTracking/workItems", id), std::move(reply), Match::path);
}

TEST(WorkCheckWindow, LocalDayFromTheZoneInForceNow) {
    struct Case {
        const char* tz;
        std::int64_t now;
        std::int64_t start;
    };
    const auto march10 = year{2024} / 3 / 10;
    // The `Etc` zone names have their sign reversed: `Etc/GMT-2` is two hours ahead of UTC. In the
    // second case 03:00Z on the 11th is 22:00 on the 10th locally, and that local day began at
    // 05:00Z on the 10th. The zones have no daylight saving, so a day is exactly 24 hours.
    const Case cases[] = {
        // 00:30 local on 11 March at UTC+2: the day began at 22:00Z on the 10th.
        {"Etc/GMT-2", utc_ms(march10, hours(22)) + 30 * 60'000, utc_ms(march10, hours(22))},
        // 22:00 local on 10 March at UTC-5.
        {"Etc/GMT+5", utc_ms(year{2024} / 3 / 11, hours(3)), utc_ms(march10, hours(5))},
        {"UTC", utc_ms(march10, hours(23)), utc_ms(march10)},
    };
    for (const auto& c : cases) {
        qorm_test::ScopedEnv env;
        env.set("TZ", c.tz);
        const auto window = window_for_date_ms(std::nullopt, at_ms(c.now));
        EXPECT_EQ(window.start, c.start) << c.tz;
        EXPECT_EQ(window.end, c.start + kDay) << c.tz;
        EXPECT_EQ(window.label, "today");
    }
}

TEST(WorkCheckWindow, DateIsTheUtcDayAsTyped) {
    // A typed date ignores the clock, here set to the epoch. The end is the start of the next day,
    // so 29 February ends at 1 March.
    const auto leap = window_for_date_ms("2024-02-29", at_ms(0));
    EXPECT_EQ(leap.start, utc_ms(year{2024} / 2 / 29));
    EXPECT_EQ(leap.end, utc_ms(year{2024} / 3 / 1));
    EXPECT_EQ(leap.label, "2024-02-29");
    // Days before 1970 give negative milliseconds: the last day of 1969 starts at -86,400,000.
    EXPECT_EQ(window_for_date_ms("1969-12-31", at_ms(0)).start, -kDay);
}

TEST(WorkCheck, BadDatesFailWithTheDateTextAndSendNothing) {
    // Parts have a fixed width, so `1-` is no month, and a leading blank already spoils the year.
    // Month 13 and day 32 fail while their part is read, but 2023-02-29 passes part by part and
    // fails only as a calendar date. A trailing blank is noticed once the date is complete.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-1-05", "the 'month' component could not be parsed"},
        {"2024-13-01", "the 'month' component could not be parsed"},
        {"2024-01-32", "the 'day' component could not be parsed"},
        {" 2024-01-05", "the 'year' component could not be parsed"},
        {"2024/01/05", "a character literal was not valid"},
        {"2024-01-05 ", "unexpected trailing characters; the end of input was expected"},
        {"2023-02-29", "day was not in range"},
    };
    TrackerFixture f;
    for (const auto& [date, reason] : cases) {
        const auto chain = f.h.failure([&] { run_check(f, {.date = date}, 0); });
        EXPECT_EQ(chain, std::vector<std::string>{fmt::format("--date `{}` not YYYY-MM-DD: {}", date, reason)});
    }
    // The date is checked before the first request, so a typing error costs no network traffic.
    EXPECT_TRUE(f.targets().empty());
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(WorkCheck, ListsIssuesWithoutWorkInThePinnedLocalDay) {
    qorm_test::ScopedEnv env;
    env.set("TZ", "Etc/GMT-2");
    // Local midnight of 11 March at UTC+2, which is 22:00Z on the day before.
    const std::int64_t start = utc_ms(year{2024} / 3 / 10, hours(22));
    TrackerFixture f;
    serve_assigned(f, R"([{"idReadable":"A-1","summary":"at start","updated":1},{"idReadable":"A-2","summary":"at end"},)"
                      R"({"idReadable":"A-3","summary":"before"},{"idReadable":"A-4"}])");
    // The window includes its start and excludes its end: A-1 has an entry exactly at the start
    // and counts as logged, while A-2 at start + 24 h and A-3 one millisecond before the start do
    // not. A-1's other entry, a day earlier, must not hide the matching one.
    serve_dates(f, "A-1", Reply::json(200, fmt::format(R"([{{"date":{}}},{{"date":{}}}])", start - kDay, start)));
    serve_dates(f, "A-2", Reply::json(200, fmt::format(R"([{{"date":{}}}])", start + kDay)));
    serve_dates(f, "A-3", Reply::json(200, fmt::format(R"([{{"date":{}}}])", start - 1)));
    serve_dates(f, "A-4", Reply::json(200, "[]"));

    // One minute past local midnight, when the UTC date is still the 10th; a window built from the
    // UTC day would give other results.
    run_check(f, {}, start + 60'000);
    // A-4 has no summary and is still listed, with nothing after the colon.
    EXPECT_EQ(f.h.out.text(), "- A-2: at end\n- A-3: before\n- A-4: \n");
    EXPECT_EQ(f.h.err.text(), "");
    EXPECT_EQ(f.targets()[0], "/api/issues?fields=idReadable,summary,updated&query=for:me&$top=100&$skip=0");
    EXPECT_EQ(f.targets()[1], "/api/issues/A-1/timeTracking/workItems?fields=date&$top=100&$skip=0");
}

TEST(WorkCheck, UnreadableIssuesAreReportedNeverCleared) {
    TrackerFixture f;
    serve_assigned(f, R"([{"idReadable":"A-1","summary":"done"},{"idReadable":"A-5","summary":"hidden"}])");
    const std::int64_t day = utc_ms(year{2024} / 5 / 2);
    serve_dates(f, "A-1", Reply::json(200, fmt::format(R"([{{"date":{}}}])", day)));
    // The 403 means nothing is known about A-5, so it may be listed neither as missing nor as
    // logged.
    serve_dates(f, "A-5", Reply::json(403, "forbidden"));
    const std::string error =
        fmt::format("HTTP 403 from {}/api/issues/A-5/timeTracking/workItems?fields=date&$top=100&$skip=0: forbidden",
                    f.h.tracker.base_url());
    const std::string warning =
        fmt::format("Warning: could not read the work items of A-5, so it was not checked: {}\n", error);

    run_check(f, {.date = "2024-05-02"}, 0);
    // The closing line is limited to issues that could be read and counts the rest, while the
    // reason goes to the error stream.
    EXPECT_EQ(f.h.out.text(), "Every issue that could be read has work logged for 2024-05-02; 1 could not be read.\n");
    EXPECT_EQ(f.h.err.text(), warning);

    TrackerFixture g;
    serve_assigned(g, R"([{"idReadable":"A-5","summary":"hidden"},{"idReadable":"A-6","summary":"idle"}])");
    // This answer has status 200, but the null date cannot be decoded, so the issue is skipped
    // just as with an HTTP error. A-6 comes after it and is still checked.
    serve_dates(g, "A-5", Reply::json(200, R"([{"date":null}])"));
    serve_dates(g, "A-6", Reply::json(200, "[]"));
    run_check(g, {.date = "2024-05-02", .json = true}, 0);
    const auto report = base::json::Raw::parse(g.h.out.text());
    EXPECT_EQ(report["missing"], base::json::Raw::parse(R"(["A-6: idle"])"));
    ASSERT_EQ(report["skipped"].size(), 1u);
    EXPECT_EQ(report["skipped"][0]["issue"], "A-5");
    EXPECT_EQ(report["skipped"][0]["summary"], "hidden");
    EXPECT_TRUE(report["skipped"][0]["error"].get<std::string>().starts_with("decode response from "));
    // In JSON mode the problem appears both in the report and as a warning, and the warning stays
    // out of the JSON on standard output.
    EXPECT_TRUE(g.h.err.text().starts_with("Warning: could not read the work items of A-5"));
}

TEST(WorkCheck, ReadsEveryPageOfAssignedIssuesAndOfWorkItems) {
    // 250 assigned issues; A-0 has 250 work items, none of them on the day.
    const std::int64_t day = utc_ms(year{2024} / 5 / 2);
    TrackerFixture f;
    const auto issue = [](std::size_t n) { return fmt::format(R"({{"idReadable":"A-{0}","summary":"s{0}"}})", n); };
    // Dates lie one day and n milliseconds before the day's start, so all 250 differ and none
    // falls inside the window.
    const auto earlier = [&](std::size_t n) {
        return fmt::format(R"({{"date":{}}})", day - kDay - static_cast<std::int64_t>(n));
    };
    f.h.tracker.on("GET", "/api/issues", support::paged_rows(issue, 250), Match::path);
    // The prefix reply gives every issue an entry on the day. A-0 matches this one and the path
    // reply below, and the test needs the path reply to win for it.
    f.h.tracker.on("GET", "/api/issues/", Reply::json(200, fmt::format(R"([{{"date":{}}}])", day)), Match::prefix);
    f.h.tracker.on("GET", "/api/issues/A-0/timeTracking/workItems", support::paged_rows(earlier, 250), Match::path);

    run_check(f, {.date = "2024-05-02", .json = true}, 0);
    const auto report = base::json::Raw::parse(f.h.out.text());
    EXPECT_EQ(report["missing"], base::json::Raw::parse(R"(["A-0: s0"])"));
    EXPECT_EQ(report["skipped"], base::json::Raw::array());
    EXPECT_EQ(f.h.err.text(), "");
    // With pages of 100, 250 rows arrive as 100, 100 and 50, so three requests are needed for the
    // issues and three for A-0's work items.
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/issues").size(), 3u);
    EXPECT_EQ(f.h.tracker.requests("GET", "/api/issues/A-0/timeTracking/workItems").size(), 3u);
}

TEST(WorkCheck, NoAssignedIssuesUnderQuietAndJson) {
    TrackerFixture f;
    f.h.mode(true, true);
    serve_assigned(f, "[]");
    // Both runs write to the same buffer, so the expected text holds the plain sentence followed
    // by the JSON report. Quiet mode suppresses neither, as they are the command's result.
    run_check(f, {}, 0);
    run_check(f, {.json = true}, 0);
    EXPECT_EQ(f.h.out.text(), "All issues have work logged for today.\n{\n  \"missing\": [],\n  \"skipped\": []\n}\n");
    // One list request per run; with no issues there are no work items to ask for.
    EXPECT_EQ(f.targets().size(), 2u);
}

TEST(WorkCheck, ListingFailureFailsUnderItsContext) {
    TrackerFixture f;
    // An issue without `idReadable` cannot be queried or named, so the whole listing fails and is
    // not reduced to a warning.
    serve_assigned(f, R"([{"summary":"no id"}])");
    // Goes through the outer `work::run`, unlike `run_check`, because the context `check work
    // items` is expected from that path.
    const auto chain = f.fail([](const auto& ctx, auto choice) {
        return qorm::commands::work::run(ctx, {qorm::cli::WorkCommands::Check{{.date = "2024-05-02"}}}, choice);
    });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], "check work items");
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
