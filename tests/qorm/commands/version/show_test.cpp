/*
 * Checks what `version` prints with and without its subcommand, that it runs without a usable
 * configuration, and how the update base and train are resolved. Output goes to buffers in the
 * command harness and is compared after the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "qorm/cli/cli.hpp"
#include "qorm/commands/command_harness.hpp"
#include "qorm/commands/dispatch.hpp"
#include "qorm/commands/version/version.hpp"
#include "qorm/build_info.hpp"

namespace {

using qorm_test::CommandHarness;
namespace v = qorm::commands::version;

// Has to agree with the build information compiled into the test program.
constexpr const char* kBannerLine = "qorm 0.1.0 (0123456789ab, built 2026-01-02T03:04:05Z)\n";

TEST(VersionShow, BannerAndHintWithAndWithoutSubcommandAndQuietDropsTheHint) {
    for (const bool named : {false, true}) {
        CommandHarness h;
        std::optional<qorm::cli::VersionCommands> command;
        if (named) command = qorm::cli::VersionCommands{qorm::cli::VersionCommands::Show{}};
        h.run(v::run(h.context(), command));
        EXPECT_EQ(h.out.text(), std::string(kBannerLine) + "Check for a new version with `qorm version check`\n");
        EXPECT_EQ(h.err.text(), "");
    }
    // Quiet mode removes the hint but keeps the banner, which is the result asked for.
    CommandHarness h;
    h.mode(true, false);
    h.run(v::run(h.context(), std::nullopt));
    EXPECT_EQ(h.out.text(), kBannerLine);
}

TEST(VersionShow, TheDispatcherHandsOverNoConfiguration) {
    CommandHarness h;
    // The configuration path does not exist, yet the dispatch has to succeed, so loading it for
    // `version` would break this test. The empty journal also rules out a request to the tracker.
    const std::vector<std::string> words = {"qorm", "--config", "/nonexistent/config.yml", "--instance", "Bad Name", "version"};
    auto outcome = qorm::cli::parse(words, [](std::string_view) { return std::nullopt; }, "x");
    h.run(qorm::commands::dispatch(std::move(std::get<qorm::cli::Cli>(outcome)), h.context()));
    EXPECT_TRUE(h.out.text().starts_with(kBannerLine));
    EXPECT_TRUE(h.tracker.journal().empty());
}

TEST(VersionShow, DefaultsOfTheBuild) {
    EXPECT_EQ(v::resolve_base(std::nullopt), qorm::build_info::default_update_url());
    // Blank text counts as not given. U+3000 is a space outside ASCII, so trimming has to know
    // Unicode white space.
    EXPECT_EQ(v::resolve_base(std::string(" \t\u3000")), qorm::build_info::default_update_url());
    EXPECT_EQ(v::resolve_base(std::string(" https://h/api/packages/o/generic/n \n")), "https://h/api/packages/o/generic/n");
    EXPECT_EQ(v::resolve_train(qorm::cli::Train::Latest), qorm::cli::Train::Latest);
    EXPECT_EQ(v::train_from_text("release"), qorm::cli::Train::Release);
    // Just the exact lower-case `release` selects the release train; misspelt or empty text falls
    // back to latest.
    for (const char* other : {"latest", "Release", "relase", ""}) {
        EXPECT_EQ(v::train_from_text(other), qorm::cli::Train::Latest) << other;
    }
}

}  // namespace
