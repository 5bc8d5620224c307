/*
 * Turns bytes into base64 text and back. The four public functions only choose an alphabet and
 * whether padding is used; Encode and Decode do the work. Both treat the data as one stream of
 * bits, eight to a byte and six to a character. Calls share nothing but two lookup tables, built
 * once on first use.
 */
#include "service/account/base64.hpp"

#include <array>
#include <cstdint>

namespace morvane::service {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing low bits count as zero: one byte gives two
    // characters, two bytes give three. The byte 77 ("M") gives "TQ", then "==" with padding.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::array<int, 256> Values(std::string_view alphabet) {
  std::array<int, 256> value;
  value.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) value[uint8_t(alphabet[i])] = int(i);
  return value;
}

std::optional<std::string> Decode(std::string_view text, std::string_view alphabet, bool padded) {
  static const std::array<int, 256> kStdValues = Values(kStd);
  static const std::array<int, 256> kUrlValues = Values(kUrl);
  const std::array<int, 256>& value = alphabet == kStd ? kStdValues : kUrlValues;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    // A third "=" would stay in the text and be refused below, as it is in neither alphabet.
    text.remove_suffix(pads);
  }
  // One character beyond the groups of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value[uint8_t(c)];
    if (v < 0) return std::nullopt;
    // Old bits may run off the top of acc: at most the lowest 12 are still read.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  // Left-over bits must be zero, so that each byte string has one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string Base64Std(std::string_view bytes) { return Encode(bytes, kStd, true); }
std::string Base64Url(std::string_view bytes) { return Encode(bytes, kUrl, false); }
std::optional<std::string> DecodeBase64Std(std::string_view text) { return Decode(text, kStd, true); }
std::optional<std::string> DecodeBase64Url(std::string_view text) { return Decode(text, kUrl, false); }

}  // namespace morvane::service
