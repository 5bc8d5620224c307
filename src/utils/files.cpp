/*
 * Wraps POSIX and standard library calls for files, folders and system figures, and reports
 * failures of those calls mostly as Error values paired with the result. The functions keep no
 * state between calls and open and close their own handles, so they need no order among
 * themselves. Folder creation for both the list of paths and the saved file runs through one
 * helper that builds a path part by part. The size and usage figures are integer arithmetic, so
 * fractions are dropped.
 */
#include "utils/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "global/paths.hpp"
#include "utils/runtime.hpp"
#include "web/content_type.hpp"

namespace morvane::utils {

std::string ContentTypeByExtension(std::string_view filename) { return web::ContentTypeByExtension(filename); }

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

// Creates the folder and its missing parents with the given mode.
std::error_code MakeFolders(const fs::path& folder, mode_t mode) {
  std::error_code ec;
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    // The error of this check is ignored on purpose of the flow: a part that cannot be examined
    // goes on to mkdir, whose errno is the one returned.
    if (partial.empty() || fs::is_directory(partial, ec)) continue;
    // EEXIST is accepted because another thread or process may create the same folder between the
    // check and this call.
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace

bool FileExist(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // existing.
  if (lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

Error CreateDir(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string error;
    // A false answer with an empty error text is taken as a missing path; a text means the check
    // itself failed and ends the whole loop.
    if (PathExists(path, &error)) continue;
    if (!error.empty()) return Error(error);
    Log(LogLevel::Debug, "create directory" + path);
    if (std::error_code ec = MakeFolders(path, 0755)) {
      Log(LogLevel::Error, "create directory" + path, {{" error:", ec.message()}});
    }
  }
  return {};
}

std::pair<uint64_t, Error> DirSizeB(const std::string& path) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  if (ec) return {0, Error(path + ": " + ec.message())};
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {total, Error(ec.message())};
    std::error_code entry_ec;
    // Folders add nothing themselves. The iterator does not descend into linked folders by
    // default, and since this test follows links, such a link adds nothing either.
    if (it->is_directory(entry_ec)) continue;
    uint64_t size = it->is_regular_file(entry_ec) ? it->file_size(entry_ec) : 0;
    if (!it->is_regular_file(entry_ec)) {
      struct stat st;
      // Sockets, pipes and other special entries have no file_size, so their own lstat size is
      // counted; if lstat fails, they count as 0.
      if (lstat(it->path().c_str(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
    }
    if (entry_ec) return {total, Error(it->path().string() + ": " + entry_ec.message())};
    total += size;
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it runs. Without this check a broken walk would pass for a complete sum.
  if (ec) return {total, Error(ec.message())};
  return {total, {}};
}

void PrintLine(std::string_view text) {
  std::string line(text);
  // An empty text becomes a blank line. The line end is joined to the copy so that a single fwrite
  // carries both.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::pair<std::string, Error> GetFileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {"", Error(ErrnoText("open", path, errno))};
  std::ostringstream content;
  // For an empty file this sets the fail state of the string stream, not of the input, so the
  // result is an empty text without an error.
  content << in.rdbuf();
  if (in.bad()) return {"", Error("read " + path)};
  return {content.str(), {}};
}

Error WriteFile(const std::string& path, std::string_view text) {
  // O_APPEND makes each write land at the current end, even if another process has extended the
  // file meanwhile. The mode applies only when the file is created.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    Error err(ErrnoText("open", path, errno));
    std::cout << err.message() << std::endl;
    return err;
  }
  Error result;
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than offered, so the loop continues from the count already
    // written.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Error(ErrnoText("write", path, errno));
      std::cout << result.message() << std::endl;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    Error err(ErrnoText("close", path, errno));
    std::cout << err.message() << std::endl;
    // The first failure is kept: a close error is returned only when the writing itself succeeded.
    if (!result) result = err;
  }
  return result;
}

Error SaveFileContent(const std::string& path, std::string_view text) {
  const std::string folder = fs::path(path).parent_path().string();
  // A bare file name has no parent path, and the file then goes to the current folder.
  if (!folder.empty()) {
    if (std::error_code ec = MakeFolders(folder, 0755)) {
      Log(LogLevel::Error, "os.MkdirAll error :" + ec.message(), {{"dirPath", folder}});
      return Error(ec.message());
    }
  }
  // Old content is cut off at opening, so a write that fails later leaves a partial file, not the
  // previous one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  Error err;
  if (fd < 0) {
    err = Error(ErrnoText("open", path, errno));
  } else {
    size_t done = 0;
    while (done < text.size() && !err) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      // An interrupted write leaves both the error and the count unchanged, so the loop repeats
      // the same piece.
      if (n < 0 && errno != EINTR) err = Error(ErrnoText("write", path, errno));
      if (n > 0) done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && !err) err = Error(ErrnoText("close", path, errno));
  }
  if (err) Log(LogLevel::Error, "os.WriteFile error :" + err.message(), {{"dirPath", folder}});
  return err;
}

bool IsFilePath(std::string_view path) {
  if (path.empty() || path.back() == '/') return false;
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The last element cannot be empty here, because a trailing slash was ruled out above; front and
  // back are therefore valid. "a/b.txt" passes, "a/.env" and "a/b." do not.
  return last.find('.') != std::string_view::npos && last.front() != '.' && last.back() != '.';
}

std::pair<int64_t, Error> ConvertFileSizeToKB(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string_view number = text;
  char unit = 'M';
  // A single trailing character that is not a digit is split off as the unit. "10KB" therefore
  // leaves "10K" as the number and is rejected.
  if (!text.empty() && !(text.back() >= '0' && text.back() <= '9')) {
    unit = text.back();
    number = text.substr(0, text.size() - 1);
  }
  std::string_view digits = number;
  // from_chars does not accept a plus sign, so it is removed first; the later check stops "+-5"
  // from being read as -5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end must be reached, which rejects "10 K" because of the inner blank.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (number.size() > 1 && number[0] == '+' && number[1] == '-')) {
    std::string why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return {0, Error("invalid size: strconv.Atoi: parsing \"" + std::string(number) + "\": " + why)};
  }
  switch (unit) {
    case 'K':
    case 'k':
      return {value, {}};
    case 'G':
    case 'g':
      // "2G" gives 2 * 1048576 = 2097152 KB, while "2M" and "2" both give 2048 KB.
      return {value * 1048576, {}};
    default:
      return {value * 1024, {}};
  }
}

std::pair<RamFigures, Error> InitRAM(const std::string& meminfo) {
  std::ifstream in(meminfo);
  if (!in) return {{}, Error(ErrnoText("open", meminfo, errno))};
  uint64_t total_kb = 0, available_kb = 0, free_kb = 0, buffers_kb = 0, cached_kb = 0;
  bool have_available = false;
  std::string key;
  uint64_t value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // Lines without a number after the key are skipped. A unit after the number is not read, and
    // the values are taken as kB.
    if (!(fields >> key >> value)) continue;
    if (key == "MemTotal:") total_kb = value;
    if (key == "MemFree:") free_kb = value;
    if (key == "Buffers:") buffers_kb = value;
    if (key == "Cached:") cached_kb = value;
    if (key == "MemAvailable:") {
      available_kb = value;
      have_available = true;
    }
  }
  // This also protects the percentage below from a division by zero.
  if (total_kb == 0) return {{}, Error(meminfo + ": no MemTotal")};
  // Without a MemAvailable line, free memory is estimated from the free, buffer and cache figures.
  uint64_t free_total = have_available ? available_kb : free_kb + buffers_kb + cached_kb;
  // The comparison keeps the unsigned subtraction from wrapping. With 8000000 kB in total and
  // 6000000 available, 2000000 are used: 1953 of 7812 MiB, 25 percent.
  uint64_t used_kb = total_kb > free_total ? total_kb - free_total : 0;
  RamFigures out;
  out.used_mb = used_kb * 1024 / 1048576;
  out.total_mb = total_kb * 1024 / 1048576;
  out.percent = used_kb * 100 / total_kb;
  return {out, {}};
}

std::pair<DiskFigures, Error> InitDisk(const std::string& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return {{}, Error(ErrnoText("statvfs", path, errno))};
  // Block counts are in units of f_frsize; f_bsize is used only when that is 0.
  uint64_t block = st.f_frsize ? st.f_frsize : st.f_bsize;
  uint64_t total = static_cast<uint64_t>(st.f_blocks) * block;
  uint64_t used = (static_cast<uint64_t>(st.f_blocks) - st.f_bfree) * block;
  uint64_t avail = static_cast<uint64_t>(st.f_bavail) * block;
  DiskFigures out;
  out.used_mb = used / 1048576;
  out.used_gb = used / 1073741824;
  out.total_mb = total / 1048576;
  out.total_gb = total / 1073741824;
  // The share is taken of the space ordinary users can reach, leaving out reserved blocks. With
  // 100 blocks, 30 free and 25 of them available, 70 are used and the result is 70 * 100 / 95 =
  // 73. An empty file system gives 0.
  out.percent = used + avail == 0 ? 0 : used * 100 / (used + avail);
  return {out, {}};
}

}  // namespace morvane::utils
