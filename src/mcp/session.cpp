#include "mcp/session.hpp"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "base/log/rate_limited.hpp"
#include "mcp/jsonrpc.hpp"
#include "net/async_queue.hpp"
#include "net/drain.hpp"
#include "net/strand.hpp"

namespace asio = boost::asio;

namespace mcp {

InitializeError::InitializeError(Kind kind, std::string message, std::string context)
    : base::Error(std::move(message)), kind_(kind), context_(std::move(context)) {}

InitializeError InitializeError::connection_closed(std::string context) {
    return InitializeError(Kind::connection_closed, fmt::format("connection closed: {}", context), context);
}

namespace {

/// Why a request was cut short, and so what it is answered.
enum class Cut {
    /// Still running: it gets its own answer.
    none,
    /// Cancelled (by the peer, cancel() or a drain past its limit): no answer.
    quiet,
    /// Its session ended: session_ended_error().
    ended,
};

/// A request being answered.
struct InFlight {
    asio::any_io_executor strand;  ///< net::strand_on's: copied without allocating
    asio::cancellation_signal signal;
    std::atomic<Cut> cut = Cut::none;
    /// Its place in its sender's bound, given back once it is done.
    Slot slot;
    /// What the engine answers it with itself, when its own answer is not had.
    Raw id;
    ReplyTo reply_to;

    InFlight(asio::any_io_executor io, Slot slot, Raw id, ReplyTo reply_to)
        : strand(net::strand_on(io)), slot(std::move(slot)), id(std::move(id)), reply_to(std::move(reply_to)) {}
};

using Outcome = std::variant<QuitReason, std::exception_ptr>;

std::string id_key(const Raw& id) { return base::json::write_compact(id); }

// An answer, or its absence, to where the message it answers came from.
void deliver(Transport& transport, const ReplyTo& reply_to, std::optional<std::string> answer) {
    if (reply_to) {
        reply_to(std::move(answer));
    } else if (answer) {
        transport.send(std::move(*answer));
    }
}

}  // namespace

struct RunningSession::Core {
    std::shared_ptr<const ServerHandler> handler;
    std::shared_ptr<Transport> transport;
    asio::any_io_executor io;
    /// Set by end() before `cancelled`: who finds the session cancelled by
    /// end() finds it ended too.
    std::atomic<bool> ended = false;
    std::atomic<bool> cancelled = false;
    net::AsyncQueue<Outcome> done;
    std::optional<Outcome> outcome;  // kept for a second wait

    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<InFlight>> in_flight;
    /// Told when the last request in flight is gone while a drain waits.
    net::AsyncQueue<bool> emptied;
    bool draining = false;

    enum class Begun { started, id_in_use, stopped };

    /// Registers a request under its id key, unless the key is in use or
    /// the session has stopped. Checked under the lock that cancel_all()
    /// takes, so that no request starts unseen by it.
    Begun begin(const std::string& key, std::shared_ptr<InFlight> entry) {
        std::lock_guard lock(mutex);
        if (cancelled) return Begun::stopped;
        return in_flight.emplace(key, std::move(entry)).second ? Begun::started : Begun::id_in_use;
    }

    /// How the requests are cut short once the session stops.
    Cut stop_cut() const { return ended ? Cut::ended : Cut::quiet; }

    void finish(const std::string& key, const std::shared_ptr<InFlight>& entry) {
        std::lock_guard lock(mutex);
        if (auto it = in_flight.find(key); it != in_flight.end() && it->second == entry) {
            in_flight.erase(it);
            if (in_flight.empty() && draining) emptied.push(true);
        }
    }

    static void cancel_entry(const std::shared_ptr<InFlight>& entry, Cut why) {
        // The first reason stands: a request the peer cancelled stays
        // unanswered when its session ends after.
        Cut running = Cut::none;
        entry->cut.compare_exchange_strong(running, why);
        asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
    }

    void cancel_request(const Raw& id) {
        std::lock_guard lock(mutex);
        if (auto it = in_flight.find(id_key(id)); it != in_flight.end()) {
            cancel_entry(it->second, Cut::quiet);
        }
    }

    void cancel_all(Cut why) {
        std::lock_guard lock(mutex);
        for (auto& [key, entry] : in_flight) {
            cancel_entry(entry, why);
        }
    }

    /// An answer that could not be written, not even as an error: the
    /// message loop ends with it, as its client would wait for good.
    std::exception_ptr lost;

    void lose(std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            if (!lost) lost = std::move(failure);
        }
        transport->close();
    }
};

