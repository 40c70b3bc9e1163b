/*
 * Filters events by level and target, formats those that pass as text or JSON lines, and hands
 * each line to a sink in one call. An event loads the current logger through an atomic pointer
 * without taking the registry lock; only installing or swapping loggers takes it. Spans are shared
 * nodes linked to their parents, and a thread-local pointer names the innermost one entered, from
 * which the formatters walk outwards. Entering a span or installing a scoped logger saves the
 * previous pointer and puts it back on destruction, so such guards must end in the reverse order
 * of their creation.
 */
#include "base/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "base/text.hpp"

namespace base::log {

namespace detail {

// Filled in completely by make_logger before its pointer is published, and from then on read
// through a pointer to const, so events need no lock to use it.
struct Logger {
    Filter filter;
    Format format = Format::text;
    bool ansi = false;
    std::shared_ptr<Sink> sink;
    Clock clock = nullptr;
    std::uint8_t most = 0;  ///< fast rejection before the per-target look-up
};

using OwnedValue = std::variant<Empty, std::string, std::int64_t, std::uint64_t, double, bool>;

// A span outlives the call that created it, so its fields own their text instead of viewing the
// caller's.
struct OwnedField {
    std::string name;
    OwnedValue value;
};

// The name and parent are set before the span is shared and do not change later, so they are read
// without the mutex; only the fields need it. Owning the parent keeps the whole chain of ancestors
// alive while an inner span exists.
struct SpanData {
    std::string name;
    std::shared_ptr<SpanData> parent;
    mutable std::mutex mutex;  ///< fields may be recorded while another thread logs inside
    std::vector<OwnedField> fields;
};

}  // namespace detail

namespace {

using detail::Logger;
using detail::OwnedValue;
using detail::SpanData;

// Loggers are never freed once made, so an event that loaded the pointer can
// finish with it while another thread swaps in a new one.
std::mutex registry_mutex;
// Guarded by registry_mutex. The unique_ptr keeps each logger at a fixed address when the vector
// grows, which the published raw pointers depend on.
std::vector<std::unique_ptr<Logger>> registry;
std::atomic<const Logger*> current_logger{nullptr};
// Guarded by registry_mutex. A non-null current_logger would not do in its place, because
// ScopedLogger sets that too.
bool installed = false;

// The innermost span entered on this thread, or null outside any. A new thread starts with none
// and does not inherit its creator's.
thread_local std::shared_ptr<SpanData> current_span;

// The caller must hold registry_mutex, as this appends to the registry.
const Logger* make_logger(Config config) {
    auto logger = std::make_unique<Logger>();
    // Has to be read before the filter is moved away on the next line.
    logger->most = config.filter.max_level() ? static_cast<std::uint8_t>(*config.filter.max_level()) : 0;
    logger->filter = std::move(config.filter);
    logger->format = config.format;
    // Colour codes are kept out of JSON lines even when the configuration asks for them.
    logger->ansi = config.ansi && config.format == Format::text;
    // Without a configured sink, records go to descriptor 2, standard error.
    logger->sink = config.sink ? std::move(config.sink) : std::make_shared<FdSink>(2);
    logger->clock = config.clock;
    registry.push_back(std::move(logger));
    return registry.back().get();
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

/// 0 for off, else the Level's number; none when `word` names no level.
std::optional<std::uint8_t> parse_level(std::string_view word) {
    static constexpr std::pair<std::string_view, std::uint8_t> names[] = {
        {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5},
    };
    for (const auto& [name, value] : names) {
        if (text::equals_ignore_ascii_case(word, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Rejecting blanks, commas and '=' keeps a malformed directive from being taken for a target name.
bool is_target(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-' || c == '.';
    });
}

// ---- formatting -------------------------------------------------------------

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::error: return "\x1b[31m";
        case Level::warn: return "\x1b[33m";
        case Level::info: return "\x1b[32m";
        case Level::debug: return "\x1b[34m";
        case Level::trace: return "\x1b[35m";
    }
    return "";
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 microsecond gives 0
    // seconds and -1, corrected to -1 seconds and 999999, which prints as 23:59:59.999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // The reentrant form is needed because several threads may format events at once.
    gmtime_r(&whole, &utc);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

void append_json_escaped(std::string& out, std::string_view s) {
    text::append_escaped(out, s, text::Escapes::json);
}

void append_debug_escaped(std::string& out, std::string_view s) {
    text::append_escaped(out, s, text::Escapes::debug);
}

// Has the signature append_bounded expects, so a message in a text line gets the UTF-8 repair and
// the length bound without escapes.
void append_unescaped(std::string& out, std::string_view s) { out += s; }

/// The most bytes an escape writes for one byte ("\u001f", "\u{1f}").
constexpr std::size_t max_escape_bytes = 6;

/// A text as it goes out, written by `escape`: always valid UTF-8 (each
/// invalid subpart as U+FFFD), its written form kept to max_value_bytes. A
/// longer one is written one whole sequence at a time up to the bound, so
/// the cut splits neither a sequence nor an escape, and the mark after it
/// names the bytes of `raw` left out.
void append_bounded(std::string& out, std::string_view raw, void (*escape)(std::string&, std::string_view)) {
    // A text this short cannot exceed the bound even if every byte is escaped, so it is written in
    // one go. Were the bound 600, a text of 100 bytes would pass here and one of 101 would go
    // through the loop.
    if (raw.size() * max_escape_bytes <= max_value_bytes) {
        if (text::is_valid_utf8(raw)) {
            escape(out, raw);
        } else {
            escape(out, text::from_utf8_lossy(raw));
        }
        return;
    }
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::size_t start = out.size();
    std::size_t at = 0;
    while (at < raw.size()) {
        const auto step = text::decode_utf8_at(raw, at);
        const std::size_t before = out.size();
        escape(out, step.valid ? raw.substr(at, step.length) : replacement);
        // The written length is known only after escaping, so the sequence is written first and
        // taken back if it went over. The break comes before the advance, which leaves `at` on the
        // first sequence dropped.
        if (out.size() - start > max_value_bytes) {
            out.resize(before);
            break;
        }
        at += step.length;
    }
    // A long text with few escapes can still fit; then `at` has reached the end and no mark is
    // added.
    if (at < raw.size()) {
        out += text::cut_mark(raw.size() - at);
    }
}

void append_json_string(std::string& out, std::string_view raw) {
    out += '"';
    append_bounded(out, raw, append_json_escaped);
    out += '"';
}

/// A string field in a text line: quoted, with anything that could break the
/// line or fake another field escaped.
void append_quoted(std::string& out, std::string_view raw) {
    out += '"';
    append_bounded(out, raw, append_debug_escaped);
    out += '"';
}

bool is_empty(const Value::Storage& v) { return std::holds_alternative<Empty>(v); }
bool is_empty(const OwnedValue& v) { return std::holds_alternative<Empty>(v); }

// Serves both the borrowed values of an event and the owned values of a span, which is why it
// accepts string_view as well as string.
template <class Variant>
void append_value(std::string& out, const Variant& value, bool json) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Empty>) {
                out += json ? "null" : "";
            } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
                json ? append_json_string(out, v) : append_quoted(out, v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON cannot express NaN or the infinities; a text line prints them as fmt does.
                if (json && !std::isfinite(v)) {
                    out += "null";
                } else {
                    fmt::format_to(std::back_inserter(out), "{}", v);
                }
            } else {
                fmt::format_to(std::back_inserter(out), "{}", v);
            }
        },
        value);
}

