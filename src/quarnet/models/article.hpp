#pragma once
// Knowledge-base articles and the small records nested in them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::models {

/// The parent of an article.
struct ArticleRef {
    std::string id;
    std::string id_readable;
    std::string summary;

    friend bool operator==(const ArticleRef&, const ArticleRef&) = default;
};
const base::json::RecordSpec& json_record(const ArticleRef*);

/// The project an article belongs to.
struct ArticleProjectRef {
    std::string id;
    std::string short_name;
    std::string name;

    friend bool operator==(const ArticleProjectRef&, const ArticleProjectRef&) = default;
};
const base::json::RecordSpec& json_record(const ArticleProjectRef*);

struct ArticleTag {
    std::string id;
    std::string name;

    friend bool operator==(const ArticleTag&, const ArticleTag&) = default;
};
const base::json::RecordSpec& json_record(const ArticleTag*);

/// An article. A listing reply carries only some keys, so every field may
/// have been missing; 0 in `updated` or `created` may mean "not sent".
struct Article {
    std::string id;
    std::string id_readable;
    std::string summary;
    std::string content;
    /// Epoch milliseconds (UTC).
    std::int64_t updated = 0;
    std::int64_t created = 0;
    bool has_children = false;
    std::optional<ArticleRef> parent_article;
    std::optional<ArticleProjectRef> project;
    std::vector<ArticleTag> tags;
    /// As the tracker sent it; never looked into.
    base::json::Raw visibility;
    std::optional<Author> reporter;

    friend bool operator==(const Article&, const Article&) = default;
};
const base::json::RecordSpec& json_record(const Article*);

}  // namespace quarnet::models