namespace {

using Core = RunningSession::Core;

[[noreturn]] void refuse(std::string message) { throw McpError(code::invalid_params, std::move(message)); }

// The arguments are taken out of the params as a value of the same message:
// however the call ends, they are freed as their message's are.
asio::awaitable<Raw> call_tool(const ServerHandler& handler, MessageValue& params, RequestContext context) {
    if (!params->is_object()) refuse("Invalid params: tools/call takes an object");
    CallToolParams call;
    auto name = params.value().find("name");
    if (name == params.value().end() || !name->is_string()) refuse("Invalid params: missing tool name");
    call.name = std::move(name->get_ref<std::string&>());
    if (auto args = params->find("arguments"); args != params->end() && !args->is_null()) {
        if (!args->is_object()) refuse("Invalid params: `arguments` must be an object");
        call.arguments = params.take("arguments");
    }
    if (auto task = params->find("task"); task != params->end() && !task->is_null()) {
        if (handler.get_tool(call.name)) {
            throw McpError(code::invalid_params, "Tool does not support task-based invocation");
        }
        throw McpError(code::internal_error, "Task processing not implemented");
    }
    CallToolResult result = co_await handler.call_tool(std::move(call), std::move(context));
    co_return result.to_json();
}

// The result of one request after the handshake; a failure throws McpError.
asio::awaitable<Raw> handle_request(const ServerHandler& handler, const std::string& method, MessageValue& params,
                                    RequestContext context) {
    if (method == "tools/call") co_return co_await call_tool(handler, params, std::move(context));
    if (method == "tools/list") {
        Raw tools = Raw::array();
        for (const Tool& tool : handler.list_tools()) tools.push_back(tool.to_json());
        co_return Raw{{"tools", std::move(tools)}};
    }
    if (method == "ping") co_return Raw::object();
    if (method == "prompts/list") co_return Raw{{"prompts", Raw::array()}};
    if (method == "resources/list") co_return Raw{{"resources", Raw::array()}};
    if (method == "resources/templates/list") co_return Raw{{"resourceTemplates", Raw::array()}};
    if (method == "initialize") throw McpError(code::invalid_request, "Invalid request: the session is already initialized");
    throw method_not_found_error();
}

// The response text to one request: its result, or the error its failure maps to.
// What is left of the params (all of them for a method that reads none) is
// freed as its message's Disposal asks before the answer goes.
asio::awaitable<std::string> answer_request(std::shared_ptr<const ServerHandler> handler, jsonrpc::Request request,
                                            RequestContext context) {
    std::string answer;
    try {
        Raw result = co_await handle_request(*handler, request.method, request.params, std::move(context));
        answer = jsonrpc::response(request.id, std::move(result));
    } catch (const McpError& error) {
        answer = jsonrpc::error_response(request.id, error);
    } catch (const std::exception& error) {
        answer = jsonrpc::error_response(request.id, McpError(code::internal_error, error.what()));
    }
    request.params.reset();
    co_return answer;
}

Raw initialize_result(const ServerHandler& handler, const Raw& params) {
    std::string version(latest_protocol_version);
    if (params.is_object()) {
        if (auto asked = params.find("protocolVersion");
            asked != params.end() && asked->is_string() && is_known_protocol_version(asked->get<std::string>())) {
            version = asked->get<std::string>();
        }
    }
    const ServerInfo info = handler.get_info();
    Raw out = Raw::object();
    out["protocolVersion"] = version;
    out["capabilities"] = info.capabilities;
    out["serverInfo"] = Raw{{"name", info.name}, {"version", info.version}};
    if (!info.instructions.empty()) out["instructions"] = info.instructions;
    return out;
}

// The answer to a request that could not be started, or whose task could
// not be had; it throws when not even that can be written.
std::string unstarted_answer(const Raw& id) {
    try {
        // Under an address-space limit a flood of messages can run into
        // this thousands of times a second.
        static base::log::RateLimited ran_out("mcp", "memory ran out while starting a request; it is answered with an "
                                                     "internal error");
        ran_out.error();
    } catch (const std::exception&) {
        // Not even the line could be had: the answer says it.
    }
    return jsonrpc::error_response(id,
                                   McpError(code::internal_error, "Internal error: no memory to handle the request"));
}

// A begun request until its task has taken it over: however its start
// ends, its id and its place in its sender's bound go back here.
class Starting {
public:
    Starting(const std::shared_ptr<Core>& core, const std::string& key, const std::shared_ptr<InFlight>& entry)
        : core_(core), key_(key), entry_(entry) {}
    ~Starting() {
        if (!started_) {
            entry_->slot.give_back();
            core_->finish(key_, entry_);
        }
    }
    Starting(const Starting&) = delete;
    Starting& operator=(const Starting&) = delete;

