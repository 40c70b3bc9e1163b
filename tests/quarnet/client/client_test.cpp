/*
 * Tests the HTTP client against fake trackers on local ports: retries, error kinds and texts,
 * headers, redirects, URL handling, size and time limits, memory charges, and where the token may
 * go. The fixture gives a test one runtime, one engine, one tracker and one client; more clients
 * made on that engine share its connections. A test registers replies, runs an operation to its
 * end through run() or failure(), and then compares the tracker's journal, the captured log or the
 * error with what it expects. Where requests are counted in a loop, the journal is cleared before
 * the operation under test.
 */
#include "quarnet/client.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "support/fake_tracker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;

using base::json::Raw;
using quarnet::client::Client;
using quarnet::client::ClientError;
using support::FakeTracker;
using support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using namespace std::chrono_literals;
namespace log = base::log;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Every log event as parsed JSON, for as long as it lives.
struct LogCapture {
    // The filter must be one that parses, as the result is dereferenced unchecked. The JSON format
    // is what lets retries() parse the records.
    explicit LogCapture(std::string_view filter)
        : sink(std::make_shared<log::CaptureSink>()),
          scope(log::Config{*log::Filter::parse(filter), log::Format::json, false, sink, nullptr}) {}

    // (url, attempt) of each "retrying GET" event.
    std::vector<std::pair<std::string, unsigned>> retries() const {
        // Finds nothing unless the filter lets debug events of the client through, so an empty
        // list means "no retry" only with a filter such as "quarnet::client=debug".
        std::vector<std::pair<std::string, unsigned>> out;
        for (const auto& record : sink->records()) {
            const auto event = nlohmann::json::parse(record);
            if (event["fields"]["message"] == "retrying GET") {
                EXPECT_EQ(event["level"], "DEBUG");
                out.emplace_back(event["fields"]["url"], event["fields"]["attempt"]);
            }
        }
        return out;
    }

    // Must stay above scope: members are initialised in this order, and scope's configuration
    // takes a copy of this pointer.
    std::shared_ptr<log::CaptureSink> sink;
    log::ScopedLogger scope;
};

class ClientTest : public ::testing::Test {
protected:
    // Uses the fixture's engine, so clients made here can reuse a connection that another one
    // opened.
    Client make(std::string_view base_url, std::string_view token = "perm-token") {
        return Client::create(engine, base_url, base::Secret(token));
    }

    template <class T>
    T run(asio::awaitable<T> operation) {
        return runtime.run(std::move(operation));
    }

    // The ClientError that `operation` ends with.
    template <class T>
    ClientError failure(asio::awaitable<T> operation) {
        // Only a ClientError is caught; an exception of another type leaves this helper and fails
        // the test.
        try {
            runtime.run(std::move(operation));
        } catch (const ClientError& error) {
            return error;
        }
        ADD_FAILURE() << "the operation succeeded";
        // Lets the caller go on after the recorded failure; status 0 and empty texts match no
        // error that a test expects.
        return ClientError::status_error(0, "", "");
    }

    // The fields the tracker saw, without the transport ones.
    static Fields caller_fields(const support::Recorded& recorded) {
        // Keeps the order, the spelling and any duplicates; lower case serves only for the
        // comparison. A header that the client added by itself would therefore show up in the
        // result.
        Fields fields;
        for (const auto& [name, value] : recorded.headers) {
            const auto lower = base::text::ascii_lower(name);
            if (lower != "host" && lower != "content-length") {
                fields.emplace_back(name, value);
            }
        }
        return fields;
    }

    // Puts no slash in between, so the path has to bring its own.
    std::string url(std::string_view path) const { return tracker.base_url() + std::string(path); }

    // The order of these members matters: the engine needs the runtime's executor, and the client
    // needs both the engine and the tracker's address. They are destroyed in reverse, so the
    // runtime goes last.
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
    net::HttpEngine engine{runtime.executor()};
    FakeTracker tracker;
    Client client = make(tracker.base_url());
};

