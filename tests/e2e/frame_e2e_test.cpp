// The process frame as a user meets it: statuses, the error report, logging
// set-up, and a closed standard output.

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"

namespace {

using qorm_test::E2eHome;
using qorm_test::QormRun;

TEST(Frame, ParseOutcomesEndBeforeAnythingRuns) {
    struct Row {
        std::vector<std::string> args;
        int code;
        // Picks the stream that must carry the text. The other one has to stay empty.
        bool on_stdout;
        const char* starts;
    };
    // Usage errors exit with 2 and write to standard error, while output that was asked for exits
    // with 0 on standard output. Running with no arguments prints the same help text as --help but
    // counts as a usage error.
    const Row rows[] = {
        {{}, 2, false, "Command-line interface for YouTrack"},
        {{"--help"}, 0, true, "Command-line interface for YouTrack"},
        {{"--version"}, 0, true, "qorm "},
        {{"auth", "nope"}, 2, false, "error: "},
        {{"auth", "use"}, 2, false, "error: "},
    };
    E2eHome home;
    for (const Row& row : rows) {
        // A valid filter that passes everything: a usage error still logs nothing.
        const auto result = home.run(QormRun{.args = row.args, .env = {{"QORM_LOG", "trace"}}});
        EXPECT_EQ(result.code, row.code);
        const std::string& shown = row.on_stdout ? result.out : result.err;
        const std::string& other = row.on_stdout ? result.err : result.out;
        EXPECT_TRUE(shown.starts_with(row.starts)) << shown;
        EXPECT_EQ(other, "");
    }
}

TEST(Frame, AFailureWithTwoCausesPrintsTheNumberedChain) {
    E2eHome home;
    home.write_instance("b", "https://b.example.com", "t");
    // This is valid YAML with a mapping where a name belongs, so the file parses and the failure
    // comes from the check of the field's type.
    qorm_test::write_text(home.pointer_file(), "default: {a: b}\n");
    // Neither flag may change the report or its status.
    for (const char* quiet : {"--verbose", "--quiet"}) {
        const auto result = home.run({"auth", "list", quiet});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        // The causes are numbered because there are two of them. A single cause is printed without
        // a number, as in the login tests.
        EXPECT_EQ(result.err, fmt::format("Error: read default\n"
                                          "\n"
                                          "Caused by:\n"
                                          "    0: parse {}\n"
                                          "    1: field `default` at line 1 must be a string, found a mapping\n",
                                          home.pointer_file().string()));
    }
}

TEST(Frame, AClosedStandardOutputIsAnErrorNotASignal) {
    E2eHome home;
    // Gives the list a row to print.
    home.write_instance("b", "https://b.example.com", "t");
    {
        // Writing to a pipe nobody reads raises SIGPIPE, which ends a process by default. No
        // signal and a status of 1 show that the failed write came back as an ordinary error.
        const auto result = home.run(QormRun{.args = {"auth", "list"}, .stdout_closed = true});
        EXPECT_EQ(result.signal, std::nullopt);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, "Error: write to standard output: Broken pipe\n");
    }
    {
        // The parser's own output has nowhere to go either; its status stands.
        const auto result = home.run(QormRun{.args = {"--help"}, .stdout_closed = true});
        EXPECT_EQ(result.signal, std::nullopt);
        EXPECT_EQ(result.code, 0);
    }
}

}  // namespace