void append_text_field(std::string& out, std::string_view name, const auto& value, bool ansi) {
    if (ansi) {
        out += italic;
        out += name;
        out += reset;
        out += dim;
        out += '=';
        out += reset;
    } else {
        out += name;
        out += '=';
    }
    append_value(out, value, false);
}

void append_json_key(std::string& out, std::string_view name) {
    append_json_string(out, name);
    out += ':';
}

/// The spans the event is inside, outermost first.
std::vector<const SpanData*> span_chain() {
    // The raw pointers stay valid while this thread formats: current_span owns the innermost span
    // and each span owns its parent. The walk runs from the inside out, hence the reversal.
    std::vector<const SpanData*> chain;
    for (const SpanData* at = current_span.get(); at != nullptr; at = at->parent.get()) {
        chain.push_back(at);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void append_text_span(std::string& out, const SpanData& span, bool ansi) {
    if (ansi) {
        out += bold;
        out += span.name;
        out += reset;
    } else {
        out += span.name;
    }
    // Held while the fields are read, since Span::record may change them from another thread.
    std::lock_guard lock(span.mutex);
    bool first = true;
    for (const auto& field : span.fields) {
        if (is_empty(field.value)) {
            continue;
        }
        // The brace is opened at the first field that has a value, so a span whose fields are all
        // empty prints just its name. With values it reads like request{id=7 user="ann"}.
        if (first) {
            out += ansi ? fmt::format("{}{{{}", bold, reset) : std::string("{");
            first = false;
        } else {
            out += ' ';
        }
        append_text_field(out, field.name, field.value, ansi);
    }
    if (!first) {
        out += ansi ? fmt::format("{}}}{}", bold, reset) : std::string("}");
    }
}

void append_json_span(std::string& out, const SpanData& span) {
    out += '{';
    {
        std::lock_guard lock(span.mutex);
        for (const auto& field : span.fields) {
            if (is_empty(field.value)) {
                continue;
            }
            append_json_key(out, field.name);
            append_value(out, field.value, true);
            // A trailing comma is valid here because "name" always follows the fields.
            out += ',';
        }
    }
    append_json_key(out, "name");
    append_json_string(out, span.name);
    out += '}';
}

// After the timestamp, an info event "done" with rows=3, inside span load within span request,
// reads " INFO request{id=7}:load: done rows=3". Each span is followed by a colon, and one blank
// separates the chain from the message.
std::string format_text(const Logger& logger, std::chrono::system_clock::time_point when, Level level,
                        std::string_view message, Fields fields) {
    const bool ansi = logger.ansi;
    std::string out;
    out.reserve(160);
    if (ansi) {
        out += dim;
    }
    append_timestamp(out, when);
    if (ansi) {
        out += reset;
    }
    out += ' ';
    // Padding on the left to five characters, the length of ERROR, DEBUG and TRACE, keeps the
    // columns aligned. The padding is done before colour codes are added, as those would count
    // towards the width.
    const auto name = fmt::format("{:>5}", level_name(level));
    if (ansi) {
        out += level_colour(level);
        out += name;
        out += reset;
    } else {
        out += name;
    }
    out += ' ';
    const auto chain = span_chain();
    for (const SpanData* span : chain) {
        append_text_span(out, *span, ansi);
        if (ansi) {
            out += dim;
            out += ':';
            out += reset;
        } else {
            out += ':';
        }
    }
    if (!chain.empty()) {
        out += ' ';
    }
    append_bounded(out, message, append_unescaped);
    for (const auto& field : fields) {
        if (is_empty(field.value.storage())) {
            continue;
        }
        out += ' ';
        append_text_field(out, field.name, field.value.storage(), ansi);
    }
    out += '\n';
    return out;
}

std::string format_json(std::chrono::system_clock::time_point when, Level level, std::string_view message,
                        Fields fields) {
    std::string out;
    out.reserve(200);
    out += R"({"timestamp":")";
    append_timestamp(out, when);
    out += R"(","level":")";
    out += level_name(level);
    // The message is always the first member, so each later field can put its comma in front
    // without a test.
    out += R"(","fields":{"message":)";
    append_json_string(out, message);
    for (const auto& field : fields) {
        if (is_empty(field.value.storage())) {
            continue;
        }
        out += ',';
        append_json_key(out, field.name);
        append_value(out, field.value.storage(), true);
    }
    out += '}';
    const auto chain = span_chain();
    if (!chain.empty()) {
        out += R"(,"span":)";
        // The innermost span is written here and again as the last entry of "spans". Each writing
        // takes the span's lock separately, so a field recorded in between can show up in the
        // second alone.
        append_json_span(out, *chain.back());
        out += R"(,"spans":[)";
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            append_json_span(out, *chain[i]);
        }
        out += ']';
    }
    out += "}\n";
    return out;
}

