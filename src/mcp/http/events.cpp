#include "mcp/http/events.hpp"

namespace mcp::http {

std::string sse_event(std::string_view message) {
    std::string out = "event: message\n";
    // A message is compact JSON, but a line break must never end the event early.
    std::size_t start = 0;
    for (;;) {
        const auto end = message.find('\n', start);
        out += "data: ";
        out += message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
    return out;
}

boost::asio::awaitable<std::optional<std::string>> EventStream::next() {
    auto message = co_await queue_.pop();
    if (!message) co_return std::nullopt;
    co_return sse_event(*message);
}

void EventStream::stop() {
    if (open_ended_) queue_.close();
}

}  // namespace mcp::http
