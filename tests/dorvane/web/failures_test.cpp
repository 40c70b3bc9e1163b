// A handler's failed step and the writer of its family, on the router alone.

#include "dorvane/web/failures.hpp"

#include "dorvane/db/sqlite.hpp"
#include "dorvane/web/oauth_as/oauth.hpp"

#include "base/error.hpp"
#include "net/runtime.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

using net::server::Request;
using net::server::Response;

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the error would be thrown by the call itself, before there was an awaitable to run.
boost::asio::awaitable<int> failing_lookup() {
    throw base::Error("disk full");
    co_return 0;
}

TEST(Failures, TheInnermostStepNamesTheFailureAndRefusalsPassThrough) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    // Turns each outcome into text, so that a named failure, a refusal and a normal return can be
    // compared in the same way.
    const auto failure_of = [&](const std::function<boost::asio::awaitable<int>()>& body) {
        try {
            runtime.run(dorvane::web::attempt("outer step", body));
        } catch (const dorvane::web::Failure& failure) {
            return base::error_line(failure);
        } catch (const net::server::Rejection& rejection) {
            return "refused " + std::to_string(rejection.status());
        }
        // The explicit std::string keeps the lambda's deduced return type the same on each path; a
        // bare literal would not compile beside the other returns.
        return std::string("no failure");
    };
    EXPECT_EQ(failure_of(failing_lookup), "outer step: disk full");
    // The inner attempt has already made a Failure, and the outer one passes it on unchanged. The
    // result is "inner step: disk full", with no "outer step: " in front.
    EXPECT_EQ(failure_of([] { return dorvane::web::attempt("inner step", failing_lookup); }), "inner step: disk full");
    // A coroutine lambda cannot have its return type deduced, so it is spelled out here.
    EXPECT_EQ(failure_of([]() -> boost::asio::awaitable<int> {
                  throw net::server::Rejection(403, "no");
                  co_return 0;
              }),
              "refused 403");
    // A plain callable runs at once and its value comes straight back, so no runtime is involved.
    EXPECT_EQ(dorvane::web::attempt("sync step", [] { return 7; }), 7);
    try {
        // The body never returns, so without "-> int" its type would be deduced as void and the
        // form that returns a value would not be exercised.
        dorvane::web::attempt("sync step", []() -> int { throw std::runtime_error("bad"); });
        ADD_FAILURE() << "no failure";
    } catch (const dorvane::web::Failure& failure) {
        EXPECT_EQ(base::error_line(failure), "sync step: bad");
    }
}

// What a route that runs `fail` answers through the family's `writer`.
Response answer_through(net::Runtime& runtime, net::server::Layer writer, std::function<void()> fail) {
    net::server::Router router;
    // The handler is a coroutine, so whatever fail throws comes out while the handler is awaited,
    // which is where the writer's layer can catch it.
    router.route("/x", "GET", [fail](Request&) -> boost::asio::awaitable<Response> {
        fail();
        co_return Response::text(200, "fine");
    });
    router.layer(std::move(writer));
    Request request{.method = "GET", .target = "/x", .path = "/x"};
    // run() blocks until the response is ready, so the local router and request outlive the
    // coroutine that uses them. An exception the writer does not answer leaves through here, and
    // the EXPECT_THROW checks below depend on that.
    return runtime.run(router.handle(request));
}

TEST(Failures, TheFamilysWriterAnswersFailuresOnlyAndLogsTheStep) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    const auto answer = [&](net::server::Layer writer, std::function<void()> fail) {
        return answer_through(runtime, std::move(writer), std::move(fail));
    };
    // The capture has to exist before the first answer, since the events of both writers are
    // counted from it.
    const support::CapturedLog log("family=error");
    const auto failed = [] { dorvane::web::attempt("loading things", [] { throw base::Error("disk full"); }); };
    const auto text = answer(dorvane::web::text_failures("family"), failed);
    EXPECT_EQ(text.status, 500u);
    EXPECT_EQ(text.body, "Internal Server Error");
    EXPECT_EQ(text.headers.first("Content-Type"), "text/plain; charset=utf-8");
    const auto page = answer(dorvane::web::page_failures("family"), failed);
    EXPECT_EQ(page.status, 500u);
    EXPECT_NE(page.body.find("<p>Internal Server Error</p>"), std::string::npos);
    EXPECT_EQ(page.headers.first("Content-Type"), "text/html; charset=utf-8");
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    // The whole fields object is compared, so the step must be the message and the cause must
    // stand apart in "error"; an additional field would fail the check too.
    for (const auto& event : events) {
        EXPECT_EQ(event["fields"], (nlohmann::json{{"message", "loading things"}, {"error", "disk full"}}));
    }

    // A refusal keeps its answer; an error that no step named is not the
    // writer's to answer.
    const auto refused = answer(dorvane::web::page_failures("family"), [] {
        throw net::server::Rejection(Response::text(403, "Forbidden", "text/html; charset=utf-8"));
    });
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, "Forbidden");
    EXPECT_THROW(answer(dorvane::web::page_failures("family"), [] { throw std::runtime_error("bug"); }),
                 std::runtime_error);
    // The count is still two, so neither the refusal nor the unnamed error added an event at this
    // level.
    EXPECT_EQ(log.events().size(), 2u);
}

