// Escaping, the shared layout and stylesheet, rendering and the error page.

#include "dorvane/web/templates/writer.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

#include <new>

namespace dorvane::web::templates {
namespace {

// Copied into the head of each page by document(), unescaped, so the text must not contain a
// closing style tag. The page sources refer to these class names in their markup, so renaming one
// here means changing it there too.
constexpr std::string_view stylesheet = R"css(:root { color-scheme: light dark; }
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; max-width: 60rem; margin: 0 auto; padding: 2rem; line-height: 1.5; }
.card { border: 1px solid #8886; border-radius: 0.5rem; padding: 1.5rem; margin-top: 1rem; }
.error { color: #b00020; font-weight: bold; }
.muted { color: #8889; }
.primary { font-weight: bold; }
form.inline { display: inline; margin: 0; }
.row-actions form { margin: 0; }
label { display: block; margin-top: 0.75rem; }
input[type=email], input[type=password], input[type=text] { display: block; width: 100%; max-width: 24rem; padding: 0.4rem; margin-top: 0.25rem; box-sizing: border-box; }
button { margin-top: 0.75rem; padding: 0.4rem 1rem; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 0.4rem; border-bottom: 1px solid #8884; }
code { background: #8882; padding: 0 0.25rem; border-radius: 0.25rem; word-break: break-all; }
)css";

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b becomes
// a&lt;b. Text that is already escaped would be escaped a second time, &lt; turning into &amp;lt;,
// so a value must pass through here just once. Both quote characters are covered, which makes the
// result fit for quoted attributes as well as element text. Bytes of multi-byte UTF-8 characters
// match no case and are copied unchanged.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

// An empty message adds nothing, so a page can chain this call without testing first whether there
// is an error to show.
Html& Html::error(std::string_view message) {
    if (!message.empty()) {
        raw("<p class=\"error\">").text(message).raw("</p>\n");
    }
    return *this;
}

// The input sits inside its label, which ties the two together without an id. `extra` is written
// raw as further attributes and must be fixed markup; the other strings are escaped.
Html& Html::input(std::string_view label, std::string_view type, std::string_view name, std::string_view autocomplete,
                  bool required, std::string_view extra) {
    raw("<label>").text(label);
    raw("<input type=\"").text(type).raw("\" name=\"").text(name).raw("\" autocomplete=\"").text(autocomplete).raw("\"");
    if (!extra.empty()) {
        raw(" ").raw(extra);
    }
    if (required) {
        raw(" required");
    }
    return raw("></label>\n");
}

// The title is escaped here but `content` is inserted as it is, so callers must have escaped the
// values in it already, as the Html writer does through text().
std::string document(std::string_view title, std::string_view content) {
    Html page;
    page.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
        .raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
        .text(title)
        .raw("</title>\n<style>\n")
        .raw(stylesheet)
        .raw("</style>\n</head>\n<body>\n<main>\n")
        .raw(content)
        .raw("</main>\n</body>\n</html>\n");
    return page.take();
}

// Takes a function instead of finished text so that building the page happens inside the try
// block. `status` is used only when the build succeeds.
net::server::Response render_document(std::uint16_t status, const std::function<std::string()>& build) {
    try {
        return net::server::Response::text(status, build(), "text/html; charset=utf-8");
    } catch (const std::bad_alloc&) {
        // No fault of the page: the connection answers it 503 with Retry-After.
        throw;
    } catch (const std::exception& error) {
        // The exception text goes to the log alone. The reply is a fixed plain-text 500 that uses
        // no template, so it cannot fail the way the page just did.
        base::log::error("dorvane::web::templates", "template render failed", {{"error", error.what()}});
        return net::server::Response::text(500, "Internal Server Error");
    }
}

// The status appears in the heading and in the title: 404 gives the title "404 - MCP".
std::string html(const ErrorTemplate& page) {
    Html body;
    body.raw("<h1>").number(page.status).raw("</h1>\n<div class=\"card\">\n<p>").text(page.message).raw("</p>\n</div>\n");
    return document(fmt::format("{} - MCP", page.status), body.take());
}

// The same status is sent as the response status and printed on the page, so the two cannot differ
// unless rendering itself fails.
net::server::Response error_page(std::uint16_t status, std::string message) {
    return render(status, ErrorTemplate{status, std::move(message)});
}

}  // namespace dorvane::web::templates
