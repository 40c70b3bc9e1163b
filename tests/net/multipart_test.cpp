/*
 * Checks the form that net::file_upload_form builds by reading it back with a parser written here,
 * so that the framing is tested and not just the text. The first test passes the content type and
 * body to parse_multipart, then takes the disposition header apart with parameter. The parser
 * throws on framing it does not accept, and that fails the test. The second test looks at the
 * boundary itself and pins one whole body byte for byte.
 */
#include "net/multipart.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

struct Part {
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// A small multipart/form-data reader of our own, strict about framing.
std::vector<Part> parse_multipart(const std::string& content_type, const std::string& body) {
    const std::string prefix = "multipart/form-data; boundary=";
    if (!content_type.starts_with(prefix)) {
        throw std::runtime_error("not multipart/form-data: " + content_type);
    }
    // The delimiter in the body is the boundary with two dashes in front: boundary=edge gives
    // --edge.
    const std::string delimiter = "--" + content_type.substr(prefix.size());
    if (!body.starts_with(delimiter + "\r\n")) {
        throw std::runtime_error("body does not open with the delimiter");
    }
    std::vector<Part> parts;
    std::size_t at = delimiter.size() + 2;
    for (;;) {
        // The CRLF before a delimiter belongs to the delimiter, so it is matched here and stays
        // out of the part's body.
        const auto end = body.find("\r\n" + delimiter, at);
        if (end == std::string::npos) {
            throw std::runtime_error("unterminated part");
        }
        const std::string raw = body.substr(at, end - at);
        const auto blank = raw.find("\r\n\r\n");
        if (blank == std::string::npos) {
            throw std::runtime_error("part without header block");
        }
        Part part;
        std::size_t line_start = 0;
        // The first blank line starts at the CRLF that ends the last header, so a line end is
        // found at or before it and line_end is never npos.
        while (line_start < blank) {
            const auto line_end = raw.find("\r\n", line_start);
            const std::string line = raw.substr(line_start, line_end - line_start);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) {
                // tolower is undefined for negative values, which a plain char above 0x7f can be;
                // hence the cast.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // A repeated name keeps its last value. A header with nothing but spaces after the
            // colon makes substr throw std::out_of_range.
            part.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
            line_start = line_end + 2;
        }
        part.body = raw.substr(blank + 4);
        parts.push_back(part);
        at = end + 2 + delimiter.size();
        // The closing delimiter must be the very end of the body; anything after it is an error.
        if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) {
            return parts;
        }
        if (body.compare(at, 2, "\r\n") != 0) {
            throw std::runtime_error("bad delimiter line");
        }
        at += 2;
    }
}

// Searching with the leading "; " keeps "name" from matching inside "filename". The 4 added to the
// key's length covers that and the =" after it, so for "name" the value starts 8 characters on. It
// ends at the next quote, which works because quotes in a file name are sent as %22.
std::optional<std::string> parameter(const std::string& disposition, const std::string& key) {
    const auto start = disposition.find("; " + key + "=\"");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto value_start = start + key.size() + 4;
    return disposition.substr(value_start, disposition.find('"', value_start) - value_start);
}

TEST(Multipart, OneFilePartWithItsNameAndNoContentType) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string sent_name;
    };
    // The length of 10 keeps the NUL and what follows it, where a plain literal would stop. Those
    // bytes also hold a CRLF and two dashes, the start of a delimiter line.
    const std::vector<Case> cases = {
        {"report.pdf", std::string("%PDF\0\r\n--\xff", 10), "report.pdf"},
        {"say \"hi\".txt", "hello", "say %22hi%22.txt"},
        {"two\r\nlines.txt", "", "two%0D%0Alines.txt"},
        {"\xc3\xa9t\xc3\xa9 100%.txt", "x", "\xc3\xa9t\xc3\xa9 100%.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent_name);
        const auto form = net::file_upload_form(c.name, c.bytes);
        const auto parts = parse_multipart(form.content_type, form.body);
        ASSERT_EQ(parts.size(), 1u);
        const auto& part = parts[0];
        EXPECT_EQ(part.headers.size(), 1u);
        EXPECT_EQ(part.headers.count("content-type"), 0u);
        const auto& disposition = part.headers.at("content-disposition");
        EXPECT_TRUE(disposition.starts_with("form-data;"));
        EXPECT_EQ(parameter(disposition, "name"), "file");
        EXPECT_EQ(parameter(disposition, "filename"), c.sent_name);
        EXPECT_TRUE(part.body == c.bytes);
    }
}

TEST(Multipart, BoundaryIsFreshAndNeverInTheBytes) {
    const auto a = net::file_upload_form("a", "x");
    const auto b = net::file_upload_form("a", "x");
    EXPECT_NE(a.content_type, b.content_type);
    // The optional third argument fixes the boundary; one that occurs in the bytes is refused,
    // since the part would seem to end there.
    EXPECT_THROW(net::file_upload_form("a", "data --edge-- data", "--edge--"), std::exception);
    const auto fixed = net::file_upload_form("a", "x", "edge");
    EXPECT_EQ(fixed.content_type, "multipart/form-data; boundary=edge");
    EXPECT_EQ(fixed.body, "--edge\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nx\r\n--edge--\r\n");
}

}  // namespace
