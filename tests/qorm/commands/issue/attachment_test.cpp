/*
 * Lists, downloads, uploads and removes issue attachments against a fake tracker, with real files
 * in the harness's temporary home. A download goes in two steps, first the listing to find the
 * name and then its URL, so those tests register a reply for both. The checks compare the
 * requests, the printed lines and the files on disk, above all that a failed download leaves the
 * old file as it was. Small builders wrap the nested command types, and an outside parser reads
 * the upload form.
 */
#include "qorm/commands/issue/attachment.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "qorm/commands/issue/issue_fixture.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using qorm::cli::IssueAttachmentCommands;
using qorm::cli::IssueCommands;
using qorm::commands::issue::attachment::format_size;
using qorm_test::IssueFixture;
using qorm_test::read_text;
using qorm_test::write_text;
using support::Match;
using support::Reply;

constexpr const char* kListPath = "/api/issues/A-1/attachments";

IssueCommands attachment(IssueAttachmentCommands command) { return {IssueCommands::Attachment{std::move(command)}}; }

// With no output given, the attachment's name becomes the path, relative to the current folder.
IssueCommands get(std::string name, std::optional<fs::path> output) {
    return attachment({IssueAttachmentCommands::Get{{.issue_id = "A-1", .name = std::move(name), .output = std::move(output)}}});
}

using qorm_test::names_in;

