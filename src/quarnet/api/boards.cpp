#include "quarnet/api/boards.hpp"

#include <fmt/core.h>

#include "quarnet/api/path.hpp"

namespace quarnet::api {

boost::asio::awaitable<std::vector<models::Sprint>> list_issue_sprints(const client::Client& client,
                                                                      std::string issue_id) {
    const auto path = fmt::format("/api/issues/{}/sprints?fields=id,name,isCurrent,start,finish,archived",
                                  segment(issue_id, "issue id"));
    co_return co_await client.get_json<std::vector<models::Sprint>>(path);
}

}  // namespace quarnet::api
