/*
 * Takes a run from the process arguments to its exit status. The main function here builds the
 * runtime and runs the coroutine body on it, which parses the command line, installs the logger
 * and then awaits the dispatched command. A parse outcome that is an Exit is printed and ends the
 * run with its own status. Failures travel as exceptions up to main, which turns them into a
 * message on descriptor 2 and status 1 or 101.
 */
#include "qorm/entry.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "qorm/build_info.hpp"
#include "qorm/cli/cli.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/commands/dispatch.hpp"
#include "qorm/logging.hpp"
#include "qorm/presentation/stream.hpp"
#include "sys/env.hpp"
#include "sys/signals.hpp"

namespace qorm {
namespace {

// For the last words of a run, whose failure changes nothing.
void write_quietly(int fd, std::string_view text) {
    while (!text.empty()) {
        // One call may take only part of the text, so the loop offers the rest again; an
        // interrupted call is repeated, and any other error or a zero count gives up.
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A cause's further lines line up with its first.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    // The indent follows each line break only, because the caller has already written the lead of
    // the first line: "a\nb" with four blanks gives "a\n    b".
    for (std::size_t at = 0; (at = text.find('\n')) != std::string_view::npos;) {
        out.append(text.substr(0, at + 1));
        out.append(indent);
        text.remove_prefix(at + 1);
    }
    out.append(text);
}

void print_parse_exit(const cli::grammar::Exit& exit, const sys::Env& env) {
    const int fd = exit.stream == cli::grammar::Stream::Stdout ? 1 : 2;
    const bool color = presentation::FdStream::probe(fd, env).color;
    write_quietly(fd, color ? exit.text.ansi() : exit.text.plain());
}

// The arguments come by value so that the coroutine frame owns them; the runtime is only referred
// to and must outlive the run.
boost::asio::awaitable<int> body(std::vector<std::string> args, net::Runtime& runtime) {
    const sys::Env env = sys::process_env();
    cli::ParseOutcome outcome = cli::parse(args, env, build_info::version_banner());
    if (const auto* exit = std::get_if<cli::grammar::Exit>(&outcome)) {
        print_parse_exit(*exit, env);
        co_return exit->status;
    }
    cli::Cli cli = std::move(std::get<cli::Cli>(outcome));
    // Comes before dispatch so that the command can log; a Fatal thrown here reaches main and
    // gives status 101.
    init_tracing(cli.verbose, std::holds_alternative<cli::Commands::Mcp>(cli.command.value), env);

    presentation::FdStream out(1, "standard output", presentation::FdStream::probe(1, env));
    presentation::FdStream err(2, "standard error", presentation::FdStream::probe(2, env));
    // The engine runs on this thread's loop: a command's requests go one at a
    // time, so handing each to an I/O thread and back would only add waits.
    commands::Context ctx =
        commands::process_context(out, err, net::HttpEngine(runtime.main_executor()), cli.quiet, cli.dry_run);
    ctx.runtime = &runtime;
    // cli is given away here, so its flags had to be read into ctx before; out and err stay alive
    // in this frame until the command ends.
    co_await commands::dispatch(std::move(cli), ctx);
    co_return 0;
}

}  // namespace

std::string error_report(const std::exception& error) {
    const std::vector<std::string> chain = base::error_chain(error);
    std::string out = fmt::format("Error: {}\n", chain.front());
    if (chain.size() > 1) {
        out += "\nCaused by:\n";
        const bool numbered = chain.size() > 2;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            if (numbered) {
                // Five columns, a colon and a blank make seven, the width of the indent below; the
                // first cause starts with "    0: ".
                out += fmt::format("{:>5}: ", i - 1);
                append_indented(out, chain[i], "       ");
            } else {
                out += "    ";
                append_indented(out, chain[i], "    ");
            }
            out += '\n';
        }
    }
    // Messages quote what the tracker sent; controls in it must not reach the terminal.
    return base::text::visible_controls(out);
}

int main(std::vector<std::string> args) {
    // A closed standard output must fail the write, not kill the process.
    sys::signals::ignore_sigpipe();

    // Held in an optional so that construction can fail inside its own try block while the object
    // outlives it.
    std::optional<net::Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& error) {
        write_quietly(2, fmt::format("fatal: Failed building the Runtime: {}\n", error.what()));
        return 101;
    }

    int status = 1;
    try {
        // Handlers are tried in order, so Fatal stands before the general one, which would report
        // status 1.
        status = runtime->run(body(std::move(args), *runtime));
    } catch (const Fatal& fatal) {
        write_quietly(2, base::text::visible_controls(fmt::format("fatal: {}\n", fatal.what())));
        status = 101;
    } catch (const std::exception& error) {
        write_quietly(2, error_report(error));
        status = 1;
    } catch (...) {
        write_quietly(2, "Error: unknown error\n");
        status = 1;
    }
    runtime.reset();
    return status;
}

}  // namespace qorm
