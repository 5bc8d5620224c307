#pragma once

#include <cstddef>
#include <string_view>

namespace web {

// Calls `f(raw_key, raw_value)` for each non-empty pair of a URL-encoded query
// ("a=1&b=&c", still escaped), in order, until `f` returns true. A pair
// without "=" has an empty value.
template <class F>
void ForEachQueryPair(std::string_view raw, F&& f) {
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (f(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) return;
  }
}

}  // namespace web
