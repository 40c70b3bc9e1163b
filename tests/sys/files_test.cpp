/*
 * Exercises sys::files on a real file system: atomic and private writes, exclusive creation, whole
 * and capped reads, narrowing of modes, links, and removal of temporary files. Tests that write
 * files do so in a TempDir of their own and judge the result with independent helpers such as
 * read_text and mode_of. Listing the folder afterwards shows whether a temporary file stayed
 * behind. Refusals by the system are expected as FileError with its errno, others as base::Error
 * with a text. Process-wide settings such as the umask are changed only around the call that needs
 * them.
 */
#include "sys/files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "support/locked_path.hpp"
#include "support/scoped_env.hpp"
#include "sys/env.hpp"

namespace {

namespace fs = std::filesystem;
using qorm_test::mode_of;
using qorm_test::read_text;
using qorm_test::write_text;

// Lists through sys::files::Directory, whose next() gives an empty optional at the end. The set
// makes comparisons independent of the listing order, and the exact matches below also require
// that "." and ".." are not reported.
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

    // The new text is shorter than the old, so an overwrite without truncation would leave a tail
    // for the read below to find.
    sys::files::write_private_file(file, "new\n");

    EXPECT_EQ(read_text(file), "new\n");
    // A private write does not carry over the old 0644.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"config-work.yml"});
}

TEST(Files, DocumentWritesKeepTheModeOrRefuseAnExistingTarget) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "notes.md";
    // Fixes what mode a new file should get: 0666 less 022 is 0644, whatever umask the test run
    // was started with.
    const mode_t saved_mask = ::umask(022);
    sys::files::write_file_atomically(file, "one\n", {.owner_only = false, .replace = false});
    ::umask(saved_mask);
    EXPECT_EQ(read_text(file), "one\n");
    EXPECT_EQ(mode_of(file), 0644u);

    try {
        // With replace off an existing target is an error, and the old text must survive the
        // attempt.
        sys::files::write_file_atomically(file, "two\n", {.owner_only = false, .replace = false});
        ADD_FAILURE() << "the existing file was replaced";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(read_text(file), "one\n");

    // 0640 is neither the 0644 the umask gives nor the private 0600, so finding it afterwards
    // proves it was taken from the replaced file.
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
    // By default SIGXFSZ ends the process; ignored, it leaves the write to fail with EFBIG.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays, so the saved value can be put back
    // without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        // A hundred bytes against a limit of four: the failure comes during the write, before the
        // old file could be replaced.
        sys::files::write_private_file(file, std::string(100, 'x'));
        ADD_FAILURE() << "the write succeeded";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EFBIG);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Both settings are back before the checks, which are not meant to run under the limit.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_text(file), "token: keep\n");
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"config-work.yml"});
}

TEST(Files, FailedRenameLeavesNoTemporaryFile) {
    qorm_test::TempDir temp;
    // A file cannot be renamed over a folder, so this write has to fail and clean up after itself.
    fs::create_directories(temp.path() / "target" / "inside");
    EXPECT_THROW(sys::files::write_private_file(temp.path() / "target", "x"), sys::files::FileError);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"target"});
}

