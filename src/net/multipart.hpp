#pragma once
// A multipart/form-data body for a file upload, built by hand so that the
// part carries no Content-Type of its own.

#include <string>
#include <string_view>

namespace net {

struct MultipartBody {
    /// "multipart/form-data; boundary=..." for the request's Content-Type.
    std::string content_type;
    std::string body;
};

/// One part named "file" holding `bytes`, with `file_name` (the file's base
/// name) as its file name. A random boundary that does not occur in the
/// bytes is chosen.
MultipartBody file_upload_form(std::string_view file_name, std::string_view bytes);

/// The same with a given boundary (1 to 70 characters, not found in the bytes).
MultipartBody file_upload_form(std::string_view file_name, std::string_view bytes, std::string boundary);

/// `name` as it may stand between the quotes of a Content-Disposition
/// parameter: '"', CR and LF become %22, %0D and %0A, as browsers send them.
std::string escape_form_name(std::string_view name);

}  // namespace net