TEST_F(ClientTest, GetRetriesServerErrorsAndMissingAnswersOnly) {
    enum class Ends { ok, status, transport };
    struct Case {
        std::string name;
        // Given out one for each request. A spare reply, such as the 200 after the 404, would turn
        // a wrong retry into a success and so expose it.
        std::vector<Reply> replies;
        Ends ends;
        std::size_t requests;
        std::vector<unsigned> retries;
        std::string text;  // the whole error text, or its start for Transport
    };
    const auto u = url("/api/r");
    // A GET gets three attempts at most, and the last one decides: three 500s log retries 1 and 2
    // and report "third". A 5xx or no answer at all is worth another try. A 401 or 404 is final,
    // and so is an answer that has begun: a 200 cut off in its body is a transport error, while a
    // 404 cut off there is still a 404, with an empty body instead of "gone".
    const std::vector<Case> cases = {
        {"503 then 200", {Reply::status(503, "busy"), Reply::json(200, "[1]")}, Ends::ok, 2, {1}, ""},
        {"three 500s",
         {Reply::status(500, "first"), Reply::status(500, "second"), Reply::status(500, "third")},
         Ends::status, 3, {1, 2}, "HTTP 500 from " + u + ": third"},
        {"404", {Reply::status(404, "no such issue"), Reply::json(200, "[]")}, Ends::status, 1, {},
         "HTTP 404 from " + u + ": no such issue"},
        {"no answer twice, then 401",
         {Reply::no_answer(), Reply::no_answer(), Reply::status(401, "denied")}, Ends::status, 3, {1, 2},
         "HTTP 401 from " + u + ": denied"},
        {"502 twice, then no answer",
         {Reply::status(502), Reply::status(502), Reply::no_answer()}, Ends::transport, 3,
         {1, 2}, "transport error to " + u + ": "},
        {"200 whose body breaks off", {Reply::broken_body(200, "[1,"), Reply::json(200, "[]")}, Ends::transport, 1,
         {}, "transport error to " + u + ": "},
        {"404 whose body breaks off", {Reply::broken_body(404, "gone")}, Ends::status, 1, {},
         "HTTP 404 from " + u + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.sequence("GET", "/api/r", c.replies);
        tracker.clear_journal();
        // A new capture for each case, so that retries of an earlier case are not counted again.
        LogCapture logs("quarnet::client=debug");
        try {
            const auto value = run(client.get_json<Raw>("/api/r"));
            // Catches a case that succeeds although it should have failed.
            EXPECT_EQ(c.ends, Ends::ok);
            EXPECT_EQ(value, Raw::parse("[1]"));
        } catch (const ClientError& error) {
            EXPECT_EQ(error.url(), u);
            if (c.ends == Ends::status) {
                EXPECT_EQ(error.kind(), ClientError::Kind::Status);
                // A status error's text is compared whole; for a transport error only the start
                // is, because the rest comes from the layer below.
                EXPECT_EQ(error.what(), c.text);
            } else {
                EXPECT_EQ(c.ends, Ends::transport);
                EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
                EXPECT_THAT(error.what(), StartsWith(c.text));
                // The cause stays reachable as a typed exception, not just as text.
                EXPECT_NE(dynamic_cast<const net::HttpError*>(error.source()), nullptr);
            }
        }
        EXPECT_EQ(tracker.requests("GET", "/api/r").size(), c.requests);
        std::vector<std::pair<std::string, unsigned>> expected;
        for (unsigned attempt : c.retries) {
            expected.emplace_back(u, attempt);
        }
        EXPECT_EQ(logs.retries(), expected);
    }
}

TEST_F(ClientTest, WritesAreSentOnceWhateverTheAnswer) {
    struct Case {
        std::string name;
        std::string method;
        Reply reply;
        ClientError::Kind kind;
        std::string text;
    };
    const auto u = url("/api/w");
    // The same failures that a GET would retry, a 5xx or no answer, end a write at once, because
    // the tracker may already have acted on it. As with a GET, a broken body leaves a 500 a status
    // error but makes a 200 a transport error.
    const std::vector<Case> cases = {
        {"POST 503", "POST", Reply::status(503, "later"), ClientError::Kind::Status, "HTTP 503 from " + u + ": later"},
        {"POST 500", "POST", Reply::status(500, "oops"), ClientError::Kind::Status, "HTTP 500 from " + u + ": oops"},
        {"POST 500 whose body breaks off", "POST", Reply::broken_body(500, "par"), ClientError::Kind::Status,
         "HTTP 500 from " + u + ": "},
        {"POST 200 whose body breaks off", "POST", Reply::broken_body(200, "{"), ClientError::Kind::Transport,
         "transport error to " + u + ": "},
        {"POST without an answer", "POST", Reply::no_answer(), ClientError::Kind::Transport,
         "transport error to " + u + ": "},
        {"DELETE 502", "DELETE", Reply::status(502, "bad gateway"), ClientError::Kind::Status,
         "HTTP 502 from " + u + ": bad gateway"},
        {"DELETE without an answer", "DELETE", Reply::no_answer(), ClientError::Kind::Transport,
         "transport error to " + u + ": "},
    };
    tracker.on("GET", "/api/warm", Reply::json(200, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.on(c.method, "/api/w", c.reply);
        // An earlier request leaves a connection open for reuse, so that a
        // silent resend on a fresh one would show in the journal.
        run(client.get_with_retry(url("/api/warm"), "application/json"));
        // Drops the warm-up GET, so that the count below holds writes alone.
        tracker.clear_journal();
        std::vector<ClientError> errors;
        // The three ways to POST must fail alike, whether the reply is ignored or parsed and
        // whether the body is JSON or multipart.
        if (c.method == "POST") {
            errors.push_back(failure(client.post_ignore("/api/w", Raw::object())));
            errors.push_back(failure(client.post_json<Raw>("/api/w", Raw::object())));
            errors.push_back(failure(client.post_multipart_json<Raw>("/api/w", net::file_upload_form("a.txt", "x"))));
        } else {
            errors.push_back(failure(client.delete_ignore("/api/w")));
        }
        // Three requests for a POST case and one for a DELETE case, one for each call.
        EXPECT_EQ(tracker.journal().size(), errors.size());
        for (const auto& error : errors) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.url(), u);
            if (c.kind == ClientError::Kind::Status) {
                EXPECT_EQ(error.what(), c.text);
                EXPECT_EQ(error.source(), nullptr);
            } else {
                EXPECT_THAT(error.what(), StartsWith(c.text));
            }
        }
    }
}

