#include "qorm/commands/context.hpp"

#include "sys/browser.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"
#include "sys/files.hpp"

namespace qorm::commands {

Context process_context(presentation::Stream& out, presentation::Stream& err, boost::asio::any_io_executor io) {
    return Context{
        .out = out,
        .err = err,
        .env = [](std::string_view name) { return sys::env_raw(name); },
        .io = io,
        .load_config = [](const std::optional<std::filesystem::path>& config,
                          std::optional<std::string_view> instance) {
            return lundra::Config::load_active(config, instance);
        },
        .client = [io](const lundra::Config& config) { return config.client(io); },
        .instances = [] { return lundra::instances::Instances::on_disk(); },
        .now = [] { return std::chrono::system_clock::now(); },
        .prompt_hidden = [](std::string_view prompt) { return sys::console::prompt_hidden(prompt); },
        .read_line = [] { return sys::console::read_stdin_line(); },
        .read_stdin = [] { return sys::files::read_stdin(); },
        .open_browser = [](const std::string& url) { sys::browser::open(url); },
    };
}

}  // namespace qorm::commands
