/*
 * Checks the drawn ASCII tables, character by character for small ones and by general rules over a
 * range of widths for a larger one. Widths are counted in terminal columns, not bytes, so wide and
 * combining characters must still line up. The helpers split a drawing into lines and read the
 * cells back, which lets a test prove that wrapping lost no text.
 */
#include "qorm/presentation/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using qorm::presentation::display_width;
using qorm::presentation::render_table;
using qorm::presentation::Table;

// Removes plain spaces alone, which takes out padding and leaves the bytes of UTF-8 characters
// whole.
std::string without_spaces(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch != ' ') {
            out += ch;
        }
    }
    return out;
}

// Each column's text, read back from the drawn content lines, spaces dropped.
std::vector<std::string> column_text(const std::vector<std::string>& lines, std::size_t columns) {
    std::vector<std::string> text(columns);
    for (const auto& line : lines) {
        // Content lines start with a bar and a space, borders with `+`, and the rules between rows
        // with `|-`.
        if (!line.starts_with("| ")) {
            continue;  // a border or rule
        }
        std::size_t c = 0;
        std::size_t at = 1;
        // Each cell runs from `at`, just past one bar, up to the next bar. A `|` inside a cell's
        // own text would be taken for a column edge, so tables read this way must not contain one.
        for (std::size_t bar = line.find('|', at); bar != std::string::npos && c < columns;
             at = bar + 1, bar = line.find('|', at), ++c) {
            text[c] += without_spaces(std::string_view(line).substr(at, bar - at));
        }
    }
    return text;
}

// A final line break gives no extra empty line, and empty text gives no lines at all.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Table, DrawsTheFullAsciiFrame) {
    const Table table{{"ID", "NAME"}, {{"1", "alpha"}, {"22", "b"}}};
    // A column is as wide as its longest text plus a space on each side: `alpha` needs 5, so its
    // border has 7 dashes. The rule under the header runs through without column joints, and rules
    // stand between rows but not after the last.
    EXPECT_EQ(render_table(table),
              "+----+-------+\n"
              "| ID | NAME  |\n"
              "+============+\n"
              "| 1  | alpha |\n"
              "|----+-------|\n"
              "| 22 | b     |\n"
              "+----+-------+");
}

TEST(Table, HeaderOnlyAndShortRowsAndNoColumns) {
    EXPECT_EQ(render_table(Table{{"BOARD NAME", "ID"}, {}}),
              "+------------+----+\n"
              "| BOARD NAME | ID |\n"
              "+=================+\n"
              "+------------+----+");
    // Missing cells are drawn blank, and a row with no cells still takes a line.
    EXPECT_EQ(render_table(Table{{"A", "B"}, {{"x"}, {}}}),
              "+---+---+\n"
              "| A | B |\n"
              "+=======+\n"
              "| x |   |\n"
              "|---+---|\n"
              "|   |   |\n"
              "+---+---+");
    // Without a header the rows decide the number of columns, and both the header line and its `=`
    // rule are left out.
    EXPECT_EQ(render_table(Table{{}, {{"x", "y"}}}),
              "+---+---+\n"
              "| x | y |\n"
              "+---+---+");
    // With neither header nor rows there is not even a border.
    EXPECT_EQ(render_table(Table{}), "");
}

TEST(Table, LineBreaksMakeTallRows) {
    // `\r\n` counts as one break and the final `\n` adds no blank line, so this cell is three
    // lines tall. The other cell of the row is padded with blanks to match.
    const Table table{{"STATE", "DESCRIPTION"}, {{"Open", "first line\nsecond\r\nthird\n"}, {"Done", ""}}};
    EXPECT_EQ(render_table(table),
              "+-------+-------------+\n"
              "| STATE | DESCRIPTION |\n"
              "+=====================+\n"
              "| Open  | first line  |\n"
              "|       | second      |\n"
              "|       | third       |\n"
              "|-------+-------------|\n"
              "| Done  |             |\n"
              "+-------+-------------+");
}

