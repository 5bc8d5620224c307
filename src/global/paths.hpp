#pragma once

// Program folder, file-name and date helpers needed before the logger exists.

#include <string>
#include <string_view>

namespace morvane {

// The program folder, ending in "/": the executable's folder when its file name
// contains "morvane", else the working directory (the source checkout instead
// when Morvane-Debug is "true"); empty when nothing can be found.
std::string GetProjectDir();

// The folder of the running executable when its file name contains "morvane",
// else empty.
std::string GetByUnderExe();

// The text after the last "." of the path's last "/"-separated element, empty
// when there is none.
std::string FileExt(std::string_view path);

// True when the path exists; false with `error` empty when it does not; false
// with the text of the check's failure otherwise.
bool PathExists(const std::string& path, std::string* error = nullptr);

// The local date and time as "2006/01/02 15:04:05", the prefix of the plain
// start-up lines on standard error.
std::string LocalDateTime();

// Writes LocalDateTime(), a blank and the text as one line to standard error.
void StderrLine(std::string_view text);

}  // namespace morvane
