#pragma once
// Runs one tool body against the fake tracker as the runner would, and
// gives back its text or the error the caller would see.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "pellox/error.hpp"
#include "pellox/server.hpp"
#include "pellox/tools/call.hpp"
#include "support/tracker_session.hpp"

namespace pellox_test {

struct Outcome {
    /// The result text; empty on failure.
    std::string text;
    /// 0 on success.
    std::int32_t code = 0;
    std::string message;
};

template <class Args>
Outcome call_tool(support::TrackerSession& s, pellox::server::ToolFn<Args> body, Args args,
                  pellox::tools::ClientSourceKind source = pellox::tools::ClientSourceKind::single) {
    const pellox::tools::CallContext call{s.client(), source, "test_tool", {}};
    try {
        return Outcome{s.run(body(call, std::move(args))), 0, {}};
    } catch (...) {
        const mcp::McpError error = pellox::error::to_mcp_error(std::current_exception());
        return Outcome{{}, error.code(), error.message()};
    }
}

}  // namespace pellox_test
