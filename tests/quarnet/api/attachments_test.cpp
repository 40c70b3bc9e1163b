/*
 * Tests listing, uploading and downloading issue attachments against a fake tracker, along with
 * the check that tells a web page from file bytes. Uploads write real files into a temporary
 * folder, and the recorded request body is taken apart again to compare its headers and content
 * byte for byte. Downloads hand the body to a sink callback, and the tests compare what the sink
 * collected with what was served. Refused uploads must leave the journal empty, and a refused
 * download must leave the sink empty.
 */
#include "quarnet/api/attachments.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "support/scoped_env.hpp"
#include "support/tracker_session.hpp"

namespace {

namespace fs = std::filesystem;
using quarnet::api::ApiError;

constexpr const char* kAttachmentsTarget =
    "/api/issues/ABC-1/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Runs an upload that should be refused and returns its message. An error of another type is not
// caught here and fails the test by escaping; if nothing is thrown, a failure is recorded and the
// empty text returned.
std::string invalid_text(support::TrackerSession& s, boost::asio::awaitable<std::vector<quarnet::models::Attachment>> op) {
    try {
        s.run(std::move(op));
    } catch (const ApiError& error) {
        EXPECT_EQ(error.kind(), ApiError::Kind::Invalid);
        return error.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST(ListAttachments, ExactlyOneHundredCostsASecondEmptyPage) {
    support::TrackerSession s;
    std::string page = "[";
    for (int i = 0; i < 100; ++i) {
        page += fmt::format("{}{{\"id\":\"1-{}\",\"name\":\"f{}\"}}", i == 0 ? "" : ",", i, i);
    }
    page += "]";
    // One hundred rows fill a page, so a second request is needed to learn that the list has
    // ended.
    s.tracker.on("GET", std::string(kAttachmentsTarget) + "&$top=100&$skip=0", support::Reply::json(200, page));
    s.tracker.on("GET", std::string(kAttachmentsTarget) + "&$top=100&$skip=100", support::Reply::json(200, "[]"));
    const auto rows = s.run(quarnet::api::list_attachments(s.client(), "ABC-1"));
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows[99].name, "f99");
    EXPECT_EQ(s.tracker.journal().size(), 2u);
}

/// A multipart/form-data body taken apart by RFC 7578's rules.
struct Part {
    std::map<std::string, std::string> headers;  // lower-case names
    std::string content;
};

// Uses EXPECT and ADD_FAILURE rather than ASSERT, since a fatal assertion needs a function
// returning void. The boundary is read to the end of the Content-Type value, so it has to be the
// last parameter and unquoted.
std::vector<Part> parse_multipart(const std::string& content_type, const std::string& body) {
    const std::string marker = "boundary=";
    const auto at = content_type.find(marker);
    EXPECT_TRUE(content_type.starts_with("multipart/form-data;")) << content_type;
    EXPECT_NE(at, std::string::npos);
    const std::string delimiter = "--" + content_type.substr(at + marker.size());
    std::vector<Part> parts;
    EXPECT_TRUE(body.starts_with(delimiter + "\r\n"));
    // Skips the opening delimiter and its line break; from here on, pos is the start of a part's
    // headers.
    std::size_t pos = delimiter.size() + 2;
    for (;;) {
        // The line break before a delimiter belongs to the delimiter and not to the content.
        // Searching for it together with the whole boundary keeps a line such as --not-a-boundary
        // inside the part.
        const auto next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos) {
            ADD_FAILURE() << "no closing delimiter";
            return parts;
        }
        const std::string whole = body.substr(pos, next - pos);
        const auto head_end = whole.find("\r\n\r\n");
        Part part;
        std::size_t line = 0;
        // The last header line ends where the blank line begins, so eol equals head_end there and
        // line moves to head_end + 2, which ends the loop.
        while (line < head_end) {
            const auto eol = std::min(whole.find("\r\n", line), head_end);
            const std::string header = whole.substr(line, eol - line);
            const auto colon = header.find(':');
            std::string name = header.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            part.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
            line = eol + 2;
        }
        part.content = whole.substr(head_end + 4);
        parts.push_back(std::move(part));
        pos = next + 2 + delimiter.size();
        // Two dashes after the boundary mark the last delimiter, and its line break must be the
        // very end of the body. Otherwise a line break follows and another part begins.
        if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) {
            return parts;
        }
        EXPECT_EQ(body.compare(pos, 2, "\r\n"), 0);
        pos += 2;
    }
}

