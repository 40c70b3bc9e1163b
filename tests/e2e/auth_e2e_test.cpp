// `qorm auth` through the binary: the token typed on a real terminal, the
// files left behind, and what the other subcommands show.

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using qorm_test::mode_of;
using qorm_test::QormRun;
using qorm_test::read_text;
using support::Reply;

constexpr const char* kMe = "/api/users/me?fields=login,fullName";
constexpr const char* kToken = "perm:e2e-Zq8secret";

QormRun login_run(const support::FakeTracker& tracker, std::vector<std::string> extra = {}) {
    // The address gets a trailing slash that must be gone from the output and the saved file.
    // Standard input holds a decoy, so a login that read the token there instead of from the
    // terminal would send the wrong one.
    QormRun run{.args = {"auth", "login", "--base-url", tracker.base_url() + "/", "--instance", "work"},
                .stdin_text = "decoy-from-stdin\n",
                .terminal = true,
                .dialogue = {{"API token: ", std::string(kToken) + "\n"}}};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    return run;
}

TEST(AuthE2e, FirstLoginOnATerminal) {
    support::FakeTracker tracker;
    tracker.on("GET", kMe, Reply::json(200, R"({"login":"jd","fullName":"Jane Doe"})"));
    E2eHome home;
    const auto result = home.run(login_run(tracker));

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, fmt::format("Authenticated as jd (Jane Doe) on {}\n"
                                      "Saved credentials to instance 'work'\n"
                                      "Set default instance to 'work'\n",
                                      tracker.base_url()));
    EXPECT_EQ(result.err, "");
    // The prompt goes to the terminal alone, which keeps standard output and standard error free
    // of it.
    EXPECT_NE(result.tty.find("API token: "), std::string::npos);
    // Looks for a piece of the token rather than all of it, so a partial echo fails as well.
    EXPECT_EQ(result.tty.find("e2e-Zq8"), std::string::npos) << "the token was echoed";

    const auto journal = tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    // A single request carries the typed token, which shows that the decoy was never used.
    EXPECT_EQ(journal[0].header("Authorization"), std::string("Bearer ") + kToken);

    // The token is stored as plain text, hence the check below that only the owner can read or
    // write the file.
    EXPECT_EQ(read_text(home.instance_file("work")), fmt::format("url: {}\ntoken: {}\n", tracker.base_url(), kToken));
    EXPECT_EQ(mode_of(home.instance_file("work")), 0600u);
    // With no default set before, the first login makes its own instance the default.
    EXPECT_EQ(read_text(home.pointer_file()), "default: work\n");
}

TEST(AuthE2e, ARejectedTokenIsNotSaved) {
    support::FakeTracker tracker;
    tracker.on("GET", kMe, Reply::json(401, R"({"error":"unauthorized"})"));
    E2eHome home;
    const auto result = home.run(login_run(tracker));
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              fmt::format("Error: token rejected by {} (HTTP 401 Unauthorized); not saved\n", tracker.base_url()));
    // Not even the folder exists, so the token is tried on the tracker before anything is written.
    EXPECT_FALSE(std::filesystem::exists(home.store()));
}

TEST(AuthE2e, NoTerminalMeansNoToken) {
    support::FakeTracker tracker;
    E2eHome home;
    QormRun run = login_run(tracker);
    // Standard input still holds the decoy line. The command has to fail rather than take that
    // line as the token.
    run.terminal = false;
    run.dialogue.clear();
    const auto result = home.run(run);
    EXPECT_EQ(result.code, 1);
    // Only the start is compared, since the cause that follows is not fixed here.
    EXPECT_TRUE(result.err.starts_with("Error: read token from stdin\n\nCaused by:\n    ")) << result.err;
    EXPECT_TRUE(tracker.journal().empty());
}

TEST(AuthE2e, CtrlCAtThePromptEndsTheCommandAsAnError) {
    support::FakeTracker tracker;
    E2eHome home;
    QormRun run = login_run(tracker);
    // The byte 0x03 is Ctrl-C. The command must report it and exit with 1 instead of dying from a
    // signal, and the four keys typed before it are discarded.
    run.dialogue = {{"API token: ", "half\x03"}};
    const auto result = home.run(run);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "Error: read token from stdin\n\nCaused by:\n    interrupted\n");
    EXPECT_TRUE(tracker.journal().empty());
    EXPECT_FALSE(std::filesystem::exists(home.store()));
}

TEST(AuthE2e, EndOfInputAtThePromptEndsThePromptLine) {
    support::FakeTracker tracker;
    E2eHome home;
    QormRun run = login_run(tracker);
    // The byte 0x04 is Ctrl-D, which on an empty line means end of input and so gives an empty
    // token.
    run.dialogue = {{"API token: ", "\x04"}};
    const auto result = home.run(run);
    EXPECT_EQ(result.code, 1);
    // The terminal shows a newline as "\r\n". Without it the error message would continue on the
    // line of the prompt.
    EXPECT_TRUE(result.tty.ends_with("API token: \r\n")) << result.tty;
    EXPECT_EQ(result.err, "Error: token is empty\n");
    EXPECT_TRUE(tracker.journal().empty());

    // Keys and then the end of input, without Enter: the line still ends.
    run.dialogue = {{"API token: ", "ab\x04\x04"}};
    // In a terminal's line mode the first Ctrl-D after typed keys only hands those keys over, and
    // it takes a second one to signal the end. The exact ending below also shows that "ab" was not
    // echoed.
    const auto keys = home.run(run);
    EXPECT_EQ(keys.code, 1);
    EXPECT_TRUE(keys.tty.ends_with("API token: \r\n")) << keys.tty;
}

TEST(AuthE2e, ListMarksTheDefaultAndLogoutGuardsIt) {
    E2eHome home;
    // The files are written directly, so this test needs no tracker and no login.
    home.write_instance("home", "https://h.example.com", "t1");
    home.write_instance("work", "https://w.example.com", "t2");
    home.write_pointer("work");

    const auto list = home.run({"auth", "list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out,
              "+---------+------+\n"
              "| DEFAULT | NAME |\n"
              "+================+\n"
              "|         | home |\n"
              "|---------+------|\n"
              "| *       | work |\n"
              "+---------+------+\n");

    // Without a name, logout picks the default instance, which is the one it refuses to remove
    // unless forced.
    const auto refused = home.run({"auth", "logout"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "Error: 'work' is the default instance; switch the default with `qorm auth use <other>` first or pass "
              "`--force`\n");
    // The refusal must come before anything is deleted.
    EXPECT_TRUE(std::filesystem::exists(home.instance_file("work")));

    const auto forced = home.run({"auth", "logout", "--force"});
    EXPECT_EQ(forced.code, 0);
    EXPECT_EQ(forced.out, "Removed instance 'work'.\n(Was the default; no instance is currently default.)\n");
    // The pointer goes along with the instance, so it can't name one that no longer exists. "home"
    // remains but is not promoted to default.
    EXPECT_FALSE(std::filesystem::exists(home.pointer_file()));
}

}  // namespace
