/*
 * Maps issue comments and attachments to JSON through one lazily built table per type. Both demand
 * an id and let the other keys be missing, but they differ in how a missing time shows up.
 */
#include "quarnet/models/comment.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// A missing time stays absent here and is written back as null, not as 0.
const base::json::RecordSpec& json_record(const IssueComment*) {
    static const auto spec = base::json::record<IssueComment>("IssueComment", {
        field<&IssueComment::id>("id", required, always),
        field<&IssueComment::created>("created", optional, null_when_absent),
        field<&IssueComment::updated>("updated", optional, null_when_absent),
        field<&IssueComment::text>("text", null_tolerant, always),
        field<&IssueComment::author>("author", defaulted, always),
    });
    return spec;
}

// A missing created or size becomes 0 here, since neither member is an optional.
const base::json::RecordSpec& json_record(const Attachment*) {
    static const auto spec = base::json::record<Attachment>("Attachment", {
        field<&Attachment::id>("id", required, always),
        field<&Attachment::name>("name", defaulted, always),
        field<&Attachment::url>("url", defaulted, always),
        field<&Attachment::size>("size", defaulted, always),
        field<&Attachment::mime_type>("mimeType", defaulted, always),
        field<&Attachment::created>("created", defaulted, always),
        field<&Attachment::author>("author", defaulted, always),
    });
    return spec;
}

}  // namespace quarnet::models
