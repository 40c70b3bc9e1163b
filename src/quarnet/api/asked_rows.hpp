#pragma once
// What a read asked of each row: the selection in its path's `fields=`
// (nested selections included), and a digest of a page's rows as asked,
// so that two pages can be compared on what the read asked for and nothing
// else. A tracker may add members nobody asked for (and vary them on each
// reply); a record may keep too little of a row (a date alone) to tell two
// rows apart; neither changes the digest.
//
//   const auto asked = quarnet::api::AskedFields::of_path("/api/admin/projects?fields=id,leader(login)");
//   std::string digest = asked.digest_rows(reply_body);

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quarnet::api {

class AskedFields {
public:
    /// The selection of `path`'s `fields=` parameter (percent-decoded);
    /// every member counts when the path has none.
    static AskedFields of_path(std::string_view path);

    /// The SHA-256 (64 hexadecimal digits) of the rows of `body`, a JSON
    /// array, as asked: the members asked of each row, in the order sent,
    /// with their values; a member asked without a selection of its own
    /// counts by its scalar value, or only as an object. Members not asked,
    /// at any depth, do not count; neither does white space or how a string
    /// is escaped (a number counts as it is written). `body` is read in
    /// place, without a copy of the page. Throws base::Error when it is not
    /// JSON.
    std::string digest_rows(std::string_view body) const;

    struct Node {
        /// The members asked of an object at this place; empty for a
        /// member asked without a selection of its own.
        std::map<std::string, Node, std::less<>> members;
        /// Every member counts, as asked (a read without `fields=`).
        bool everything = false;
    };

private:
    explicit AskedFields(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
    std::shared_ptr<const Node> root_;
};

}  // namespace quarnet::api