// Returns what the command wrote to standard output, read to its end. If the pipe cannot be opened
// the result is empty, and the deleter is not called for a null pointer.
std::string run_process(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

TEST(IssueAttachment, FormatSize) {
    // The unit is chosen from the byte count before rounding, so 1048575 gives "1024.00 KB" and
    // not "1.00 MB". GB is the largest unit, hence 1024.00 GB for 2 to the power 40. Negative
    // sizes count as zero, and 1152 / 1024 = 1.125 is printed as 1.12.
    const std::pair<std::int64_t, const char*> rows[] = {
        {-5, "0 B"},           {0, "0 B"},
        {1023, "1023 B"},      {1024, "1.00 KB"},
        {1152, "1.12 KB"},     {1536, "1.50 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"}, {std::int64_t{1} << 40, "1024.00 GB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(IssueAttachment, ListPrintsTheTableOrJson) {
    IssueFixture f;
    f.h.mode(true, true);  // a listing is data: neither flag touches it
    // The second row has neither size nor date, which the table shows as "0 B" and "unknown-date".
    // The first date is in milliseconds since 1970 and is printed in UTC.
    f.h.tracker.on("GET", kListPath,
                   Reply::json(200, R"([{"id":"8-1","name":"a.txt","size":1536,"created":1714555800000},)"
                                    R"({"id":"8-2","name":"b b.bin"}])"),
                   Match::path);
    const auto list = [](bool json) { return attachment({IssueAttachmentCommands::List{{.issue_id = "A-1", .json = json}}}); };
    f.issue(list(false));
    EXPECT_EQ(f.h.out.text(),
              "+-----+---------+---------+------------------+\n"
              "| ID  | NAME    | SIZE    | CREATED          |\n"
              "+============================================+\n"
              "| 8-1 | a.txt   | 1.50 KB | 2024-05-01 09:30 |\n"
              "|-----+---------+---------+------------------|\n"
              "| 8-2 | b b.bin | 0 B     | unknown-date     |\n"
              "+-----+---------+---------+------------------+\n");
    EXPECT_EQ(f.h.tracker.journal().at(0).target,
              "/api/issues/A-1/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)&$top=100&$skip=0");

    // Registering the same method and path again replaces the earlier reply, which the rest of the
    // test relies on.
    f.h.tracker.on("GET", kListPath, Reply::json(200, "[]"), Match::path);
    f.h.out.clear();
    f.issue(list(false));
    f.issue(list(true));
    EXPECT_EQ(f.h.out.text(), "No attachments on A-1.\n[]\n");

    f.h.tracker.on("GET", kListPath, Reply::status(500, "down"), Match::path);
    const auto chain = f.issue_fails(list(false));
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), "list attachments");
}

TEST(IssueAttachment, GetSavesTheFirstOfThatNameWithTheTokenOnlyAtHome) {
    IssueFixture f;
    // A second server with its own address plays a foreign host for the download link.
    support::FakeTracker elsewhere;
    // Names are compared exactly, so A.TXT is passed over. The first a.txt lies on the other
    // server and is taken; the later one of the same name is not.
    f.h.tracker.on("GET", kListPath,
                   Reply::json(200, fmt::format(R"([{{"id":"8-0","name":"A.TXT","url":"/api/files/8-0"}},)"
                                                R"({{"id":"8-1","name":"a.txt","url":"{}/files/8-1?sign=x"}},)"
                                                R"({{"id":"8-2","name":"a.txt","url":"/api/files/8-2"}},)"
                                                R"({{"id":"8-3","name":"b.txt","url":"/api/files/8-3"}}])",
                                                elsewhere.base_url())),
                   Match::path);
    // Looks like a page by its bytes, but the type says it is a file.
    elsewhere.on("GET", "/files/8-1", Reply::text(200, "<html>kept as is</html>", "application/octet-stream"), Match::path);
    f.h.tracker.on("GET", "/api/files/8-3", Reply::text(200, "bee", "text/plain"), Match::path);

    const fs::path out = f.h.home() / "out.txt";
    // The old content has 28 bytes and the new one 23, so a write that did not cut the file would
    // leave a visible tail.
    write_text(out, "an older and longer content\n");
    f.h.mode(true, true);  // neither flag stops or hides a download
    f.issue(get("a.txt", out));
    EXPECT_EQ(read_text(out), "<html>kept as is</html>");
    EXPECT_EQ(f.h.out.text(), fmt::format("Saved a.txt (23 bytes) to {}.\n", out.string()));
    const auto fetched = elsewhere.journal();
    ASSERT_EQ(fetched.size(), 1u);
    // The bearer token belongs to the home tracker and must not go along to another host, even
    // though the home tracker supplied the link.
    EXPECT_EQ(fetched[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(fetched[0].header("Accept"), "*/*");

    // Without --output the name is the path, from the current folder; a link there has its target written.
    fs::create_directories(f.h.home() / "work" / "real");
    write_text(f.h.home() / "work" / "real" / "b.txt", "old");
    fs::create_symlink("real/b.txt", f.h.home() / "work" / "b.txt");
    const fs::path before = fs::current_path();
    // The current folder is shared by the whole process, so it is put back after the download for
    // the tests that follow.
    fs::current_path(f.h.home() / "work");
    f.issue(get("b.txt", std::nullopt));
    fs::current_path(before);
    // Replacing the link itself by a new file would leave real/b.txt with its old content; both
    // checks together rule that out.
    EXPECT_TRUE(fs::is_symlink(f.h.home() / "work" / "b.txt"));
    EXPECT_EQ(read_text(f.h.home() / "work" / "real" / "b.txt"), "bee");
    const auto home = f.h.tracker.requests("GET", "/api/files/8-3");
    ASSERT_EQ(home.size(), 1u);
    // A link without a host is resolved against the home tracker, and there the token is sent.
    EXPECT_EQ(home[0].header("Authorization"), fmt::format("Bearer {}", qorm_test::kToken));

    // Differs in case from both A.TXT and a.txt, so nothing is found.
    EXPECT_EQ(f.issue_fails(get("A.txt", out)), std::vector<std::string>{"no attachment named `A.txt` on A-1"});
}

TEST(IssueAttachment, FailedDownloadOrWriteLeavesTheOldFile) {
    const std::string page(100, ' ');
    // The first row is recognised as a page by its declared type, the second by its content
    // although no type is given: leading white space is skipped and the doctype's case ignored.
    // The broken body has an empty tail, as the wording of that transport error is not fixed here.
    const struct {
        Reply reply;
        std::vector<std::string> tail;  // the chain after "download /api/files/8-1"
    } rows[] = {
        {Reply::text(200, "<p>short</p>", "text/html; charset=utf-8"),
         {"attachment download from {}/api/files/8-1 returned an HTML page (Content-Type: text/html; charset=utf-8) "
          "instead of file bytes; the YouTrack web UI was served rather than the file endpoint"}},
        {Reply{.code = 200, .body = "  \n<!DOCTYPE HTML>" + page},
         {"attachment download from {}/api/files/8-1 returned an HTML page instead of file bytes; the YouTrack web UI "
          "was served rather than the file endpoint"}},
        {Reply::broken_body(200, page, 1000), {}},
        {Reply::status(404, "gone"), {"HTTP 404 from {}/api/files/8-1: gone"}},
    };
    for (const auto& row : rows) {
        IssueFixture f;
        // This link has no leading slash. It is still fetched from /api/files/8-1, while the error
        // quotes it as it was received.
        f.h.tracker.on("GET", kListPath, Reply::json(200, R"([{"id":"8-1","name":"a.txt","url":"api/files/8-1"}])"), Match::path);
        f.h.tracker.on("GET", "/api/files/8-1", row.reply, Match::path);
        const fs::path out = f.h.home() / "kept.txt";
        write_text(out, "precious\n");
        const auto chain = f.issue_fails(get("a.txt", out));
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[0], "download api/files/8-1");
        for (std::size_t i = 0; i < row.tail.size(); ++i) {
            // The format string comes from the table, so it is known only at run time and needs
            // fmt::runtime; its {} takes the tracker's address, which differs per fixture.
            EXPECT_EQ(chain.at(i + 1), fmt::format(fmt::runtime(row.tail[i]), f.h.tracker.base_url()));
        }
        EXPECT_EQ(read_text(out), "precious\n");
        // Besides the old content, the folder listing matters: no temporary or partial file may
        // stay next to the target.
        EXPECT_EQ(names_in(f.h.home()), (std::set<std::string>{"config", "kept.txt"}));
        EXPECT_EQ(f.h.out.text(), "");
    }

    // A folder is no file to write.
    IssueFixture f;
    f.h.tracker.on("GET", kListPath, Reply::json(200, R"([{"id":"8-1","name":"a.txt","url":"/api/files/8-1"}])"), Match::path);
    f.h.tracker.on("GET", "/api/files/8-1", Reply::text(200, std::string(200, 'x'), "application/pdf"), Match::path);
    // The download itself works here, so the outer error names the write and not the download, and
    // nothing is left beside the folder.
    const auto chain = f.issue_fails(get("a.txt", f.h.home() / "config"));
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), fmt::format("write {}", (f.h.home() / "config").string()));
    EXPECT_EQ(names_in(f.h.home()), std::set<std::string>{"config"});
}

