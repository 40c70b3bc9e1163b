/*
 * Holds the field tables of the two comment tools, each a static built once and handed out by
 * reference, chosen by the type of the unused pointer argument. Both records name their issue by
 * the same required key.
 */
#include "pellox/tools/comments.hpp"

namespace pellox::tools::comments {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

const base::json::RecordSpec& json_record(const ListCommentsArgs*) {
    static const auto spec = base::json::record<ListCommentsArgs>("ListCommentsArgs", {
        field<&ListCommentsArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const AddCommentArgs*) {
    // The text is registered through `non_empty` under `has_text`, while the ID uses `value`. The
    // field is required, so its mere presence would tell a log reader nothing.
    static const auto spec = base::json::record<AddCommentArgs>("AddCommentArgs", {
        field<&AddCommentArgs::issue_id>("issue_id", required, always,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
                            logged::value()),
        field<&AddCommentArgs::text>("text", required, always,
                            "Comment text (Markdown).",
                            logged::non_empty("has_text")),
    });
    return spec;
}

}  // namespace pellox::tools::comments
