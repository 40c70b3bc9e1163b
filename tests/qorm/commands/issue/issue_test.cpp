/*
 * Checks the order of the steps that issue subcommands go through before their own work: load the
 * instance configuration, then require a URL and token, then talk to the tracker. Commands go
 * through the family's router, as the fixture does for other tests, and the empty request journal
 * shows how early each one stopped.
 */
#include "qorm/commands/issue/issue.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm_test::IssueFixture;

constexpr const char* kNoClient = "url and token must be set; run 'qorm auth login --base-url <url>'";

// One of each subcommand this build runs, with arguments that pass every check.
std::vector<IssueCommands> built_subcommands() {
    // Commands with nested subcommands, such as sprint and attachment, appear once per nested form
    // because each form has its own path to the client check. A new subcommand belongs in this
    // list to be covered by the token test.
    return {
        {IssueCommands::Create{{.project = "ABC", .summary = "s"}}},
        {IssueCommands::Update{{.issue_id = "A-1", .summary = "s"}}},
        {IssueCommands::Delete{{.issue_id = "A-1", .yes = true}}},
        {IssueCommands::Comment{{.issue_id = "A-1", .text = {"hi"}}}},
        {IssueCommands::Inspect{{.issue_id = "A-1"}}},
        {IssueCommands::Tag{{qorm::cli::IssueTagCommands::Add{{.issue_id = "A-1", .tag = "t"}}}}},
        {IssueCommands::Apply{{.issue_ids = {"A-1"}, .command = "fix"}}},
        {IssueCommands::GetField{{.issue_id = "A-1", .field = "State"}}},
        {IssueCommands::SetField{{.issue_id = "A-1", .field = "Priority", .value = {"Major"}}}},
        {IssueCommands::SetState{{.issue_id = "A-1", .state = {"Open"}}}},
        {IssueCommands::SetEstimation{{.issue_id = "A-1", .minutes = 5}}},
        {IssueCommands::Sprint{{qorm::cli::IssueSprintCommands::Show{{.issue_id = "A-1"}}}}},
        {IssueCommands::Sprint{{qorm::cli::IssueSprintCommands::Set{{.issue_ids = {"A-1"}, .board = "B", .sprint = "S"}}}}},
        {IssueCommands::Link{{.issue_id = "A-1", .target_id = "A-2"}}},
        {IssueCommands::Unlink{{.issue_id = "A-1", .target_id = "A-2"}}},
        {IssueCommands::Attachment{{qorm::cli::IssueAttachmentCommands::List{{.issue_id = "A-1"}}}}},
        {IssueCommands::Attachment{{qorm::cli::IssueAttachmentCommands::Add{{.issue_id = "A-1", .file = "missing"}}}}},
        {IssueCommands::Attachment{{qorm::cli::IssueAttachmentCommands::Get{{.issue_id = "A-1", .name = "a"}}}}},
        {IssueCommands::Attachment{{qorm::cli::IssueAttachmentCommands::Remove{{.issue_id = "A-1", .attachment_id = "1"}}}}},
    };
}

TEST(IssueDriver, EmptyTokenFailsEverySubcommandBeforeAnyRequest) {
    // Dry-run is tried as well, since it must not let a command past the missing token.
    for (const bool dry_run : {false, true}) {
        for (const IssueCommands& command : built_subcommands()) {
            // A new fixture for each pair keeps the journal and output of one command out of the
            // next one's checks.
            IssueFixture f;
            // Rewrites the instance with a valid URL and an empty token, so the token alone causes
            // the failure.
            f.h.write_instance("work", f.h.tracker.base_url(), "");
            f.h.mode(false, dry_run);
            // The chain holds this one message with no subcommand context around it. The index
            // names the outer alternative, so nested forms of one command print the same number.
            EXPECT_EQ(f.issue_fails(command), std::vector<std::string>{kNoClient}) << command.value.index();
            EXPECT_EQ(f.h.out.text(), "");
            EXPECT_TRUE(f.h.tracker.journal().empty());
        }
    }
}

TEST(IssueDriver, ConfigurationFailureComesFirstAndUnchanged) {
    IssueFixture f;
    std::filesystem::remove(f.h.instance_file("work"));
    const auto chain = f.issue_fails({IssueCommands::SetEstimation{{.issue_id = "A-1", .minutes = 0}}});
    ASSERT_FALSE(chain.empty());
    // Only the outermost message is compared; it must be the load failure itself, with no prefix
    // from the subcommand and no complaint about the minutes.
    EXPECT_EQ(chain.front(), fmt::format("load instance 'work' from {}", f.h.instance_file("work").string()));
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

}  // namespace
