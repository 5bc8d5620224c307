/*
 * Works out which address a request came from, reading proxy headers only when the connecting peer
 * matches a listed range. Texts become byte addresses, with IPv4-mapped IPv6 reduced to four
 * bytes, so that one comparison serves peers, header entries and list entries. Both public
 * functions end in the same walk: one parses its list on each call, the other keeps the parsed
 * list per thread, without a lock, until the configured list differs.
 */
#include "service/shared/client_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "global/config.hpp"
#include "global/logger.hpp"

namespace morvane::service {
namespace {

// An address as bytes: 4 for IPv4 (mapped IPv6 ones included), 16 for IPv6.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int size = 0;

  std::string Text() const {
    char out[INET6_ADDRSTRLEN] = {};
    inet_ntop(size == 4 ? AF_INET : AF_INET6, bytes.data(), out, sizeof out);
    return out;
  }
};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<Address> ParseBare(std::string_view text) {
  // The length limit leaves at least one zero byte after the copied text, which inet_pton needs as
  // its terminator.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  Address a;
  if (inet_pton(AF_INET, buf, a.bytes.data()) == 1) {
    a.size = 4;
    return a;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, buf, v6) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6, kMapped, sizeof kMapped) == 0) {
    std::memcpy(a.bytes.data(), v6 + 12, 4);
    a.size = 4;
  } else {
    std::memcpy(a.bytes.data(), v6, 16);
    a.size = 16;
  }
  return a;
}

// A header entry: an address, possibly with a port ("10.0.0.1:443",
// "[2001:db8::1]:443").
std::optional<Address> ParseEntry(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return ParseBare(text.substr(1, close - 1));
  }
  // Exactly one colon separates a port; two or more belong to a bare IPv6 address, which must stay
  // whole.
  if (const std::size_t colon = text.find(':');
      colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    text = text.substr(0, colon);
  }
  return ParseBare(text);
}

struct Range {
  Address base;
  int prefix = 0;  // bits

  bool Contains(const Address& a) const {
    if (a.size != base.size) return false;
    int bits = prefix;
    for (int i = 0; bits > 0; ++i, bits -= 8) {
      const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
      if ((a.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
    }
    return true;
  }
};

std::optional<Range> ParseRange(std::string_view text) {
  text = Trimmed(text);
  const std::size_t slash = text.find('/');
  std::optional<Address> base = ParseBare(text.substr(0, slash));
  if (!base) return std::nullopt;
  Range r{*base, base->size * 8};
  if (slash != std::string_view::npos) {
    std::string_view bits = text.substr(slash + 1);
    int n = -1;
    auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
    // The whole rest must be a number within the address's bits, so "8x", an empty prefix or "/33"
    // on IPv4 voids the entry.
    if (ec != std::errc() || end != bits.data() + bits.size() || n < 0 || n > base->size * 8) return std::nullopt;
    r.prefix = n;
  }
  return r;
}

struct Proxies {
  std::vector<Range> ranges;

  explicit Proxies(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      if (std::optional<Range> r = ParseRange(entry)) {
        ranges.push_back(*r);
      } else if (auto logger = GlobalLogger) {
        logger->Warn("system.trusted_proxies: not an address or range, ignored: " + entry);
      }
    }
  }

  bool Trusts(const Address& a) const {
    for (const Range& r : ranges)
      if (r.Contains(a)) return true;
    return false;
  }
};

std::string AddressOf(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip,
                      const Proxies& proxies) {
  const std::string own(peer);
  if (proxies.ranges.empty()) return own;
  std::optional<Address> from = ParseEntry(peer);
  if (!from || !proxies.Trusts(*from)) return own;
  if (!Trimmed(forwarded_for).empty()) {
    std::string_view rest = forwarded_for;
    std::optional<Address> last;
    while (true) {
      const std::size_t comma = rest.rfind(',');
      std::optional<Address> hop = ParseEntry(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      if (!hop) return own;
      if (!proxies.Trusts(*hop)) return hop->Text();
      last = hop;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
    // Every hop is a listed proxy: the first of them made the request.
    return last->Text();
  }
  if (!Trimmed(real_ip).empty()) {
    std::optional<Address> real = ParseEntry(real_ip);
    return real ? real->Text() : own;
  }
  return own;
}

}  // namespace

std::string ClientAddressOf(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip,
                            const std::vector<std::string>& trusted_proxies) {
  return AddressOf(peer, forwarded_for, real_ip, Proxies(trusted_proxies));
}

std::string ConfiguredClientAddress(std::string_view peer, std::string_view forwarded_for,
                                    std::string_view real_ip) {
  const std::vector<std::string>& configured = GlobalConfig.System.TrustedProxies;
  if (configured.empty()) return std::string(peer);
  // The list is parsed again only when the configuration names another one.
  struct Held {
    std::vector<std::string> source;
    Proxies proxies{{}};
  };
  thread_local Held held;
  // The first call on a thread parses too, since `source` starts empty and the configured list is
  // not. `source` is set last, so that a parse that throws is tried again by the next call.
  if (held.source != configured) {
    held.proxies = Proxies(configured);
    held.source = configured;
  }
  return AddressOf(peer, forwarded_for, real_ip, held.proxies);
}

}  // namespace morvane::service
