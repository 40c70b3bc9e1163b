/*
 * Keeps the table of live sessions and ends them on request, when an owner holds too many, when
 * they idle too long, or with the manager. Messages enter a session's queue through deliver() and
 * leave it through receive(), while send() pushes to whichever event stream is current. Calls and
 * streams draw places from one shared pool, and when it is full a stream gives way. The table's
 * mutex may be held while a session's own is taken, but not the reverse, so session methods must
 * not call the manager under their lock. Sessions leave the table under its lock and are ended
 * after it is released.
 */
#include "mcp/http/sessions.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/strand.hpp"
#include "sys/random.hpp"

namespace asio = boost::asio;
using clock_type = std::chrono::steady_clock;

namespace mcp::http {
namespace {

// 128 random bits as 32 hex digits: visible ASCII, as the header needs.
std::string new_session_id() {
    std::string out;
    // Two digits per byte, zero-padded (10 becomes "0a"), so the id is 32 characters whatever the
    // bytes are.
    for (const auto byte : sys::random::bytes(16)) out += fmt::format("{:02x}", byte);
    return out;
}

// A message the engine will never read: its POST still waits for an answer.
// What it holds is freed with it, as its Disposal asks.
void answer_ended(Incoming incoming) {
    // A message without reply_to has nobody waiting and is simply dropped.
    if (incoming.reply_to) incoming.reply_to(ended_answer(incoming.message));
}

}  // namespace

// The creation counts as the first use, so the idle time runs from here. The timer is built on
// strand_, which must therefore be declared before it.
HttpSession::HttpSession(std::optional<std::string> owner, asio::any_io_executor io)
    : id_(new_session_id()),
      owner_(std::move(owner)),
      last_used_(clock_type::now().time_since_epoch().count()),
      strand_(net::strand_on(io)),
      idle_timer_(std::make_shared<asio::steady_timer>(strand_)) {}

HttpSession::~HttpSession() = default;

void HttpSession::deliver(Incoming incoming) {
    {
        // The push stays under the lock that guards `closed_`: end() sets the flag under the same
        // lock before it empties the queue, so a message is either queued in time to be taken
        // there or answered below.
        std::lock_guard lock(mutex_);
        if (!closed_) {
            incoming_.push(std::move(incoming));
            return;
        }
    }
    answer_ended(std::move(incoming));
}

void HttpSession::start(std::unique_ptr<RunningSession> engine) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            engine_ = std::move(engine);
            return;
        }
    }
    // Ended during its handshake: kept, the engine would hold the session for good.
    engine->end();
}

// Installs the stream as the session's only one and closes the one it replaces, outside the lock.
// Returns false, leaving the new stream unused, when the session has already ended.
bool HttpSession::open_stream(std::shared_ptr<EventStream> stream) {
    std::shared_ptr<EventStream> previous;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        previous = std::exchange(stream_, std::move(stream));
        stream_opened_ = clock_type::now();
    }
    if (previous) previous->close();
    return true;
}

// The opening time of a stream that is still open. A closed stream counts as none even while
// `stream_` still points to it, so the manager's counts skip it.
std::optional<clock_type::time_point> HttpSession::stream_opened() const {
    std::lock_guard lock(mutex_);
    if (!stream_ || stream_->closed()) return std::nullopt;
    return stream_opened_;
}

void HttpSession::close_stream() {
    std::shared_ptr<EventStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
    }
    if (stream) stream->close();
}

void HttpSession::touch() { last_used_ = clock_type::now().time_since_epoch().count(); }

clock_type::time_point HttpSession::last_used() const {
    return clock_type::time_point(clock_type::duration(last_used_.load()));
}

bool HttpSession::busy() const {
    std::lock_guard lock(mutex_);
    return (stream_ && !stream_->ended()) || (engine_ && engine_->in_flight() > 0);
}

bool HttpSession::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// Runs once: the first caller sets `closed_` and moves the stream and engine out, and later
// callers return at once. Closing and answering happen unlocked, since they run code outside this
// class.
void HttpSession::end() {
    std::shared_ptr<EventStream> stream;
    std::unique_ptr<RunningSession> engine;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        stream = std::move(stream_);
        engine = std::move(engine_);
    }
    if (stream) stream->close();
    // What the engine runs, or reads from now on, it answers with the end.
    if (engine) engine->end();
    engine.reset();
    // What it will not read is answered here; no message is queued after
    // `closed_`, so none is left behind.
    for (auto& left : incoming_.close_and_take()) answer_ended(std::move(left));
    // The timer is touched on the strand alone, as the idle watch waits on it there. The handler
    // owns a share of the timer, so the session may be gone by the time it runs.
    asio::post(strand_, [timer = idle_timer_] { timer->cancel(); });
}

asio::awaitable<std::optional<Incoming>> HttpSession::receive() { return incoming_.pop(); }

// With no stream open the message is dropped, not kept for the next one.
void HttpSession::send(std::string message) {
    std::shared_ptr<EventStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
    }
    if (stream) stream->push(std::move(message));
}

