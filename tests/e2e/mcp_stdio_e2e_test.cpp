// `qorm mcp stdio` as the built binary, fed raw JSON-RPC lines: the bound on
// a line, numbers in tool arguments, and the span of a tool body's events.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/tracked_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using nlohmann::json;
using qorm_test::QormRun;
using support::Match;
using support::Reply;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::string call(int id, const std::string& tool, const std::string& arguments) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})"
                       "\n",
                       id, tool, arguments);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The answers after the handshake's, by their id.
std::map<int, json> answers_by_id(const std::string& out) {
    std::map<int, json> answers;
    for (const std::string& line : lines_of(out)) {
        const json answer = json::parse(line);
        if (answer["id"].is_number() && answer["id"] != 1) answers[answer["id"].get<int>()] = answer;
    }
    return answers;
}

// Standard input stays open until every answer is out: the requests are
// still running when it would end.
qorm_test::QormResult serve(const qorm_test::TrackedHome& q, std::string input, std::size_t answers,
                            std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                            bool measure_memory = false) {
    return q.home.run(QormRun{.args = {"mcp", "stdio"},
                              .env = std::move(env),
                              .stdin_text = std::move(input),
                              .stdin_open_for_lines = answers,
                              .sample_memory = measure_memory,
                              .settled_memory = measure_memory});
}

TEST(McpStdioEndToEnd, ALineOverTheBoundIsAnsweredAndSkippedWithoutBeingHeld) {
    qorm_test::TrackedHome q;
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                             "\n";
    const auto plain = serve(q, kInitialize + ping, 2, {}, true);
    ASSERT_EQ(plain.code, 0) << plain.err;

    constexpr std::size_t line_bytes = 100'000'000;
    std::string line = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")";
    const std::string tail = "\"}}";
    line.append(line_bytes - line.size() - tail.size(), 'x');
    line += tail;
    const auto long_line = serve(q, kInitialize + line + "\n" + ping, 3, {}, true);
    ASSERT_EQ(long_line.code, 0) << long_line.err;
    const auto lines = lines_of(long_line.out);
    ASSERT_EQ(lines.size(), 3u) << long_line.out;
    EXPECT_EQ(lines[1],
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: message longer than 64 MiB"}})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":2,"result":{}})");

    // The line is never held whole: of it only the 64 MiB a message may have
    // is gathered before it is dropped, where the whole line would cost more
    // than its length.
#if defined(__SANITIZE_ADDRESS__)
    // The program's own floor here is above 200 MB and still climbing while
    // it starts, and its exit adds the leak check's own memory: a sampled
    // peak of a short run falls wherever the machine lets the samples fall.
    // So each run is read once settled after its answers, where what the
    // run allocated is still resident (freed memory waits in the sanitizer's
    // quarantine), and the two runs are compared: the gathered 64 MiB and a
    // quarter more at most.
    const long extra_kib = long_line.settled_rss_kib - plain.settled_rss_kib;
    EXPECT_LT(extra_kib, 80 << 10) << "settled at " << long_line.settled_rss_kib << " KiB against "
                                   << plain.settled_rss_kib << " KiB";
#else
    EXPECT_LT(long_line.peak_rss_kib, 200'000'000 / 1024);
#endif
}

TEST(McpStdioEndToEnd, ObjectsThatAreNoMessageGetTheInvalidRequestErrorWithTheIdNull) {
    // Each line's answer, or none; a ping after each shows it was read.
    const struct {
        std::string line;
        std::optional<std::string> answer;
    } cases[] = {
        {"{}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\""}})"},
        {R"({"jsonrpc":"2.0"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: neither a request, a notification nor a response"}})"},
        {R"({"params":{}})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\""}})"},
        // A broken notification is never answered.
        {R"({"method":"notifications/initialized"})", std::nullopt},
    };
    qorm_test::TrackedHome q;
    std::string input = kInitialize;
    std::vector<std::string> expected;
    int id = 2;
    for (const auto& c : cases) {
        input += c.line + "\n" + fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id) + "\n";
        if (c.answer) expected.push_back(*c.answer);
        expected.push_back(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{}}}})", id++));
    }
    const auto served = serve(q, input, expected.size() + 1);
    ASSERT_EQ(served.code, 0) << served.err;
    auto lines = lines_of(served.out);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the handshake's
    // A ping is answered on its own, so the order of the answers is not the lines'.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(McpStdioEndToEnd, NumbersNoNativeTypeHoldsAreRefusedByTheToolWithTheRequestsId) {
    qorm_test::TrackedHome q;
    q.tracker.on("GET", "/api/issues", Reply::json(200, "[]"), Match::path);
    const std::string input = std::string(kInitialize) + call(3, "search_issues", R"({"top":-0})") +
                              call(4, "search_issues", R"({"top":18446744073709551616})") +
                              call(5, "search_issues", R"({"skip":1e400})") +
                              call(6, "get_issue", R"({"issue_id":-1E400})");
    const auto result = serve(q, input, 5);
    ASSERT_EQ(result.code, 0) << result.err;
    const auto answers = answers_by_id(result.out);
    ASSERT_EQ(answers.size(), 4u) << result.out;

    EXPECT_EQ(answers.at(3)["result"]["isError"], false) << answers.at(3);
    EXPECT_EQ(answers.at(3)["result"]["content"][0]["text"], "[]");
    const auto searches = q.tracker.requests("GET", "/api/issues");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_NE(searches[0].target.find("&$top=0"), std::string::npos) << searches[0].target;

    const std::map<int, std::string> refused = {
        {4, "invalid value: integer `18446744073709551616`, expected u32"},
        {5, "invalid type: floating point `1e400`, expected u32"},
        {6, "invalid type: floating point `-1E400`, expected a string"},
    };
    for (const auto& [id, text] : refused) {
        const json& answer = answers.at(id);
        EXPECT_EQ(answer["result"]["isError"], true) << answer;
        EXPECT_EQ(answer["result"]["content"][0]["text"], "failed to deserialize parameters: " + text) << answer;
    }
}

TEST(McpStdioEndToEnd, AToolBodysOwnEventsCarryTheToolSpan) {
    qorm_test::TrackedHome q;
    q.tracker.on("GET", "/api/issues", Reply::json(200, R"([{"idReadable":"A-1"},{"idReadable":"A-2"}])"),
                 Match::path);
    q.tracker.on("GET", "/api/issues/A-1/sprints", Reply::json(404, "{}"), Match::path);
    q.tracker.on("GET", "/api/issues/A-2/sprints", Reply::json(404, "{}"), Match::path);
    const auto result = serve(q, std::string(kInitialize) + call(3, "search_issues", "{}"), 2,
                              {{"LOG_FORMAT", "json"}, {"QORM_LOG", "pellox=info,quarnet=warn"}});
    ASSERT_EQ(result.code, 0) << result.err;
    ASSERT_EQ(answers_by_id(result.out).at(3)["result"]["isError"], false) << result.out;

    std::vector<std::string> in_call;
    for (const std::string& line : lines_of(result.err)) {
        const json event = json::parse(line);
        const std::string message = event["fields"]["message"];
        if (message == "starting pellox on stdio") continue;
        in_call.push_back(message);
        EXPECT_NE(line.find(R"("span":{"name":"search_issues","user":"single","name":"tool"})"), std::string::npos)
            << line;
        EXPECT_EQ(event["spans"].size(), 1u) << line;
    }
    EXPECT_EQ(in_call, (std::vector<std::string>{"tool call started", "could not fetch sprints for issue; continuing",
                                                 "could not fetch sprints for issue; continuing",
                                                 "tool call succeeded"}));
}

}  // namespace
