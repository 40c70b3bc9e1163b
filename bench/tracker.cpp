// A tracker stand-in built for speed, for the request-path benchmarks: 250
// issues in pages of 100, one sprint list per issue and the current user,
// each reply written with a single write(2) so that no reply waits on a
// delayed acknowledgement.
// A thread per connection, blocking I/O.
//
//   bench_tracker PORT_FILE JOURNAL_FILE
//                                writes the port it bound, then the target of
//                                each request, a line each, to the journal
//   GET /bench/reset             zeroes the connection count, empties the journal
//   GET /bench/connections       connections since the reset, this one excluded
//
// With BENCH_TRACKER_SLOW_MS set, three in ten answers to /api/users/me (the
// 4th, 7th and 10th of every ten) wait that many milliseconds first; every
// one of them with BENCH_TRACKER_SLOW_ALL set too.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr unsigned issue_count = 250;
constexpr unsigned page_size = 100;

std::atomic<unsigned> connections{0};
std::atomic<unsigned> users_asked{0};
unsigned slow_ms = 0;
bool slow_all = false;
std::mutex journal_mutex;
std::string journal_path;

void journal(std::string_view target, bool reset) {
    std::lock_guard lock(journal_mutex);
    std::ofstream out(journal_path, reset ? std::ios::trunc : std::ios::app);
    if (!reset) out << target << '\n';
}

std::string issue_json(unsigned n) {
    const std::string id = "BENCH-" + std::to_string(n);
    return R"({"idReadable":")" + id + R"(","summary":"Benchmark issue )" + std::to_string(n) +
           R"( with a summary of ordinary length","customFields":[)"
           R"({"name":"State","value":{"name":"Open"}},)"
           R"({"name":"Priority","value":{"name":"Normal"}},)"
           R"({"name":"Assignee","value":{"login":"ann","fullName":"Ann Example"}}],)"
           R"("assignee":{"login":"ann","fullName":"Ann Example"}})";
}

std::string page_json(unsigned skip) {
    std::string out = "[";
    for (unsigned n = skip + 1; n <= issue_count && n <= skip + page_size; ++n) {
        if (out.size() > 1) out += ',';
        out += issue_json(n);
    }
    return out + "]";
}

std::string reply(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string answer(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/bench/reset") {
        connections = 0;
        journal(target, true);
        return reply("200 OK", "0");
    }
    if (path == "/bench/connections") {
        return reply("200 OK", std::to_string(connections.load() - 1));
    }
    journal(target, false);
    if (path == "/api/issues") {
        const auto at = target.find("$skip=");
        const unsigned skip = at == std::string_view::npos ? 0 : std::strtoul(target.data() + at + 6, nullptr, 10);
        return reply("200 OK", page_json(skip));
    }
    if (path.starts_with("/api/issues/") && path.ends_with("/sprints")) {
        return reply("200 OK", R"([{"id":"1-1","name":"Sprint 7"}])");
    }
    if (path == "/api/users/me") {
        if (const unsigned n = users_asked++ % 10; slow_ms > 0 && (slow_all || n == 3 || n == 6 || n == 9)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
        }
        return reply("200 OK", R"({"id":"1-1","login":"ann","fullName":"Ann Example","email":"ann@example.test",)"
                               R"("banned":false,"$type":"User"})");
    }
    return reply("404 Not Found", R"({"error":"Not Found"})");
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Requests here carry no body: the head is the whole request.
        const std::string_view head(buffer.data(), end);
        const auto first = head.find(' ');
        const auto second = head.find(' ', first + 1);
        const std::string target(head.substr(first + 1, second - first - 1));
        buffer.erase(0, end + 4);
        if (!write_all(fd, answer(target))) {
            ::close(fd);
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_tracker PORT_FILE JOURNAL_FILE\n");
        return 2;
    }
    journal_path = argv[2];
    if (const char* slow = std::getenv("BENCH_TRACKER_SLOW_MS")) slow_ms = std::strtoul(slow, nullptr, 10);
    slow_all = std::getenv("BENCH_TRACKER_SLOW_ALL") != nullptr;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("bench_tracker");
        return 1;
    }
    std::ofstream(argv[1]) << ntohs(address.sin_port) << '\n';
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(serve, fd).detach();
    }
}
