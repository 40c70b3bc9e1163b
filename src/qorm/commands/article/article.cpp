/*
 * Runs the article subcommands and provides the file and id helpers they can share. run builds one
 * tracker client and passes it to the chosen subcommand, which takes over its arguments. For
 * files, check_write_back is meant to come before a request and write_back after it, both with the
 * same write options, so that the check covers the conditions of the later write. Errors leave the
 * file helpers with the path in their context.
 */
#include "qorm/commands/article/article.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "qorm/commands/router.hpp"
#include "sys/files.hpp"

namespace qorm::commands::article {
// cmd is taken by value and so lives in the coroutine frame across suspension. ctx is only
// referenced, so the caller must keep it alive until the returned awaitable has finished.
boost::asio::awaitable<void> run(const Context& ctx, cli::ArticleCommands cmd, ConfigChoice choice) {
    const Tracker tracker = ctx.tracker(choice);
    // Refers into `tracker`, which has to outlive the subcommand; awaiting it below, rather than
    // returning its awaitable, ensures that.
    const quarnet::client::Client& client = tracker.client;
    using A = cli::ArticleCommands;
    // The visit itself only selects a subcommand and yields its awaitable; co_await then runs it.
    // All lambdas must return the same type for std::visit. delete_cmd has its suffix because
    // `delete` is a keyword.
    co_await std::visit(Overloaded{
                            [&](A::List& c) { return list::run(ctx, client, std::move(c.args)); },
                            [&](A::Inspect& c) { return inspect::run(ctx, client, std::move(c.args)); },
                            [&](A::Pull& c) { return pull::run(ctx, client, std::move(c.args)); },
                            [&](A::Push& c) { return push::run(ctx, client, std::move(c.args)); },
                            [&](A::Create& c) { return create::run(ctx, client, std::move(c.args)); },
                            [&](A::Delete& c) { return delete_cmd::run(ctx, client, std::move(c.args)); },
                        },
                        cmd.value);
}

// With a readable id "KB-A-7" and a database id "167-3" this gives "KB-A-7"; with the first empty,
// "167-3". If both are empty, so is the result.
std::string display_id(const quarnet::models::Article& article) {
    return article.id_readable.empty() ? article.id : article.id_readable;
}

std::string read_text_file(const std::filesystem::path& path) {
    return base::with_context(fmt::format("read {}", path.string()), [&] {
        std::string text = sys::files::read_regular_file(path);
        // Thrown inside the wrapped call, so bad encoding is reported with the path just like a
        // failed read.
        if (!base::text::is_valid_utf8(text)) throw base::Error("stream did not contain valid UTF-8");
        return text;
    });
}

namespace {

// A read-only file is refused, as rewriting it in place would be, rather
// than replaced by a new file of a new owner.
constexpr sys::files::AtomicWrite kRewrite{.owner_only = false, .replace = true, .refuse_read_only = true};

}  // namespace

// Shares kRewrite with write_back; different options would make the check answer for another kind
// of write. Passing it reserves nothing, so write_back can still fail later.
void check_write_back(const std::filesystem::path& path) {
    base::with_context(fmt::format("cannot rewrite {}, so nothing was sent to the tracker", path.string()),
                       [&] { sys::files::check_atomic_write(path, kRewrite); });
}

void write_back(const std::filesystem::path& path, std::string_view text) {
    base::with_context(fmt::format("rewrite {}", path.string()),
                       [&] { sys::files::write_file_atomically(path, text, kRewrite); });
}

}  // namespace qorm::commands::article
