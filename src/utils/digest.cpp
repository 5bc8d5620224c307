#include "utils/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace morvane::utils {

std::string MD5V(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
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
