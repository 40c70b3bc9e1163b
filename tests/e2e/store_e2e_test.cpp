// The instance store on disk through the binary: names made by hand, links,
// what interrupted saves leave behind, and files that are not configuration.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"

namespace {

namespace fs = std::filesystem;
using qorm_test::E2eHome;
using qorm_test::mode_of;
using qorm_test::QormRun;
using qorm_test::read_text;
using qorm_test::write_text;

// The text has no line end, because the tests put it both on the Error line and inside a numbered
// chain of causes.
std::string not_found(const fs::path& path) {
    return fmt::format("config file not found at {}, please run 'qorm auth login --base-url <url>'", path.string());
}

// "Work" breaks the rule for new names, which must start with a lowercase letter, as the last step
// shows for "New". A file that already has such a name must still work in every command tried
// here.
TEST(StoreE2e, NamesMadeByHandAreReadResolvedUsedAndRemoved) {
    E2eHome home;
    home.write_instance("Work", "https://w.example.com", "t1");
    home.write_pointer("Work");

    // The three runs name the instance by flag, by environment variable and, when neither is
    // given, by the pointer file. All must resolve to the same url.
    for (const QormRun& run : {QormRun{.args = {"--instance", "Work", "open", "X-1"}},
                               QormRun{.args = {"open", "X-1"}, .env = {{"BRANKEL_INSTANCE", "Work"}}},
                               QormRun{.args = {"open", "X-1"}}}) {
        const auto result = home.run(run);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, "https://w.example.com/issue/X-1\n");
    }

