#pragma once
// An io_context run by a thread of the program's own, which no handler's
// failure ends.

#include <string_view>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace net {

/// Takes for this thread, one the program runs its loops on, what it would
/// otherwise take at its first task, while memory is there: its heap cache
/// (sys::heap::use_thread_cache), and its record of the log span it is in,
/// whose first use registers a destructor with the C library, which ends
/// the process when it has no memory for it.
void prepare_this_thread() noexcept;

/// Runs `loop` on this thread, made for it (prepare_this_thread), until it
/// stops. A handler that throws ends only what it was doing: `failed` is
/// logged under `target` with what it threw, and the loop goes on with
/// every other task, where the failure would otherwise end the process.
void run_loop(boost::asio::io_context& loop, std::string_view target, std::string_view failed) noexcept;

}  // namespace net
