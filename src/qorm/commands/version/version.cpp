/*
 * Sends a parsed `qorm version` command to its handler and settles the base URL and train, where a
 * command-line value goes before the build's default.
 */
#include "qorm/commands/version/version.hpp"

#include <utility>
#include <variant>

#include "base/text.hpp"
#include "qorm/build_info.hpp"

namespace qorm::commands::version {

boost::asio::awaitable<void> run(const Context& ctx, std::optional<cli::VersionCommands> command) {
    if (!command) {
        show(ctx);
        co_return;
    }
    if (auto* check = std::get_if<cli::VersionCommands::Check>(&command->value)) {
        // The local variable does not hide the namespace: a name before "::" is looked up among
        // namespaces and types only.
        co_await check::run(ctx, std::move(check->args));
    } else if (auto* update = std::get_if<cli::VersionCommands::Update>(&command->value)) {
        co_await update::run(ctx, std::move(update->args));
    } else {
        show(ctx);
    }
}

std::string resolve_base(const std::optional<std::string>& url) {
    if (url) {
        const std::string_view trimmed = base::text::trim(*url);
        // A blank value falls through to the default, so --url "" acts as if it were absent.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(build_info::default_update_url());
}

cli::Train train_from_text(std::string_view text) { return text == "release" ? cli::Train::Release : cli::Train::Latest; }

cli::Train resolve_train(std::optional<cli::Train> train) {
    return train ? *train : train_from_text(build_info::default_train());
}

}  // namespace qorm::commands::version