TEST(IssueAttachment, UploadIsOneFormThatAnIndependentParserReads) {
    IssueFixture f;
    f.h.tracker.on("POST", "/api/issues/A%201/attachments", Reply::json(200, R"([{"id":"8-5","name":"my report.bin"}])"), Match::path);
    const fs::path file = f.h.home() / "my report.bin";
    // The explicit length carries the copy past the inner NUL, where a plain C string would end;
    // 28 also takes in the literal's closing NUL. Line breaks, a line that looks like a boundary
    // and the byte 0xff must all arrive unchanged.
    const std::string bytes = std::string("line\r\n--boundary-like\r\n\0\xff\r\n", 28) + "end\r\n";
    write_text(file, bytes);
    f.issue(attachment({IssueAttachmentCommands::Add{{.issue_id = "A 1", .file = file}}}));
    EXPECT_EQ(f.h.out.text(), "Attached my report.bin to A 1.\n");

    const auto posts = f.h.tracker.journal();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target,
              "/api/issues/A%201/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)");
    EXPECT_EQ(posts[0].header("Accept"), "application/json");
    const fs::path body = f.h.home() / "body";
    write_text(body, posts[0].body);
    // The form's boundary stands in the request's Content-Type header and not in the body, so the
    // script puts that header in front before parsing. It prints the content as hex, which keeps
    // binary bytes and line breaks out of the text that is compared.
    const std::string script =
        "import sys, email.parser, email.policy\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "head = b'Content-Type: ' + sys.argv[1].encode() + b'\\r\\n\\r\\n'\n"
        "message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + data)\n"
        "parts = list(message.iter_parts())\n"
        "for p in parts:\n"
        "    print(p.get_param('name', header='content-disposition'), p.get_filename(), p.get('Content-Type'),\n"
        "          p.get_payload(decode=True).hex(), message.defects + p.defects)\n";
    write_text(f.h.home() / "parse.py", script);
    const std::string parsed = run_process(fmt::format("/usr/bin/python3 '{}' '{}' '{}'", (f.h.home() / "parse.py").string(),
                                                       posts[0].header("Content-Type").value_or(""), body.string()));
    std::string hex;
    for (const unsigned char c : bytes) hex += fmt::format("{:02x}", c);
    // One line means one part: the field is called file, it has no content type of its own, and
    // the empty list says that the parser met no defects.
    EXPECT_EQ(parsed, fmt::format("file my report.bin None {} []\n", hex));
}