TEST(Table, MeasuresDisplayColumns) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    // The two ideographs take 6 bytes but 4 columns. The combining accent and the zero-width space
    // add nothing to the width.
    const Case cases[] = {
        {"abc", 3},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4},          // two CJK ideographs
        {"e\xCC\x81", 1},                         // e + combining acute
        {"\xEF\xBC\xA1", 2},                      // fullwidth A
        {"\xF0\x9F\x98\x80", 2},                  // emoji
        {"a\xE2\x80\x8B" "b", 2},                 // zero-width space
        {"\xC3\xA9t\xC3\xA9", 3},                 // precomposed é
        {"\xD0\x96", 1},                          // Cyrillic
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
    }

    // The first name is 9 bytes and 6 columns wide, which sets the column width. The second is 6
    // bytes but 4 columns, so it needs two spaces of padding; counting bytes would give it none.
    const Table table{{"NAME", "ID"}, {{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "1"}, {"Cafe\xCC\x81", "2"}}};
    EXPECT_EQ(render_table(table),
              "+--------+----+\n"
              "| NAME   | ID |\n"
              "+=============+\n"
              "| \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E | 1  |\n"
              "|--------+----|\n"
              "| Cafe\xCC\x81   | 2  |\n"
              "+--------+----+");
}

TEST(Table, WrapsToFitAGivenWidth) {
    const Table table{
        {"ID", "SUMMARY", "DESCRIPTION"},
        {{"T-1", "Login fails after password reset on mobile", "Steps: open the app, reset the password, log in again"},
         {"T-22", "Short", "ok"}}};
    const std::string natural = render_table(table);
    // The top border spans the full table, so measuring it gives the table's width.
    const std::size_t natural_width = display_width(split_lines(natural)[0]);
    // The width is an upper limit, not a target: spare room does not stretch the table. One column
    // less than the natural width is enough to change the drawing.
    EXPECT_EQ(render_table(table, 500), natural);
    EXPECT_EQ(render_table(table, natural_width), natural);
    EXPECT_NE(render_table(table, natural_width - 1), natural);

    // Four bars and six margin spaces take 10 of the 40 columns. Of the remaining 30, ID keeps its
    // natural 4 and the two long columns get 13 each.
    const std::string fitted = render_table(table, 40);
    EXPECT_EQ(fitted,
              "+------+---------------+---------------+\n"
              "| ID   | SUMMARY       | DESCRIPTION   |\n"
              "+======================================+\n"
              "| T-1  | Login fails   | Steps: open   |\n"
              "|      | after         | the app,      |\n"
              "|      | password      | reset the     |\n"
              "|      | reset on      | password, log |\n"
              "|      | mobile        | in again      |\n"
              "|------+---------------+---------------|\n"
              "| T-22 | Short         | ok            |\n"
              "+------+---------------+---------------+");
}

TEST(Table, EveryLineFitsAndNoTextIsLost) {
    const std::string wide = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99";  // 5 wide characters
    // Holds a word longer than its column can be at small widths, and a run of ten double-width
    // characters without a space, so breaks inside words are needed too.
    const Table table{{"#", "TITLE", "ASSIGNEE"},
                      {{"1", "Supercalifragilisticexpialidocious words everywhere", "Jane Doe"},
                       {"2", wide + wide + " " + wide, "\xC3\x89lodie Fran\xC3\xA7ois-Martin"}}};
    // At 20 the frame takes 10 columns and `#` one, which leaves 9 for the other two columns
    // together.
    for (std::size_t width = 20; width <= 90; ++width) {
        const std::vector<std::string> lines = split_lines(render_table(table, width));
        for (const auto& line : lines) {
            ASSERT_LE(display_width(line), width) << "width " << width << ": " << line;
        }
        const std::vector<std::string> read_back = column_text(lines, 3);
        for (std::size_t c = 0; c < 3; ++c) {
            // The text read back starts with the header, then follows the rows from top to bottom.
            // Spaces are dropped on both sides because wrapping at a space puts a line end in its
            // place.
            std::string expected = without_spaces(table.header[c]);
            for (const auto& row : table.rows) {
                expected += without_spaces(row[c]);
            }
            EXPECT_EQ(read_back[c], expected) << "width " << width << " column " << c;
        }
        // The narrow first column keeps its width whatever the room.
        EXPECT_TRUE(lines[1].starts_with("| # | ")) << width;
    }
}

TEST(Table, BreaksWordsLongerThanTheColumn) {
    const Table table{{"K", "V"}, {{"a", "abcdefghijklmnopqrstuvwxyz"}}};
    // Three bars, four margin spaces and the one-letter column leave 12 of the 20 columns, so the
    // 26 letters break into 12, 12 and 2.
    EXPECT_EQ(render_table(table, 20),
              "+---+--------------+\n"
              "| K | V            |\n"
              "+==================+\n"
              "| a | abcdefghijkl |\n"
              "|   | mnopqrstuvwx |\n"
              "|   | yz           |\n"
              "+---+--------------+");
}

}  // namespace
