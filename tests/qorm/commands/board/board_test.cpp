/*
 * Lists agile boards from a fake tracker as a table or as JSON, and checks both the text and the
 * requests behind it. A small factory makes the command, and the fixture runs it with a context
 * and a configuration choice, or collects its error chain. Output gathers in one stream across
 * runs, so a test either clears it or expects the runs one after the other.
 */
#include "qorm/commands/board/board.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qorm/commands/tracker_fixture.hpp"
#include "support/paged_rows.hpp"

namespace {

using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::TrackerFixture;
using support::Reply;

constexpr const char* kAgiles = "/api/agiles?fields=id,name&$top=100&$skip=0";

// Returns a callable instead of running the command, so that the same listing can be given to
// run() or to fail().
auto board_list(bool json) {
    return [json](const Context& ctx, ConfigChoice choice) {
        return qorm::commands::board::run(ctx, {qorm::cli::BoardCommands::List{{.json = json}}}, choice);
    };
}

TEST(BoardList, OnePageShownInReplyOrder) {
    TrackerFixture f;
    // The rows are sorted neither by id nor by name, so any reordering would show. The two-byte
    // letter Ä takes one column in the padding.
    f.h.tracker.on("GET", kAgiles,
                   Reply::json(200, R"([{"id":"108-2","name":"Zeta board","$type":"Agile"},{"id":"108-1","name":"Älpha"}])"));
    f.run(board_list(false));
    EXPECT_EQ(f.targets(), std::vector<std::string>{kAgiles});
    EXPECT_EQ(f.h.out.text(),
              "+------------+-------+\n"
              "| BOARD NAME | ID    |\n"
              "+====================+\n"
              "| Zeta board | 108-2 |\n"
              "|------------+-------|\n"
              "| Älpha      | 108-1 |\n"
              "+------------+-------+\n");

    f.h.out.clear();
    f.run(board_list(true));
    EXPECT_EQ(f.h.out.text(), "[\n  {\n    \"id\": \"108-2\",\n    \"name\": \"Zeta board\"\n  },\n"
                              "  {\n    \"id\": \"108-1\",\n    \"name\": \"Älpha\"\n  }\n]\n");
}

// A tracker sends 42 rows to a read that names no $top.
TEST(BoardList, EveryBoardOfAPagedCollection) {
    TrackerFixture f;
    // Sixty rows lie between the 42 sent without $top and the 100 asked for: a read without $top
    // would lose 18 boards, while this one gets them all in a single request.
    f.h.tracker.on("GET", "/api/agiles",
                   support::paged_rows([](std::size_t n) { return support::numbered(R"({{"id":"108-{0}","name":"B{0}"}})", n); }, 60),
                   support::Match::path);
    f.run(board_list(true));
    const auto boards = nlohmann::json::parse(f.h.out.text());
    ASSERT_EQ(boards.size(), 60u);
    // Numbering starts at 0, so the sixtieth board is 108-59.
    EXPECT_EQ(boards.back(), (nlohmann::json{{"id", "108-59"}, {"name", "B59"}}));
    EXPECT_EQ(f.targets(), std::vector<std::string>{kAgiles});
}

TEST(BoardList, NoBoardsGiveTheHeaderAloneOrAnEmptyArray) {
    TrackerFixture f;
    f.h.tracker.on("GET", kAgiles, Reply::json(200, "[]"));
    f.run(board_list(false));
    f.run(board_list(true));
    EXPECT_EQ(f.h.out.text(),
              "+------------+----+\n"
              "| BOARD NAME | ID |\n"
              "+=================+\n"
              "+------------+----+\n"
              "[]\n");
}

TEST(BoardList, FailuresComeWithTheirContext) {
    TrackerFixture f;
    f.h.tracker.on("GET", kAgiles, Reply::json(403, "{}"));
    EXPECT_EQ(f.fail(board_list(false)),
              (std::vector<std::string>{"fetch agile boards", fmt::format("HTTP 403 from {}{}: {{}}", f.h.tracker.base_url(), kAgiles)}));

    TrackerFixture g;
    // Replaces the fixture's stored instance by one with an empty token, which must stop the
    // command before it sends anything.
    g.h.write_instance("work", g.h.tracker.base_url(), "");
    EXPECT_EQ(g.fail(board_list(false)),
              std::vector<std::string>{"url and token must be set; run 'qorm auth login --base-url <url>'"});
    EXPECT_TRUE(g.h.tracker.journal().empty());
}

}  // namespace
