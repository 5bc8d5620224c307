// Sign-in token checks per second on one core: parse, signature check and
// blacklist look-up of a presented token (the work of every signed-in request
// before its user is read), against a bare HMAC-SHA256 of the same bytes.
// Prints both rates and their ratio, measured in one run.
//
//   bench_token [blacklisted tokens held (default 100000)]
//
// Numbers mean something only in a Release build on a quiet machine, pinned to
// one core, e.g. taskset -c 2 build/rel/bench/bench_token

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "global/config.hpp"
#include "global/logger.hpp"
#include "service/account/jwt.hpp"

namespace service = morvane::service;

namespace {

template <class Fn>
double PerSecond(Fn&& fn) {
  using Clock = std::chrono::steady_clock;
  long n = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::seconds(2);
  while (Clock::now() < until) {
    for (int i = 0; i < 1000; ++i) fn();
    n += 1000;
  }
  return double(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  long held = argc > 1 ? std::atol(argv[1]) : 100000;
  // No database: the blacklist is held in memory only, as after its start-up load.
  morvane::AppLog quiet;
  quiet.Level = "fatal";
  morvane::GlobalLogger = std::make_shared<morvane::AppLogger>(quiet, std::string());

  service::JWT signer{"0123456789abcdef0123456789abcdef", 7 * 86400};
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  service::CustomClaims claims;
  claims.UUID = "0123456789abcdef0123456789abcdef";
  claims.ID = 42;
  claims.Username = "ada";
  claims.NickName = "Ada Lovelace";
  claims.BufferTime = 86400;
  claims.ExpiresAt = now.count() + 7 * 86400;
  claims.Issuer = "Morvane";
  claims.NotBefore = now.count() - 1000;
  std::string token;
  if (signer.CreateToken(claims, token)) return 1;
  for (long i = 0; i < held; ++i) {
    service::CustomClaims other = claims;
    other.ID = std::uint64_t(1000 + i);
    std::string t;
    if (signer.CreateToken(other, t)) return 1;
    (void)service::AddToBlacklist(t);  // no table: kept in memory
  }

  volatile bool sink = false;
  double check = PerSecond([&] {
    service::CustomClaims out;
    bool ok = !service::IsBlacklist(token) && !signer.ParseToken(token, out);
    sink = sink ^ ok;
  });
  std::string signed_part = token.substr(0, token.rfind('.'));
  double hmac = PerSecond([&] {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), signer.SigningKey.data(), int(signer.SigningKey.size()),
         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), md, &len);
    sink = sink ^ (md[0] == 0);
  });
  std::printf("token bytes: %zu, blacklisted tokens held: %ld\n", token.size(), held);
  std::printf("token check (parse + verify + blacklist): %12.0f /s\n", check);
  std::printf("bare HMAC-SHA256 of the signed bytes:      %12.0f /s\n", hmac);
  std::printf("ratio check / bare HMAC:                   %12.3f\n", check / hmac);
  return 0;
}
