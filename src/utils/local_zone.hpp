#pragma once

// The machine's zone read from the zone file that the C library's local-time
// conversion uses, so that a moment's offset and abbreviation come from a table
// instead of localtime_r, which takes a process-wide lock on every call.
//
// The file is the one the C library picks: the TZ variable's (":" stripped,
// relative names under TZDIR or /usr/share/zoneinfo, "" for "Universal"), or
// /etc/localtime without it. Moments after the file's last change follow the
// rule text at its end, computed the way the C library computes it. The zone
// is read again when TZ's value changes. Whatever this reader does not take on
// (a TZ text that names no file, leap seconds, a file without 64-bit data, a
// rule text outside the usual forms) gives no answer, and the caller asks
// localtime_r.

#include <cstdint>
#include <string_view>

namespace morvane::utils {

struct LocalOffset {
  long offset = 0;  // seconds east of UTC
  std::string_view abbrev;  // lives as long as the process
};

// The offset and abbreviation of the machine's zone at a moment; false when
// the moment is not covered (see above).
bool LocalOffsetAt(int64_t unix_seconds, LocalOffset& out);

}  // namespace morvane::utils
