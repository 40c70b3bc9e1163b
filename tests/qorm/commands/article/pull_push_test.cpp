/*
 * Runs article pull and push against a tracker stub and a real file under the harness's home
 * folder. Pull writes the body below a frontmatter block that holds the ids, the remote update
 * time and a hash of the body. Push reads that block back to learn which article to address,
 * whether the body was edited and whether the remote has moved on, then posts and rewrites the
 * file as a new snapshot. Most push cases therefore start with a pull and clear the journal or
 * output before the part they check.
 */
#include <gtest/gtest.h>

#include "qorm/commands/article/article_fixture.hpp"
#include "support/locked_path.hpp"

namespace {

namespace fm = qorm::commands::article::frontmatter;
using qorm::cli::ArticleCommands;
using qorm_test::article_command;
using qorm_test::article_json;
using qorm_test::article_path;
using qorm_test::read_text;
using qorm_test::TrackerFixture;
using qorm_test::write_text;
using support::Reply;

// f must stay declared before file, because the initializer of file asks f for the home folder and
// members are built in declaration order.
struct PullPush : ::testing::Test {
    TrackerFixture f;
    std::filesystem::path file = f.h.home() / "notes.md";

    // Pull asks for the readable id given on the command line, while push asks for the internal id
    // from the frontmatter, so both routes need the same answer. The doubled backslashes put JSON
    // newline escapes in the content, which become real line breaks once parsed.
    void serve(long long updated, std::string_view summary = "Notes") {
        f.h.tracker.on("GET", article_path("DOCS-A-3"), Reply::json(200, article_json(summary, "# Notes\\nBody\\n", updated)));
        f.h.tracker.on("GET", article_path("24-7"), Reply::json(200, article_json(summary, "# Notes\\nBody\\n", updated)));
    }
    void pull(bool overwrite = false) {
        f.run(article_command({ArticleCommands::Pull{{.article_id = "DOCS-A-3", .out = file, .overwrite = overwrite}}}));
    }
    void push(bool ignore_stale = false, bool json = false) {
        f.run(article_command({ArticleCommands::Push{{.file = file, .ignore_stale = ignore_stale, .json = json}}}));
    }
    std::vector<support::Recorded> posts() const { return f.h.tracker.requests("POST", "/api/articles/24-7"); }
};

TEST_F(PullPush, PullWritesTheSnapshotAndRefusesToReplaceIt) {
    serve(100);
    pull();
    EXPECT_EQ(f.h.out.text(), fmt::format("Pulled article DOCS-A-3 to {}\n", file.string()));
    const fm::ArticleFile back = fm::read(read_text(file));
    EXPECT_EQ(back.body, "# Notes\nBody\n");
    // The hash covers the parsed body alone, and 100 is the update time that a later push compares
    // with the remote.
    EXPECT_EQ(back.frontmatter, (fm::ArticleFrontmatter{"24-7", "DOCS-A-3", "Notes", "DOCS", "", {"howto"}, 100,
                                                        fm::sha256_hex("# Notes\nBody\n")}));

    // Text already at the path blocks the pull unless overwrite is set, even when it is no
    // snapshot.
    write_text(file, "mine");
    EXPECT_EQ(f.fail(article_command({ArticleCommands::Pull{{.article_id = "DOCS-A-3", .out = file}}})),
              std::vector<std::string>{fmt::format("{} already exists; pass --overwrite to replace it", file.string())});
    EXPECT_EQ(read_text(file), "mine");
    pull(true);
    EXPECT_EQ(fm::read(read_text(file)).body, "# Notes\nBody\n");

    // Pull does not create the folder "no", so the write fails and the path shows up in the outer
    // entry of the chain.
    const auto missing = f.h.home() / "no" / "such.md";
    const auto chain = f.fail(article_command({ArticleCommands::Pull{{.article_id = "DOCS-A-3", .out = missing}}}));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], fmt::format("write {}", missing.string()));
}

TEST_F(PullPush, PullDryRunWritesNothing) {
    serve(100);
    write_text(file, "mine");
    // The first flag of mode is quiet, the second is the dry run. The pull still sends its one
    // GET, and the existing file is no error because nothing gets replaced.
    f.h.mode(false, true);
    pull();
    EXPECT_EQ(f.h.out.text(), fmt::format("DRY-RUN: would write article DOCS-A-3 to {}\n", file.string()));
    EXPECT_EQ(read_text(file), "mine");
    EXPECT_EQ(f.h.tracker.journal().size(), 1u);
}

