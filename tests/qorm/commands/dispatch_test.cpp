/*
 * Sends parsed command lines through the dispatcher and checks which command answers. Words go
 * through the real parser first, then the dispatcher's operation runs in the harness. Arrival is
 * recognised by what only the target would give: its output, its request or its own error.
 */
#include "qorm/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include "qorm/cli/cli.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm_test::CommandHarness;

// Puts the program name in front, as the parser expects. The callback finds nothing for any name,
// so the words alone decide the result. Words that do not parse throw, and inside failure() that
// text would become the chain and fail the comparison.
qorm::cli::Cli parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "qorm");
    auto outcome = qorm::cli::parse(words, [](std::string_view) { return std::nullopt; }, "0.0.0");
    if (auto* cli = std::get_if<qorm::cli::Cli>(&outcome)) return std::move(*cli);
    throw std::runtime_error("does not parse: " + std::get<qorm::cli::grammar::Exit>(outcome).text.plain());
}

TEST(Dispatch, FamiliesNotInThisBuildSaySo) {
    // The message names sprint and project by the family alone, but "work check" by both words.
    const std::pair<std::vector<std::string>, const char*> rows[] = {
        {{"sprint", "list"}, "sprint"},
        {{"work", "check"}, "work check"},
        {{"project", "list"}, "project"},
    };
    for (const auto& [words, family] : rows) {
        CommandHarness h;
        const auto ctx = h.context();
        const auto chain = h.failure([&] { h.run(qorm::commands::dispatch(parsed(words), ctx)); });
        EXPECT_EQ(chain, std::vector<std::string>{fmt::format("`qorm {}` is not available in this build yet", family)});
        EXPECT_EQ(h.out.text(), "");
    }
}

TEST(Dispatch, IssueReachesItsDriverWhichLoadsTheConfigurationFirst) {
    CommandHarness h;
    const auto ctx = h.context();
    // No instance is stored, so the configuration error is the proof of arrival, and it comes
    // before any request.
    const auto chain = h.failure([&] { h.run(qorm::commands::dispatch(parsed({"issue", "history", "A-1"}), ctx)); });
    EXPECT_EQ(chain, std::vector<std::string>{
                         "no instance configured. Run `qorm auth login --base-url <url>` to create one."});
    EXPECT_TRUE(h.tracker.journal().empty());
}

TEST(Dispatch, ArticleListParsedFromTheCommandLine) {
    CommandHarness h;
    h.write_instance("work", h.tracker.base_url(), "perm:t");
    h.write_pointer("work");
    h.tracker.on("GET", "/api/articles", support::Reply::json(200, "[]"), support::Match::path);
    const auto ctx = h.context();
    // The blank -q value adds nothing to the query, which decodes to just "project: {ABC}".
    h.run(qorm::commands::dispatch(parsed({"article", "list", "--project", "ABC", "-q", " "}), ctx));
    ASSERT_EQ(h.tracker.journal().size(), 1u);
    EXPECT_TRUE(h.tracker.journal()[0].target.ends_with("&query=project%3A%20%7BABC%7D&$top=100&$skip=0"))
        << h.tracker.journal()[0].target;
    EXPECT_EQ(h.out.text(), "No articles.\n");
}

TEST(Dispatch, CompletionsNeedNoConfiguration) {
    CommandHarness h;
    const auto ctx = h.context();
    // The named file does not exist, so any attempt to load the configuration would fail the
    // command.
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
    // A chain of one entry shows that dispatch adds no context of its own to the error.
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(chain[0].starts_with("instance 'nope' does not exist; run")) << chain[0];
}

}  // namespace
