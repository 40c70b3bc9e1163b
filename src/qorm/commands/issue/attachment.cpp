/*
 * Serves four attachment operations on one issue, each a coroutine that `run` picks from the
 * command variant and awaits. The reading ones share one listing request: `list` prints it, while
 * `get` searches it for a name and streams the match to disk. The changing ones, `add` and
 * `remove`, ask the mutation report about a dry run before they send their request. Arguments are
 * passed by value, but context and config are references that must outlive the awaited run.
 */
#include "qorm/commands/issue/attachment.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/router.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/attachments.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/output.hpp"
#include "sys/files.hpp"

namespace qorm::commands::issue::attachment {
namespace {

using quarnet::models::Attachment;

boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::IssueAttachmentListArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<Attachment> attachments = co_await net::in_context(
        quarnet::api::list_attachments(client, args.issue_id), [] { return "list attachments"; });
    // The listing is the command's data: printed in quiet mode too.
    if (args.json) {
        // Tested before the empty case, so a caller who asked for JSON gets JSON for an empty
        // listing too, not the sentence below.
        presentation::print_json(ctx.out, attachments);
        co_return;
    }
    if (attachments.empty()) {
        ctx.out.println("No attachments on {}.", args.issue_id);
        co_return;
    }
    presentation::Table table{.header = {"ID", "NAME", "SIZE", "CREATED"}, .rows = {}};
    for (const Attachment& a : attachments) {
        table.rows.push_back({a.id, a.name, format_size(a.size), quarnet::output::format_millis(a.created)});
    }
    presentation::print_table(ctx.out, table);
}

// Finds the attachment by exact name in a fresh listing, because the download needs the URL listed
// there. If several share the name, the first one listed is taken.
boost::asio::awaitable<void> get(const Context& ctx, const lundra::Config& config, cli::IssueAttachmentGetArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<Attachment> attachments = co_await net::in_context(
        quarnet::api::list_attachments(client, args.issue_id), [] { return "list attachments to find target"; });
    const auto match = std::find_if(attachments.begin(), attachments.end(),
                                    [&](const Attachment& a) { return a.name == args.name; });
    if (match == attachments.end()) {
        throw base::Error(fmt::format("no attachment named `{}` on {}", args.name, args.issue_id));
    }
    const std::filesystem::path destination = args.output.value_or(std::filesystem::path(args.name));

    // The bytes go to a new file beside the destination, which takes their
    // place only once the whole download passed; a failure leaves it as it was.
    std::optional<sys::files::AtomicFile> file;
    // Tells a local file error raised inside `sink` from a failed request: both come out of the
    // download call as exceptions, but each needs its own context.
    std::exception_ptr write_failure;
    auto open = [&] {
        // Does nothing once the file exists, so `sink` can call it for each piece of data and the
        // commit step can call it once more.
        if (!file) file.emplace(destination, sys::files::AtomicWrite{.owner_only = false, .replace = true});
    };
    // Receives the bytes as they arrive. The file is opened at the first piece, so a request that
    // fails before delivering anything creates no file.
    auto sink = [&](std::string_view bytes) {
        try {
            open();
            file->write(bytes);
        } catch (...) {
            write_failure = std::current_exception();
            throw;
        }
    };
    std::optional<quarnet::client::DownloadedFile> downloaded;
    try {
        downloaded = co_await quarnet::api::download_attachment(client, match->url, sink);
    } catch (...) {
        if (write_failure) base::rethrow_with_context(presentation::contexts::write_file(destination)());
        base::rethrow_with_context(fmt::format("download {}", match->url));
    }
    // `open` matters here for an attachment of zero bytes: if `sink` never ran there is no file
    // yet, and `commit` would be called on an empty optional.
    base::with_context_lazy(presentation::contexts::write_file(destination), [&] {
        open();
        file->commit();
    });
    // Names what was saved: printed in quiet mode too.
    ctx.out.println("Saved {} ({} bytes) to {}.", match->name, downloaded->size, destination.string());
}

boost::asio::awaitable<void> add(const Context& ctx, const lundra::Config& config, cli::IssueAttachmentAddArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    std::error_code ignored;
    // With an error code argument, a missing or unreachable path gives false instead of throwing,
    // so these cases end in the same message as a directory. A dry run makes this check too.
    if (!std::filesystem::is_regular_file(args.file, ignored)) {
        throw base::Error(fmt::format("{} is not a regular file", args.file.string()));
    }
    const presentation::MutationReport report = ctx.mutation();
    if (report.dry_run()) {
        report.would(fmt::format("would attach {} to {}.", args.file.string(), args.issue_id));
        co_return;
    }
    const std::vector<Attachment> created =
        co_await net::in_context(quarnet::api::upload_attachment(client, args.issue_id, args.file),
                                 [&] { return fmt::format("upload {}", args.file.string()); });
    // Prefers the name the tracker returned for the new attachment; the local path stands in when
    // the reply lists none, as `front` needs a non-empty vector.
    const std::string shown = created.empty() ? args.file.string() : created.front().name;
    report.done(fmt::format("Attached {} to {}.", shown, args.issue_id));
}

// Keeps both ids by value in the coroutine frame, so they stay valid until the body runs. The
// client is only referenced and must live until the await ends, as it does in `remove`.
boost::asio::awaitable<void> delete_attachment(const quarnet::client::Client& client, std::string issue_id,
                                               std::string attachment_id) {
    co_await client.delete_ignore(fmt::format("/api/issues/{}/attachments/{}",
                                              quarnet::api::segment(issue_id, "issue id"),
                                              quarnet::api::segment(attachment_id, "attachment id")));
}

boost::asio::awaitable<void> remove(const Context& ctx, const lundra::Config& config,
                                    cli::IssueAttachmentRemoveArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const presentation::MutationReport report = ctx.mutation();
    if (report.dry_run()) {
        report.would(fmt::format("would remove attachment {} from {}.", args.attachment_id, args.issue_id));
        co_return;
    }
    co_await net::in_context(delete_attachment(client, args.issue_id, args.attachment_id),
                             [&] { return fmt::format("delete attachment {}", args.attachment_id); });
    report.done(fmt::format("Removed attachment {} from {}.", args.attachment_id, args.issue_id));
}

}  // namespace

