/*
 * Compares the bytes that serialize produces for a response with the exact text expected, header
 * order and letter case included. One test varies the body and the flags for HEAD, closing and
 * chunking; the other puts line breaks and NULs into headers and expects a bare 500.
 */
#include "net/server/answer_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using net::server::Response;
using net::server::serialize;

// Yields no chunk at all. Having a stream set is what counts, as the expected bytes of a streamed
// answer stop after the headers.
struct EndlessStream : net::server::BodyStream {
    boost::asio::awaitable<std::optional<std::string>> next() override { co_return std::nullopt; }
};

TEST(AnswerWriter, AnAnswerIsItsStatusLineHeadersLengthAndBody) {
    Response text = Response::text(404, "gone");
    Response sized = Response::text(200, "abc");
    // With a length already among the headers, whatever its letter case, no second one is added.
    sized.headers.add("Content-Length", "3");
    Response streamed;
    streamed.stream = std::make_shared<EndlessStream>();
    struct Row {
        const Response& response;
        bool head;
        bool close;
        // Matters only for a streamed body: the text rows pass true and still get a
        // content-length.
        bool chunked;
        std::string bytes;
    } rows[] = {
        {text, false, false, true,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\ncontent-length: 4\r\n\r\ngone"},
        // A HEAD answer says the length of the body it leaves out.
        {text, true, true, true,
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\ncontent-length: 4\r\n"
         "connection: close\r\n\r\n"},
        {sized, false, false, true, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\nabc"},
        {streamed, false, false, true, "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n"},
        // An HTTP/1.0 client learns the end from the connection's.
        {streamed, false, true, false, "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(serialize(row.response, row.head, row.close, row.chunked), row.bytes);
    }
}

TEST(AnswerWriter, AHeaderThatWouldSplitTheAnswerMakesItA500) {
    // The NUL case needs its length of 3, or the string would end after "a".
    const std::string splitting[] = {"a\r\nSet-Cookie: x", "a\nb", std::string("a\0b", 3)};
    for (const auto& bad : splitting) {
        Response value = Response::text(200, "secret");
        value.headers.add("X-Value", bad);
        // Neither the body nor the other headers survive into the 500.
        EXPECT_EQ(serialize(value, false, false), "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n");
        Response name = Response::text(200, "secret");
        name.headers.add(bad, "v");
        // The close flag still holds for the replacement answer.
        EXPECT_EQ(serialize(name, false, true),
                  "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    }
}

}  // namespace
