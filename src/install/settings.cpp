#include "install/settings.hpp"

#include <yaml-cpp/yaml.h>

#include <filesystem>

namespace morvane::install {
namespace {

template <typename T>
void Take(const YAML::Node& section, const char* key, T& value) {
  if (section && section[key]) value = section[key].as<T>();
}

}  // namespace

std::optional<std::string> LoadSettings(const std::string& path, InstallSettings& s) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  try {
    YAML::Node root = YAML::LoadFile(path);
    YAML::Node mysql = root["mysql"], redis = root["redis"], server = root["server"], archive = root["archive"];
    Take(mysql, "port", s.mysql_port);
    Take(mysql, "server", s.mysql_server);
    Take(mysql, "install_db", s.mysql_install_db);
    Take(mysql, "client", s.mysql_client);
    Take(mysql, "wait_seconds", s.mysql_wait_seconds);
    Take(redis, "port", s.redis_port);
    Take(redis, "server", s.redis_server);
    Take(server, "language", s.language);
    Take(archive, "name", s.archive);
    Take(archive, "top_folder", s.archive_top_folder);
    Take(archive, "size", s.archive_size);
    Take(archive, "sha256", s.archive_sha256);
    Take(archive, "sources", s.sources);
    Take(archive, "chunk_size", s.chunk_size);
    Take(archive, "concurrency", s.concurrency);
    Take(archive, "timeout_seconds", s.timeout_seconds);
  } catch (const YAML::Exception& e) {
    return path + ": " + e.what();
  }
  return std::nullopt;
}

}  // namespace morvane::install