TEST(IssueAttachment, AddAndRemoveChecksDryRunAndFailures) {
    IssueFixture f;
    // Ids are percent-encoded in the path: the space becomes %20, and the slash in 8/1 becomes
    // %2F, since a bare slash would split the id into two path segments.
    f.h.tracker.on("POST", "/api/issues/A%201/attachments", Reply::json(200, "[]"), Match::path);
    f.h.tracker.on("DELETE", "/api/issues/A%201/attachments/8%2F1", Reply::status(200));
    const fs::path file = f.h.home() / "note.txt";
    write_text(file, "n");
    const auto add = [](fs::path path) { return attachment({IssueAttachmentCommands::Add{{.issue_id = "A 1", .file = path}}}); };
    const auto remove = [](std::string id) {
        return attachment({IssueAttachmentCommands::Remove{{.issue_id = "A 1", .attachment_id = std::move(id)}}});
    };

    f.h.mode(false, true);
    // The file is checked even under dry run, and a folder gets the same message as a missing
    // path.
    for (const fs::path& bad : {f.h.home() / "config", f.h.home() / "missing"}) {
        EXPECT_EQ(f.issue_fails(add(bad)), std::vector<std::string>{fmt::format("{} is not a regular file", bad.string())});
    }
    f.issue(add(file));
    f.issue(remove("8/1"));
    EXPECT_EQ(f.h.out.text(), fmt::format("DRY-RUN: would attach {} to A 1.\nDRY-RUN: would remove attachment 8/1 from A 1.\n",
                                          file.string()));
    f.h.out.clear();
    // Quiet silences the dry-run lines as well. The empty journal below covers both rounds and the
    // two refused files.
    f.h.mode(true, true);
    f.issue(add(file));
    f.issue(remove("8/1"));
    EXPECT_EQ(f.h.out.text(), "");
    EXPECT_TRUE(f.h.tracker.journal().empty());

    f.h.mode(false, false);
    f.issue(add(file));  // an empty answer: the local path names the file
    f.issue(remove("8/1"));
    EXPECT_EQ(f.h.out.text(), fmt::format("Attached {} to A 1.\nRemoved attachment 8/1 from A 1.\n", file.string()));
    // The requests carry the encoded ids, while the printed lines above show them as typed.
    EXPECT_EQ(f.changes(), (std::vector<std::string>{
                               "POST /api/issues/A%201/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)",
                               "DELETE /api/issues/A%201/attachments/8%2F1"}));

    // Takes the place of the successful upload reply, so the same add now fails with the local
    // path as its context.
    f.h.tracker.on("POST", "/api/issues/A%201/attachments", Reply::status(413, "too big"), Match::path);
    auto chain = f.issue_fails(add(file));
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), fmt::format("upload {}", file.string()));
    f.h.tracker.on("DELETE", "/api/issues/A%201/attachments/8-9", Reply::status(404, "unknown"));
    // The outer entry names the attachment as given, the inner one the full URL and the reply
    // text.
    EXPECT_EQ(f.issue_fails(remove("8-9")),
              (std::vector<std::string>{"delete attachment 8-9", fmt::format("HTTP 404 from {}/api/issues/A%201/attachments/8-9: unknown",
                                                                               f.h.tracker.base_url())}));
}

}  // namespace
