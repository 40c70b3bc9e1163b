#pragma once
// A queue that any thread may push to and one coroutine at a time awaits:
// the hand-over point between threads and the coroutine that consumes
// (a reader thread and its session, requests and a session's engine, the
// last connection and a waiting drain).

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace net {

template <class T>
class AsyncQueue {
public:
    /// Adds an item; ignored once the queue is closed.
    void push(T item) {
        std::unique_lock lock(mutex_);
        if (closed_) return;
        items_.push_back(std::move(item));
        deliver(lock);
    }

    /// Adds a last item and closes, in one step: whoever takes it finds the
    /// queue drained.
    void push_last(T item) {
        std::unique_lock lock(mutex_);
        if (closed_) return;
        items_.push_back(std::move(item));
        closed_ = true;
        deliver(lock);
    }

    /// No more items: a waiting and every later pop gets none once the
    /// items already queued are taken.
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        deliver(lock);
    }

    /// Closes, and hands back the items no pop has taken: for a consumer
    /// that must answer what it will never read.
    std::deque<T> close_and_take() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        std::deque<T> left = std::exchange(items_, {});
        deliver(lock);
        return left;
    }

    /// Closed with nothing left: pop() would yield none at once.
    bool drained() const {
        std::lock_guard lock(mutex_);
        return closed_ && items_.empty();
    }

    /// The next item, or none after close. A cancelled wait yields none too.
    boost::asio::awaitable<std::optional<T>> pop() {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
            [this](auto handler) { start_wait(std::move(handler)); }, boost::asio::use_awaitable);
    }

private:
    template <class Handler>
    void start_wait(Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        std::unique_lock lock(mutex_);
        waiter_ = [handler = std::move(handler), work = std::move(work)](std::optional<T> item) mutable {
            boost::asio::post(work, [handler = std::move(handler), item = std::move(item)]() mutable {
                std::move(handler)(std::move(item));
            });
        };
        ++generation_;
        if (slot.is_connected()) {
            slot.assign([this, generation = generation_](boost::asio::cancellation_type) {
                std::unique_lock inner(mutex_);
                if (waiter_ && generation_ == generation) {
                    auto waiter = std::move(waiter_);
                    waiter_ = nullptr;
                    inner.unlock();
                    waiter(std::nullopt);
                }
            });
        }
        deliver(lock);
    }

    void deliver(std::unique_lock<std::mutex>& lock) {
        if (!waiter_ || (items_.empty() && !closed_)) return;
        std::optional<T> item;
        if (!items_.empty()) {
            item = std::move(items_.front());
            items_.pop_front();
        }
        auto waiter = std::move(waiter_);
        waiter_ = nullptr;
        lock.unlock();
        waiter(std::move(item));
    }

    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    std::move_only_function<void(std::optional<T>)> waiter_;
    unsigned long generation_ = 0;
};

}  // namespace net
