/*
 * Checks the decisions made on a request's framing before it is served: its transfer codings, its
 * Host and the form of its target. Each test walks a table whose expected value is an optional
 * status, where nullopt means the request is let through. The Host tests call set_target first and
 * settle_host second, since settling reads the target and may replace the Host field with the
 * target's authority.
 */
#include "net/server/framing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using net::server::Headers;
using net::server::Request;

// Adds the pairs in order and keeps repeated names as separate fields, which the rows with two
// Transfer-Encoding fields rely on.
Headers fields(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Headers headers;
    for (const auto& [name, value] : pairs) headers.add(name, value);
    return headers;
}

// Several fields count as one list in order: gzip then chunked gives 501, a coding not served,
// while chunked then gzip gives 400, as the list does not end in chunked. Empty elements are
// skipped, so ", chunked ," passes, but " , " names no coding and is refused. A Content-Length
// beside any Transfer-Encoding is a 400, and so is the field in HTTP/1.0.
TEST(Framing, TransferCodingsAreOneListEndingInOneChunked) {
    struct Case {
        // Major version times ten plus the minor, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
        unsigned version;
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<std::uint16_t> refusal;
    } cases[] = {
        {11, {}, std::nullopt},
        {11, {{"Content-Length", "5"}}, std::nullopt},
        {10, {{"Content-Length", "5"}}, std::nullopt},
        {11, {{"Transfer-Encoding", "chunked"}}, std::nullopt},
        {11, {{"transfer-encoding", " CHUNKED\t"}}, std::nullopt},
        {11, {{"Transfer-Encoding", ", chunked ,"}}, std::nullopt},
        {11, {{"Transfer-Encoding", "chunked, identity"}}, 400},
        {11, {{"Transfer-Encoding", "identity"}}, 400},
        {11, {{"Transfer-Encoding", "gzip"}}, 400},
        {11, {{"Transfer-Encoding", "xchunked"}}, 400},
        {11, {{"Transfer-Encoding", "\"chunked\""}}, 400},
        {11, {{"Transfer-Encoding", "chunked;q=1"}}, 400},
        {11, {{"Transfer-Encoding", ""}}, 400},
        {11, {{"Transfer-Encoding", " , "}}, 400},
        {11, {{"Transfer-Encoding", "chunked, chunked"}}, 400},
        {11, {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, 400},
        {11, {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}, 400},
        {11, {{"Transfer-Encoding", "identity"}, {"Content-Length", "5"}}, 400},
        {11, {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
        {10, {{"Transfer-Encoding", "chunked"}}, 400},
        {11, {{"Transfer-Encoding", "gzip, chunked"}}, 501},
        {11, {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}, 501},
        {11, {{"Transfer-Encoding", "identity,chunked"}}, 501},
    };
    for (const auto& c : cases) {
        std::string shown = "HTTP/" + std::to_string(c.version / 10) + "." + std::to_string(c.version % 10);
        for (const auto& [name, value] : c.fields) shown += " | " + name + ": " + value;
        EXPECT_EQ(net::server::framing_refusal(c.version, fields(c.fields)), c.refusal) << shown;
    }
}

// An absolute target's authority takes the place of the Host field, yet the field sent is still
// judged first: "a b" is refused although it would have been replaced. HTTP/1.0 may leave Host
// out, and an absolute target then supplies it.
TEST(Framing, TheHostIsOneFieldOrTheAuthorityOfAnAbsoluteTarget) {
    struct Case {
        unsigned version;
        std::string target;
        std::vector<std::string> hosts;
        std::optional<std::uint16_t> refusal;
        /// When let through: the Host fields, path and query seen after.
        std::vector<std::string> host_after;
        std::string path;
        std::optional<std::string> query;
    } cases[] = {
        {11, "/mcp?a=1", {"localhost"}, std::nullopt, {"localhost"}, "/mcp", "a=1"},
        {11, "/mcp", {}, 400},
        {11, "/mcp", {"localhost", "evil.example"}, 400},
        {11, "/mcp", {"evil.example", "localhost"}, 400},
        {10, "/mcp", {}, std::nullopt, {}, "/mcp", std::nullopt},
        {10, "/mcp", {"a", "b"}, 400},
        {11, "http://localhost:8080/mcp?x=%2F", {"localhost:8080"}, std::nullopt, {"localhost:8080"}, "/mcp", "x=%2F"},
        {11, "HTTPS://Example.COM/a/b", {"evil.example"}, std::nullopt, {"Example.COM"}, "/a/b", std::nullopt},
        {11, "http://localhost", {"x"}, std::nullopt, {"localhost"}, "/", std::nullopt},
        {11, "http://localhost?q", {"x"}, std::nullopt, {"localhost"}, "/", "q"},
        {11, "http://[::1]:8080/x", {"x"}, std::nullopt, {"[::1]:8080"}, "/x", std::nullopt},
        {10, "http://localhost/x", {}, std::nullopt, {"localhost"}, "/x", std::nullopt},
        // An HTTP/1.1 client sends Host whatever the target's form.
        {11, "http://localhost/mcp", {}, 400},
        {11, "http:///mcp", {"x"}, 400},
        {11, "http://user@localhost/mcp", {"x"}, 400},
        {11, "http://local host/mcp", {"x"}, 400},
        {11, "http://localhost:8x/mcp", {"x"}, 400},
        {11, "http://[::1/mcp", {"x"}, 400},
        {11, "http://localhost/mcp", {"a", "b"}, 400},
        {10, "http://localhost/mcp", {"a b"}, 400},
        {11, "*", {"localhost"}, std::nullopt, {"localhost"}, "*", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " with " + std::to_string(c.hosts.size()) + " Host fields");
        Request request;
        net::server::set_target(request, c.target);
        for (const auto& host : c.hosts) request.headers.add("Host", host);
        EXPECT_EQ(net::server::settle_host(request, c.version), c.refusal);
        // A refused row leaves its later members empty, so there is nothing to compare them with.
        if (c.refusal) continue;
        std::vector<std::string> hosts;
        // The lookup ignores case: the fields were added as "Host".
        for (const auto host : request.headers.all("host")) hosts.emplace_back(host);
        EXPECT_EQ(hosts, c.host_after);
        // The target stays as it was sent, even when host, path and query were taken out of it.
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query, c.query);
    }
}

// A Host field is uri-host [ ":" port ]: anything else is refused, whatever
// the target's form.
TEST(Framing, AHostIsAHostWithAnOptionalPortOfDigits) {
    // The port may be empty after its colon, and so may the whole field. An IPv6 address needs its
    // brackets, so "::1" is refused, and brackets around an IPv4 address are refused too. A
    // percent sign must begin a whole escape: "a%2Db" passes, "a%2" does not.
    const struct Case {
        const char* host;
        bool served;
    } cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"Example.COM.", true},
        {"127.0.0.1", true},
        {"127.0.0.1:443", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[2001:db8::ffff:1.2.3.4]", true},
        {"[v1.fe80::a+en1]", true},
        {"xn--caf-dma.example", true},
        {"a%2Db", true},
        {"a_b~c!$&'()*+,;=", true},
        {"localhost:", true},
        {"", true},
        {"a b", false},
        {"a/b", false},
        {"user@a", false},
        {"localhost:8x", false},
        {"localhost:80:80", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:8x", false},
        {"[::g]", false},
        {"[1.2.3.4]", false},
        {"[v.x]", false},
        {"::1", false},
        {"a%2", false},
        {"a%zz", false},
        {"caf\xc3\xa9.example", false},
        {"a\"b", false},
        {"a?b", false},
        {"a#b", false},
    };
    for (const auto& c : cases) {
        // With the absolute target the field is about to be replaced by "localhost", and a
        // malformed one must still be refused.
        for (const std::string target : {"/mcp", "http://localhost/mcp"}) {
            SCOPED_TRACE(fmt::format("Host: {} for {}", c.host, target));
            Request request;
            net::server::set_target(request, target);
            request.headers.add("Host", c.host);
            EXPECT_EQ(net::server::settle_host(request, 11), c.served ? std::nullopt : std::optional<std::uint16_t>(400));
        }
        // The same text as an absolute target's authority, where it would end one.
        if (std::string_view(c.host).empty() || std::string_view(c.host).find_first_of("/?#") != std::string_view::npos) {
            continue;
        }
        SCOPED_TRACE(fmt::format("http://{}/mcp", c.host));
        Request request;
        net::server::set_target(request, fmt::format("http://{}/mcp", c.host));
        // A valid field, so that a refusal can come only from the authority.
        request.headers.add("Host", "localhost");
        EXPECT_EQ(net::server::settle_host(request, 11), c.served ? std::nullopt : std::optional<std::uint16_t>(400));
    }
}

}  // namespace

namespace {

// The method matters as well as the target: "*" passes with OPTIONS but not with GET, and "h:443"
// is a 400 with GET but a 501 with CONNECT. The scheme is matched without regard to case and needs
// both slashes, and a fragment is refused in either form.
TEST(Framing, TargetsAreTheOriginOrHttpAbsoluteForm) {
    struct Case {
        const char* method;
        const char* target;
        std::optional<std::uint16_t> refusal;
    } cases[] = {
        {"GET", "/", std::nullopt},
        {"GET", "/a?b=c", std::nullopt},
        {"GET", "http://h/a", std::nullopt},
        {"POST", "Https://h:8443", std::nullopt},
        {"OPTIONS", "*", std::nullopt},
        {"GET", "*", 400},
        {"GET", "ftp://h/a", 400},
        {"GET", "http:/a", 400},
        {"GET", "/a#b", 400},
        {"GET", "http://h#/a", 400},
        {"GET", "h:443", 400},
        {"GET", "a", 400},
        {"CONNECT", "h:443", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(net::server::target_refusal(c.method, c.target), c.refusal);
    }
}

}  // namespace
