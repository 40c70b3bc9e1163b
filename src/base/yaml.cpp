#include "base/yaml.hpp"

#include <yaml.h>

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace base::yaml {
namespace {

// Deeper nesting than this is refused rather than recursed into.
constexpr std::size_t max_depth = 128;
// Aliases are copied out; this bounds what a small text can expand to.
constexpr std::size_t max_nodes = 100000;

// Owns the strings libyaml allocates inside one event and frees them once. One object is reused
// for the whole parse, so pointers taken from the current event die at the next reset(). Copying
// is deleted because two copies would free the same strings.
class Event {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { reset(); }

    yaml_event_t* get() { return &event_; }
    const yaml_event_t& operator*() const { return event_; }
    const yaml_event_t* operator->() const { return &event_; }

    // The flag makes this harmless when called twice or before the first event, so next() and the
    // destructor can both call it without checking.
    void reset() {
        if (filled_) yaml_event_delete(&event_);
        filled_ = false;
    }
    // To be called after a successful parse, as nothing else tells reset() that there is something
    // to free.
    void mark_filled() { filled_ = true; }

private:
    yaml_event_t event_{};
    bool filled_ = false;
};

// The parser reports a concrete style for each scalar, so the default branch in practice stands
// for the plain style.
ScalarStyle style_of(yaml_scalar_style_t style) {
    switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::folded;
    default: return ScalarStyle::plain;
    }
}

// Folds "absent" and "empty" into one empty string, so a caller that must tell them apart has to
// test the pointer itself, as node() does for anchors. It stops at the first NUL, which is why
// scalar values, which carry a length, do not go through it.
std::string text_of(const yaml_char_t* bytes) {
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes));
}

