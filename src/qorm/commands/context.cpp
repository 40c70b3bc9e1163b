/*
 * Builds the context of a real run and the two helpers that commands use on it. The factory wires
 * each outside effect to a function object, so commands call through the context and a test can
 * substitute its own.
 */
#include "qorm/commands/context.hpp"

#include <utility>

#include "sys/browser.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"
#include "sys/files.hpp"

namespace qorm::commands {

Tracker Context::tracker(ConfigChoice choice) const {
    lundra::ActiveConfig active = load_config(choice.config, choice.instance);
    // The client is made while active is still whole; moving active out first would leave nothing
    // valid to build it from.
    quarnet::client::Client made = client(active.config);
    return Tracker{std::move(active), std::move(made)};
}

presentation::MutationReport Context::mutation(bool json) const {
    return presentation::MutationReport(out, quiet, dry_run, json);
}

Context process_context(presentation::Stream& out, presentation::Stream& err, net::HttpEngine http, bool quiet,
                        bool dry_run) {
    const sys::Env env = sys::process_env();
    // The callbacks capture env and http by value, because they outlive this function's locals.
    // The streams are held by reference and must outlive the context. The runtime is not set here
    // and so stays null until a caller assigns it.
    return Context{
        .out = out,
        .err = err,
        .quiet = quiet,
        .dry_run = dry_run,
        .env = env,
        .http = http,
        .load_config = [env](const std::optional<std::filesystem::path>& config,
                             std::optional<std::string_view> instance) {
            return lundra::Config::load_active(config, instance, env);
        },
        .client = [http](const lundra::Config& config) { return config.client(http); },
        .instances = [env] { return lundra::instances::Instances::on_disk(env); },
        .now = [] { return std::chrono::system_clock::now(); },
        .prompt_hidden = [](std::string_view prompt) { return sys::console::prompt_hidden(prompt); },
        .read_line = [] { return sys::console::read_stdin_line(); },
        .read_stdin = [] { return sys::files::read_stdin(); },
        .open_browser = [](const std::string& url) { sys::browser::open(url); },
    };
}

}  // namespace qorm::commands
