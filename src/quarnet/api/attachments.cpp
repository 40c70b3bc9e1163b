/*
 * Lists, uploads, deletes and downloads issue attachments through the tracker client. Listing and
 * uploading share one path and field selection, so both answers parse into the same model. An
 * upload reads the whole file, then settles its name, then posts. A download passes through a
 * small buffer that holds back the first bytes; once the transfer ends, those bytes and the
 * content type decide whether a web page came instead of the file.
 */
#include "quarnet/api/attachments.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "net/multipart.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "sys/files.hpp"

namespace quarnet::api {
namespace {

constexpr std::string_view kAttachmentFields = "id,name,url,size,mimeType,created,author(login,fullName)";
constexpr std::size_t kSniffBytes = 64;

std::string attachments_path(std::string_view issue_id) {
    return fmt::format("/api/issues/{}/attachments?fields={}", segment(issue_id, "issue id"), kAttachmentFields);
}

/// `text` without its leading Unicode white space.
std::string_view trim_start(std::string_view text) {
    std::size_t at = 0;
    // Steps by whole code points and stops at the first invalid sequence or other character. With
    // two spaces before "<html", at reaches 2 and the rest is returned; text of white space alone
    // gives an empty view.
    while (at < text.size()) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(text, at);
        if (!step.valid || !base::text::is_white_space(step.code_point)) {
            break;
        }
        at += step.length;
    }
    return text.substr(at);
}

// Only the text is folded, so the prefix must already be lower case: "  <HTML>" is compared as
// "<html>" and matches "<html".
bool starts_with_lower(std::string_view text, std::string_view prefix) {
    return base::text::ascii_lower(trim_start(text)).starts_with(prefix);
}

// Without max_bytes no limit is passed to the read. A base::Error becomes an ApiError that keeps
// only its text, after the path.
std::string read_upload(const std::filesystem::path& file, std::optional<std::size_t> max_bytes) {
    try {
        return max_bytes ? sys::files::read_regular_file(file, *max_bytes) : sys::files::read_regular_file(file);
    } catch (const base::Error& error) {
        throw ApiError::invalid(fmt::format("read {}: {}", file.string(), error.what()));
    }
}

/// The upload's file name: the path's last component, as UTF-8 text.
std::string upload_name(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // A path that ends in a separator, such as "dir/", has an empty last component and is refused
    // here.
    if (name.empty() || name == "." || name == ".." || !base::text::is_valid_utf8(name)) {
        throw ApiError::invalid(fmt::format("invalid filename: {}", file.string()));
    }
    return name;
}

}  // namespace

boost::asio::awaitable<std::vector<models::Attachment>> list_attachments(const client::Client& client,
                                                                         std::string issue_id) {
    co_return co_await fetch_all_pages<models::Attachment>(client, attachments_path(issue_id));
}

boost::asio::awaitable<std::vector<models::Attachment>> upload_attachment(const client::Client& client,
                                                                          std::string issue_id,
                                                                          std::filesystem::path file,
                                                                          std::optional<std::size_t> max_bytes) {
    // Built first, so an issue id that segment refuses fails before the file is touched.
    std::string path = attachments_path(issue_id);
    // The file is read before its name is judged, so a folder reports the read.
    const std::string bytes = read_upload(file, max_bytes);
    const std::string name = upload_name(file);
    co_return co_await client.post_multipart_json<std::vector<models::Attachment>>(
        std::move(path), net::file_upload_form(name, bytes));
}

boost::asio::awaitable<void> delete_attachment(const client::Client& client, std::string issue_id,
                                               std::string attachment_id) {
    co_await client.delete_ignore(fmt::format("/api/issues/{}/attachments/{}", segment(issue_id, "issue id"),
                                              segment(attachment_id, "attachment id")));
}

boost::asio::awaitable<client::DownloadedFile> download_attachment(const client::Client& client, std::string href,
                                                                   client::DownloadSink sink) {
    // The first bytes wait until they can tell a web page from a file, so a
    // short page never reaches the destination.
    std::string head;
    bool flowing = false;
    auto sniffing = [&](std::string_view bytes) {
        if (!flowing) {
            // While flowing is false, head is shorter than 64 bytes, so the subtraction cannot
            // wrap. For pieces of 40 and 100 bytes, the first is kept whole, the second gives 24
            // to fill head, head goes out, and the remaining 76 follow directly.
            const std::size_t taken = std::min(bytes.size(), kSniffBytes - head.size());
            head.append(bytes.substr(0, taken));
            bytes.remove_prefix(taken);
            if (head.size() < kSniffBytes) {
                return;
            }
            flowing = true;
            sink(head);
        }
        if (!bytes.empty()) {
            sink(bytes);
        }
    };
    // The lambda refers to locals of this coroutine, which stay alive because the download is
    // awaited here.
    client::DownloadedFile file = co_await client.download(std::move(href), sniffing);
    // This check must come before the held bytes are released below, or a short page would reach
    // the sink.
    if (response_is_html(file.content_type, head)) {
        const std::string shown =
            file.content_type ? fmt::format(" (Content-Type: {})", *file.content_type) : std::string();
        throw ApiError::invalid(fmt::format(
            "attachment download from {} returned an HTML page{} instead of file bytes; the YouTrack web UI was "
            "served rather than the file endpoint",
            file.url, shown));
    }
    // A body under 64 bytes never filled head, so it is delivered here in one call; an empty body
    // leads to no call at all.
    if (!flowing && !head.empty()) {
        sink(head);
    }
    co_return file;
}

bool response_is_html(std::optional<std::string_view> content_type, std::string_view body) {
    // A content type settles the matter alone; the body is looked at only when there is none.
    if (content_type) {
        return starts_with_lower(*content_type, "text/html");
    }
    // The cut can split a multi-byte character, so the conversion has to accept incomplete UTF-8.
    const std::string head = base::text::from_utf8_lossy(body.substr(0, kSniffBytes));
    return starts_with_lower(head, "<!doctype html") || starts_with_lower(head, "<html");
}

}  // namespace quarnet::api