TEST(Files, PiecewiseWriteAppearsOnlyOnCommit) {
    qorm_test::TempDir temp;
    fs::create_directories(temp.path() / "real");
    const fs::path real = temp.path() / "real" / "report.pdf";
    write_text(real, "old\n");
    // The target is relative to the link's folder, so writes through the link belong in real/.
    fs::create_symlink("real/report.pdf", temp.path() / "report.pdf");
    const sys::files::AtomicWrite how{.owner_only = false, .replace = true};

    {
        // Leaving the block without commit() abandons the write: the destructor has to discard the
        // temporary file and leave the target alone.
        sys::files::AtomicFile abandoned(temp.path() / "report.pdf", how);
        abandoned.write("half");
        // Readers see the old text while the new one is still being written.
        EXPECT_EQ(read_text(real), "old\n");
    }
    EXPECT_EQ(read_text(real), "old\n");
    // Looked for in real/, beside the file the link leads to, because that is where the
    // replacement is prepared.
    EXPECT_EQ(names_in(temp.path() / "real"), std::set<std::string>{"report.pdf"});

    sys::files::AtomicFile file(temp.path() / "report.pdf", how);
    file.write("new ");
    // Successive pieces are appended in order and appear together at commit().
    file.write("content\n");
    file.commit();
    // The file behind the link was replaced, not the link itself.
    EXPECT_TRUE(fs::is_symlink(temp.path() / "report.pdf"));
    EXPECT_EQ(read_text(real), "new content\n");
    EXPECT_EQ(names_in(temp.path() / "real"), std::set<std::string>{"report.pdf"});

    try {
        // Refused by the constructor already, before a caller has produced any content.
        sys::files::AtomicFile folder(temp.path() / "real", how);
        ADD_FAILURE() << "opened a folder as the target";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"real", "report.pdf"}));
}

TEST(Files, NewFoldersAreOwnerOnlyAndExistingOnesUntouched) {
    qorm_test::TempDir temp;
    // mkdtemp makes the folder 0700, the very mode new folders get. With 0755 a change to the
    // existing folder would show.
    fs::permissions(temp.path(), fs::perms(0755));
    // Both levels are missing, and each must come out 0700, not just the last one.
    sys::files::create_private_dirs(temp.path() / "a" / "b");
    EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(temp.path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(temp.path()), 0755u);

    write_text(temp.path() / "file", "x");
    // A regular file in the middle of the path cannot be descended into.
    EXPECT_THROW(sys::files::create_private_dirs(temp.path() / "file" / "c"), sys::files::FileError);
}

TEST(Files, ReadsWholeFilesAndReportsTheSystemError) {
    qorm_test::TempDir temp;
    // Long enough that a read stopping after a first small piece would be noticed.
    const std::string big(100000, 'z');
    write_text(temp.path() / "big", big);
    EXPECT_EQ(sys::files::read_file(temp.path() / "big"), big);
    try {
        sys::files::read_file(temp.path() / "missing");
        ADD_FAILURE() << "read a missing file";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        // The text is the system's alone, without the path.
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
    EXPECT_FALSE(sys::files::exists(temp.path() / "missing"));
    sys::files::remove_file(temp.path() / "big");
    EXPECT_FALSE(sys::files::exists(temp.path() / "big"));
    // Removing what is already gone is reported, not passed over.
    EXPECT_THROW(sys::files::remove_file(temp.path() / "big"), sys::files::FileError);
}

TEST(Files, ConfigHomeFollowsTheEnvironment) {
    // nullopt leaves a variable unset, while an empty string sets it to nothing; the rows need
    // that difference.
    struct Row {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;  // nullptr: "HOME not set"
    };
    // A non-empty XDG_CONFIG_HOME wins as it stands, even when relative; an empty one counts as
    // unset. HOME is treated otherwise: empty, it still counts as set, and "" joined with
    // ".config" gives ".config". Only an unset HOME is an error, and only when it is needed.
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
        // Made anew for each row, so the variables are restored before the next row sets them.
        qorm_test::ScopedEnv env;
        env.set("XDG_CONFIG_HOME", row.xdg).set("HOME", row.home);
        if (row.expected == nullptr) {
            try {
                sys::files::config_home(sys::process_env());
                ADD_FAILURE() << "no error";
            } catch (const base::Error& error) {
                EXPECT_STREQ(error.what(), "HOME not set");
            }
        } else {
            EXPECT_EQ(sys::files::config_home(sys::process_env()), fs::path(row.expected));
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
    // Links are followed; what counts is the kind of file at their end.
    EXPECT_EQ(sys::files::read_regular_file(temp.path() / "link"), "bytes");

    try {
        sys::files::read_regular_file(temp.path());
        ADD_FAILURE() << "read a folder";
    } catch (const sys::files::FileError& error) {
        // A folder is reported with the system's code, unlike the other kinds below.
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
            // This handler stands first because handlers are tried in order: a FIFO or device must
            // be refused with a plain base::Error, not with a system error.
            ADD_FAILURE() << "system error for " << other;
        } catch (const base::Error& error) {
            EXPECT_STREQ(error.what(), "not a regular file");
        }
    }
    EXPECT_THROW(sys::files::read_regular_file(temp.path() / "missing"), sys::files::FileError);
}

}  // namespace

