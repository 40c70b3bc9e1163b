/*
 * Checks how stored instances are listed, as a table or as JSON. The cases put instance files and
 * a default pointer into the harness's store, run the listing and compare the captured text or the
 * error chain. Names come from the instance files and the mark from the pointer, so the two can
 * disagree.
 */
#include <gtest/gtest.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm_test::CommandHarness;
using qorm_test::write_text;

TEST(AuthList, NoInstancesInTextAndJsonEvenWhenQuiet) {
    // The listing is the very answer asked for, so quiet does not silence it; the two runs give
    // the hint and then an empty array.
    for (const bool quiet : {false, true}) {
        CommandHarness h;
        h.mode(quiet, false);
        const auto ctx = h.context();
        qorm::commands::auth::list::run(ctx, {.json = false});
        qorm::commands::auth::list::run(ctx, {.json = true});
        EXPECT_EQ(h.out.text(), "No instances. Run `qorm auth login --base-url <url>`.\n[]\n");
    }
}

TEST(AuthList, SortsNamesMarksTheDefaultAndSkipsOtherFiles) {
    CommandHarness h;
    // Written in the order c, b, so that the expected b, c proves the sorting.
    h.write_instance("c", "https://c.example.com", "t");
    h.write_instance("b", "https://b.example.com", "t");
    // None of these three counts as an instance: one has no name between prefix and extension, one
    // ends in yaml instead of yml, and one lacks the prefix.
    write_text(h.store() / "config-.yml", "");
    write_text(h.store() / "config-d.yaml", "");
    write_text(h.store() / "notes.txt", "");
    h.write_pointer("c");
    const auto ctx = h.context();

    qorm::commands::auth::list::run(ctx, {.json = false});
    EXPECT_EQ(h.out.text(),
              "+---------+------+\n"
              "| DEFAULT | NAME |\n"
              "+================+\n"
              "|         | b    |\n"
              "|---------+------|\n"
              "| *       | c    |\n"
              "+---------+------+\n");

    h.out.clear();
    qorm::commands::auth::list::run(ctx, {.json = true});
    EXPECT_EQ(h.out.text(),
              "[\n"
              "  {\n"
              "    \"name\": \"b\",\n"
              "    \"default\": false\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"c\",\n"
              "    \"default\": true\n"
              "  }\n"
              "]\n");
}

TEST(AuthList, APointerToAMissingInstanceMarksNothing) {
    CommandHarness h;
    h.write_instance("b", "https://b.example.com", "t");
    // A pointer to a missing instance is no error; the one stored instance just shows default as
    // false.
    h.write_pointer("gone");
    const auto ctx = h.context();
    qorm::commands::auth::list::run(ctx, {.json = true});
    EXPECT_NE(h.out.text().find("\"default\": false"), std::string::npos);
    EXPECT_EQ(h.out.text().find("true"), std::string::npos);
}

TEST(AuthList, AnUnreadablePointerFailsUnderItsContext) {
    CommandHarness h;
    h.write_instance("b", "https://b.example.com", "t");
    // Instance names allow neither capitals nor underscores, so this pointer does not parse, and
    // the listing fails instead of showing no default.
    write_text(h.pointer_file(), "default: Not_Valid\n");
    const auto ctx = h.context();
    const auto chain = h.failure([&] { qorm::commands::auth::list::run(ctx, {.json = false}); });
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], "read default");
    EXPECT_EQ(chain[1], "parse " + h.pointer_file().string());
}

}  // namespace
