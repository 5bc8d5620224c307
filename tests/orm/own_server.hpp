#pragma once

// A MariaDB server of the test's own, for tests that stop and restart the
// server under a running pool. It listens on a free 127.0.0.1 port with its data
// in a temporary folder, and skips account checks (nothing else can reach it).

#include <sys/types.h>

#include <string>

#include "orm/db.hpp"

namespace morvane::test {

class OwnMariaDb {
 public:
  OwnMariaDb() = default;
  ~OwnMariaDb();
  OwnMariaDb(const OwnMariaDb&) = delete;
  OwnMariaDb& operator=(const OwnMariaDb&) = delete;

  // Initialises the data folder on first use and starts the server (again on
  // the same port after Stop). `extra` holds further server options. Returns
  // false with `error` set when it does not come up.
  bool Start(std::string& error, const std::string& extra = "");
  // Ends the server and waits until it has gone.
  void Stop();

  unsigned port() const { return port_; }
  // Options for the mapper: the root account over TCP, no database selected.
  orm::Options Options() const;

 private:
  std::string dir_;
  unsigned port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace morvane::test
