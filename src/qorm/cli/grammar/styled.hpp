#pragma once
// Help and error text with style marks, rendered plain or with ANSI colours
// depending on where it is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorm::cli::grammar {

enum class Style : std::uint8_t {
    Plain,
    Header,   ///< section headings and the usage heading
    Error,    ///< the error label
    Literal,  ///< command words and option names
    Valid,    ///< a suggested value or option
    Invalid,  ///< the offending value in an error
};

class StyledText {
public:
    StyledText() = default;
    explicit StyledText(std::string_view text, Style style = Style::Plain);

    StyledText& append(std::string_view text, Style style = Style::Plain);
    StyledText& append(const StyledText& other);

    /// The text without style marks.
    std::string plain() const;
    /// The text with ANSI colour sequences around the styled parts.
    std::string ansi() const;

    bool empty() const;
    /// Drops trailing blanks and line breaks.
    void trim_end();

private:
    struct Span {
        Style style;
        std::string text;
    };
    std::vector<Span> spans_;
};

}  // namespace qorm::cli::grammar
