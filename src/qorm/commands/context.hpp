#pragma once
// What a command touches outside itself, handed in by the entry (or a test):
// the output streams, the environment, the configuration, the tracker client,
// the clock, the terminal and the browser. Only the two run-mode flags
// (qorm/runtime.hpp) are read from anywhere else.
//
//   boost::asio::awaitable<void> run(const Context& ctx, cli::UserMeArgs args, ConfigChoice choice) {
//       auto active = ctx.load_config(choice.config, choice.instance);
//       auto client = ctx.client(active.config);
//       ...
//       presentation::print_json(ctx.out, user);
//   }

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "lundra/config.hpp"
#include "lundra/instances.hpp"
#include "quarnet/client.hpp"
#include "qorm/presentation/stream.hpp"

namespace qorm::commands {

/// The --config path and the --instance name of the command line (either may
/// come from its environment variable), borrowed for the length of one command.
struct ConfigChoice {
    const std::optional<std::filesystem::path>& config;
    std::optional<std::string_view> instance;
};

struct Context {
    presentation::Stream& out;
    presentation::Stream& err;

    /// An environment variable as set (the empty text included); none when unset.
    std::function<std::optional<std::string>(std::string_view name)> env;

    /// The runtime's I/O executor, for HTTP clients.
    boost::asio::any_io_executor io;

    /// The configuration of this run (lundra::Config::load_active).
    std::function<lundra::ActiveConfig(const std::optional<std::filesystem::path>& config,
                                       std::optional<std::string_view> instance)>
        load_config;

    /// The tracker client for a loaded configuration (lundra::Config::client):
    /// tests give the configuration the fake tracker's URL.
    std::function<quarnet::client::Client(const lundra::Config& config)> client;

    /// The store of named instances (lundra::instances::Instances::on_disk).
    std::function<lundra::instances::Instances()> instances;

    std::function<std::chrono::system_clock::time_point()> now;

    /// Writes the prompt to the terminal and reads one line without echo.
    std::function<std::string(std::string_view prompt)> prompt_hidden;

    /// One line of standard input, without its line end; none at its end.
    std::function<std::optional<std::string>()> read_line;

    /// All of standard input as bytes; throws on a read error.
    std::function<std::string()> read_stdin;

    /// Starts the user's browser on an http or https URL, without a shell and
    /// without waiting for it; raises when the URL is refused or the
    /// launcher cannot be started.
    std::function<void(const std::string& url)> open_browser;
};

/// The context of a real run: the given streams, the process environment,
/// the configuration folder, the system clock, the terminal, $BROWSER or xdg-open.
Context process_context(presentation::Stream& out, presentation::Stream& err, boost::asio::any_io_executor io);

}  // namespace qorm::commands
