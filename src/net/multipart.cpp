/*
 * Builds the body of a one-file upload in memory. The two-argument form draws random boundaries
 * until one does not occur in the bytes, then hands it to the three-argument form, which checks it
 * again and assembles the part around the unchanged bytes.
 */
#include "net/multipart.hpp"

#include "base/error.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>

namespace net {
namespace {

std::string random_boundary() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw base::Error("no random bytes for a multipart boundary");
    }
    // These 9 characters and 32 hex digits make 41, within the 70 accepted below.
    std::string boundary = "----qorm-";
    for (unsigned char byte : bytes) {
        boundary += fmt::format("{:02x}", byte);
    }
    return boundary;
}

}  // namespace

std::string escape_form_name(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"':
            escaped += "%22";
            break;
        case '\r':
            escaped += "%0D";
            break;
        case '\n':
            escaped += "%0A";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

MultipartBody file_upload_form(std::string_view file_name, std::string_view bytes) {
    std::string boundary = random_boundary();
    while (bytes.find(boundary) != std::string_view::npos) {
        boundary = random_boundary();
    }
    return file_upload_form(file_name, bytes, std::move(boundary));
}

MultipartBody file_upload_form(std::string_view file_name, std::string_view bytes, std::string boundary) {
    // A boundary found inside the bytes would end the part early for the receiver.
    if (boundary.empty() || boundary.size() > 70 || bytes.find(boundary) != std::string_view::npos) {
        throw base::Error("unusable multipart boundary");
    }
    MultipartBody form;
    form.content_type = fmt::format("multipart/form-data; boundary={}", boundary);
    // The fixed text takes 72 bytes, which leaves 28 for escapes at two extra each; past that the
    // string reallocates.
    form.body.reserve(bytes.size() + file_name.size() + 2 * boundary.size() + 100);
    form.body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n\r\n",
                             boundary, escape_form_name(file_name));
    form.body += bytes;
    // The leading CRLF belongs to the delimiter, not to the file's content.
    form.body += fmt::format("\r\n--{}--\r\n", boundary);
    return form;
}

}  // namespace net