namespace {

TEST(Files, NewFileIsExclusiveNeverFollowsALinkAndGetsExactlyItsMode) {
    qorm_test::TempDir temp;
    const fs::path path = temp.path() / "new";
    // Under this umask an ordinary creation with 0755 would end up 0700. Getting 0755 shows that
    // the requested mode is applied in full.
    const mode_t old_mask = ::umask(077);
    sys::files::create_new_file(path, "bytes", 0755);
    ::umask(old_mask);
    EXPECT_EQ(read_text(path), "bytes");
    EXPECT_EQ(mode_of(path), 0755u);
    EXPECT_EQ(sys::files::file_mode(path), 0755u);

    // An existing file, or a link planted in its place, is left alone.
    const fs::path target = temp.path() / "target";
    write_text(target, "keep");
    fs::create_symlink(target, temp.path() / "link");
    // The first path is a file and the second a link to one; both names are taken, so both give
    // EEXIST.
    for (const fs::path& taken : {path, temp.path() / "link"}) {
        try {
            sys::files::create_new_file(taken, "other", 0644);
            ADD_FAILURE() << "created over " << taken;
        } catch (const sys::files::FileError& error) {
            EXPECT_EQ(error.code(), EEXIST);
        }
    }
    EXPECT_EQ(read_text(path), "bytes");
    // Still "keep": the creation did not write through the link.
    EXPECT_EQ(read_text(target), "keep");
}

TEST(Files, NarrowingTakesOffGroupAndOtherBitsOfOwnRegularFilesOnly) {
    qorm_test::TempDir temp;
    // `after` is `mode` & 0700: 0640 becomes 0600, and 04755 becomes 0700, losing set-user-ID too.
    // Modes without such bits, like 0400 and 0, stay as they are.
    const struct {
        unsigned mode;
        unsigned after;
    } rows[] = {{0644, 0600}, {0640, 0600}, {0604, 0600}, {0666, 0600}, {0755, 0700},
                {04755, 0700}, {0600, 0600}, {0400, 0400}, {0, 0}};
    for (const auto& row : rows) {
        // The octal mode makes the names distinct, such as f644 and f4755.
        const fs::path file = temp.path() / fmt::format("f{:o}", row.mode);
        write_text(file, "kept");
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        // The result tells whether the mode changed, so the rows that are narrow already give
        // false.
        EXPECT_EQ(sys::files::narrow_to_owner(file), row.after != row.mode) << std::oct << row.mode;
        EXPECT_EQ(mode_of(file), row.after) << std::oct << row.mode;
        // Mode 0 stops every reader but root: the owner takes reading back.
        if ((row.after & 0400) == 0) {
            ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
        }
        EXPECT_EQ(read_text(file), "kept") << std::oct << row.mode;
    }

    // A link is not followed, and other kinds are left as they are (a FIFO
    // without a writer would block an ordinary open).
    const fs::path target = temp.path() / "target";
    write_text(target, "elsewhere");
    fs::permissions(target, fs::perms(0644));
    fs::create_symlink(target, temp.path() / "link");
    const fs::path fifo = temp.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path folder = temp.path() / "folder";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    // A missing path is in the list as well: nothing to narrow is false, not an error.
    for (const fs::path& other : {temp.path() / "link", fifo, folder, temp.path() / "missing"}) {
        EXPECT_FALSE(sys::files::narrow_to_owner(other)) << other;
    }
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(mode_of(fifo), 0644u);
    EXPECT_EQ(mode_of(folder), 0755u);

    // Unlike a missing name, a path that leads through a regular file is reported as an error.
    try {
        (void)sys::files::narrow_to_owner(temp.path() / "target" / "under-a-file");
        ADD_FAILURE() << "narrowed a path through a file";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

TEST(Files, FinalTargetFollowsEveryLinkOfTheChainFromItsOwnFolder) {
    qorm_test::TempDir temp;
    const fs::path root = temp.path();
    fs::create_directories(root / "a" / "b");
    write_text(root / "a" / "b" / "real", "x");
    fs::create_symlink("b/real", root / "a" / "relative");    // taken from a/, not from here
    // Two hops: chain leads to a/relative, whose "b/real" is taken from a/ and gives a/b/real.
    fs::create_symlink(root / "a" / "relative", root / "chain");
    fs::create_symlink("missing", root / "a" / "dangling");
    // These two point at each other, so following them never reaches a file.
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
    // A target need not exist: the dangling link resolves to a/missing, and a name that is not
    // there at all comes back unchanged.
    const struct {
        fs::path path;
        fs::path target;
    } rows[] = {
        {root / "a" / "b" / "real", root / "a" / "b" / "real"},
        {root / "chain", root / "a" / "b" / "real"},
        {root / "a" / "dangling", root / "a" / "missing"},
        {root / "nothing", root / "nothing"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sys::files::final_target(row.path), row.target) << row.path;
    }
    try {
        (void)sys::files::final_target(root / "loop-a");
        ADD_FAILURE() << "a loop of links ended";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ELOOP);
    }
}

// What is checked through a held file and what is narrowed through it are
// the one file, even when another file takes its name between the two.
TEST(Files, AHeldFileIsTheFileThatWasOpenedWhateverItsPathNamesLater) {
    qorm_test::TempDir temp;
    const fs::path path = temp.path() / "store";
    write_text(path, "checked");
    fs::permissions(path, fs::perms(0644));
    fs::create_symlink(path, temp.path() / "link");

    // Opened through the link, so the status and path below are those of the file it leads to.
    auto held = sys::files::HeldFile::if_present(temp.path() / "link", sys::files::Links::follow);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->status().regular);
    EXPECT_TRUE(held->status().mine);
    EXPECT_EQ(held->status().mode, 0644u);
    EXPECT_EQ(held->status().size, 7u);
    // Compared in canonical form because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(held->path(), fs::canonical(path));
    // The second call starts at the beginning again, so head() does not continue where an earlier
    // call stopped. Asking for more than the seven bytes gives what there is.
    EXPECT_EQ(held->head(4), "chec");
    EXPECT_EQ(held->head(100), "checked");

    // From here the held file is called "moved", and a different file has its old name.
    fs::rename(path, temp.path() / "moved");
    write_text(path, "planted");
    fs::permissions(path, fs::perms(0644));
    EXPECT_TRUE(held->narrow_to_owner());
    // The status reflects the narrowing, so the second call finds nothing left to take off and
    // gives false.
    EXPECT_EQ(held->status().mode, 0600u);
    EXPECT_FALSE(held->narrow_to_owner());
    EXPECT_EQ(mode_of(temp.path() / "moved"), 0600u);
    // The newcomer keeps 0644: the change went through the open file, not through the name.
    EXPECT_EQ(mode_of(path), 0644u);
    // path() reports the file's present name, not the one it was opened by.
    EXPECT_EQ(held->path(), fs::canonical(temp.path() / "moved"));

    // Unfollowed, a link is held as itself; nothing at all is none.
    const auto link = sys::files::HeldFile::if_present(temp.path() / "link", sys::files::Links::no_follow);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->status().regular);
    EXPECT_FALSE(sys::files::HeldFile::if_present(temp.path() / "missing", sys::files::Links::follow));
    try {
        (void)link->head(16);
        ADD_FAILURE() << "read a link";
    } catch (const sys::files::FileError&) {
        ADD_FAILURE() << "system error for a link";
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "not a regular file");
    }
}

