/*
 * Walks through the steps of a self-update: probing the folder for write access, checking the
 * download against its published checksum, running the new binary once, installing it, and wording
 * the result. The steps are called separately, on temporary folders and a fake registry, with
 * shell scripts in place of real binaries. Failures are compared by message, since that text is
 * what tells a user what to do next. The install test also checks what is left in the folder
 * afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "qorm/commands/version/registry_fixture.hpp"
#include "qorm/commands/version/update_fixture.hpp"
#include "support/locked_path.hpp"
#include "qorm/commands/version/version.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace u = qorm::commands::version::update;
using qorm_test::banner_script;
using qorm_test::read_text;
using qorm_test::RegistryFixture;
using qorm_test::TempDir;
using qorm_test::write_text;
using support::Reply;

using qorm_test::names_in;

std::string permission_text(const fs::path& folder) {
    return fmt::format("permission denied: cannot write to {}. Re-run with sudo, or move the binary to a directory "
                       "you own (e.g. ~/.local/bin/qorm).",
                       folder.string());
}

TEST(VersionUpdate, ProbeLeavesNothingAndALockedFolderGivesThePermissionText) {
    TempDir temp;
    // The probe has to create something to learn whether it may write; the empty listing below
    // shows that it is removed again.
    u::check_writable(temp.path());
    EXPECT_TRUE(names_in(temp.path()).empty());

    // Declared after `temp`, so it is destroyed first, before the temporary folder is. Where
    // permissions cannot be taken away the rest of the test would prove nothing, so it is skipped.
    qorm_test::LockedPath locked(temp.path());
    if (!locked.locked()) GTEST_SKIP() << "cannot make a folder unwritable here (no chmod, no chattr)";
    try {
        u::check_writable(temp.path());
        ADD_FAILURE() << "a locked folder passed";
    } catch (const std::exception& error) {
        EXPECT_EQ(error.what(), permission_text(temp.path()));
        // The permission text stands alone, with no system error nested beneath it.
        EXPECT_EQ(base::nested_cause(error), nullptr);
    }
    try {
        // A folder that does not exist is not a permission problem: the advice about sudo is left
        // out, and the system's reason follows the context.
        u::check_writable(temp.path() / "missing");
        ADD_FAILURE();
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error),
                  (std::vector<std::string>{fmt::format("probe write access for {}", (temp.path() / "missing").string()),
                                            "No such file or directory"}));
    }
}

TEST(VersionUpdate, ChecksumAgainstTheSidecar) {
    RegistryFixture f;
    // The checksum file's URL is the download URL plus `.sha256`. `download` is a full URL because
    // messages quote it, while `sidecar` is just the path the fake registry matches on.
    const std::string download = f.base() + "/latest/qorm-linux-x86_64";
    const std::string sidecar = "/api/packages/quillfen/generic/brankel/latest/qorm-linux-x86_64.sha256";
    const std::string bytes = "new binary";
    const std::string digest = u::sha256_hex(bytes);

    f.h.tracker.on("GET", sidecar, Reply::status(200, digest + "  qorm-linux-x86_64\n"));
    // Success is simply returning; the failing rows below show that a problem is thrown.
    f.h.run(u::verify_checksum(f.h.context().http, download, bytes));

    struct Row {
        Reply reply;
        std::string message;
    };
    const std::string other = u::sha256_hex("other");
    // Each of these stops the update. A missing checksum file (404) is an error here, whereas the
    // version check merely reports that freshness is unknown. When the file holds no digest, its
    // text is quoted with the outer blanks trimmed.
    const Row rows[] = {
        {Reply::status(200, other + "\n"),
         fmt::format("checksum mismatch: expected {} (from {}.sha256), got {}. Refusing to install. Re-run `qorm "
                     "version update` later, or fetch the binary manually.",
                     other, download, digest)},
        {Reply::status(200, "  nothing here \n"),
         fmt::format("sidecar at {}.sha256 did not contain a SHA-256 digest: nothing here", download)},
        {Reply::status(404), fmt::format("checksum sidecar {}.sha256 answered HTTP 404 Not Found, so the download "
                                         "cannot be verified",
                                         download)},
        {Reply::no_answer(),
         fmt::format("cannot fetch the checksum sidecar {}.sha256, so the download cannot be verified", download)},
    };
    for (const Row& row : rows) {
        f.h.tracker.on("GET", sidecar, row.reply);
        const auto chain = f.h.failure([&] { f.h.run(u::verify_checksum(f.h.context().http, download, bytes)); });
        ASSERT_FALSE(chain.empty());
        // Only the outer message is compared, because the cause below it, such as a dropped
        // connection, may be worded by other layers.
        EXPECT_EQ(chain[0], row.message);
    }
}

TEST(VersionUpdate, SmokeTestTexts) {
    TempDir temp;
    const fs::path script = temp.path() / "qorm";
    const std::string path = script.string();
    struct Row {
        std::string script;
        std::string outcome;  ///< the output, or the error
    };
    // Output and error text are trimmed before use: `' broke '` becomes `broke`, and a banner of
    // one blank counts as no output. A failing exit with nothing on stderr says `no stderr`, and
    // death by signal 9 is told apart from an exit status.
    const Row rows[] = {
        {banner_script("  qorm 0.2.0 (c, built t)  "), "qorm 0.2.0 (c, built t)"},
        {banner_script("", 1), fmt::format("{} --version exited with exit status: 1: no stderr", path)},
        {"#!/bin/sh\necho ' broke ' >&2\nexit 3\n", fmt::format("{} --version exited with exit status: 3: broke", path)},
        {"#!/bin/sh\nkill -9 $$\n", fmt::format("{} --version exited with signal: 9: no stderr", path)},
        {banner_script(" "), fmt::format("{} --version produced no output (expected the version banner)", path)},
        // Standard input is at its end, so a reader does not hang.
        {"#!/bin/sh\ncat\necho read\n", "read"},
    };
    for (const Row& row : rows) {
        fs::remove(script);
        write_text(script, row.script);
        // The script is started directly as a program, so it needs the execute bit.
        fs::permissions(script, fs::perms::owner_all);
        try {
            // One field serves both outcomes: the returned banner is compared here, a thrown
            // message in the handler.
            EXPECT_EQ(u::verify_installed_binary(script), row.outcome);
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), row.outcome);
        }
    }
    try {
        u::verify_installed_binary(temp.path() / "missing");
        ADD_FAILURE();
    } catch (const std::exception& error) {
        // If the program cannot be started at all, the message says `spawn`, unlike a program that
        // ran and failed.
        EXPECT_EQ(error.what(), fmt::format("spawn {} --version", (temp.path() / "missing").string()));
    }
}

TEST(VersionUpdate, InstallKeepsTheModeAndAFailingBinaryNeverReplacesTheOldOne) {
    TempDir temp;
    const fs::path target = temp.path() / "qorm";
    write_text(target, banner_script("qorm 0.1.0 (old, built t)"));
    // 0750 is not a mode a new file gets by default, so finding it after the install shows that it
    // was carried over from the old binary.
    fs::permissions(target, fs::perms(0750));

    const std::string bad = banner_script("", 1);
    try {
        // The new bytes go to a temporary file beside the target and are run from there; the
        // target is replaced only after that run succeeds. This script exits with 1, so the old
        // binary must survive.
        u::install_binary(target, bad);
        ADD_FAILURE() << "a failing binary was installed";
    } catch (const std::exception& error) {
        const auto chain = base::error_chain(error);
        EXPECT_TRUE(chain[0].starts_with(
            fmt::format("smoke test of the new binary at {}/.qorm.qorm-update-{}-", temp.path().string(), ::getpid())))
            << chain[0];
        // The temporary name continues after the process id with a part that varies, so the
        // message is checked at its start and end only.
        EXPECT_TRUE(chain[0].ends_with(fmt::format("failed; {} was left unchanged", target.string()))) << chain[0];
        EXPECT_TRUE(chain.back().ends_with("--version exited with exit status: 1: no stderr")) << chain.back();
    }
    EXPECT_EQ(read_text(target), banner_script("qorm 0.1.0 (old, built t)"));
    // The temporary file is removed on failure too, leaving the old binary alone in the folder.
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"qorm"});

    // What a killed update left goes; the files of one still running stay.
    const int ended = qorm_test::ended_process_id();
    // The parent process is certainly alive during the test and is not this process, so its id
    // stands for another update in progress.
    const std::string running = fmt::format(".qorm.qorm-update-{}-1", ::getppid());
    // Two leftovers carry the id of an ended process, one from the write probe and one from an
    // install; the third belongs to the live parent. The next install should remove the first two
    // and keep the third.
    for (const std::string& name : {fmt::format(".qorm-update-probe-{}-123", ended),
                                    fmt::format(".qorm.qorm-update-{}-456", ended), running}) {
        write_text(temp.path() / name, "");
    }
    const std::string good = banner_script("qorm 0.2.0 (new, built t)");
    // The return value is the banner the new binary printed during its trial run.
    EXPECT_EQ(u::install_binary(target, good), "qorm 0.2.0 (new, built t)");
    EXPECT_EQ(read_text(target), good);
    EXPECT_EQ(qorm_test::mode_of(target), 0750u);
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"qorm", running}));
}

TEST(VersionUpdate, ResultText) {
    const fs::path at = "/opt/bin/qorm";
    // The first word of each text is taken as the version. If they differ, the short form is used:
    // 0.1.0 -> 0.2.0. If they are equal, or the new text is empty, both texts are shown in full,
    // since the short form would say nothing. `brankel 7` shows that the first word need not be a
    // number.
    EXPECT_EQ(u::format_update_result(at, "0.1.0 (a, built t1)", "0.2.0 (b, built t2)"),
              "Updated /opt/bin/qorm 0.1.0 -> 0.2.0");
    EXPECT_EQ(u::format_update_result(at, "0.1.0 (a, built t1)", "0.1.0 (b, built t2)"),
              "Updated /opt/bin/qorm\n  from: 0.1.0 (a, built t1)\n  to:   0.1.0 (b, built t2)");
    EXPECT_EQ(u::format_update_result(at, "0.1.0 (a, built t1)", ""),
              "Updated /opt/bin/qorm\n  from: 0.1.0 (a, built t1)\n  to:   ");
    EXPECT_EQ(u::format_update_result(at, "0.1.0 (a, built t1)", "brankel 7"), "Updated /opt/bin/qorm 0.1.0 -> brankel");
}

}  // namespace
