// The bodies of the issue attachment tools.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dorvane/crypto.hpp"
#include "pellox/error.hpp"
#include "pellox/tools/issues.hpp"
#include "pellox/tools/util.hpp"
#include "quarnet/api/attachments.hpp"
#include "sys/files.hpp"

namespace pellox::tools::issues {

// Numbers the temporary upload folders of this process. It is atomic because calls may run on
// different threads, and each must draw its own number.
std::atomic<std::uint64_t> TMP_SEQ{0};

namespace {

namespace fs = std::filesystem;

// The name's last component; folders in front of it are dropped.
std::string bare_file_name(const std::string& filename) {
    // For `docs/a.png` this yields `a.png`; for `docs/` it yields an empty name, which is refused
    // below. The result is joined to a temporary folder in upload_bytes, so it has to stay a
    // single component: `.` and `..` would name a folder instead.
    const std::string name = fs::path(filename).filename().string();
    // A NUL would cut the name short in every system call that takes it.
    if (name.empty() || name == "." || name == ".." || filename.find('\0') != std::string::npos) {
        throw error::invalid_params("filename is not a valid file name");
    }
    return name;
}

std::string decode_content(std::string_view content) {
    dorvane::crypto::Bytes bytes;
    if (!dorvane::crypto::decode_base64(content, bytes)) {
        throw error::invalid_params(fmt::format("content is not valid base64: {}", "Invalid symbol or padding"));
    }
    // The limit applies to the decoded bytes, not to the base64 text, which is about a third
    // longer. Content of exactly the limit is accepted.
    if (bytes.size() > max_attachment_bytes) {
        throw error::invalid_params(fmt::format("attachment is {} bytes, which exceeds the {}-byte limit",
                                                bytes.size(), max_attachment_bytes));
    }
    return std::string(bytes.begin(), bytes.end());
}

boost::asio::awaitable<std::string> upload_path(const CallContext& call, std::string issue_id, const std::string& path) {
    std::uintmax_t size = 0;
    // A file that cannot be examined is reported as a bad argument, since the caller chose the
    // path. Only FileError is translated; other exceptions pass through.
    try {
        size = sys::files::file_size(path);
    } catch (const sys::files::FileError& failure) {
        throw error::invalid_params(fmt::format("cannot read {}: {}", path, failure.what()));
    }
    if (size > max_attachment_bytes) {
        throw error::invalid_params(
            fmt::format("{} is {} bytes, which exceeds the {}-byte limit", path, size, max_attachment_bytes));
    }
    // The read keeps the limit too: the file may grow after the check.
    co_return util::json(
        co_await quarnet::api::upload_attachment(call.client, std::move(issue_id), path, max_attachment_bytes));
}

// Removes the upload's file and folder; what cannot be removed stays.
void clean_up(const fs::path& folder, const fs::path& file) {
    // The file goes first because fs::remove deletes a folder only when it is empty. The
    // error_code overloads report failures without throwing, so clean-up does not replace the
    // upload error that upload_bytes is about to rethrow.
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(folder, ignored);
}

// Writes the decoded content to a file in a fresh folder, uploads that file under the caller's
// file name and removes both, whether the upload succeeds or fails.
boost::asio::awaitable<std::string> upload_bytes(const CallContext& call, std::string issue_id,
                                                 UploadSource::Bytes source) {
    // fetch_add returns the value before the increment: in process 4120 the first two uploads use
    // folders ending in `4120-0` and `4120-1`. The process ID keeps apart processes that run at
    // once and share a temporary directory.
    const std::uint64_t number = TMP_SEQ.fetch_add(1);
    fs::path folder;
    try {
        folder = fs::temp_directory_path() / fmt::format("tovask-attach-{}-{}", ::getpid(), number);
        // Made here and owner-only, so nobody else can have placed a link inside.
        sys::files::create_new_private_dir(folder);
    } catch (const std::exception& failure) {
        throw error::internal_error(failure);
    }
    const fs::path file = folder / source.file_name;
    std::vector<quarnet::models::Attachment> created;
    try {
        sys::files::create_new_file(file, source.bytes, 0600);
        // Frees the content before the upload, as the file now holds it. Swapping with an empty
        // string releases the buffer, where clear() would usually keep its capacity for as long as
        // the upload runs.
        std::string().swap(source.bytes);
        created = co_await quarnet::api::upload_attachment(call.client, std::move(issue_id), file);
    } catch (...) {
        // Covers a failed write as well as a failed upload. If the file was never created,
        // removing it does nothing and the folder still goes.
        clean_up(folder, file);
        throw;
    }
    // Must come after the awaited upload has finished, because the upload works from this file.
    clean_up(folder, file);
    co_return util::json(created);
}

}  // namespace

// Picks one of two sources: a path alone gives Path, content with a filename gives Bytes. Giving
// both or neither is refused. A filename sent along with a path is ignored.
UploadSource resolve_upload_source(std::optional<std::string> file_path, std::optional<std::string> content,
                                   std::optional<std::string> filename) {
    // Has to precede the next branch, which dereferences `filename` without a check.
    if (!file_path && content && !filename) {
        throw error::invalid_params("filename is required when uploading base64 content");
    }
    if (!file_path && content) {
        // The name is checked before the content is decoded, so a bad name is refused without the
        // cost of decoding.
        std::string name = bare_file_name(*filename);
        return UploadSource{UploadSource::Bytes{std::move(name), decode_content(*content)}};
    }
    // Content without a path has been dealt with above, so a missing path here means that neither
    // was given.
    if (!file_path) throw error::invalid_params("provide a file_path or base64 content to upload");
    if (content) throw error::invalid_params("provide either file_path or content, not both");
    return UploadSource{UploadSource::Path{std::move(*file_path)}};
}

boost::asio::awaitable<std::string> list_attachments(const CallContext& call, IssueIdArgs args) {
    co_return util::json(co_await quarnet::api::list_attachments(call.client, std::move(args.issue_id)));
}

boost::asio::awaitable<std::string> add_attachment(const CallContext& call, AddAttachmentArgs args) {
    // The hosted service never reads a file of its own machine for a caller.
    if (call.source == ClientSourceKind::per_account && args.file_path) {
        throw error::invalid_params(
            "file_path is not accepted by the hosted service; send the file as base64 `content` with a "
            "`filename`");
    }
    UploadSource source =
        resolve_upload_source(std::move(args.file_path), std::move(args.content), std::move(args.filename));
    // The pointer refers into `source`, and upload_path takes the path by reference. Awaiting it
    // here, instead of returning its awaitable, keeps `source` alive until the upload is done.
    if (auto* path = std::get_if<UploadSource::Path>(&source.choice)) {
        co_return co_await upload_path(call, std::move(args.issue_id), path->path);
    }
    co_return co_await upload_bytes(call, std::move(args.issue_id),
                                    std::get<UploadSource::Bytes>(std::move(source.choice)));
}

boost::asio::awaitable<std::string> get_attachment(const CallContext& call, AttachmentIdArgs args) {
    // The download needs the attachment's URL, which the caller does not give, so the issue's list
    // is read first. This also limits the lookup to attachments of the named issue.
    const auto attachments = co_await quarnet::api::list_attachments(call.client, args.issue_id);
    const auto found = std::ranges::find(attachments, args.attachment_id, &quarnet::models::Attachment::id);
    if (found == attachments.end()) {
        throw error::invalid_params(
            fmt::format("no attachment with id {} on issue {}", args.attachment_id, args.issue_id));
    }
    std::string bytes;
    // The parts are appended in the order they arrive. The callback holds `bytes` by reference,
    // which is valid because this coroutine waits for the download to end.
    co_await quarnet::api::download_attachment(call.client, found->url,
                                               [&bytes](std::string_view part) { bytes.append(part); });
    base::json::Raw out = base::json::Raw::object();
    out["id"] = found->id;
    out["name"] = found->name;
    out["url"] = found->url;
    out["size"] = found->size;
    out["mimeType"] = found->mime_type;
    // The whole file is encoded in memory as one string, since JSON cannot carry raw bytes: 3,000
    // bytes become 4,000 characters.
    out["content_base64"] =
        dorvane::crypto::base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    co_return util::json(out);
}

boost::asio::awaitable<std::string> delete_attachment(const CallContext& call, AttachmentIdArgs args) {
    // Both IDs are passed without a move, as the answer repeats them. Unlike get_attachment, this
    // does not look the attachment up first, so an unknown ID is left to the API call.
    co_await quarnet::api::delete_attachment(call.client, args.issue_id, args.attachment_id);
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["attachment_id"] = args.attachment_id;
    co_return util::json(out);
}

}  // namespace pellox::tools::issues
