#include "sys/files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>

#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using qorm_test::mode_of;
using qorm_test::read_text;
using qorm_test::write_text;

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    sys::files::Directory listing(folder);
    while (auto name = listing.next()) names.insert(*name);
    return names;
}

TEST(Files, PrivateWriteReplacesTheFileOwnerOnly) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "config-work.yml";
    write_text(file, "old content that is longer\n");
    fs::permissions(file, fs::perms(0644));

    sys::files::write_private_file(file, "new\n");

    EXPECT_EQ(read_text(file), "new\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"config-work.yml"});
}

TEST(Files, DocumentWritesKeepTheModeOrRefuseAnExistingTarget) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "notes.md";
    const mode_t saved_mask = ::umask(022);
    sys::files::write_file_atomically(file, "one\n", {.owner_only = false, .replace = false});
    ::umask(saved_mask);
    EXPECT_EQ(read_text(file), "one\n");
    EXPECT_EQ(mode_of(file), 0644u);

    try {
        sys::files::write_file_atomically(file, "two\n", {.owner_only = false, .replace = false});
        ADD_FAILURE() << "the existing file was replaced";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(read_text(file), "one\n");

    fs::permissions(file, fs::perms(0640));
    sys::files::write_file_atomically(file, "three\n", {.owner_only = false, .replace = true});
    EXPECT_EQ(read_text(file), "three\n");
    EXPECT_EQ(mode_of(file), 0640u);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"notes.md"});
}

TEST(Files, FailedWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "config-work.yml";
    write_text(file, "token: keep\n");

    // A file-size limit makes the write itself fail, even for root.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        sys::files::write_private_file(file, std::string(100, 'x'));
        ADD_FAILURE() << "the write succeeded";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_text(file), "token: keep\n");
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"config-work.yml"});
}

TEST(Files, FailedRenameLeavesNoTemporaryFile) {
    qorm_test::TempDir temp;
    fs::create_directories(temp.path() / "target" / "inside");
    EXPECT_THROW(sys::files::write_private_file(temp.path() / "target", "x"), sys::files::FileError);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"target"});
}

TEST(Files, NewFoldersAreOwnerOnlyAndExistingOnesUntouched) {
    qorm_test::TempDir temp;
    fs::permissions(temp.path(), fs::perms(0755));
    sys::files::create_private_dirs(temp.path() / "a" / "b");
    EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(temp.path()), 0755u);

    write_text(temp.path() / "file", "x");
    EXPECT_THROW(sys::files::create_private_dirs(temp.path() / "file" / "c"), sys::files::FileError);
}

TEST(Files, ReadsWholeFilesAndReportsTheSystemError) {
    qorm_test::TempDir temp;
    const std::string big(100000, 'z');
    write_text(temp.path() / "big", big);
    EXPECT_EQ(sys::files::read_file(temp.path() / "big"), big);
    try {
        sys::files::read_file(temp.path() / "missing");
        ADD_FAILURE() << "read a missing file";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
    EXPECT_FALSE(sys::files::exists(temp.path() / "missing"));
    sys::files::remove_file(temp.path() / "big");
    EXPECT_FALSE(sys::files::exists(temp.path() / "big"));
    EXPECT_THROW(sys::files::remove_file(temp.path() / "big"), sys::files::FileError);
}

TEST(Files, ConfigHomeFollowsTheEnvironment) {
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;  // nullptr: "HOME not set"
    };
    const Row rows[] = {
        {"/x/conf", "/home/u", "/x/conf"},
        {"relative", "/home/u", "relative"},
        {"", "/home/u", "/home/u/.config"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {std::nullopt, "", ".config"},
        {"", std::nullopt, nullptr},
        {std::nullopt, std::nullopt, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected ? row.expected : "HOME not set");
        qorm_test::ScopedEnv env;
        env.set("XDG_CONFIG_HOME", row.xdg).set("HOME", row.home);
        if (row.expected == nullptr) {
            try {
                sys::files::config_home();
                ADD_FAILURE() << "no error";
            } catch (const base::Error& error) {
                EXPECT_STREQ(error.what(), "HOME not set");
            }
        } else {
            EXPECT_EQ(sys::files::config_home(), fs::path(row.expected));
        }
    }
}

}  // namespace

namespace {

TEST(Files, RegularFileReadRefusesOtherKindsBeforeReading) {
    qorm_test::TempDir temp;
    write_text(temp.path() / "plain", "bytes");
    fs::create_symlink(temp.path() / "plain", temp.path() / "link");
    EXPECT_EQ(sys::files::read_regular_file(temp.path() / "plain"), "bytes");
    EXPECT_EQ(sys::files::read_regular_file(temp.path() / "link"), "bytes");

    try {
        sys::files::read_regular_file(temp.path());
        ADD_FAILURE() << "read a folder";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
    // A FIFO with no writer would block an ordinary read forever.
    const fs::path fifo = temp.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& other : {fifo, fs::path("/dev/null")}) {
        try {
            sys::files::read_regular_file(other);
            ADD_FAILURE() << "read " << other;
        } catch (const sys::files::FileError&) {
            ADD_FAILURE() << "system error for " << other;
        } catch (const base::Error& error) {
            EXPECT_STREQ(error.what(), "not a regular file");
        }
    }
    EXPECT_THROW(sys::files::read_regular_file(temp.path() / "missing"), sys::files::FileError);
}

}  // namespace