// A store locked past its busy timeout, under a step or not, is refused
// 503 with Retry-After in each family's form and logged as a warning; a
// fault of the store keeps its 500 and its error, and memory running out
// is not the writer's to answer.
TEST(Failures, ABusyStoreIsRefusedInTheFamilysFormAndAFaultStays500) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    const auto answer = [&](net::server::Layer writer, std::function<void()> fail) {
        return answer_through(runtime, std::move(writer), std::move(fail));
    };
    const auto busy = [] { throw dorvane::db::StoreBusy("database is locked", 5); };
    // The first way names a step and the second has only the context text. Their order matters
    // below: the first is the one that gets logged, so the expected error line begins with "saving
    // things".
    const std::function<void()> busy_ways[] = {
        [&] { dorvane::web::attempt("saving things", [&] { base::with_context("writing things", busy); }); },
        [&] { base::with_context("writing things", busy); },
    };
    struct Case {
        const char* name;
        net::server::Layer writer;
        std::string body;
        std::string content_type;
    };
    // answer() takes the layer by value, so each call runs a copy of the case's writer. The second
    // refusal is still held back from the log, which means the copies do not limit their logging
    // separately.
    const Case cases[] = {
        {"text", dorvane::web::text_failures("family"),
         "Service Unavailable: the store is busy; try again in a few seconds", "text/plain; charset=utf-8"},
        {"page", dorvane::web::page_failures("family"),
         "<p>The service is busy right now. Try again in a few seconds.</p>", "text/html; charset=utf-8"},
        {"oauth", dorvane::web::oauth_as::client_failures(),
         R"({"error":"temporarily_unavailable","error_description":"the service's store is busy with another writer; )"
         R"(try again in a few seconds"})",
         "application/json"},
    };
    for (const auto& c : cases) {
        // The OAuth writer logs under its own module name and not under "family", so the filter
        // lists both. A new capture for each case makes the event count start from zero.
        const support::CapturedLog log("family=warn,dorvane::web::oauth_as=warn");
        for (const auto& way : busy_ways) {
            const auto refused = answer(c.writer, way);
            EXPECT_EQ(refused.status, 503u) << c.name;
            EXPECT_EQ(refused.headers.first("Retry-After"), "1") << c.name;
            EXPECT_TRUE(refused.refused_at_bound) << c.name;
            // A substring search, because the page writer puts its sentence inside a larger HTML
            // document.
            EXPECT_NE(refused.body.find(c.body), std::string::npos) << c.name << ": " << refused.body;
            EXPECT_EQ(refused.headers.first("Content-Type"), c.content_type) << c.name;
        }
        const auto events = log.events();
        // The second within the second is counted, not written.
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0]["level"], "WARN") << c.name;
        // This is the full chain, outermost first: the step, then the context added by
        // with_context, then the store's own message.
        EXPECT_EQ(events[0]["fields"]["error"], "saving things: writing things: database is locked") << c.name;

        // This capture takes errors only, so the busy warnings above cannot be mistaken for the
        // event that the fault is expected to log.
        const support::CapturedLog errors("family=error,dorvane::web::oauth_as=error");
        const auto fault = answer(c.writer, [] {
            dorvane::web::attempt("saving things", [] { throw dorvane::db::StoreError("disk I/O error", 10); });
        });
        EXPECT_EQ(fault.status, 500u) << c.name;
        EXPECT_FALSE(fault.headers.first("Retry-After")) << c.name;
        ASSERT_EQ(errors.events().size(), 1u) << c.name;
        EXPECT_EQ(errors.events()[0]["level"], "ERROR") << c.name;
        // Although it is thrown under a named step, std::bad_alloc is not turned into a Failure
        // the way std::runtime_error is. It passes through both attempt and the writer with its
        // type intact.
        EXPECT_THROW(answer(c.writer, [] { dorvane::web::attempt("saving things", [] { throw std::bad_alloc(); }); }),
                     std::bad_alloc) << c.name;
    }
}

}  // namespace
