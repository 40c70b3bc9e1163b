// An engine part: the multi handle, its timer and socket callbacks, and the
// transfers it starts, finishes and cancels (see engine_part.hpp).

#include "net/client/engine_part.hpp"

#include "base/error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <utility>

namespace asio = boost::asio;
using boost::system::error_code;

namespace net {

using client::SocketWatch;
using client::Transfer;

HttpEngine::Part::Part(const asio::any_io_executor& executor, EngineOptions options, long idle_limit,
                       std::shared_ptr<FailureRun> shortages)
    : options(options),
      idle_limit(idle_limit),
      shortages(std::move(shortages)),
      loop(&asio::query(executor, asio::execution::context)),
      strand(asio::make_strand(executor)),
      timer(strand),
      sockets(strand) {}

void HttpEngine::Part::open() {
    if (multi) {
        return;
    }
    client::initialise_curl();
    multi.reset(curl_multi_init());
    if (!multi) {
        throw base::Error("initialise the HTTP client: curl_multi_init failed");
    }
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    // Curl sizes its idle-connection cache by the transfers running at the
    // moment, so a burst that ends closes what the next burst reopens.
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, idle_limit);
}

HttpEngine::Part::~Part() { drop_multi(); }

void HttpEngine::Part::drop_multi() {
    if (!multi) {
        return;
    }
    // Curl must not call back into a half-destroyed engine: only the
    // close callback stays, and the socket table it needs outlives the
    // multi handle, whose clean-up closes the cached connections.
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    for (auto& [id, transfer] : transfers) {
        curl_multi_remove_handle(multi.get(), transfer->easy.get());
    }
    transfers.clear();
    multi.reset();
}

// Nothing may cross libcurl: what a callback throws is kept, and libcurl
// told to stop as its API says.
int HttpEngine::Part::on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
    auto& engine = *static_cast<Part*>(user);
    try {
        return engine.watch_socket(easy, fd, what);
    } catch (...) {
        engine.fault = std::current_exception();
        return -1;
    }
}

int HttpEngine::Part::watch_socket(CURL* easy, curl_socket_t fd, int what) {
    auto watch = sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
        // Nothing is watched when libcurl reports a socket it closed itself.
        if (!watch) {
            return 0;
        }
        if (watch->owned) {
            stop(*watch);  // watched until its close
        } else {
            sockets.end(fd);
        }
        return 0;
    }
    if (!watch) {
        try {
            watch = sockets.watch_foreign(fd);
        } catch (const boost::system::system_error& failure) {
            if (fail_for_shortage(easy, failure.code())) {
                return 0;
            }
            throw;
        }
    }
    watch->wanted = what;
    arm(watch, fd);
    return 0;
}

bool HttpEngine::Part::fail_for_shortage(CURL* easy, const error_code& failure) {
    Transfer* transfer = client::is_descriptor_shortage(failure) ? client::transfer_of(easy) : nullptr;
    if (transfer == nullptr) {
        return false;
    }
    transfer->note_socket_failure(failure);
    // Not from inside libcurl's callback: the transfer leaves the multi handle next.
    asio::post(strand, [self = shared_from_this(), id = transfer->id] {
        if (!self->closed) {
            self->finish(id, CURLE_ABORTED_BY_CALLBACK);
            self->end_on_fault();
        }
    });
    return true;
}

int HttpEngine::Part::on_timer(CURLM*, long timeout_ms, void* user) {
    auto& engine = *static_cast<Part*>(user);
    try {
        engine.set_timer(timeout_ms);
        return 0;
    } catch (...) {
        engine.fault = std::current_exception();
        return -1;
    }
}

void HttpEngine::Part::set_timer(long timeout_ms) {
    if (timeout_ms < 0) {
        timer.cancel();
        return;
    }
    // Never inline: curl must not be re-entered from its own callback.
    if (timeout_ms == 0) {
        // "As soon as possible" (every new transfer asks it): a post
        // costs no kernel timer update, a zero-length timer does.
        timer.cancel();
        asio::post(strand, [self = shared_from_this()] {
            if (!self->closed) {
                self->act(CURL_SOCKET_TIMEOUT, 0);
            }
        });
        return;
    }
    timer.expires_after(std::chrono::milliseconds(timeout_ms));
    timer.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec && !self->closed) {
            self->act(CURL_SOCKET_TIMEOUT, 0);
        }
    });
}

