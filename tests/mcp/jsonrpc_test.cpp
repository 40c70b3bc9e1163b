// Reading JSON-RPC messages: the bounds on what a message names (its id,
// its method) and the owner of what it carries.
#include "mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using mcp::Raw;
namespace jsonrpc = mcp::jsonrpc;

// What a message read to: the reply of a refused one ("none" when it gets
// none), or "request" / "notification" with its method.
std::string outcome(const std::string& text) {
    const auto parsed = jsonrpc::parse(text);
    if (const auto* bad = std::get_if<jsonrpc::Invalid>(&parsed)) return bad->reply.value_or("none");
    const auto& message = std::get<jsonrpc::Message>(parsed);
    if (const auto* request = std::get_if<jsonrpc::Request>(&message)) return "request " + request->method;
    if (const auto* note = std::get_if<jsonrpc::Notification>(&message)) return "notification " + note->method;
    return "response";
}

TEST(JsonRpc, IdsAndMethodsAreBoundedAsWhatTheyAreAndWhatIsNoMessageIsAnsweredAsSuch) {
    const std::string longest_id(jsonrpc::max_id_bytes, 'i');
    const std::string longest_method(jsonrpc::max_method_bytes, 'm');
    const struct Case {
        std::string text;
        std::string outcome;
    } cases[] = {
        {fmt::format(R"({{"jsonrpc":"2.0","id":"{}","method":"ping"}})", longest_id), "request ping"},
        // Refused before it is copied into a request or an answer.
        {fmt::format(R"({{"jsonrpc":"2.0","id":"{}i","method":"ping"}})", longest_id),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: the id is longer than 256 bytes"}})"},
        {fmt::format(R"({{"jsonrpc":"2.0","id":"{}","method":"ping","params":{{}}}})", std::string(1 << 20, 'i')),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: the id is longer than 256 bytes"}})"},
        // Integers are ids whatever their digits.
        {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})", "request ping"},
        {fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"{}"}})", longest_method), "request " + longest_method},
        // No method is that long: not found, as any unknown one is.
        {fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"{}m"}})", longest_method),
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
        {fmt::format(R"({{"jsonrpc":"2.0","method":"{}m"}})", longest_method), "none"},
        {fmt::format(R"({{"jsonrpc":"2.0","method":"{}"}})", longest_method), "notification " + longest_method},
        // An object that is no message gets the error with the id null; a broken notification, none.
        {"{}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\""}})"},
        {R"({"result":1})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\""}})"},
        {R"({"jsonrpc":"2.0"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: neither a request, a notification nor a response"}})"},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request: jsonrpc must be \"2.0\""}})"},
        {R"({"method":"ping"})", "none"},
        {R"({"jsonrpc":"2.0","method":5})", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.text), c.outcome) << c.text.substr(0, 80);
    }
}

// A Disposal whose free runs its jobs later, when told, counting them.
struct HeldFrees {
    std::vector<std::move_only_function<void()>> jobs;
    std::shared_ptr<const mcp::Disposal> disposal(std::shared_ptr<const void> charge) {
        return std::make_shared<const mcp::Disposal>(mcp::Disposal{
            .free = [this](std::move_only_function<void()> job) { jobs.push_back(std::move(job)); },
            .charge = std::move(charge)});
    }
    void run() {
        for (auto& job : std::exchange(jobs, {})) {
            if (job) job();
        }
    }
};

TEST(JsonRpc, AMessagesValuesAreFreedWhereItsDisposalSaysAndItsChargeGoesAfterTheLast) {
    HeldFrees frees;
    auto charge = std::make_shared<int>(0);
    const std::weak_ptr<const void> charged = charge;
    auto parsed = jsonrpc::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                 R"("params":{"name":"t","arguments":{"a":[[],[]]}}})",
                                 {}, frees.disposal(std::move(charge)));
    {
        auto request = std::get<jsonrpc::Request>(std::get<jsonrpc::Message>(std::move(parsed)));
        mcp::MessageValue arguments = request.params.take("arguments");
        EXPECT_EQ(base::json::write_compact(*arguments), R"({"a":[[],[]]})");
        EXPECT_EQ(base::json::write_compact(*request.params), R"({"name":"t","arguments":null})");
        // Dropped as a failure would drop them: handed on, not freed here.
    }
    ASSERT_EQ(frees.jobs.size(), 2u);
    EXPECT_FALSE(charged.expired());
    std::exchange(frees.jobs.front(), nullptr)();
    EXPECT_FALSE(charged.expired());
    frees.run();
    EXPECT_TRUE(charged.expired());

    // A value with nothing in it, or without a Disposal, is freed where it is.
    { mcp::MessageValue nothing(nullptr, frees.disposal(nullptr)); }
    { mcp::MessageValue here(Raw::array({1, 2})); }
    EXPECT_TRUE(frees.jobs.empty());
}

}  // namespace
