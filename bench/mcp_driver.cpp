// A bare MCP client for the stdio benchmark: newline-delimited JSON-RPC over
// two pipes, one request at a time, so that what is timed is the server and
// the pipes, not a client library's own work.
//
//   bench_mcp_driver CALLS LISTS PROGRAM [ARGS...]
//     starts PROGRAM, does the handshake, makes one untimed call of each kind
//     (the tracker connection opens there), then CALLS timed
//     `tools/call get_current_user` and LISTS timed `tools/list`. Prints
//       calls_ns TOTAL
//       list_median_ns MEDIAN
//     and fails on any error answer.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

int to_server = -1;
int from_server = -1;
std::string pending;

[[noreturn]] void fail(std::string_view why) {
    std::fprintf(stderr, "bench_mcp_driver: %.*s\n", static_cast<int>(why.size()), why.data());
    std::exit(1);
}

void send_line(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(to_server, rest.data(), rest.size());
        if (n <= 0) fail("the server stopped reading");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_line() {
    char chunk[65536];
    for (;;) {
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        const ssize_t n = ::read(from_server, chunk, sizeof chunk);
        if (n <= 0) fail("the server closed its output");
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

// Sends one request and returns its answer; anything else the server says
// in between (notifications) is skipped.
std::string call(unsigned id, std::string_view method, std::string_view params) {
    send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
              R"(","params":)" + std::string(params) + "}");
    const std::string tag = R"("id":)" + std::to_string(id) + ",";
    const std::string last = R"("id":)" + std::to_string(id) + "}";
    for (;;) {
        std::string line = read_line();
        if (line.find(tag) == std::string::npos && line.find(last) == std::string::npos) continue;
        if (line.find(R"("result")") == std::string::npos || line.find(R"("isError":true)") != std::string::npos) {
            fail("error answer: " + line.substr(0, 400));
        }
        return line;
    }
}

pid_t start(char** argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) fail("cannot start the server");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_server = in[1];
    from_server = out[0];
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_mcp_driver CALLS LISTS PROGRAM [ARGS...]\n");
        return 2;
    }
    const unsigned calls = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    const unsigned lists = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const pid_t server = start(argv + 3);

    unsigned id = 0;
    call(++id, "initialize",
         R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
    send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    constexpr std::string_view user_call = R"({"name":"get_current_user","arguments":{}})";
    call(++id, "tools/call", user_call);
    call(++id, "tools/list", "{}");

    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    for (unsigned i = 0; i < calls; ++i) call(++id, "tools/call", user_call);
    const auto calls_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - begin).count();

    std::vector<long long> list_ns;
    for (unsigned i = 0; i < lists; ++i) {
        const auto t0 = clock::now();
        call(++id, "tools/list", "{}");
        list_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count());
    }
    std::sort(list_ns.begin(), list_ns.end());

    ::close(to_server);
    int status = 0;
    ::waitpid(server, &status, 0);
    std::printf("calls_ns %lld\nlist_median_ns %lld\n", static_cast<long long>(calls_ns),
                list_ns.empty() ? 0LL : list_ns[list_ns.size() / 2]);
    return 0;
}
