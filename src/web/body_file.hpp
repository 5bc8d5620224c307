#pragma once

// A request body that the server keeps in a temporary file instead of memory
// (bodies larger than ServerOptions::body_memory_limit). The file has no name
// from the moment it is made: it goes with the last holder of this object, and
// a client that stops mid-upload, a failed handler or a killed process leaves
// nothing behind.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace web {

class BodyFile {
 public:
  // A new empty file in `folder` (the temporary folder of the system when
  // empty); null with the reason when it cannot be made.
  static std::shared_ptr<BodyFile> Create(const std::string& folder, std::string& error);
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  // Appends bytes at the end; false with the reason when the write fails.
  bool Append(const char* data, std::size_t size, std::string& error);
  std::uint64_t size() const { return size_; }

  // Up to `length` bytes from `offset` (fewer at the end of the file).
  std::string Read(std::uint64_t offset, std::size_t length) const;
  // Reads into `out` (at most `length` bytes); the number read, 0 at the end
  // or on a failure.
  std::size_t ReadInto(std::uint64_t offset, char* out, std::size_t length) const;
  // Writes the bytes [offset, offset + length) into a new file at `path`
  // (replacing one that is there); false with the reason, the partial file
  // removed, when it fails.
  bool CopyTo(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& error) const;
  // A path under which the open file can be read while it lives.
  std::string Path() const;

 private:
  explicit BodyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace web
