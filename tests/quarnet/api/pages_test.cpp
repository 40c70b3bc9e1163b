/*
 * Runs the tracker's paged reads against fake trackers that page rightly, ignore $skip or $top, or
 * have no end, and checks the rows read and the requests spent. The first tests pin the plain page
 * loop on its own. After that a table describes a read by its path, a row pattern and a function
 * that runs it, while a second one describes how the tracker behaves; the last test crosses the
 * two, with a fresh session for each pair it runs. The common replies have to be registered before
 * the read runs, because some reads add replies of their own.
 */
#include "quarnet/api/pages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "invalid_message.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/articles.hpp"
#include "quarnet/api/attachments.hpp"
#include "quarnet/api/inspect.hpp"
#include "quarnet/api/issues.hpp"
#include "quarnet/api/links.hpp"
#include "quarnet/api/projects.hpp"
#include "quarnet/api/timeline.hpp"
#include "quarnet/api/vcs.hpp"
#include "quarnet/api/work_items.hpp"
#include "support/paged_rows.hpp"
#include "support/tracker_session.hpp"

namespace {

using base::json::Raw;

// Rows are numbered from the start of the collection, so row i of the joined pages must hold n =
// i. A count of 0 gives [].
std::string rows_json(int from, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += fmt::format("{}{{\"n\":{}}}", i == 0 ? "" : ",", from + i);
    }
    return out + "]";
}

struct PageCase {
    int total;
    std::vector<std::string> skips;
};

TEST(FetchAllPages, PagesOfOneHundredUntilAShortPage) {
    // A full page cannot show that it is the last, so 100 rows take a second request, which comes
    // back empty. With 250 rows the third page holds 50 and ends the read.
    const PageCase cases[] = {
        {0, {"0"}},
        {100, {"0", "100"}},
        {250, {"0", "100", "200"}},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", "/api/things", [&](const support::Recorded& r) {
            const auto at = r.target.find("$skip=");
            const int skip = std::stoi(r.target.substr(at + 6));
            return support::Reply::json(200, rows_json(skip, std::max(0, std::min(100, c.total - skip))));
        }, support::Match::path);
        const auto rows = s.run(quarnet::api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n"));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.total));
        for (int i = 0; i < c.total; ++i) {
            ASSERT_EQ(rows[i]["n"], i);
        }
        const auto journal = s.tracker.journal();
        ASSERT_EQ(journal.size(), c.skips.size()) << c.total;
        for (std::size_t i = 0; i < journal.size(); ++i) {
            EXPECT_EQ(journal[i].target, "/api/things?fields=n&$top=100&$skip=" + c.skips[i]);
        }
    }
}