// Another user's file is theirs to change, by path or held.
TEST(Files, AnotherUsersFileIsNotNarrowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    qorm_test::TempDir temp;
    const fs::path theirs = temp.path() / "theirs";
    write_text(theirs, "");
    fs::permissions(theirs, fs::perms(0644));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(sys::files::narrow_to_owner(theirs));
    // Root would be permitted to change the mode, so it is the owner check that leaves the file
    // alone.
    EXPECT_EQ(mode_of(theirs), 0644u);

    // The constructor takes the file directly, where if_present gives none for a missing one.
    auto held = sys::files::HeldFile(theirs, sys::files::Links::follow);
    EXPECT_FALSE(held.status().mine);
    EXPECT_EQ(held.status().owner, 65534u);
    EXPECT_FALSE(held.narrow_to_owner());
    EXPECT_EQ(mode_of(theirs), 0644u);
}

TEST(Files, UserNamesComeFromTheSystem) {
    EXPECT_EQ(sys::files::user_name(0), "root");
    // An id without an account is an ordinary answer, not a failure.
    EXPECT_EQ(sys::files::user_name(4'000'000'000u), std::nullopt);
}

TEST(Files, MoveOverReplacesTheTargetWhileAnOpenReaderKeepsTheOldContent) {
    qorm_test::TempDir temp;
    const fs::path target = temp.path() / "qorm";
    const fs::path staged = temp.path() / ".qorm.new";
    write_text(target, "old");
    write_text(staged, "new");
    // Opened before the move, so it stays on the old file after the name has passed to the new
    // one.
    std::FILE* reader = std::fopen(target.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    sys::files::move_over(staged, target);
    char buffer[8] = {};
    // Three of the eight bytes are filled; the zeroed rest ends the string for the comparison
    // below.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, reader), 3u);
    std::fclose(reader);
    EXPECT_EQ(std::string(buffer), "old");
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(staged));

    try {
        // The first move used up `staged`. Repeating it must fail without harming the target.
        sys::files::move_over(staged, target);
        ADD_FAILURE() << "moved a missing file";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_EQ(read_text(target), "new");
}

TEST(Files, PrivateWriteThroughLinksReplacesTheFinalTarget) {
    qorm_test::TempDir temp;
    fs::create_directories(temp.path() / "real");
    const fs::path real = temp.path() / "real" / "config-work.yml";
    write_text(real, "old\n");
    fs::permissions(real, fs::perms(0644));
    // A relative link to a relative link, as dotfile managers lay them out.
    fs::create_symlink("real/config-work.yml", temp.path() / "middle");
    // config-work.yml leads to middle, which leads to real/config-work.yml.
    fs::create_symlink("middle", temp.path() / "config-work.yml");

    sys::files::write_private_file(temp.path() / "config-work.yml", "new\n");

    // Replacing either link with a plain file would cut the path to the real one, so both must
    // still be links.
    EXPECT_TRUE(fs::is_symlink(temp.path() / "config-work.yml"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "middle"));
    EXPECT_EQ(read_text(real), "new\n");
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(names_in(temp.path() / "real"), std::set<std::string>{"config-work.yml"});

    // A link to a file that is not there yet creates it.
    fs::create_symlink("real/fresh.yml", temp.path() / "dangling");
    // The file appears where the link points, in real/.
    sys::files::write_private_file(temp.path() / "dangling", "x\n");
    EXPECT_EQ(read_text(temp.path() / "real" / "fresh.yml"), "x\n");

    // A link to itself, the shortest loop there is.
    fs::create_symlink("loop", temp.path() / "loop");
    try {
        sys::files::write_private_file(temp.path() / "loop", "x\n");
        ADD_FAILURE() << "wrote through a loop";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), ELOOP);
    }
}

// A temporary's name holds its target, a process id and a suffix, and these decide whether it may
// go: the target must match and the process must have ended.
TEST(Files, LeftoverTemporariesOfTheTargetAloneAreRemoved) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "config-work.yml";
    // A real id whose process is reaped, so files named by it count as abandoned.
    const int ended = qorm_test::ended_process_id();
    const std::string ours = ".config-work.yml.qorm-tmp-";
    const std::vector<std::string> leftovers = {fmt::format("{}{}-a1B2c3", ours, ended),
                                                fmt::format("{}{}-ZZZZZZ", ours, ended)};
    // After the two live processes come near misses: no marker, another target, no leading dot, a
    // suffix with a hyphen or none at all, and a process id that is not a number or is absent.
    // Removing one of them would delete a file that is not ours.
    const std::set<std::string> kept = {
        // Writes that may still be going on: this process's and its parent's.
        fmt::format("{}{}-a1B2c3", ours, ::getpid()),
        fmt::format("{}{}-Q9q9Q9", ours, ::getppid()),
        // Not what our writes of this file are named.
        ".config-work.yml.a1B2c3", ".config-work.yml.backup",
        fmt::format(".config-dev.yml.qorm-tmp-{}-a1B2c3", ended),
        fmt::format("config-work.yml.qorm-tmp-{}-a1B2c3", ended),
        fmt::format("{}{}-a-b", ours, ended), fmt::format("{}{}-", ours, ended), ours + "x-abc", ours + "-abc",
    };
    for (const auto& name : leftovers) write_text(temp.path() / name, "token: secret\n");
    for (const auto& name : kept) write_text(temp.path() / name, "x");

    // An ordinary write clears leftovers on its own, with no separate call.
    sys::files::write_private_file(file, "new\n");
    std::set<std::string> expected = kept;
    expected.insert("config-work.yml");
    EXPECT_EQ(names_in(temp.path()), expected);

    // One leftover is put back to show that the direct call removes it without a write.
    write_text(temp.path() / leftovers[0], "token: secret\n");
    sys::files::remove_leftover_temporaries(file);
    EXPECT_EQ(names_in(temp.path()), expected);
    // A folder that does not exist holds no leftovers, so this is not an error.
    EXPECT_NO_THROW(sys::files::remove_leftover_temporaries(temp.path() / "missing" / "config-x.yml"));
}

