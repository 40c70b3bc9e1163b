#include "net/server/server.hpp"

#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "net/async_queue.hpp"
#include "net/drain.hpp"
#include "net/failure_run.hpp"
#include "net/peer_address.hpp"
#include "net/server/body_budget.hpp"
#include "net/server/connection.hpp"
#include "net/server/layers.hpp"
#include "net/strand.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace net::server {
namespace {

// The HTTP layer's one target, so that what the listener reports (a
// refused connection, a failed handler) reaches the service's log as its
// request tracing does.
constexpr std::string_view log_target = http_log_target;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(ConnectionExecutors loops, Router r, ServerOptions o)
        : connection_executor(std::move(loops)),
          executor(connection_executor()),
          acceptor(strand_on(executor)),
          router(std::move(r)),
          options(std::move(o)),
          budget(std::make_shared<BodyBudget>(options.max_body_memory)),
          context{router, options, budget, stopping, ending_work} {}

    // Listens again should the accept loop's task be dropped unfinished:
    // asio drops a task that it has no memory to resume, and the listener
    // would be gone for good.
    struct Relisten {
        std::shared_ptr<State> state;
        bool finished = false;
        ~Relisten() {
            if (finished || state->stopping) return;
            try {
                asio::co_spawn(state->acceptor.get_executor(), state->accept_loop(), asio::detached);
                base::log::warn(log_target, "the listener's task was dropped for want of memory; listening again");
            } catch (...) {
                base::log::error(log_target, "the listener's task was dropped for want of memory; no longer listening");
            }
        }
    };

    asio::awaitable<void> accept_loop() {
        Relisten relisten{shared_from_this()};
        AdmitRuns runs;
        FailureRun out_of_descriptors;
        FailureRun out_of_memory;
        asio::steady_timer pause(acceptor.get_executor());
        while (!stopping) {
            // Even the accept needs memory: when it cannot be had, the
            // listener waits a moment and goes on, as for descriptors.
            std::optional<std::tuple<error_code, tcp::socket>> accepted;
            try {
                accepted.emplace(co_await acceptor.async_accept(strand_on(connection_executor()), use_tuple));
            } catch (const std::bad_alloc&) {
                if (out_of_memory.starts()) base::log::warn(log_target, "out of memory; pausing accepts");
            }
            if (!accepted) {
                co_await pause_briefly(pause);
                continue;
            }
            out_of_memory.ended();
            auto& [error, socket] = *accepted;
            if (error) {
                if (stopping || error == asio::error::operation_aborted) break;
                if (error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system) {
                    // Retrying at once would spin until a descriptor frees up.
                    if (out_of_descriptors.starts()) {
                        base::log::warn(log_target, "out of file descriptors; pausing accepts",
                                        {{"error", error.message()}});
                    }
                    co_await pause_briefly(pause);
                } else {
                    base::log::warn(log_target, "accepting a connection failed", {{"error", error.message()}});
                }
                continue;
            }
            out_of_descriptors.ended();
            try {
                start_serving(std::move(socket), runs);
            } catch (const std::exception& failure) {
                // Memory for the connection could not be had: it closes,
                // and the listener goes on.
                base::log::error(log_target, "could not start serving a connection", {{"error", failure.what()}});
            }
        }
        relisten.finished = true;
    }

    // 100 ms, or none when not even the wait can be had.
    static asio::awaitable<void> pause_briefly(asio::steady_timer& pause) {
        try {
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(use_tuple);
        } catch (const std::bad_alloc&) {
            // The accept is tried again at once, its failure logged already.
        }
    }

    /// What admitting connections logs once a run: room made.
    struct AdmitRuns {
        FailureRun making_room;
    };

    void start_serving(tcp::socket socket, AdmitRuns& runs) {
        Admission admission = Admission::taken;
        auto connection = admit(std::move(socket), admission);
        if (admission == Admission::over_share) {
            static base::log::RateLimited over_share(
                log_target, "refusing connections: one client address holds its share of the connection limit");
            over_share.warn({{"max_connections_per_address", options.max_connections_per_address}});
            return;
        }
        if (!connection) {
            static base::log::RateLimited over_limit(log_target,
                                                     "refusing connections: the connection limit is reached");
            over_limit.warn({{"max_connections", options.max_connections}});
            return;
        }
        const bool made_room = admission == Admission::made_room;
        if (!made_room) {
            runs.making_room.ended();
        } else if (runs.making_room.starts()) {
            // Routine at the bound, as a client's next request finds room: not worth a warning.
            base::log::debug(log_target, "closing idle connections to make room: the connection limit is reached",
                             {{"max_connections", options.max_connections}});
        }
        auto strand = connection->stream.get_executor();
        try {
            // The context keeps the listener's state alive for the task.
            std::shared_ptr<const ConnectionContext> shared_context(shared_from_this(), &context);
            asio::co_spawn(strand, serve_connection(std::move(shared_context), connection),
                           asio::bind_cancellation_slot(connection->cancel.slot(),
                                                        [self = shared_from_this(), connection](std::exception_ptr) {
                                                            self->forget(connection);
                                                        }));
        } catch (...) {
            forget(connection);
            throw;
        }
    }