// Every kind of request of an observed copy tells it went out, each retry
// too, and the token still goes along; the client it was made from tells no one.
TEST_F(ClientTest, AnObservedCopyCountsEveryRequestThatGoesOut) {
    tracker.sequence("GET", "/api/r", {Reply::status(503), Reply::json(200, "{}")});
    tracker.on("POST", "/api/w", Reply::json(200, "{}"));
    tracker.on("DELETE", "/api/w", Reply::status(204));
    tracker.on("GET", "/files/a", Reply::text(200, "bytes", "text/plain"));
    // Atomic because the runtime has threads of its own on which the callback may run; shared so
    // that the callback keeps the counter alive as long as it exists itself.
    auto sent = std::make_shared<std::atomic<int>>(0);
    const Client observed = client.observed([sent] { ++*sent; });
    run(observed.get_json<Raw>("/api/r"));
    run(observed.post_ignore("/api/w", Raw::object()));
    run(observed.delete_ignore("/api/w"));
    run(observed.download("/files/a", [](std::string_view) {}));
    // Two for the GET, whose 503 is retried, and one each for the POST, the DELETE and the
    // download.
    EXPECT_EQ(*sent, 5);
    for (const auto& seen : tracker.journal()) EXPECT_EQ(seen.header("Authorization"), "Bearer perm-token");
    run(client.post_ignore("/api/w", Raw::object()));
    EXPECT_EQ(*sent, 5);
}

TEST_F(ClientTest, EmptyOrMisshapenReplyBodies) {
    tracker.on("GET", "/api/empty", Reply::json(200, ""));
    tracker.on("POST", "/api/empty", Reply::json(200, ""));
    tracker.on("DELETE", "/api/empty", Reply::json(204, ""));
    tracker.on("GET", "/api/object", Reply::json(200, R"({"id":"1"})"));

    // These two do not read the reply, so an empty body is a success for them.
    run(client.post_ignore("/api/empty", Raw::object()));
    run(client.delete_ignore("/api/empty"));

    // An empty body is not valid JSON, and an object is not the list that was asked for; both end
    // as Decode errors although the status was 200.
    for (auto error : {failure(client.get_json<Raw>("/api/empty")), failure(client.post_json<Raw>("/api/empty", {})),
                       failure(client.get_json<std::vector<Raw>>("/api/object"))}) {
        EXPECT_EQ(error.kind(), ClientError::Kind::Decode);
        const auto* source = dynamic_cast<const base::json::ReadError*>(error.source());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(error.what(), fmt::format("decode response from {}: {}", error.url(), source->what()));
        // The message tells the cause; the chain does not repeat it.
        EXPECT_EQ(base::error_chain(error), (std::vector<std::string>{error.what()}));
    }
    // A Decode error is not retried.
    EXPECT_EQ(tracker.requests("GET", "/api/empty").size(), 1u);
}

TEST_F(ClientTest, SendsExactlyItsOwnHeadersAndCompactJson) {
    // Answers whatever has no reply of its own, so the paths below need no registration.
    tracker.otherwise(Reply::json(200, "{}"));
    const Fields get_fields = {{"Authorization", "Bearer perm-token"}, {"Accept", "application/json"}};
    const Fields json_fields = {
        {"Authorization", "Bearer perm-token"}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};

    // The expected text has the keys in the order they are set here, summary, project, a, so a
    // JSON type that sorts its keys would fail this test.
    Raw body = Raw::object();
    body["summary"] = "two words";
    body["project"] = Raw{{"id", "0-1"}};
    body["a"] = Raw::array({1, 2});
    run(client.get_json<Raw>("/api/get?fields=id"));
    run(client.post_json<Raw>("/api/post", body));
    run(client.post_ignore("/api/ignore", body));
    run(client.delete_ignore("/api/delete"));
    // Sent and compared from one object, so that the Content-Type and the body expected below
    // belong to the same form.
    const auto form = net::file_upload_form("notes.txt", "file bytes");
    run(client.post_multipart_json<Raw>("/api/upload", form));
    run(client.get_with_retry(url("/api/raw"), "text/csv"));
    run(client.download("/api/files/7?sign=x", [](std::string_view) {}));

    const auto journal = tracker.journal();
    // Guards the index in the loop below, which runs over seven expected requests in the order of
    // the calls above.
    ASSERT_EQ(journal.size(), 7u);
    const std::string compact = R"({"summary":"two words","project":{"id":"0-1"},"a":[1,2]})";
    struct Expected {
        std::string method;
        std::string target;
        Fields fields;
        std::string body;
    };
    const std::vector<Expected> expected = {
        {"GET", "/api/get?fields=id", get_fields, ""},
        {"POST", "/api/post", json_fields, compact},
        {"POST", "/api/ignore", json_fields, compact},
        {"DELETE", "/api/delete", get_fields, ""},
        {"POST", "/api/upload",
         {{"Authorization", "Bearer perm-token"}, {"Accept", "application/json"}, {"Content-Type", form.content_type}},
         form.body},
        {"GET", "/api/raw", {{"Authorization", "Bearer perm-token"}, {"Accept", "text/csv"}}, ""},
        {"GET", "/api/files/7?sign=x", {{"Authorization", "Bearer perm-token"}, {"Accept", "*/*"}}, ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        EXPECT_EQ(journal[i].method, expected[i].method);
        EXPECT_EQ(journal[i].target, expected[i].target);
        // The whole list is compared, so an extra header or another order fails as well as a
        // missing one.
        EXPECT_EQ(caller_fields(journal[i]), expected[i].fields);
        EXPECT_EQ(journal[i].body, expected[i].body);
        EXPECT_EQ(journal[i].header("Host"), "127.0.0.1:" + std::to_string(tracker.port()));
    }
}

TEST_F(ClientTest, OneConnectionServesACommandsRequests) {
    tracker.otherwise(Reply::json(200, "{}"));
    // A copy must use the same connection as the client it was made from.
    const Client copy = client;
    run(client.get_json<Raw>("/api/a"));
    run(client.post_ignore("/api/b", Raw::object()));
    run(copy.delete_ignore("/api/c"));
    run(copy.get_json<Raw>("/api/d"));
    const auto journal = tracker.journal();
    ASSERT_EQ(journal.size(), 4u);
    for (const auto& request : journal) {
        // GET, POST and DELETE all have to leave the connection fit for the next request.
        EXPECT_EQ(request.connection, journal[0].connection) << request.target;
    }
}

TEST_F(ClientTest, ClientsOfOneEngineShareItsConnection) {
    tracker.otherwise(Reply::json(200, "{}"));
    const Client first = make(tracker.base_url());
    run(first.get_json<Raw>("/api/a"));
    // The trailing slash is dropped from the base URL, so this is the same origin and the open
    // connection fits.
    const Client second = make(tracker.base_url() + "/");
    run(second.get_json<Raw>("/api/b"));
    // The fixture's own client has sent nothing here, so the one connection is the one that first
    // opened and second reused.
    EXPECT_EQ(tracker.connections(), 1u);

    // A client on an engine of its own opens a connection of its own.
    const Client apart = Client::create(net::HttpEngine(runtime.executor()), tracker.base_url(), base::Secret("t"));
    run(apart.get_json<Raw>("/api/c"));
    EXPECT_EQ(tracker.connections(), 2u);
}

TEST_F(ClientTest, ARequestEndsAtItsClientsTimeOut) {
    // 5 s against a time-out of 200 ms leaves a wide margin, so a slow machine does not change the
    // outcome.
    tracker.on("GET", "/api/slow", Reply::json(200, "{}").after(5s));
    const Client quick = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.timeout = 200ms});
    const auto error = failure(quick.get_json<Raw>("/api/slow"));
    EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
    ASSERT_NE(error.source(), nullptr);
    // A cast to a reference throws on a wrong type, which fails the test; the check above makes
    // sure there is something to cast.
    EXPECT_TRUE(dynamic_cast<const net::HttpError&>(*error.source()).timed_out());
}