TEST(Files, TemporaryFilesAreNamedByTheirTargetAndProcess) {
    qorm_test::TempDir temp;
    // The temporary file exists from construction on. `pending` is destroyed before `temp`, so it
    // is discarded while its folder is still there.
    sys::files::AtomicFile pending(temp.path() / "k.md", {.owner_only = false, .replace = true});
    const auto names = names_in(temp.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = fmt::format(".k.md.qorm-tmp-{}-", ::getpid());
    EXPECT_TRUE(names.begin()->starts_with(prefix)) << *names.begin();
    // Six more characters make the name unique among writes of the same target by the same
    // process.
    EXPECT_EQ(names.begin()->size(), prefix.size() + 6) << *names.begin();
}

TEST(Files, DeadLeftoversGoByTheirPrefixAndProcess) {
    qorm_test::TempDir temp;
    // Same prefix but a live process, an ended process but another prefix, a suffix with a dot,
    // and an unrelated name: each fails one condition and stays.
    const int ended = qorm_test::ended_process_id();
    const std::set<std::string> kept = {fmt::format(".probe-{}-17", ::getpid()), fmt::format(".other-{}-17", ended),
                                        fmt::format(".probe-{}-1.7", ended), "x"};
    for (const auto& name : kept) write_text(temp.path() / name, "");
    // The one file that meets them: prefix, ended process and a plain suffix.
    write_text(temp.path() / fmt::format(".probe-{}-17", ended), "");
    sys::files::remove_dead_leftovers(temp.path(), ".probe-");
    EXPECT_EQ(names_in(temp.path()), kept);
    EXPECT_NO_THROW(sys::files::remove_dead_leftovers(temp.path() / "missing", ".probe-"));
}

TEST(Files, AReplacingWriteCanBeCheckedBeforehandAndMayRefuseReadOnlyFiles) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "k.md";
    write_text(file, "old\n");
    const sys::files::AtomicWrite strict{.owner_only = false, .replace = true, .refuse_read_only = true};
    // Passes by not throwing, for an existing file and for one still to be created; the listing
    // then shows that checking left nothing behind.
    sys::files::check_atomic_write(file, strict);
    sys::files::check_atomic_write(temp.path() / "new.md", strict);
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"k.md"});

    {
        qorm_test::LockedPath locked(file);
        if (!locked.locked()) GTEST_SKIP() << "cannot make a file read-only here (no chmod, no chattr)";
        // The check and the write itself must refuse alike, or a check passed beforehand would
        // promise nothing.
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { sys::files::check_atomic_write(file, strict); },
                 [&] { sys::files::write_file_atomically(file, "new\n", strict); }}) {
            try {
                attempt();
                ADD_FAILURE() << "a read-only file passed";
            } catch (const sys::files::FileError& error) {
                // A missing write bit gives EACCES, an immutable file EPERM; which one applies
                // depends on how the path could be locked.
                EXPECT_TRUE(error.code() == EACCES || error.code() == EPERM) << error.code();
            }
        }
        EXPECT_EQ(read_text(file), "old\n");
        // Without the rule the folder's say is all that counts.
        if (::geteuid() != 0) {
            // rename needs write permission on the folder, not on the file it replaces, so a
            // read-only file gives way here.
            sys::files::write_file_atomically(file, "replaced\n", {.owner_only = false, .replace = true});
            EXPECT_EQ(read_text(file), "replaced\n");
        }
    }

    // Declared after `temp`, so it is destroyed before the folder is removed.
    qorm_test::LockedPath locked(temp.path());
    try {
        sys::files::check_atomic_write(file, strict);
        ADD_FAILURE() << "a locked folder passed";
    } catch (const std::exception& error) {
        const auto chain = base::error_chain(error);
        // Two links: the step that failed, naming the folder, and then its cause.
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], fmt::format("make a temporary file in {}", temp.path().string()));
    }
    try {
        sys::files::check_atomic_write(temp.path(), strict);
        ADD_FAILURE() << "a folder passed";
    } catch (const sys::files::FileError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
}

