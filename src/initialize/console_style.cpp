/*
 * Builds coloured console text by putting an ANSI colour sequence before the text and a reset
 * after it, so that the colour does not run into later output.
 */
#include "initialize/console_style.hpp"

namespace morvane::initialize {

std::string Styled(ConsoleStyle style, std::string_view text) {
  std::string_view start;
  switch (style) {
    case ConsoleStyle::kInfo: start = "\x1b[0;32m"; break;
    case ConsoleStyle::kWarning: start = "\x1b[1;33m"; break;
    case ConsoleStyle::kError: start = "\x1b[97;41m"; break;
    case ConsoleStyle::kDebug: start = "\x1b[0;36m"; break;
    case ConsoleStyle::kValue: start = "\x1b[92m"; break;
  }
  std::string out;
  // The 4 is the length of the reset sequence: escape, "[", "0" and "m".
  out.reserve(start.size() + text.size() + 4);
  out.append(start).append(text).append("\x1b[0m");
  return out;
}

std::string ColourLine(LineColour colour, std::string_view text) {
  // Any colour other than kRed and kYellow comes out green.
  std::string_view start = colour == LineColour::kRed      ? "\x1b[31m"
                           : colour == LineColour::kYellow ? "\x1b[33m"
                                                           : "\x1b[32m";
  std::string out(start);
  out.append(text).append("\x1b[0m\n");
  return out;
}

}  // namespace morvane::initialize
