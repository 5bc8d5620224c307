#pragma once

// The database archive: its download from several sources in turn, each in
// ranged parts fetched in parallel into one file of the full size, its check
// (size and SHA-256 digest) and its unpacking, which refuses every entry that
// would land outside the target folder.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "install/services.hpp"

namespace morvane::install {

struct DownloadConfig {
  std::vector<std::string> URLs;
  std::string OutputPath;
  long long ChunkSize = 0;   // <= 0: 5 MiB
  int MaxConcurrency = 0;    // <= 0: 16
  std::chrono::seconds Timeout{0};                 // <= 0: 1800 s, for one source's parts
  std::chrono::milliseconds ProgressInterval{0};   // <= 0: 500 ms
  std::function<void(double percent)> ProgressFunc;
  // Checks the file that a source delivered; a failure moves on to the next
  // source, as a failed download does.
  std::function<std::optional<std::string>(const std::string& path)> Verify;
};

// Tries the sources in order; the first one whose download (and check)
// succeeds ends it. The error of the last source otherwise.
std::optional<std::string> DownloadWithFallback(DownloadConfig config);
// One attempt with one source (the config's defaults already applied).
std::optional<std::string> ConcurrentDownload(const std::string& url, const DownloadConfig& config);

struct FileSize {
  long long size = -1;  // -1: the answer gave none
  std::optional<std::string> error;
};
FileSize getFileSize(const std::string& url);

// The byte ranges of a file: [start, end] inclusive, in order.
struct ChunkTask {
  int index = 0;
  long long start = 0;
  long long end = 0;
};
std::vector<ChunkTask> Chunks(long long size, long long chunk_size);

// The file has the size and the SHA-256 digest (hexadecimal, any case); an
// empty digest never passes.
std::optional<std::string> CheckArchive(const std::string& path, long long size, const std::string& sha256);

std::optional<std::string> unzip(const std::string& archive, const std::string& folder);
std::optional<std::string> CopyFiles(const std::string& pattern, const std::string& folder);
std::optional<std::string> copyDir(const std::string& source, const std::string& target);
std::optional<std::string> copyFile(const std::string& source, const std::string& target);

// The installer's step: the folder "mysql8.0" from the archive, downloaded
// when it is missing or incomplete and sources are set. Reports on the
// console and in the log; never ends the run.
void downloadMysql(InstallRun& run);

}  // namespace morvane::install
