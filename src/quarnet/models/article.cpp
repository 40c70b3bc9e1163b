/*
 * Describes how articles and their nested parent, project and tag records map to JSON. Each
 * overload hands out one table, built on first use and shared by later callers, that pairs a
 * member with its key and its read and write rules. No key here is marked required, which suits
 * listing replies that carry only part of an article.
 */
#include "quarnet/models/article.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

const base::json::RecordSpec& json_record(const ArticleRef*) {
    static const auto spec = base::json::record<ArticleRef>("ArticleRef", {
        field<&ArticleRef::id>("id", null_tolerant, always),
        field<&ArticleRef::id_readable>("idReadable", null_tolerant, always),
        field<&ArticleRef::summary>("summary", null_tolerant, always),
    });
    return spec;
}

// The key is spelled shortName while the member is short_name; the string is what must match the
// tracker's JSON, so renaming the member must leave it alone.
const base::json::RecordSpec& json_record(const ArticleProjectRef*) {
    static const auto spec = base::json::record<ArticleProjectRef>("ArticleProjectRef", {
        field<&ArticleProjectRef::id>("id", null_tolerant, always),
        field<&ArticleProjectRef::short_name>("shortName", null_tolerant, always),
        field<&ArticleProjectRef::name>("name", null_tolerant, always),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const ArticleTag*) {
    static const auto spec = base::json::record<ArticleTag>("ArticleTag", {
        field<&ArticleTag::id>("id", null_tolerant, always),
        field<&ArticleTag::name>("name", null_tolerant, always),
    });
    return spec;
}

// Parent, project and reporter are optional and written as null when absent, so a reader can tell
// a missing one from an empty record. The two times are defaulted instead, which is why 0 is
// ambiguous there.
const base::json::RecordSpec& json_record(const Article*) {
    static const auto spec = base::json::record<Article>("Article", {
        field<&Article::id>("id", null_tolerant, always),
        field<&Article::id_readable>("idReadable", null_tolerant, always),
        field<&Article::summary>("summary", null_tolerant, always),
        field<&Article::content>("content", null_tolerant, always),
        field<&Article::updated>("updated", defaulted, always),
        field<&Article::created>("created", defaulted, always),
        field<&Article::has_children>("hasChildren", defaulted, always),
        field<&Article::parent_article>("parentArticle", optional, null_when_absent),
        field<&Article::project>("project", optional, null_when_absent),
        field<&Article::tags>("tags", null_tolerant, always),
        field<&Article::visibility>("visibility", raw, always),
        field<&Article::reporter>("reporter", optional, null_when_absent),
    });
    return spec;
}

}  // namespace quarnet::models
