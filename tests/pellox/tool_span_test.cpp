// Every event of a tool call, the tool body's own among them, sits in the
// call's "tool" span, whichever thread the body resumes on.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "pellox/config.hpp"
#include "pellox/server.hpp"
#include "support/tracker_session.hpp"

namespace {

using support::Match;
using support::Reply;

// Drives whole tool calls through a server backed by a fake tracker and judges them by the JSON
// log records they leave. Each case sets the tracker's replies first, then puts a capturing logger
// in scope, and only then spawns the call, so the sink holds the call's own events. One test lets
// a call fan out into several requests and checks every record. The other cancels a call that is
// waiting for its reply and checks the last record.
TEST(ToolSpan, TheBodysEventsCarryTheSpanAcrossThreads) {
    support::TrackerSession s;
    const std::string issues = R"([{"idReadable":"A-1"},{"idReadable":"A-2"},{"idReadable":"A-3"}])";
    s.tracker.on("GET", "/api/issues", Reply::json(200, issues), Match::path);
    // These 404s make each sprint lookup fail while the issue list succeeds, which gives one
    // warning per issue without failing the call.
    for (const char* id : {"A-1", "A-2", "A-3"}) {
        s.tracker.on("GET", fmt::format("/api/issues/{}/sprints", id), Reply::json(404, "{}"), Match::path);
    }
    const auto server = pellox::server::PelloxServer::create(
        pellox::config::Config::create(s.tracker.base_url(), base::Secret("perm:t")), net::HttpEngine(s.runtime().executor()));

    const auto sink = std::make_shared<base::log::CaptureSink>();
    const base::log::ScopedLogger scope(base::log::Config{*base::log::Filter::parse("pellox=info,quarnet=warn"),
                                                          base::log::Format::json, false, sink, nullptr});
    // Spawned on the I/O loops, as the stdio session runs a request.
    const mcp::CallToolResult result = s.run(boost::asio::co_spawn(
        s.runtime().executor(), server->call_tool(mcp::CallToolParams{.name = "search_issues"}, mcp::RequestContext{mcp::Raw(7)}),
        boost::asio::use_awaitable));
    EXPECT_FALSE(result.is_error) << result.text;

    std::vector<std::string> messages;
    for (const auto& record : sink->records()) {
        const auto event = nlohmann::json::parse(record);
        messages.push_back(event["fields"]["message"]);
        // The span holds the key "name" twice, once for the tool and once for the span itself. A
        // parsed object keeps one of the two, so this is searched in the raw text.
        EXPECT_NE(record.find(R"("span":{"name":"search_issues","user":"single","name":"tool"})"), std::string::npos)
            << record;
        EXPECT_EQ(event["spans"].size(), 1u) << record;
    }
    // The three warnings are alike, so the comparison holds in whatever order the lookups finish,
    // but the start must come first and the success last.
    EXPECT_EQ(messages, (std::vector<std::string>{"tool call started", "could not fetch sprints for issue; continuing",
                                                  "could not fetch sprints for issue; continuing",
                                                  "could not fetch sprints for issue; continuing",
                                                  "tool call succeeded"}));
}

// A call cancelled once its request is out says so in one line, which
// names the tool and the account itself when the span is filtered out.
TEST(ToolSpan, ACancelledCallSaysWhetherItsRequestWentOut) {
    struct Case {
        const char* filter;
        const char* record_holds;
    };
    // With the info filter the span names the tool and account, so the fields hold the flag alone.
    // With the warn filter the two closing braces after the flag end the record, which shows that
    // no span follows.
    const Case cases[] = {
        {"pellox=info", R"("fields":{"message":"tool call cancelled","sent_to_tracker":true},"span":)"
                        R"({"name":"get_current_user","user":"single","name":"tool"})"},
        {"pellox=warn", R"("fields":{"message":"tool call cancelled","tool":"get_current_user","user":"single",)"
                        R"("sent_to_tracker":true}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        support::TrackerSession s;
        // The long delay keeps the call waiting for its reply until it is cancelled.
        s.tracker.on("GET", "/api/users/me", Reply::json(200, "{}").after(std::chrono::seconds(30)), Match::path);
        const auto server = pellox::server::PelloxServer::create(
            pellox::config::Config::create(s.tracker.base_url(), base::Secret("perm:t")),
            net::HttpEngine(s.runtime().executor()));
        const auto sink = std::make_shared<base::log::CaptureSink>();
        const base::log::ScopedLogger scope(
            base::log::Config{*base::log::Filter::parse(c.filter), base::log::Format::json, false, sink, nullptr});
        // A cancellation signal is not safe to use from several threads at once, so the call runs
        // on this strand and the emission is posted to it as well.
        const auto strand = boost::asio::make_strand(s.runtime().executor());
        boost::asio::cancellation_signal cancel;
        auto call = boost::asio::co_spawn(
            strand, server->call_tool(mcp::CallToolParams{.name = "get_current_user"}, mcp::RequestContext{mcp::Raw(7)}),
            boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
        while (s.tracker.journal().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The journal is no longer empty here, so the request has reached the tracker and the
        // record must say true.
        boost::asio::post(strand, [&cancel] { cancel.emit(boost::asio::cancellation_type::terminal); });
        // Waiting for the future also makes sure that the call has ended before the records are
        // read.
        EXPECT_ANY_THROW(call.get());
        const auto records = sink->records();
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records.back().find(c.record_holds), std::string::npos) << records.back();
    }
}

}  // namespace
