/*
 * Lays out text cells as a framed table that lines up by terminal columns rather than bytes.
 * render_table splits the cells into lines and measures them, fit_widths shares out the room,
 * wrap_line breaks each line to its column, and append_row and rule draw the result. The widths
 * must be final before anything is drawn, because the rules and rows all rely on them. Measuring,
 * wrapping and padding share char_width, so they agree on how much room a character takes.
 */
#include "qorm/presentation/table.hpp"

#include "base/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <numeric>
#include <utility>

namespace qorm::presentation {

namespace {

// The frame characters, in the order of the renderer's preset text
// "||--+==+|-+||++++++".
struct Style {
    // from_preset fills these members by position, so moving one would give it another's
    // character.
    char left, right;
    char top, bottom;
    char header_left, header_line, header_cross, header_right;
    char vertical;
    char row_line, row_cross, row_left, row_right;
    char top_cross, bottom_cross;
    char top_left, top_right, bottom_left, bottom_right;
};

// Needs at least 19 characters, one for each member.
constexpr Style from_preset(std::string_view p) {
    return {p[0],  p[1],  p[2],  p[3],  p[4],  p[5],  p[6],  p[7],  p[8], p[9],
            p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18]};
}

constexpr Style kStyle = from_preset("||--+==+|-+||++++++");

std::size_t char_width(const base::text::Utf8Step& step) {
    if (!step.valid) {
        return 1;  // terminals show a stray byte as one replacement mark
    }
    const char32_t cp = step.code_point;
    // Control characters take no column of their own.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        return 0;
    }
    if (cp < 0x7F) {
        return 1;
    }
    if (cp >= 0x1160 && cp <= 0x11FF) {
        return 0;  // Hangul medial vowels and final consonants join the syllable before
    }
    const auto c = static_cast<UChar32>(cp);
    const auto category = u_charType(c);
    // The soft hyphen, U+00AD, is a format character too but is counted as one column.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
        (category == U_FORMAT_CHAR && cp != 0xAD)) {
        return 0;
    }
    const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    // A Chinese ideograph counts 2, an accented Latin letter such as U+00E9 counts 1.
    return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

// The lines of a cell: split at "\n" (a "\r" before it goes too); a final
// line break adds no empty line, and an empty cell is one empty line.
std::vector<std::string_view> cell_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a "\r" directly before a line break is dropped: "a\r\nb\r" gives "a" and "b\r".
        if (nl != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

// The narrowest a column can be for this text, since break_word does not split a character.
std::size_t widest_char(std::string_view text) {
    std::size_t widest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(text, at);
        widest = std::max(widest, char_width(step));
        at += step.length;
    }
    return widest;
}

// Cuts a word wider than `width` into pieces that fit; zero-width marks stay
// with the character before them. The last piece is returned, the others go
// to `out`.
std::string break_word(std::string_view word, std::size_t width, std::vector<std::string>& out) {
    std::string piece;
    std::size_t piece_width = 0;
    for (std::size_t at = 0; at < word.size();) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(word, at);
        const std::size_t w = char_width(step);
        // Only a piece with content is closed, so a character wider than the limit still gets a
        // piece and no empty one is made. With width 3, "abcdefg" puts "abc" and "def" in out and
        // returns "g".
        if (piece_width + w > width && !piece.empty()) {
            out.push_back(std::move(piece));
            piece.clear();
            piece_width = 0;
        }
        piece.append(word.substr(at, step.length));
        piece_width += w;
        at += step.length;
    }
    return piece;
}

// Greedy wrap of one line at spaces. Spaces inside a line that fits are kept
// as written; the spaces at a break are dropped.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
    // For example, "ab cd  ef" at width 5 becomes "ab cd" and "ef".
    if (display_width(line) <= width) {
        return {std::string(line)};
    }
    std::vector<std::string> out;
    std::string current;
    std::size_t current_width = 0;
    std::string_view gap;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            const std::size_t end = line.find_first_not_of(' ', at);
            // With no text before them on the current output line, the blanks are skipped, so a
            // line that has to be wrapped loses its leading ones.
            if (!current.empty()) {
                gap = line.substr(at, end - at);
            }
            at = end == std::string_view::npos ? line.size() : end;
            continue;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end;
        const std::size_t word_width = display_width(word);
        // The gap holds only spaces, so its byte count is also its width in columns.
        if (!current.empty() && current_width + gap.size() + word_width <= width) {
            current.append(gap);
            current.append(word);
            current_width += gap.size() + word_width;
        } else {
            // The finished line has to go out before break_word adds its pieces, or the order
            // would be lost. The last piece stays in current, so the next word may still join it.
            if (!current.empty()) {
                out.push_back(std::move(current));
            }
            current = word_width <= width ? std::string(word) : break_word(word, width, out);
            current_width = display_width(current);
        }
        gap = {};
    }
    // A line of blanks too long for the width leaves both empty and still yields one empty line.
    if (!current.empty() || out.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

// Columns that need no more than an equal share keep their natural width, and the others divide
// what is left. Natural widths 3, 20 and 30 in 40 columns: the frame takes 10, leaving 30, a share
// of 10. The first column settles at 3; the other two split 27 into 14 and 13.
std::vector<std::size_t> fit_widths(const std::vector<std::size_t>& natural, const std::vector<std::size_t>& least,
                                    std::optional<std::size_t> max_width) {
    // Each column costs two blanks and one bar, and one more bar closes the row: 7 for two
    // columns.
    const std::size_t frame = 3 * natural.size() + 1;
    const std::size_t total = std::accumulate(natural.begin(), natural.end(), frame);
    if (!max_width || total <= *max_width) {
        return natural;
    }
    // The test keeps the unsigned subtraction from wrapping when the frame alone exceeds the
    // limit.
    std::size_t room = *max_width > frame ? *max_width - frame : 0;
    std::vector<std::size_t> widths(natural.size(), 0);
    std::vector<bool> settled(natural.size(), false);
    std::size_t open = natural.size();
    // Each settled column can raise the share for the rest, so passes repeat until one settles
    // nothing. The share is fixed during a pass, so room cannot fall below zero.
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        const std::size_t share = room / open;
        for (std::size_t c = 0; c < natural.size(); ++c) {
            if (!settled[c] && natural[c] <= share) {
                widths[c] = natural[c];
                room -= natural[c];
                settled[c] = true;
                --open;
                changed = true;
            }
        }
    }
    if (open > 0) {
        const std::size_t share = room / open;
        std::size_t extra = room % open;
        for (std::size_t c = 0; c < natural.size(); ++c) {
            if (!settled[c]) {
                // The leftover columns go one each to the first open ones. The least width wins
                // over the share, so a very narrow limit can be exceeded.
                widths[c] = std::max(share + (extra > 0 ? 1 : 0), least[c]);
                if (extra > 0) {
                    --extra;
                }
            }
        }
    }
    return widths;
}