TEST(Files, PrivateWriteTakesEveryNameThatFitsTheNameLimit) {
    qorm_test::TempDir temp;
    // A temporary's usual name adds 18 characters and the digits of the process id to the
    // target's. At 255, the longest name Linux file systems commonly allow, that no longer fits,
    // yet the write must still succeed.
    for (const std::size_t length : {236u, 237u, 247u, 248u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path file = temp.path() / std::string(length, 'n');
        sys::files::write_private_file(file, "one\n");
        // The first write creates the file and the second replaces it, so both ways are tried at
        // each length.
        sys::files::write_private_file(file, "two\n");
        EXPECT_EQ(read_text(file), "two\n");
        fs::remove(file);
        // Empty once the file is gone, so no temporary stayed behind under whatever name it had.
        EXPECT_TRUE(names_in(temp.path()).empty());
    }
}

TEST(Files, CappedReadRefusesLargerFiles) {
    qorm_test::TempDir temp;
    write_text(temp.path() / "small", "12345");
    // The cap is inclusive: five bytes pass with a cap of 5 and are refused with 4.
    EXPECT_EQ(sys::files::read_regular_file(temp.path() / "small", 5), "12345");
    try {
        sys::files::read_regular_file(temp.path() / "small", 4);
        ADD_FAILURE() << "read past the cap";
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "file is larger than 4 bytes");
    }
    // Devices are refused whatever the cap; /dev/zero would otherwise never come to an end.
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        EXPECT_THROW(sys::files::read_regular_file(device, 1024), base::Error) << device;
    }
}

}  // namespace