TEST(FetchAllPages, AFailingPageFailsTheWholeList) {
    support::TrackerSession s;
    // The page has to be full, or the read would end here and not reach the one that fails.
    s.tracker.on("GET", "/api/things?fields=n&$top=100&$skip=0", support::Reply::json(200, rows_json(0, 100)));
    s.tracker.on("GET", "/api/things?fields=n&$top=100&$skip=100", support::Reply::status(404, "gone"));
    EXPECT_THROW(s.run(quarnet::api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n")),
                 quarnet::client::ClientError);
}

// Every paged read of the tracker, with the record it reads its rows into.
// Several of these records keep too little of a row to tell two pages
// apart (a date, an id they never write), so a repeat is judged by what
// the read asked of the rows.
struct PagedRead {
    // Shown in the trace of a failure, and compared in the last test: the collection of 10,000
    // rows runs for the name fetch_all_pages alone.
    std::string name;
    /// The collection paged.
    std::string path;
    /// One row's JSON, `{}` taking its number.
    std::string row;
    /// Runs the read over a collection of `total` rows whose last is row
    /// `last`: how many rows it yielded, or nothing where it yields a
    /// verdict on them instead (and throws when that verdict is wrong).
    std::function<std::optional<std::size_t>(support::TrackerSession&, std::size_t total, std::size_t last)> read;
    /// The read asks for something more of each row (an issue's sprints or work items).
    bool reads_each_row = false;
};

// The rows are fmt patterns, so a doubled brace stands for a literal one and {0} puts the same
// number in several places. A read that returns a count must count repeated rows too, since the
// alike collections expect their full total.
std::vector<PagedRead> paged_reads() {
    namespace api = quarnet::api;
    using S = support::TrackerSession;
    using Count = std::optional<std::size_t>;
    return {
        {"fetch_all_pages", "/api/things", R"({{"n":{}}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::fetch_all_pages<Raw>(s.client(), "/api/things?fields=n")).size();
         }},
        {"activities", "/api/issues/A-1/activities", R"({{"id":"{}","timestamp":1}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::list_issue_activities(s.client(), "A-1", {}, {}, {}, 100'000)).size();
         }},
        {"sprints", "/api/agiles/7/sprints", R"({{"id":"{}","name":"S"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::fetch_all_sprints(s.client(), "7")).size(); }},
        {"an issue's sprints", "/api/issues/A-1/sprints", R"({{"id":"{}","name":"S","isCurrent":false}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::list_issue_sprints(s.client(), "A-1")).size();
         }},
        {"list --all", "/api/issues", R"({{"idReadable":"P-{}","summary":"s"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::fetch_issues_all(s.client(), "x")).size(); },
         true},
        {"search", "/api/issues", R"({{"idReadable":"P-{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::fetch_issues(s.client(), "x", std::nullopt)).size();
         },
         true},
        {"inspect: comments", "/api/issues/A-1/comments", R"({{"id":"{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::inspect_issue(s.client(), "A-1")).comments.size();
         }},
        {"inspect: work items", "/api/issues/A-1/timeTracking/workItems", R"({{"date":{}}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::inspect_issue(s.client(), "A-1")).work_items.size();
         }},
        {"inspect: links", "/api/issues/A-1/links", R"({{"direction":"OUTWARD","linkType":{{"name":"L{}"}},"issues":[]}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             // These slots link no issues and still count here. list_issue_links drops such slots,
             // so the rows of the next entry have to carry an issue each.
             return s.run(api::inspect_issue(s.client(), "A-1")).links.size();
         }},
        {"link slots", "/api/issues/A-1/links",
         R"({{"id":"{0}","direction":"OUTWARD","linkType":{{"name":"L{0}"}},"issues":[{{"idReadable":"X-{0}"}}]}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::list_issue_links(s.client(), "A-1")).size(); }},
        {"work items", "/api/issues/A-1/timeTracking/workItems", R"({{"id":"{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::list_work_items_full(s.client(), "A-1")).size();
         }},
        {"attachments", "/api/issues/A-1/attachments", R"({{"id":"{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::list_attachments(s.client(), "A-1")).size(); }},
        {"articles", "/api/articles", R"({{"id":"{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::list_articles(s.client(), {}, {}, {})).size();
         }},
        {"link types", "/api/issueLinkTypes", R"({{"name":"L{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::list_link_types(s.client())).size(); }},
        {"projects", "/api/admin/projects", R"({{"id":"{0}","shortName":"P{0}"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::list_projects(s.client())).size(); }},
        {"project states", "/api/admin/projects/0/customFields", R"({{"field":{{"name":"F{}"}}}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             // The states are found through the project: its short name ABC gives the id 0, which
             // is part of the path being paged. The reply is added here because serve registers
             // nothing for the project list.
             s.tracker.on("GET", "/api/admin/projects", support::Reply::json(200, R"([{"id":"0","shortName":"ABC"}])"),
                          support::Match::path);
             // No row is the State field: its values are none, once every page was read.
             EXPECT_TRUE(s.run(api::list_project_states(s.client(), "ABC")).empty());
             return std::nullopt;
         }},
        {"boards", "/api/agiles", R"({{"id":"{0}","name":"B{0}"}})",
         [](S& s, std::size_t, std::size_t) -> Count { return s.run(api::list_boards(s.client())).size(); }},
        {"timeline query", "/api/issues", R"({{"idReadable":"P-{}"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             return s.run(api::resolve_timeline_ids(s.client(), {api::TimelineSelector::Query{"x"}})).size();
         }},
        {"work check: assigned issues", "/api/issues", R"({{"idReadable":"P-{}","summary":"s"}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             // The work item lists come back empty from serve's prefix reply, so every assigned
             // issue counts as missing and the result has one entry per row.
             const auto check = s.run(api::check_work(s.client(), 0, 1));
             EXPECT_TRUE(check.unread.empty());
             return check.missing.size();
         },
         true},
        {"work check: one issue's work items", "/api/issues/A-1/timeTracking/workItems", R"({{"date":{}}})",
         [](S& s, std::size_t, std::size_t) -> Count {
             // The search yields the single issue A-1, and the pages under test are its work
             // items.
             s.tracker.on("GET", "/api/issues", support::Reply::json(200, R"([{"idReadable":"A-1"}])"),
                          support::Match::path);
             // Every date lies after the window: the issue is missing once its work items were all read.
             const auto check = s.run(api::check_work(s.client(), -2, -1));
             // check_work collects the error of an issue in unread and does not throw it. Throwing
             // its text as Invalid lets the $skip and $top cases below check this read like the
             // others.
             if (!check.unread.empty()) {
                 throw quarnet::api::ApiError::invalid(check.unread.front().error);
             }
             EXPECT_EQ(check.missing, std::vector<std::string>{"A-1: "});
             return std::nullopt;
         }},
        {"VCS servers", "/api/admin/vcsServers", R"({{"id":"{0}","url":"https://git/{0}"}})",
         [](S& s, std::size_t, std::size_t last) -> Count {
             // The slash in the project id must reach the tracker as %2F, or the POST below would
             // go to another path.
             s.tracker.on("GET", "/api/admin/projects",
                          support::Reply::json(200, R"([{"id":"0/7","shortName":"ABC"}])"), support::Match::path);
             s.tracker.on("POST", "/api/admin/projects/0%2F7/plugins/vcsIntegrationSettings/processors",
                          support::Reply::json(200, R"({"id":"p9"})"), support::Match::path);
             // The collection's last server: found once every page was read.
             s.run(api::create_project_vcs_processor(s.client(), "ABC", fmt::format("https://git/{}", last), "o/r",
                                                     std::nullopt, true));
             const auto posts = s.tracker.requests(
                 "POST", "/api/admin/projects/0%2F7/plugins/vcsIntegrationSettings/processors");
             EXPECT_EQ(posts.size(), 1u);
             // EXPECT_EQ does not stop the function, so the access to the first element needs its
             // own check.
             if (!posts.empty()) {
                 // The server is looked up by its url and sent by its id. For 200 distinct rows
                 // last is 199, so the body must name server 199, which stands on the second page.
                 EXPECT_NE(posts[0].body.find(fmt::format(R"("server":{{"id":"{}"}})", last)), std::string::npos)
                     << posts[0].body;
             }
             return std::nullopt;
         }},
    };
}