TEST_F(ClientTest, AReplyPastTheSizeLimitFailsWithoutWaitingForItsEnd) {
    // Chunks without end: only the limit can stop the read before the time-out.
    std::string numbers = "[";
    while (numbers.size() < 16'000) {
        numbers += "1,";
    }
    tracker.on("GET", "/api/endless", Reply::endless_chunks(200, "application/json", numbers));
    tracker.on("POST", "/api/endless", Reply::endless_chunks(200, "application/json", numbers));
    tracker.on("GET", "/api/error", Reply::endless_chunks(404, "text/plain", std::string(16'000, 'n')));
    const auto limit = fmt::format("the reply body passed the limit of {} bytes", quarnet::client::max_reply_bytes);
    // 64 MiB take a loaded machine longer than the usual time-out.
    const Client patient = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.timeout = 10min});
    // The operations are kept as functions because a coroutine made by a lambda reads its captures
    // from the lambda object, which has to outlive it. The list lives until the loop ends, and
    // failure() runs each operation to its end within one pass.
    for (const auto& [text, operation] : std::vector<std::pair<std::string, std::function<asio::awaitable<void>()>>>{
             {"GET", [&]() -> asio::awaitable<void> { co_await patient.get_json<Raw>("/api/endless"); }},
             {"POST", [&]() -> asio::awaitable<void> { co_await patient.post_ignore("/api/endless", Raw::object()); }},
         }) {
        SCOPED_TRACE(text);
        const auto error = failure(operation());
        EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
        ASSERT_NE(error.source(), nullptr);
        EXPECT_EQ(std::string(error.source()->what()), limit);
        // Tells the limit from the time-out, which is a transport error too.
        EXPECT_FALSE(dynamic_cast<const net::HttpError&>(*error.source()).timed_out());
    }
    // An error answer's body is held to the same limit.
    const auto error = failure(client.get_json<Raw>("/api/error"));
    // The kind stays Status even when the body is too long, so the caller still learns of the 404.
    EXPECT_EQ(error.kind(), ClientError::Kind::Status);
    EXPECT_EQ(error.status(), 404);
    // Passing the limit is final: a second attempt would read just as much again.
    EXPECT_EQ(tracker.requests("GET", "/api/endless").size(), 1u);
}

// A ReadCharge that counts what it holds, and refuses past `room`.
class CountingCharge final : public quarnet::client::ReadCharge {
public:
    explicit CountingCharge(std::size_t room) : room(room) {}
    void grow(std::size_t bytes) override {
        // Subtracting instead of adding cannot overflow, and held never exceeds room, so it cannot
        // wrap either. With room for 65'536 and 60'000 held, 5'536 more fit and 5'537 throw. A
        // refusal leaves the counts as they were.
        if (bytes > room - held) throw quarnet::client::ReadBoundError("no room");
        held += bytes;
        peak = std::max(peak, held);
    }
    // The caller must give back no more than it took, or the unsigned count wraps. The peak stays
    // where it was.
    void shrink(std::size_t bytes) noexcept override { held -= bytes; }
    std::size_t room;
    std::size_t held = 0;
    std::size_t peak = 0;
};

// A reply's body is charged as it arrives and given back once it is read;
// what it was read into stays charged; past the room the read fails with
// the charge's own error, sent once.
TEST_F(ClientTest, WithAChargeAReplyIsHeldAsItArrivesAndWhatItIsReadIntoStays) {
    std::string rows = "[";
    // Pads each number to 100 characters. With quotes, commas and brackets the body is 2'000 * 102
    // + 1'999 + 2 = 206'001 bytes.
    for (int i = 0; i < 2000; ++i) rows += fmt::format("{}\"{:0>100}\"", i == 0 ? "" : ",", i);
    rows += "]";
    tracker.on("GET", "/api/rows", Reply::json(200, rows));
    tracker.on("POST", "/api/rows", Reply::json(200, rows));
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        // 64 MiB, far more than is needed, so here the charge counts and never refuses. It is new
        // for each method, so the counts start at 0.
        const auto charge = std::make_shared<CountingCharge>(std::size_t{64} << 20);
        const Client charged = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.charge = charge});
        const auto read = post ? run(charged.post_json<std::vector<std::string>>("/api/rows", Raw::object()))
                               : run(charged.get_json<std::vector<std::string>>("/api/rows"));
        ASSERT_EQ(read.size(), 2000u);
        // Held at once: the body, and the strings read from it.
        EXPECT_GE(charge->peak, rows.size() + 2000 * 100);
        // Left: the strings and the list's room, not the body.
        EXPECT_GE(charge->held, 2000 * 100);
        // Body and strings together make at least 406'001 bytes; less than that means that the
        // body was given back.
        EXPECT_LT(charge->held, rows.size() + 2000 * 100);
        // A caller can charge bytes of its own on top of what the reads have left.
        charged.hold(1000);
        EXPECT_GE(charge->held, 2000 * 100 + 1000);
    }
    // 64 KiB is less than the body of 206'001 bytes, so the read is refused while the body still
    // arrives.
    const auto small = std::make_shared<CountingCharge>(std::size_t{64} << 10);
    const Client refused = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.charge = small});
    EXPECT_THROW(run(refused.get_json<std::vector<std::string>>("/api/rows")), quarnet::client::ReadBoundError);
    // What was charged before the refusal is given back, so a failed read leaves nothing behind.
    EXPECT_EQ(small->held, 0u);
    EXPECT_EQ(tracker.requests("GET", "/api/rows").size(), 2u);  // the refused one was not sent again
}

