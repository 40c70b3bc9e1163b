/*
 * Checks which instance logout removes and what becomes of the default pointer. Most cases call
 * logout through a small helper, while the last goes through the auth dispatcher. With no name
 * given the target is the default, and the default is removed only under force, together with its
 * pointer.
 */
#include <gtest/gtest.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm_test::CommandHarness;
using qorm_test::read_text;

void logout(CommandHarness& h, std::optional<std::string> name, bool force) {
    const auto ctx = h.context();
    qorm::commands::auth::logout::run(ctx, {.name = std::move(name), .force = force});
}

// Two instances with home as the default, so a case can remove either the default or the other
// one. The base harness is fully built before this constructor writes through it.
struct Store : CommandHarness {
    Store() {
        write_instance("home", "https://h.example.com", "t");
        write_instance("work", "https://w.example.com", "t");
        write_pointer("home");
    }
};

TEST(AuthLogout, RemovesANamedInstanceThatIsNotTheDefault) {
    Store h;
    logout(h, "work", false);
    EXPECT_EQ(h.out.text(), "Removed instance 'work'.\n");
    EXPECT_FALSE(std::filesystem::exists(h.instance_file("work")));
    EXPECT_EQ(read_text(h.pointer_file()), "default: home\n");
}

TEST(AuthLogout, TheDefaultGoesOnlyWithForceAndTakesThePointerAlong) {
    Store h;
    // No name means the default, home. The refusal has to come before the file is touched, as the
    // check below shows.
    const auto chain = h.failure([&] { logout(h, std::nullopt, false); });
    EXPECT_EQ(chain, std::vector<std::string>{"'home' is the default instance; switch the default with `qorm auth use "
                                              "<other>` first or pass `--force`"});
    EXPECT_TRUE(std::filesystem::exists(h.instance_file("home")));

    logout(h, std::nullopt, true);
    EXPECT_EQ(h.out.text(), "Removed instance 'home'.\n(Was the default; no instance is currently default.)\n");
    EXPECT_FALSE(std::filesystem::exists(h.instance_file("home")));
    // The pointer goes with its instance, since it would otherwise name a missing one. The
    // remaining instance, work, is not promoted to default.
    EXPECT_FALSE(std::filesystem::exists(h.pointer_file()));
    EXPECT_TRUE(std::filesystem::exists(h.instance_file("work")));
}

TEST(AuthLogout, DryRunReportsAfterTheRefusalsAndRemovesNothing) {
    Store h;
    h.mode(false, true);
    // A dry run still refuses what a real run would, here the default without force.
    EXPECT_FALSE(h.failure([&] { logout(h, "home", false); }).empty());
    logout(h, "home", true);
    logout(h, "work", false);
    EXPECT_EQ(h.out.text(), fmt::format("DRY-RUN: would delete {} and clear the default pointer\n"
                                        "DRY-RUN: would delete {}\n",
                                        h.instance_file("home").string(), h.instance_file("work").string()));
    EXPECT_TRUE(std::filesystem::exists(h.instance_file("home")));
    EXPECT_TRUE(std::filesystem::exists(h.pointer_file()));

    h.out.clear();
    // Quiet silences the dry-run report too, which leaves no output at all.
    h.mode(true, true);
    logout(h, "home", true);
    EXPECT_EQ(h.out.text(), "");
}

TEST(AuthLogout, QuietRemovesSilently) {
    Store h;
    h.mode(true, false);
    logout(h, "home", true);
    EXPECT_EQ(h.out.text(), "");
    EXPECT_FALSE(std::filesystem::exists(h.pointer_file()));
}

TEST(AuthLogout, Refusals) {
    {
        CommandHarness h;
        // Force lifts the guard on the default but cannot supply a target when no default is set.
        EXPECT_EQ(h.failure([&] { logout(h, std::nullopt, true); }),
                  std::vector<std::string>{
                      "no instance name supplied and no default set; pass a name or run `qorm auth list`"});
    }
    {
        Store h;
        EXPECT_EQ(h.failure([&] { logout(h, "gone", true); }),
                  std::vector<std::string>{"instance 'gone' does not exist"});
        // A name with a path in it gets the same answer as an unknown one, even though an instance
        // called home exists.
        EXPECT_EQ(h.failure([&] { logout(h, "../home", true); }),
                  std::vector<std::string>{"instance '../home' does not exist"});
    }
}

TEST(AuthLogout, TheInstanceOptionPlaysNoPart) {
    // The dispatcher hands logout no choice at all; the target is the default.
    Store h;
    qorm::cli::AuthCommands cmd{qorm::cli::AuthCommands::Logout{{.name = std::nullopt, .force = true}}};
    const std::optional<std::filesystem::path> no_config;
    const auto ctx = h.context();
    // The choice names work, so had logout used it, the wrong instance would be gone.
    h.run(qorm::commands::auth::run(ctx, std::move(cmd), {no_config, "work"}));
    EXPECT_FALSE(std::filesystem::exists(h.instance_file("home")));
    EXPECT_TRUE(std::filesystem::exists(h.instance_file("work")));
}

}  // namespace
