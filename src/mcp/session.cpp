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
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "mcp/jsonrpc.hpp"
#include "mcp/queue.hpp"

namespace asio = boost::asio;

namespace mcp {

InitializeError::InitializeError(Kind kind, std::string message, std::string context)
    : base::Error(std::move(message)), kind_(kind), context_(std::move(context)) {}

InitializeError InitializeError::connection_closed(std::string context) {
    return InitializeError(Kind::connection_closed, fmt::format("connection closed: {}", context), context);
}

namespace {

struct InFlight {
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    std::atomic<bool> cancelled = false;

    explicit InFlight(asio::any_io_executor io) : strand(asio::make_strand(io)) {}
};

using Outcome = std::variant<QuitReason, std::exception_ptr>;

std::string id_key(const Raw& id) { return base::json::write_compact(id); }

}  // namespace

struct RunningSession::Core {
    std::shared_ptr<const ServerHandler> handler;
    std::shared_ptr<Transport> transport;
    asio::any_io_executor io;
    std::atomic<bool> cancelled = false;
    AsyncQueue<Outcome> done;
    std::optional<Outcome> outcome;  // kept for a second wait

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<InFlight>> in_flight;

    void cancel_entry(const std::shared_ptr<InFlight>& entry) {
        entry->cancelled = true;
        asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
    }

    void cancel_request(const Raw& id) {
        std::lock_guard lock(mutex);
        if (auto it = in_flight.find(id_key(id)); it != in_flight.end()) {
            cancel_entry(it->second);
        }
    }

    void cancel_all() {
        std::lock_guard lock(mutex);
        for (auto& [key, entry] : in_flight) {
            cancel_entry(entry);
        }
    }
};

namespace {

using Core = RunningSession::Core;

asio::awaitable<void> answer(std::shared_ptr<Core> core, jsonrpc::Request request, std::shared_ptr<InFlight> entry) {
    RequestContext context{request.id};
    std::string reply = co_await answer_request(*core->handler, std::move(request), std::move(context));
    // A cancelled request gets no answer.
    if (!entry->cancelled) {
        core->transport->send(std::move(reply));
    }
}

void start_request(const std::shared_ptr<Core>& core, jsonrpc::Request request) {
    const std::string key = id_key(request.id);
    auto entry = std::make_shared<InFlight>(core->io);
    {
        std::lock_guard lock(core->mutex);
        if (!core->in_flight.emplace(key, entry).second) {
            core->transport->send(jsonrpc::error_response(
                request.id, McpError(code::invalid_request, "Invalid request: this id is already in use")));
            return;
        }
    }
    asio::co_spawn(entry->strand, answer(core, std::move(request), entry),
                   asio::bind_cancellation_slot(entry->signal.slot(), [core, key, entry](std::exception_ptr) {
                       std::lock_guard lock(core->mutex);
                       if (auto it = core->in_flight.find(key); it != core->in_flight.end() && it->second == entry) {
                           core->in_flight.erase(it);
                       }
                   }));
}

asio::awaitable<QuitReason> message_loop(std::shared_ptr<Core> core) {
    while (!core->cancelled) {
        auto line = co_await core->transport->receive();
        if (!line) break;
        auto parsed = jsonrpc::parse(*line);
        if (auto* bad = std::get_if<jsonrpc::Invalid>(&parsed)) {
            if (bad->reply) core->transport->send(std::move(*bad->reply));
            continue;
        }
        auto& message = std::get<jsonrpc::Message>(parsed);
        if (auto* request = std::get_if<jsonrpc::Request>(&message)) {
            start_request(core, std::move(*request));
        } else if (auto* note = std::get_if<jsonrpc::Notification>(&message)) {
            if (note->method == "notifications/cancelled" && note->params.is_object()) {
                if (auto id = note->params.find("requestId"); id != note->params.end()) {
                    core->cancel_request(*id);
                }
            }
        }
    }
    core->cancel_all();
    co_return core->cancelled ? QuitReason::cancelled : QuitReason::closed;
}

[[noreturn]] void refuse(std::string message) { throw McpError(code::invalid_params, std::move(message)); }

asio::awaitable<Raw> call_tool(const ServerHandler& handler, Raw params, RequestContext context) {
    if (!params.is_object()) refuse("Invalid params: tools/call takes an object");
    CallToolParams call;
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) refuse("Invalid params: missing tool name");
    call.name = name->get<std::string>();
    if (auto args = params.find("arguments"); args != params.end() && !args->is_null()) {
        if (!args->is_object()) refuse("Invalid params: `arguments` must be an object");
        call.arguments = std::move(*args);
    }
    if (auto task = params.find("task"); task != params.end() && !task->is_null()) {
        if (handler.get_tool(call.name)) {
            throw McpError(code::invalid_params, "Tool does not support task-based invocation");
        }
        throw McpError(code::internal_error, "Task processing not implemented");
    }
    CallToolResult result = co_await handler.call_tool(std::move(call), std::move(context));
    co_return result.to_json();
}

}  // namespace

asio::awaitable<std::string> answer_request(const ServerHandler& handler, jsonrpc::Request request,
                                            RequestContext context) {
    try {
        Raw result = co_await handle_request(handler, request.method, std::move(request.params), std::move(context));
        co_return jsonrpc::response(request.id, std::move(result));
    } catch (const McpError& error) {
        co_return jsonrpc::error_response(request.id, error);
    } catch (const std::exception& error) {
        co_return jsonrpc::error_response(request.id, McpError(code::internal_error, error.what()));
    }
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

asio::awaitable<Raw> handle_request(const ServerHandler& handler, std::string method, Raw params,
                                    RequestContext context) {
    if (method == "tools/call") co_return co_await call_tool(handler, std::move(params), std::move(context));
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
    throw McpError(code::method_not_found, "Method not found");
}

RunningSession::~RunningSession() { cancel(); }

void RunningSession::cancel() {
    if (!core_->cancelled.exchange(true)) {
        core_->transport->close();
    }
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

asio::awaitable<std::unique_ptr<RunningSession>> serve_server(std::shared_ptr<const ServerHandler> handler,
                                                              std::shared_ptr<Transport> transport,
                                                              asio::any_io_executor io) {
    for (;;) {
        auto line = co_await transport->receive();
        if (!line) throw InitializeError::connection_closed("initialize request");
        auto parsed = jsonrpc::parse(*line);
        if (auto* bad = std::get_if<jsonrpc::Invalid>(&parsed)) {
            if (bad->reply) transport->send(std::move(*bad->reply));
            continue;
        }
        auto* request = std::get_if<jsonrpc::Request>(&std::get<jsonrpc::Message>(parsed));
        if (request == nullptr) continue;  // notifications and answers before the handshake
        if (request->method == "initialize") {
            transport->send(jsonrpc::response(request->id, initialize_result(*handler, request->params)));
            break;
        }
        if (request->method == "ping") {
            transport->send(jsonrpc::response(request->id, Raw::object()));
            continue;
        }
        transport->send(jsonrpc::error_response(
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
