/*
 * Starts real child programs and checks what reaches them and what comes back: arguments, captured
 * streams, exit code or signal, and the error when a program cannot be found. Tests using run
 * compare its returned result, while the detached child hands back nothing, so its test waits for
 * it and reads a file it wrote. The closing tests set and unset one variable in this process and
 * compare the ways of reading it.
 */
#include "sys/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "sys/env.hpp"
#include "sys/error.hpp"

namespace {

using sys::process::run;

TEST(Process, ArgumentsArriveLiterallyWithoutAShell) {
    // printf repeats its format for each remaining argument, so every one shows up in its own
    // brackets, the empty one as []. A shell in between would have expanded or split them.
    const std::vector<std::string> argv = {"printf", "[%s]", "a; echo injected", "$(echo hi)", "`id`", "", "*"};
    const auto result = run(argv, true);
    EXPECT_TRUE(result.status.success());
    EXPECT_EQ(result.out, "[a; echo injected][$(echo hi)][`id`][][*]");
    EXPECT_EQ(result.err, "");
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    const std::vector<std::string> argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
    const auto result = run(argv, true);
    EXPECT_EQ(result.status.code, 3);
    EXPECT_FALSE(result.status.success());
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
}

TEST(Process, AChildWithoutInputReadsItsEndAtOnce) {
    // cat returns only at end of input, so "end" is printed only once standard input has reached
    // its end.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "cat; echo end"};
    const auto result = run(argv, true, sys::process::Input::none);
    EXPECT_TRUE(result.status.success());
    EXPECT_EQ(result.out, "end\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
    // More than a pipe holds on each stream, stderr first.
    const std::vector<std::string> argv = {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"};
    // A reader that drained stdout to its end before touching stderr would hang here: the child
    // blocks on the full stderr pipe and never gets to stdout.
    const auto result = run(argv, true);
    EXPECT_TRUE(result.status.success());
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 300000u);
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
    // $$ is the shell's own pid, so the direct child itself dies by the signal.
    const std::vector<std::string> argv = {"sh", "-c", "kill -TERM $$"};
    const auto result = run(argv, true);
    // No exit code at all, rather than the shell convention of 128 + 15 = 143.
    EXPECT_EQ(result.status.code, std::nullopt);
    EXPECT_EQ(result.status.signal, SIGTERM);
}

TEST(Process, MissingProgramIsAnErrorNamingIt) {
    // Only folders that exist and may be searched: one that may not turns
    // the search's answer into EACCES.
    qorm_test::TempDir empty;
    qorm_test::ScopedEnv env;
    env.set("PATH", empty.path().string());
    const std::vector<std::string> argv = {"qorm-test-no-such-program", "x"};
    try {
        sys::process::spawn_detached(argv);
        FAIL() << "started a program that does not exist";
    } catch (const sys::SystemError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_STREQ(e.what(), "qorm-test-no-such-program: No such file or directory");
    }
    // PATH still points at the empty folder, so run fails in its search too.
    EXPECT_THROW(run(argv, true), sys::SystemError);
}

TEST(Process, DetachedChildRunsWithItsArguments) {
    // The pid keeps test programs running at the same time from sharing a file.
    const auto file = std::filesystem::temp_directory_path() / ("qorm-spawn-" + std::to_string(::getpid()));
    // The argument after the script becomes $0, so the text is $1 and the file $2. The quote and
    // $(here) would change if a shell parsed them again.
    const std::vector<std::string> argv = {"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "it's $(here)",
                                           file.string()};
    sys::process::spawn_detached(argv);
    int status = 0;
    // The child must have ended before the file is read, or the text could be missing or partial.
    // Pid -1 accepts any child of this process.
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    EXPECT_EQ(written, "it's $(here)");
}

TEST(Process, CurrentExecutableIsThisTestProgram) {
    const auto path = sys::process::current_executable();
    EXPECT_TRUE(path.is_absolute());
    // Ties the test to the executable's name; renaming the test program means changing this too.
    EXPECT_EQ(path.filename(), "sys_tests");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Env, EmptyCountsAsUnsetExceptForTheRawRead) {
    constexpr const char* name = "QORM_TEST_ENV_VARIABLE";
    ::unsetenv(name);
    EXPECT_EQ(sys::env(name), std::nullopt);
    EXPECT_EQ(sys::env_raw(name), std::nullopt);
    ::setenv(name, "", 1);
    EXPECT_EQ(sys::env(name), std::nullopt);
    EXPECT_EQ(sys::env_raw(name), "");
    ::setenv(name, " value ", 1);
    EXPECT_EQ(sys::env(name), " value ");
    EXPECT_EQ(sys::env_raw(name), " value ");
    ::unsetenv(name);
}

TEST(Env, ProcessEnvReadsAsSetAndNoColorNeedsANonEmptyValue) {
    constexpr const char* name = "QORM_TEST_ENV_VARIABLE";
    // Obtained before the variable is set, yet the calls below see each change: it looks the value
    // up per call and takes no snapshot.
    const sys::Env env = sys::process_env();
    ::setenv(name, "", 1);
    EXPECT_EQ(env(name), "");
    ::unsetenv(name);
    EXPECT_EQ(env(name), std::nullopt);
    const auto table = [](std::optional<std::string> value) -> sys::Env {
        return [value](std::string_view) { return value; };
    };
    EXPECT_FALSE(sys::no_color(table(std::nullopt)));
    EXPECT_FALSE(sys::no_color(table("")));
    EXPECT_TRUE(sys::no_color(table("1")));
}

}  // namespace
