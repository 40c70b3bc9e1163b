#pragma once
// Structured logging: events with a target, a level, a message and typed
// fields; spans whose fields show on the events inside them; a per-target
// filter; text or JSON-lines output, one write per event, each text in it
// cut at max_value_bytes.
//
//   namespace log = base::log;   // inside a namespace: ::log is the libm function
//   log::info("pellox::server", "tool call succeeded", {{"elapsed_ms", ms}});
//   auto span = log::span(log::Level::info, "pellox::server", "tool",
//                         {{"name", tool}, {"user", log::empty}});
//   auto entered = span.enter();   // events on this thread now sit inside it
//   log::Span::current().record("user", "single");
//
// The current span is per thread. A coroutine must not keep an Entered guard
// across a suspension: it would stay current on a thread that runs other work
// and be restored on the wrong one. Its executor enters the span around each
// resumption instead (net::SpanExecutor, net/span_executor.hpp), so the span
// follows the coroutine from thread to thread; work handed to another thread
// takes Span::current() along and enters it there.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base::log {

/// From least to most verbose.
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

/// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

/// The environment variable that holds filter directives.
inline constexpr std::string_view filter_variable = "QORM_LOG";

/// The most bytes a text (a message, a field's value, a span field's value)
/// takes in a line as written, escapes included: a longer one is cut between
/// whole UTF-8 sequences and escapes, and "…[+N bytes]" tells how many bytes
/// of it were left out. So a line stays within a few KiB whatever it carries.
inline constexpr std::size_t max_value_bytes = 1024;

/// Marks a span field that is declared now and recorded later.
struct Empty {};
inline constexpr Empty empty{};

/// A field value as given by the caller; a string is borrowed, so it must
/// outlive the call that takes it (events copy what they keep).
class Value {
public:
    using Storage = std::variant<Empty, std::string_view, std::int64_t, std::uint64_t, double, bool>;

    Value(Empty) {}
    Value(std::string_view text) : storage_(text) {}
    Value(const std::string& text) : storage_(std::string_view(text)) {}
    Value(const char* text) : storage_(std::string_view(text)) {}
    template <std::same_as<bool> B>
    Value(B flag) : storage_(flag) {}
    template <std::signed_integral I>
        requires(!std::same_as<I, bool>)
    Value(I number) : storage_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral U>
        requires(!std::same_as<U, bool>)
    Value(U number) : storage_(static_cast<std::uint64_t>(number)) {}
    template <std::floating_point F>
    Value(F number) : storage_(static_cast<double>(number)) {}

    const Storage& storage() const { return storage_; }

private:
    Storage storage_;
};

/// One named field of an event or a span.
struct Field {
    std::string_view name;
    Value value;
};

using Fields = std::initializer_list<Field>;

/// Which events pass: `target=level` directives separated by commas. A bare
/// level covers every target; a bare target allows all levels for it; `off`
/// silences. An event passes when the directive with the longest target that
/// begins its target allows its level (for the same target the last one wins);
/// an event that no directive covers is dropped.
class Filter {
public:
    /// Passes nothing.
    Filter() = default;

    /// The directives in `text`, or none when any item is malformed. An empty
    /// text is valid and passes nothing.
    static std::optional<Filter> parse(std::string_view text);

    bool enabled(Level level, std::string_view target) const;

    /// The most verbose level that any directive allows; none when nothing passes.
    std::optional<Level> max_level() const;

private:
    struct Directive {
        std::string target;      ///< empty: every target
        std::uint8_t most = 0;   ///< the most verbose Level allowed, 0 for off
    };
    std::vector<Directive> directives_;  ///< longest target first
};

/// Where formatted events go: each call receives one whole event, newline included.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(std::string_view record) = 0;
};

/// Writes each record to a file descriptor with one write(2) (more only when
/// the kernel takes part of it); standard error by default.
class FdSink : public Sink {
public:
    explicit FdSink(int fd = 2) : fd_(fd) {}
    void write(std::string_view record) override;

private:
    int fd_;
    std::mutex mutex_;
};

/// Keeps every record in memory, for tests.
class CaptureSink : public Sink {
public:
    void write(std::string_view record) override;
    /// The records, one per event, in the order written.
    std::vector<std::string> records() const;
    /// All records joined.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

enum class Format { text, json };

namespace detail {
struct Logger;
struct SpanData;
}  // namespace detail

using Clock = std::chrono::system_clock::time_point (*)();

struct Config {
    Filter filter;
    Format format = Format::text;
    /// Colour codes in text lines (JSON lines never carry them).
    bool ansi = false;
    /// Null means standard error.
    std::shared_ptr<Sink> sink;
    /// Null means the system clock.
    Clock clock = nullptr;
};

/// Installs the process-wide logger. False when one is already installed;
/// the first stays in force.
bool install(Config config);

/// Puts a logger in force for its lifetime and restores the previous one at
/// the end (tests). Events still running on other threads when it ends must
/// have finished before its sink goes away.
class ScopedLogger {
public:
    explicit ScopedLogger(Config config);
    ~ScopedLogger();
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;

private:
    const detail::Logger* previous_;
};

/// Whether an event of `level` for `target` would be written: check it before
/// computing costly fields.
bool enabled(Level level, std::string_view target);

/// Writes one event when the filter lets it through.
void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
    event(Level::trace, target, message, fields);
}

class Span;

/// Keeps a span current on this thread until it ends; restores the one
/// current before.
class [[nodiscard]] Entered {
public:
    Entered(Entered&& other) noexcept;
    Entered& operator=(Entered&&) = delete;
    ~Entered();

private:
    friend class Span;
    Entered(std::shared_ptr<detail::SpanData> span, bool active);
    std::shared_ptr<detail::SpanData> previous_;
    bool active_;
};

/// A named scope with fields. A disabled span (its level filtered out, or
/// default-constructed) does nothing: entering it leaves the current span as
/// it was, and recording on it is ignored.
class Span {
public:
    Span() = default;

    bool is_enabled() const { return data_ != nullptr; }

    /// Sets a field's value, replacing an earlier one or the declared empty value.
    void record(std::string_view name, Value value) const;

    /// Makes this span the current one on this thread.
    Entered enter() const;

    /// The span current on this thread (disabled when none).
    static Span current();

    /// Whether both handles name the same span (two disabled ones do).
    bool same_as(const Span& other) const { return data_ == other.data_; }

private:
    friend Span span(Level, std::string_view, std::string_view, Fields);
    explicit Span(std::shared_ptr<detail::SpanData> data) : data_(std::move(data)) {}
    std::shared_ptr<detail::SpanData> data_;
};

/// A new span whose parent is the current span; disabled when the filter
/// rejects `level` for `target`.
Span span(Level level, std::string_view target, std::string_view name, Fields fields = {});

}  // namespace base::log
