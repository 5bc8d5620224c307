#pragma once

// A Chroma vector-store server on 127.0.0.1 for the tests: in-memory
// collections under "/api/v2/tenants/default_tenant/databases/default_database"
// (create or open by name, upsert, query by embedding with a "where" equality
// filter, count, delete), nearest by the collection's distance ("l2" squared,
// "cosine" or "ip"). Switches make it refuse every request or only the
// creation of collections, with 503.

#include <boost/json/value.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_model.hpp"
#include "support/fake_peer.hpp"

namespace morvane::test {

class FakeChroma {
 public:
  struct Record {
    std::string id;
    std::string document;
    boost::json::value metadata;
    std::vector<double> embedding;
  };
  struct Collection {
    std::string id;
    std::string name;
    std::string space = "l2";
    std::vector<Record> records;  // in the order first stored
  };

  // On an ephemeral port, or on `port` when it is not 0.
  explicit FakeChroma(unsigned port = 0);

  std::string Url() const { return "http://" + peer_.address(); }
  void SetDown(bool down);
  void FailCreates(bool fail);
  // The names of the collections that exist, and a collection's records.
  std::vector<std::string> Collections() const;
  std::vector<Record> Records(const std::string& name) const;
  // Method and path of every request, in order.
  std::vector<std::string> Requests() const;
  void Stop() { peer_.Stop(); }

 private:
  void Serve(PeerConnection& conn);
  int Handle(const FakeModelRequest& req, boost::json::value& out);

  mutable std::mutex mu_;
  std::map<std::string, Collection> collections_;  // by name
  std::vector<std::string> requests_;
  int next_id_ = 1;
  bool down_ = false, fail_creates_ = false;
  FakePeer peer_;
};

}  // namespace morvane::test
