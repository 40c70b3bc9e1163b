// The read-only commands and `open`, `config`, run as the built binary.

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using qorm_test::QormRun;
using qorm_test::read_text;
using qorm_test::write_text;
using support::Match;
using support::Recorded;
using support::Reply;

using Tracked = qorm_test::TrackedHome;

// Ends at "query=", so a test appends its encoded query and the paging parameters to get the full
// target.
constexpr std::string_view kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";

TEST(EndToEnd, ListPagesThroughTheTrackerAndCountsTheRows) {
    Tracked q;
    q.tracker.on(
        "GET", "/api/issues",
        [](const Recorded& request) {
            // The marker is 7 characters long, so the number starts at at + 7, and stoi stops at
            // the first character that is no digit. A target without the marker counts as the
            // first page.
            const auto at = request.target.find("&$skip=");
            const unsigned skip = at == std::string::npos ? 0 : std::stoi(request.target.substr(at + 7));
            std::vector<std::string> items;
            // Serves 250 issues in pages of 100. A skip of 200 gives P-201 to P-250, and a skip of
            // 250 or more gives an empty page.
            for (unsigned n = skip + 1; n <= std::min(skip + 100, 250u); ++n) {
                items.push_back(fmt::format(R"({{"idReadable":"P-{}","summary":"s{}"}})", n, n));
            }
            return Reply::json(200, fmt::format("[{}]", fmt::join(items, ",")));
        },
        Match::path);
    // Answers the further request that the listing makes for each issue under its own path.
    q.tracker.on("GET", "/api/issues/", Reply::json(200, "[]"), Match::prefix);

    const auto result = q.home.run({"list"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.ends_with("+\n250 issues\n")) << result.out.substr(result.out.size() - 200);

    const auto pages = q.tracker.requests("GET", "/api/issues");
    // The third page holds 50 entries, fewer than the 100 asked for, so no fourth is requested.
    ASSERT_EQ(pages.size(), 3u);
    // The "#" has to be sent as %23, since a bare one would start a fragment and cut the query
    // off.
    EXPECT_EQ(pages[2].target, fmt::format("{}%23Unresolved%20for%3Ame&$top=100&$skip=200", kSearch));
    // 3 pages and 250 requests for single issues.
    EXPECT_EQ(q.tracker.journal().size(), 253u);
}

// A page of `count` issues numbered from `first`.
std::string issue_page(unsigned first, unsigned count) {
    // For example, first 1 and count 150 give P-1 to P-150, more than a page may hold.
    std::vector<std::string> items;
    for (unsigned n = first; n < first + count; ++n) {
        items.push_back(fmt::format(R"({{"idReadable":"P-{}","summary":"s{}"}})", n, n));
    }
    return fmt::format("[{}]", fmt::join(items, ","));
}

TEST(EndToEnd, ListStopsOnATrackerThatBreaksItsPagingOrNeverEnds) {
    struct Case {
        std::string name;
        Reply page;
        std::vector<std::string> args;
        // A part of the expected error text, while requests below is the exact number of page
        // requests made before giving up.
        std::string cause;
        std::size_t requests;
    };
    // An overfull page or an endless body is refused on the first reply. An ignored $skip shows
    // only once the page at 100 has been compared with the one before it. The byte limit is 64
    // times 1024 times 1024.
    const std::vector<Case> cases = {
        // The same reply to every request, to the far probe too.
        {"ignores $skip", Reply::json(200, issue_page(1, 100)), {"list"},
         "the tracker sent the same entries from /api/issues at $skip=100 as on the page before ($skip ignored)",
         3},
        {"ignores $top", Reply::json(200, issue_page(1, 150)), {"list"},
         "the tracker sent 150 entries from /api/issues when 100 were asked for ($top ignored)", 1},
        {"ignores --top", Reply::json(200, issue_page(1, 100)), {"list", "--top", "5"},
         "the tracker sent 100 entries from /api/issues when 5 were asked for ($top ignored)", 1},
        {"never ends", Reply::endless_chunks(200, "application/json", "[" + std::string(16'000, ' ')), {"list"},
         "the reply body passed the limit of 67108864 bytes", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case starts the count of requests at zero.
        Tracked q;
        q.tracker.on("GET", "/api/issues", c.page, Match::path);
        q.tracker.on("GET", "/api/issues/", Reply::json(200, "[]"), Match::prefix);
        const auto result = q.home.run(c.args);
        EXPECT_EQ(result.code, 1);
        // Nothing is printed even when the first page was good, so a broken listing can't pass for
        // a complete one.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
        EXPECT_EQ(q.tracker.requests("GET", "/api/issues").size(), c.requests);
    }
}

TEST(EndToEnd, SearchSendsTheWordsEncodedAndSaysWhenNothingMatches) {
    Tracked q;
    q.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
    const auto result = q.home.run({"search", "login", "error"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The words are joined by one space, shown as typed here and sent as %20 below.
    EXPECT_EQ(result.out, "No issues match `login error`.\n");
    ASSERT_EQ(q.tracker.journal().size(), 1u);
    EXPECT_EQ(q.tracker.journal()[0].target, fmt::format("{}login%20error&$top=100&$skip=0", kSearch));
}

TEST(EndToEnd, AnUnknownUserFailsWithItsLoginAsTyped) {
    Tracked q;
    // No reply is registered for this user. The slash in the login must reach the tracker as %2F,
    // or it would split the path, while the message keeps it as typed.
    const auto result = q.home.run({"user", "show", "a/b"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Error: get user a/b\n")) << result.err;
    ASSERT_EQ(q.tracker.journal().size(), 1u);
    EXPECT_TRUE(q.tracker.journal()[0].target.starts_with("/api/users/a%2Fb?"));
}

TEST(EndToEnd, ConfigShowMasksAndSetWritesTheInstance) {
    Tracked q;
    // The value is written even with both flags given, as the show that follows reads it back.
    auto result = q.home.run({"config", "set", "board", "Main", "--dry-run", "--quiet"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "Set board in instance 'work'\n");

    result = q.home.run({"config", "show"});
    // Of the token only the first and last four characters are shown.
    EXPECT_EQ(result.out, fmt::format("YouTrack URL: {}\nAPI Token: perm...mnop\nDefault Board: Main\nDefault Sprint: \n",
                                      q.tracker.base_url()));
    struct stat info {};
    ASSERT_EQ(::stat((q.home.store() / "config-work.yml").c_str(), &info), 0);
    // Setting a value rewrites the file that holds the token, and it must still be closed to
    // everyone but its owner. The mask drops the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Guards against a hang if the launcher never writes; not a measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

TEST(EndToEnd, OpenHandsTheBrowserThePrintedAddressAsOneArgumentWithoutAShell) {
    Tracked q;
    const auto launcher = q.dir() / "browser";
    const auto recorded = q.dir() / "browser.args";
    write_text(launcher, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                                     recorded.string()));
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);

    // The second id would create a file called pwned if a shell ever saw it. It uses ${IFS} in
    // place of a space, because an address with a blank is refused before any launch. The doubled
    // braces are how fmt writes single ones.
    for (const std::string& id : std::vector<std::string>{"A-1#focus", fmt::format("X-1;touch${{IFS}}{}/pwned", q.dir().string())}) {
        SCOPED_TRACE(id);
        // Without this the record of the first id would end the wait for the second at once.
        std::filesystem::remove(recorded);
        const auto result =
            q.home.run(QormRun{.args = {"open", id, "--browser"}, .env = {{"BROWSER", launcher.string()}}});
        EXPECT_EQ(result.code, 0) << result.err;
        const std::string address = fmt::format("{}/issue/{}", q.tracker.base_url(), id);
        EXPECT_EQ(result.out, address + "\n");

        // The command may return before the launcher has written its record, so the test polls for
        // the file.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!std::filesystem::exists(recorded) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The leading 1 shows that the whole address arrived as a single argument.
        EXPECT_EQ(read_text(recorded), fmt::format("1\n{}\n", address));
    }
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "pwned"));

    // Blanks and controls never reach a launcher, which might split on them.
    std::filesystem::remove(recorded);
    const auto refused =
        q.home.run(QormRun{.args = {"open", "X-1 --new", "--browser"}, .env = {{"BROWSER", launcher.string()}}});
    // The address is checked before the launcher starts, and a refused one is not printed to
    // standard output either.
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, fmt::format("Error: spawn start {0}/issue/X-1 --new\n\nCaused by:\n    not an http or https "
                                       "address: {0}/issue/X-1 --new\n",
                                       q.tracker.base_url()));
    EXPECT_FALSE(std::filesystem::exists(recorded));
}

TEST(EndToEnd, OpenWithoutALauncherReportsTheSpawn) {
    Tracked q;
    // With an empty folder as PATH and no value for BROWSER, the command falls back to xdg-open
    // and can't find it.
    const auto empty = q.dir() / "no-programs";
    std::filesystem::create_directories(empty);
    const auto result = q.home.run(
        QormRun{.args = {"open", "X-1", "--browser"}, .env = {{"PATH", empty.string()}, {"BROWSER", std::nullopt}}});
    EXPECT_EQ(result.code, 1);
    // The address is printed only after a successful launch, so a failed one leaves standard
    // output empty.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, fmt::format("Error: spawn start {}/issue/X-1\n\nCaused by:\n    xdg-open: No such file or directory\n",
                                      q.tracker.base_url()));
}

}  // namespace
