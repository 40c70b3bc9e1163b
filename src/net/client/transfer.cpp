// A transfer: its outcome, what it gathers, libcurl's callbacks on it and its
// making from a Request (see transfer.hpp).

#include "net/client/transfer.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/client/socket_table.hpp"
#include "net/failure_run.hpp"
#include "net/peer_address.hpp"

#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace net::client {
namespace {

using boost::system::error_code;

// Under net::http, which the hosted service logs by default.
constexpr std::string_view log_target = "net::http::client";

// libcurl hands each header line with its line end, which goes with the
// white space around a field's parts.
std::string_view trim_line_space(std::string_view text) { return base::text::trim_bytes(text, " \t\r\n"); }

bool is_no_memory(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- the outcome ------------------------------------------------------------

void Outcome::throw_if_failed() {
    if (sink_failure) {
        std::rethrow_exception(sink_failure);
    }
    if (code == CURLE_OK) {
        return;
    }
    const bool timed_out = code == CURLE_OPERATION_TIMEDOUT;
    if (out_of_memory) {
        throw NoMemoryError(error, false);
    }
    if (answered) {
        throw BodyError(error, timed_out, response.status, std::move(response.headers), response.streamed);
    }
    if (peer_refused) {
        throw RefusedPeerError(error, false);
    }
    throw NoAnswerError(error, timed_out);
}

void Transfer::finish(CURLcode code) {
    outcome.code = code;
    outcome.out_of_memory = fault && is_no_memory(fault);
    if (outcome.out_of_memory) {
        std::string().swap(outcome.response.body);  // what was had of it goes back first
    }
    // A refused peer reads better than libcurl's "Couldn't connect",
    // when no address got past the policy to fail on its own.
    const bool refused_peer = code == CURLE_COULDNT_CONNECT && !peer_refusal.empty() && peers_opened == 0;
    outcome.peer_refused = refused_peer;
    // Nor did the peer refuse when our side could not open a socket.
    const bool out_of_descriptors =
        descriptor_shortage != 0 && (code == CURLE_COULDNT_CONNECT || code == CURLE_ABORTED_BY_CALLBACK);
    const auto failure = [&]() -> std::string {
        if (outcome.out_of_memory) {
            return "no memory for the reply";
        }
        if (fault) {
            return base::error_text(fault);
        }
        if (sends > 1) {
            return "the connection closed without an answer";
        }
        if (!body_refusal.empty()) {
            return body_refusal;
        }
        if (refused_peer) {
            return peer_refusal;
        }
        if (out_of_descriptors) {
            return fmt::format("could not open a socket: out of file descriptors ({})",
                               error_code(descriptor_shortage, boost::system::system_category()).message());
        }
        return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    };
    outcome.error = failure();
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) {
        outcome.response.status = static_cast<std::uint16_t>(status);
    }
    char* location = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        outcome.redirect_url = location;
    }
    complete({}, std::move(outcome));
}

void Transfer::fail_to_start(std::string error) {
    outcome.code = CURLE_FAILED_INIT;
    outcome.error = std::move(error);
    complete({}, std::move(outcome));
}

// ---- what the transfer gathers ----------------------------------------------

void Transfer::note_socket_failure(const error_code& error) {
    if (!is_descriptor_shortage(error)) {
        return;
    }
    descriptor_shortage = error.value();
    if (shortages->starts()) {
        base::log::warn(log_target, "out of file descriptors; requests that need a new connection fail",
                        {{"error", error.message()}});
    }
}

bool Transfer::streaming() const {
    const auto status = outcome.response.status;
    return sink && status >= 200 && status <= 299;
}

