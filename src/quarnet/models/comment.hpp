#pragma once
// Issue comments and attachment descriptions.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::models {

struct IssueComment {
    std::string id;
    /// Epoch milliseconds (UTC); absent when the reply had none.
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> updated;
    std::string text;
    Author author;

    friend bool operator==(const IssueComment&, const IssueComment&) = default;
};
const base::json::RecordSpec& json_record(const IssueComment*);

/// A file attached to an issue; the bytes are fetched from `url`.
struct Attachment {
    /// The id a deletion names.
    std::string id;
    std::string name;
    /// An absolute address, or a path to resolve against the tracker's base URL.
    std::string url;
    /// Bytes; 0 also when the reply did not carry it.
    std::int64_t size = 0;
    std::string mime_type;
    /// Epoch milliseconds (UTC).
    std::int64_t created = 0;
    Author author;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};
const base::json::RecordSpec& json_record(const Attachment*);

}  // namespace quarnet::models