void HttpEngine::Part::end_on_fault() {
    if (!fault && sockets.fault) {
        fault = std::exchange(sockets.fault, nullptr);
    }
    if (!fault) {
        return;
    }
    // Taking a transfer out calls back into the part, which may fail again:
    // that ends the same transfers.
    const auto failure = std::exchange(fault, nullptr);
    while (!transfers.empty()) {
        auto transfer = take(transfers.begin()->first);
        if (!transfer->fault) {
            transfer->fault = failure;
        }
        transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    }
    // libcurl keeps a multi handle whose socket or timer callback failed
    // "dead", refusing the transfers added after, and what it last told of
    // a socket may no longer be what the loop watches: the next transfer
    // opens a new one, and new connections.
    timer.cancel();
    drop_multi();
    while (!sockets.watches.empty()) {
        sockets.end(sockets.watches.begin());
    }
    fault = nullptr;
    sockets.fault = nullptr;
}

void HttpEngine::Part::stop(SocketWatch& watch) {
    watch.wanted = 0;
    error_code ignored;
    watch.descriptor.cancel(ignored);  // the waits end aborted
}

void HttpEngine::Part::arm(const std::shared_ptr<SocketWatch>& watch, curl_socket_t fd) {
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [self = shared_from_this(), watch, fd](error_code ec) {
                                         watch->reading = false;
                                         self->ready(watch, fd, CURL_POLL_IN, ec);
                                     });
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
        watch->writing = true;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [self = shared_from_this(), watch, fd](error_code ec) {
                                         watch->writing = false;
                                         self->ready(watch, fd, CURL_POLL_OUT, ec);
                                     });
    }
}

void HttpEngine::Part::ready(const std::shared_ptr<SocketWatch>& watch, curl_socket_t fd, int direction,
                             error_code ec) {
    if (watch->gone || closed) {
        return;
    }
    if (ec == asio::error::operation_aborted) {
        // Ended by stop(); a wait libcurl asked for again since was left to now.
        arm(watch, fd);
        return;
    }
    if ((watch->wanted & direction) == 0) {
        return;
    }
    const int mask = ec ? CURL_CSELECT_ERR : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    act(fd, mask);
    if (!watch->gone) {
        arm(watch, fd);
    }
}

void HttpEngine::Part::act(curl_socket_t fd, int mask) {
    if (!multi) {
        return;  // dropped after a fault; a wait or timer of its time came late
    }
    int running = 0;
    curl_multi_socket_action(multi.get(), fd, mask, &running);
    collect_finished();
    end_on_fault();
}

void HttpEngine::Part::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        const CURLcode code = message->data.result;
        if (Transfer* transfer = client::transfer_of(message->easy_handle)) {
            finish(transfer->id, code);
        }
    }
}

void HttpEngine::Part::start(std::unique_ptr<Transfer> transfer) {
    if (closed) {
        transfer->complete(asio::error::operation_aborted, {});
        return;
    }
    try {
        open();
    } catch (const std::exception& error) {
        transfer->fail_to_start(error.what());
        return;
    }
    const std::uint64_t id = transfer->id;
    CURL* easy = transfer->easy.get();
    transfers.emplace(id, std::move(transfer));
    const CURLMcode code = curl_multi_add_handle(multi.get(), easy);
    if (fault || sockets.fault) {
        end_on_fault();  // this transfer's failure too
        return;
    }
    if (code != CURLM_OK) {
        take(id)->fail_to_start(fmt::format("start the request: {}", curl_multi_strerror(code)));
    }
}

std::unique_ptr<Transfer> HttpEngine::Part::take(std::uint64_t id) {
    const auto found = transfers.find(id);
    if (found == transfers.end()) {
        return nullptr;
    }
    auto transfer = std::move(found->second);
    transfers.erase(found);
    curl_multi_remove_handle(multi.get(), transfer->easy.get());
    return transfer;
}

void HttpEngine::Part::finish(std::uint64_t id, CURLcode code) {
    if (auto transfer = take(id)) {
        transfer->finish(code);
    }
}

void HttpEngine::Part::cancel(std::uint64_t id) {
    if (auto transfer = take(id)) {
        transfer->complete(asio::error::operation_aborted, {});
    }
    if (!closed) {
        end_on_fault();
    }
}

void HttpEngine::Part::close() {
    closed = true;
    if (!multi) {
        return;
    }
    timer.cancel();
    while (!transfers.empty()) {
        cancel(transfers.begin()->first);
    }
    // No wait may keep the part alive for a socket libcurl left to it.
    for (auto& [fd, watch] : sockets.watches) {
        stop(*watch);
    }
}

}  // namespace net