// A recursive descent over libyaml's events, with event_ as the single token of lookahead. On
// entry to node() the current event is the node's first; on return it is the node's last, and the
// caller advances. The parser holds pointers into its own object, hence no copying.
class Reader {
public:
    explicit Reader(std::string_view text) {
        if (yaml_parser_initialize(&parser_) == 0) throw ParseError("cannot start the YAML reader");
        // libyaml keeps the pointer and does not copy the input, so the text has to outlive the
        // Reader.
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { yaml_parser_delete(&parser_); }

    // Accepts exactly one document and may be called once per Reader, since it consumes the stream
    // from its start event to its end event.
    Node document() {
        expect(YAML_STREAM_START_EVENT);
        next();
        // An empty text, or one of comments alone, goes from stream start straight to stream end.
        if (event_->type == YAML_STREAM_END_EVENT) {
            throw ParseError("unexpected end of input: the text holds no YAML document");
        }
        if (event_->type != YAML_DOCUMENT_START_EVENT) fail_unexpected();
        next();
        Node root = node(0);
        next();
        if (event_->type != YAML_DOCUMENT_END_EVENT) fail_unexpected();
        // One more event is read after the document ends, so that a second document or malformed
        // trailing text is reported rather than silently dropped.
        next();
        if (event_->type == YAML_DOCUMENT_START_EVENT) {
            throw ParseError(fmt::format("the text holds more than one YAML document (the second starts at line {})",
                                         event_->start_mark.line + 1));
        }
        if (event_->type != YAML_STREAM_END_EVENT) fail_unexpected();
        return root;
    }

private:
    yaml_parser_t parser_{};
    Event event_;
    // Holds full copies of anchored nodes. The transparent comparator allows lookups without
    // building a std::string key.
    std::map<std::string, Node, std::less<>> anchors_;
    // Nodes produced so far, including those copied in by aliases; checked against max_nodes.
    std::size_t nodes_ = 0;

    void next() {
        // The old event must be freed first, because the parser overwrites the structure without
        // looking at what it holds. If parsing then fails, the event stays unmarked and the
        // destructor frees nothing.
        event_.reset();
        if (yaml_parser_parse(&parser_, event_.get()) == 0) {
            std::string message = parser_.problem != nullptr ? parser_.problem : "malformed YAML";
            if (parser_.context != nullptr) message = fmt::format("{} {}", parser_.context, message);
            throw ParseError(fmt::format("{} at line {} column {}", message, parser_.problem_mark.line + 1,
                                         parser_.problem_mark.column + 1));
        }
        event_.mark_filled();
    }

    void expect(yaml_event_type_t type) {
        next();
        if (event_->type != type) fail_unexpected();
    }

    [[noreturn]] void fail_unexpected() const {
        throw ParseError(fmt::format("unexpected YAML event at line {} column {}", event_->start_mark.line + 1,
                                     event_->start_mark.column + 1));
    }

    // Counts before the node is built, so exactly max_nodes nodes pass and the next one throws.
    void count() {
        if (++nodes_ > max_nodes) throw ParseError("the YAML document expands to too many nodes");
    }

    // A repeated anchor name replaces the earlier node, as YAML lets later aliases refer to the
    // most recent definition.
    void remember(const yaml_char_t* anchor, const Node& node) {
        if (anchor != nullptr) anchors_.insert_or_assign(text_of(anchor), node);
    }

    // Builds the node whose first event is the current one.
    Node node(std::size_t depth) {
        // The root is at depth 0, so a node at depth 128 is still accepted and one at 129 is
        // refused.
        if (depth > max_depth) {
            throw ParseError(fmt::format("YAML nesting deeper than {} levels at line {}", max_depth,
                                         event_->start_mark.line + 1));
        }
        count();
        Node out;
        out.line = event_->start_mark.line + 1;
        out.column = event_->start_mark.column + 1;
        switch (event_->type) {
        case YAML_ALIAS_EVENT: {
            const std::string name = text_of(event_->data.alias.anchor);
            const auto found = anchors_.find(name);
            if (found == anchors_.end()) {
                throw ParseError(fmt::format("unknown anchor `{}` at line {} column {}", name, out.line, out.column));
            }
            // The size of the copy is added and checked before the copy is made, so repeated
            // doubling through aliases stops before the memory is spent. An alias to [a, b] costs
            // 4: one for the alias event and three for the sequence with its two items.
            nodes_ += count_nodes(found->second);
            if (nodes_ > max_nodes) throw ParseError("the YAML document expands to too many nodes");
            // The copy keeps the line and column of the anchored node, not those of the alias; the
            // alias position serves the error message above.
            return found->second;
        }
        case YAML_SCALAR_EVENT: {
            const auto& scalar = event_->data.scalar;
            out.kind = NodeKind::scalar;
            // Uses the explicit length because a scalar may contain NUL characters, as in "a\0b".
            out.text.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
            out.style = style_of(scalar.style);
            out.tag = text_of(scalar.tag);
            remember(scalar.anchor, out);
            return out;
        }
        case YAML_SEQUENCE_START_EVENT: {
            out.kind = NodeKind::sequence;
            out.tag = text_of(event_->data.sequence_start.tag);
            // The anchor name and its presence are copied out now, because the first next() in the
            // loop frees the strings of the start event.
            const std::string anchor = text_of(event_->data.sequence_start.anchor);
            const bool anchored = event_->data.sequence_start.anchor != nullptr;
            // Each call to node() stops on the child's last event, so the loop's next() moves to
            // the following child or to the end event. For [a, [b]] the inner call returns on the
            // inner end event, and the outer loop then reads its own.
            for (next(); event_->type != YAML_SEQUENCE_END_EVENT; next()) {
                out.items.push_back(node(depth + 1));
            }
            // Registered only once complete, so an alias inside its own collection, as in &a [*a],
            // does not find it. That keeps the tree finite.
            if (anchored) anchors_.insert_or_assign(anchor, out);
            return out;
        }
        case YAML_MAPPING_START_EVENT: {
            out.kind = NodeKind::mapping;
            out.tag = text_of(event_->data.mapping_start.tag);
            const std::string anchor = text_of(event_->data.mapping_start.anchor);
            const bool anchored = event_->data.mapping_start.anchor != nullptr;
            // Key and value are read as a pair: libyaml supplies an empty plain scalar where one
            // of them is omitted, so the end event cannot fall between them. Entries stay in
            // source order, and a repeated key is kept as a second entry.
            for (next(); event_->type != YAML_MAPPING_END_EVENT; next()) {
                Entry entry;
                entry.key = node(depth + 1);
                next();
                entry.value = node(depth + 1);
                out.entries.push_back(std::move(entry));
            }
            if (anchored) anchors_.insert_or_assign(anchor, out);
            return out;
        }
        default:
            fail_unexpected();
        }
    }

    // Counts the node itself plus everything below it, keys as well as values, to match what
    // count() would have charged for reading the same subtree.
    static std::size_t count_nodes(const Node& node) {
        std::size_t total = 1;
        for (const Node& item : node.items) total += count_nodes(item);
        for (const Entry& entry : node.entries) total += count_nodes(entry.key) + count_nodes(entry.value);
        return total;
    }
};

// Output callback for the emitter: data is the Writer's out_, and a non-zero result tells libyaml
// that the write succeeded.
int write_to_string(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// A style set on the node is passed on even where the text then reads as another type: "yes" with
// the plain style is requested plain. With ScalarStyle::any the text decides: "a\nb" becomes a
// literal block, "a\n\n" is double quoted, "yes" is single quoted and "abc" stays plain.
yaml_scalar_style_t emitter_style(const Node& node) {
    switch (node.style) {
    case ScalarStyle::plain: return YAML_PLAIN_SCALAR_STYLE;
    case ScalarStyle::single_quoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::double_quoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case ScalarStyle::literal: return YAML_LITERAL_SCALAR_STYLE;
    case ScalarStyle::folded: return YAML_FOLDED_SCALAR_STYLE;
    case ScalarStyle::any: break;
    }
    // libyaml itself falls back to a quoted style where plain or a block
    // cannot hold the text (indicators, leading blanks, control characters).
    if (node.text.find('\n') != std::string::npos) {
        // A block that keeps trailing line breaks ("|+") makes libyaml close
        // the document with "..."; the quoted form needs no marker.
        const bool keeps_breaks = node.text == "\n" || node.text.ends_with("\n\n");
        return keeps_breaks ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_LITERAL_SCALAR_STYLE;
    }
    if (plain_reads_as_non_string(node.text)) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    return YAML_PLAIN_SCALAR_STYLE;
}

// libyaml takes characters beyond the Basic Multilingual Plane (emoji among
// them) for unprintable and escapes them ("\U0001F680"), quoting a text that
// would otherwise be plain. The writer hands it a stand-in from the Private
// Use Area for each such character instead, which libyaml writes as it is,
// and puts the characters back into the text written. A stand-in is a code
// point that the document does not hold; should the 6400 of the area run
// out, the characters left over are escaped as before.
class AstralStandIns {
public:
    explicit AstralStandIns(const Node& root) {
        std::set<char32_t> astral;
        std::set<char32_t> used;  // the Private Use Area characters the document holds
        collect(root, astral, used);
        char32_t next = first_stand_in;
        for (const char32_t character : astral) {
            while (next <= last_stand_in && used.contains(next)) ++next;
            // The set is ordered, so when the area runs out it is the highest code points that get
            // no entry, and exchange() then leaves them as they are.
            if (next > last_stand_in) break;
            to_stand_in_.emplace(character, next);
            from_stand_in_.emplace(next, character);
            ++next;
        }
    }

    /// `text` (valid UTF-8) with its characters beyond the plane replaced.
    std::string hide(const std::string& text) const { return exchange(text, to_stand_in_); }

    /// The written text with the characters back in place of their stand-ins.
    std::string restore(const std::string& text) const { return exchange(text, from_stand_in_); }

private:
    static constexpr char32_t first_stand_in = 0xE000;
    static constexpr char32_t last_stand_in = 0xF8FF;

    // `text` with each character that `table` holds replaced by its entry.
    static std::string exchange(const std::string& text, const std::map<char32_t, char32_t>& table) {
        // Most documents hold no such characters, and this spares them the decoding pass.
        if (table.empty()) return text;
        std::string out;
        out.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            const auto step = base::text::decode_utf8_at(text, at);
            // Bytes that do not decode are never looked up; they are copied through unchanged.
            if (const auto hit = step.valid ? table.find(step.code_point) : table.end(); hit != table.end()) {
                base::text::append_utf8(out, hit->second);
            } else {
                out.append(text, at, step.length);
            }
            at += step.length;
        }
        return out;
    }

    static void collect(const Node& node, std::set<char32_t>& astral, std::set<char32_t>& used) {
        const std::string& text = node.text;
        // Invalid text is left out of the scan, as its code points mean nothing; the Writer
        // refuses such a scalar when it reaches it.
        if (base::text::is_valid_utf8(text)) {
            for (std::size_t at = 0; at < text.size();) {
                const auto step = base::text::decode_utf8_at(text, at);
                if (step.code_point > 0xFFFF) astral.insert(step.code_point);
                if (step.code_point >= first_stand_in && step.code_point <= last_stand_in) used.insert(step.code_point);
                at += step.length;
            }
        }
        for (const Node& item : node.items) collect(item, astral, used);
        for (const Entry& entry : node.entries) {
            collect(entry.key, astral, used);
            collect(entry.value, astral, used);
        }
    }

    std::map<char32_t, char32_t> to_stand_in_;
    std::map<char32_t, char32_t> from_stand_in_;
};

class Writer {
public:
    explicit Writer(const AstralStandIns& stand_ins) : stand_ins_(stand_ins) {
        if (yaml_emitter_initialize(&emitter_) == 0) throw base::Error("cannot start the YAML writer");
        yaml_emitter_set_output(&emitter_, write_to_string, &out_);
        // Without this setting every non-ASCII character would be written as an escape.
        yaml_emitter_set_unicode(&emitter_, 1);
        // A negative width means no limit, so long scalars are not folded over several lines.
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_indent(&emitter_, 2);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { yaml_emitter_delete(&emitter_); }

    std::string document(const Node& root) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        emit(event);
        // The final 1 marks the document start as implicit, so no "---" is written; the end event
        // below does the same for "...".
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        emit(event);
        node(root);
        yaml_document_end_event_initialize(&event, 1);
        emit(event);
        yaml_stream_end_event_initialize(&event);
        emit(event);
        // The emitter buffers its output, so out_ is complete only after the flush; restoring must
        // come after it.
        if (yaml_emitter_flush(&emitter_) == 0) fail();
        return stand_ins_.restore(out_);
    }

private:
    const AstralStandIns& stand_ins_;
    yaml_emitter_t emitter_{};
    std::string out_;

