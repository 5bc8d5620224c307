#pragma once

// The terminal styles of the install command's console lines: the database
// checks, the confirmation question and the schema creation share them.

#include <string>
#include <string_view>

namespace morvane::initialize {

enum class ConsoleStyle {
  kInfo,     // attributes reset, green foreground
  kWarning,  // bold, yellow foreground
  kError,    // bright white foreground on a red background
  kDebug,    // attributes reset, cyan foreground
  kValue,    // bright green foreground, for values inside a line
};

// The text between the style's escape sequence and the reset sequence.
std::string Styled(ConsoleStyle style, std::string_view text);

// The command's own whole lines in a plain terminal colour, the colour reset at
// the end of the line (the form of the command line's coloured output).
enum class LineColour { kRed, kYellow, kGreen };
std::string ColourLine(LineColour colour, std::string_view text);

}  // namespace morvane::initialize
