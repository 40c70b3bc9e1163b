#include "base/error.hpp"
#include "qorm/commands/auth/auth.hpp"

namespace qorm::commands::auth::verify {

boost::asio::awaitable<void> run(const Context&, cli::AuthVerifyArgs, ConfigChoice) {
    throw base::Error("`qorm auth verify` is not available in this build yet");
    co_return;
}

}  // namespace qorm::commands::auth::verify
