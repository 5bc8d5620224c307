#pragma once

// A second server on the test's database: the morvane program started beside
// the test's own server, with the same keys, in a folder of its own, so that
// a test can show that what one server changes reaches the other (through the
// change notices). It reads the access-policy files that GlobalConfig names. The test's own server must read the notices too: call
// StartChangeFeed in the fixture, after registering its watchers.
//
//   SecondServer other;
//   ASSERT_EQ(other.Start(tdb_), "");
//   webtest::HttpResponse r = other.Get("/api/v2/dict/status", token);

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/database.hpp"
#include "support/http_client.hpp"

namespace morvane::test {

class SecondServer {
 public:
  SecondServer();
  ~SecondServer();  // stops the server (SIGTERM, then SIGKILL after 20 s)
  SecondServer(const SecondServer&) = delete;
  SecondServer& operator=(const SecondServer&) = delete;

  // Starts the server on the database and waits (up to 60 s) until it
  // answers: "" then, else what went wrong with the server's output.
  // `worker_settings` are further lines of the configuration's worker
  // section ("  rule_allow_private_hosts: true\n").
  std::string Start(const TestDatabase& db, const std::string& worker_settings = "");

  unsigned short port() const { return port_; }
  webtest::HttpClient& client() { return *client_; }
  // A GET with the token in "x-jwt" ("" for none).
  webtest::HttpResponse Get(const std::string& target, const std::string& token = "");
  // What the server wrote to its standard output and error, and to its logs.
  std::string Output() const;

 private:
  struct Dir;
  std::unique_ptr<Dir> dir_;
  std::string output_;
  pid_t pid_ = 0;
  unsigned short port_ = 0;
  std::unique_ptr<webtest::HttpClient> client_;
};

}  // namespace morvane::test
