#pragma once
// The engine level of the HTTP client (libcurl's multi handle): one part of
// an HttpEngine, on one loop's strand, with its connection cache, timer and
// socket table, and the transfers it runs.

#include "net/client/curl.hpp"
#include "net/client/socket_table.hpp"
#include "net/client/transfer.hpp"
#include "net/failure_run.hpp"
#include "net/http_client.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <unordered_map>
#include <utility>

namespace net {

// The curl multi handle and everything it drives. All of it is touched only
// on the strand; handlers hold it by shared pointer, so it outlives them.
struct HttpEngine::Part : std::enable_shared_from_this<HttpEngine::Part> {
    Part(const boost::asio::any_io_executor& executor, EngineOptions options, long idle_limit,
         std::shared_ptr<FailureRun> shortages);
    ~Part();

    /// On the strand, at the first request, and the first after a fault.
    /// Throws when libcurl cannot be set up.
    void open();
    /// Ends the multi handle, its transfers and its cached connections.
    void drop_multi();

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*);
    /// A socket libcurl opened itself could not be watched for want of
    /// descriptors: only its transfer fails, as if a socket of its own could
    /// not be opened, rather than every transfer of the multi handle, as an
    /// error from the socket callback would. False for other failures.
    bool fail_for_shortage(CURL* easy, const boost::system::error_code& failure);
    static int on_timer(CURLM*, long timeout_ms, void* user);
    /// The multi handle's own callbacks, whose failure libcurl takes as the
    /// end of every transfer it runs: caught into `fault`, answered -1.
    int watch_socket(CURL* easy, curl_socket_t fd, int what);
    void set_timer(long timeout_ms);
    /// Once libcurl has returned: when one of its callbacks failed, every
    /// transfer of the part fails with that, as libcurl has ended them, and
    /// the multi handle goes with its connections.
    void end_on_fault();

    /// Curl needs nothing from the socket for now (an idle connection, say):
    /// it stays registered, unwaited for.
    void stop(client::SocketWatch& watch);
    void arm(const std::shared_ptr<client::SocketWatch>& watch, curl_socket_t fd);
    void ready(const std::shared_ptr<client::SocketWatch>& watch, curl_socket_t fd, int direction,
               boost::system::error_code ec);
    void act(curl_socket_t fd, int mask);
    void collect_finished();

    void start(std::unique_ptr<client::Transfer> transfer);
    /// The transfer out of the multi handle, or null when it is no longer there.
    std::unique_ptr<client::Transfer> take(std::uint64_t id);
    void finish(std::uint64_t id, CURLcode code);
    void cancel(std::uint64_t id);
    void close();

    /// Hands the transfer to the strand and completes the caller's handler
    /// on the caller's own executor.
    template <class Token>
    auto perform(std::unique_ptr<client::Transfer> transfer, Token&& token) {
        namespace asio = boost::asio;
        return asio::async_initiate<Token, void(boost::system::error_code, client::Outcome)>(
            [this](auto handler, std::unique_ptr<client::Transfer> transfer) {
                auto work = asio::prefer(asio::get_associated_executor(handler, strand),
                                         asio::execution::outstanding_work.tracked);
                auto slot = asio::get_associated_cancellation_slot(handler);
                transfer->id = next_id.fetch_add(1);
                if (slot.is_connected()) {
                    slot.assign([weak = weak_from_this(), id = transfer->id](asio::cancellation_type) {
                        if (auto self = weak.lock()) {
                            asio::post(self->strand, [self, id] { self->cancel(id); });
                        }
                    });
                }
                transfer->complete = [handler = std::move(handler), work = std::move(work)](
                                         boost::system::error_code ec, client::Outcome outcome) mutable {
                    asio::post(work, asio::append(std::move(handler), ec, std::move(outcome)));
                };
                asio::post(strand, [self = shared_from_this(), transfer = std::move(transfer)]() mutable {
                    self->start(std::move(transfer));
                });
            },
            token, std::move(transfer));
    }

    const EngineOptions options;
    const long idle_limit;
    /// The whole engine's run of descriptor shortages.
    const std::shared_ptr<FailureRun> shortages;
    const boost::asio::execution_context* loop;  ///< where the strand runs
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    client::SocketTable sockets;
    client::Multi multi;
    std::unordered_map<std::uint64_t, std::unique_ptr<client::Transfer>> transfers;
    std::atomic<std::uint64_t> next_id{1};
    /// What a socket or timer callback threw, until end_on_fault.
    std::exception_ptr fault;
    bool closed = false;
};

}  // namespace net
