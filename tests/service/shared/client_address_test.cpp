/*
 * Runs a table of cases through ClientAddressOf, which picks the address a request counts as
 * coming from out of the peer's address, two forwarding headers and a list of proxies. A row names
 * its list by pointer, and the loop at the end makes one check per row, so a new rule needs only a
 * new row. The rows show that the headers count only when the peer matches the list, and that
 * X-Forwarded-For is then read from its right end.
 */
#include "service/shared/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using morvane::service::ClientAddressOf;

TEST(ClientAddress, ForwardingHeadersCountOnlyFromListedProxies) {
  const std::vector<std::string> none;
  const std::vector<std::string> local{"127.0.0.1"};
  const std::vector<std::string> chain{"10.0.0.0/8", "2001:db8::/32", "bogus", "10.0.0.0/99"};
  struct Case {
    const char* name;
    std::string peer, forwarded_for, real_ip;
    const std::vector<std::string>* proxies;
    std::string want;
  } cases[] = {
      {"no list: the peer, whatever it claims", "127.0.0.1", "203.0.113.7", "203.0.113.8", &none, "127.0.0.1"},
      {"unlisted peer: its headers are forged", "192.0.2.9", "203.0.113.7", "203.0.113.8", &local, "192.0.2.9"},
      {"listed peer without headers", "127.0.0.1", "", "", &local, "127.0.0.1"},
      {"listed peer: the forwarded client", "127.0.0.1", "203.0.113.7", "", &local, "203.0.113.7"},
      {"listed peer: X-Real-IP without X-Forwarded-For", "127.0.0.1", "", " 203.0.113.8 ", &local, "203.0.113.8"},
      {"X-Forwarded-For wins over X-Real-IP", "127.0.0.1", "203.0.113.7", "203.0.113.8", &local, "203.0.113.7"},
      // A client that sends its own header gets the proxy's entry appended:
      // the entry nearest the proxy is the one it saw.
      {"the client's own entries are passed over", "127.0.0.1", "1.1.1.1, 203.0.113.7", "", &local, "203.0.113.7"},
      {"a chain of listed proxies", "10.0.0.1", "198.51.100.4, 10.1.2.3,10.9.9.9", "", &chain, "198.51.100.4"},
      {"a forged entry behind an unlisted hop", "10.0.0.1", "6.6.6.6, 198.51.100.4, 10.1.2.3", "", &chain,
       "198.51.100.4"},
      {"every hop a listed proxy", "10.0.0.1", "10.0.0.7, 10.0.0.8", "", &chain, "10.0.0.7"},
      {"garbage where the client should be", "127.0.0.1", "1.1.1.1, not-an-address", "", &local, "127.0.0.1"},
      {"garbage X-Real-IP", "127.0.0.1", "", "<script>", &local, "127.0.0.1"},
      {"an entry with a port", "127.0.0.1", "203.0.113.7:55012", "", &local, "203.0.113.7"},
      {"an IPv6 entry with a port", "127.0.0.1", "[2001:db8::5]:443", "", &local, "2001:db8::5"},
      {"IPv6 in its usual form", "2001:db8::1", "2001:0DB8:0000::0009", "", &chain, "2001:db8::9"},
      {"a mapped IPv4 peer counts as IPv4", "::ffff:127.0.0.1", "203.0.113.7", "", &local, "203.0.113.7"},
      {"a mapped IPv4 peer in an IPv4 range", "::ffff:10.0.0.1", "203.0.113.7", "", &chain, "203.0.113.7"},
      {"a range matches its own family only", "::a00:1", "203.0.113.7", "", &chain, "::a00:1"},
      {"outside the range", "11.0.0.1", "203.0.113.7", "", &chain, "11.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClientAddressOf(c.peer, c.forwarded_for, c.real_ip, *c.proxies), c.want);
  }
}