/// A session whose tracker serves `path` with `responder`, and answers
/// what the reads ask beside it (an issue, its sprints, links, empty lists).
void serve(support::TrackerSession& s, const PagedRead& read, support::FakeTracker::Responder responder) {
    // Goes from the broad reply to the narrow one. The path of a read may lie under /api/issues/
    // too, as the comments of A-1 do, and has to be answered by the responder and not by the
    // prefix reply.
    s.tracker.on("GET", "/api/issues/", support::Reply::json(200, "[]"), support::Match::prefix);
    s.tracker.on("GET", "/api/issues/A-1", support::Reply::json(200, R"({"idReadable":"A-1"})"), support::Match::path);
    s.tracker.on("GET", read.path, std::move(responder), support::Match::path);
}

/// How a tracker serves a read's collection, and what the read makes of it.
struct Collection {
    std::string name;
    std::size_t total;
    /// Every row is row 0: pages alike, as the read asks them.
    bool alike = false;
    // skip_ignored sends the first page again whatever the $skip; the varying kind does so with an
    // extra member that changes; top_ignored sends more rows than were asked for; endless has no
    // last row.
    enum class Tracker { pages, skip_ignored, skip_ignored_varying, top_ignored, endless } tracker = Tracker::pages;
};

support::FakeTracker::Responder responder(const Collection& c, support::RowWriter row) {
    using T = Collection::Tracker;
    switch (c.tracker) {
        case T::pages:
            return support::paged_rows(std::move(row), c.total);
        case T::skip_ignored:
            return support::skip_ignored(std::move(row));
        case T::skip_ignored_varying:
            return support::skip_ignored(std::move(row), true);
        case T::top_ignored:
            return [row = std::move(row)](const support::Recorded&) {
                std::string rows;
                // One row more than the $top of 100, the smallest page that shows the parameter
                // was ignored.
                for (std::size_t n = 0; n < 101; ++n) {
                    rows += (n == 0 ? "" : ",") + row(n);
                }
                return support::Reply::json(200, "[" + rows + "]");
            };
        case T::endless:
            break;
    }
    return support::endless_rows(std::move(row));
}

// What the endless collection's reads may gather: a few pages of the rows here.
constexpr std::size_t kSmallReadBound = 32 << 10;

