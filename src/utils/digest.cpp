#include "utils/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace morvane::utils {

namespace {

std::string LowerHex(const unsigned char* bytes, size_t size) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string MD5V(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return LowerHex(digest, size);
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) return {};
  return LowerHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string RandString(size_t length) {
  std::string out;
  out.reserve(length);
  unsigned char pool[64];
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof pool) != 1) throw std::runtime_error("RandString: no secure random source");
    for (unsigned char byte : pool) {
      // 234 = 9 * 26: bytes above it would favour the first letters.
      if (byte >= 234) continue;
      out += static_cast<char>('A' + byte % 26);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace morvane::utils
