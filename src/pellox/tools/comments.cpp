// The bodies of the comment tools.

#include "pellox/tools/comments.hpp"

namespace pellox::tools::comments {

boost::asio::awaitable<std::string> list_comments(const CallContext& call, ListCommentsArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

boost::asio::awaitable<std::string> add_comment(const CallContext& call, AddCommentArgs /*args*/) {
    not_available(call);
    co_return std::string();
}

}  // namespace pellox::tools::comments
