#include "net/http_client.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/failure_run.hpp"
#include "net/peer_address.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <unordered_map>
#include <utility>

namespace asio = boost::asio;
using boost::system::error_code;

namespace net {
namespace {

constexpr int max_redirects = 10;
// Under net::http, which the hosted service logs by default.
constexpr std::string_view log_target = "net::http::client";

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

void initialise_curl() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        throw base::Error(fmt::format("initialise the HTTP client: {}", curl_easy_strerror(code)));
    }
}

// libcurl hands each header line with its line end.
std::string_view without_line_end(std::string_view line) {
    return line.substr(0, line.find_last_not_of("\r\n") + 1);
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

// socket(), a duplicate or an epoll registration failed for want of descriptors.
bool is_descriptor_shortage(const error_code& error) {
    return error.category() == boost::system::system_category() &&
           (error.value() == EMFILE || error.value() == ENFILE);
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a finished transfer hands back to the awaiting coroutine.
struct Outcome {
    CURLcode code = CURLE_OK;
    std::string error;
    /// The final status line and its header block arrived.
    bool answered = false;
    /// What the body sink threw.
    std::exception_ptr sink_failure;
    Response response;
    std::string redirect_url;
    /// The peer policy refused every address of the host.
    bool peer_refused = false;
};

using Completion = std::move_only_function<void(error_code, Outcome)>;

// One of curl's sockets as Asio watches it, through a duplicate descriptor
// of its own: the watch is tied to the socket, not to libcurl's number for
// it. libcurl 7.88 closes some sockets itself, without the close callback
// (those of a transfer removed while it connects), and reports
// CURL_POLL_REMOVE only after, when the number may be another socket's. The
// registration with the loop is the duplicate's, which stays ours until the
// watch takes it out of the loop and closes it.
struct Watch {
    /// Throws boost::system::system_error.
    Watch(const asio::any_io_executor& executor, curl_socket_t fd, bool owned) : descriptor(executor), owned(owned) {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        struct stat status {};
        if (own < 0 || ::fstat(own, &status) != 0) {
            const error_code failure(errno, boost::system::system_category());
            if (own >= 0) {
                ::close(own);
            }
            throw boost::system::system_error(failure, "watch a socket");
        }
        device = status.st_dev;
        inode = status.st_ino;
        error_code failure;
        descriptor.assign(own, failure);
        if (failure) {
            ::close(own);
            throw boost::system::system_error(failure, "watch a socket");
        }
    }

    /// Whether the number `fd` still names the socket watched.
    bool holds(curl_socket_t fd) const {
        struct stat status {};
        return ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
    }

    /// Deregisters the socket from the loop, then closes the duplicate; the
    /// waits still armed end aborted.
    void end() {
        gone = true;
        error_code ignored;
        descriptor.close(ignored);
    }

    asio::posix::stream_descriptor descriptor;
    dev_t device = 0;
    ino_t inode = 0;
    /// Opened by the engine for libcurl. A socket libcurl opens itself (the
    /// threaded resolver's pair) is watched from libcurl's first word on it
    /// until its CURL_POLL_REMOVE.
    const bool owned;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
};

// The watches of one engine part, by libcurl's socket number. The engine
// opens every socket of its connections (open_socket) and watches it from
// then until libcurl closes it (close_socket), so that a socket stays
// registered with the loop while its connection idles in the cache; a
// watch whose socket libcurl closed itself is found out by its number's
// socket no longer being the one watched, and ended then. libcurl keeps
// connections in its cache past their transfers, so this lives as long as
// the multi handle.
struct SocketTable {
    explicit SocketTable(asio::any_io_executor executor) : executor(std::move(executor)) {}
    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

    // The watch of the socket `fd` names now, or null.
    std::shared_ptr<Watch> find(curl_socket_t fd) {
        const auto found = watches.find(fd);
        if (found == watches.end()) {
            return nullptr;
        }
        if (!found->second->holds(fd)) {
            end(found);
            return nullptr;
        }
        return found->second;
    }

    // Watches a socket just opened for libcurl. Throws when the loop refuses it.
    void adopt(curl_socket_t fd) {
        if (const auto stale = watches.find(fd); stale != watches.end()) {
            end(stale);  // libcurl closed the number's last socket itself
        }
        watches.emplace(fd, std::make_shared<Watch>(executor, fd, true));
    }

    // Watches a socket libcurl opened itself. Throws when the loop refuses it.
    std::shared_ptr<Watch> watch_foreign(curl_socket_t fd) {
        auto watch = std::make_shared<Watch>(executor, fd, false);
        watches.emplace(fd, watch);
        return watch;
    }

    // Ends the socket's watch, then closes it: 0 when the close succeeded,
    // as libcurl asks.
    int close(curl_socket_t fd) {
        end(fd);
        return ::close(fd) == 0 ? 0 : 1;
    }

    void end(curl_socket_t fd) {
        if (const auto found = watches.find(fd); found != watches.end()) {
            end(found);
        }
    }

    using Map = std::unordered_map<curl_socket_t, std::shared_ptr<Watch>>;

    void end(Map::iterator found) {
        found->second->end();
        watches.erase(found);
    }

    asio::any_io_executor executor;
    Map watches;
};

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
    /// Why the body callback stopped the transfer; empty when it did not.
    std::string body_refusal;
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

    // Keeps `error` when a socket could not be had for want of descriptors;
    // other failures leave libcurl's own account of them.
    void note_socket_failure(const error_code& error) {
        if (!is_descriptor_shortage(error)) {
            return;
        }
        descriptor_shortage = error.value();
        if (shortages->starts()) {
            base::log::warn(log_target, "out of file descriptors; requests that need a new connection fail",
                            {{"error", error.message()}});
        }
    }

    bool streaming() const {
        const auto status = outcome.response.status;
        return sink && status >= 200 && status <= 299;
    }

    // False stops the transfer; body_refusal then says why.
    bool take_body(std::string_view bytes) {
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
        response.body.append(bytes);
        return true;
    }

    void read_header_line(std::string_view line) {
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
        const auto field = without_line_end(line);
        if (base::text::trim_ows(field).empty()) {
            outcome.answered = response.status >= 200;
            return;
        }
        if ((field.front() == ' ' || field.front() == '\t') && !response.headers.empty()) {
            // An obsolete folded line continues the previous field.
            auto& value = response.headers.back().value;
            value += ' ';
            value += base::text::trim_ows(field);
            return;
        }
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        response.headers.push_back(
            {std::string(field.substr(0, colon)), std::string(base::text::trim_ows(field.substr(colon + 1)))});
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->read_header_line(std::string_view(data, size * count));
    return size * count;
}

// libcurl silently repeats a request whose reused connection closed without
// an answer. The server may have acted on the first one (a POST, a DELETE),
// so each request goes out once; callers decide what may be retried.
int on_prereq(void* user, char*, char*, int, int) {
    return ++static_cast<Transfer*>(user)->sends == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    // Anything but the length asked makes libcurl stop with a write error.
    return static_cast<Transfer*>(user)->take_body(std::string_view(data, length)) ? length : 0;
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
curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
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
    // Nothing may cross libcurl: the connection fails instead.
    try {
        transfer.sockets->adopt(fd);
    } catch (const boost::system::system_error& failure) {
        ::close(fd);
        transfer.note_socket_failure(failure.code());
        return CURL_SOCKET_BAD;
    } catch (...) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    transfer.shortages->ended();
    return fd;
}

// Closes a socket of a connection for libcurl, once it is out of the loop.
int close_socket(void* user, curl_socket_t fd) { return static_cast<SocketTable*>(user)->close(fd); }

void check(CURLcode code) {
    if (code != CURLE_OK) {
        throw NoAnswerError(fmt::format("set up the request: {}", curl_easy_strerror(code)), false);
    }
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

    // Before the first easy handle: libcurl would otherwise set itself up
    // implicitly, which is not safe while another thread does the same.
    try {
        initialise_curl();
    } catch (const base::Error& error) {
        throw NoAnswerError(error.what(), false);
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->max_body = request.max_body;
    transfer->sink = request.sink;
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

std::string failure_text(const Outcome& outcome) {
    return outcome.error.empty() ? std::string(curl_easy_strerror(outcome.code)) : outcome.error;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
            return std::nullopt;
        }
        std::unique_ptr<char, CurlFree> owned(text);
        return base::text::ascii_lower(owned.get());
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
    case Method::get:
        return "GET";
    case Method::post:
        return "POST";
    case Method::delete_:
        return "DELETE";
    }
    return "GET";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (base::text::equals_ignore_ascii_case(field.name, name)) {
            return field.value;
        }
    }
    return std::nullopt;
}

HttpError::HttpError(std::string message, bool timed_out) : base::Error(std::move(message)), timed_out_(timed_out) {}

BodyError::BodyError(std::string message, bool timed_out, std::uint16_t status, std::vector<Header> headers,
                     std::uint64_t streamed)
    : HttpError(std::move(message), timed_out), status_(status), headers_(std::move(headers)), streamed_(streamed) {}

bool same_origin(std::string_view a, std::string_view b) {
    const auto left = origin_of(a);
    const auto right = origin_of(b);
    return left && right && *left == *right;
}

// The curl multi handle and everything it drives. All of it is touched only
// on the strand; handlers hold it by shared pointer, so it outlives them.
struct HttpEngine::Core : std::enable_shared_from_this<HttpEngine::Core> {
    Core(const asio::any_io_executor& executor, EngineOptions options, long idle_limit,
         std::shared_ptr<FailureRun> shortages)
        : options(options),
          idle_limit(idle_limit),
          shortages(std::move(shortages)),
          loop(&asio::query(executor, asio::execution::context)),
          strand(asio::make_strand(executor)),
          timer(strand),
          sockets(strand) {}

    // On the strand, at the first request.
    void open() {
        if (multi) {
            return;
        }
        initialise_curl();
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

    ~Core() {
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

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void*) {
        auto& engine = *static_cast<Core*>(user);
        auto watch = engine.sockets.find(fd);
        if (what == CURL_POLL_REMOVE) {
            // Nothing is watched when libcurl reports a socket it closed itself.
            if (!watch) {
                return 0;
            }
            if (watch->owned) {
                engine.stop(*watch);  // watched until its close
            } else {
                engine.sockets.end(fd);
            }
            return 0;
        }
        if (!watch) {
            try {
                watch = engine.sockets.watch_foreign(fd);
            } catch (const boost::system::system_error& failure) {
                return engine.fail_for_shortage(easy, failure.code()) ? 0 : -1;
            }
        }
        watch->wanted = what;
        engine.arm(watch, fd);
        return 0;
    }

    // A socket libcurl opened itself could not be watched for want of
    // descriptors: only its transfer fails, as if a socket of its own could
    // not be opened, rather than every transfer of the multi handle, as an
    // error from the socket callback would. False for other failures.
    bool fail_for_shortage(CURL* easy, const error_code& failure) {
        char* owner = nullptr;
        if (!is_descriptor_shortage(failure) || easy == nullptr ||
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner) != CURLE_OK || owner == nullptr) {
            return false;
        }
        auto& transfer = *reinterpret_cast<Transfer*>(owner);
        transfer.note_socket_failure(failure);
        // Not from inside libcurl's callback: the transfer leaves the multi handle next.
        asio::post(strand, [self = shared_from_this(), id = transfer.id] {
            if (!self->closed) {
                self->finish(id, CURLE_ABORTED_BY_CALLBACK);
            }
        });
        return true;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto& engine = *static_cast<Core*>(user);
        if (timeout_ms < 0) {
            engine.timer.cancel();
            return 0;
        }
        // Never inline: curl must not be re-entered from its own callback.
        if (timeout_ms == 0) {
            // "As soon as possible" (every new transfer asks it): a post
            // costs no kernel timer update, a zero-length timer does.
            engine.timer.cancel();
            asio::post(engine.strand, [self = engine.shared_from_this()] {
                if (!self->closed) {
                    self->act(CURL_SOCKET_TIMEOUT, 0);
                }
            });
            return 0;
        }
        engine.timer.expires_after(std::chrono::milliseconds(timeout_ms));
        engine.timer.async_wait([self = engine.shared_from_this()](error_code ec) {
            if (!ec && !self->closed) {
                self->act(CURL_SOCKET_TIMEOUT, 0);
            }
        });
        return 0;
    }

    // Curl needs nothing from the socket for now (an idle connection, say):
    // it stays registered, unwaited for.
    void stop(Watch& watch) {
        watch.wanted = 0;
        error_code ignored;
        watch.descriptor.cancel(ignored);  // the waits end aborted
    }

    void arm(const std::shared_ptr<Watch>& watch, curl_socket_t fd) {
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

    void ready(const std::shared_ptr<Watch>& watch, curl_socket_t fd, int direction, error_code ec) {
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

    void act(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(multi.get(), fd, mask, &running);
        collect_finished();
    }

    void collect_finished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            char* owner = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
            finish(reinterpret_cast<Transfer*>(owner)->id, code);
        }
    }

    void start(std::unique_ptr<Transfer> transfer) {
        if (closed) {
            transfer->complete(asio::error::operation_aborted, {});
            return;
        }
        try {
            open();
        } catch (const std::exception& error) {
            transfer->outcome.code = CURLE_FAILED_INIT;
            transfer->outcome.error = error.what();
            transfer->complete({}, std::move(transfer->outcome));
            return;
        }
        const std::uint64_t id = transfer->id;
        CURL* easy = transfer->easy.get();
        transfers.emplace(id, std::move(transfer));
        const CURLMcode code = curl_multi_add_handle(multi.get(), easy);
        if (code != CURLM_OK) {
            auto failed = take(id);
            failed->outcome.code = CURLE_FAILED_INIT;
            failed->outcome.error = fmt::format("start the request: {}", curl_multi_strerror(code));
            failed->complete({}, std::move(failed->outcome));
        }
    }

    std::unique_ptr<Transfer> take(std::uint64_t id) {
        const auto found = transfers.find(id);
        if (found == transfers.end()) {
            return nullptr;
        }
        auto transfer = std::move(found->second);
        transfers.erase(found);
        curl_multi_remove_handle(multi.get(), transfer->easy.get());
        return transfer;
    }

    void finish(std::uint64_t id, CURLcode code) {
        auto transfer = take(id);
        if (!transfer) {
            return;
        }
        auto& outcome = transfer->outcome;
        outcome.code = code;
        // A refused peer reads better than libcurl's "Couldn't connect",
        // when no address got past the policy to fail on its own.
        const bool refused_peer =
            code == CURLE_COULDNT_CONNECT && !transfer->peer_refusal.empty() && transfer->peers_opened == 0;
        outcome.peer_refused = refused_peer;
        // Nor did the peer refuse when our side could not open a socket.
        const bool out_of_descriptors = transfer->descriptor_shortage != 0 &&
                                        (code == CURLE_COULDNT_CONNECT || code == CURLE_ABORTED_BY_CALLBACK);
        outcome.error = transfer->sends > 1               ? "the connection closed without an answer"
                        : !transfer->body_refusal.empty() ? transfer->body_refusal
                        : refused_peer                    ? transfer->peer_refusal
                        : out_of_descriptors
                            ? fmt::format("could not open a socket: out of file descriptors ({})",
                                          error_code(transfer->descriptor_shortage, boost::system::system_category())
                                              .message())
                            : std::string(transfer->error_buffer);
        long status = 0;
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status > 0) {
            outcome.response.status = static_cast<std::uint16_t>(status);
        }
        char* location = nullptr;
        if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            outcome.redirect_url = location;
        }
        transfer->complete({}, std::move(outcome));
    }

    void cancel(std::uint64_t id) {
        if (auto transfer = take(id)) {
            transfer->complete(asio::error::operation_aborted, {});
        }
    }

    void close() {
        closed = true;
        if (!multi) {
            return;
        }
        timer.cancel();
        while (!transfers.empty()) {
            cancel(transfers.begin()->first);
        }
        // No wait may keep the core alive for a socket libcurl left to it.
        for (auto& [fd, watch] : sockets.watches) {
            stop(*watch);
        }
    }

    // Hands the transfer to the strand and completes the caller's handler
    // on the caller's own executor.
    template <class Token>
    auto perform(std::unique_ptr<Transfer> transfer, Token&& token) {
        return asio::async_initiate<Token, void(error_code, Outcome)>(
            [this](auto handler, std::unique_ptr<Transfer> transfer) {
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
                                         error_code ec, Outcome outcome) mutable {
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
    const asio::execution_context* loop;  ///< where the strand runs
    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    SocketTable sockets;
    Multi multi;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::atomic<std::uint64_t> next_id{1};
    bool closed = false;
};

// What engine handles and clients hold: when the last of them goes, the
// engine closes, although requests in flight still keep their core alive.
struct HttpEngine::Lease {
    Lease(const std::vector<asio::any_io_executor>& loops, EngineOptions options) {
        if (loops.empty()) {
            throw base::Error("an HTTP engine needs at least one executor");
        }
        // The idle connections shared out, the first parts taking what does not divide evenly.
        const std::size_t idle = std::min(options.idle_connections, max_idle_connections);
        const auto shortages = std::make_shared<FailureRun>();
        for (std::size_t part = 0; part < loops.size(); ++part) {
            const std::size_t share = idle / loops.size() + (part < idle % loops.size() ? 1 : 0);
            const auto idle_limit = static_cast<long>(std::max<std::size_t>(1, share));
            cores.push_back(std::make_shared<Core>(loops[part], options, idle_limit, shortages));
        }
    }
    ~Lease() {
        for (auto& core : cores) {
            asio::post(core->strand, [core = core] { core->close(); });
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // The core on the caller's own loop, so that the transfer and its
    // completion never cross threads; the first for a caller elsewhere.
    const std::shared_ptr<Core>& core_for(const asio::any_io_executor& caller) const {
        const auto* loop = &asio::query(caller, asio::execution::context);
        for (const auto& core : cores) {
            if (core->loop == loop) {
                return core;
            }
        }
        return cores.front();
    }

    std::vector<std::shared_ptr<Core>> cores;
};

HttpEngine::HttpEngine(asio::any_io_executor executor, EngineOptions options)
    : HttpEngine(std::vector<asio::any_io_executor>{std::move(executor)}, options) {}

HttpEngine::HttpEngine(std::vector<asio::any_io_executor> loops, EngineOptions options)
    : lease_(std::make_shared<Lease>(loops, options)) {}

HttpClient::HttpClient(HttpEngine engine) : HttpClient(std::move(engine), Options{}) {}

HttpClient::HttpClient(HttpEngine engine, Options options) : lease_(std::move(engine.lease_)), options_(options) {}

asio::awaitable<Response> HttpClient::send(Request request) const {
    // Nothing of `this` is touched after the first suspension: the client
    // may be gone by then, and a closed engine refuses further transfers.
    const auto caller = co_await asio::this_coro::executor;
    const auto engine = lease_->core_for(caller);
    const auto timeout = options_.timeout;
    const bool public_peers_only = engine->options.public_peers_only;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (hop > 0 && remaining.count() <= 0) {
            throw NoAnswerError("the time-out ran out while following redirects", true);
        }
        auto transfer =
            build_transfer(request, url, hop == 0 ? timeout : remaining, public_peers_only, engine->sockets,
                           *engine->shortages);
        Outcome outcome = co_await engine->perform(std::move(transfer), asio::use_awaitable);
        if (outcome.sink_failure) {
            std::rethrow_exception(outcome.sink_failure);
        }
        if (outcome.code != CURLE_OK) {
            const bool timed_out = outcome.code == CURLE_OPERATION_TIMEDOUT;
            if (outcome.answered) {
                throw BodyError(failure_text(outcome), timed_out, outcome.response.status,
                                std::move(outcome.response.headers), outcome.response.streamed);
            }
            if (outcome.peer_refused) {
                throw RefusedPeerError(failure_text(outcome), false);
            }
            throw NoAnswerError(failure_text(outcome), timed_out);
        }
        outcome.response.url = url;
        const bool follow = request.redirects == Redirects::same_origin_get && request.method == Method::get &&
                            is_redirect(outcome.response.status) && hop < max_redirects &&
                            !outcome.redirect_url.empty() && same_origin(url, outcome.redirect_url);
        if (!follow) {
            co_return std::move(outcome.response);
        }
        url = std::move(outcome.redirect_url);
    }
}

}  // namespace net
