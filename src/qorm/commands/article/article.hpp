#pragma once
// `qorm article`: knowledge-base articles, and the Markdown files that
// `pull` writes and `push` and `create` read back (frontmatter.hpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lundra/config.hpp"
#include "qorm/cli/article.hpp"
#include "qorm/commands/article/frontmatter.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "quarnet/models/article.hpp"

namespace qorm::commands::article {

/// Loads the active configuration once, then runs the subcommand; each one
/// builds its tracker client before anything else.
boost::asio::awaitable<void> run(const Context& ctx, cli::ArticleCommands cmd, ConfigChoice choice);

/// The readable id, or the database id when the tracker sent none.
std::string display_id(const quarnet::models::Article& article);

/// Reads an article file (or any Markdown file) whole as UTF-8 text, under "read {}".
std::string read_text_file(const std::filesystem::path& path);

/// Replaces the file's whole content through a temporary file and a rename,
/// keeping its mode; a read-only file is refused. A failure comes out under
/// "rewrite {}".
void write_back(const std::filesystem::path& path, std::string_view text);

/// Fails when write_back could not rewrite the file: no temporary file can
/// be made beside it, or it is read-only. Run before anything is sent, so
/// that a change on the tracker is never left without its file.
void check_write_back(const std::filesystem::path& path);

namespace list {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleListArgs args);
}

namespace inspect {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleInspectArgs args);

/// The text view: header, the six fields, and the content (20 lines unless `full`).
void render(presentation::Stream& out, const quarnet::models::Article& article, bool full);

/// "  Label:      value", the label padded to 12 columns; an empty value reads "N/A".
void print_field(presentation::Stream& out, std::string_view label, std::string value);
}  // namespace inspect

namespace delete_cmd {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleDeleteArgs args);
}

namespace pull {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticlePullArgs args);

/// "{display id}.md" in the working folder, when the display id is one safe
/// file-name component; otherwise the caller must be given --out.
std::filesystem::path default_out_path(const quarnet::models::Article& article);
}  // namespace pull

namespace push {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticlePushArgs args);
}

namespace create {
boost::asio::awaitable<void> run(const Context& ctx, const quarnet::client::Client& client, cli::ArticleCreateArgs args);

using frontmatter::ArticleFrontmatter;

/// --project when not empty, else the block's `project` when not empty.
std::string resolve_project(const cli::ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& block);

/// --parent when not empty, else the block's `parent` when not empty.
std::optional<std::string> resolve_parent(const cli::ArticleCreateArgs& args,
                                          const std::optional<ArticleFrontmatter>& block);

/// --summary, else the block's `summary` (each when not blank, used
/// untrimmed), else the first "# " heading among the body's first 50 lines.
std::string resolve_summary(const cli::ArticleCreateArgs& args, const std::optional<ArticleFrontmatter>& block,
                            std::string_view body);
}  // namespace create

}  // namespace qorm::commands::article
