/*
 * Converts between an article file's text and its two parts, the frontmatter record and the body.
 * Writing turns the record into a YAML tree and puts it between two fences; reading finds the
 * fences by lines, parses what lies between them and fills a record key by key. The two directions
 * have to agree: the empty line that write puts after the closing fence is the line break that
 * read drops, so a body survives the round trip unchanged.
 */
#include "qorm/commands/article/frontmatter.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/yaml.hpp"

namespace qorm::commands::article::frontmatter {
namespace {

using base::yaml::Node;
using base::yaml::ScalarStyle;

constexpr std::string_view kFence = "---";
constexpr const char* kNoOpening =
    "missing opening `---` frontmatter fence; file was not produced by `qorm article pull`";
constexpr const char* kNoClosing = "missing closing `---` frontmatter fence";

// The order of the add calls is the order of the keys in the file. A key added here also needs a
// branch in record_of, which skips names it does not know.
Node yaml_of(const ArticleFrontmatter& fm) {
    Node root = Node::mapping();
    root.add("id", fm.id);
    root.add("id_readable", fm.id_readable);
    root.add("summary", fm.summary);
    root.add("project", fm.project);
    root.add("parent", fm.parent);
    Node tags = Node::sequence();
    for (const std::string& tag : fm.tags) tags.items.push_back(Node::scalar(tag));
    root.entries.push_back({Node::scalar("tags"), std::move(tags)});
    // Plain style is required here, because updated_value refuses a quoted number.
    root.add("updated", std::to_string(fm.updated), ScalarStyle::plain);
    root.add("content_sha256", fm.content_sha256);
    return root;
}

// The part of a line before its line-end characters.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Removes one break at most: "\n\nText" becomes "\nText", so a body that itself starts with an
// empty line keeps it.
std::string_view drop_one_line_break(std::string_view text) {
    if (text.starts_with("\r\n")) return text.substr(2);
    if (text.starts_with('\n')) return text.substr(1);
    return text;
}

// The spellings that YAML's core schema reads as null. They count as null just when the scalar is
// plain, which the caller has to test.
bool is_null_word(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The scalar's style is not looked at, so an unquoted `id: 12` is accepted and gives the text
// "12".
std::string text_value(std::string_view key, const Node& value) {
    if (!value.is_scalar()) throw base::Error(fmt::format("invalid type for `{}`: expected a string", key));
    return value.text;
}

std::vector<std::string> tags_value(const Node& value) {
    // A bare `tags:` or `tags: ~` means no tags; a quoted "null" is a string and fails the list
    // test below.
    if (value.is_scalar() && value.style == ScalarStyle::plain && is_null_word(value.text)) return {};
    if (!value.is_sequence()) throw base::Error("invalid type for `tags`: expected a list of strings");
    std::vector<std::string> tags;
    tags.reserve(value.items.size());
    for (const Node& item : value.items) {
        if (!item.is_scalar()) throw base::Error("invalid type for an entry of `tags`: expected a string");
        tags.push_back(item.text);
    }
    return tags;
}

// Accepts a plain decimal integer that fills the whole scalar: "+42" gives 42, while "12x", an
// empty text and 9223372036854775808, one past the 64-bit maximum, are refused.
std::int64_t updated_value(const Node& value) {
    const auto refuse = [&]() -> std::int64_t {
        throw base::Error(fmt::format("invalid value for `updated`: expected a 64-bit integer, got `{}`",
                                      value.is_scalar() ? value.text : std::string("a collection")));
    };
    if (!value.is_scalar() || value.style != ScalarStyle::plain) return refuse();
    std::string_view digits = value.text;
    // from_chars does not take a leading plus, so it is removed by hand. That would let "+-5"
    // through as -5, hence the sign test in the condition below.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        (value.text.starts_with('+') && digits.starts_with('-'))) {
        return refuse();
    }
    return number;
}

// Fills a record from the parsed block. An empty block gives the default record, and unknown or
// non-scalar keys are skipped, so extra keys in a file do no harm to reading but are absent from
// the record.
ArticleFrontmatter record_of(const Node& root) {
    ArticleFrontmatter fm;
    if (root.is_empty_plain()) return fm;
    if (!root.is_mapping()) throw base::Error("invalid type: the frontmatter must be a mapping");
    // The views point into the key texts of root, which outlives them.
    std::vector<std::string_view> seen;
    for (const auto& [key, value] : root.entries) {
        if (!key.is_scalar()) continue;
        std::string* text = nullptr;
        if (key.text == "id") text = &fm.id;
        else if (key.text == "id_readable") text = &fm.id_readable;
        else if (key.text == "summary") text = &fm.summary;
        else if (key.text == "project") text = &fm.project;
        else if (key.text == "parent") text = &fm.parent;
        else if (key.text == "content_sha256") text = &fm.content_sha256;
        else if (key.text != "tags" && key.text != "updated") continue;
        // A repeated known key is an error, so that neither of two values wins silently.
        for (const std::string_view earlier : seen) {
            if (earlier == key.text) throw base::Error(fmt::format("duplicate field `{}`", key.text));
        }
        seen.push_back(key.text);
        if (text != nullptr) *text = text_value(key.text, value);
        else if (key.text == "tags") fm.tags = tags_value(value);
        else fm.updated = updated_value(value);
    }
    return fm;
}

}  // namespace

ArticleFrontmatter ArticleFrontmatter::from_article(const quarnet::models::Article& article) {
    ArticleFrontmatter fm;
    fm.id = article.id;
    fm.id_readable = article.id_readable;
    fm.summary = article.summary;
    if (article.project) fm.project = article.project->short_name;
    if (article.parent_article) fm.parent = article.parent_article->id;
    fm.tags.reserve(article.tags.size());
    for (const auto& tag : article.tags) fm.tags.push_back(tag.name);
    fm.updated = article.updated;
    // The digest covers the content in the tracker's reply, not a local file's body; push compares
    // it with the digest of the body it reads.
    fm.content_sha256 = sha256_hex(article.content);
    return fm;
}

std::string write(const ArticleFrontmatter& frontmatter, std::string_view body) {
    const std::string yaml =
        base::with_context("serialize frontmatter", [&] { return base::yaml::write_document(yaml_of(frontmatter)); });
    std::string out;
    // The fences and line feeds add 9 bytes, so 16 spare bytes cover them.
    out.reserve(yaml.size() + body.size() + 16);
    out += kFence;
    out += '\n';
    // The closing fence follows directly, so the YAML text has to end with a line feed for the
    // fence to stand on its own line.
    out += yaml;
    out += kFence;
    out += "\n\n";
    out += body;
    return out;
}

ArticleFile read(std::string_view text) {
    std::string_view rest;
    if (text.starts_with("---\r\n")) {
        rest = text.substr(5);
    } else if (text.starts_with("---\n")) {
        rest = text.substr(4);
    } else {
        throw base::Error(kNoOpening);
    }
    if (rest.empty()) throw base::Error(kNoClosing);

    std::optional<std::size_t> yaml_end;
    std::size_t body_start = 0;
    // Looks for the first line that is exactly the fence; a later `---` belongs to the body. For
    // "id: 1\n---\n\nHi" the fence line starts at 6 and ends before 10, so the YAML is the first 6
    // bytes and the rest, "\nHi", becomes the body "Hi".
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t line_feed = rest.find('\n', at);
        // A closing fence on a last line without a line feed is accepted and leaves an empty body.
        const std::size_t next = line_feed == std::string_view::npos ? rest.size() : line_feed + 1;
        if (without_line_end(rest.substr(at, next - at)) == kFence) {
            yaml_end = at;
            body_start = next;
            break;
        }
        at = next;
    }
    if (!yaml_end) throw base::Error(kNoClosing);

    ArticleFile file;
    file.frontmatter = base::with_context("parse YAML frontmatter", [&] {
        return record_of(base::yaml::parse_document(rest.substr(0, *yaml_end)));
    });
    file.body = std::string(drop_one_line_break(rest.substr(body_start)));
    return file;
}

std::string sha256_hex(std::string_view text) { return base::digest::sha256_hex(text); }

}  // namespace qorm::commands::article::frontmatter
