#pragma once
// Issue attachments: listing, uploading a local file, and downloading an
// attachment's bytes while refusing a web page served in their place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"
#include "quarnet/models/comment.hpp"

namespace quarnet::api {

/// The largest attachment the tools move either way: 25 MiB.
inline constexpr std::uint64_t attachment_size_limit = 26'214'400;

/// Every attachment of the issue, paged.
boost::asio::awaitable<std::vector<models::Attachment>> list_attachments(const client::Client& client,
                                                                         std::string issue_id);

/// Uploads the regular file at `file` as one multipart part named "file"
/// carrying the path's last component as its file name; returns the
/// attachments the tracker created. The file is read whole before anything
/// is sent: "read {path}: {reason}" when it cannot be (a folder, a FIFO or a
/// device included), then "invalid filename: {path}" when the path has no
/// usable last component. With `max_bytes`, a file that holds more (also
/// one that grew after the caller checked its size) fails the read.
boost::asio::awaitable<std::vector<models::Attachment>> upload_attachment(
    const client::Client& client, std::string issue_id, std::filesystem::path file,
    std::optional<std::size_t> max_bytes = std::nullopt);

/// One DELETE of the attachment, never repeated; it is not looked up first.
boost::asio::awaitable<void> delete_attachment(const client::Client& client, std::string issue_id,
                                               std::string attachment_id);

/// Streams the bytes behind an attachment's `url` (absolute, or relative to
/// the tracker) to `sink`. An answer that is a web page rather than the file
/// fails with ApiError::invalid; a page of up to 64 bytes reaches the sink
/// not at all, a longer one in part, which the caller discards with any
/// failed download. The token goes only to the tracker's own origin.
boost::asio::awaitable<client::DownloadedFile> download_attachment(const client::Client& client, std::string href,
                                                                   client::DownloadSink sink);

/// Whether an answer is an HTML page: by its content type when it has one
/// (leading white space dropped, ASCII case ignored, "text/html..."),
/// otherwise by the first 64 bytes of the body ("<!doctype html" or "<html").
bool response_is_html(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace quarnet::api
