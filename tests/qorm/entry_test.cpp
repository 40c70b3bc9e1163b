/*
 * Checks the text that qorm::error_report lays out for nested errors, from one message up to a
 * two-digit count of causes.
 */
#include "qorm/entry.hpp"

#include <gtest/gtest.h>

namespace {

// Throws an error whose messages are messages[at..], outermost first.
[[noreturn]] void throw_chain(const std::vector<std::string>& messages, std::size_t at = 0) {
    // The innermost message is thrown bare and ends the recursion. An empty list never meets this
    // test, so callers must pass at least one message.
    if (at + 1 == messages.size()) throw base::Error(messages[at]);
    try {
        throw_chain(messages, at + 1);
    } catch (...) {
        // Wraps while unwinding: the deepest message is thrown first, and messages[0], added last,
        // ends up outermost.
        base::rethrow_with_context(messages[at]);
    }
}

std::string report(std::vector<std::string> messages) {
    try {
        throw_chain(messages);
    } catch (const std::exception& error) {
        return qorm::error_report(error);
    }
}

TEST(ErrorReport, LaysOutTheCauses) {
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"no instance configured"}, "Error: no instance configured\n"},
        {{"config file not found at /x", "No such file or directory"},
         "Error: config file not found at /x\n\nCaused by:\n    No such file or directory\n"},
        {{"verify token", "transport error to u: refused", "refused"},
         "Error: verify token\n\nCaused by:\n    0: transport error to u: refused\n    1: refused\n"},
        {{"top", "first line\nsecond line"}, "Error: top\n\nCaused by:\n    first line\n    second line\n"},
        {{"top", "a\nb", "c"}, "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
    };
    for (const auto& [messages, expected] : rows) EXPECT_EQ(report(messages), expected);

    // Eleven causes under the top message get indices 0 to 10. The second digit takes one leading
    // space, which keeps the colons aligned.
    std::vector<std::string> eleven{"top"};
    for (int i = 0; i < 11; ++i) eleven.push_back("c");
    EXPECT_NE(report(eleven).find("\n   10: c\n"), std::string::npos);
}

}  // namespace