    void started() { started_ = true; }

private:
    const std::shared_ptr<Core>& core_;
    const std::string& key_;
    const std::shared_ptr<InFlight>& entry_;
    bool started_ = false;
};

// Begins the request and hands it to a task of its own on a strand of its
// own, so that a cancellation reaches it wherever it waits: the peer's, the
// session's, or the transport's once the sender has gone. Throws when it
// cannot start (no memory), with its id and its place already given back
// unless it is refused on arrival.
void begin_request(const std::shared_ptr<Core>& core, jsonrpc::Request& request, Incoming& incoming,
                   std::shared_ptr<InFlight>& entry) {
    entry = std::make_shared<InFlight>(core->io, std::move(incoming.slot), request.id, std::move(incoming.reply_to));
    const std::string key = id_key(request.id);
    switch (core->begin(key, entry)) {
    case Core::Begun::started:
        break;
    case Core::Begun::id_in_use: {
        entry->slot.give_back();  // before the refusal is out
        deliver(*core->transport, entry->reply_to,
                jsonrpc::error_response(request.id,
                                        McpError(code::invalid_request, "Invalid request: this id is already in use")));
        return;
    }
    case Core::Begun::stopped: {
        // Read after the session stopped: not started, and answered as the
        // requests it cut short are.
        entry->slot.give_back();
        std::optional<std::string> answer;
        if (core->ended) answer = jsonrpc::error_response(request.id, session_ended_error());
        deliver(*core->transport, entry->reply_to, std::move(answer));
        return;
    }
    }
    Starting starting(core, key, entry);
    if (incoming.on_gone) {
        incoming.on_gone([weak = std::weak_ptr(entry)] {
            if (auto gone = weak.lock()) Core::cancel_entry(gone, Cut::quiet);
        });
    }
    // Each end of the task is answered here, and only here; an answer that
    // cannot be written ends the session (Core::lose).
    auto done = [core, key, entry](std::exception_ptr failure, std::string reply) noexcept {
        try {
            std::optional<std::string> answer;
            switch (entry->cut.load()) {
            case Cut::none:
                answer = failure ? unstarted_answer(entry->id) : std::move(reply);
                break;
            case Cut::quiet:
                break;  // a cancelled request gets no answer
            case Cut::ended:
                answer = jsonrpc::error_response(entry->id, session_ended_error());
                break;
            }
            // Its place goes back before the answer does: a client that sends
            // its next call on the answer finds it free.
            entry->slot.give_back();
            deliver(*core->transport, entry->reply_to, std::move(answer));
        } catch (const std::exception&) {
            entry->slot.give_back();
            core->lose(std::current_exception());
        }
        core->finish(key, entry);
    };
    // Started on its strand, where its cancellation is emitted too: one that
    // came before the task had first waited would be thrown out of
    // co_spawn's own frame (Asio 1.26), which ends the process.
    RequestContext context{request.id, std::move(incoming.extensions)};
    asio::post(entry->strand, [core, entry, request = std::move(request), context = std::move(context),
                               done = std::move(done)]() mutable {
        if (entry->cut != Cut::none) {
            request.params.reset();
            done(nullptr, {});
            return;
        }
        asio::awaitable<std::string> answer;
        try {
            answer = answer_request(core->handler, std::move(request), std::move(context));
        } catch (const std::exception&) {
            done(std::current_exception(), {});  // no memory for its task
            return;
        }
        asio::co_spawn(entry->strand, std::move(answer),
                       asio::bind_cancellation_slot(entry->signal.slot(), std::move(done)));
    });
    starting.started();
}

// A request that fails to start (no memory) is answered with the internal
// error for its id; when not even that can be written, the failure ends
// the session, as its client would wait for good.
void start_request(const std::shared_ptr<Core>& core, jsonrpc::Request request, Incoming& incoming) {
    std::shared_ptr<InFlight> entry;
    try {
        begin_request(core, request, incoming, entry);
    } catch (const std::exception&) {
        const ReplyTo& reply_to = entry ? entry->reply_to : incoming.reply_to;
        std::optional<std::string> answer;
        try {
            answer = unstarted_answer(entry ? entry->id : request.id);
        } catch (const std::exception&) {
            deliver(*core->transport, reply_to, std::nullopt);
            throw;
        }
        deliver(*core->transport, reply_to, std::move(answer));
    }
}

void handle_message(const std::shared_ptr<Core>& core, Incoming incoming) {
    if (auto* bad = std::get_if<jsonrpc::Invalid>(&incoming.message)) {
        deliver(*core->transport, incoming.reply_to, std::move(bad->reply));
        return;
    }
    auto& message = std::get<jsonrpc::Message>(incoming.message);
    if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
        start_request(core, std::move(*request), incoming);
        return;
    }
    if (auto* note = std::get_if<jsonrpc::Notification>(&message)) {
        if (note->method == "notifications/cancelled" && note->params->is_object()) {
            if (auto id = note->params->find("requestId"); id != note->params->end()) {
                try {
                    core->cancel_request(*id);
                } catch (const std::exception&) {
                    // No memory for its key: the request runs on and is answered.
                }
            }
        }
    }
    // Notifications and the peer's answers get none.
    deliver(*core->transport, incoming.reply_to, std::nullopt);
}

