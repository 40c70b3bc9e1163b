/*
 * Checks the logger by installing it for the length of a test, logging through free functions and
 * comparing the lines that come out, often byte for byte. A Capture ties together a parsed filter,
 * a format, a sink held in memory and a clock that stands still. Events and spans reach that
 * logger without being handed it, so the Capture must be alive while they are made. The filter
 * rules are also checked directly on the parsed object. Two further tests need no Capture: one
 * sends events from several threads through a pipe, the other installs a logger for the whole
 * process.
 */
#include "base/log.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

// Inside a namespace the alias hides ::log from <cmath>.
namespace log = base::log;
using log::Level;

// The 12345 microseconds need a leading zero to fill six digits, so the expected lines end their
// time in .012345Z and would show a missing pad.
std::chrono::system_clock::time_point fixed_clock() {
    using namespace std::chrono;
    return sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + microseconds{12345};
}

// Holds a logger installed through scope for as long as the object lives. Tests that need two
// set-ups put each Capture in its own block, so that the first is gone before the second is built.
struct Capture {
    // The parse result is dereferenced unchecked, so the filter text must be well formed; the
    // empty text is, and allows nothing.
    explicit Capture(std::string_view filter, log::Format format = log::Format::text, bool ansi = false)
        : sink(std::make_shared<log::CaptureSink>()),
          scope(log::Config{*log::Filter::parse(filter), format, ansi, sink, fixed_clock}) {}
    // Must stay declared before scope: members are initialised in declaration order, and scope's
    // Config is given this pointer.
    std::shared_ptr<log::CaptureSink> sink;
    log::ScopedLogger scope;
};

// The longest target that is a prefix of the event's target decides, wherever it stands in the
// list. With "pellox::server=trace,pellox=warn", an info event for pellox::db matches only
// pellox=warn and is dropped. A level without a target is the fallback for targets that nothing
// else matches; without such a level they are off, even for errors.
TEST(LogFilter, DirectivesDecideByMostSpecificTarget) {
    struct Case {
        std::string_view filter;
        Level level;
        std::string_view target;
        bool passes;
    };
    const Case cases[] = {
        {"qorm=warn,pellox=info,dorvane::web=info", Level::warn, "qorm::commands::list", true},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::info, "qorm", false},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::info, "pellox::server", true},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::debug, "pellox::server", false},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::info, "dorvane::web::auth_mw", true},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::error, "quarnet::api", false},
        {"qorm=warn,pellox=info,dorvane::web=info", Level::error, "dorvane::db", false},
        // A target prefix is a plain prefix of the text.
        {"qorm=info", Level::info, "qormx", true},
        {"info,quarnet=off", Level::info, "anything::at::all", true},
        {"info,quarnet=off", Level::error, "quarnet::client", false},
        {"info,quarnet=off", Level::debug, "anything", false},
        {"pellox=warn,pellox::server=trace", Level::trace, "pellox::server", true},
        {"pellox::server=trace,pellox=warn", Level::info, "pellox::db", false},
        // The same target twice: the later item wins.
        {"qorm=debug,qorm=error", Level::warn, "qorm", false},
        // A bare target allows everything for it.
        {"qorm", Level::trace, "qorm::runtime", true},
        {"qorm", Level::error, "pellox", false},
        // Level words ignore case; blanks around items and empty items are skipped.
        {"qorm=INFO", Level::info, "qorm", true},
        {" qorm = debug , ,", Level::debug, "qorm", true},
        {"", Level::error, "qorm", false},
    };
    for (const auto& c : cases) {
        const auto filter = log::Filter::parse(c.filter);
        // Stops the test here on a failed parse, because the next check dereferences the filter.
        ASSERT_TRUE(filter.has_value()) << c.filter;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.passes)
            << "filter '" << c.filter << "', " << log::level_name(c.level) << " " << c.target;
    }
}

// One bad item spoils the whole text: "qorm=info,pellox=loud" starts with a good directive and
// still yields no filter. A missing target or level around the equals sign is an error too, unlike
// an entirely empty item, which is skipped.
TEST(LogFilter, MalformedDirectivesAreRejectedWhole) {
    for (std::string_view text : {"qorm=verbose", "=info", "qorm=", "qorm=info=debug", "qorm[span]=info",
                                  "qorm=info,pellox=loud", "qörm=info", "\xff", "a b=info"}) {
        EXPECT_FALSE(log::Filter::parse(text).has_value()) << text;
    }
}