TEST(PagedReads, ReadWholeCollectionsAndStopOnTrackersThatPageWrongly) {
    using T = Collection::Tracker;
    // The totals of the trackers that page rightly are multiples of 100, so their last page is
    // full and the end shows only as an empty page.
    const Collection collections[] = {
        {"distinct rows", 200},
        {"distinct rows", 1'000},
        {"distinct rows", 10'000},
        {"rows alike", 200, true},
        {"rows alike", 1'000, true},
        {"$skip ignored", 100, false, T::skip_ignored},
        {"$skip ignored, with a member nobody asked for new on each reply", 100, false, T::skip_ignored_varying},
        {"$top ignored", 101, false, T::top_ignored},
        {"an endless collection", 0, false, T::endless},
    };
    for (const auto& read : paged_reads()) {
        for (const auto& c : collections) {
            // A hundred pages, or a thousand rows each read for more, show
            // nothing the page loop does differently from ten pages: once
            // is enough.
            if ((c.total > 1'000 && read.name != "fetch_all_pages") ||
                (c.total == 1'000 && c.alike && read.reads_each_row)) {
                continue;
            }
            SCOPED_TRACE(fmt::format("{}: {}, {} rows", read.name, c.name, c.total));
            quarnet::client::ClientOptions options;
            // The bound must be in the options before the session is built from them.
            // kSmallReadBound is 32 << 10 = 32768 bytes, the 32 KiB named in the message checked
            // below, so the two have to change together.
            if (c.tracker == T::endless) options.max_paged_read = kSmallReadBound;
            support::TrackerSession s(options);
            const auto row = [&](std::size_t n) { return support::numbered(read.row, c.alike ? 0 : n); };
            serve(s, read, responder(c, row));
            // For the endless collection total is 0 and this wraps to the largest size_t. The VCS
            // read then looks for a url that none of the rows it gets has, so it pages on until
            // the bound stops it.
            const std::size_t last = c.alike ? 0 : c.total - 1;
            // Counts the requests for the paged path alone; project lookups and the reads made for
            // single rows do not enter.
            const auto requests = [&] { return s.tracker.requests("GET", read.path); };
            switch (c.tracker) {
                case T::pages: {
                    try {
                        const auto yielded = read.read(s, c.total, last);
                        if (yielded) {
                            EXPECT_EQ(*yielded, c.total);
                        }
                    } catch (const std::exception& e) {
                        ADD_FAILURE() << e.what();
                    }
                    // A full last page costs one more, empty, page; pages
                    // alike one request for a row far past the collection.
                    const auto asked = requests();
                    // 200 distinct rows take 200 / 100 + 1 = 3 requests and 200 alike take 4.
                    // 1,000 alike take 12, so the extra request is made once and not for each
                    // repeated page. The assertion also guards the access to asked[2].
                    ASSERT_EQ(asked.size(), c.total / 100 + 1 + (c.alike ? 1 : 0));
                    if (c.alike) {
                        // The first two pages are equal, so the third request asks for one row at
                        // 1000000000. The empty answer shows that $skip is honoured, and the read
                        // goes on with its next page.
                        EXPECT_TRUE(asked[2].target.ends_with("&$top=1&$skip=1000000000")) << asked[2].target;
                    }
                    break;
                }
                case T::skip_ignored:
                case T::skip_ignored_varying:
                    // The second page repeats the first and the far row exists too, so the read
                    // gives up. With the varying tracker the extra member differs from reply to
                    // reply, so a comparison of whole rows would miss the repeat.
                    EXPECT_EQ(quarnet_test::invalid_message([&] { read.read(s, c.total, last); }),
                              fmt::format("the tracker sent the same entries from {} at $skip=100 as on the page "
                                          "before ($skip ignored)",
                                          read.path));
                    // Two pages, and the row far past them that a tracker honouring $skip has not.
                    EXPECT_EQ(requests().size(), 3u);
                    break;
                case T::top_ignored:
                    EXPECT_EQ(quarnet_test::invalid_message([&] { read.read(s, c.total, last); }),
                              fmt::format("the tracker sent 101 entries from {} when 100 were asked for ($top ignored)",
                                          read.path));
                    // Nothing more is read for a page that cannot be right.
                    EXPECT_EQ(requests().size(), 1u);
                    break;
                case T::endless:
                    try {
                        read.read(s, c.total, last);
                        // Reached when the read returns, which it must not do on a collection
                        // without an end.
                        ADD_FAILURE() << "the read ended";
                    } catch (const quarnet::client::ReadBoundError& e) {
                        EXPECT_STREQ(e.what(), fmt::format("the tracker kept sending pages of {}, past the 32 KiB one "
                                                           "read may gather",
                                                           read.path)
                                                   .c_str());
                    }
                    // How many pages fit in the bound depends on the length of a row, so a lower
                    // limit is checked and no exact count.
                    EXPECT_GE(requests().size(), 2u);
                    break;
            }
        }
    }
}

}  // namespace
