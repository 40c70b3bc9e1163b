// `qorm article` as the built binary: the files it writes back and what it
// sends when it cannot.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "e2e/tracked_home.hpp"
#include "support/locked_path.hpp"

namespace {

namespace fs = std::filesystem;
using qorm_test::names_in;
using qorm_test::read_text;
using qorm_test::write_text;
using support::Match;
using support::Reply;

constexpr const char* kArticle =
    R"({"id":"24-7","idReadable":"DOCS-A-3","summary":"Notes","content":"# Notes\n","updated":100,)"
    R"("project":{"id":"0-1","shortName":"DOCS","name":"Docs"},"tags":[]})";

// A pulled article file in a folder of its own.
struct Pulled {
    // Must stay the first member, since folder and file are initialised from its directory.
    qorm_test::TrackedHome q;
    fs::path folder = q.dir() / "docs";
    fs::path file = folder / "k.md";

    Pulled() {
        fs::create_directories(folder);
        // The article answers under its readable id, which the pull names, and under its internal
        // id, which the push below posts to.
        q.tracker.on("GET", "/api/articles/DOCS-A-3", Reply::json(200, kArticle), Match::path);
        q.tracker.on("GET", "/api/articles/24-7", Reply::json(200, kArticle), Match::path);
        const auto pulled = q.home.run({"article", "pull", "DOCS-A-3", "--out", file.string()});
        EXPECT_EQ(pulled.code, 0) << pulled.err;
        // The added line makes the file differ from the article, so a push has something to send.
        write_text(file, read_text(file) + "edited\n");
        // Forgets the requests of the pull, so the tests see only what the push sends.
        q.tracker.clear_journal();
    }
};

TEST(ArticleEndToEnd, PushInAReadOnlyFolderSendsNoRequest) {
    Pulled at;
    const std::string before = read_text(at.file);
    // Locked only now, because the pull in the constructor had to write into this folder.
    qorm_test::LockedPath locked(at.folder);
    if (!locked.locked()) GTEST_SKIP() << "cannot make a folder unwritable here (no chmod, no chattr)";
    const auto result = at.q.home.run({"article", "push", at.file.string()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    // The expected text stops before the last cause, whose wording comes from the system and
    // depends on how the folder was locked.
    const std::string head = fmt::format(
        "Error: cannot rewrite {}, so nothing was sent to the tracker\n\nCaused by:\n    0: make a temporary file in {}\n"
        "    1: ",
        at.file.string(), at.folder.string());
    EXPECT_TRUE(result.err.starts_with(head)) << result.err;
    // The check for a writable folder has to come before the first request. Otherwise the tracker
    // could take the edit while the local file stayed behind.
    EXPECT_TRUE(at.q.tracker.journal().empty());
    EXPECT_EQ(read_text(at.file), before);
}

TEST(ArticleEndToEnd, TheNextWriteOfAFileRemovesWhatAKilledRunLeftBesideIt) {
    Pulled at;
    // Temporary names carry the id of the process that made them. An id whose process has ended
    // marks the file as abandoned.
    const int ended = qorm_test::ended_process_id();
    write_text(at.folder / fmt::format(".k.md.qorm-tmp-{}-kRFQY9", ended), "half written");
    // Just as abandoned, but it belongs to another file, so a write of k.md has to leave it alone.
    write_text(at.folder / fmt::format(".other.md.qorm-tmp-{}-kRFQY9", ended), "not ours to judge");
    at.q.tracker.on("POST", "/api/articles/24-7",
                    Reply::json(200, R"({"id":"24-7","idReadable":"DOCS-A-3","summary":"Notes",)"
                                     R"("content":"# Notes\nedited\n","updated":200})"),
                    Match::path);
    const auto result = at.q.home.run({"article", "push", at.file.string()});
    EXPECT_EQ(result.code, 0) << result.err;
    // Comparing the whole folder also shows that the push left no temporary file of its own.
    EXPECT_EQ(names_in(at.folder),
              (std::set<std::string>{"k.md", fmt::format(".other.md.qorm-tmp-{}-kRFQY9", ended)}));
}

}  // namespace
