/*
 * Builds responders that answer a request with a JSON array of generated rows, cut to a page and
 * to the members asked. A responder turns `$skip` and `$top` into a row range for rows_reply,
 * which parses `fields` once into a Selection tree and streams each row's text through a fresh
 * Projection. The Projection is a SAX handler that appends straight to the reply body and points
 * into the Selection tree, which must outlive it.
 */
#include "support/paged_rows.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace support {

namespace {

using Json = nlohmann::ordered_json;

/// The value after `name=` in the target's query, if there is one.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
    const auto query = target.find('?');
    if (query == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // The `=` must follow the name at once, so `$top` does not match `$topmost=5`, and a name
        // without `=` counts as absent.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return std::nullopt;
}

std::size_t query_number(std::string_view target, std::string_view name, std::size_t otherwise) {
    const auto digits = query_value(target, name);
    if (!digits) {
        return otherwise;
    }
    // from_chars leaves this untouched when there are no digits or the number does not fit, so
    // such input yields `otherwise` too; `12x` yields 12.
    std::size_t value = otherwise;
    std::from_chars(digits->data(), digits->data() + digits->size(), value);
    return value;
}

// A `fields` selection: each member asked, with what is asked of it.
struct Selection {
    // Empty means asked without a selection of its own. Asking for everything is a null Selection
    // pointer instead.
    std::map<std::string, Selection, std::less<>> members;
};

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // `%28` becomes `(`; an escape cut off by the end of the text is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads one comma-separated level and recurses at each `(`. All levels share `at`, and each stops
// on its `)` without consuming it. `id,project(name)` gives `id` with no members and `project`
// with the member `name`. A name given twice lands in one entry, so its selections merge.
void parse_selection(std::string_view text, std::size_t& at, Selection& into) {
    while (at < text.size() && text[at] != ')') {
        const auto end = std::min(text.find_first_of(",()", at), text.size());
        Selection& member = into.members[std::string(text.substr(at, end - at))];
        at = end;
        if (at < text.size() && text[at] == '(') {
            parse_selection(text, ++at, member);
            ++at;  // its ")"
        }
        if (at < text.size() && text[at] == ',') {
            ++at;
        }
    }
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    out += '"';
}

// Writes what YouTrack sends of a row for `asked` (everything when null),
// as the row is read: the members asked, an entity asked without a
// selection as its type alone, and `$type` on every entity (the row's own,
// or "Entity"). Read as it streams: rows are many and a test's time is
// mostly theirs.
class Projection {
public:
    Projection(std::string& out, const Selection* asked) : out_(out), root_(asked) {}

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "true" : "false"); }
    bool number_integer(std::int64_t value) { return scalar(std::to_string(value)); }
    bool number_unsigned(std::uint64_t value) { return scalar(std::to_string(value)); }
    // Passes the source text on, so 1.10 is not reformatted from the double.
    bool number_float(double, const std::string& text) { return scalar(text); }
    bool string(std::string& value) {
        if (skipped_ > 0 || !begin_value()) return true;
        if (type_next_) {
            open_.back().type = value;
            type_next_ = false;
            return true;
        }
        write_string(out_, value);
        return true;
    }
    bool binary(Json::binary_t&) { return true; }

    bool start_object(std::size_t) {
        // Inside a skipped subtree begin_value must not run, as it could write a comma. skipped_
        // counts the nesting depth there, and the matching end calls bring it back to 0. An object
        // given as `$type` is dropped the same way, with the flag cleared so that no later string
        // is taken for the type.
        if (skipped_ > 0 || !begin_value() || std::exchange(type_next_, false)) return ++skipped_, true;
        out_ += '{';
        open_.push_back({asked_here_, true, asked_here_ != nullptr && asked_here_->members.empty(), true, {}});
        return true;
    }
    bool key(std::string& name) {
        if (skipped_ > 0) return true;
        Open& object = open_.back();
        // Caught before the selection is consulted, so the type is kept whether or not it was
        // asked.
        if (name == "$type") {
            type_next_ = true;
            member_ = Member::type;
            return true;
        }
        const Selection* asked = object.asked;
        if (object.type_only || (asked != nullptr && !asked->members.contains(name))) {
            member_ = Member::skipped;
            return true;
        }
        member_ = Member::asked;
        member_asked_ = asked == nullptr ? nullptr : &asked->members.find(name)->second;
        separate();
        write_string(out_, name);
        out_ += ':';
        return true;
    }
    bool end_object() {
        if (skipped_ > 0) return --skipped_, true;
        Open object = std::move(open_.back());
        open_.pop_back();
        // Adds a comma only if a member was written. Asked for `id`,
        // `{"id":1,"$type":"Issue","votes":3}` becomes `{"id":1,"$type":"Issue"}`; an empty object
        // becomes `{"$type":"Entity"}`.
        separate_in(object);
        out_ += "\"$type\":";
        write_string(out_, object.type.empty() ? std::string("Entity") : object.type);
        out_ += '}';
        return true;
    }
    bool start_array(std::size_t) {
        if (skipped_ > 0 || !begin_value() || std::exchange(type_next_, false)) return ++skipped_, true;
        out_ += '[';
        // Hands its own selection on to the elements, so a list asked without one gives the type
        // alone for each object in it, but plain values whole.
        open_.push_back({asked_here_, false, false, true, {}});
        return true;
    }
    bool end_array() {
        if (skipped_ > 0) return --skipped_, true;
        open_.pop_back();
        out_ += ']';
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) { throw error; }

