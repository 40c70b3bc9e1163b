/*
 * Shortens free text in two steps: white space is collapsed first, and only the result is measured
 * against max and cut. Both steps advance by whole decoded characters, so a cut does not split
 * one.
 */
#include "qorm/presentation/compact_text.hpp"

#include "base/text.hpp"
#include "base/text.hpp"

namespace qorm::presentation {

namespace {

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(text, at);
        if (step.valid && base::text::is_white_space(step.code_point)) {
            // A gap is only noted here and written before the next character, so blanks at either
            // end vanish: " a  b " gives "a b".
            gap = !out.empty();
        } else {
            if (gap) {
                out += ' ';
                gap = false;
            }
            out.append(text.substr(at, step.length));
        }
        at += step.length;
    }
    return out;
}

}  // namespace

std::string compact_text(std::string_view text, std::size_t max) {
    std::string collapsed = collapse_white_space(text);
    if (collapsed.size() <= max) {
        return collapsed;
    }
    const std::string_view view = collapsed;
    if (max >= 4) {
        // Three bytes are kept for the dots: "abcdefghij" with max 8 gives "abcde...". A character
        // that would cross the bound is left out whole.
        const std::size_t bound = max - 3;
        std::size_t end = 0;
        while (end < view.size()) {
            const std::size_t next = end + base::text::decode_utf8_at(view, end).length;
            if (next > bound) {
                break;
            }
            end = next;
        }
        std::string out;
        out.reserve(max);
        out.append(view.substr(0, end));
        out += "...";
        return out;
    }
    std::size_t end = 0;
    // Here max counts characters, not bytes: three two-byte letters with max 2 give two letters,
    // four bytes.
    for (std::size_t taken = 0; taken < max && end < view.size(); ++taken) {
        end += base::text::decode_utf8_at(view, end).length;
    }
    return std::string(view.substr(0, end));
}

}  // namespace qorm::presentation
