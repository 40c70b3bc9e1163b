#pragma once
// A received message's parsed values, owned from the parse to the free:
// however one is dropped (read into a tool's record, refused, answered,
// cancelled, left in a closed session, or unwound past by a failure), it is
// freed where its message's Disposal says, and what its parse was charged
// goes back only after the last of them is freed.
//
//   auto disposal = std::make_shared<const mcp::Disposal>(mcp::Disposal{.free = on_pool, .charge = kept});
//   mcp::MessageValue params(std::move(raw), disposal);
//   mcp::MessageValue arguments = params.take("arguments");  // freed on its own, the same way

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"

namespace mcp {

using Raw = base::json::Raw;

/// Where the parsed values of one message are read and freed, and what its
/// parse was charged. A large message's are read and freed on threads that
/// serve no connection, since reading a record out of a document of
/// millions of values, or freeing it, takes as long as its parse. A
/// transport makes one per message; without one, or without one of its
/// runners, that work runs where it is.
struct Disposal {
    /// Runs a job that frees values, off the I/O threads.
    std::function<void(std::move_only_function<void()>)> free;
    /// Runs a job that reads values into a record, and resumes the caller
    /// after it (take_arguments).
    std::function<boost::asio::awaitable<void>(std::move_only_function<void()>)> read;
    /// What the message's parse was charged (a transport's keeper): held by
    /// each of its values until it is freed, and by each copy of this
    /// Disposal, which the transport puts among the message's extensions, so
    /// that a request's context keeps it while the request is handled (what
    /// its tool read into a record took the arguments' place).
    std::shared_ptr<const void> charge;
    /// Whether the heap's free pages go back to the system as soon as the
    /// values `free` runs are freed, before the charge goes: for a large
    /// message, whose pages the heap would otherwise keep for a while,
    /// resident beside the next message built in another arena.
    bool give_back = false;
};

class MessageValue {
public:
    MessageValue() noexcept = default;
    /// `value`, freed as `disposal` asks; without one, where it is dropped.
    MessageValue(Raw value, std::shared_ptr<const Disposal> disposal = nullptr) noexcept  // NOLINT(google-explicit-constructor)
        : value_(std::move(value)), disposal_(std::move(disposal)) {}
    MessageValue(MessageValue&& other) noexcept = default;
    /// Frees what this held first.
    MessageValue& operator=(MessageValue&& other) noexcept;
    MessageValue(const MessageValue&) = delete;
    MessageValue& operator=(const MessageValue&) = delete;
    ~MessageValue() { reset(); }

    const Raw& operator*() const noexcept { return value_; }
    const Raw* operator->() const noexcept { return &value_; }
    /// The value to read from in place (a record read that moves its strings
    /// out): what is left stays owned here.
    Raw& value() noexcept { return value_; }

    /// The member `key` of an object, taken out as a value of the same
    /// message; null when there is none.
    MessageValue take(std::string_view key);

    const std::shared_ptr<const Disposal>& disposal() const noexcept { return disposal_; }

    /// Frees the value now, as its Disposal asks, and lets its charge go
    /// once that is done.
    void reset() noexcept;

private:
    Raw value_;
    std::shared_ptr<const Disposal> disposal_;
};

}  // namespace mcp