// Takes the loosest level over all directives, so warn and debug together give debug. A bare
// target counts as trace. "off" adds no level, which leaves a filter made only of "off" with the
// same empty result as the empty text.
TEST(LogFilter, MaxLevelIsTheMostVerboseAllowed) {
    EXPECT_EQ(log::Filter::parse("qorm=warn,pellox=debug")->max_level(), Level::debug);
    EXPECT_EQ(log::Filter::parse("qorm")->max_level(), Level::trace);
    EXPECT_EQ(log::Filter::parse("")->max_level(), std::nullopt);
    EXPECT_EQ(log::Filter::parse("off,qorm=off")->max_level(), std::nullopt);
}

TEST(LogEvents, OnlyWhatTheFilterAllowsIsWritten) {
    Capture capture("qorm=warn");
    EXPECT_TRUE(log::enabled(Level::warn, "qorm::commands"));
    EXPECT_FALSE(log::enabled(Level::info, "qorm::commands"));
    log::info("qorm", "not written");
    // No directive matches pellox and there is no fallback level, so even an error is dropped.
    log::error("pellox", "not written");
    log::warn("qorm::commands", "written");
    const auto records = capture.sink->records();
    // Has to be an ASSERT, since records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("written"), std::string::npos);
}

TEST(LogEvents, EmptyFilterWritesNothing) {
    Capture capture("");
    for (auto level : {Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
        log::event(level, "qorm", "never");
    }
    // A span that the filter refuses is still a usable object; it just reports itself as not
    // enabled.
    auto span = log::span(Level::error, "qorm", "never");
    EXPECT_FALSE(span.is_enabled());
    EXPECT_TRUE(capture.sink->records().empty());
}

// Level names are right-aligned to five characters, which is why INFO and WARN follow two spaces
// and ERROR only one. Strings are quoted while numbers and booleans stand bare, and a field
// holding log::empty leaves no trace, not even its name.
TEST(LogText, LineLayoutWithTypedFields) {
    Capture capture("t=trace");
    log::info("t", "handled request",
              {{"status", std::uint16_t{200}},
               {"path", "/mcp"},
               {"ok", true},
               {"ratio", 1.5},
               {"delta", -3},
               {"skipped", log::empty}});
    // The quote and the line feed in the value must come out escaped, or one event would spread
    // over two lines.
    log::error("t", "failed", {{"error", "bad \"quote\"\nsecond line"}});
    log::debug("t", "d");
    log::trace("t", "t");
    log::warn("t", "w");
    const std::vector<std::string> expected = {
        "2024-03-05T07:08:09.012345Z  INFO handled request status=200 path=\"/mcp\" ok=true ratio=1.5 delta=-3\n",
        "2024-03-05T07:08:09.012345Z ERROR failed error=\"bad \\\"quote\\\"\\nsecond line\"\n",
        "2024-03-05T07:08:09.012345Z DEBUG d\n",
        "2024-03-05T07:08:09.012345Z TRACE t\n",
        "2024-03-05T07:08:09.012345Z  WARN w\n",
    };
    EXPECT_EQ(capture.sink->records(), expected);
}

// Spans are joined by colons from the outermost inwards, each with the fields it holds at the time
// of the event. The same span can therefore look different on two lines, as tool does before and
// after its user is recorded.
TEST(LogText, SpansShowOutermostFirstWithFieldsRecordedLater) {
    Capture capture("dorvane::web=info,pellox=info");
    const auto request = log::span(Level::info, "dorvane::web", "http_request",
                                   {{"request_id", std::uint64_t{7}}, {"method", "POST"}, {"path", "/mcp"}});
    // The guard keeps the span entered until it goes out of scope, so it has to be a named
    // variable.
    const auto in_request = request.enter();
    // Declares user without a value; it stays off the first line and appears once record fills it
    // in.
    const auto tool = log::span(Level::info, "pellox::server", "tool", {{"name", "get_user"}, {"user", log::empty}});
    {
        const auto in_tool = tool.enter();
        log::info("pellox::server", "tool call started");
        // Reaches the tool span without its handle, as the innermost span entered on this thread.
        log::Span::current().record("user", "single");
        log::info("pellox::server", "tool call succeeded", {{"elapsed_ms", 12}});
    }
    // The guard of the inner block is gone, so this line shows http_request alone.
    log::info("dorvane::web", "handled request", {{"status", 200}});
    const std::string outer = "http_request{request_id=7 method=\"POST\" path=\"/mcp\"}";
    const std::vector<std::string> expected = {
        "2024-03-05T07:08:09.012345Z  INFO " + outer + ":tool{name=\"get_user\"}: tool call started\n",
        "2024-03-05T07:08:09.012345Z  INFO " + outer +
            ":tool{name=\"get_user\" user=\"single\"}: tool call succeeded elapsed_ms=12\n",
        "2024-03-05T07:08:09.012345Z  INFO " + outer + ": handled request status=200\n",
    };
    EXPECT_EQ(capture.sink->records(), expected);
}

// Each styled piece is closed by its own reset: dim for the time, the equals sign and the colon
// after the span, yellow for WARN, bold for the span name and braces, italic for field names.
// Message and values carry no codes, so the 1 in id=1 stands between a reset and the next bold.
TEST(LogText, ColourCodes) {
    Capture capture("t=trace", log::Format::text, true);
    const auto span = log::span(Level::info, "t", "req", {{"id", 1}});
    const auto entered = span.enter();
    log::warn("t", "slow", {{"ms", 5}});
    // The size is asserted before the first record is indexed.
    ASSERT_EQ(capture.sink->records().size(), 1u);
    EXPECT_EQ(capture.sink->records()[0],
              "\x1b[2m2024-03-05T07:08:09.012345Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[1mreq\x1b[0m\x1b[1m{\x1b[0m\x1b[3mid\x1b[0m\x1b[2m=\x1b[0m1\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m "
              "slow \x1b[3mms\x1b[0m\x1b[2m=\x1b[0m5\n");
}

// Compares raw text and not parsed JSON, because the order of keys is part of what is checked.
// ANSI is switched on here to show that it has no effect on JSON output.
TEST(LogJson, KeyOrderFieldsAndSpans) {
    Capture capture("t=trace", log::Format::json, true);
    log::info("t", "plain", {{"count", 3u}, {"ratio", 0.25}, {"ok", false}});
    const auto outer = log::span(Level::info, "t", "http_request", {{"request_id", 1}, {"method", "GET"}});
    const auto in_outer = outer.enter();
    // The field is left empty, so the span is written with nothing but its name.
    const auto inner = log::span(Level::info, "t", "step", {{"user", log::empty}});
    const auto in_inner = inner.enter();
    log::warn("t", "inside", {{"status", -1}});
    // An event outside any span has neither "span" nor "spans". Inside, "span" is the innermost
    // one and "spans" runs from the outermost inwards, with each name placed after that span's
    // fields.
    const std::vector<std::string> expected = {
        R"({"timestamp":"2024-03-05T07:08:09.012345Z","level":"INFO","fields":{"message":"plain","count":3,"ratio":0.25,"ok":false}})"
        "\n",
        R"({"timestamp":"2024-03-05T07:08:09.012345Z","level":"WARN","fields":{"message":"inside","status":-1},)"
        R"("span":{"name":"step"},)"
        R"("spans":[{"request_id":1,"method":"GET","name":"http_request"},{"name":"step"}]})"
        "\n",
    };
    EXPECT_EQ(capture.sink->records(), expected);
}

TEST(LogJson, AwkwardTextStillMakesOneValidJsonLine) {
    Capture capture("t=trace", log::Format::json);
    // Mixes what JSON cannot carry as it stands: control characters, a byte that is not UTF-8,
    // quotes, a backslash and a number that is not finite.
    log::error("t", "line\none\t\x01", {{"bytes", "bad \xff utf-8 \"q\" \\"}, {"nan", std::nan("")}});
    const auto records = capture.sink->records();
    ASSERT_EQ(records.size(), 1u);
    const auto& line = records[0];
    // The first line feed must also be the last byte, which proves that the one in the message was
    // escaped.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    const auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["fields"]["message"], "line\none\t\x01");
    // The stray byte 0xFF comes back as U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(json["fields"]["bytes"], "bad \xef\xbf\xbd utf-8 \"q\" \\");
    // JSON has no NaN, so the value is written as null and the line still parses.
    EXPECT_TRUE(json["fields"]["nan"].is_null());
    EXPECT_FALSE(json.contains("target"));
}

std::string times(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Builds the expected tail of a cut text, an ellipsis and the count; mark(1) gives "…[+1 bytes]".
// Zero gives an empty string, so rows that are not cut need no separate check.
std::string mark(std::size_t left_out) {
    return left_out == 0 ? "" : "\xE2\x80\xA6[+" + std::to_string(left_out) + " bytes]";
}

// A text is written up to max_value_bytes and cut between whole sequences
// and escapes, with the count of its bytes left out.
TEST(LogCut, LongTextsAreCutBetweenSequencesAndEscapesInBothFormats) {
    const std::size_t bound = log::max_value_bytes;
    // The counts in the table are worked out for 1024, so a changed bound should fail here first,
    // with a clear cause.
    ASSERT_EQ(bound, 1024u);
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        std::string value;
        std::string text_kept;
        std::size_t text_left;
        std::string json_kept;
        std::size_t json_left;
    } cases[] = {
        {std::string(bound, 'a'), std::string(bound, 'a'), 0, std::string(bound, 'a'), 0},
        {std::string(bound + 1, 'a'), std::string(bound, 'a'), 1, std::string(bound, 'a'), 1},
        {std::string(4'190'000, 'a'), std::string(bound, 'a'), 4'188'976, std::string(bound, 'a'), 4'188'976},
        // 2 + 3 * 340 = 1022: the next sign would pass the bound.
        {"ab" + times(euro, 1000), "ab" + times(euro, 340), 1980, "ab" + times(euro, 340), 1980},
        // A quote is written as two bytes: 1 + 2 * 511 = 1023.
        {"x" + times("\"", 1000), "x" + times("\\\"", 511), 489, "x" + times("\\\"", 511), 489},
        {times("\x01", 400), times("\\u{1}", 204), 196, times("\\u0001", 170), 230},
        {"a\n" + std::string(2000, 'b'), "a\\n" + std::string(1021, 'b'), 979, "a\\n" + std::string(1021, 'b'), 979},
        // Each invalid byte is written as U+FFFD.
        {times("\xff", 2000), times("\xEF\xBF\xBD", 341), 1659, times("\xEF\xBF\xBD", 341), 1659},
    };
    for (const auto& c : cases) {
        const std::string head = "2024-03-05T07:08:09.012345Z";
        {
            // The block ends this Capture, and with it the logger, before the JSON one is
            // installed.
            Capture capture("t=info");
            log::info("t", "m", {{"v", c.value}});
            EXPECT_EQ(capture.sink->text(), head + "  INFO m v=\"" + c.text_kept + mark(c.text_left) + "\"\n")
                << c.value.size();
        }
        {
            Capture capture("t=info", log::Format::json);
            log::info("t", "m", {{"v", c.value}});
            EXPECT_EQ(capture.sink->text(), R"({"timestamp":")" + head + R"(","level":"INFO","fields":{"message":"m","v":")" +
                                                c.json_kept + mark(c.json_left) + "\"}}\n")
                << c.value.size();
        }
    }
}