    [[noreturn]] void fail() const {
        throw base::Error(emitter_.problem != nullptr ? emitter_.problem : "YAML writer failed");
    }

    // yaml_emitter_emit takes the event over, success or not.
    void emit(yaml_event_t& event) {
        if (yaml_emitter_emit(&emitter_, &event) == 0) fail();
    }

    // An empty tag becomes null, which libyaml takes as "no tag". The cast drops const for the C
    // signature alone: the event initialisers copy the string.
    static yaml_char_t* tag_of(const Node& node) {
        return node.tag.empty() ? nullptr : reinterpret_cast<yaml_char_t*>(const_cast<char*>(node.tag.c_str()));
    }

    void node(const Node& node) {
        yaml_event_t event;
        switch (node.kind) {
        case NodeKind::scalar: {
            if (!base::text::is_valid_utf8(node.text)) throw base::Error("YAML text is not valid UTF-8");
            // Passed for both the plain and the quoted case. Without a tag, libyaml needs it set
            // to accept the scalar; with a tag, it must be unset or the tag would not be written.
            const bool implicit = node.tag.empty();
            const std::string text = stand_ins_.hide(node.text);
            // libyaml copies the bytes into the event, so the local text may go out of scope even
            // while the emitter still has the event queued.
            if (yaml_scalar_event_initialize(&event, nullptr, tag_of(node),
                                             reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                             static_cast<int>(text.size()), implicit, implicit,
                                             emitter_style(node)) == 0) {
                throw base::Error("YAML writer out of memory");
            }
            emit(event);
            return;
        }
        case NodeKind::sequence:
            yaml_sequence_start_event_initialize(&event, nullptr, tag_of(node), node.tag.empty(),
                                                 YAML_BLOCK_SEQUENCE_STYLE);
            emit(event);
            // The explicit this-> is needed because the parameter named node hides the method.
            for (const Node& item : node.items) this->node(item);
            yaml_sequence_end_event_initialize(&event);
            emit(event);
            return;
        case NodeKind::mapping:
            yaml_mapping_start_event_initialize(&event, nullptr, tag_of(node), node.tag.empty(),
                                                YAML_BLOCK_MAPPING_STYLE);
            emit(event);
            for (const Entry& entry : node.entries) {
                this->node(entry.key);
                this->node(entry.value);
            }
            yaml_mapping_end_event_initialize(&event);
            emit(event);
            return;
        }
    }
};

}  // namespace