TEST_F(ClientTest, DownloadsStreamToTheirSink) {
    // Larger than the in-memory limit: a download is not held in memory.
    const std::size_t total = quarnet::client::max_reply_bytes + (1u << 20);
    tracker.on("GET", "/api/files/big", Reply::endless_chunks(200, "application/octet-stream", std::string(1u << 16, 'z'),
                                                              total));
    std::uint64_t seen = 0;
    std::size_t largest = 0;
    const Client patient = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.timeout = 10min});
    const auto file = run(patient.download("/api/files/big", [&](std::string_view part) {
        seen += part.size();
        largest = std::max(largest, part.size());
    }));
    EXPECT_EQ(seen, total);
    EXPECT_EQ(file.size, total);
    // The chunks are 64 KiB each; a part of 1 MiB or more would mean that they are gathered before
    // they are handed on.
    EXPECT_LT(largest, std::size_t{1} << 20);

    // A sink that fails ends the download with its own error, not retried.
    tracker.on("GET", "/api/files/small", Reply::text(200, "bytes", "application/octet-stream"));
    // The exception is not turned into a transport error, so the caller can tell a full disk from
    // a broken connection.
    EXPECT_THROW(run(client.download("/api/files/small", [](std::string_view) { throw std::runtime_error("disk full"); })),
                 std::runtime_error);
    EXPECT_EQ(tracker.requests("GET", "/api/files/small").size(), 1u);
    // Error bodies never reach the sink.
    tracker.on("GET", "/api/files/gone", Reply::status(404, "gone"));
    std::string got;
    // The body goes into the error instead, so a caller that writes to a file does not store an
    // error text as its content.
    EXPECT_EQ(failure(client.download("/api/files/gone", [&](std::string_view part) { got += part; })).body(), "gone");
    EXPECT_EQ(got, "");
}

TEST_F(ClientTest, ContentTypeOnlyWhenItIsVisibleAscii) {
    struct Case {
        Reply reply;
        std::optional<std::string> content_type;
    };
    // A reply with a body but no Content-Type at all.
    Reply bare;
    bare.body = "x";
    // A tab is accepted although it is not a visible character, while the two bytes of a non-ASCII
    // letter make the whole value count as absent. Of two Content-Type headers the first one wins.
    const std::vector<Case> cases = {
        {Reply::text(200, "x", "text/plain; charset=utf-8"), "text/plain; charset=utf-8"},
        {Reply::text(200, "x", "text/plain;\tcharset=utf-8"), "text/plain;\tcharset=utf-8"},
        {Reply::text(200, "x", "text/plain; name=\xc3\xa9"), std::nullopt},
        {Reply::text(200, "x", "application/pdf").header("Content-Type", "text/html"), "application/pdf"},
        {bare, std::nullopt},
    };
    for (const auto& c : cases) {
        tracker.on("GET", "/api/files/1", c.reply);
        std::string bytes;
        // The link has no leading slash and still becomes /api/files/1 on the tracker, unlike the
        // path of get_json, which is appended as it stands.
        const auto file = run(client.download("api/files/1", [&](std::string_view part) { bytes += part; }));
        EXPECT_EQ(file.url, url("/api/files/1"));
        EXPECT_EQ(bytes, "x");
        EXPECT_EQ(file.size, 1u);
        EXPECT_EQ(file.content_type, c.content_type);
        // get_with_retry takes a full URL and has to treat the header in the same way as a
        // download.
        const auto fetched = run(client.get_with_retry(url("/api/files/1"), "*/*"));
        EXPECT_EQ(fetched.content_type, c.content_type);
    }
}

