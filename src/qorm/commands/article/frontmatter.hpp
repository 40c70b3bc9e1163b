#pragma once
// The article file: a "---" fenced YAML block that records which tracker
// article the file holds and which state of it, then the body byte for byte.
// Rendering and splitting only; the commands do the file I/O.
//
//   ---
//   id: 24-7
//   id_readable: DOCS-A-3
//   ...
//   content_sha256: 5f1c...
//   ---
//
//   # Release checklist

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/models/article.hpp"

namespace qorm::commands::article::frontmatter {

/// The block's eight keys, in file order. An empty text, an empty list or 0
/// stands for an absent value, which is also what a missing key reads as.
struct ArticleFrontmatter {
    /// The article's database id.
    std::string id;
    std::string id_readable;
    std::string summary;
    /// The project's short name.
    std::string project;
    /// The parent article's database id.
    std::string parent;
    std::vector<std::string> tags;
    /// The tracker's last-update time, epoch milliseconds.
    std::int64_t updated = 0;
    /// sha256_hex of the body the snapshot was made with.
    std::string content_sha256;

    /// The snapshot of a tracker article; the digest is that of its content.
    static ArticleFrontmatter from_article(const quarnet::models::Article& article);

    friend bool operator==(const ArticleFrontmatter&, const ArticleFrontmatter&) = default;
};

/// A file split into its block and its body.
struct ArticleFile {
    ArticleFrontmatter frontmatter;
    std::string body;
};

/// The whole file text: fence, YAML, fence, an empty line, the body as
/// given. A writer failure comes out under "serialize frontmatter".
std::string write(const ArticleFrontmatter& frontmatter, std::string_view body);

/// Splits a file text into the record and the body (one line break after
/// the closing fence dropped). Fails on a missing fence, or under
/// "parse YAML frontmatter" on YAML that is not the block's mapping.
ArticleFile read(std::string_view text);

/// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

}  // namespace qorm::commands::article::frontmatter