private:
    enum class Member { asked, skipped, type };
    struct Open {
        const Selection* asked;
        bool object;
        /// An entity asked without a selection: its type alone.
        bool type_only;
        bool first;
        std::string type;
    };

    // Whether the value that begins here is written; asked_here_ then says
    // what is asked of it.
    bool begin_value() {
        if (open_.empty()) {
            asked_here_ = root_;
            return true;
        }
        Open& container = open_.back();
        if (!container.object) {
            // Elements have no key() before them, so their comma is written here; object members
            // got theirs in key().
            separate_in(container);
            asked_here_ = container.asked;
            return true;
        }
        if (member_ == Member::skipped) return false;
        // asked_here_ may be stale here, so callers must test type_next_ before using it.
        if (member_ == Member::type) return true;
        asked_here_ = member_asked_;
        return true;
    }

    bool scalar(std::string_view text) {
        if (skipped_ > 0 || !begin_value()) return true;
        if (type_next_) {
            type_next_ = false;  // a `$type` that is no string is dropped
            return true;
        }
        out_ += text;
        return true;
    }

    void separate() { separate_in(open_.back()); }
    void separate_in(Open& container) {
        if (!container.first) out_ += ',';
        container.first = false;
    }

    std::string& out_;
    const Selection* root_;
    std::vector<Open> open_;
    Member member_ = Member::asked;
    const Selection* member_asked_ = nullptr;
    const Selection* asked_here_ = nullptr;
    bool type_next_ = false;
    std::size_t skipped_ = 0;
};

// The rows from `from` to `to` as the request asks them; `extra` (a member
// and its value, written out) goes into each row after that, as a tracker
// adds what nobody asked for.
Reply rows_reply(const Recorded& request, const RowWriter& row, std::size_t from, std::size_t to,
                 const std::string& extra = {}) {
    // Stays unset without a `fields` parameter, and then whole rows go out; an empty `fields=`
    // leaves each row its type alone.
    std::optional<Selection> asked;
    if (const auto fields = query_value(request.target, "fields")) {
        const std::string text = percent_decoded(*fields);
        std::size_t at = 0;
        parse_selection(text, at, asked.emplace());
    }
    std::string body = "[";
    for (std::size_t n = from; n < to; ++n) {
        if (n != from) body += ',';
        const std::string text = row(n);
        Projection projection(body, asked ? &*asked : nullptr);
        Json::sax_parse(text, &projection);
        // Lands just before the row's closing `}`. The leading comma fits because end_object has
        // already written `$type`; this relies on each row being an object.
        if (!extra.empty()) body.insert(body.size() - 1, "," + extra);
    }
    return Reply::json(200, body + "]");
}

}  // namespace

FakeTracker::Responder paged_rows(RowWriter row, std::size_t total) {
    return [row = std::move(row), total](const Recorded& request) {
        // Clamping to total keeps `total - skip` from wrapping and the end of the range from
        // overflowing. With a total of 50, `$skip=42` without `$top` gives rows 42 to 49, and
        // `$skip=60` gives `[]`.
        const std::size_t skip = std::min(query_number(request.target, "$skip", 0), total);
        const std::size_t top = query_number(request.target, "$top", default_top);
        return rows_reply(request, row, skip, skip + std::min(top, total - skip));
    };
}

FakeTracker::Responder endless_rows(RowWriter row) {
    return paged_rows(std::move(row), std::numeric_limits<std::size_t>::max());
}

FakeTracker::Responder skip_ignored(RowWriter row, bool varying) {
    // An atomic cannot be copied; behind a shared pointer the lambda can be, and its copies count
    // together.
    auto replies = std::make_shared<std::atomic<std::size_t>>(0);
    return [row = std::move(row), varying, replies](const Recorded& request) {
        const std::size_t reply = replies->fetch_add(1);
        const std::string noise = varying ? fmt::format(R"("unasked":"reply {}")", reply) : std::string();
        return rows_reply(request, row, 0, query_number(request.target, "$top", default_top), noise);
    };
}

// `row` is an fmt format string, so literal braces are doubled: `{{"id":"{}"}}` with 7 gives
// `{"id":"7"}`. To use the number twice write `{0}`, since a second `{}` would lack an argument
// and throw.
std::string numbered(const std::string& row, std::size_t n) { return fmt::format(fmt::runtime(row), n); }

}  // namespace support
