/*
 * Checks how read_text_arg picks a text from an inline value, a file or standard input. A path
 * takes precedence over the inline value, the path "-" means standard input, and with neither
 * given the result is empty rather than an empty string. Standard input is passed in as a
 * callback, so the tests can tell whether it was read. Text from a file or standard input must be
 * valid UTF-8 and is otherwise handed on unchanged.
 */
#include "qorm/commands/issue/read_text_arg.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/scoped_env.hpp"

namespace {

using qorm::commands::issue::read_text_arg;
using qorm_test::TempDir;
using qorm_test::write_text;

// A body that does not throw is recorded as a failure here, and the empty chain then fails the
// caller's comparison too.
std::vector<std::string> chain_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return base::error_chain(error);
    }
    ADD_FAILURE() << "no failure";
    return {};
}

TEST(ReadTextArg, InlineFileOrStandardInput) {
    TempDir dir;
    const std::string abc = (dir.path() / "abc.txt").string();
    const std::string empty = (dir.path() / "empty").string();
    const std::string dashes = (dir.path() / "--").string();
    write_text(abc, "abc\n");
    write_text(empty, "");
    // A byte order mark and CRLF must survive the read. The hex escape ends at "w" because that is
    // not a hex digit; text starting with a to f or 0 to 9 would be absorbed into it.
    write_text(dashes, "\xEF\xBB\xBFwith bom\r\n");
    bool stdin_read = false;
    const auto stdin_text = [&] {
        stdin_read = true;
        return std::string("from stdin\n");
    };

    struct Row {
        std::optional<std::string> inline_text;
        std::optional<std::string> path;
        std::optional<std::string> expected;
        bool reads_stdin;
    };
    // An empty inline text and an empty file both give a present but empty value, distinct from
    // the first row, where nothing was given.
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"  typed  ", std::nullopt, "  typed  ", false},
        {"", std::nullopt, "", false},
        {"ignored", abc, "abc\n", false},
        {std::nullopt, empty, "", false},
        {std::nullopt, dashes, "\xEF\xBB\xBFwith bom\r\n", false},
        {"ignored", "-", "from stdin\n", true},
    };
    for (const Row& row : rows) {
        // The flag is shared by all rows, so it is reset before each call.
        stdin_read = false;
        EXPECT_EQ(read_text_arg(row.inline_text, row.path, stdin_text), row.expected) << row.path.value_or("none");
        EXPECT_EQ(stdin_read, row.reads_stdin);
    }
    // Empty standard input is likewise a present, empty text.
    EXPECT_EQ(read_text_arg(std::nullopt, "-", [] { return std::string(); }), std::optional<std::string>(""));
}

TEST(ReadTextArg, Failures) {
    TempDir dir;
    const std::string bad = (dir.path() / "bad.txt").string();
    // 0xC3 opens a two-byte sequence, but "(" is no continuation byte. The error gives the offset
    // of the opening byte, 2, after "o" and "k".
    write_text(bad, "ok\xC3(");
    const std::string missing = (dir.path() / "missing").string();
    const std::string folder = dir.path().string();
    // Throws so that a file case touching standard input would show up in its chain. The return
    // type is spelled out because a body that only throws would be deduced as void.
    const auto no_stdin = []() -> std::string { throw base::Error("stdin must not be read"); };

    EXPECT_EQ(chain_of([&] { read_text_arg(std::nullopt, bad, no_stdin); }),
              (std::vector<std::string>{"body file '" + bad + "' is not valid UTF-8", "invalid UTF-8 at byte 2"}));
    EXPECT_EQ(chain_of([&] { read_text_arg(std::nullopt, missing, no_stdin); }),
              (std::vector<std::string>{"read body file '" + missing + "'", "No such file or directory"}));
    EXPECT_EQ(chain_of([&] { read_text_arg(std::nullopt, folder, no_stdin); }),
              (std::vector<std::string>{"read body file '" + folder + "'", "Is a directory"}));
    EXPECT_EQ(chain_of([&] { read_text_arg(std::nullopt, "-", [] { return std::string("\xFF"); }); }),
              (std::vector<std::string>{"read body from stdin", "invalid UTF-8 at byte 0"}));
    // An exception from the callback is wrapped in the same context as invalid input.
    EXPECT_EQ(chain_of([&] { read_text_arg(std::nullopt, "-", no_stdin); }),
              (std::vector<std::string>{"read body from stdin", "stdin must not be read"}));
}

}  // namespace
