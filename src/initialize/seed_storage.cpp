// Seeding step 12: the storage profiles, one for the local folder (id 1, the
// profile uploads use when the settings name none) and one per object-storage
// service. The cloud profiles carry no credentials until an administrator
// sets them. In the "dev" and "test" environments the step fills them from a
// development credentials file that the deployment supplies; nothing of it is
// compiled in and it is never read in other environments.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "global/config.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/system.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"

namespace morvane::initialize {
namespace {

struct ProfileRow {
  std::uint64_t id;  // 0: the next id of the table
  const char* type;
  std::uint64_t order_weight;
  std::uint64_t is_system;
  const char* name_key;
};

const ProfileRow kProfiles[] = {
    {1, "local", 0, 1, "Upload.Local"},
    {0, "qiniu", 1, 0, "Upload.QiNiu"},
    {0, "aliyun", 2, 0, "Upload.Aliyun"},
    {0, "tencent_cloud", 3, 0, "Upload.TencentCloud"},
    {0, "huawei_cloud", 4, 0, "Upload.HuaweiCLoud"},
    {0, "amazon", 5, 0, "Upload.Amazon"},
};

// One cloud service's entry of the development credentials.
struct DevCredentials {
  std::string access_key, secret_key, bucket, endpoint, domain;
};

// The file named by MORVANE_DEV_STORAGE_FILE, else "dev_storage.json" in the
// program folder: a JSON object with one object per cloud type, members
// "access_key", "secret_key", "bucket", "endpoint" and "domain". A missing or
// unreadable file gives no entries.
std::map<std::string, DevCredentials> ReadDevCredentials(const InstallLog& log) {
  const char* named = std::getenv("MORVANE_DEV_STORAGE_FILE");
  const std::string path = named && *named ? std::string(named) : utils::ProgramDir() + "dev_storage.json";
  std::map<std::string, DevCredentials> out;
  if (!utils::FileExist(path)) return out;
  auto [text, err] = utils::GetFileContent(path);
  boost::system::error_code ec;
  boost::json::value root;
  if (!err) root = boost::json::parse(text, ec);
  if (err || ec || !root.is_object()) {
    LogWarn(log, "InitDbData oss: development storage credentials not readable", path, "path");
    return out;
  }
  auto member = [](const boost::json::object& o, const char* name) -> std::string {
    const boost::json::value* v = o.if_contains(name);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  for (const auto& [type, entry] : root.as_object()) {
    if (!entry.is_object()) continue;
    const boost::json::object& o = entry.as_object();
    out[std::string(type)] = {member(o, "access_key"), member(o, "secret_key"), member(o, "bucket"),
                              member(o, "endpoint"), member(o, "domain")};
  }
  return out;
}

// Puts the entry into the profile: qiniu buckets are public and take no
// endpoint, amazon takes no domain.
void Apply(const DevCredentials& c, model::MainOss& p) {
  p.AccessKey = c.access_key;
  p.SecretKey = c.secret_key;
  p.Bucket = c.bucket;
  if (p.Type != "qiniu") p.Endpoint = c.endpoint;
  if (p.Type != "amazon") p.Domain = c.domain;
  if (p.Type == "qiniu") p.IsPublicBucket = 1;
}

}  // namespace

StepOutcome _mysql::initDataMainOss(const std::string& lang) {
  StepOutcome outcome;
  for (const ProfileRow& r : kProfiles) {
    model::MainOss row;
    row.ID = r.id;
    row.Type = r.type;
    row.OrderWeight = r.order_weight;
    row.IsSystem = r.is_system;
    row.Name = Tr(r.name_key, lang);
    SeedIfAbsent(*this, row, "type = ?", {row.Type}, "InitDbData oss failed", outcome);
  }

  const std::string& env = GlobalConfig.System.Env;
  if (env == "dev" || env == "test") {
    std::vector<model::MainOss> profiles;
    if (!orm::From<model::MainOss>(*db).Order("order_weight desc").Find(profiles)) {
      const std::map<std::string, DevCredentials> credentials = ReadDevCredentials(log);
      for (model::MainOss& p : profiles) {
        if (auto it = credentials.find(p.Type); it != credentials.end()) Apply(it->second, p);
        // Only the non-empty, non-zero columns are written, with updated_at renewed.
        if (orm::Error e = db->Update(p)) {
          outcome.Fail(e.message());
          LogError(log, e.message(), e.message());
          return outcome;
        }
      }
    }
  }
  LogInfo(log, "InitDbData oss success");
  return outcome;
}

}  // namespace morvane::initialize