LocalSessionManager::LocalSessionManager(SessionLimits limits)
    : limits_(limits), held_(std::make_shared<Slots>(limits.held)) {}

LocalSessionManager::~LocalSessionManager() {
    try {
        close_all();
    } catch (...) {
        // Out of memory as the service ends: what was not ended goes with it.
    }
}

// Registers the session, evicting at most one of the same owner. With per_owner at 3 and three
// sessions held, the oldest goes, two remain, and the new one makes three.
void LocalSessionManager::add(const std::shared_ptr<HttpSession>& session) {
    std::shared_ptr<HttpSession> evicted;
    {
        std::lock_guard lock(mutex_);
        sessions_.emplace(session->id(), session);
        if (session->owner()) {
            auto& ids = by_owner_[*session->owner()];
            if (ids.size() >= limits_.per_owner) {
                // The owner's least recently used session makes room.
                const std::string* oldest = nullptr;
                auto oldest_use = clock_type::time_point::max();
                for (const auto& id : ids) {
                    const auto used = sessions_.at(id)->last_used();
                    if (used < oldest_use) {
                        oldest_use = used;
                        oldest = &id;
                    }
                }
                // Copied because `oldest` points into the set that take() erases from.
                const std::string oldest_id = *oldest;
                evicted = take(oldest_id);
            }
            // Looked up afresh: if the evicted session was the owner's last, take() erased the
            // whole entry and `ids` no longer refers to anything.
            by_owner_[*session->owner()].insert(session->id());
        }
    }
    if (evicted) evicted->end();
    expire_when_idle(session);
}

// Sleeps until the session may have been idle too long; a session in use
// then (a stream open, a request running) counts as used now.
void LocalSessionManager::expire_when_idle(std::shared_ptr<HttpSession> session) {
    // The watch captures nothing and gets its state as parameters, which are copied into the
    // coroutine's frame and so outlive this function.
    auto watch = [](std::weak_ptr<LocalSessionManager> manager, std::weak_ptr<HttpSession> weak,
                    std::chrono::milliseconds idle) -> asio::awaitable<void> {
        for (;;) {
            auto session = weak.lock();
            if (!session || session->closed()) co_return;
            // Use does not move the timer; the due time is worked out again on each waking. With a
            // 30-minute limit and a touch at minute 20, the watch wakes at 30, finds 50 due and
            // sleeps on.
            const auto due = session->last_used() + idle;
            if (clock_type::now() >= due) {
                if (session->busy()) {
                    session->touch();
                    continue;
                }
                // Once the manager is being destroyed the lock fails, and the session is ended
                // without a table to leave.
                if (auto table = manager.lock()) {
                    table->remove(session->id());
                } else {
                    session->end();
                }
                co_return;
            }
            // This share keeps the timer alive through the wait, after the session pointer is let
            // go. As the watch runs on the strand, a cancel posted after the closed() check above
            // cannot run until the wait has begun, so it is not missed.
            const auto timer = session->idle_timer_;
            timer->expires_at(due);
            session.reset();  // the wait keeps no session alive
            // Cancelled when the session ends; the next turn sees it closed.
            co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        }
    };
    auto strand = session->strand_;
    // weak_from_this() needs the manager to be owned by a shared_ptr; otherwise an expired session
    // would be ended but stay in the table.
    asio::co_spawn(strand, watch(weak_from_this(), session, limits_.idle), asio::detached);
}

// Removes a session from both indexes without ending it. The caller holds `mutex_`, and must call
// end() on the result after releasing it. Null when the id is unknown, as when another thread took
// it first.
std::shared_ptr<HttpSession> LocalSessionManager::take(std::string_view id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    if (session->owner()) {
        if (auto owned = by_owner_.find(*session->owner()); owned != by_owner_.end()) {
            owned->second.erase(session->id());
            if (owned->second.empty()) by_owner_.erase(owned);
        }
    }
    return session;
}

std::shared_ptr<HttpSession> LocalSessionManager::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
}

bool LocalSessionManager::remove(std::string_view id) {
    std::shared_ptr<HttpSession> session;
    {
        std::lock_guard lock(mutex_);
        session = take(id);
    }
    if (!session) return false;
    session->end();
    return true;
}

std::size_t LocalSessionManager::remove_owner(std::string_view owner) {
    std::vector<std::shared_ptr<HttpSession>> ended;
    {
        std::lock_guard lock(mutex_);
        auto owned = by_owner_.find(owner);
        if (owned == by_owner_.end()) return 0;
        // A copy, because take() erases from the owner's set as the loop runs, and finally the set
        // itself.
        const std::set<std::string> ids = owned->second;
        for (const auto& id : ids) ended.push_back(take(id));
    }
    for (auto& session : ended) session->end();
    return ended.size();
}

void LocalSessionManager::close_all() {
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(sessions_);
        by_owner_.clear();
    }
    for (auto& [id, session] : taken) session->end();
}

