/*
 * Collects the figures of the system page. SystemInfo starts with CpuMemoryInfo, then adds the
 * disk, the program, the host and the database, so it takes at least the second of the processor
 * sample. Processor, memory and disk figures that cannot be read end the call through Unreadable,
 * while a folder size or a database version that cannot be read is replaced by what is known and
 * the answer goes on.
 */
#include "service/system/system_info.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <source_location>

#include "dao/database_info.hpp"
#include "global/config.hpp"
#include "global/database.hpp"
#include "global/log.hpp"
#include "global/logger.hpp"
#include "global/version.hpp"
#include "platform/host_facts.hpp"
#include "service/files/upload.hpp"
#include "service/shared/setting.hpp"
#include "utils/datetime.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"
#include "utils/url.hpp"

namespace morvane::service {
namespace {

constexpr std::chrono::seconds kCpuSample{1};

// The default argument is evaluated where Unreadable is called, so the log names the caller's line
// and not this one. The same text goes into the log and into the error's detail.
Error Unreadable(const std::string& what, std::source_location l = std::source_location::current()) {
  LogError("system information: " + what, {}, l);
  return Error::Key("ServerError").Detail(what);
}

// Bytes below the folder in MiB with two decimals; a walk that fails counts
// what it reached.
std::string FolderMiB(const std::string& folder) {
  auto [bytes, err] = utils::DirSizeB(folder);
  if (err && GlobalLogger) GlobalLogger->Warn("system information: size of " + folder + ": " + err.message());
  char text[64];
  // 1048576 is 1024 * 1024, so 1572864 bytes give "1.50". Even a 64-bit count has at most 14
  // digits before the point here, well within the buffer.
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string DatabaseVersion() {
  std::string version;
  // The connection is tested first, as the second operand dereferences it; either failure gives
  // the placeholder text instead of an error.
  if (!GlobalDB || dao::ReadServerVersion(*GlobalDB, version)) return "未知版本~~";
  return version;
}

}  // namespace

Error CpuMemoryInfo(response::CpuMemoryInfo& out) {
  out = {};
  std::optional<double> cpu = platform::SampleCpuUsedPercent(kCpuSample);
  if (!cpu) return Unreadable("the processor's counters cannot be read");
  auto [ram, ram_err] = utils::InitRAM();
  if (ram_err) return Unreadable("the memory figures cannot be read: " + ram_err.message());
  // Rounded to two decimals by way of hundredths: 12.3456 becomes 1234.56, then 1235, then 12.35.
  out.CpuUsedPercent = std::round(*cpu * 100.0) / 100.0;
  out.MemTotal = ram.total_mb;
  out.MemUsed = ram.used_mb;
  out.MemUsedPercent = static_cast<double>(ram.percent);
  return {};
}

Error SystemInfo(response::SystemInfo& out) {
  out = {};
  response::CpuMemoryInfo cpu;
  if (Error e = CpuMemoryInfo(cpu)) return e;
  auto [disk, disk_err] = utils::InitDisk("/");
  if (disk_err) return Unreadable("the disk figures cannot be read: " + disk_err.message());
  out.CpuUsedPercent = cpu.CpuUsedPercent;
  out.MemTotal = cpu.MemTotal;
  out.MemUsed = cpu.MemUsed;
  out.MemUsedPercent = cpu.MemUsedPercent;
  out.DiskTotal = disk.total_gb;
  out.DiskUsed = disk.used_gb;
  out.DiskUsedPercent = static_cast<double>(disk.percent);

  response::ProgramInfo& program = out.ProgramInfo;
  program.Version = StoredSetting("version");
  // The stored version is shown when there is one, the program's own otherwise; ActualVersion
  // beside it is the program's own in both cases, so the two can differ.
  if (program.Version.empty()) program.Version = std::string(kVersion);
  program.ActualVersion = std::string(kVersion);
  program.Domain = GlobalConfig.System.Domain;
  program.BaseUrl = utils::GetRootUrl();
  program.Port = static_cast<std::uint64_t>(GlobalConfig.System.Port);
  program.WsPort = program.Port;
  program.WorkPath = utils::ProgramDir();
  // The size comes from a walk through the folder, as does that of the attachments below, so both
  // take longer the more files there are.
  program.ProgramDiskUsed = FolderMiB(program.WorkPath);
  program.TimeZone = Setting("date_timezone");
  program.UploadLimit = Setting("max_upload_size");
  program.AttachmentDiskUsed = FolderMiB(GetAttachmentSavePath());

  response::HostInfo& host = out.HostInfo;
  host.OperatingSystem = platform::PlatformName();
  host.HostName = platform::HostName();
  // The layout is written as Go's reference time, not as a strftime pattern: year, month, day,
  // then the time on 24 hours.
  host.SystemTime = utils::GetCurrentDateTime("2006-01-02 15:04:05");
  host.SystemUser = platform::ProcessUserName();

  response::DBInfo& db = out.DBInfo;
  db.DBType = GlobalConfig.System.DbType;
  db.Version = DatabaseVersion();
  db.ConnectionPath = GlobalConfig.Mysql.Path;
  db.ConnectionDbName = GlobalConfig.Mysql.DbName;
  db.ConnectionUser = GlobalConfig.Mysql.Username;
  return {};
}

}  // namespace morvane::service
