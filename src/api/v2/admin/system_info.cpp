// adminApi's system page. Both routes take a one-second sample of the
// processor's counters, so they answer after about a second.

#include "api/v2/admin/system_info.hpp"

#include <utility>

#include "records/response/account.hpp"
#include "service/system/system_info.hpp"

namespace morvane::api {
namespace system_info_api {
namespace {

Answer CpuMemory(web::Context&) {
  response::CpuMemoryInfo info;
  if (service::Error e = service::CpuMemoryInfo(info)) return e;
  return OkWith(std::move(info));
}

Answer Info(web::Context&) {
  response::SystemInfo info;
  if (service::Error e = service::SystemInfo(info)) return e;
  return OkWith(std::move(info));
}

}  // namespace
}  // namespace system_info_api

std::vector<NamedHandler> SystemInfoHandlers() {
  using namespace system_info_api;
  return {
      {"adminApi.GetCpuMemoryInfo", CpuMemory},
      {"adminApi.GetInfo", Info},
  };
}

}  // namespace morvane::api
