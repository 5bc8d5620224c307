#pragma once

// Small file and folder operations, the size limits of the settings, the
// memory and disk figures of the administration area, and the plain lines that
// the background work prints to the standard output.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace morvane::utils {

// The content type of a file name's extension (case-insensitive), as the
// server answers the file with; "" when the extension is unknown.
std::string ContentTypeByExtension(std::string_view filename);

// False only when the path (not following a final symbolic link) does not
// exist; any other failure of the check counts as existing.
bool FileExist(const std::string& path);

// Creates each missing path with its parents (folders 0755). A failure to
// examine a path is returned at once; a failure to create one is logged and
// the next path is handled.
Error CreateDir(const std::vector<std::string>& paths);

// The bytes of every entry below the path that is not a folder; the first
// failure stops the walk and is returned with the sum so far.
std::pair<uint64_t, Error> DirSizeB(const std::string& path);

std::pair<std::string, Error> GetFileContent(const std::string& path);

// Writes the text to the standard output in one piece, with a line end unless
// it ends with one, and flushes it (lines of several threads stay whole).
void PrintLine(std::string_view text);

// Appends the text to the file, created when missing readable and writable by
// its owner only (the callers keep mail copies and accounts in such files).
Error WriteFile(const std::string& path, std::string_view text);

// Writes the file whole (0660), creating its folder with its parents (0755).
Error SaveFileContent(const std::string& path, std::string_view text);

// True when the path does not end with "/" and its last element holds a "."
// and neither begins nor ends with one.
bool IsFilePath(std::string_view path);

// A size setting ("10", "10K", "10M", "2G") in kilobytes; a bare number is in
// megabytes.
std::pair<int64_t, Error> ConvertFileSizeToKB(std::string_view text);

struct RamFigures {
  uint64_t used_mb = 0;
  uint64_t total_mb = 0;
  uint64_t percent = 0;
};

struct DiskFigures {
  uint64_t used_mb = 0;
  uint64_t used_gb = 0;
  uint64_t total_mb = 0;
  uint64_t total_gb = 0;
  uint64_t percent = 0;
};

// Memory in use and in total (whole MiB) and the used share in whole percent,
// from /proc/meminfo (or the file given, for tests).
std::pair<RamFigures, Error> InitRAM(const std::string& meminfo = "/proc/meminfo");
// The same for the file system of "/" (or the path given).
std::pair<DiskFigures, Error> InitDisk(const std::string& path = "/");

}  // namespace morvane::utils