// Messages, fields and span fields alike: a line stays within a few KiB.
TEST(LogCut, EveryTextOfALineIsCut) {
    // One-byte letters let each cut fall at exactly 1024, so a single mark text fits all the
    // places searched below.
    const std::string huge(4'190'000, 'u');
    for (const auto format : {log::Format::text, log::Format::json}) {
        Capture capture("t=info", format);
        const auto span = log::span(Level::info, "t", "tool", {{"arguments", huge}, {"user", log::empty}});
        const auto entered = span.enter();
        // A value recorded after the span was made has to be cut like one given at the start.
        log::Span::current().record("user", huge);
        log::warn("t", huge, {{"error", huge}, {"base_url", huge}});
        const auto records = capture.sink->records();
        ASSERT_EQ(records.size(), 1u);
        const std::string& line = records[0];
        // A cut text takes 1024 bytes plus a mark of 19. The seven in the JSON line come to 7301,
        // which leaves room for keys and the time below 12 KiB.
        EXPECT_LT(line.size(), 12u * 1024) << line.size();
        std::size_t marks = 0;
        // Searching on from at + 1 is enough to count each mark once, since a mark cannot overlap
        // another.
        for (auto at = line.find(mark(huge.size() - 1024)); at != std::string::npos;
             at = line.find(mark(huge.size() - 1024), at + 1)) {
            ++marks;
        }
        // JSON repeats the innermost span as "span" and in "spans".
        EXPECT_EQ(marks, format == log::Format::json ? 7u : 5u);
        if (format == log::Format::json) {
            const auto json = nlohmann::json::parse(line);
            EXPECT_EQ(json["fields"]["error"], std::string(1024, 'u') + mark(huge.size() - 1024));
        }
    }
}

