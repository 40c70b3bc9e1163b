#include "quarnet/api/asked_rows.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace quarnet::api {
namespace {

using Node = AskedFields::Node;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

/// The value of `fields=` in `path`'s query, if it has one.
std::optional<std::string> fields_parameter(std::string_view path) {
    const auto query = path.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with("fields=")) return percent_decoded(pair.substr(7));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return std::nullopt;
}

// fields := item ("," item)*; item := name ["(" fields ")"]. What does not
// close is closed at the end: the selection comes from our own paths.
void parse_members(std::string_view text, std::size_t& at, Node& into) {
    while (at < text.size()) {
        const auto end = text.find_first_of(",()", at);
        const std::string_view name = text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
        at = end == std::string_view::npos ? text.size() : end;
        Node& member = into.members[std::string(name)];
        if (at < text.size() && text[at] == '(') {
            ++at;
            parse_members(text, at, member);
            if (at < text.size() && text[at] == ')') ++at;
        }
        if (at < text.size() && text[at] == ')') return;
        if (at < text.size() && text[at] == ',') ++at;
    }
}

// Feeds the rows as asked, in a form of their own, to the digest: every
// piece tagged, strings and keys with their lengths, so that no two
// different rows feed the same bytes.
class AskedDigest {
public:
    explicit AskedDigest(const Node& root) : root_(root) {}

    bool null() { return scalar([this] { feed("n"); }); }
    bool boolean(bool value) { return scalar([&] { feed(value ? "t" : "f"); }); }
    bool number_integer(std::int64_t value) { return scalar([&] { number('i', value); }); }
    bool number_unsigned(std::uint64_t value) { return scalar([&] { number('i', value); }); }
    bool number_float(double value, const std::string&) { return scalar([&] { number('d', value); }); }
    bool string(std::string& value) { return scalar([&] { text('s', value); }); }
    bool binary(base::json::Raw::binary_t&) { return scalar([this] { feed("b"); }); }

    bool start_object(std::size_t) {
        if (skipped_ > 0) return ++skipped_, true;
        const Node* node = next();
        if (node == nullptr) return skipped_ = 1, true;
        if (!node->everything && node->members.empty()) {
            feed("o");  // an object asked for as a whole: its members were not asked
            skipped_ = 1;
            return true;
        }
        feed("{");
        open_.push_back({node, true});
        return true;
    }

    bool key(std::string& name) {
        if (skipped_ > 0) return true;
        const Node& object = *open_.back().node;
        if (object.everything) {
            asked_ = &object;
        } else {
            const auto found = object.members.find(name);
            asked_ = found == object.members.end() ? nullptr : &found->second;
        }
        if (asked_ != nullptr) text('k', name);
        return true;
    }

    bool end_object() { return close("}"); }

    bool start_array(std::size_t) {
        if (skipped_ > 0) return ++skipped_, true;
        const Node* node = next();
        if (node == nullptr) return skipped_ = 1, true;
        feed("[");
        open_.push_back({node, false});  // each element is asked what the array was
        return true;
    }

    bool end_array() { return close("]"); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        throw base::Error(fmt::format("the reply is not JSON (at byte {})", position));
    }

    std::string finish() {
        hash_.update(pending_);
        return hash_.finish_hex();
    }

private:
    struct Open {
        const Node* node;
        bool object;
    };

    // What is asked of the value that begins here: none for a member not asked.
    const Node* next() {
        if (open_.empty()) return &root_;
        if (!open_.back().object) return open_.back().node;
        return std::exchange(asked_, nullptr);
    }

    template <class Feed>
    bool scalar(Feed&& feed_value) {
        if (skipped_ > 0) return true;
        if (next() != nullptr) feed_value();
        return true;
    }

    bool close(std::string_view closer) {
        if (skipped_ > 0) return --skipped_, true;
        open_.pop_back();
        feed(closer);
        return true;
    }

    // Gathered in a small buffer: the digest takes it a piece at a time.
    void feed(std::string_view bytes) {
        pending_ += bytes;
        if (pending_.size() >= kPendingBytes) {
            hash_.update(pending_);
            pending_.clear();
        }
    }

    // A tag, the number in its shortest form, and an end.
    template <class Number>
    void number(char tag, Number value) {
        char digits[64];
        digits[0] = tag;
        const auto end = std::to_chars(digits + 1, digits + sizeof digits - 1, value).ptr;
        *end = ';';
        feed(std::string_view(digits, static_cast<std::size_t>(end + 1 - digits)));
    }

    // A tag, the length, and the bytes.
    void text(char tag, std::string_view bytes) {
        number(tag, bytes.size());
        feed(bytes);
    }

    static constexpr std::size_t kPendingBytes = 16 * 1024;

    const Node& root_;
    std::vector<Open> open_;
    /// What is asked of the value after the key just read.
    const Node* asked_ = nullptr;
    /// The depth inside a value that does not count; 0 outside one.
    std::size_t skipped_ = 0;
    std::string pending_;
    base::digest::Sha256 hash_;
};

}  // namespace

AskedFields AskedFields::of_path(std::string_view path) {
    auto root = std::make_shared<Node>();
    const auto fields = fields_parameter(path);
    if (!fields) {
        root->everything = true;
        return AskedFields(std::move(root));
    }
    std::size_t at = 0;
    while (at < fields->size()) {
        parse_members(*fields, at, *root);
        if (at < fields->size()) ++at;  // a stray ")"
    }
    return AskedFields(std::move(root));
}

std::string AskedFields::digest_rows(std::string_view body) const {
    AskedDigest digest(*root_);
    base::json::Raw::sax_parse(body.begin(), body.end(), &digest);
    return digest.finish();
}

}  // namespace quarnet::api
