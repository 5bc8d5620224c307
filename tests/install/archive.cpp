/*
 * Builds zip archives for tests by letting libzip write a scratch file under /tmp, reading that
 * file back into a string and deleting it. Entries become folders, symbolic links or plain files
 * with Unix modes. A separate helper turns a SHA-256 digest into lowercase hex, so a test can
 * state the checksum of the bytes.
 */
#include "install/archive.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvane::install_test {

std::string MakeZip(const std::vector<ArchiveEntry>& entries) {
  char path[] = "/tmp/morvane-zip-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  // ZIP_EXCL fails on an existing file, so the one mkstemp made must go first.
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path, ZIP_CREATE | ZIP_EXCL, &err);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const ArchiveEntry& e : entries) {
    if (!e.name.empty() && e.name.back() == '/' && !e.symlink) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The buffer is not copied: libzip reads it in zip_close, so entries must outlive that call.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("zip_file_add " + e.name);
    zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  return bytes.str();
}

std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace morvane::install_test
