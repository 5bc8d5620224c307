/*
 * Reads processor counters, the platform's name, the host name and the account name from the
 * system. Processor use takes two readings: SampleCpuUsedPercent reads, sleeps, reads again and
 * lets CpuUsedPercent turn the differences into a share. The names are looked up afresh on each
 * call.
 */
#include "platform/host_facts.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace morvane::platform {

std::optional<CpuTimes> ReadCpuTimes(const std::string& stat_path) {
  std::ifstream in(stat_path);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    // The whole word must match, which skips the lines of single processors such as "cpu0".
    if (!(fields >> name) || name != "cpu") continue;
    // user nice system idle iowait irq softirq steal (guest time is already
    // counted in user and nice).
    std::vector<std::uint64_t> values;
    std::uint64_t v = 0;
    while (values.size() < 8 && fields >> v) values.push_back(v);
    // The first four fields reach as far as idle and are required; later ones that are absent
    // count as 0.
    if (values.size() < 4) return std::nullopt;
    values.resize(8, 0);
    CpuTimes out;
    out.busy = values[0] + values[1] + values[2] + values[5] + values[6] + values[7];
    out.idle = values[3] + values[4];
    return out;
  }
  return std::nullopt;
}

double CpuUsedPercent(const CpuTimes& before, const CpuTimes& after) {
  // Counters only grow; a reading that went back (a counter that wrapped)
  // counts as no time.
  const std::uint64_t busy = after.busy > before.busy ? after.busy - before.busy : 0;
  const std::uint64_t idle = after.idle > before.idle ? after.idle - before.idle : 0;
  // Avoids dividing by zero. Otherwise 30 busy and 90 idle ticks give 100 * 30 / 120 = 25.
  if (busy + idle == 0) return 0;
  return 100.0 * static_cast<double>(busy) / static_cast<double>(busy + idle);
}

std::optional<double> SampleCpuUsedPercent(std::chrono::milliseconds period, const std::string& stat_path) {
  std::optional<CpuTimes> before = ReadCpuTimes(stat_path);
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(period);
  std::optional<CpuTimes> after = ReadCpuTimes(stat_path);
  if (!after) return std::nullopt;
  return CpuUsedPercent(*before, *after);
}

std::string PlatformName(const std::string& os_release_path) {
  std::ifstream in(os_release_path);
  std::string line;
  while (in && std::getline(in, line)) {
    // Only the start of the line counts, so "VERSION_ID=" does not match.
    if (!line.starts_with("ID=")) continue;
    std::string id = line.substr(3);
    if (id.size() >= 2 && (id.front() == '"' || id.front() == '\'') && id.back() == id.front()) {
      id = id.substr(1, id.size() - 2);
    }
    if (!id.empty()) return id;
  }
  struct utsname names {};
  if (uname(&names) == 0) return names.sysname;
  return "";
}

std::string HostName() {
  // The last byte stays zero, so even a name that fills the buffer is terminated.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string ProcessUserName() {
  const uid_t uid = geteuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit. The strings of the entry lie in this buffer, so it
  // must live until the name is copied.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr &&
      found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace morvane::platform