TEST(ArticlePull, DefaultPathOnlyForASafeFileName) {
    using qorm::commands::article::pull::default_out_path;
    quarnet::models::Article article;
    article.id = "24-7";
    // With no readable id the internal one names the file, so 24-7 gives 24-7.md.
    EXPECT_EQ(default_out_path(article), std::filesystem::path("24-7.md"));
    // These ids would lead into another folder or name a folder itself, so they must throw rather
    // than become a path.
    for (const char* id : {"../x", "a/b", "..", "."}) {
        SCOPED_TRACE(id);
        article.id_readable = id;
        try {
            default_out_path(article);
            // Reaching this line means nothing was thrown; without it an accepted id would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), fmt::format("article id `{}` cannot be used as a file name; pass --out", id));
        }
    }
}

TEST_F(PullPush, UnchangedFileSendsOneGetOnly) {
    serve(100);
    pull();
    // Drops the GET made by the pull, so that the targets below show push's request alone.
    f.h.tracker.clear_journal();
    f.h.out.clear();
    push();
    EXPECT_EQ(f.h.out.text(), fmt::format("No changes to push for 24-7 ({}).\n", file.string()));
    EXPECT_EQ(f.targets(), std::vector<std::string>{article_path("24-7")});
}

TEST_F(PullPush, StaleSnapshotIsRefusedUnlessIgnored) {
    serve(100);
    pull();
    // The frontmatter comes first in the file, so text added at the end extends the body and gives
    // push a change to send.
    write_text(file, read_text(file) + "more\n");
    // The remote time is now 200 against the 100 in the file, which makes the snapshot stale.
    serve(200);
    EXPECT_EQ(f.fail(article_command({ArticleCommands::Push{{.file = file}}})),
              std::vector<std::string>{"remote article 24-7 was updated after local snapshot (remote: 200, local: 100); "
                                       "pass --ignore-stale to push anyway"});
    EXPECT_TRUE(posts().empty());

    f.h.tracker.on("POST", article_path("24-7"), Reply::json(200, article_json("Notes", "# Notes\\nBody\\nmore\\n", 300)));
    f.h.out.clear();
    push(true, true);
    ASSERT_EQ(posts().size(), 1u);
    // The posted body holds summary and content alone; the remaining frontmatter fields are not
    // sent.
    EXPECT_EQ(posts()[0].body, R"({"summary":"Notes","content":"# Notes\nBody\nmore\n"})");
    EXPECT_EQ(f.h.out.text(), fmt::format("{{\n  \"action\": \"article_push\",\n  \"id\": \"24-7\",\n  \"id_readable\": "
                                          "\"DOCS-A-3\",\n  \"summary\": \"Notes\",\n  \"updated\": 300,\n  \"file\": "
                                          "\"{}\",\n  \"ok\": true\n}}\n",
                                          file.string()));
    // The file is a fresh snapshot of the answer: pushing again changes nothing.
    EXPECT_EQ(fm::read(read_text(file)).frontmatter.updated, 300);
    // The stub must report 300 as well, to match the time that push wrote back from the POST
    // answer.
    serve(300);
    f.h.out.clear();
    push();
    EXPECT_EQ(f.h.out.text(), fmt::format("No changes to push for 24-7 ({}).\n", file.string()));
}

TEST_F(PullPush, PushRefusesFilesWithoutIdOrSummaryBeforeAnyRequest) {
    const std::pair<std::string, std::string> cases[] = {
        {"---\nsummary: S\n---\n\nbody",
         "frontmatter is missing `id:`; cannot push without an article id. Use `qorm article create` for new articles."},
        {"---\nid: ''\nsummary: S\n---\n\nbody",
         "frontmatter is missing `id:`; cannot push without an article id. Use `qorm article create` for new articles."},
        {"---\nid: 24-7\nsummary: '  '\n---\n\nbody",
         fmt::format("frontmatter of {} has no `summary:`; set the article's title there before pushing", file.string())},
    };
    // A dry run makes the same checks: a missing id, an empty id and a blank summary each stop
    // push with a single message.
    f.h.mode(false, true);
    for (const auto& [text, message] : cases) {
        write_text(file, text);
        EXPECT_EQ(f.fail(article_command({ArticleCommands::Push{{.file = file}}})), std::vector<std::string>{message});
    }
    write_text(file, "no block");
    // Compares the outer entry alone and leaves the parser's own wording below it open.
    EXPECT_EQ(f.fail(article_command({ArticleCommands::Push{{.file = file}}})).at(0),
              fmt::format("parse frontmatter in {}", file.string()));
    EXPECT_TRUE(f.h.tracker.journal().empty());
}

TEST_F(PullPush, PushDryRunDescribesWithoutRequests) {
    serve(100);
    pull();
    f.h.tracker.clear_journal();
    f.h.out.clear();
    f.h.mode(false, true);
    // JSON is asked for here, yet the dry run prints its plain sentence.
    push(false, true);
    // The stored hash no longer fits the body after this, which is how the edit shows without
    // asking the tracker.
    write_text(file, read_text(file) + "é");
    push();
    EXPECT_EQ(f.h.out.text(), fmt::format("DRY-RUN: body unchanged for 24-7 ({0}); would skip POST\n"
                                          "DRY-RUN: would POST /api/articles/24-7 with updated content from {0}\n",
                                          file.string()));
    EXPECT_TRUE(f.h.tracker.journal().empty());

    f.h.mode(false, false);
    f.h.tracker.on("POST", article_path("24-7"), Reply::json(200, article_json("Notes", "x", 100, "")));
    f.h.out.clear();
    // Keeps the old frontmatter and swaps the body. The letter é is one character but two bytes in
    // UTF-8, hence the 2 bytes in the message.
    write_text(file, fm::write(fm::read(read_text(file)).frontmatter, "é"));
    push();
    EXPECT_EQ(f.h.out.text(), fmt::format("Pushed {} (2 bytes) to .\n", file.string()));
}

}  // namespace

