#pragma once
// The connection level of the HTTP client: one transfer (an easy handle and
// what it gathers of the answer), what it hands back when it ends, and its
// making from a Request with libcurl's callbacks on it.

#include "net/client/curl.hpp"
#include "net/http_client.hpp"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace net {
class FailureRun;
}

namespace net::client {

struct SocketTable;

// What a finished transfer hands back to the awaiting coroutine.
struct Outcome {
    CURLcode code = CURLE_OK;
    /// Why the transfer failed, when `code` says it did.
    std::string error;
    /// The final status line and its header block arrived.
    bool answered = false;
    /// What the body's sink or hold threw.
    std::exception_ptr sink_failure;
    Response response;
    std::string redirect_url;
    /// The peer policy refused every address of the host.
    bool peer_refused = false;
    /// A callback of the transfer or its engine could not have memory.
    bool out_of_memory = false;

    /// Returns when the transfer succeeded. Otherwise rethrows what the body
    /// sink or hold threw, or throws the failure as the HttpError the caller
    /// branches on (NoMemoryError, BodyError, RefusedPeerError or
    /// NoAnswerError).
    void throw_if_failed();
};

using Completion = std::move_only_function<void(boost::system::error_code, Outcome)>;

struct Transfer {
    std::uint64_t id = 0;
    Easy easy;
    List headers;
    std::string body;
    char error_buffer[CURL_ERROR_SIZE] = {};
    /// Times libcurl was about to put the request on a connection.
    int sends = 0;
    std::size_t max_body = 0;
    std::function<void(std::string_view)> sink;
    /// Request::on_sent.
    std::function<void()> on_sent;
    std::function<void(std::size_t)> hold;
    /// Why the body callback stopped the transfer; empty when it did not.
    std::string body_refusal;
    /// What a callback on the transfer, or on its engine while it ran,
    /// threw: caught there, as nothing may cross libcurl, and the
    /// transfer's failure.
    std::exception_ptr fault;
    /// The last address the peer policy refused; empty when none was.
    std::string peer_refusal;
    /// Sockets opened for connections (addresses the policy let through).
    int peers_opened = 0;
    /// The errno (EMFILE or ENFILE) of the last socket that could not be
    /// opened or watched for want of descriptors; 0 when none.
    int descriptor_shortage = 0;
    /// The engine's run of such failures, logged once when it starts.
    FailureRun* shortages = nullptr;
    /// EngineOptions::public_peers_only of the engine.
    bool public_peers_only = false;
    /// The engine part's watches, where open_socket adds the sockets it opens.
    SocketTable* sockets = nullptr;
    Outcome outcome;
    Completion complete;

    /// Keeps `error` when a socket could not be had for want of descriptors;
    /// other failures leave libcurl's own account of them.
    void note_socket_failure(const boost::system::error_code& error);

    /// A 2xx answer's body goes to the sink.
    bool streaming() const;

    /// False stops the transfer; body_refusal then says why.
    bool take_body(std::string_view bytes);

    /// One line of the answer's head as libcurl hands it, with its line end.
    void read_header_line(std::string_view line);

    /// Hands the awaiting coroutine the outcome of libcurl's `code`, with
    /// the account of a failure that says most. The transfer must be out of
    /// the multi handle.
    void finish(CURLcode code);

    /// Hands back a transfer that never ran: `error` says why.
    void fail_to_start(std::string error);
};

/// The transfer an easy handle made by build_transfer belongs to (libcurl's
/// private pointer of the handle); null for any other handle.
Transfer* transfer_of(CURL* easy);

/// A transfer of `request` to `url` within `timeout`, its sockets opened
/// under the peer policy and watched in `sockets`. Throws NoAnswerError when
/// the request cannot be sent (a NUL in the URL, a GET with a body, a bad
/// header) or libcurl cannot be set up.
std::unique_ptr<Transfer> build_transfer(const Request& request, const std::string& url,
                                         std::chrono::milliseconds timeout, bool public_peers_only,
                                         SocketTable& sockets, FailureRun& shortages);

}  // namespace net::client
