/*
 * Checks the shared output helpers: JSON and table printing, lines that quiet suppresses, the
 * yes/no prompt, and the messages that give an error its context. Output goes to a StringStream,
 * whose Device settings stand in for a terminal or a pipe. Input for the prompt comes from a
 * callable, so answers, end of input and failures can be supplied directly. The context tests
 * cover both plain calls and coroutines run on a net::Runtime.
 */
#include "qorm/presentation/output.hpp"

#include <gtest/gtest.h>

#include "net/runtime.hpp"

namespace {

using qorm::presentation::Device;
using qorm::presentation::StringStream;

TEST(Output, JsonIsPrettyWithALineBreak) {
    StringStream out;
    base::json::Raw value = base::json::Raw::object();
    // `b` goes in before `a` to show that insertion order is kept rather than sorted.
    value["b"] = 1;
    value["a"] = base::json::Raw::array();
    qorm::presentation::print_json(out, value);
    EXPECT_EQ(out.text(), "{\n  \"b\": 1,\n  \"a\": []\n}\n");
}

TEST(Output, TablesNarrowOnlyOnATerminal) {
    const qorm::presentation::Table table{{"ID", "SUMMARY"}, {{"A-1", "a summary that is far too long"}}};
    // render_table ends without a line break and print_table adds one, hence the "\n" here.
    const std::string natural = qorm::presentation::render_table(table) + "\n";
    const std::string narrowed = qorm::presentation::render_table(table, 20) + "\n";
    // If 20 columns did not change this table, the comparisons below could not tell the two cases
    // apart.
    ASSERT_NE(natural, narrowed);

    StringStream terminal(Device{.is_terminal = true, .color = false, .width = 20});
    qorm::presentation::print_table(terminal, table);
    EXPECT_EQ(terminal.text(), narrowed);

    // A width known for a stream that is no terminal does not narrow it.
    StringStream piped(Device{.is_terminal = false, .color = false, .width = 20});
    qorm::presentation::print_table(piped, table);
    EXPECT_EQ(piped.text(), natural);
}

TEST(Output, LinesGiveWayToQuiet) {
    StringStream out;
    qorm::presentation::print_unless_quiet(out, false, "Deleted X.");
    qorm::presentation::print_unless_quiet(out, true, "Deleted Y.");
    EXPECT_EQ(out.text(), "Deleted X.\n");
}

TEST(Output, ConfirmAcceptsOnlyYesAndY) {
    // The answer is trimmed and its case ignored, then it must be the whole word: `yes please` is
    // refused. An empty line and end of input both count as no.
    const std::pair<std::optional<std::string>, bool> rows[] = {
        {"y", true},  {" YES \t", true}, {"Yes\r", true}, {"yes please", false},
        {"n", false}, {"", false},       {std::nullopt, false},
    };
    for (const auto& [answer, accepted] : rows) {
        StringStream out;
        const bool got = qorm::presentation::confirm(out, [&] { return answer; }, "Delete issue A-1?");
        EXPECT_EQ(got, accepted) << answer.value_or("<end of input>");
        // The prompt is the same whatever the answer, and ends without a line break so that the
        // reply follows on the same line.
        EXPECT_EQ(out.text(), "Delete issue A-1? [y/N] ");
    }
    StringStream out;
    // A failed read is not taken as a no: the error passes through, with the context message
    // outermost.
    try {
        qorm::presentation::confirm(
            out, []() -> std::optional<std::string> { throw base::Error("closed"); }, "Go?");
        ADD_FAILURE() << "a failed read must fail";
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error), (std::vector<std::string>{"read confirmation from stdin", "closed"}));
    }
    try {
        // The answer starts with a valid `y`, but the bad byte after it makes the call fail.
        // Offsets count from 0, so that byte is number 1.
        qorm::presentation::confirm(out, []() -> std::optional<std::string> { return "y\xFF"; }, "Go?");
        ADD_FAILURE() << "an answer that is not UTF-8 must fail";
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error),
                  (std::vector<std::string>{"read confirmation from stdin", "invalid UTF-8 at byte 1"}));
    }
}

TEST(Output, ContextMessagesAreBuiltOnlyOnFailure) {
    int built = 0;
    const std::string id = "A-1";
    // Counts how often the message is built. delete_issue returns a callable, and the second pair
    // of parentheses makes the text.
    auto builder = [&] {
        ++built;
        return qorm::presentation::contexts::delete_issue(id)();
    };
    EXPECT_EQ(base::with_context_lazy(builder, [] { return 7; }), 7);
    EXPECT_EQ(built, 0);
    try {
        base::with_context_lazy(builder, []() -> int { throw base::Error("HTTP 404"); });
        ADD_FAILURE() << "must fail";
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error), (std::vector<std::string>{"delete A-1", "HTTP 404"}));
    }
    EXPECT_EQ(built, 1);

    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    // The failure above left the counter at 1; the coroutine half needs it back at zero.
    built = 0;
    auto ok = []() -> boost::asio::awaitable<int> { co_return 3; };
    EXPECT_EQ(runtime.run(net::in_context(ok(), builder)), 3);
    EXPECT_EQ(built, 0);
    // The unreachable co_return makes this lambda a coroutine. Without it the throw would happen
    // in the call to `fails` itself, before in_context had an awaitable to wrap.
    auto fails = []() -> boost::asio::awaitable<void> {
        throw base::Error("refused");
        co_return;
    };
    try {
        runtime.run(net::in_context(fails(), builder));
        ADD_FAILURE() << "must fail";
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error), (std::vector<std::string>{"delete A-1", "refused"}));
    }
    EXPECT_EQ(built, 1);
}

TEST(Output, SharedContextMessages) {
    namespace c = qorm::presentation::contexts;
    // The space in the path shows that the message holds the bare path; streaming a
    // std::filesystem::path would put quotes around it.
    const std::filesystem::path path = "/tmp/a b.md";
    EXPECT_EQ(c::delete_issue("A-1")(), "delete A-1");
    EXPECT_EQ(c::set_field("Due Date", "A-1")(), "set Due Date on A-1");
    EXPECT_EQ(c::write_file(path)(), "write /tmp/a b.md");
    EXPECT_EQ(c::parse_response("https://t/api/users/me")(), "parse https://t/api/users/me response");
    EXPECT_EQ(c::get_user("jd")(), "get user jd");
    EXPECT_EQ(c::spawn_start("https://t/issue/A-1")(), "spawn start https://t/issue/A-1");
}

}  // namespace