namespace {

// The system's word for a write refused by modes (EACCES) or, for root, by
// the immutable attribute (EPERM).
bool is_refusal(const std::string& text) {
    return text == "Permission denied" || text == "Operation not permitted";
}

TEST_F(PullPush, PushSendsNothingWhenTheFileCouldNotBeWrittenBack) {
    const auto folder = f.h.home() / "docs";
    std::filesystem::create_directories(folder);
    // A folder of its own lets the test lock the file's directory and leave the home folder
    // writable.
    file = folder / "notes.md";
    serve(100);
    pull();
    // The edit gives push something to send, so an empty list of posts means a refusal and not an
    // unchanged file.
    const std::string edited = read_text(file) + "more\n";
    write_text(file, edited);
    f.h.tracker.clear_journal();
    {
        // The inner block ends this lock's life, so the folder is writable again before the next
        // block locks the file alone.
        qorm_test::LockedPath locked(folder);
        if (!locked.locked()) GTEST_SKIP() << "cannot make a folder unwritable here (no chmod, no chattr)";
        const auto chain = f.fail(article_command({ArticleCommands::Push{{.file = file}}}));
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_EQ(chain[0], fmt::format("cannot rewrite {}, so nothing was sent to the tracker", file.string()));
        EXPECT_EQ(chain[1], fmt::format("make a temporary file in {}", folder.string()));
        EXPECT_TRUE(is_refusal(chain[2])) << chain[2];
    }
    {
        // A writable folder would let a rename replace a read-only file, so the file's own
        // permission has to count too. This chain has no temporary-file entry, unlike the one
        // above.
        qorm_test::LockedPath locked(file);
        const auto chain = f.fail(article_command({ArticleCommands::Push{{.file = file}}}));
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], fmt::format("cannot rewrite {}, so nothing was sent to the tracker", file.string()));
        EXPECT_TRUE(is_refusal(chain[1])) << chain[1];

        // Pull refuses to replace the read-only file as a write in place would.
        const auto pulled = f.fail(article_command({ArticleCommands::Pull{{.article_id = "DOCS-A-3", .out = file, .overwrite = true}}}));
        ASSERT_EQ(pulled.size(), 2u);
        EXPECT_EQ(pulled[0], fmt::format("write {}", file.string()));
        EXPECT_TRUE(is_refusal(pulled[1])) << pulled[1];
    }
    EXPECT_EQ(read_text(file), edited);
    // Neither refused push sent even the GET of its staleness check, so the write test comes
    // before the tracker is asked.
    EXPECT_EQ(f.h.tracker.journal().size(), 1u);  // the pull's GET alone
    EXPECT_TRUE(posts().empty());
    // One name in the folder shows that the refused writes left no temporary file behind.
    EXPECT_EQ(qorm_test::names_in(folder), std::set<std::string>{"notes.md"});
}

}  // namespace
