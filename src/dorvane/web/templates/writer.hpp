#pragma once
// The page writer shared by the page sources: fixed markup goes in as is,
// every value through HTML escaping.

#include "dorvane/web/templates.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvane::web::templates {

class Html {
public:
    /// Fixed markup of the page itself.
    Html& raw(std::string_view markup) {
        out_ += markup;
        return *this;
    }
    /// A value, escaped.
    Html& text(std::string_view value) {
        out_ += escape_html(value);
        return *this;
    }
    Html& number(std::int64_t value) { return text(std::to_string(value)); }

    /// The error paragraph, only for a non-empty text.
    Html& error(std::string_view message);
    /// A labelled input.
    Html& input(std::string_view label, std::string_view type, std::string_view name, std::string_view autocomplete,
                bool required, std::string_view extra = "");

    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

/// The document: head with `title` and the shared stylesheet, then `main`
/// holding `content`.
std::string document(std::string_view title, std::string_view content);

}  // namespace dorvane::web::templates