TEST(UploadAttachment, SendsOnePartNamedFileWithTheFileNameAndNoContentType) {
    qorm_test::TempDir temp;
    const fs::path file = temp.path() / "release notes \xC3\xA9.bin";
    // The length is given because the text holds a NUL, at which a plain C string would stop: 4 +
    // 2 + 16 + 1 + 3 bytes, plus the literal's own closing NUL, make 27. The line break and dashes
    // imitate the start of a delimiter.
    const std::string bytes = std::string("line\r\n--not-a-boundary\0end", 27);
    write_file(file, bytes);

    support::TrackerSession s;
    s.tracker.on("POST", kAttachmentsTarget,
                 support::Reply::json(200, R"([{"id":"8-1","name":"release notes \u00e9.bin","size":27}])"));
    const auto created = s.run(quarnet::api::upload_attachment(s.client(), "ABC-1", file));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].id, "8-1");

    const auto journal = s.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "POST");
    EXPECT_EQ(journal[0].target, kAttachmentsTarget);
    EXPECT_EQ(journal[0].header("Accept"), "application/json");
    const auto parts = parse_multipart(journal[0].header("Content-Type").value_or(""), journal[0].body);
    ASSERT_EQ(parts.size(), 1u);
    // Content-Disposition must be the part's one header. The file name goes into it as raw UTF-8,
    // with the space and the accented letter unescaped.
    EXPECT_EQ(parts[0].headers.size(), 1u);
    EXPECT_EQ(parts[0].headers.count("content-type"), 0u);
    EXPECT_EQ(parts[0].headers.at("content-disposition"),
              "form-data; name=\"file\"; filename=\"release notes \xC3\xA9.bin\"");
    EXPECT_EQ(parts[0].content, bytes);
}

TEST(UploadAttachment, RefusesWhatIsNoReadableRegularFileBeforeSending) {
    qorm_test::TempDir temp;
    const fs::path folder = temp.path() / "folder";
    fs::create_directory(folder);
    const fs::path fifo = temp.path() / "pipe";
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so an upload that simply opened the path could hang instead of reporting an error.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path bad_name = temp.path() / "\xFF.bin";
    // The byte FF cannot occur in UTF-8. The file exists and can be read, so its name is the sole
    // reason for refusal.
    write_file(bad_name, "x");

    const std::pair<fs::path, std::string> cases[] = {
        {temp.path() / "missing.txt", "read {}: No such file or directory"},
        {folder, "read {}: Is a directory"},
        // The read comes first, so a path ending in ".." reports the folder.
        {folder / "..", "read {}: Is a directory"},
        {fifo, "read {}: not a regular file"},
        {"/dev/null", "read {}: not a regular file"},
        {bad_name, "invalid filename: {}"},
    };
    // One session serves all the cases, so the journal check at the end covers every refusal above
    // it.
    support::TrackerSession s;
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(invalid_text(s, quarnet::api::upload_attachment(s.client(), "ABC-1", path)),
                  fmt::format(fmt::runtime(text), path.string()));
    }
    // The file is a good one, which leaves the empty issue id as the cause of the error.
    write_file(temp.path() / "ok.txt", "x");
    EXPECT_THROW(s.run(quarnet::api::upload_attachment(s.client(), "", temp.path() / "ok.txt")), ApiError);
    EXPECT_TRUE(s.tracker.journal().empty());
}

TEST(ResponseIsHtml, JudgesByContentTypeElseByTheFirstBytes) {
    const std::string blanks(64, ' ');
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        bool html;
    };
    // A content type that is present decides alone, even when empty: "" with an <html> body is no
    // page. It is compared by prefix, ignoring case and leading blanks, so text/htmlx counts but
    // xtext/html does not. Without one, the body must open with an HTML tag or doctype after a few
    // blanks; behind 64 blanks the tag is no longer noticed.
    const Case cases[] = {
        {"text/html", "", true},
        {" Text/HTML; charset=UTF-8", "", true},
        {"\xE2\x80\x83text/html", "", true},  // a Unicode blank
        {"text/htmlx", "", true},
        {"application/octet-stream", "<!doctype html><html>", false},
        {"", "<html>", false},
        {"xtext/html", "", false},
        {std::nullopt, "\r\n  <!DOCTYPE HTML>\n<html>", true},
        {std::nullopt, "<HTML lang=en>", true},
        {std::nullopt, "<htm", false},
        {std::nullopt, blanks + "<html>", false},
        {std::nullopt, "", false},
        {std::nullopt, "\xFF<html>", false},
        {std::nullopt, "%PDF-1.7", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> type =
            c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
        EXPECT_EQ(quarnet::api::response_is_html(type, c.body), c.html)
            << c.content_type.value_or("(none)") << " / " << c.body;
    }
}