// Entering a refused span must leave the outer one in place, and recording on it must do nothing,
// so the caller need not test is_enabled first. The line shows outer alone, without a gap or a
// stray field for hidden.
TEST(LogSpans, DisabledSpanChangesNothing) {
    Capture capture("t=info");
    const auto outer = log::span(Level::info, "t", "outer");
    const auto in_outer = outer.enter();
    const auto hidden = log::span(Level::debug, "t", "hidden", {{"a", 1}});
    EXPECT_FALSE(hidden.is_enabled());
    {
        const auto in_hidden = hidden.enter();
        hidden.record("a", 2);
        log::info("t", "event");
    }
    ASSERT_EQ(capture.sink->records().size(), 1u);
    EXPECT_EQ(capture.sink->records()[0], "2024-03-05T07:08:09.012345Z  INFO outer: event\n");
}

// The logger is shared by all threads, but the stack of entered spans is not: the other thread's
// event reaches the same sink without the prefix "mine".
TEST(LogSpans, CurrentSpanBelongsToItsThread) {
    Capture capture("t=info");
    const auto mine = log::span(Level::info, "t", "mine");
    const auto entered = mine.enter();
    std::thread other([] {
        EXPECT_FALSE(log::Span::current().is_enabled());
        log::info("t", "from other thread");
    });
    // Joining before the next event fixes the order of the two records.
    other.join();
    log::info("t", "from this thread");
    const std::vector<std::string> expected = {
        "2024-03-05T07:08:09.012345Z  INFO from other thread\n",
        "2024-03-05T07:08:09.012345Z  INFO mine: from this thread\n",
    };
    EXPECT_EQ(capture.sink->records(), expected);
}

