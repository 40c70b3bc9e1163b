// The attachment tools: the upload source, the size limit, the hosted
// refusal, the temporary folder of a Base64 upload, and downloads.

#include "pellox/tools/issues.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pellox/tools/tool_call.hpp"
#include "support/fake_tracker.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace issues = pellox::tools::issues;
using pellox::tools::ClientSourceKind;
using pellox_test::call_tool;
using support::Match;
using support::Reply;

// Checks how attachment arguments become an upload and how downloads come back, first on the
// argument resolver alone and then through whole tool calls against a fake tracker. The resolver's
// result or refusal is flattened to one string, so a table can state the rules and their
// precedence. The fixture points TMPDIR at a folder of its own, which lets a test look at the
// temporary upload folder during the request and after it. The tracker's journal shows what was
// sent, and above all that a refused call sent no upload.
constexpr const char* kCreated =
    R"([{"id":"9-1","name":"c.txt","url":"/api/files/9-1","size":2,"mimeType":"text/plain","created":5,"author":{"login":"ann","fullName":"Ann"}}])";

// The upload source, or the refusal's message.
std::string source_of(std::optional<std::string> path, std::optional<std::string> content,
                      std::optional<std::string> name) {
    // Only an McpError counts as a refusal; another exception leaves the function and fails the
    // test.
    try {
        const auto source = issues::resolve_upload_source(path, content, name);
        // Content under 16 bytes is shown as it is and longer content by its size, so "hi" gives
        // "bytes c.txt hi" and the largest upload gives "bytes big.bin 26214400" instead of
        // megabytes of zeros.
        if (const auto* p = std::get_if<issues::UploadSource::Path>(&source.choice)) return "path " + p->path;
        const auto& bytes = std::get<issues::UploadSource::Bytes>(source.choice);
        return fmt::format("bytes {} {}", bytes.file_name, bytes.bytes.size() < 16 ? bytes.bytes
                                                                                    : std::to_string(bytes.bytes.size()));
    } catch (const mcp::McpError& error) {
        // Each refusal made by the resolver is an invalid-params error of JSON-RPC, whichever rule
        // caused it.
        EXPECT_EQ(error.code(), -32602);
        return error.message();
    }
}

// Base64 of `size` zero bytes.
std::string zeros_base64(std::size_t size) {
    std::string text;
    // Every started group of three bytes takes four characters, so the size is rounded up to whole
    // groups.
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size / 3; ++i) text += "AAAA";
    // The limit of 26214400 bytes is 8738133 whole groups and one byte over, so it ends in "AA==";
    // one byte more ends in "AAA=".
    if (size % 3 == 1) text += "AA==";
    if (size % 3 == 2) text += "AAA=";
    return text;
}

