#include "quarnet/api/asked_rows.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace quarnet::api {
namespace {

using Node = AskedFields::Node;

/// The value of `fields=` in `path`'s query, if it has one.
std::optional<std::string> fields_parameter(std::string_view path) {
    const auto query = path.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with("fields=")) return base::url::percent_decode(pair.substr(7));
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
// different rows feed the same bytes. It reads the text in place, as the
// strict reader has already read it whole; what is malformed all the same
// fails with base::Error.
class AskedDigest {
public:
    AskedDigest(std::string_view text, const Node& root) : text_(text), root_(root) {}

    std::string run() {
        value(&root_, 0);
        space();
        if (at_ != text_.size()) fail();
        hash_.update(pending_);
        return hash_.finish_hex();
    }

private:
    // Past this depth a value counts as its text: the digest's own stack
    // stays small whatever a reply nests.
    static constexpr std::size_t kDepthLimit = 64;
    static constexpr std::size_t kPendingBytes = 16 * 1024;

    [[noreturn]] void fail() const {
        throw base::Error(fmt::format("the reply is not JSON (at byte {})", at_));
    }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    char peek() {
        space();
        if (at_ >= text_.size()) fail();
        return text_[at_];
    }

    void expect(char c) {
        if (peek() != c) fail();
        ++at_;
    }

    // The value here, as `asked` asks it (none: not at all).
    void value(const Node* asked, std::size_t depth) {
        const char c = peek();
        if (asked == nullptr) return skip();
        if (depth > kDepthLimit) {
            const std::size_t from = at_;
            skip();
            return tagged('r', text_.substr(from, at_ - from));
        }
        if (c == '{') return object(*asked, depth);
        if (c == '[') return array(*asked, depth);
        if (c == '"') return tagged('s', string());
        const std::size_t from = at_;
        skip_scalar();
        tagged('v', text_.substr(from, at_ - from));
    }

    void object(const Node& asked, std::size_t depth) {
        if (!asked.everything && asked.members.empty()) {
            // Asked for as a whole: its members were not asked.
            feed("o");
            return skip();
        }
        ++at_;
        feed("{");
        if (peek() == '}') {
            ++at_;
            return feed("}");
        }
        for (;;) {
            if (peek() != '"') fail();
            const std::string name = string();
            expect(':');
            const Node* member = &asked;
            if (!asked.everything) {
                const auto found = asked.members.find(name);
                member = found == asked.members.end() ? nullptr : &found->second;
            }
            if (member != nullptr) tagged('k', name);
            value(member, depth + 1);
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return feed("}");
        }
    }

    // Each element is asked what the array was.
    void array(const Node& asked, std::size_t depth) {
        ++at_;
        feed("[");
        if (peek() == ']') {
            ++at_;
            return feed("]");
        }
        for (;;) {
            value(&asked, depth + 1);
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return feed("]");
        }
    }

    // The string here, its escapes decoded.
    std::string string() {
        ++at_;
        std::string out;
        for (;;) {
            const std::size_t stop = text_.find_first_of("\"\\", at_);
            if (stop == std::string_view::npos) fail();
            out.append(text_.substr(at_, stop - at_));
            at_ = stop + 1;
            if (text_[stop] == '"') return out;
            escape(out);
        }
    }

    void escape(std::string& out) {
        if (at_ >= text_.size()) fail();
        const char c = text_[at_++];
        switch (c) {
            case 'b': out += '\b'; return;
            case 'f': out += '\f'; return;
            case 'n': out += '\n'; return;
            case 'r': out += '\r'; return;
            case 't': out += '\t'; return;
            case 'u': break;
            default: out += c; return;  // " \ /
        }
        char32_t code = hex4();
        if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            code = 0x10000 + ((code - 0xD800) << 10) + (hex4() - 0xDC00);
        }
        base::text::append_utf8(out, code);
    }

    char32_t hex4() {
        if (at_ + 4 > text_.size()) fail();
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = base::text::hex_value(static_cast<unsigned char>(text_[at_++]));
            if (digit < 0) fail();
            code = code * 16 + static_cast<char32_t>(digit);
        }
        return code;
    }

    void skip_scalar() {
        const std::size_t end = text_.find_first_of(",]} \t\n\r", at_);
        at_ = end == std::string_view::npos ? text_.size() : end;
    }

    // Past the value here, however deep, without a stack.
    void skip() {
        std::size_t open = 0;
        do {
            const char c = peek();
            if (c == '"') {
                skip_string();
            } else if (c == '{' || c == '[') {
                ++open;
                ++at_;
            } else if (c == '}' || c == ']') {
                if (open == 0) fail();
                --open;
                ++at_;
            } else if (c == ',' || c == ':') {
                if (open == 0) fail();
                ++at_;
            } else {
                skip_scalar();
            }
        } while (open > 0);
    }

    void skip_string() {
        ++at_;
        for (;;) {
            const std::size_t stop = text_.find_first_of("\"\\", at_);
            if (stop == std::string_view::npos) fail();
            at_ = stop + 1;
            if (text_[stop] == '"') return;
            ++at_;  // the escaped byte; a \u escape's digits hold no quote
        }
    }

    // Gathered in a small buffer: the digest takes it a piece at a time.
    void feed(std::string_view bytes) {
        pending_ += bytes;
        if (pending_.size() >= kPendingBytes) {
            hash_.update(pending_);
            pending_.clear();
        }
    }

    // A tag, the length, and the bytes.
    void tagged(char tag, std::string_view bytes) {
        char head[32];
        head[0] = tag;
        char* end = std::to_chars(head + 1, head + sizeof head - 1, bytes.size()).ptr;
        *end++ = ':';
        feed(std::string_view(head, static_cast<std::size_t>(end - head)));
        feed(bytes);
    }

    std::string_view text_;
    std::size_t at_ = 0;
    const Node& root_;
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
    return AskedDigest(body, *root_).run();
}

}  // namespace quarnet::api