// Borrowed text is copied into a string; the other alternatives hold no reference and are passed
// on as they are.
OwnedValue to_owned(const Value& value) {
    return std::visit(
        [](const auto& v) -> OwnedValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string_view>) {
                return std::string(v);
            } else {
                return v;
            }
        },
        value.storage());
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

// ---- filter -----------------------------------------------------------------

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    // Reads directives separated by commas: "info,net=debug,db" sets info for every target, debug
    // for those beginning with net, and all levels for those beginning with db. Blank items are
    // skipped, so a blank text yields a filter that enables nothing. One malformed item rejects
    // the whole text.
    while (true) {
        const auto comma = text.find(',');
        const auto item = trim_blanks(text.substr(0, comma));
        if (!item.empty()) {
            Directive directive;
            const auto equals = item.find('=');
            if (equals == std::string_view::npos) {
                // Level names win over target names, so a target called debug can only be named
                // with an explicit level, as in "debug=trace".
                if (const auto level = parse_level(item)) {
                    directive.most = *level;
                } else if (is_target(item)) {
                    directive.target = std::string(item);
                    directive.most = static_cast<std::uint8_t>(Level::trace);
                } else {
                    return std::nullopt;
                }
            } else {
                const auto target = trim_blanks(item.substr(0, equals));
                const auto level = parse_level(trim_blanks(item.substr(equals + 1)));
                if (!is_target(target) || !level) {
                    return std::nullopt;
                }
                directive.target = std::string(target);
                directive.most = *level;
            }
            // A later directive for the same target replaces the earlier one, so each target
            // occurs once.
            std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == directive.target; });
            filter.directives_.push_back(std::move(directive));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    // Longest target first lets enabled() stop at its first match, which is then the most specific
    // one. A bare level has an empty target, matches everything and so sorts last.
    std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

