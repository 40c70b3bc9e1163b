#pragma once
// Strands whose handle is copied without allocating.

#include <boost/asio/any_io_executor.hpp>

namespace net {

/// A strand on `executor`'s loop, as a handle. Every operation begun on a
/// strand copies its handle with the work counted, and asio does so where
/// it may not throw: a strand on an io_context's own executor fits inside
/// the handle, while one on a type-erased executor is allocated at each
/// copy, and an allocation failing there ends the process. Another
/// executor gets a strand on it as it is.
boost::asio::any_io_executor strand_on(const boost::asio::any_io_executor& executor);

/// The executor under a strand (of strand_on or on a type-erased
/// executor); `executor` itself when it is none.
boost::asio::any_io_executor loop_under(const boost::asio::any_io_executor& executor);

}  // namespace net
