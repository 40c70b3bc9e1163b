#pragma once
// The terminal table every qorm listing is drawn with: full ASCII frame, a
// "=" rule under the header, a "-" rule between body rows, left-aligned
// cells with one blank on each side.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorm::presentation {

/// Terminal columns `text` takes: East Asian wide and fullwidth characters
/// count 2; combining marks, format and control characters 0; the rest 1.
std::size_t display_width(std::string_view text);

struct Table {
    /// Header cells; an empty list draws no header row and no "=" rule.
    std::vector<std::string> header;
    /// Body rows; a row shorter than the widest row gets empty cells.
    /// A cell holding line breaks takes one line per piece.
    std::vector<std::vector<std::string>> rows;
};

/// Draws `table`, lines joined by "\n" and no line break after the last one,
/// so callers print it followed by one. Empty when there is no column.
///
/// Without `max_width` every column is as wide as its widest cell line.
/// With it (the terminal's width) and a table that would be wider, the
/// columns are narrowed: each column whose natural width is within the fair
/// share of the room left keeps it, the shares being recomputed until none
/// does; the wider columns split the rest evenly, and their text wraps at
/// spaces, words longer than the column broken between characters. Only a
/// width too small for one character per column lets lines run past it.
std::string render_table(const Table& table, std::optional<std::size_t> max_width = std::nullopt);

}  // namespace qorm::presentation
