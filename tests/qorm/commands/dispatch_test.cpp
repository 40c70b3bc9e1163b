#include "qorm/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include "qorm/cli/cli.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm_test::CommandHarness;

qorm::cli::Cli parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "qorm");
    auto outcome = qorm::cli::parse(words, [](std::string_view) { return std::nullopt; }, "0.0.0");
    if (auto* cli = std::get_if<qorm::cli::Cli>(&outcome)) return std::move(*cli);
    throw std::runtime_error("does not parse: " + std::get<qorm::cli::grammar::Exit>(outcome).text.plain());
}

TEST(Dispatch, FamiliesNotInThisBuildSaySo) {
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"sprint", "list"}, "sprint"},
        {{"issue", "inspect", "A-1"}, "issue"},
        {{"work", "check"}, "work check"},
        {{"project", "list"}, "project"},
        {{"article", "list"}, "article"},
        {{"mcp", "serve"}, "mcp serve"},
    };
    for (const auto& [words, family] : rows) {
        CommandHarness h;
        const auto ctx = h.context();
        const auto chain = h.failure([&] { h.run(qorm::commands::dispatch(parsed(words), ctx)); });
        EXPECT_EQ(chain, std::vector<std::string>{fmt::format("`qorm {}` is not available in this build yet", family)});
        EXPECT_EQ(h.out.text(), "");
    }
}

TEST(Dispatch, CompletionsNeedNoConfiguration) {
    CommandHarness h;
    const auto ctx = h.context();
    h.run(qorm::commands::dispatch(parsed({"--config", "/nonexistent/config.yml", "completions", "fish"}), ctx));
    EXPECT_NE(h.out.text().find("complete -c qorm"), std::string::npos);
    EXPECT_TRUE(h.tracker.journal().empty());
}

TEST(Dispatch, AuthReachesItsEntryAndItsErrorComesBackUnchanged) {
    CommandHarness h;
    const auto ctx = h.context();
    h.run(qorm::commands::dispatch(parsed({"auth", "list"}), ctx));
    EXPECT_EQ(h.out.text(), "No instances. Run `qorm auth login --base-url <url>`.\n");

    const auto chain = h.failure([&] { h.run(qorm::commands::dispatch(parsed({"auth", "use", "nope"}), ctx)); });
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(chain[0].starts_with("instance 'nope' does not exist; run")) << chain[0];
}

}  // namespace