TEST_F(ClientTest, BaseUrlLosesItsTrailingSlashesOnly) {
    struct Case {
        std::string base_suffix;
        std::string kept_suffix;
        std::string path;
        std::string target;
    };
    // Only slashes at the end go: "/youtrack//" becomes "/youtrack", while "//youtrack" keeps both
    // of its own. The path is then appended with nothing in between, so "/youtrack" and "api/x"
    // give "/youtrackapi/x"; callers have to bring the leading slash.
    const std::vector<Case> cases = {
        {"", "", "/api/x", "/api/x"},
        {"/", "", "/api/x", "/api/x"},
        {"///", "", "/api/x", "/api/x"},
        {"/youtrack//", "/youtrack", "/api/x", "/youtrack/api/x"},
        {"//youtrack", "//youtrack", "/api/x", "//youtrack/api/x"},
        {"/youtrack", "/youtrack", "api/x", "/youtrackapi/x"},
    };
    tracker.otherwise(Reply::json(200, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base_suffix + " + " + c.path);
        tracker.clear_journal();
        const auto other = make(tracker.base_url() + c.base_suffix);
        EXPECT_EQ(other.base_url(), tracker.base_url() + c.kept_suffix);
        run(other.get_json<Raw>(c.path));
        const auto journal = tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].target, c.target);
        EXPECT_EQ(journal[0].header("Authorization"), "Bearer perm-token");
    }
    // A base of nothing but slashes ends up empty.
    EXPECT_EQ(make("///").base_url(), "");
}

TEST_F(ClientTest, TokenGoesOnlyToTheTrackersOrigin) {
    // A second tracker has a port of its own, which makes it another origin although it runs on
    // the same machine.
    FakeTracker elsewhere;
    elsewhere.otherwise(Reply::text(200, "file", "application/octet-stream"));
    tracker.otherwise(Reply::text(200, "file", "application/octet-stream"));
    const auto same_port = std::to_string(tracker.port());
    // Has the tracker's host and port but another scheme, so the last case differs from its base
    // in the scheme alone. Nothing is ever requested from this base itself.
    const auto https_base = make("https://127.0.0.1:" + same_port + "/youtrack");
    struct Case {
        std::string name;
        const Client* client;
        std::string link;
        // The tracker that the request has to reach; its journal is the one that is read.
        const FakeTracker* receiver;
        bool token;
    };
    const std::vector<Case> cases = {
        {"relative link", &client, "/api/files/1", &tracker, true},
        {"absolute link on the tracker", &client, url("/api/files/2"), &tracker, true},
        {"another origin", &client, elsewhere.base_url() + "/api/files/4", &elsewhere, false},
        {"http link from an https base", &https_base, url("/api/files/5"), &tracker, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.clear_journal();
        elsewhere.clear_journal();
        std::string bytes;
        run(c.client->download(c.link, [&](std::string_view part) { bytes += part; }));
        EXPECT_EQ(bytes, "file");
        const auto journal = c.receiver->journal();
        ASSERT_EQ(journal.size(), 1u);
        // No value means that the header was not sent at all, not that it was empty.
        EXPECT_EQ(journal[0].header("Authorization"),
                  c.token ? std::optional<std::string>("Bearer perm-token") : std::nullopt);
        EXPECT_EQ(journal[0].header("Accept"), "*/*");
    }
    // A full URL given to get_with_retry follows the same rule.
    elsewhere.clear_journal();
    run(client.get_with_retry(elsewhere.base_url() + "/x", "application/json"));
    ASSERT_EQ(elsewhere.journal().size(), 1u);
    EXPECT_EQ(elsewhere.journal()[0].header("Authorization"), std::nullopt);
}

TEST_F(ClientTest, RedirectsOnlyForGetsWithinTheOrigin) {
    FakeTracker elsewhere;
    elsewhere.otherwise(Reply::json(200, R"("elsewhere")"));
    // The target is relative, so it stays within the tracker's origin and may be followed.
    tracker.on("GET", "/api/moved", Reply::status(302).header("Location", "/api/here"));
    tracker.on("GET", "/api/here", Reply::json(200, R"("here")"));
    tracker.on("GET", "/api/away", Reply::status(301, "moved").header("Location", elsewhere.base_url() + "/api/x"));
    tracker.on("POST", "/api/moved", Reply::status(307, "see there").header("Location", "/api/here"));
    tracker.on("DELETE", "/api/moved", Reply::status(308).header("Location", "/api/here"));

    EXPECT_EQ(run(client.get_json<Raw>("/api/moved")), Raw("here"));
    const auto followed = tracker.journal();
    // Both the redirect and its target were asked for, and the token went along to the second
    // because the origin is the same.
    ASSERT_EQ(followed.size(), 2u);
    EXPECT_EQ(followed[1].target, "/api/here");
    EXPECT_EQ(followed[1].header("Authorization"), "Bearer perm-token");

    // A redirect to another origin is not followed; the 301 itself becomes the error, with its own
    // body.
    const auto away = failure(client.get_json<Raw>("/api/away"));
    EXPECT_EQ(away.what(), "HTTP 301 from " + url("/api/away") + ": moved");

    tracker.clear_journal();
    // 307 and 308 ask for the same method and body again, so following them would send a write
    // twice. They end as status errors instead.
    const auto post = failure(client.post_json<Raw>("/api/moved", Raw::object()));
    EXPECT_EQ(post.what(), "HTTP 307 from " + url("/api/moved") + ": see there");
    EXPECT_EQ(failure(client.delete_ignore("/api/moved")).status(), 308);
    EXPECT_EQ(failure(client.post_ignore("/api/moved", Raw::object())).status(), 307);
    EXPECT_EQ(tracker.journal().size(), 3u);
    // Covers the GET above too: the other origin was never contacted.
    EXPECT_TRUE(elsewhere.journal().empty());
}

TEST_F(ClientTest, RequestsOnlyHttpAndHttpsUrls) {
    const auto port = std::to_string(tracker.port());
    tracker.otherwise(Reply::json(200, "{}"));
    // Each would reach the tracker if handed to the HTTP layer as it stands,
    // which guesses http for a URL without a scheme.
    for (const auto& base : std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port, "", "///"}) {
        SCOPED_TRACE(base);
        const auto other = make(base);
        // For "" and "///" the base is empty, which leaves "/api/x" as the whole URL.
        const auto request_url = other.base_url() + "/api/x";
        for (const auto& error : {failure(other.post_ignore("/api/x", Raw::object())),
                                  failure(other.delete_ignore("/api/x")),
                                  failure(other.download("/api/x", [](std::string_view) {}))}) {
            EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
            EXPECT_EQ(error.url(), request_url);
            EXPECT_EQ(error.what(), "transport error to " + request_url + ": not an http or https URL");
        }
    }
    // get_with_retry takes the URL as given, so the scheme has to be checked there and not only
    // where a base is joined to a path.
    const auto error = failure(client.get_with_retry("ftp://127.0.0.1:" + port + "/api/x", "*/*"));
    EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
    EXPECT_TRUE(tracker.journal().empty());
}

