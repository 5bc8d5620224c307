#pragma once

// Console, text and file helpers shared by the commands.

#include <optional>
#include <string>
#include <string_view>

namespace morvane::cli {

// Writes the text on standard output in "green", "red" or "yellow" (any other
// name: no colour), then a newline.
void colorOut(std::string_view text, std::string_view colour);
// The same line as colorOut would write, for tests and callers that print elsewhere.
std::string Colored(std::string_view text, std::string_view colour);

// colorOut in red, then ends the process with status 1.
[[noreturn]] void Exit(std::string_view text);
// Nothing without an error; otherwise Exit with its text.
void ExitIf(const std::optional<std::string>& error);

// English plural and singular of a whole word.
std::string Plural(std::string_view word);
std::string Singular(std::string_view word);

// False only when the file system says that the path does not exist.
bool Exists(const std::string& path);
// The name without the extension that starts at the last "." after the last
// "/" or "\"; a name without such a dot is returned unchanged.
std::string FileNameWithoutExtension(std::string_view name);

}  // namespace morvane::cli
