/*
 * Checks how the open command builds an issue address from the instance's base URL and the id,
 * prints it, and on request hands it to a browser. The first three tests rely on the harness
 * context, which records addresses in h.opened. The last two swap in the launcher of the process
 * context, so they set the environment before running the command.
 */
#include "qorm/commands/open.hpp"

#include <boost/asio/system_executor.hpp>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::ScopedEnv;
using qorm_test::TempDir;
using qorm_test::TrackerFixture;
using qorm_test::write_text;

// Adapts the command to f.run() and f.fail(), which supply the context and the choice; id and
// browser are captured by value because the callable outlives this call.
auto open_command(std::string id, bool browser) {
    return [id, browser](const Context& ctx, ConfigChoice choice) {
        return qorm::commands::open::run(ctx, {.issue_id = id, .browser = browser}, choice);
    };
}

// An instance file holding exactly `yaml`.
void instance_yaml(TrackerFixture& f, const std::string& yaml) { write_text(f.h.instance_file("work"), yaml); }

TEST(Open, PrintsTheAddressWithTheIdAsTyped) {
    // Trailing slashes of the base are dropped, so one ending in "//" still gives a single slash
    // before "issue", and a base of "///" shrinks to nothing. The id is neither upper-cased nor
    // escaped: "A 1/.." comes out as typed.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"url: https://t.example.com//\ntoken: ''\n", "abc-1", "https://t.example.com/issue/abc-1\n"},
        {"url: https://t.example.com/yt\ntoken: t\n", "A 1/..", "https://t.example.com/yt/issue/A 1/..\n"},
        {"url: ///\ntoken: t\n", "X-1", "/issue/X-1\n"},
    };
    for (const auto& [yaml, id, expected] : rows) {
        TrackerFixture f;
        instance_yaml(f, yaml);
        f.run(open_command(id, false));
        EXPECT_EQ(f.h.out.text(), expected);
        EXPECT_TRUE(f.h.opened.empty());
    }
}

TEST(Open, AnEmptyUrlFails) {
    TrackerFixture f;
    instance_yaml(f, "url: ''\ntoken: t\n");
    EXPECT_EQ(f.fail(open_command("A-1", true)),
              std::vector<std::string>{"url not set; run 'qorm auth login --base-url <url>'"});
    EXPECT_TRUE(f.h.opened.empty());
}

TEST(Open, TheBrowserGetsThePrintedAddressAndTheLineFollows) {
    TrackerFixture f;
    instance_yaml(f, "url: https://t.example.com/\ntoken: t\n");
    f.run(open_command("A-1#focus", true));
    EXPECT_EQ(f.h.opened, std::vector<std::string>{"https://t.example.com/issue/A-1#focus"});
    EXPECT_EQ(f.h.out.text(), "https://t.example.com/issue/A-1#focus\n");
}

TEST(Open, ALauncherThatCannotStartFailsUnderSpawnStart) {
    TrackerFixture f;
    instance_yaml(f, "url: https://t.example.com\ntoken: t\n");
    TempDir empty;
    ScopedEnv env;
    // An empty directory as PATH and no BROWSER keep the launcher from finding xdg-open, whatever
    // the machine has installed.
    env.set("PATH", empty.path().string()).set("BROWSER", std::nullopt);

    auto ctx = f.h.context();
    // Only open_browser is taken from the process context; the rest of ctx still belongs to the
    // harness.
    ctx.open_browser = qorm::commands::process_context(f.h.out, f.h.err, net::HttpEngine(boost::asio::system_executor())).open_browser;
    const auto chain = f.h.failure([&] { f.h.run(qorm::commands::open::run(ctx, {"A/1", true}, f.choice())); });
    EXPECT_EQ(chain, (std::vector<std::string>{"spawn start https://t.example.com/issue/A/1",
                                               "xdg-open: No such file or directory"}));
    // The address is printed after the launcher has started, so a failed start leaves stdout
    // empty.
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(Open, ABaseUrlOfAnotherSchemeNeverReachesTheLauncher) {
    TrackerFixture f;
    instance_yaml(f, "url: file:///etc\ntoken: t\n");
    ScopedEnv env;
    // This program is not expected to exist, so an attempt to start it would give a different
    // cause from the scheme refusal below.
    env.set("BROWSER", "/nonexistent/browser");

    auto ctx = f.h.context();
    ctx.open_browser = qorm::commands::process_context(f.h.out, f.h.err, net::HttpEngine(boost::asio::system_executor())).open_browser;
    const auto chain = f.h.failure([&] { f.h.run(qorm::commands::open::run(ctx, {"A-1", true}, f.choice())); });
    EXPECT_EQ(chain, (std::vector<std::string>{"spawn start file:///etc/issue/A-1",
                                               "not an http or https address: file:///etc/issue/A-1"}));
}

}  // namespace