// A URL past the bound is refused at once, for every method and whatever
// made it long (a stored base URL, a path): nothing is sent or retried, and
// the error names only the URL's start.
TEST_F(ClientTest, RequestUrlsPastTheBoundAreRefusedBeforeAnythingIsSent) {
    // The lengths and the error text below are written for this bound, so a changed constant stops
    // the test here.
    ASSERT_EQ(quarnet::client::max_request_url_bytes, 65536u);
    tracker.otherwise(Reply::json(200, "{}"));
    const LogCapture log("quarnet=debug");
    const std::string long_base = tracker.base_url() + "/" + std::string(4'190'000, 'u');
    // With its slash the path is 65537 minus the length of the base, so the whole URL is 65537
    // bytes, just one too many.
    const std::string long_path = "/" + std::string(65536 - tracker.base_url().size(), 'p');
    const struct {
        Client client;
        std::string path;
    } cases[] = {{make(long_base), "/api/x"}, {client, long_path}};
    for (const auto& c : cases) {
        for (const auto& error : {failure(c.client.get_json<Raw>(c.path)),
                                  failure(c.client.post_ignore(c.path, Raw::object())),
                                  failure(c.client.delete_ignore(c.path)),
                                  failure(c.client.download(c.path, [](std::string_view) {}))}) {
            EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
            EXPECT_THAT(error.url(), StartsWith(tracker.base_url()));
            // The error must not carry the megabytes of the first case into logs and messages.
            EXPECT_LT(error.url().size(), 300u);
            EXPECT_THAT(error.what(), HasSubstr(" bytes long, past the 65536 a request may be"));
            EXPECT_THAT(error.what(), StartsWith("transport error to " + error.url() + ": the request URL is "));
        }
    }
    EXPECT_TRUE(tracker.journal().empty());
    // The GETs count here: a URL that is too long stays too long, so another attempt is pointless.
    EXPECT_TRUE(log.retries().empty());
}

TEST_F(ClientTest, TokenThatCannotStandInAHeaderIsNeverSent) {
    tracker.otherwise(Reply::json(200, "{}"));
    // A line break would end the header and let the rest of the token pass for a header of its
    // own. The last token is given with its length, because a plain literal would end at the NUL.
    // A tab is refused as well.
    for (const auto& token : std::vector<std::string>{"abc\r\nX-Injected: yes", "abc\ndef", "abc\x01", "abc\x7f",
                                                       "abc\tdef", std::string("abc\0d", 5)}) {
        // Prints the control characters as escapes, so that a failure can be read.
        SCOPED_TRACE(::testing::PrintToString(token));
        const auto bad = make(tracker.base_url(), token);
        for (const auto& error : {failure(bad.post_ignore("/api/x", Raw::object())),
                                  failure(bad.delete_ignore("/api/x"))}) {
            EXPECT_EQ(error.kind(), ClientError::Kind::Transport);
            // The tokens all start with "abc", so this shows that the message does not quote the
            // rejected token.
            EXPECT_THAT(error.what(), Not(HasSubstr("abc")));
        }
    }
    // A GET still takes its three attempts.
    LogCapture logs("quarnet::client=debug");
    const auto bad = make(tracker.base_url(), "line\nbreak");
    const auto error = failure(bad.get_json<Raw>("/api/x"));
    EXPECT_EQ(error.what(), "transport error to " + url("/api/x") +
                                ": the API token holds a line break or another control character");
    // Two retries are logged for three attempts, yet the journal is empty, because the token is
    // refused before anything is sent.
    EXPECT_EQ(logs.retries(), (std::vector<std::pair<std::string, unsigned>>{{url("/api/x"), 1}, {url("/api/x"), 2}}));
    EXPECT_TRUE(tracker.journal().empty());
}

TEST_F(ClientTest, TokenAppearsInNoLogLine) {
    // The widest filter, so that events of the layers below the client are captured too.
    LogCapture logs("trace");
    const std::string token = "tok-7f3a9c-secret";
    const auto traced = make(tracker.base_url(), token);
    tracker.sequence("GET", "/api/r", {Reply::status(503), Reply::json(200, "{}")});
    tracker.on("POST", "/api/w", Reply::status(500, "no"));
    // The three calls cover a retry, a failed write and a failed download, the places where a
    // request is most likely to be logged.
    run(traced.get_json<Raw>("/api/r"));
    failure(traced.post_ignore("/api/w", Raw::object()));
    failure(traced.download("/api/missing", [](std::string_view) {}));
    const auto text = logs.sink->text();
    // Shows that the capture worked; with an empty log the next check would pass without proving
    // anything.
    EXPECT_THAT(text, HasSubstr("retrying GET"));
    EXPECT_THAT(text, Not(HasSubstr(token)));
}

