#pragma once

// Helpers that both service-manager back ends share: names and small files.

#include <optional>
#include <string>

namespace morvane::platform::service_files {

// The name in lower case: the key of a service in either back end.
std::string Key(const std::string& name);

// Names are letters, digits, "-", "_", "." and "@" (1 to 200 of them), so that
// they are valid unit names and safe as file names; otherwise the error.
std::optional<std::string> CheckName(const std::string& name);

// Writes the whole file through a temporary file renamed over it, with `mode`.
std::optional<std::string> WriteFile(const std::string& path, const std::string& text, unsigned mode);
// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
// Appends one line (a newline is added).
std::optional<std::string> AppendLine(const std::string& path, const std::string& line);

}  // namespace morvane::platform::service_files
