#include "net/server/http.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace net::server {

using base::text::equals_ignore_ascii_case;

std::optional<std::string_view> Headers::first(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equals_ignore_ascii_case(field.name, name)) {
            return std::string_view(field.value);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& field : fields_) {
        if (equals_ignore_ascii_case(field.name, name)) {
            out.emplace_back(field.value);
        }
    }
    return out;
}

std::size_t Headers::count(std::string_view name) const {
    return all(name).size();
}

void Headers::add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
}

void Headers::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return equals_ignore_ascii_case(field.name, name); });
}

void set_target(Request& request, std::string target) {
    request.target = std::move(target);
    const std::string_view view = request.target;
    const auto question = view.find('?');
    std::string_view path = view.substr(0, question);
    request.query.reset();
    if (question != std::string_view::npos) {
        request.query = std::string(view.substr(question + 1));
    }
    request.path = path.empty() ? "/" : std::string(path);
}

Response Response::text(std::uint16_t status, std::string body, std::string content_type) {
    Response response;
    response.status = status;
    response.headers.add("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

Response Response::empty(std::uint16_t status) {
    Response response;
    response.status = status;
    return response;
}

Response body_too_large() {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
}

Rejection::Rejection(std::uint16_t status, std::string text)
    : base::Error(text), answer_(Response::text(status, what())) {}

Rejection::Rejection(Response answer)
    : base::Error(fmt::format("refused with status {}", answer.status)), answer_(std::move(answer)) {}

}  // namespace net::server
