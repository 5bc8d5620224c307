#pragma once

// Facts of this machine for the administration's system page: the share of
// processor time in use, read from the kernel's counters ("/proc/stat"), and
// the machine's names (platform, host name, the account the process runs as).
// Nothing is guessed: a fact that cannot be read is reported as missing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace morvane::platform {

// The processor's time counters of all processors together, in clock ticks
// since the machine started (the "cpu" line of the statistics file).
struct CpuTimes {
  std::uint64_t busy = 0;  // user, nice, system, irq, softirq and steal time
  std::uint64_t idle = 0;  // idle and waiting for input and output
};

// The counters as the file holds them now; nothing when it cannot be read or
// has no "cpu" line.
std::optional<CpuTimes> ReadCpuTimes(const std::string& stat_path = "/proc/stat");

// The share of processor time in use between two readings, in percent (0 to
// 100); 0 when no time passed between them.
double CpuUsedPercent(const CpuTimes& before, const CpuTimes& after);

// The share in use over the next `period` (the call sleeps that long), from
// the file; nothing when it cannot be read.
std::optional<double> SampleCpuUsedPercent(std::chrono::milliseconds period,
                                           const std::string& stat_path = "/proc/stat");

// The platform's name: the "ID" of the operating system's release file
// ("debian"), else the kernel's name ("Linux"); empty when neither is known.
std::string PlatformName(const std::string& os_release_path = "/etc/os-release");

// The machine's host name; empty when it cannot be read.
std::string HostName();

// The name of the account the process runs as (its effective user), or the
// user's number when no account of that number has a name.
std::string ProcessUserName();

}  // namespace morvane::platform