bool Transfer::take_body(std::string_view bytes) {
    auto& response = outcome.response;
    if (streaming()) {
        try {
            sink(bytes);
        } catch (...) {
            outcome.sink_failure = std::current_exception();
            body_refusal = "the body's destination failed";
            return false;
        }
        response.streamed += bytes.size();
        return true;
    }
    if (bytes.size() > max_body - std::min(max_body, response.body.size())) {
        body_refusal = fmt::format("the reply body passed the limit of {} bytes", max_body);
        return false;
    }
    const std::size_t needed = response.body.size() + bytes.size();
    if (hold && needed > response.body.capacity()) {
        // Grown as append would grow it, once the room is granted.
        const std::size_t room = std::max(needed, 2 * response.body.capacity());
        try {
            hold(room - response.body.capacity());
        } catch (...) {
            outcome.sink_failure = std::current_exception();
            body_refusal = "the body's memory was refused";
            return false;
        }
        response.body.reserve(room);
    }
    response.body.append(bytes);
    return true;
}

void Transfer::read_header_line(std::string_view line) {
    if (outcome.answered) {
        return;  // trailers are not part of the answer's header fields
    }
    auto& response = outcome.response;
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer's fields are dropped.
        response.headers.clear();
        response.status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            unsigned code = 0;
            for (char c : line.substr(space + 1, 3)) {
                code = code * 10 + static_cast<unsigned>(c - '0');
            }
            response.status = static_cast<std::uint16_t>(code);
        }
        return;
    }
    if (trim_line_space(line).empty()) {
        outcome.answered = response.status >= 200;
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
        // An obsolete folded line continues the previous field.
        auto& value = response.headers.back().value;
        value += ' ';
        value += trim_line_space(line);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_line_space(line.substr(colon + 1)))});
}

Transfer* transfer_of(CURL* easy) {
    char* owner = nullptr;
    if (easy == nullptr || curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) != CURLE_OK) {
        return nullptr;
    }
    return reinterpret_cast<Transfer*>(owner);
}

// ---- libcurl's callbacks ----------------------------------------------------

namespace {

// Every callback keeps what it throws on the transfer and stops it as
// libcurl's API asks, as nothing may cross libcurl: libcurl would be left
// inside its callback, refusing every later call on the engine.

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        transfer.read_header_line(std::string_view(data, size * count));
    } catch (...) {
        transfer.fault = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// libcurl silently repeats a request whose reused connection closed without
// an answer. The server may have acted on the first one (a POST, a DELETE),
// so each request goes out once; callers decide what may be retried.
int on_prereq(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (++transfer.sends != 1) return CURL_PREREQFUNC_ABORT;
    if (transfer.on_sent) {
        try {
            transfer.on_sent();
        } catch (...) {
            transfer.fault = std::current_exception();
            return CURL_PREREQFUNC_ABORT;  // the request does not go
        }
    }
    return CURL_PREREQFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Anything but the length asked makes libcurl stop with a write error.
    try {
        return transfer.take_body(std::string_view(data, length)) ? length : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        transfer.fault = std::current_exception();  // the body's memory, as it grew
        return CURL_WRITEFUNC_ERROR;
    }
}

std::string address_text(const sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (const auto ip = ip_address(address)) {
        inet_ntop(ip->family, ip->bytes.data(), text, sizeof text);
    }
    return text;
}

// Opens every socket of a transfer's connections, for every address libcurl
// is about to connect to (after resolution), and registers it with the loop.
curl_socket_t open_watched_socket(Transfer& transfer, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        if (transfer.public_peers_only && is_internal_address(address->addr)) {
            transfer.peer_refusal = fmt::format("refused to connect to {}: a loopback, link-local or private address",
                                                address_text(address->addr));
            return CURL_SOCKET_BAD;
        }
        ++transfer.peers_opened;
    }
    const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) {
        transfer.note_socket_failure(error_code(errno, boost::system::system_category()));
        return CURL_SOCKET_BAD;
    }
    try {
        transfer.sockets->adopt(fd);
    } catch (const boost::system::system_error& failure) {
        ::close(fd);
        transfer.note_socket_failure(failure.code());
        return CURL_SOCKET_BAD;
    } catch (...) {
        ::close(fd);
        throw;
    }
    transfer.shortages->ended();
    return fd;
}

curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        return open_watched_socket(transfer, purpose, address);
    } catch (...) {
        transfer.fault = std::current_exception();  // the connection fails
        return CURL_SOCKET_BAD;
    }
}