asio::awaitable<QuitReason> message_loop(std::shared_ptr<Core> core) {
    while (!core->cancelled) {
        auto incoming = co_await core->transport->receive();
        if (!incoming) break;
        // What fails for want of memory is answered as failed where it is;
        // what throws here could not be answered at all, and ends the session.
        handle_message(core, std::move(*incoming));
    }
    std::exception_ptr lost;
    {
        std::lock_guard lock(core->mutex);
        lost = core->lost;
    }
    if (lost) std::rethrow_exception(lost);
    // At the peer's end the requests already read go on: the owner drains them.
    if (!core->cancelled) co_return QuitReason::closed;
    core->cancel_all(core->stop_cut());
    co_return QuitReason::cancelled;
}

}  // namespace

RunningSession::~RunningSession() { cancel(); }

void RunningSession::cancel() {
    if (!core_->cancelled.exchange(true)) {
        core_->transport->close();
    }
    core_->cancel_all(core_->stop_cut());
}

void RunningSession::end() {
    core_->ended = true;
    cancel();
}

std::size_t RunningSession::in_flight() const {
    std::lock_guard lock(core_->mutex);
    return core_->in_flight.size();
}

asio::awaitable<void> RunningSession::drain(std::chrono::milliseconds limit) {
    core_->transport->close();
    {
        std::lock_guard lock(core_->mutex);
        core_->draining = true;
        if (core_->in_flight.empty()) co_return;
    }
    // Past the limit: what still runs is cancelled, and ends without an answer.
    co_await net::drain_within(
        core_->emptied, limit, [&] { core_->cancel_all(Cut::quiet); },
        [&] {
            std::lock_guard lock(core_->mutex);
            return core_->in_flight.empty();
        });
}

asio::awaitable<QuitReason> RunningSession::wait() {
    if (!core_->outcome) {
        auto outcome = co_await core_->done.pop();
        if (!outcome) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        core_->outcome = std::move(*outcome);
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&*core_->outcome)) {
        std::rethrow_exception(*failure);
    }
    co_return std::get<QuitReason>(*core_->outcome);
}

McpError session_ended_error() { return McpError(code::session_ended, "Session ended: the request was cancelled"); }

std::optional<std::string> ended_answer(const jsonrpc::Parsed& message) {
    if (const auto* bad = std::get_if<jsonrpc::Invalid>(&message)) return bad->reply;
    if (const auto* request = std::get_if<jsonrpc::Request>(&std::get<jsonrpc::Message>(message))) {
        return jsonrpc::error_response(request->id, session_ended_error());
    }
    return std::nullopt;
}

asio::awaitable<std::unique_ptr<RunningSession>> serve_server(std::shared_ptr<const ServerHandler> handler,
                                                              std::shared_ptr<Transport> transport,
                                                              asio::any_io_executor io) {
    for (;;) {
        auto incoming = co_await transport->receive();
        if (!incoming) throw InitializeError::connection_closed("initialize request");
        // What the message holds is freed with it, as its Disposal asks.
        const auto answer = [&](std::optional<std::string> text) {
            deliver(*transport, incoming->reply_to, std::move(text));
        };
        if (auto* bad = std::get_if<jsonrpc::Invalid>(&incoming->message)) {
            answer(std::move(bad->reply));
            continue;
        }
        auto* request = std::get_if<jsonrpc::Request>(&std::get<jsonrpc::Message>(incoming->message));
        if (request == nullptr) {
            answer(std::nullopt);  // notifications and answers before the handshake
            continue;
        }
        if (request->method == "initialize") {
            answer(jsonrpc::response(request->id, initialize_result(*handler, *request->params)));
            break;
        }
        if (request->method == "ping") {
            answer(jsonrpc::response(request->id, Raw::object()));
            continue;
        }
        answer(jsonrpc::error_response(
            request->id, McpError(code::invalid_request, "Invalid request: expected an initialize request first")));
    }
    auto core = std::make_shared<Core>();
    core->handler = std::move(handler);
    core->transport = std::move(transport);
    core->io = io;
    asio::co_spawn(io, message_loop(core), [core](std::exception_ptr failure, QuitReason reason) {
        core->done.push(failure ? Outcome(failure) : Outcome(reason));
    });
    co_return std::make_unique<RunningSession>(core);
}

}  // namespace mcp
