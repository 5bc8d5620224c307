#pragma once

// The installer's settings: optional, from "install.yaml" in the distribution
// folder, each key standing for the value below when it is missing. The
// database and cache servers are this system's (MariaDB and Redis from its
// packages); the database archive is downloaded only when sources are set.
//
// The annotated sample "install.yaml" of the distribution folder lists them.
//
//   mysql:    port, server, install_db, client, wait_seconds
//   redis:    port, server
//   server:   language
//   archive:  name, top_folder, size, sha256, sources (a list), chunk_size,
//             concurrency, timeout_seconds

#include <optional>
#include <string>
#include <vector>

namespace morvane::install {

struct InstallSettings {
  int mysql_port = 33036;
  std::string mysql_server = "/usr/sbin/mariadbd";
  std::string mysql_install_db = "/usr/bin/mariadb-install-db";
  std::string mysql_client = "/usr/bin/mariadb";
  // How long the database server may take to accept connections once started.
  int mysql_wait_seconds = 60;
  int redis_port = 63790;
  std::string redis_server = "/usr/bin/redis-server";
  // The language of the server's "install" command.
  std::string language = "zh_cn";

  std::string archive = "mysql-8.0.28-winx64.zip";
  std::string archive_top_folder = "mysql-8.0.28-winx64";
  long long archive_size = 222021254;
  // The expected SHA-256 digest (hexadecimal); an archive is never taken
  // without it.
  std::string archive_sha256;
  std::vector<std::string> sources;
  long long chunk_size = 10485760;
  int concurrency = 8;
  int timeout_seconds = 900;
};

inline constexpr const char* kSettingsFile = "install.yaml";

// The settings of the file; the defaults when it does not exist or sets no
// key. The error (naming the file and the key) when it cannot be read, holds a
// section or key that is not one of the above, or a value of the wrong kind or
// out of range; `settings` is then left as it was.
std::optional<std::string> LoadSettings(const std::string& path, InstallSettings& settings);

}  // namespace morvane::install
