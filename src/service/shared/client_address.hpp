#pragma once

// The address of the client behind a request, as the sign-in limit, the
// open-API address list and the operation records use it. It is the
// connection's peer, unless the peer is one of the reverse proxies named in
// `system.trusted_proxies`: then "X-Forwarded-For" is read from its end, past
// every listed proxy, to the first address that is not one (the nearest that
// no listed proxy can have made up), else "X-Real-IP" when there is no
// "X-Forwarded-For". Text that is no address ends the walk with the peer.
// Headers from any other peer are never believed.
//
// Entries of the list are addresses ("10.0.0.5", "::1") or ranges in CIDR
// form ("10.0.0.0/8", "fd00::/8"); entries that are neither are ignored. IPv4
// addresses written as IPv6 ("::ffff:10.0.0.5") count as IPv4. Addresses are
// answered in their usual text form.

#include <string>
#include <string_view>
#include <vector>

namespace morvane::service {

// The client address of a connection's peer and its two header values (each
// header's lines joined by ","), under GlobalConfig.System.TrustedProxies.
std::string ConfiguredClientAddress(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip);

// The same under a list of proxies.
std::string ClientAddressOf(std::string_view peer, std::string_view forwarded_for, std::string_view real_ip,
                            const std::vector<std::string>& trusted_proxies);

}  // namespace morvane::service
