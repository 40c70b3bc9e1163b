#pragma once
// What a command touches outside itself, handed in by the entry (or a test):
// the output streams, the run-mode flags, the environment, the configuration,
// the tracker client, the clock, the terminal and the browser. A command
// reads nothing from anywhere else.
//
// A typical mutating command (one file per verb, commands/<family>/<verb>.cpp,
// routed by one line in the family's router, commands/<family>/<family>.cpp):
//
//   boost::asio::awaitable<void> run(const Context& ctx, cli::IssueTagArgs args, ConfigChoice choice) {
//       const auto [active, client] = ctx.tracker(choice);   // configuration and client
//       const auto report = ctx.mutation(args.json);         // quiet, dry-run and --json
//       const auto envelope = presentation::Envelope::about("issue", args.id, "tag-add").add("tag", args.tag);
//       if (report.dry_run()) {
//           report.would(fmt::format("would add tag '{}' to {}", args.tag, args.id), envelope);
//           co_return;
//       }
//       co_await net::in_context(quarnet::api::add_tag(client, args.id, args.tag),
//                                [&] { return fmt::format("add tag to {}", args.id); });
//       report.done(fmt::format("Added tag '{}' to {}.", args.tag, args.id), envelope);
//   }

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lundra/config.hpp"
#include "lundra/instances.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "quarnet/client.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/stream.hpp"
#include "sys/env.hpp"

namespace qorm::commands {

/// The --config path and the --instance name of the command line (either may
/// come from its environment variable), borrowed for the length of one command.
struct ConfigChoice {
    const std::optional<std::filesystem::path>& config;
    std::optional<std::string_view> instance;
};

/// The loaded configuration of a run and the tracker client made from it.
struct Tracker {
    lundra::ActiveConfig active;
    quarnet::client::Client client;
};

struct Context {
    presentation::Stream& out;
    presentation::Stream& err;

    /// -q/--quiet: human confirmations, hints and dry-run lines are left out.
    bool quiet = false;
    /// --dry-run: mutations are described instead of sent.
    bool dry_run = false;

    /// The environment of the run; the only way a command or the code it
    /// calls sees a variable (the configuration folder, BRANKEL_INSTANCE, ...).
    sys::Env env;

    /// The process's HTTP engine: every client made from it shares its connections.
    net::HttpEngine http;

    /// The process's runtime, for the hosted service's threads; null in tests
    /// that run no service.
    net::Runtime* runtime = nullptr;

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

    /// The configuration of `choice` (load_config), then its client
    /// (client); fails with either step's error unchanged.
    Tracker tracker(ConfigChoice choice) const;

    /// The reporter of a mutating command with this run's flags and the
    /// command's --json.
    presentation::MutationReport mutation(bool json = false) const;
};

/// The context of a real run: the given streams and flags, the process
/// environment, the configuration folder it names, the system clock, the
/// terminal, $BROWSER or xdg-open.
Context process_context(presentation::Stream& out, presentation::Stream& err, net::HttpEngine http,
                        bool quiet = false, bool dry_run = false);

}  // namespace qorm::commands
