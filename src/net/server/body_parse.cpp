/*
 * Makes the callback that charges a parse's growth to the request's body work.
 */
#include "net/server/body_parse.hpp"

namespace net::server {

Growth built_growth(const Request& request) {
    if (request.body_work == nullptr) return {};
    return [work = request.body_work](std::size_t bytes) { work->charge(bytes); };
}

}  // namespace net::server
