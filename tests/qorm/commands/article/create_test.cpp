/*
 * Runs the article create command against a fake tracker and checks the posted body, the printed
 * text and the file left on disk. The fixture answers the project lookup and points each command
 * at one markdown file; create() is for runs that should succeed, and fail() returns the chain of
 * error messages. A fixture test writes the file first, registers a POST reply if one is needed,
 * and then runs the command. The refusal and dry-run cases register no such reply. The last test
 * calls resolve_summary directly, without a tracker.
 */
#include <gtest/gtest.h>

#include "qorm/commands/article/article_fixture.hpp"
#include "support/locked_path.hpp"

namespace {

namespace fm = qorm::commands::article::frontmatter;
using qorm::cli::ArticleCommands;
using qorm::cli::ArticleCreateArgs;
using qorm_test::article_command;
using qorm_test::article_json;
using qorm_test::kArticleFields;
using qorm_test::read_text;
using qorm_test::TrackerFixture;
using qorm_test::write_text;
using support::Reply;

struct ArticleCreate : ::testing::Test {
    TrackerFixture f;
    // Must stay below `f`: members are initialised in order of declaration, and this path is built
    // from the fixture's home folder.
    std::filesystem::path file = f.h.home() / "notes.md";

    ArticleCreate() {
        // Registered for each test, so `DOCS` resolves to `0-1`, the id that the expected bodies
        // carry. It is the only project in the reply, which makes any other name unknown.
        f.h.tracker.on("GET", "/api/admin/projects", Reply::json(200, R"([{"id":"0-1","shortName":"DOCS"}])"),
                       support::Match::path);
    }
    // Overwrites `args.file` with the member, so a test that needs another path changes `file`
    // before calling, as the write-back test does.
    void create(ArticleCreateArgs args) {
        args.file = file;
        f.run(article_command({ArticleCommands::Create{std::move(args)}}));
    }
    // Returns the messages from the outermost context to the innermost cause.
    std::vector<std::string> fail(ArticleCreateArgs args) {
        args.file = file;
        return f.fail(article_command({ArticleCommands::Create{std::move(args)}}));
    }
    std::vector<support::Recorded> posts() const { return f.h.tracker.requests("POST", "/api/articles"); }
};

TEST_F(ArticleCreate, PlainFileGetsItsHeadingAsSummaryAndAFrontmatterBlock) {
    const std::string text = "# Release notes\n\nFirst \"line\".\n";
    write_text(file, text);
    // article_json() takes text that is already escaped for JSON, so each quote is written here as
    // `\\\"` to reach the wire as `\"`.
    f.h.tracker.on("POST", fmt::format("/api/articles?fields={}", kArticleFields),
                   Reply::json(200, article_json("Release notes", "# Release notes\\n\\nFirst \\\"line\\\".\\n", 500)));
    create({.project = "DOCS"});
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].body,
              R"({"project":{"id":"0-1"},"summary":"Release notes","content":"# Release notes\n\nFirst \"line\".\n"})");
    EXPECT_EQ(f.h.out.text(),
              fmt::format("Created article DOCS-A-3: Release notes (frontmatter written back to {})\n", file.string()));
    const std::string rewritten = read_text(file);
    EXPECT_TRUE(rewritten.starts_with("---\nid: 24-7\nid_readable: DOCS-A-3\nsummary: Release notes\n")) << rewritten;
    // The original text follows the new block byte for byte, after one blank line.
    EXPECT_TRUE(rewritten.ends_with("\n---\n\n" + text)) << rewritten;
    // 500 is the time in the tracker's reply, which shows that the block is filled from the answer
    // and not from local data.
    EXPECT_EQ(fm::read(rewritten).frontmatter.updated, 500);
}

