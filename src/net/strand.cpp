/*
 * Wraps an executor in a strand and unwraps it again, each by matching the exact type held in the
 * handle.
 */
#include "net/strand.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace asio = boost::asio;

namespace net {

asio::any_io_executor strand_on(const asio::any_io_executor& executor) {
    if (const auto* loop = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*loop);
    // An io_context executor that tracks work is another type, so it lands here too.
    return asio::make_strand(executor);
}

asio::any_io_executor loop_under(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        return strand->get_inner_executor();
    }
    // Undoes the fallback of strand_on, one layer only: a strand over a strand gives the inner
    // strand.
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
        return strand->get_inner_executor();
    }
    return executor;
}

}  // namespace net