TEST(ClientErrorTest, TextsAndDebugForms) {
    const auto status = ClientError::status_error(400, "https://yt.example/api/x", "bad \"field\"\n");
    // The text holds the body as it came, quotes and line break included, while debug_form escapes
    // both and so stays on one line.
    EXPECT_EQ(status.what(), std::string("HTTP 400 from https://yt.example/api/x: bad \"field\"\n"));
    EXPECT_EQ(status.status(), 400);
    EXPECT_EQ(status.body(), "bad \"field\"\n");
    EXPECT_EQ(status.source(), nullptr);
    EXPECT_EQ(quarnet::client::debug_form(status),
              R"(Status { status: 400, url: "https://yt.example/api/x", body: "bad \"field\"\n" })");

    const auto transport = ClientError::transport_error(
        "https://yt.example/api/y", std::make_exception_ptr(net::NoAnswerError("Could not resolve host", false)));
    EXPECT_EQ(transport.what(), std::string("transport error to https://yt.example/api/y: Could not resolve host"));
    // The exception handed in is kept with its own type and can be got back from source().
    EXPECT_NE(dynamic_cast<const net::NoAnswerError*>(transport.source()), nullptr);
    EXPECT_EQ(quarnet::client::debug_form(transport),
              R"(Transport { url: "https://yt.example/api/y", source: "Could not resolve host" })");

    // A Status made while another error is handled still has no cause.
    try {
        throw net::BodyError("broke off", false, 500, {});
    } catch (const net::BodyError&) {
        // Made inside the handler on purpose: an error that picked up the exception in flight
        // would report the broken body as its cause.
        const auto inside = ClientError::status_error(500, "u", "");
        EXPECT_EQ(inside.source(), nullptr);
        EXPECT_EQ(base::error_chain(inside).size(), 1u);
    }
}

}  // namespace

namespace {

TEST_F(ClientTest, TightenedOptionsRefuseRedirectsLongDownloadsAndInternalPeers) {
    tracker.on("GET", "/api/moved", Reply::status(302, "moved").header("Location", "/api/here"));
    tracker.on("GET", "/api/here", Reply::json(200, R"("here")"));
    tracker.on("GET", "/api/files/1", Reply::text(200, std::string(100, 'x'), "application/octet-stream"));
    // The limit is one byte below the 100 bytes of the file.
    const auto tight = Client::create(engine, tracker.base_url(), base::Secret("perm-token"),
                                      {.follow_redirects = false, .max_download = 99});
    // With redirects off, even one within the origin ends as a status error, and its target is not
    // asked for.
    EXPECT_EQ(failure(tight.get_json<Raw>("/api/moved")).status(), 302);
    EXPECT_EQ(tracker.requests("GET", "/api/here").size(), 0u);

    std::string got;
    const auto long_one = failure(tight.download("/api/files/1", [&](std::string_view part) { got += part; }));
    EXPECT_EQ(long_one.kind(), ClientError::Kind::Transport);
    EXPECT_THAT(long_one.what(), HasSubstr("the download passed the limit of 99 bytes"));
    EXPECT_EQ(tracker.requests("GET", "/api/files/1").size(), 1u);  // not retried
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99.
    const auto exact = Client::create(engine, tracker.base_url(), base::Secret("perm-token"), {.max_download = 100});
    EXPECT_EQ(run(exact.download("/api/files/1", [](std::string_view) {})).size, 100u);

}

TEST_F(ClientTest, AGuardedEngineReachesNoInternalPeer) {
    tracker.on("GET", "/api/here", Reply::json(200, R"("here")"));
    // Shows that the tracker can be reached from here, so the refusals below come from the guard
    // and not from a dead address.
    EXPECT_EQ(run(client.get_json<Raw>("/api/here")), Raw("here"));
    const auto before = tracker.connections();
    // An engine of its own, so that the connection just opened by the fixture's engine cannot be
    // reused past the guard.
    const net::HttpEngine guarded(runtime.executor(), {.public_peers_only = true});
    const LogCapture log("quarnet=debug");
    // Once as an address and once as a name, so a check of the URL's text for an address would not
    // be enough.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const auto c = Client::create(guarded, "http://" + host + ":" + std::to_string(tracker.port()),
                                      base::Secret("perm-token"));
        const auto refused = failure(c.get_json<Raw>("/api/here"));
        EXPECT_EQ(refused.kind(), ClientError::Kind::Transport);
        EXPECT_NE(dynamic_cast<const net::RefusedPeerError*>(refused.source()), nullptr) << host;
        EXPECT_THAT(refused.what(), HasSubstr(": a loopback, link-local or private address")) << host;
    }
    EXPECT_THAT(failure(Client::create(guarded, tracker.base_url(), base::Secret("t")).get_json<Raw>("/api/here")).what(),
                HasSubstr("refused to connect to 127.0.0.1: a loopback, link-local or private address"));
    // The refusal comes before a connection is made, so the tracker does not even see an attempt.
    EXPECT_EQ(tracker.connections(), before);
    EXPECT_TRUE(log.retries().empty());  // a refusal is final
}

}  // namespace