    enum class Admission { taken, made_room, over_bound, over_share };

    // The accepted connection, or none (closed at once) past the bound or
    // its address's share. Past either a connection that has waited
    // `room_after` for a request makes room (`made_room`), as nginx reuses
    // its idle keep-alive connections when it runs out
    // (ngx_drain_connections): a newcomer's short request is then served
    // beside the connections that are held open. Past the share it is one
    // of the address's own, so that one address's connections cost only
    // itself.
    std::shared_ptr<Connection> admit(tcp::socket socket, Admission& admission) {
        const Holder holder = holder_of(socket);
        {
            std::lock_guard lock(mutex);
            if (holder && held_by_address(*holder) >= options.max_connections_per_address) {
                admission = reclaim_idle(&*holder) ? Admission::made_room : Admission::over_share;
            } else if (connections.size() - reclaimed >= options.max_connections) {
                admission = reclaim_idle(nullptr) ? Admission::made_room : Admission::over_bound;
            }
            if (admission == Admission::over_share || admission == Admission::over_bound) {
                error_code ignored;
                socket.close(ignored);
                return nullptr;
            }
        }
        // An open-ended stream goes out in several writes; without this
        // the later ones wait for the peer's delayed acknowledgement (40 ms).
        error_code no_delay_failed;
        socket.set_option(tcp::no_delay(true), no_delay_failed);
        // So that an answer can be written at once where it fits (see
        // write_all); asynchronous work is the same either way.
        error_code non_blocking_failed;
        socket.non_blocking(true, non_blocking_failed);
        auto connection = std::make_shared<Connection>(std::move(socket));
        std::lock_guard lock(mutex);
        connections.emplace(connection, holder);
        if (holder) ++held[*holder];
        return connection;
    }

    /// The client address a connection counts against; none for a shared
    /// peer's, or a peer gone before it could be asked.
    using Holder = std::optional<ClientKey>;

    Holder holder_of(const tcp::socket& socket) const {
        error_code error;
        const tcp::endpoint peer = socket.remote_endpoint(error);
        if (error) return std::nullopt;
        const auto address = ip_address(*peer.data());
        if (!address) return std::nullopt;
        for (const auto& block : options.shared_peers) {
            if (in_block(*address, block)) return std::nullopt;
        }
        return client_key(*address);
    }

    // Under the lock.
    std::size_t held_by_address(const ClientKey& key) const {
        const auto found = held.find(key);
        return found == held.end() ? 0 : found->second;
    }

    void release(const Holder& holder) {
        if (!holder) return;
        const auto found = held.find(*holder);
        if (found != held.end() && --found->second == 0) held.erase(found);
    }

    // Takes a connection that has waited `room_after` for a request to
    // begin and closes it on its strand; it no longer counts against the
    // bound or its address's share. One of `only`'s when given; else one of
    // the address holding the most, a shared peer's last. The one that has
    // waited longest among those. False when none has waited `room_after`.
    // The caller holds the lock.
    bool reclaim_idle(const ClientKey* only) {
        const auto waited_since = (std::chrono::steady_clock::now() - options.room_after).time_since_epoch().count();
        for (;;) {
            const Connections::value_type* chosen = nullptr;
            std::size_t chosen_holds = 0;
            std::chrono::steady_clock::rep chosen_since = 0;
            for (const auto& entry : connections) {
                const auto& [connection, holder] = entry;
                if (connection->reclaimed || !connection->reusable) continue;
                const auto since = connection->idle_since.load();
                if (since > waited_since) continue;
                if (only && holder != *only) continue;
                const std::size_t holds = holder ? held_by_address(*holder) : 0;
                if (chosen && (holds < chosen_holds || (holds == chosen_holds && since >= chosen_since))) continue;
                chosen = &entry;
                chosen_holds = holds;
                chosen_since = since;
            }
            if (!chosen) return false;
            const auto& [connection, holder] = *chosen;
            // Its request may have begun meanwhile: then it is served, and another is looked for.
            if (!connection->reusable.exchange(false)) continue;
            connection->reclaimed = true;
            ++reclaimed;
            release(holder);
            asio::post(connection->stream.get_executor(), [connection] { connection->close(); });
            return true;
        }
    }

    void forget(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        if (const auto found = connections.find(connection); found != connections.end()) {
            if (connection->reclaimed) {
                --reclaimed;
            } else {
                release(found->second);
            }
            connections.erase(found);
        }
        if (connections.empty() && stopping) drained.push(true);
    }

