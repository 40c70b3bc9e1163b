#pragma once
// An executor that enters a log span around every handler it runs. The
// current span (base::log) is per thread; a coroutine spawned on this
// executor is resumed inside its span after every suspension, whichever
// thread resumes it, and everything it awaits inherits the executor.
//
//   auto span = log::span(log::Level::info, "pellox::server", "request", {{"id", id}});
//   asio::co_spawn(net::in_span(strand, span), handle(request), asio::detached);

#include "base/log.hpp"

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/prefer.hpp>

#include <type_traits>
#include <utility>

namespace net {

template <class Inner>
class SpanExecutor {
public:
    SpanExecutor(Inner inner, base::log::Span span) : inner_(std::move(inner)), span_(std::move(span)) {}

    const Inner& inner() const noexcept { return inner_; }
    const base::log::Span& span() const noexcept { return span_; }

    template <class F>
    void execute(F&& f) const {
        inner_.execute([span = span_, f = std::forward<F>(f)]() mutable {
            const auto entered = span.enter();
            std::move(f)();
        });
    }

    template <class Property>
    auto query(const Property& property) const
        -> decltype(boost::asio::query(std::declval<const Inner&>(), property)) {
        return boost::asio::query(inner_, property);
    }

    template <class Property>
    auto require(const Property& property) const
        -> SpanExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), property))>> {
        return {boost::asio::require(inner_, property), span_};
    }

    template <class Property>
    auto prefer(const Property& property) const
        -> SpanExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), property))>> {
        return {boost::asio::prefer(inner_, property), span_};
    }

    friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.span_.same_as(b.span_);
    }
    friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    base::log::Span span_;
};

/// `inner` with every handler run inside `span`.
template <class Inner>
SpanExecutor<Inner> in_span(Inner inner, base::log::Span span) {
    return SpanExecutor<Inner>(std::move(inner), std::move(span));
}

}  // namespace net
