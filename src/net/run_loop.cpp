/*
 * Drives an io_context on the calling thread, set up first with its heap cache and log span, and
 * logs what handlers throw.
 */
#include "net/run_loop.hpp"

#include "base/log.hpp"
#include "sys/heap.hpp"

#include <boost/asio/io_context.hpp>

#include <exception>

namespace net {

void prepare_this_thread() noexcept {
    sys::heap::use_thread_cache();
    (void)base::log::Span::current();
}

void run_loop(boost::asio::io_context& loop, std::string_view target, std::string_view failed) noexcept {
    prepare_this_thread();
    for (;;) {
        try {
            loop.run();
            // run() returns normally once the loop is stopped or out of work; after a throw it may
            // be called again without restart().
            return;
        } catch (const std::exception& failure) {
            base::log::error(target, failed, {{"error", failure.what()}});
        } catch (...) {
            base::log::error(target, failed);
        }
    }
}

}  // namespace net