std::size_t LocalSessionManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// Finds or makes the owner's call slots, nested in the shared pool so that a call counts against
// both bounds. The caller holds `mutex_`. The table keeps weak pointers, so an entry lives as long
// as something else holds the slots.
std::shared_ptr<Slots> LocalSessionManager::owner_calls(const std::string& owner) {
    auto& entry = calls_by_owner_[owner];
    auto slots = entry.lock();
    if (slots) return slots;
    slots = std::make_shared<Slots>(limits_.calls_per_owner, held_);
    entry = slots;
    // Owners with nothing in flight leave expired entries: swept once the
    // table has doubled since the last sweep.
    if (calls_by_owner_.size() >= 2 * calls_swept_at_ + 16) {
        std::erase_if(calls_by_owner_, [](const auto& kept) { return kept.second.expired(); });
        calls_swept_at_ = calls_by_owner_.size();
    }
    return slots;
}

std::expected<Slot, Slots::Full> LocalSessionManager::take_call_slot(const std::optional<std::string>& owner) {
    std::lock_guard lock(mutex_);
    const auto slots = owner ? owner_calls(*owner) : held_;
    auto slot = Slots::take(slots);
    // A call without an owner draws on the shared pool directly, so a full pool must read as
    // `within`; reported as the caller's own bound, it would be refused below without trying to
    // free a stream.
    if (!slot && slots == held_) slot = std::unexpected(Slots::Full::within);
    // An owner at its own bound is refused here, since ending a stream would not lower its count
    // of calls.
    if (slot || slot.error() == Slots::Full::own) return slot;
    // Every held place is taken: a stream, whose client opens it again,
    // gives one up before a call is refused.
    if (!end_oldest_stream(std::nullopt, nullptr)) return slot;
    slot = Slots::take(slots);
    if (!slot && slots == held_) slot = std::unexpected(Slots::Full::within);
    return slot;
}

// Makes room for the stream and hands it to the session, all under the table's lock so that two
// openings cannot both count the same free place. The session's earlier stream is closed even if
// the answer is then no_room.
LocalSessionManager::Opened LocalSessionManager::open_stream(const std::shared_ptr<HttpSession>& session,
                                                             std::shared_ptr<EventStream> stream) {
    std::lock_guard lock(mutex_);
    if (session->closed()) return Opened::closed;
    // The stream it replaces gives its place to this one.
    session->close_stream();
    if (const auto& owner = session->owner()) {
        const auto ids = by_owner_.find(*owner);
        std::size_t open = 0;
        if (ids != by_owner_.end()) {
            for (const auto& id : ids->second) open += sessions_.at(id)->stream_opened() ? 1 : 0;
        }
        // Stops one below the limit to leave room for the new stream: with a limit of 2 and 2 open
        // elsewhere, one is ended. It also stops when the owner has no other stream to end.
        for (; open >= limits_.streams_per_owner && end_oldest_stream(owner, session.get()); --open) {
        }
    }
    auto slot = Slots::take(held_);
    if (!slot && end_oldest_stream(std::nullopt, session.get())) slot = Slots::take(held_);
    if (!slot) return Opened::no_room;
    stream->hold(std::move(*slot));
    // The session can end after the check at the top, as end() does not take the table's lock, so
    // the result is checked again here.
    return session->open_stream(std::move(stream)) ? Opened::opened : Opened::closed;
}

// Closes one stream, leaving its session alive: the oldest of the holder with the most streams. If
// A has three and B has one older than them all, A still loses its oldest. On equal counts the
// holder with the earliest stream loses it. The caller holds `mutex_`, which keeps the raw
// pointers and the owner names used as keys valid. Returns false when no stream qualifies.
bool LocalSessionManager::end_oldest_stream(const std::optional<std::string>& owner, const HttpSession* spared) {
    struct Holder {
        std::size_t streams = 0;
        HttpSession* oldest = nullptr;
        clock_type::time_point oldest_opened = clock_type::time_point::max();
    };
    // Ownerless sessions count as one holder.
    std::map<std::string_view, Holder> holders;
    for (const auto& [id, candidate] : sessions_) {
        if (candidate.get() == spared) continue;
        const std::string_view whose = candidate->owner() ? std::string_view(*candidate->owner()) : "";
        if (owner && whose != *owner) continue;
        const auto opened = candidate->stream_opened();
        if (!opened) continue;
        auto& holder = holders[whose];
        ++holder.streams;
        if (*opened < holder.oldest_opened) {
            holder.oldest_opened = *opened;
            holder.oldest = candidate.get();
        }
    }
    const Holder* most = nullptr;
    for (const auto& [whose, holder] : holders) {
        if (!most || holder.streams > most->streams ||
            (holder.streams == most->streams && holder.oldest_opened < most->oldest_opened)) {
            most = &holder;
        }
    }
    if (!most) return false;
    most->oldest->close_stream();
    return true;
}

}  // namespace mcp::http