TEST(UploadSource, RulesInOrder) {
    const std::string invalid_name = "filename is not a valid file name";
    const std::string not_base64 = "content is not valid base64: Invalid symbol or padding";
    struct Case {
        // Unset and empty differ: empty content is a valid empty file, while an empty name is
        // invalid rather than missing.
        std::optional<std::string> path, content, name;
        std::string expected;
    };
    // A name is cut to its last component, so "dir/sub/c.txt" becomes "c.txt", and what is left
    // must be a real file name. The NUL case gives its length, 7, because a plain literal would
    // end at the NUL. In "aGl=" the third character stands for 100101, whose last two bits belong
    // to no byte and must be zero; "k" is 100100 and passes.
    const Case cases[] = {
        {"/tmp/a", "aGk=", {}, "provide either file_path or content, not both"},
        {{}, {}, "a.txt", "provide a file_path or base64 content to upload"},
        {{}, "aGk=", {}, "filename is required when uploading base64 content"},
        {"/tmp/a", {}, "ignored.txt", "path /tmp/a"},
        {{}, "aGk=", "dir/sub/c.txt", "bytes c.txt hi"},
        {{}, "", "empty.txt", "bytes empty.txt "},
        {{}, "aGk=", "", invalid_name},
        {{}, "aGk=", "..", invalid_name},
        {{}, "aGk=", "dir/..", invalid_name},
        {{}, "aGk=", "/", invalid_name},
        {{}, "aGk=", "dir/.", invalid_name},
        {{}, "aGk=", std::string("a\0b.txt", 7), invalid_name},
        {{}, "!!", "..", invalid_name},  // the name is judged before the content
        {{}, "aGk=\n", "c.txt", not_base64},
        {{}, "aG k=", "c.txt", not_base64},
        {{}, "aGk", "c.txt", not_base64},
        {{}, "aGl=", "c.txt", not_base64},  // stray bits in the last character
        {{}, zeros_base64(issues::max_attachment_bytes), "big.bin", "bytes big.bin 26214400"},
        {{}, zeros_base64(issues::max_attachment_bytes + 1), "big.bin",
         "attachment is 26214401 bytes, which exceeds the 26214400-byte limit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_of(c.path, c.content, c.name), c.expected) << c.name.value_or("-");
    }
}

class AttachmentTools : public ::testing::Test {
protected:
    void SetUp() override {
        // Upload folders are made under TMPDIR, so this must be set before a test's first call.
        env.set("TMPDIR", tmp.path().string());
        s.tracker.on("POST", "/api/issues/A-1/attachments", Reply::json(200, kCreated), Match::path);
    }

    // The content decodes to "hi", which the tests look for in the request body.
    issues::AddAttachmentArgs bytes_args() const { return {"A-1", {}, "aGk=", "c.txt"}; }

    std::vector<support::Recorded> uploads() const { return s.tracker.requests("POST", "/api/issues/A-1/attachments"); }

    // Test inputs go into `files`, so that `tmp` holds upload folders alone and can be checked for
    // being empty. Members are destroyed in reverse order, so `env` goes before the folder that
    // TMPDIR names.
    qorm_test::TempDir tmp;
    qorm_test::TempDir files;
    qorm_test::ScopedEnv env;
    support::TrackerSession s;
};

TEST_F(AttachmentTools, TheHostedServiceRefusesPathsAndTakesContent) {
    const auto refused = call_tool(s, &issues::add_attachment, issues::AddAttachmentArgs{"A-1", "/etc/hostname", {}, {}},
                                   ClientSourceKind::per_account);
    EXPECT_EQ(refused.code, -32602);
    // The message has to name both arguments, the one refused and the one to use in its place.
    EXPECT_NE(refused.message.find("file_path"), std::string::npos);
    EXPECT_NE(refused.message.find("content"), std::string::npos);
    // The whole journal is empty, so the refusal comes before any request and not just before the
    // upload.
    EXPECT_TRUE(s.tracker.journal().empty());

    const auto taken = call_tool(s, &issues::add_attachment, bytes_args(), ClientSourceKind::per_account);
    EXPECT_EQ(taken.code, 0) << taken.message;
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(AttachmentTools, APathIsCheckedAndReadOnlyWhenItIsASmallRegularFile) {
    const fs::path missing = files.path() / "missing.txt";
    const fs::path big = files.path() / "big.bin";
    const fs::path fifo = files.path() / "pipe";
    const fs::path good = files.path() / "c.txt";
    // The temporary stream creates the file empty, and resizing then takes it one byte past the
    // limit without writing the data.
    std::ofstream{big};
    fs::resize_file(big, issues::max_attachment_bytes + 1);
    // Nobody writes to this pipe, so a tool that simply opened it for reading would block here
    // instead of answering.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(good) << "hi";

    struct Case {
        std::string path;
        std::int32_t code;
        std::string message;
    };
    // A path that cannot be looked up or is too large is the caller's error, -32602, while a
    // directory or a pipe is a read failure, -32603. The second path is 12 bytes with its NUL;
    // were it cut there, it would name the directory /etc and give another message. The expected
    // text is 24 bytes, 12 of prefix and 12 of path.
    const Case cases[] = {
        {missing.string(), -32602, fmt::format("cannot read {}: No such file or directory", missing.string())},
        {std::string("/etc\0/passwd", 12), -32602, std::string("cannot read /etc\0/passwd", 24) + ": Invalid argument"},
        {big.string(), -32602, fmt::format("{} is 26214401 bytes, which exceeds the 26214400-byte limit", big.string())},
        {files.path().string(), -32603, fmt::format("read {}: Is a directory", files.path().string())},
        {fifo.string(), -32603, fmt::format("read {}: not a regular file", fifo.string())},
    };
    for (const auto& c : cases) {
        const auto out = call_tool(s, &issues::add_attachment, issues::AddAttachmentArgs{"A-1", c.path, {}, {}});
        EXPECT_EQ(out.code, c.code) << c.message;
        EXPECT_EQ(out.message, c.message);
    }
    EXPECT_TRUE(uploads().empty());

    const auto out = call_tool(s, &issues::add_attachment, issues::AddAttachmentArgs{"A-1", good.string(), {}, {}});
    EXPECT_NE(out.text.find("\"id\": \"9-1\""), std::string::npos) << out.message;
    ASSERT_EQ(uploads().size(), 1u);
    // A blank line ends the headers of a multipart part, so this pins both the name, without its
    // folders, and the exact bytes.
    EXPECT_NE(uploads()[0].body.find("filename=\"c.txt\"\r\n\r\nhi\r\n"), std::string::npos);
}

TEST_F(AttachmentTools, ContentPassesThroughAPrivateNumberedFolderThatIsGoneAfterwards) {
    // The counter is shared by the whole process and other tests move it, so the numbers below are
    // relative to the value found here.
    const std::uint64_t first = issues::TMP_SEQ.load();
    const fs::path folder = tmp.path() / fmt::format("tovask-attach-{}-{}", ::getpid(), first);
    std::string seen;
    // The handler runs while the upload is in progress, the only time at which the folder can be
    // seen.
    s.tracker.on("POST", "/api/issues/A-1/attachments",
                 [&](const support::Recorded&) {
                     struct stat info {};
                     // Mode 700 gives access to the owner alone. If the folder were missing,
                     // `seen` would lack the mode and the comparison would fail.
                     if (::stat(folder.c_str(), &info) == 0) seen = fmt::format("{:o}", info.st_mode & 0777);
                     seen += fs::exists(folder / "c.txt") ? " with file" : " without file";
                     return Reply::json(200, kCreated);
                 },
                 Match::path);
    auto out = call_tool(s, &issues::add_attachment, bytes_args());
    EXPECT_EQ(out.code, 0) << out.message;
    EXPECT_EQ(seen, "700 with file");
    EXPECT_NE(uploads()[0].body.find("filename=\"c.txt\"\r\n\r\nhi\r\n"), std::string::npos);

    // A failed upload must clean up its folder too, which the check for an empty `tmp` below
    // covers.
    s.tracker.on("POST", "/api/issues/A-1/attachments", Reply::json(500, R"({"error":"full"})"), Match::path);
    out = call_tool(s, &issues::add_attachment, bytes_args());
    EXPECT_EQ(out.code, -32603);
    EXPECT_TRUE(out.message.starts_with("HTTP 500 from ")) << out.message;

    // A refusal while the arguments are read takes no number.
    EXPECT_EQ(call_tool(s, &issues::add_attachment, issues::AddAttachmentArgs{"A-1", {}, "aGk=", ".."}).code, -32602);
    // The good upload and the failed one took a number each. With `first` at 4 they used 4 and 5,
    // and the counter stands at 6.
    EXPECT_EQ(issues::TMP_SEQ.load(), first + 2);
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // A folder already in place (say, planted) is not used.
    fs::create_directory(tmp.path() / fmt::format("tovask-attach-{}-{}", ::getpid(), first + 2));
    out = call_tool(s, &issues::add_attachment, bytes_args());
    EXPECT_EQ(out.code, -32603);
    EXPECT_EQ(out.message, "File exists");
    // The number is spent although the folder could not be made, so the next call tries a new name
    // instead of meeting the same folder again.
    EXPECT_EQ(issues::TMP_SEQ.load(), first + 3);
}

TEST_F(AttachmentTools, DownloadCarriesTheTokenOnlyToTheTrackersOwnOrigin) {
    // A second server has its own base URL, which makes it a different origin from the session's
    // tracker.
    support::FakeTracker elsewhere;
    elsewhere.on("GET", "/files/a.bin", Reply::text(200, "hi", "application/octet-stream"));
    s.tracker.on("GET", "/api/files/9-1", Reply::text(200, "<html><body>sign in</body></html>", "text/html; charset=UTF-8"));
    // One attachment has a relative URL, resolved against the tracker, and the other an absolute
    // one that leads elsewhere.
    s.tracker.on("GET", "/api/issues/A-1/attachments",
                 Reply::json(200, fmt::format(R"([{{"id":"9-1","name":"a.html","url":"/api/files/9-1","size":9}},
                     {{"id":"9-2","name":"a.bin","url":"{}/files/a.bin","size":2,"mimeType":"application/octet-stream"}}])",
                                              elsewhere.base_url())),
                 Match::path);

    auto out = call_tool(s, &issues::get_attachment, issues::AttachmentIdArgs{"A-1", "9-2"});
    EXPECT_EQ(out.text, fmt::format(R"({{
  "id": "9-2",
  "name": "a.bin",
  "url": "{}/files/a.bin",
  "size": 2,
  "mimeType": "application/octet-stream",
  "content_base64": "aGk="
}})",
                                    elsewhere.base_url()))
        << out.message;
    ASSERT_EQ(elsewhere.journal().size(), 1u);
    EXPECT_FALSE(elsewhere.journal()[0].header("Authorization"));

    // The page arrives with status 200, so only its content type tells it from a file. Without
    // that check the caller would get a sign-in page as the attachment's bytes.
    out = call_tool(s, &issues::get_attachment, issues::AttachmentIdArgs{"A-1", "9-1"});
    EXPECT_EQ(out.code, -32603);
    EXPECT_EQ(out.message, fmt::format("attachment download from {}/api/files/9-1 returned an HTML page (Content-Type: "
                                       "text/html; charset=UTF-8) instead of file bytes; the YouTrack web UI was "
                                       "served rather than the file endpoint",
                                       s.tracker.base_url()));
    EXPECT_EQ(s.tracker.requests("GET", "/api/files/9-1")[0].header("Authorization"), "Bearer perm:test-token");

    s.tracker.clear_journal();
    out = call_tool(s, &issues::get_attachment, issues::AttachmentIdArgs{"A-1", "9-9"});
    EXPECT_EQ(out.code, -32602);
    EXPECT_EQ(out.message, "no attachment with id 9-9 on issue A-1");
    // The one request is the attachment list; an id that is not in it starts no download.
    EXPECT_EQ(s.tracker.journal().size(), 1u);
}

TEST_F(AttachmentTools, DeleteEchoesTheIdsAsPassed) {
    // The route has the lower-case id as well, so the id goes into the request path unchanged.
    s.tracker.on("DELETE", "/api/issues/a-1/attachments/9-1", Reply::status(200));
    const auto out = call_tool(s, &issues::delete_attachment, issues::AttachmentIdArgs{"a-1", "9-1"});
    EXPECT_EQ(out.text, "{\n  \"ok\": true,\n  \"issue_id\": \"a-1\",\n  \"attachment_id\": \"9-1\"\n}") << out.message;
}

}  // namespace