// Tests the units from the largest down. 1023 gives `1023 B` and 1536 gives `1.50 KB`; 1048575 is
// still below one MB, so it gives `1024.00 KB`, not `1.00 MB`. A negative count fails each test
// and reaches the last line, which clamps it to 0.
std::string format_size(std::int64_t bytes) {
    constexpr double kb = 1024.0;
    constexpr double mb = kb * 1024.0;
    constexpr double gb = mb * 1024.0;
    const auto n = static_cast<double>(bytes);
    if (n >= gb) return fmt::format("{:.2f} GB", n / gb);
    if (n >= mb) return fmt::format("{:.2f} MB", n / mb);
    if (n >= kb) return fmt::format("{:.2f} KB", n / kb);
    return fmt::format("{} B", bytes < 0 ? 0 : bytes);
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueAttachmentCommands command) {
    using A = cli::IssueAttachmentCommands;
    // The visit only creates the chosen coroutine; `co_await` then runs it. The handlers must all
    // return the same awaitable type, as std::visit requires. Each one moves the arguments out of
    // `command`, so it must not be read afterwards.
    co_await std::visit(Overloaded{
                            [&](A::List& c) { return list(ctx, config, std::move(c.args)); },
                            [&](A::Add& c) { return add(ctx, config, std::move(c.args)); },
                            [&](A::Get& c) { return get(ctx, config, std::move(c.args)); },
                            [&](A::Remove& c) { return remove(ctx, config, std::move(c.args)); },
                        },
                        command.value);
}

}  // namespace qorm::commands::issue::attachment
