#include "qorm/commands/context.hpp"

#include "sys/browser.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"

namespace qorm::commands {

Context process_context(presentation::Stream& out, presentation::Stream& err, net::HttpEngine http) {
    return Context{
        .out = out,
        .err = err,
        .env = [](std::string_view name) { return sys::env_raw(name); },
        .http = http,
        .load_config = [](const std::optional<std::filesystem::path>& config,
                          std::optional<std::string_view> instance) {
            return lundra::Config::load_active(config, instance);
        },
        .client = [http](const lundra::Config& config) { return config.client(http); },
        .instances = [] { return lundra::instances::Instances::on_disk(); },
        .now = [] { return std::chrono::system_clock::now(); },
        .prompt_hidden = [](std::string_view prompt) { return sys::console::prompt_hidden(prompt); },
        .read_line = [] { return sys::console::read_stdin_line(); },
        .open_browser = [](const std::string& url) { sys::browser::open(url); },
    };
}

}  // namespace qorm::commands
