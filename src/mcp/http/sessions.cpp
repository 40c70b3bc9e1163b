#include "mcp/http/sessions.hpp"

#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "sys/random.hpp"

namespace mcp::http {
namespace {

// 128 random bits as 32 hex digits: visible ASCII, as the header needs.
std::string new_session_id() {
    std::string out;
    for (const auto byte : sys::random::bytes(16)) out += fmt::format("{:02x}", byte);
    return out;
}

}  // namespace

bool HttpSession::open_stream(std::shared_ptr<EventStream> stream) {
    std::shared_ptr<EventStream> previous;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        previous = std::exchange(stream_, std::move(stream));
    }
    if (previous) previous->close();
    return true;
}

bool HttpSession::begin(const std::string& key, std::shared_ptr<InFlight> entry) {
    std::lock_guard lock(mutex_);
    return in_flight_.emplace(key, std::move(entry)).second;
}

void HttpSession::finish(const std::string& key, const std::shared_ptr<InFlight>& entry) {
    std::lock_guard lock(mutex_);
    if (auto it = in_flight_.find(key); it != in_flight_.end() && it->second == entry) in_flight_.erase(it);
}

void HttpSession::cancel_entry(const std::shared_ptr<InFlight>& entry) {
    entry->cancelled = true;
    boost::asio::post(entry->strand, [entry] { entry->signal.emit(boost::asio::cancellation_type::terminal); });
}

void HttpSession::cancel(const std::string& key) {
    std::shared_ptr<InFlight> entry;
    {
        std::lock_guard lock(mutex_);
        if (auto it = in_flight_.find(key); it != in_flight_.end()) entry = it->second;
    }
    if (entry) cancel_entry(entry);
}

void HttpSession::close() {
    std::shared_ptr<EventStream> stream;
    std::vector<std::shared_ptr<InFlight>> entries;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        stream = std::move(stream_);
        for (auto& [key, entry] : in_flight_) entries.push_back(entry);
    }
    if (stream) stream->close();
    for (auto& entry : entries) cancel_entry(entry);
}

std::shared_ptr<HttpSession> LocalSessionManager::create(std::optional<std::string> owner,
                                                         std::shared_ptr<const ServerHandler> handler) {
    auto session = std::make_shared<HttpSession>(new_session_id(), std::move(owner), std::move(handler));
    std::lock_guard lock(mutex_);
    sessions_.emplace(session->id(), session);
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
        auto it = sessions_.find(id);
        if (it == sessions_.end()) return false;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    session->close();
    return true;
}

void LocalSessionManager::close_all() {
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(sessions_);
    }
    for (auto& [id, session] : taken) session->close();
}

std::size_t LocalSessionManager::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace mcp::http