// Closes a socket of a connection for libcurl, once it is out of the loop.
// The connection outlives its transfers, so what its watch's end throws is
// the engine's (SocketTable::fault).
int close_socket(void* user, curl_socket_t fd) {
    auto& sockets = *static_cast<SocketTable*>(user);
    try {
        return sockets.close(fd);
    } catch (...) {
        sockets.fault = std::current_exception();
        return ::close(fd) == 0 ? 0 : 1;
    }
}

// ---- building a transfer ----------------------------------------------------

void check(CURLcode code) {
    if (code != CURLE_OK) {
        throw NoAnswerError(fmt::format("set up the request: {}", curl_easy_strerror(code)), false);
    }
}

bool is_token(std::string_view name) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const Header& header) {
        return base::text::equals_ignore_ascii_case(header.name, name);
    });
}

void validate_headers(const std::vector<Header>& headers) {
    for (const auto& header : headers) {
        if (!is_token(header.name)) {
            throw NoAnswerError("invalid header name in the request", false);
        }
        if (base::text::has_line_break_or_nul(header.value)) {
            throw NoAnswerError(fmt::format("the value of header {} holds a line break or NUL", header.name), false);
        }
    }
}

}  // namespace

std::unique_ptr<Transfer> build_transfer(const Request& request, const std::string& url,
                                         std::chrono::milliseconds timeout, bool public_peers_only,
                                         SocketTable& sockets, FailureRun& shortages) {
    if (url.find('\0') != std::string::npos) {
        throw NoAnswerError("the URL holds a NUL byte", false);
    }
    if (request.method == Method::get && !request.body.empty()) {
        throw NoAnswerError("a GET request carries no body", false);
    }
    validate_headers(request.headers);

    try {
        initialise_curl();
    } catch (const base::Error& error) {
        throw NoAnswerError(error.what(), false);
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->max_body = request.max_body;
    transfer->sink = request.sink;
    transfer->on_sent = request.on_sent;
    transfer->hold = request.hold;
    transfer->public_peers_only = public_peers_only;
    transfer->sockets = &sockets;
    transfer->shortages = &shortages;
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy) {
        throw NoAnswerError("set up the request: curl_easy_init failed", false);
    }
    CURL* easy = transfer->easy.get();
    check(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    check(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
    check(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count()))));
    check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    // A proxy's CONNECT answer must not be taken for the server's.
    check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer));
    // What transfer_of reads back.
    check(curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get()));
    check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header));
    check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()));
    check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body));
    check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()));
    check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_prereq));
    check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get()));
    // libcurl keeps the close callback and its data in the connection, which
    // outlives the transfer in the cache: so the data is the socket table.
    check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket));
    check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get()));
    check(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket));
    check(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &sockets));

    switch (request.method) {
    case Method::get:
        check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        break;
    case Method::post:
    case Method::delete_:
        if (request.method == Method::delete_) {
            check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE"));
        }
        if (request.method == Method::post || !request.body.empty()) {
            transfer->body = request.body;
            check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size())));
            check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data()));
        }
        break;
    }

    // The caller's fields, then blanks that stop libcurl adding its own.
    std::vector<std::string> lines;
    for (const auto& header : request.headers) {
        lines.push_back(header.value.empty() ? fmt::format("{};", header.name)
                                             : fmt::format("{}: {}", header.name, header.value));
    }
    for (std::string_view name : {"Accept", "Content-Type", "Expect"}) {
        if (!has_header(request.headers, name)) {
            lines.push_back(fmt::format("{}:", name));
        }
    }
    for (const auto& line : lines) {
        curl_slist* appended = curl_slist_append(transfer->headers.get(), line.c_str());
        if (appended == nullptr) {
            throw NoAnswerError("set up the request: out of memory", false);
        }
        if (!transfer->headers) {
            transfer->headers.reset(appended);
        }
    }
    check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get()));
    return transfer;
}

}  // namespace net::client