// The first matching directive decides alone, even when it refuses: with "info,net=off" an error
// from net::http is dropped, because 1 is not <= 0. Matching is by plain prefix, so net also
// covers network. A target that matches no directive is disabled.
bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& directive : directives_) {
        if (target.starts_with(directive.target)) {
            return static_cast<std::uint8_t>(level) <= directive.most;
        }
    }
    return false;
}

// An upper bound over all targets, which make_logger keeps as the quick test; a level at or below
// it may still be refused for a given target.
std::optional<Level> Filter::max_level() const {
    std::uint8_t most = 0;
    for (const auto& directive : directives_) {
        most = std::max(most, directive.most);
    }
    if (most == 0) {
        return std::nullopt;
    }
    return static_cast<Level>(most);
}

// ---- sinks ------------------------------------------------------------------

void FdSink::write(std::string_view record) {
    // Held until the whole record is out, so that records sent through this sink by different
    // threads do not mix when a write is partial.
    std::lock_guard lock(mutex_);
    while (!record.empty()) {
        const auto written = ::write(fd_, record.data(), record.size());
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere left to report a failing log stream
        }
        // write may accept only part of the record; the loop goes on with the rest.
        record.remove_prefix(static_cast<std::size_t>(written));
    }
}

void CaptureSink::write(std::string_view record) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
}

std::vector<std::string> CaptureSink::records() const {
    // The copy is made under the lock, so the caller gets a snapshot that later writes do not
    // touch.
    std::lock_guard lock(mutex_);
    return records_;
}

std::string CaptureSink::text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& record : records_) {
        all += record;
    }
    return all;
}

// ---- installation -----------------------------------------------------------

bool install(Config config) {
    std::lock_guard lock(registry_mutex);
    // Only the first call takes effect; later ones return false and drop their configuration.
    if (installed) {
        return false;
    }
    installed = true;
    // The release store pairs with the acquire load in logger_for, so a thread that sees the
    // pointer also sees the finished logger.
    current_logger.store(make_logger(std::move(config)), std::memory_order_release);
    return true;
}