// Leaves kind at its default, where sequence() and mapping() set theirs.
Node Node::scalar(std::string text, ScalarStyle style) {
    Node node;
    node.text = std::move(text);
    node.style = style;
    return node;
}

Node Node::sequence() {
    Node node;
    node.kind = NodeKind::sequence;
    return node;
}

Node Node::mapping() {
    Node node;
    node.kind = NodeKind::mapping;
    return node;
}

// Tells a value that was left out, as after "key:", from an explicit empty string: "" has a quoted
// style, and a tagged empty scalar has a tag.
bool Node::is_empty_plain() const {
    return kind == NodeKind::scalar && text.empty() && style == ScalarStyle::plain && tag.empty();
}

// Appends without looking for the key, so adding one twice yields two entries. The key takes the
// default style of scalar(). The Writer reads entries on mapping nodes alone.
void Node::add(std::string key, std::string value, ScalarStyle style) {
    entries.push_back(Entry{Node::scalar(std::move(key)), Node::scalar(std::move(value), style)});
}

Node parse_document(std::string_view text) {
    return Reader(text).document();
}

std::string write_document(const Node& root) {
    // A named local, since the Writer refers to it until document() returns.
    const AstralStandIns stand_ins(root);
    return Writer(stand_ins).document(root);
}

namespace {

// Matchers for the plain forms below, each over the whole text and without
// recursion or backtracking, so that a value of any length is safe.

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// YAML 1.1 allows underscores as digit separators, as in 1_000.
bool is_digit_(char c) { return is_digit(c) || c == '_'; }

// True for an empty text, which suits an optional tail such as what follows the first digit of
// "7".
template <class Pred>
bool all_of(std::string_view text, Pred pred) {
    for (const char c : text) {
        if (!pred(c)) return false;
    }
    return true;
}

// The one-or-more form: it makes a bare prefix such as "0x" fail.
template <class Pred>
bool some_of(std::string_view text, Pred pred) {
    return !text.empty() && all_of(text, pred);
}

// Skips the leading characters that satisfy `pred`.
template <class Pred>
std::string_view skip(std::string_view text, Pred pred) {
    std::size_t at = 0;
    while (at < text.size() && pred(text[at])) ++at;
    return text.substr(at);
}

// [eE][-+]?[0-9]+ to the end.
bool is_exponent(std::string_view text) {
    // For the tail of "1e5" this sees "e5" and accepts; "e" or "e+" alone fail because at least
    // one digit must follow.
    if (text.empty() || (text[0] != 'e' && text[0] != 'E')) return false;
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return some_of(text, is_digit);
}

// (:[0-5]?[0-9])+ and what follows it: the rest after the last group.
std::optional<std::string_view> sexagesimal_groups(std::string_view text) {
    bool any = false;
    while (!text.empty() && text[0] == ':') {
        text.remove_prefix(1);
        const std::string_view rest = skip(text, is_digit);
        const std::size_t digits = text.size() - rest.size();
        // Two digits must stay below 60, so ":30:45.5" leaves ".5", while ":75", ":234" and a bare
        // ":" give nothing.
        if (digits == 0 || digits > 2 || (digits == 2 && text[0] > '5')) return std::nullopt;
        text = rest;
        any = true;
    }
    if (!any) return std::nullopt;
    return text;
}

// Between `min` and `max` leading digits, or nothing: the rest after them.
std::optional<std::string_view> digits(std::string_view text, std::size_t min, std::size_t max) {
    // The whole run of digits is measured, not cut off at max: with limits 4 and 4, "20240-" is
    // rejected rather than split after "2024".
    const std::string_view rest = skip(text, is_digit);
    const std::size_t count = text.size() - rest.size();
    if (count < min || count > max) return std::nullopt;
    return rest;
}

// A text after `prefix`, or nothing.
std::optional<std::string_view> after(std::optional<std::string_view> text, char prefix) {
    // Takes an optional so that a failed earlier step passes through, letting is_timestamp chain
    // its steps and test once at the end.
    if (!text || text->empty() || (*text)[0] != prefix) return std::nullopt;
    return text->substr(1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// [0-9]{4}-[0-9]{1,2}-[0-9]{1,2} with an optional time of day and zone.
bool is_timestamp(std::string_view text) {
    // For "2024-01-02" the rest shrinks to "-01-02", "-02" and then empty, which is a match. Only
    // the digit counts are checked, so "2024-99-99" matches too; such a text is merely quoted.
    auto rest = digits(text, 4, 4);
    rest = after(rest, '-');
    if (rest) rest = digits(*rest, 1, 2);
    rest = after(rest, '-');
    if (rest) rest = digits(*rest, 1, 2);
    if (!rest) return false;
    if (rest->empty()) return true;

    // ([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\.[0-9]*)?
    std::string_view time = *rest;
    if (time[0] == 'T' || time[0] == 't') {
        time.remove_prefix(1);
    } else {
        const std::string_view unblank = skip(time, is_blank);
        // Something other than a blank or a "T" follows the date, so "2024-01-02x" is no
        // timestamp.
        if (unblank.size() == time.size()) return false;
        time = unblank;
    }
    auto clock = digits(time, 1, 2);
    clock = after(clock, ':');
    if (clock) clock = digits(*clock, 2, 2);
    clock = after(clock, ':');
    if (clock) clock = digits(*clock, 2, 2);
    if (!clock) return false;
    // The fraction may have no digits at all, so "3:04:05." still matches.
    if (!clock->empty() && (*clock)[0] == '.') clock = skip(clock->substr(1), is_digit);

    // ([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?
    if (clock->empty()) return true;
    std::string_view zone = skip(*clock, is_blank);
    if (zone == "Z") return true;
    if (zone.empty() || (zone[0] != '-' && zone[0] != '+')) return false;
    // For " +1:30" the hours leave ":30" and the minutes leave nothing, a match. "+0130" fails,
    // because four digits in a row exceed the limit of two.
    auto hours = digits(zone.substr(1), 1, 2);
    if (!hours) return false;
    if (hours->empty()) return true;
    auto minutes = after(hours, ':');
    if (minutes) minutes = digits(*minutes, 2, 2);
    return minutes && minutes->empty();
}

// The forms after an optional sign.
bool is_unsigned_number(std::string_view t) {
    if (t.empty()) return false;
    const auto is_bin = [](char c) { return c == '0' || c == '1' || c == '_'; };
    const auto is_oct = [](char c) { return (c >= '0' && c <= '7') || c == '_'; };
    const auto is_hex = [](char c) { return base::text::is_hex_digit(c) || c == '_'; };
    if (t.starts_with("0b") && some_of(t.substr(2), is_bin)) return true;
    if (t.starts_with("0x") && some_of(t.substr(2), is_hex)) return true;
    // Covers both octal spellings, "0o17" and "017". A lone "0" leaves no digits after the prefix
    // and is caught by the next test.
    if (t[0] == '0' && some_of(t.substr(t.starts_with("0o") ? 2 : 1), is_oct)) return true;
    if (t == "0" || (t[0] >= '1' && t[0] <= '9' && all_of(t.substr(1), is_digit_))) return true;
    if (t == ".inf" || t == ".Inf" || t == ".INF") return true;

    // [0-9][0-9_]* then an exponent, sexagesimal groups, or a fraction.
    const std::string_view after_int = is_digit(t[0]) ? skip(t.substr(1), is_digit_) : t;
    // True when the text starts with a digit, since only then was something skipped.
    if (after_int.size() < t.size()) {
        if (is_exponent(after_int)) return true;
        if (const auto rest = sexagesimal_groups(after_int)) {
            // "12:30:45" is a base-60 integer in YAML 1.1, but that form may not start with 0, so
            // "08:30" is not matched. With a fraction, as in "1:30.5", a leading 0 is allowed.
            if (rest->empty() && t[0] != '0') return true;
            if (!rest->empty() && (*rest)[0] == '.' && all_of(rest->substr(1), is_digit_)) return true;
        }
    }
    // ([0-9][0-9_]*)?\.[0-9._]*([eE][-+]?[0-9]+)?
    if (!after_int.empty() && after_int[0] == '.') {
        // Further dots are accepted among the digits, so "1.2.3" and even "." count as numbers
        // here and get quoted.
        const std::string_view rest = skip(after_int.substr(1), [](char c) { return is_digit_(c) || c == '.'; });
        return rest.empty() || is_exponent(rest);
    }
    return false;
}

}  // namespace

bool plain_reads_as_non_string(std::string_view text) {
    // The null, boolean, integer, float and timestamp forms of YAML 1.1 and
    // of the 1.2 core schema, and the value and merge keys that some readers
    // refuse to load as a value at all, so that any common reader takes a
    // quoted text as a string.
    static constexpr std::string_view words[] = {
        "~",   "null", "Null", "NULL", "y",    "Y",     "yes",   "Yes",   "YES", "n",   "N",   "no",   "No",
        "NO",  "true", "True", "TRUE", "false", "False", "FALSE", "on",   "On",  "ON",  "off", "Off", "OFF",
        ".nan", ".NaN", ".NAN", "=", "<<",
    };
    // An empty plain scalar is read as null, so an empty string needs quotes.
    if (text.empty()) return true;
    for (const std::string_view word : words) {
        if (text == word) return true;
    }
    // Tested before the sign is removed, as are the words above: "-yes" is an ordinary string,
    // while "-.inf" and "+12" are recognised below as numbers. A lone "-" becomes empty here and
    // is reported as no number.
    if (is_timestamp(text)) return true;
    if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
    return is_unsigned_number(text);
}

}  // namespace base::yaml