TEST_F(ArticleCreate, FrontmatterSuppliesWhatOptionsLeaveOutAndJsonReports) {
    // The project and parent come from this block. The heading search passes over `#no`, which has
    // no space after the hash, and accepts `# From body` despite its two leading spaces.
    write_text(file, "---\nid: old\nproject: DOCS\nparent: 24-1\nsummary: ''\n---\n\n#no\n  # From body\n");
    f.h.tracker.on("POST", fmt::format("/api/articles?fields={}", kArticleFields),
                   Reply::json(200, article_json("From body", "x", 5, "")));
    f.h.mode(true, false);
    create({.project = "", .json = true});
    // The posted content starts after the frontmatter, so the block never reaches the tracker. The
    // parent travels as an object with an id.
    EXPECT_EQ(posts().at(0).body,
              R"({"project":{"id":"0-1"},"summary":"From body","content":"#no\n  # From body\n","parentArticle":{"id":"24-1"}})");
    // The report is printed although quiet mode is on, and it gives the project's short name, not
    // the `0-1` that was posted.
    EXPECT_EQ(f.h.out.text(), fmt::format("{{\n  \"action\": \"article_create\",\n  \"id\": \"24-7\",\n  \"id_readable\": "
                                          "\"\",\n  \"summary\": \"From body\",\n  \"project\": \"DOCS\",\n  \"file\": "
                                          "\"{}\",\n  \"ok\": true\n}}\n",
                                          file.string()));
    // The stale `old` has been replaced by the id from the reply.
    EXPECT_EQ(fm::read(read_text(file)).frontmatter.id, "24-7");
}

TEST_F(ArticleCreate, ResolutionFailuresAndDryRun) {
    write_text(file, "no heading here\n");
    // With both project and summary missing, the project is reported, so it is resolved first.
    EXPECT_EQ(fail({}), std::vector<std::string>{
                            "project short name is required: pass --project or set `project:` in the file's frontmatter"});
    EXPECT_EQ(fail({.project = "DOCS"}),
              std::vector<std::string>{"article summary is required: pass --summary, set `summary:` in the file's "
                                       "frontmatter, or start the body with a `# Heading` line"});
    // A project of blanks counts as given, so there is no hint about the frontmatter. It is
    // refused one step later, inside `create article`, hence the second message.
    EXPECT_EQ(fail({.project = "  ", .summary = "S"}),
              (std::vector<std::string>{"create article", "project short name is required"}));
    EXPECT_EQ(fail({.project = "NOPE", .summary = "S"}),
              (std::vector<std::string>{"create article", "project 'NOPE' not found"}));

    // A fence that is not on the very first line is an error. Without this rule the block would be
    // taken for body text and published.
    write_text(file, "\n---\nproject: DOCS\n---\n\n# T\n");
    EXPECT_EQ(fail({}), (std::vector<std::string>{
                            fmt::format("parse frontmatter in {}", file.string()),
                            "missing opening `---` frontmatter fence; file was not produced by `qorm article pull`"}));

    // A dry run still reads the file and works out the summary, but it neither posts nor adds a
    // block to the file. It prints its plain line even when JSON was asked for.
    write_text(file, "# T\n");
    f.h.mode(false, true);
    create({.project = "DOCS", .json = true});
    EXPECT_EQ(f.h.out.text(), "DRY-RUN: would POST /api/articles for project 'DOCS' with summary 'T'\n");
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(read_text(file), "# T\n");
}

TEST_F(ArticleCreate, NothingIsCreatedWhenTheFileCouldNotBeWrittenBack) {
    // A folder of its own is locked, so the rest of the test home stays writable.
    const auto folder = f.h.home() / "docs";
    std::filesystem::create_directories(folder);
    file = folder / "notes.md";
    write_text(file, "# Release notes\n");
    // Has to come after the file is written, because nothing can be created in the folder from
    // here on.
    qorm_test::LockedPath locked(folder);
    if (!locked.locked()) GTEST_SKIP() << "cannot make a folder unwritable here (no chmod, no chattr)";
    const auto chain = fail({.project = "DOCS"});
    // The size is checked before indexing. The third message is the innermost cause and is not
    // compared.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], fmt::format("cannot rewrite {}, so nothing was sent to the tracker", file.string()));
    EXPECT_EQ(chain[1], fmt::format("make a temporary file in {}", folder.string()));
    // The journal lacks even the project lookup, so the check for a writable folder runs before
    // any request. Otherwise an article could exist on the tracker while its file has no id.
    EXPECT_TRUE(f.h.tracker.journal().empty());
    EXPECT_EQ(read_text(file), "# Release notes\n");
}

TEST(ArticleCreateSummary, HeadingRule) {
    using qorm::commands::article::create::resolve_summary;
    std::string line50;
    for (int i = 0; i < 50; ++i) line50 += "text\n";
    // A lone `#`, a `##` heading and a hash followed by a tab do not count, and the search goes on
    // below them. Blanks around the title and a carriage return are trimmed. A null expectation
    // means that no summary can be found.
    const std::pair<std::string, const char*> rows[] = {
        {"#\n# Title\n", "Title"},      {"   # Lead  \r\n", "Lead"}, {"## Two\n# One\n", "One"},
        {"#\tTab\n# Ok", "Ok"},         {line50 + "# Late\n", nullptr}, {line50.substr(5) + "# Last\n", "Last"},
    };
    for (const auto& [body, expected] : rows) {
        SCOPED_TRACE(body);
        if (expected == nullptr) {
            EXPECT_THROW(resolve_summary({}, std::nullopt, body), base::Error);
        } else {
            EXPECT_EQ(resolve_summary({}, std::nullopt, body), expected);
        }
    }
    fm::ArticleFrontmatter block;
    block.summary = "From block";
    // The option wins and keeps its blanks, unlike a heading.
    EXPECT_EQ(resolve_summary({.summary = " Opt "}, block, "# Body"), " Opt ");
    // An option made of blanks gives way to the frontmatter, which in turn comes before the
    // heading.
    EXPECT_EQ(resolve_summary({.summary = "  "}, block, "# Body"), "From block");
}

}  // namespace
