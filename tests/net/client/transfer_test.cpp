/*
 * Feeds the header lines of an answer one by one to a Transfer and checks the status, fields and
 * end of head it gathers. Each row of a table holds the lines and the outcome they must give, and
 * a loop plays every row against a Transfer of its own. No network is involved, so odd line ends
 * and folds can be written out exactly.
 */
#include "net/client/transfer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HeadRow {
    const char* name;
    std::vector<std::string> lines;
    std::uint16_t status;
    // Compared by position, so the order of arrival counts, and names keep the case they were sent
    // in.
    std::vector<std::pair<std::string, std::string>> fields;
    // True once the blank line closing the final head was read; the last row stops before it and
    // already has its status and fields.
    bool answered;
};

TEST(Transfer, AnAnswersHeadLinesGiveItsStatusFieldsAndEnd) {
    // In the folded row, "\t two \r\n" is trimmed to "two" and joined to "one" by a single space.
    const HeadRow rows[] = {
        {"a plain head", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A:  spaced \t\r\n", "\r\n"},
         200, {{"Content-Type", "text/plain"}, {"X-A", "spaced"}}, true},
        {"an interim answer's fields are dropped",
         {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /a\r\n", "\r\n"},
         201, {{"Location", "/a"}}, true},
        {"a folded line continues its field", {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "\t two \r\n", "\r\n"}, 200,
         {{"X-Long", "one two"}}, true},
        {"a line without a colon is dropped", {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "X-B: b\n", "\n"}, 200,
         {{"X-B", "b"}}, true},
        // White space and line ends around a part are trimmed together.
        {"a bare CR beside a space", {"HTTP/1.1 200 OK\r\n", "X-C: \r v \r\n", "\r \r\n"}, 200, {{"X-C", "v"}}, true},
        {"a trailer after the head is not the answer's",
         {"HTTP/1.1 200 OK\r\n", "X-D: d\r\n", "\r\n", "X-Trailer: t\r\n"}, 200, {{"X-D", "d"}}, true},
        {"no end yet", {"HTTP/1.1 204 No Content\r\n", "X-E: e\r\n"}, 204, {{"X-E", "e"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Lines add to what the transfer already holds, so a shared one would carry fields between
        // rows.
        net::client::Transfer transfer;
        for (const auto& line : row.lines) transfer.read_header_line(line);
        const auto& response = transfer.outcome.response;
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(transfer.outcome.answered, row.answered);
        // ASSERT ends the test on a mismatch, which keeps the indexing below within both lists.
        ASSERT_EQ(response.headers.size(), row.fields.size());
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            EXPECT_EQ(response.headers[i].name, row.fields[i].first);
            EXPECT_EQ(response.headers[i].value, row.fields[i].second);
        }
    }
}

}  // namespace
