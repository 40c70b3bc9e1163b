/*
 * Covers showing, viewing and setting configuration values, mostly through the fixture's stored
 * instance 'work'. Commands are wrapped as callables that the fixture runs or expects to fail; the
 * tests then compare the printed text and the file left on disk. An explicit config file, when set
 * on the fixture, takes the place of the stored instance for both reading and writing.
 */
#include "qorm/commands/config/config.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::cli::ConfigCommands;
using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm::commands::config::mask_token;
using qorm_test::mode_of;
using qorm_test::read_text;
using qorm_test::TrackerFixture;
using qorm_test::write_text;

// The command is copied into the closure because the parameter is gone by the time the fixture
// calls it.
auto config_command(ConfigCommands cmd) {
    return [cmd](const Context& ctx, ConfigChoice choice) { return qorm::commands::config::run(ctx, cmd, choice); };
}

ConfigCommands set(std::string key, std::string value) { return {ConfigCommands::Set{{std::move(key), std::move(value)}}}; }

TEST(ConfigMask, ShowsNoMoreThanTheEndsOfALongToken) {
    // Up to eight characters the whole token is hidden; from nine on, the first four and last four
    // remain. Characters count, not bytes: eight times ä is 16 bytes and still gives "...", and
    // the last row is cut between whole letters.
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"a", "..."},
        {"12345678", "..."},
        {"123456789", "1234...6789"},
        {"perm:abcdefghijklmnop", "perm...mnop"},
        {"ääääääää", "..."},
        {"äöüßéèêëX", "äöüß...èêëX"},
    };
    for (const auto& [token, masked] : rows) EXPECT_EQ(mask_token(token), masked) << token;
}

TEST(ConfigShow, FourLinesTheTokenMasked) {
    TrackerFixture f("default_sprint: S 7\nboard_name: Main\n");
    f.run(config_command({ConfigCommands::Show{}}));
    EXPECT_EQ(f.h.out.text(), fmt::format("YouTrack URL: {}\n"
                                          "API Token: perm...mnop\n"
                                          "Default Board: Main\n"
                                          "Default Sprint: S 7\n",
                                          f.h.tracker.base_url()));

    TrackerFixture g;
    // Show accepts an empty url and token and prints bare labels, unlike commands that need the
    // tracker.
    write_text(g.h.instance_file("work"), "url: ''\ntoken: ''\n");
    g.run(config_command({ConfigCommands::Show{}}));
    EXPECT_EQ(g.h.out.text(), "YouTrack URL: \nAPI Token: \nDefault Board: \nDefault Sprint: \n");
}

TEST(ConfigView, TheFileFormWithTheTokenMasked) {
    TrackerFixture f;
    f.run(config_command({ConfigCommands::View{}}));
    EXPECT_EQ(f.h.out.text(), fmt::format("url: {}\ntoken: perm...mnop\n", f.h.tracker.base_url()));
    EXPECT_EQ(f.h.out.text().find(qorm_test::kToken), std::string::npos);
}

TEST(ConfigSet, WritesTheSourceBackAndNamesIt) {
    TrackerFixture f;
    f.h.mode(true, true);  // neither flag changes what set does
    // Each set reads the file again and keeps the other values, so both changes stand at the end.
    // Values are stored untouched: the outer spaces survive through quoting, and the double slash
    // stays.
    f.run(config_command(set("board", " Main Board ")));
    f.run(config_command(set("url", "https://t.example.com//")));
    EXPECT_EQ(f.h.out.text(), "Set board in instance 'work'\nSet url in instance 'work'\n");
    EXPECT_EQ(read_text(f.h.instance_file("work")),
              fmt::format("url: https://t.example.com//\ntoken: {}\nboard_name: ' Main Board '\n", qorm_test::kToken));
    // The file holds the token, so only its owner may read or write it.
    EXPECT_EQ(mode_of(f.h.instance_file("work")), 0600u);

    TrackerFixture g;
    // The explicit file gets the new token and is named by its path; the last check shows that the
    // stored instance kept its own.
    g.config_file = g.h.home() / "explicit.yml";
    write_text(*g.config_file, "url: https://a.example.com\ntoken: old\n");
    g.run(config_command(set("token", "perm:new")));
    EXPECT_EQ(g.h.out.text(), fmt::format("Set token in {}\n", g.config_file->string()));
    EXPECT_EQ(read_text(*g.config_file), "url: https://a.example.com\ntoken: perm:new\n");
    EXPECT_EQ(read_text(g.h.instance_file("work")), fmt::format("url: {}\ntoken: {}\n", g.h.tracker.base_url(), qorm_test::kToken));
}

TEST(ConfigSet, AnUnknownKeyOrAMissingConfigurationChangesNothing) {
    TrackerFixture f;
    const std::string before = read_text(f.h.instance_file("work"));
    // Keys are case-sensitive: "Token" is refused although "token" is valid.
    EXPECT_EQ(f.fail(config_command(set("Token", "x"))),
              std::vector<std::string>{"unknown config key: Token (valid: url, token, sprint, board)"});
    EXPECT_EQ(read_text(f.h.instance_file("work")), before);
    EXPECT_EQ(f.h.out.text(), "");

    TrackerFixture g;
    g.config_file = g.h.home() / "missing.yml";
    const auto chain = g.fail(config_command(set("board", "Main")));
    ASSERT_FALSE(chain.empty());
    // Only the start of the message is fixed here. Setting a value must not create the file that
    // was named but missing.
    EXPECT_TRUE(chain[0].starts_with(fmt::format("config file not found at {}", g.config_file->string()))) << chain[0];
    EXPECT_FALSE(std::filesystem::exists(*g.config_file));
}

}  // namespace