std::string rule(const std::vector<std::size_t>& widths, char left, char line, char cross, char right) {
    std::string out(1, left);
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) {
            out += cross;
        }
        // The two extra characters cover the blanks that append_row puts around a cell.
        out.append(widths[c] + 2, line);
    }
    out += right;
    return out;
}

void append_row(std::string& out, const std::vector<std::vector<std::string>>& cells,
                const std::vector<std::size_t>& widths) {
    std::size_t height = 0;
    // The tallest cell sets the height; shorter cells are filled up with blanks.
    for (const auto& lines : cells) {
        height = std::max(height, lines.size());
    }
    for (std::size_t i = 0; i < height; ++i) {
        out += kStyle.left;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (c > 0) {
                out += kStyle.vertical;
            }
            out += ' ';
            std::size_t used = 0;
            if (i < cells[c].size()) {
                out += cells[c][i];
                used = display_width(cells[c][i]);
            }
            // A piece wider than its column gets no padding; without the test the unsigned
            // difference would wrap to a huge count.
            out.append(widths[c] > used ? widths[c] - used : 0, ' ');
            out += ' ';
        }
        out += kStyle.right;
        out += '\n';
    }
}

}  // namespace

// Adds up the characters one by one: two ideographs of three bytes each give 4, not 6.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(text, at);
        width += char_width(step);
        at += step.length;
    }
    return width;
}

std::string render_table(const Table& table, std::optional<std::size_t> max_width) {
    // Holds pointers into the table, so no row is copied before its cells are split; a header, if
    // present, is row 0.
    std::vector<const std::vector<std::string>*> source;
    if (!table.header.empty()) {
        source.push_back(&table.header);
    }
    std::size_t columns = 0;
    for (const auto& row : table.rows) {
        source.push_back(&row);
        columns = std::max(columns, row.size());
    }
    columns = std::max(columns, table.header.size());
    // Without a single column there is no frame either, only an empty string.
    if (columns == 0) {
        return {};
    }

    // Every row as columns of lines, with the natural and least widths.
    // Controls are made visible before measuring, so the frame fits what the
    // stream will print.
    std::vector<std::vector<std::vector<std::string>>> split(source.size());
    std::vector<std::size_t> natural(columns, 0);
    std::vector<std::size_t> least(columns, 0);
    for (std::size_t r = 0; r < source.size(); ++r) {
        split[r].resize(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            // A row shorter than the widest one is filled up with empty cells, which keeps the
            // frame closed.
            const std::string_view text = c < source[r]->size() ? std::string_view((*source[r])[c]) : "";
            for (const auto line : cell_lines(text)) split[r][c].push_back(base::text::visible_controls(line));
            for (const auto& line : split[r][c]) {
                natural[c] = std::max(natural[c], display_width(line));
                least[c] = std::max(least[c], widest_char(line));
            }
        }
    }
    const std::vector<std::size_t> widths = fit_widths(natural, least, max_width);

    std::string out = rule(widths, kStyle.top_left, kStyle.top, kStyle.top_cross, kStyle.top_right);
    out += '\n';
    for (std::size_t r = 0; r < source.size(); ++r) {
        const bool header_row = r == 0 && !table.header.empty();
        // The first data row under a header gets no rule here, because the header's own rule has
        // just been drawn.
        if (r > 0 && !(r == 1 && !table.header.empty())) {
            out += rule(widths, kStyle.row_left, kStyle.row_line, kStyle.row_cross, kStyle.row_right);
            out += '\n';
        }
        std::vector<std::vector<std::string>> cells(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            for (const auto& line : split[r][c]) {
                // Each line is wrapped separately, so the cell's own line breaks survive and the
                // pieces stack up in order.
                for (auto& piece : wrap_line(line, widths[c])) {
                    cells[c].push_back(std::move(piece));
                }
            }
        }
        append_row(out, cells, widths);
        if (header_row) {
            out += rule(widths, kStyle.header_left, kStyle.header_line, kStyle.header_cross, kStyle.header_right);
            out += '\n';
        }
    }
    // No line break follows the last rule; print_table adds it.
    out += rule(widths, kStyle.bottom_left, kStyle.bottom, kStyle.bottom_cross, kStyle.bottom_right);
    return out;
}

}  // namespace qorm::presentation
