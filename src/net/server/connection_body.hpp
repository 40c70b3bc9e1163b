#pragma once
// A request's body off its connection: read only when the router asks for
// it, at a pace, within the room the body budget has for it; and the
// answers that refuse a body (or a head) that cannot be taken in.

#include "net/server/body_budget.hpp"
#include "net/server/head_charge.hpp"
#include "net/server/http.hpp"
#include "net/server/read_buffer.hpp"
#include "net/server/request_parser.hpp"
#include "net/server/server_options.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace net::server {

/// 503 with Retry-After: the memory for bodies is taken for now. A refusal
/// at the bound (Response::refused_at_bound); each logs its kind's
/// rate-limited warning.
Response no_room_for_body();
/// 503 with Retry-After: the strangers' share is taken by large heads. As
/// no_room_for_body, a refusal at the bound, logged.
Response no_room_for_head();
/// 503 with Retry-After: memory could not be had.
Response out_of_memory();
/// 413: what a body builds could never be held within the budget.
Response built_too_large();
/// 503 with Retry-After: the server is ending the work in progress.
Response shutting_down();

/// The body could not be read: the peer went, or broke the framing.
class BodyUnread : public base::Error {
public:
    explicit BodyUnread(boost::system::error_code error);
    /// Whether the bytes that came are not HTTP, rather than too few.
    bool malformed() const;

private:
    boost::system::error_code error_;
};

/// A request's body on its connection, read at its pace and only when the
/// router asks for it, while there is room for it in the body budget: a
/// client that waits for 100 Continue is told to send it then. A body that
/// falls behind its pace, pauses too long or outlasts its time limit is
/// refused with 408; one with no room in the budget with no_room_for_body().
class ConnectionBody final : public BodySource {
public:
    /// Everything here outlives the body. `head_time` is when the head
    /// ended, from which the body's time limit counts.
    ConnectionBody(boost::beast::tcp_stream& stream, ReadBuffer& buffer, RequestParser& parser,
                   const ServerOptions& options, BodyBudget::Hold& hold, HeadCharge& head_charge,
                   std::chrono::steady_clock::time_point head_time)
        : stream_(stream),
          buffer_(buffer),
          parser_(parser),
          options_(options),
          hold_(hold),
          head_charge_(head_charge),
          head_time_(head_time) {}

    boost::asio::awaitable<std::optional<BodyText>> read(const Request& request) override;

private:
    // An HTTP/1.0 client knows no 100 Continue: it sends the body anyway.
    bool expects_continue(const Request& request) const;

    boost::beast::tcp_stream& stream_;
    ReadBuffer& buffer_;
    RequestParser& parser_;
    const ServerOptions& options_;
    BodyBudget::Hold& hold_;
    HeadCharge& head_charge_;
    std::chrono::steady_clock::time_point head_time_;
};

/// What a request's handler builds from its body, charged beside the body
/// to the same part of the budget (a hold of its own, vouched for as the
/// body is, which what is built may keep past the exchange), and its parse
/// run on the server's messages pool.
class ConnectionBodyWork final : public BodyWork {
public:
    /// Everything here but the budget outlives the work; `body` is the
    /// body's own hold. Once `ending_work` is set, a parse is refused with
    /// shutting_down(): one waiting for a thread as it gets one, one under
    /// way as it next grows.
    ConnectionBodyWork(std::shared_ptr<BodyBudget> budget, const BodyBudget::Hold& body, const Request& request,
                       const ServerOptions& options, const std::atomic<bool>& ending_work)
        : budget_(std::move(budget)), body_(body), request_(request), options_(options), ending_work_(ending_work) {}

    void charge(std::size_t bytes) override;
    std::shared_ptr<const void> keep() override;
    std::shared_ptr<HeldBeside> beside() override;
    boost::asio::awaitable<void> off_loop(std::move_only_function<void()> job) override;

private:
    // The hold, made when first charged or kept: most requests build nothing.
    BodyBudget::Hold& built();

    std::shared_ptr<BodyBudget> budget_;
    std::shared_ptr<KeptHold> built_;
    const BodyBudget::Hold& body_;
    const Request& request_;
    const ServerOptions& options_;
    const std::atomic<bool>& ending_work_;
};

}  // namespace net::server
