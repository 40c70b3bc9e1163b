/*
 * Switches the default instance in-process on a temporary home, then compares two results: the
 * pointer file on disk and the captured output. A new harness has no pointer file, so a test that
 * needs an old default writes one first. What the pointer holds afterwards shows whether the
 * command wrote.
 */
#include <gtest/gtest.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm_test::CommandHarness;
using qorm_test::read_text;

// The context is built anew on each call, so the flags last given to mode() apply. An error passes
// through for failure() to catch.
void use(CommandHarness& h, const std::string& name) {
    const auto ctx = h.context();
    qorm::commands::auth::use_cmd::run(ctx, {.name = name});
}

TEST(AuthUse, MakesAStoredInstanceTheDefault) {
    CommandHarness h;
    h.write_instance("work", "https://w.example.com", "t");
    h.write_pointer("home");
    use(h, "work");
    EXPECT_EQ(h.out.text(), "Default instance is now 'work'.\n");
    EXPECT_EQ(read_text(h.pointer_file()), "default: work\n");
}

TEST(AuthUse, QuietAndDryRun) {
    struct Row {
        bool quiet;
        bool dry_run;
        bool writes;
        bool prints;
    };
    // Dry run alone decides whether the pointer is written, quiet alone whether the line is
    // printed; with both set nothing happens at all.
    for (const Row row : {Row{true, false, true, false}, Row{false, true, false, true}, Row{true, true, false, false}}) {
        CommandHarness h;
        h.write_instance("work", "https://w.example.com", "t");
        h.mode(row.quiet, row.dry_run);
        use(h, "work");
        EXPECT_EQ(std::filesystem::exists(h.pointer_file()), row.writes);
        const std::string expected =
            row.dry_run ? fmt::format("DRY-RUN: would set default instance to 'work' (write {})\n",
                                      h.pointer_file().string())
                        : "Default instance is now 'work'.\n";
        EXPECT_EQ(h.out.text(), row.prints ? expected : "");
    }
}

TEST(AuthUse, AMissingInstanceIsRefusedAlsoUnderDryRun) {
    for (const bool dry_run : {false, true}) {
        CommandHarness h;
        h.write_pointer("home");
        h.mode(false, dry_run);
        // The name is used as given: the leading space comes back in the message instead of being
        // trimmed.
        const auto chain = h.failure([&] { use(h, " home"); });
        EXPECT_EQ(chain, std::vector<std::string>{
                             "instance ' home' does not exist; run `qorm auth login --base-url <url>` first or "
                             "`qorm auth list` to see what's available"});
        EXPECT_EQ(read_text(h.pointer_file()), "default: home\n");
        EXPECT_EQ(h.out.text(), "");
    }
}

}  // namespace
