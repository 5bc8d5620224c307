/*
 * Writes bytes as hexadecimal text, either as given, after MD5 hashing or drawn from OpenSSL's
 * random source, and builds random letter texts; when that source fails, RandomHex returns an
 * empty text but RandString throws.
 */
#include "utils/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace morvane::utils {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* to = out.data();
  // Unsigned, because a negative char would make c >> 4 a negative index; 0xAF gives 'a', then
  // 'f'.
  for (unsigned char c : bytes) {
    *to++ = kHex[c >> 4];
    *to++ = kHex[c & 15];
  }
  return out;
}

std::string MD5V(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) return {};
  return Hex(raw);
}

std::string RandString(size_t length) {
  std::string out;
  out.reserve(length);
  unsigned char pool[64];
  // Skipped bytes add no letter, so even a short text can need another pool.
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof pool) != 1) throw std::runtime_error("RandString: no secure random source");
    for (unsigned char byte : pool) {
      // 234 = 9 * 26: bytes above it would favour the first letters.
      if (byte >= 234) continue;
      // Byte 27 leaves remainder 1, hence 'B'.
      out += static_cast<char>('A' + byte % 26);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace morvane::utils
