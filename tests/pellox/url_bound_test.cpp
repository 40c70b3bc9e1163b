// A tool argument that would make a tracker URL too long is refused as a
// tool error before anything is sent, and the call's log lines stay short.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "mcp/error.hpp"
#include "pellox/config.hpp"
#include "pellox/server.hpp"
#include "support/tracker_session.hpp"

namespace {

// The bound counts bytes after percent-encoding, so two cases sit just past it. A space becomes
// %20, three bytes, and 5462 of them make 16386, two over 16384, while 5461 would still fit at
// 16383. The letter A stays one byte, so 16385 of them are one over.
TEST(UrlBound, ArgumentsTooLongForATrackerUrlAreToolErrorsAndSendNothing) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/issues", support::Reply::json(200, "[]"), support::Match::prefix);
    const auto server = pellox::server::PelloxServer::create(
        pellox::config::Config::create(s.tracker.base_url(), base::Secret("perm:t")), net::HttpEngine(s.runtime().executor()));
    const struct {
        std::string tool;
        std::string argument;
        std::string value;
        std::string error;  // empty: answered
    } cases[] = {
        {"search_issues", "query", std::string(4096, 'q'), ""},
        {"search_issues", "query", std::string(8 << 20, ' '),
         "query is too long for a tracker URL: at most 16384 bytes once percent-encoded"},
        {"search_issues", "query", std::string(5462, ' '),
         "query is too long for a tracker URL: at most 16384 bytes once percent-encoded"},
        {"get_issue", "issue_id", std::string(16385, 'A'),
         "issue id is too long for a tracker URL: at most 16384 bytes once percent-encoded"},
    };
    for (const auto format : {base::log::Format::text, base::log::Format::json}) {
        for (const auto& c : cases) {
            // One tracker and one server serve the whole loop, so the journal is emptied for the
            // request count below to be this case's own.
            s.tracker.clear_journal();
            const auto sink = std::make_shared<base::log::CaptureSink>();
            const base::log::ScopedLogger scope(
                base::log::Config{*base::log::Filter::parse("info"), format, false, sink, nullptr});
            // Stays empty when the call returns a result, which is how an answered case matches
            // its empty expected error below.
            std::string error;
            try {
                const mcp::CallToolResult result = s.run(boost::asio::co_spawn(
                    s.runtime().executor(),
                    server->call_tool(mcp::CallToolParams{.name = c.tool, .arguments = mcp::Raw{{c.argument, c.value}}},
                                      mcp::RequestContext{mcp::Raw(7)}),
                    boost::asio::use_awaitable));
                EXPECT_FALSE(result.is_error) << result.text;
            } catch (const mcp::McpError& failure) {
                EXPECT_EQ(failure.code(), -32603);
                error = failure.message();
            }
            EXPECT_EQ(error, c.error) << c.tool << " " << c.value.size();
            EXPECT_EQ(s.tracker.journal().size(), c.error.empty() ? 1u : 0u) << c.value.size();
            const auto records = sink->records();
            EXPECT_FALSE(records.empty());
            for (const auto& record : records) {
                // A record quoting the answered query in full would already hold 4096 bytes and
                // fail here, so this holds for accepted arguments as well as refused ones. The
                // 200-byte cut keeps a failure from printing the 8 MiB argument.
                EXPECT_LT(record.size(), 4u * 1024) << record.substr(0, 200);
            }
        }
    }
}

}  // namespace