    auto result = home.run({"auth", "list"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The star marks the instance that the pointer names.
    EXPECT_NE(result.out.find("| *       | Work |"), std::string::npos) << result.out;

    const fs::path nope = home.instance_file("Nope");
    result = home.run({"--instance", "Nope", "open", "X-1"});
    EXPECT_EQ(result.code, 1);
    // With two causes the chain is numbered from 0; a single cause is printed without a number.
    EXPECT_EQ(result.err, fmt::format("Error: load instance 'Nope' from {}\n\nCaused by:\n    0: {}\n"
                                      "    1: No such file or directory\n",
                                      nope.string(), not_found(nope)));

    result = home.run({"auth", "use", "Work"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(read_text(home.pointer_file()), "default: Work\n");
    result = home.run({"auth", "logout", "Work", "--force"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_FALSE(fs::exists(home.instance_file("Work")));
    // Work was the default, so its logout has to take the pointer along; otherwise the pointer
    // would name an instance that is gone.
    EXPECT_FALSE(fs::exists(home.pointer_file()));

    // A pointer that is no file name breaks only the commands that use it.
    home.write_instance("work", "https://w.example.com", "t1");
    // The slash would lead out of the store if the name were put into a path. Listing still
    // succeeds, opening without a name fails, and opening with --instance works because the
    // pointer is then not needed.
    home.write_pointer("../work");
    result = home.run({"auth", "list"});
    EXPECT_EQ(result.code, 0) << result.err;
    result = home.run({"open", "X-1"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "Error: instance name '../work' cannot be used in a file name\n");
    EXPECT_EQ(home.run({"--instance", "work", "open", "X-1"}).code, 0);

    // Creating an instance still holds the name to the rules, before the prompt.
    result = home.run(QormRun{.args = {"auth", "login", "--base-url", "https://n.example.com", "--instance", "New"}});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "Error: instance name must start with a lowercase letter: 'New'\n");
}

TEST(StoreE2e, WritesThroughLinksUpdateTheirTargets) {
    E2eHome home;
    const fs::path dotfiles = home.dir.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(home.store());
    write_text(dotfiles / "work.yml", "url: https://w.example.com\ntoken: t1\n");
    write_text(dotfiles / "pointer.yml", "default: other\n");
    // A relative link is resolved from the folder the link is in, so this one depends on the store
    // lying two levels below the folder that holds dotfiles. The pointer's link is absolute, which
    // covers both kinds.
    fs::create_symlink("../../dotfiles/work.yml", home.instance_file("work"));
    fs::create_symlink(dotfiles / "pointer.yml", home.pointer_file());

    auto result = home.run({"--instance", "work", "config", "set", "board", "Main"});
    EXPECT_EQ(result.code, 0) << result.err;
    result = home.run({"auth", "use", "work"});
    EXPECT_EQ(result.code, 0) << result.err;

    // A save that renamed its new file over the link would leave a regular file here and the old
    // text in dotfiles. The links must survive and the targets must change.
    EXPECT_TRUE(fs::is_symlink(home.instance_file("work")));
    EXPECT_TRUE(fs::is_symlink(home.pointer_file()));
    EXPECT_EQ(read_text(dotfiles / "work.yml"), "url: https://w.example.com\ntoken: t1\nboard_name: Main\n");
    EXPECT_EQ(read_text(dotfiles / "pointer.yml"), "default: work\n");
    // The target holds a token, so after the save only its owner may read or write it.
    EXPECT_EQ(mode_of(dotfiles / "work.yml"), 0600u);
    EXPECT_EQ(mode_of(dotfiles / "pointer.yml"), 0600u);
    // Two entries are the two targets: no temporary file may stay beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 2);
}

// Every file under `folder` whose bytes hold `secret`.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& secret) {
    std::vector<fs::path> found;
    // Folders are skipped before the read. The order of the walk is unspecified, so callers
    // compare the result only with lists of one path or none.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && read_text(entry.path()).find(secret) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The default is dev, so that work can be logged out without touching the default. The leftover
// repeats the token of work, which lets a search for the token find any copy that was missed.
TEST(StoreE2e, TheNextSaveOrLogoutRemovesWhatAnInterruptedSaveLeft) {
    E2eHome home;
    const std::string token = "perm:left-behind-9Qx";
    home.write_instance("work", "https://w.example.com", token);
    home.write_instance("dev", "https://d.example.com", "t2");
    home.write_pointer("dev");
    // What a save killed between writing its temporary file and the rename leaves.
    const std::string leftover = fmt::format("url: https://w.example.com\ntoken: {}\n", token);
    // Both leftovers share this prefix, with the process id in it, and differ only in their last
    // six characters.
    const std::string killed = fmt::format(".config-work.yml.qorm-tmp-{}-", qorm_test::ended_process_id());
    write_text(home.store() / (killed + "Zk41pQ"), leftover);

    auto result = home.run({"--instance", "work", "config", "set", "sprint", "S1"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(files_holding(home.store(), token), std::vector<fs::path>{home.instance_file("work")});

    // The save above has already removed the first leftover, so the logout needs one of its own.
    write_text(home.store() / (killed + "r7TT0a"), leftover);
    result = home.run({"auth", "logout", "work"});
    EXPECT_EQ(result.code, 0) << result.err;
    // The search covers the whole temporary folder, not just the store, so a copy put elsewhere
    // would be found too.
    EXPECT_EQ(files_holding(home.dir.path(), token), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(home.instance_file("dev")));
}

// A temporary name built as in the test above adds a dot in front and ".qorm-tmp-" behind. For a
// name of 236 that is 236 + 11 + 1 + 10 = 258 bytes, over the limit even before the process id.
// Such a save would fail although the final file fits: 244 + 11 = 255.
TEST(StoreE2e, EveryNameWhoseFileFitsTheNameLimitCanBeSaved) {
    E2eHome home;
    // config-NAME.yml is 11 bytes longer than the name; 255 bytes is the limit.
    for (const std::size_t length : {236u, 237u, 244u}) {
        const std::string name = std::string(length - 1, 'n') + "1";
        SCOPED_TRACE(length);
        home.write_instance(name, "https://w.example.com", "t1");
        const auto result = home.run({"--instance", name, "config", "set", "sprint", "S1"});
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(read_text(home.instance_file(name)), "url: https://w.example.com\ntoken: t1\ndefault_sprint: S1\n");
    }
}

// Each row would hurt a plain read: opening a fifo that has no writer blocks, /dev/zero has no
// end, and the third file holds over 2097152 bytes against a limit of 1048576. Its text is
// otherwise ordinary configuration, so only the size can refuse it.
TEST(StoreE2e, AConfigurationThatIsNoRegularFileIsRefusedBeforeReading) {
    E2eHome home;
    const fs::path fifo = home.dir.path() / "fifo.yml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = home.dir.path() / "huge.yml";
    write_text(huge, "url: https://w.example.com\ntoken: t\nboard_name: " + std::string(2 << 20, 'b') + "\n");
    const std::pair<fs::path, const char*> rows[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {huge, "file is larger than 1048576 bytes"},
    };
    for (const auto& [path, cause] : rows) {
        SCOPED_TRACE(path.string());
        const auto result = home.run({"--config", path.string(), "open", "X-1"});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        // The first line is the one for a missing file; only the cause tells the rows apart.
        EXPECT_EQ(result.err, fmt::format("Error: {}\n\nCaused by:\n    {}\n", not_found(path), cause));
    }
}

}  // namespace

namespace {

// Digits alone would read as a YAML number, and one this long fits no native type. The saved value
// is therefore quoted, and every digit must survive.
TEST(StoreE2e, VeryLongNumbersAreSavedAndReadBack) {
    E2eHome home;
    home.write_instance("work", "https://w.example.com", "t1");
    home.write_pointer("work");
    const std::string sprint(40000, '4');
    auto result = home.run({"config", "set", "sprint", sprint});
    // Cut to 300 characters, because an error that quotes the value would fill the log with
    // digits.
    EXPECT_EQ(result.code, 0) << result.err.substr(0, 300);
    EXPECT_EQ(read_text(home.instance_file("work")),
              fmt::format("url: https://w.example.com\ntoken: t1\ndefault_sprint: '{}'\n", sprint));

    const std::string board(60000, '6');
    // Here the digits are written by hand without quotes. Saving another key must read them as
    // text and write them back quoted. The new default_sprint lands before board_name, so keys are
    // not simply appended.
    write_text(home.instance_file("work"), fmt::format("url: https://w.example.com\ntoken: t1\nboard_name: {}\n", board));
    result = home.run({"config", "set", "sprint", "S1"});
    EXPECT_EQ(result.code, 0) << result.err.substr(0, 300);
    EXPECT_EQ(read_text(home.instance_file("work")),
              fmt::format("url: https://w.example.com\ntoken: t1\ndefault_sprint: S1\nboard_name: '{}'\n", board));
}

}  // namespace