// Four threads write through one FdSink into a pipe. Each line must come out as a single JSON
// object, unmixed with the others, and none may be lost.
TEST(LogSinks, ConcurrentEventsReachTheDescriptorWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // Has to drain the pipe while the writers run. They send 1200 lines of more than 300 bytes,
    // and a full pipe would block them with nobody reading.
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        // read gives 0 once the write end is closed and the pipe is empty, which ends the loop.
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    constexpr int threads = 4;
    constexpr int per_thread = 300;
    {
        log::ScopedLogger scope(
            log::Config{*log::Filter::parse("t=info"), log::Format::json, false, std::make_shared<log::FdSink>(fds[1])});
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                // Each thread pads with its own letter, 'a' for 0 up to 'd' for 3, so a line mixed
                // from two threads would give itself away.
                const std::string padding(300, static_cast<char>('a' + t));
                for (int i = 0; i < per_thread; ++i) {
                    log::info("t", "event", {{"thread", t}, {"i", i}, {"padding", padding}});
                }
            });
        }
        // The writers are joined inside the block, because the logger is uninstalled where it
        // ends.
        for (auto& writer : writers) {
            writer.join();
        }
    }
    ::close(fds[1]);
    // Must follow the closing of the write end, or the reader would wait for more input and the
    // join would never return. After it, received belongs to this thread alone.
    reader.join();
    ::close(fds[0]);

    int lines = 0;
    std::size_t start = 0;
    while (start < received.size()) {
        const auto end = received.find('\n', start);
        // The text has to end with a line feed; a partial last line would fail here.
        ASSERT_NE(end, std::string::npos);
        const auto json = nlohmann::json::parse(received.substr(start, end - start));
        const int t = json["fields"]["thread"];
        // The letter must match the thread number in the same object, so both fields come from one
        // event.
        EXPECT_EQ(json["fields"]["padding"], std::string(300, static_cast<char>('a' + t)));
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, threads * per_thread);
}

// Depends on state of the whole process: the first call can give true only if no logger was
// installed this way before, so no other test here calls install.
TEST(LogInstall, OnlyTheFirstInstallTakesEffect) {
    EXPECT_TRUE(log::install(log::Config{}));
    EXPECT_FALSE(log::install(log::Config{}));
}

}  // namespace
