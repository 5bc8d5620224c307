/*
 * Keeps bytes in an unnamed temporary file and gives them back by range. Append writes at size_,
 * the count of bytes stored so far, and the reads and CopyTo treat that count as the end. Every
 * access to the temporary file carries its own offset, so the file position plays no part and
 * reading does not disturb the next append.
 */
#include "web/body_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace web {

namespace {

std::string TempFolder(const std::string& folder) {
  if (!folder.empty()) return folder;
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::shared_ptr<BodyFile> BodyFile::Create(const std::string& folder, std::string& error) {
  const std::string dir = TempFolder(folder);
  // A file without a name where the file system offers one; else a named one
  // that loses its name at once.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = dir + "/morvane-body-XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      error = Reason(("a temporary file in " + dir).c_str());
      return nullptr;
    }
    ::unlink(name.data());
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<BodyFile>(new BodyFile(fd));
}

BodyFile::~BodyFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool BodyFile::Append(const char* data, std::size_t size, std::string& error) {
  while (size > 0) {
    // pwrite may take only part of the data; the loop goes on with the rest. size_ grows with each
    // part, so after a failure it still counts the bytes that were stored.
    ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = Reason("writing the request body");
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::size_t BodyFile::ReadInto(std::uint64_t offset, char* out, std::size_t length) const {
  std::size_t done = 0;
  while (done < length && offset + done < size_) {
    ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string BodyFile::Read(std::uint64_t offset, std::size_t length) const {
  if (offset >= size_) return {};
  // Cut to what is stored before memory is taken: with 10 bytes stored, offset 6 and length 100
  // give 4.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::string out(length, '\0');
  out.resize(ReadInto(offset, out.data(), length));
  return out;
}

bool BodyFile::CopyTo(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& error) const {
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = Reason(("open " + path).c_str());
    return false;
  }
  bool ok = offset + length <= size_;
  if (!ok) error = "the range lies outside the request body";
  // copy_file_range advances this offset itself, so the buffered loop below carries on exactly
  // where the kernel copy stopped.
  auto in_offset = static_cast<loff_t>(offset);
  std::uint64_t left = length;
  // In the kernel where it can (no copy through this process's memory), else
  // through a small buffer.
  while (ok && left > 0) {
    ssize_t n = ::copy_file_range(fd_, &in_offset, out, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    // Not yet a failure: left keeps the remaining count and the buffered loop tries it.
    if (n <= 0) break;
    left -= static_cast<std::uint64_t>(n);
  }
  std::vector<char> buffer;
  while (ok && left > 0) {
    if (buffer.empty()) buffer.resize(256 * 1024);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t got = ReadInto(static_cast<std::uint64_t>(in_offset), buffer.data(), want);
    if (got == 0) {
      ok = false;
      error = Reason("reading the request body");
      break;
    }
    const char* p = buffer.data();
    std::size_t rest = got;
    while (rest > 0) {
      ssize_t w = ::write(out, p, rest);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        error = Reason(("writing " + path).c_str());
        // Leaves the inner loop only; ok, now false, ends the outer one.
        break;
      }
      p += w;
      rest -= static_cast<std::size_t>(w);
    }
    in_offset += static_cast<loff_t>(got);
    left -= got;
  }
  // Closing can report a write error that was delayed until then. An earlier error keeps its own
  // message.
  if (::close(out) != 0 && ok) {
    ok = false;
    error = Reason(("writing " + path).c_str());
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// "self" is whichever process opens the path, so it works only inside this one.
std::string BodyFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace web