support::Reply raw_reply(std::optional<std::string> content_type, std::string body) {
    support::Reply reply;
    reply.body = std::move(body);
    // Keeps a missing header apart from an empty one, because the HTML check treats the two
    // differently.
    if (content_type) {
        reply.headers.emplace_back("Content-Type", std::move(*content_type));
    }
    return reply;
}

TEST(DownloadAttachment, RefusesAWebPageAndReturnsFiles) {
    const std::string suffix =
        " instead of file bytes; the YouTrack web UI was served rather than the file endpoint";
    struct Case {
        std::optional<std::string> content_type;
        std::string body;
        /// The message's Content-Type part when refused; none: returned as a file.
        std::optional<std::string> refusal;
    };
    // An empty refusal means the page is refused without a Content-Type part in the message; no
    // refusal at all means the bytes are returned.
    const Case cases[] = {
        {"Text/HTML; charset=UTF-8", "<p>", " (Content-Type: Text/HTML; charset=UTF-8)"},
        {std::nullopt, "\n<!DOCTYPE HTML>", ""},
        {"application/octet-stream", "<html></html>", std::nullopt},
        {std::nullopt, "<htm", std::nullopt},
        {"", "<html>", std::nullopt},
        // Not visible ASCII: the client reports no content type, so the body decides.
        {"text/plain\x80", "<html>", ""},
        {"text/plain\x80", "plain", std::nullopt},
    };
    for (const Case& c : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", "/api/files/7-1?sign=abc", raw_reply(c.content_type, c.body));
        const std::string url = s.tracker.base_url() + "/api/files/7-1?sign=abc";
        std::string bytes;
        try {
            // The relative link is resolved against the tracker's base URL with its query kept,
            // which gives the url compared below.
            const auto file = s.run(quarnet::api::download_attachment(s.client(), "api/files/7-1?sign=abc",
                                                                      [&](std::string_view part) { bytes += part; }));
            EXPECT_FALSE(c.refusal) << "returned " << c.body;
            EXPECT_EQ(file.url, url);
            EXPECT_EQ(bytes, c.body);
        } catch (const ApiError& error) {
            ASSERT_TRUE(c.refusal) << error.what();
            // The sink must not have been called with page bytes before the refusal, so the start
            // of the body has to be judged before it is passed on.
            EXPECT_EQ(bytes, "");
            EXPECT_EQ(std::string(error.what()),
                      "attachment download from " + url + " returned an HTML page" + *c.refusal + suffix);
        }
        const auto journal = s.tracker.journal();
        std::string targets;
        for (const auto& request : journal) targets += fmt::format(" {} {} (connection {});", request.method, request.target, request.connection);
        ASSERT_EQ(journal.size(), 1u) << targets;
        EXPECT_EQ(journal[0].header("Accept"), "*/*");
        EXPECT_EQ(journal[0].header("Authorization"), std::string("Bearer ") + support::kTestToken);
    }
}

TEST(DownloadAttachment, ALongFileReachesTheSinkWholeAndInOrder) {
    support::TrackerSession s;
    std::string body;
    // The running numbers make the text differ along its length, so a piece that is lost, repeated
    // or swapped shows up in the comparison. The sink may be called many times and has to append.
    for (int i = 0; body.size() < 300'000; ++i) {
        body += std::to_string(i) + ',';
    }
    s.tracker.on("GET", "/api/files/long", raw_reply("application/octet-stream", body));
    std::string bytes;
    const auto file = s.run(
        quarnet::api::download_attachment(s.client(), "api/files/long", [&](std::string_view part) { bytes += part; }));
    EXPECT_EQ(bytes, body);
    EXPECT_EQ(file.size, body.size());
}

TEST(DownloadAttachment, AbsoluteLinksAreFetchedAsTheyAreAndGetNoTokenElsewhere) {
    support::TrackerSession s;
    // A second server with its own base URL stands for a foreign host. The bearer token belongs to
    // the configured tracker, so sending it along with an absolute link to another host would leak
    // it.
    support::FakeTracker elsewhere;
    elsewhere.on("GET", "/files/a.png", raw_reply("image/png", "PNG"));
    std::string bytes;
    const auto file = s.run(quarnet::api::download_attachment(s.client(), elsewhere.base_url() + "/files/a.png",
                                                              [&](std::string_view part) { bytes += part; }));
    EXPECT_EQ(bytes, "PNG");
    EXPECT_EQ(file.content_type, "image/png");
    const auto journal = elsewhere.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].header("Authorization"), std::nullopt);
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
