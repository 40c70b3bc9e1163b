#pragma once
// An io_context run by a thread of the program's own, which no handler's
// failure ends.

#include <string_view>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace net {

/// Runs `loop` on this thread until it stops. A handler that throws ends
/// only what it was doing: `failed` is logged under `target` with what it
/// threw, and the loop goes on with every other task, where the failure
/// would otherwise end the process.
void run_loop(boost::asio::io_context& loop, std::string_view target, std::string_view failed) noexcept;

}  // namespace net