    bool no_connections() {
        std::lock_guard lock(mutex);
        return connections.empty();
    }

    // While the server listens, what the warnings of a flood of refusals
    // held back is written a second or two after the flood ends.
    asio::awaitable<void> report_held_back_loop() {
        auto self = shared_from_this();
        while (!stopping) {
            report_timer.expires_after(std::chrono::seconds(1));
            auto [error] = co_await report_timer.async_wait(use_tuple);
            if (error) break;
            base::log::report_held_back();
        }
    }

    void stop_accepting() {
        stopping = true;
        asio::post(acceptor.get_executor(), [self = shared_from_this()] {
            error_code ignored;
            self->acceptor.close(ignored);
            self->report_timer.cancel();
        });
    }

    enum class Which { all, idle };

    // The connections closed on their own strands: every one, its task
    // cancelled, or those waiting for a request. The streams being written
    // are told to stop first, so that no waiting writer can outlive the
    // loop inside its stream.
    void close_connections(Which which) {
        std::lock_guard lock(mutex);
        for (const auto& [connection, holder] : connections) {
            connection->stop_streaming();
            asio::post(connection->stream.get_executor(), [connection, which] {
                if (which == Which::idle && !connection->idle) return;
                connection->close();
                if (which == Which::all) connection->cancel.emit(asio::cancellation_type::terminal);
            });
        }
    }

    ConnectionExecutors connection_executor;  ///< called on the acceptor's strand only
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    /// On the acceptor's strand.
    asio::steady_timer report_timer{acceptor.get_executor()};
    Router router;
    ServerOptions options;
    std::shared_ptr<BodyBudget> budget;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ending_work{false};
    /// What each connection's task sees of the listener.
    ConnectionContext context;
    std::mutex mutex;
    /// Each with the address it counts against.
    using Connections = std::map<std::shared_ptr<Connection>, Holder>;
    Connections connections;
    /// Those of them closing to make room.
    std::size_t reclaimed = 0;
    /// The connections each address holds, those closing to make room left out.
    std::map<ClientKey, std::size_t> held;
    /// Told when the last connection has gone once stopping.
    AsyncQueue<bool> drained;
};

Server::Server(asio::any_io_executor executor, Router router, ServerOptions options)
    : Server([executor] { return executor; }, std::move(router), options) {}

Server::Server(ConnectionExecutors executors, Router router, ServerOptions options)
    : state_(std::make_shared<State>(std::move(executors), std::move(router), options)) {}

Server::~Server() {
    state_->stop_accepting();
    state_->close_connections(State::Which::all);
}

void Server::listen(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        throw base::Error(fmt::format("invalid socket address syntax: {}", address));
    }
    std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    error_code error;
    tcp::resolver resolver(state_->executor);
    const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
    if (error) {
        throw base::Error(error.message());
    }
    if (results.empty()) {
        throw base::Error("could not resolve to any address");
    }
    // The first address that binds is used; otherwise the last one's error.
    auto& acceptor = state_->acceptor;
    for (const auto& result : results) {
        const tcp::endpoint endpoint = result.endpoint();
        error = {};
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) return;
        error_code ignored;
        acceptor.close(ignored);
    }
    throw base::Error(error.message());
}

std::uint16_t Server::port() const {
    error_code ignored;
    return state_->acceptor.local_endpoint(ignored).port();
}

void Server::start() {
    asio::co_spawn(state_->acceptor.get_executor(), state_->accept_loop(), asio::detached);
    asio::co_spawn(state_->acceptor.get_executor(), state_->report_held_back_loop(), asio::detached);
}

asio::awaitable<void> Server::shutdown(std::chrono::milliseconds drain_limit, WindDown wind_down) {
    // What the refusals of the drain held back goes out before the service does.
    struct ReportHeldBack {
        ~ReportHeldBack() { base::log::report_held_back(base::log::Held::all); }
    } report_at_end;
    auto state = state_;
    state->stop_accepting();
    state->close_connections(State::Which::idle);
    // Requests in progress finish on their own tasks; the last connection
    // to go says so. Past the limit the work they wait for is ended, so that
    // they are answered rather than cut off, and what is left after the
    // grace is closed.
    const auto gone = [&state] { return state->no_connections(); };
    if (gone()) co_return;
    const auto close_the_rest = [&state] {
        base::log::warn(log_target, "closing connections still open after the drain");
        state->close_connections(State::Which::all);
    };
    // Named: g++ 12 mishandles a temporary argument of a co_await.
    auto draining = empties_within(state->drained, drain_limit, gone);
    const bool drained = co_await std::move(draining);
    if (drained) co_return;
    state->ending_work = true;
    if (wind_down.end_work) wind_down.end_work();
    auto answering = drain_within(state->drained, wind_down.grace, close_the_rest, gone);
    co_await std::move(answering);
}

}  // namespace net::server
