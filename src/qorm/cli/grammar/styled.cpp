/*
 * Collects text as a list of styled spans and renders it bare or with ANSI sequences. Appending
 * drops empty pieces and merges a piece into the last span when the styles match, and trimming
 * removes spans it has emptied, so no stored span is empty.
 */
#include "qorm/cli/grammar/styled.hpp"

namespace qorm::cli::grammar {

namespace {

std::string_view opening(Style style) {
    switch (style) {
        case Style::Header:
            return "\x1b[1m\x1b[36m";
        case Style::Error:
            return "\x1b[1m\x1b[31m";
        case Style::Literal:
        case Style::Valid:
            return "\x1b[32m";
        case Style::Invalid:
            return "\x1b[31m";
        case Style::Plain:
            // Plain ends up with an empty view, which ansi() takes as the sign to write no
            // sequences at all.
            break;
    }
    return {};
}

}  // namespace

StyledText::StyledText(std::string_view text, Style style) {
    append(text, style);
}

StyledText& StyledText::append(std::string_view text, Style style) {
    if (text.empty()) {
        return *this;
    }
    if (!spans_.empty() && spans_.back().style == style) {
        spans_.back().text += text;
    } else {
        spans_.push_back(Span{style, std::string(text)});
    }
    return *this;
}

StyledText& StyledText::append(const StyledText& other) {
    for (const Span& span : other.spans_) {
        append(span.text, span.style);
    }
    return *this;
}

std::string StyledText::plain() const {
    std::string out;
    for (const Span& span : spans_) {
        out += span.text;
    }
    return out;
}

std::string StyledText::ansi() const {
    std::string out;
    for (const Span& span : spans_) {
        std::string_view open = opening(span.style);
        if (open.empty()) {
            out += span.text;
        } else {
            out += open;
            out += span.text;
            // The reset after each styled span keeps its colour and bold out of the text that
            // follows.
            out += "\x1b[0m";
        }
    }
    return out;
}

bool StyledText::empty() const {
    // Testing the list is enough, since spans without text are not kept.
    return spans_.empty();
}

void StyledText::trim_end() {
    while (!spans_.empty()) {
        std::string& text = spans_.back().text;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
            text.pop_back();
        }
        if (!text.empty()) {
            return;
        }
        // A span that was all blanks goes away and trimming moves on to the one before: "abc "
        // followed by a Header "\n" ends as "abc".
        spans_.pop_back();
    }
}

}  // namespace qorm::cli::grammar