// Replaces the logger for the whole process, not just for this thread, until the object is
// destroyed.
ScopedLogger::ScopedLogger(Config config) {
    std::lock_guard lock(registry_mutex);
    previous_ = current_logger.load(std::memory_order_acquire);
    current_logger.store(make_logger(std::move(config)), std::memory_order_release);
}

ScopedLogger::~ScopedLogger() {
    std::lock_guard lock(registry_mutex);
    // The logger being replaced stays in the registry, so an event on another thread that has
    // already loaded it can finish.
    current_logger.store(previous_, std::memory_order_release);
}

// ---- events -----------------------------------------------------------------

namespace {

const Logger* logger_for(Level level, std::string_view target) {
    const Logger* logger = current_logger.load(std::memory_order_acquire);
    // The comparison with most rejects without walking the directives. With "info,net=debug" most
    // is 4: a trace event stops here, while a debug event for db passes this test and is refused
    // by the filter. Null means the event is not wanted or no logger is set.
    if (logger == nullptr || static_cast<std::uint8_t>(level) > logger->most ||
        !logger->filter.enabled(level, target)) {
        return nullptr;
    }
    return logger;
}

}  // namespace

bool enabled(Level level, std::string_view target) { return logger_for(level, target) != nullptr; }

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
    const Logger* logger = logger_for(level, target);
    if (logger == nullptr) {
        return;
    }
    try {
        // A configured clock takes the place of the system clock, which allows fixed timestamps.
        const auto when = logger->clock ? logger->clock() : std::chrono::system_clock::now();
        const auto record = logger->format == Format::json ? format_json(when, level, message, fields)
                                                           : format_text(*logger, when, level, message, fields);
        logger->sink->write(record);
    } catch (...) {
        // Logging never makes the caller fail; out of memory here leaves no better place to say so.
    }
}

// ---- spans ------------------------------------------------------------------

Entered::Entered(std::shared_ptr<SpanData> span, bool active) : active_(active) {
    // An inactive guard, made from a span without data, leaves the thread's current span alone
    // both here and on destruction.
    if (active_) {
        previous_ = std::exchange(current_span, std::move(span));
    }
}

// Clearing the source's flag hands over the duty to restore, so the previous span is put back once
// and not twice.
Entered::Entered(Entered&& other) noexcept
    : previous_(std::move(other.previous_)), active_(std::exchange(other.active_, false)) {}

// Writes the thread-local of the thread it runs on, so the guard must be destroyed on the thread
// that entered the span.
Entered::~Entered() {
    if (active_) {
        current_span = std::move(previous_);
    }
}

void Span::record(std::string_view name, Value value) const {
    if (!data_) {
        return;
    }
    // Converted before locking, so copying the text does not hold up a thread that is formatting
    // this span.
    auto owned = to_owned(value);
    std::lock_guard lock(data_->mutex);
    for (auto& field : data_->fields) {
        if (field.name == name) {
            // A name already present keeps its position and takes the new value; a new name goes
            // to the end. Recording an empty value hides the field, since the formatters skip
            // those.
            field.value = std::move(owned);
            return;
        }
    }
    data_->fields.push_back({std::string(name), std::move(owned)});
}

Entered Span::enter() const { return Entered(data_, data_ != nullptr); }

Span Span::current() { return Span(current_span); }

Span span(Level level, std::string_view target, std::string_view name, Fields fields) {
    // The filter is consulted once, at creation. A disabled span allocates nothing and entering it
    // changes nothing, so spans created inside it get the nearest enabled span around it as
    // parent.
    if (!enabled(level, target)) {
        return Span();
    }
    auto data = std::make_shared<SpanData>();
    data->name = std::string(name);
    // The parent is the span current when this one is created, not when it is entered, so entering
    // it elsewhere still shows the original ancestors.
    data->parent = current_span;
    data->fields.reserve(fields.size());
    for (const auto& field : fields) {
        data->fields.push_back({std::string(field.name), to_owned(field.value)});
    }
    return Span(std::move(data));
}

}  // namespace base::log
