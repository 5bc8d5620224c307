/*
 * Answers a small part of the Chroma v2 HTTP API from memory. Serve reads one request, passes it
 * to Handle for a status and a JSON value, and writes both back. Handle holds the mutex from start
 * to end, so a request sees and changes the collections as one step, and the switches and
 * accessors wait for it. Clients create or open a collection by name, then use the id from that
 * answer for counting, storing and querying.
 */
#include "support/fake_chroma.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvane::test {

namespace json = boost::json;

namespace {

constexpr std::string_view kBase = "/api/v2/tenants/default_tenant/databases/default_database/collections";

// Reads an embedding by position: an element that is not a number becomes 0 so that the later ones
// keep their places, and a value that is not an array gives an empty vector.
std::vector<double> Numbers(const json::value& v) {
  std::vector<double> out;
  if (v.is_array()) {
    for (const auto& x : v.as_array()) out.push_back(x.is_number() ? x.to_number<double>() : 0);
  }
  return out;
}

// Smaller means nearer for each space, which is what the sort in Handle relies on. For a = (1, 0)
// and b = (2, 0), "cosine" gives 1 - 2 / sqrt(1 * 4) = 0, "ip" gives 1 - 2 = -1, and other names
// fall to the squared distance, 1. The extra numbers of a longer vector are ignored.
double Distance(const std::string& space, const std::vector<double>& a, const std::vector<double>& b) {
  double dot = 0, na = 0, nb = 0, l2 = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
    l2 += (a[i] - b[i]) * (a[i] - b[i]);
  }
  // A zero vector has no direction, so it gets distance 1 instead of a division by zero.
  if (space == "cosine") return na > 0 && nb > 0 ? 1 - dot / std::sqrt(na * nb) : 1;
  if (space == "ip") return 1 - dot;
  return l2;
}

// Every key of the filter equals the record's metadata entry.
bool Matches(const json::value& where, const json::value& metadata) {
  if (!where.is_object() || where.as_object().empty()) return true;
  if (!metadata.is_object()) return false;
  for (const auto& [k, v] : where.as_object()) {
    const json::value* m = metadata.as_object().if_contains(k);
    if (!m || *m != v) return false;
  }
  return true;
}

}  // namespace

FakeChroma::FakeChroma(unsigned port) : peer_([this](PeerConnection& c) { Serve(c); }, port) {}

void FakeChroma::SetDown(bool down) {
  std::lock_guard lock(mu_);
  down_ = down;
}

void FakeChroma::FailCreates(bool fail) {
  std::lock_guard lock(mu_);
  fail_creates_ = fail;
}

std::vector<std::string> FakeChroma::Collections() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, c] : collections_) out.push_back(name);
  return out;
}

std::vector<FakeChroma::Record> FakeChroma::Records(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = collections_.find(name);
  return it == collections_.end() ? std::vector<Record>{} : it->second.records;
}

std::vector<std::string> FakeChroma::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeChroma::Serve(PeerConnection& conn) {
  FakeModelRequest req;
  if (!ReadRequest(conn, req)) return;
  json::value out = json::object{};
  int status = Handle(req, out);
  std::string body = json::serialize(out);
  conn.Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

int FakeChroma::Handle(const FakeModelRequest& req, json::value& out) {
  std::lock_guard lock(mu_);
  // Recorded before the checks below, so refused requests show in Requests() too.
  requests_.push_back(req.method + " " + req.path);
  auto error = [&out](int status, const std::string& text) {
    out = json::object{{"error", text}};
    return status;
  };
  if (down_) return error(503, "down");
  if (req.path == "/api/v2/heartbeat") {
    out = json::object{{"nanosecond heartbeat", 1}};
    return 200;
  }
  if (req.path.rfind(kBase, 0) != 0) return error(404, "no route " + req.path);
  std::string rest = req.path.substr(kBase.size());
  const json::object empty;
  const json::object& body = req.json.is_object() ? req.json.as_object() : empty;
  if (rest.empty() && req.method == "POST") {
    // Tested before the lookup, so opening an existing collection by this route fails as well.
    if (fail_creates_) return error(503, "cannot create collections");
    std::string name = body.contains("name") && body.at("name").is_string() ? std::string(body.at("name").as_string()) : "";
    if (name.empty()) return error(400, "no name");
    // An existing collection keeps its id, distance and records; the metadata sent with the
    // request is then ignored.
    auto it = collections_.find(name);
    if (it == collections_.end()) {
      Collection c;
      c.id = "c" + std::to_string(next_id_++);
      c.name = name;
      if (const json::value* m = body.if_contains("metadata"); m && m->is_object()) {
        if (const json::value* s = m->as_object().if_contains("hnsw:space"); s && s->is_string()) c.space = s->as_string();
      }
      it = collections_.emplace(name, std::move(c)).first;
    }
    out = json::object{{"id", it->second.id}, {"name", name}};
    return 200;
  }
  std::string key = rest.substr(1);
  std::string op;
  // "/c1/query" has become "c1/query" here; the part after the slash must be copied to op before
  // key is cut to "c1".
  if (auto slash = key.find('/'); slash != std::string::npos) op = key.substr(slash + 1), key.resize(slash);
  if (req.method == "DELETE" && op.empty()) {
    // Deletion takes the name, which is the map's key, whereas the operations below take the id.
    if (collections_.erase(key) == 0) return error(404, "no collection " + key);
    return 200;
  }
  Collection* col = nullptr;
  for (auto& [name, c] : collections_) {
    if (c.id == key) col = &c;
  }
  if (!col) return error(404, "no collection " + key);
  if (op == "count" && req.method == "GET") {
    out = static_cast<std::int64_t>(col->records.size());
    return 200;
  }
  if ((op == "upsert" || op == "add") && req.method == "POST") {
    const json::array& ids = body.at("ids").as_array();
    for (size_t i = 0; i < ids.size(); ++i) {
      Record r;
      r.id = ids[i].as_string();
      r.document = body.at("documents").as_array().at(i).as_string();
      r.metadata = body.at("metadatas").as_array().at(i);
      r.embedding = Numbers(body.at("embeddings").as_array().at(i));
      // An id already stored is replaced in its place by "upsert" and left as it was by "add".
      auto same = std::find_if(col->records.begin(), col->records.end(), [&](const Record& x) { return x.id == r.id; });
      if (same == col->records.end()) col->records.push_back(std::move(r));
      else if (op == "upsert") *same = std::move(r);
    }
    return op == "add" ? 201 : 200;
  }
  if (op == "query" && req.method == "POST") {
    std::vector<double> q = Numbers(body.at("query_embeddings").as_array().at(0));
    auto n = static_cast<size_t>(body.at("n_results").to_number<std::int64_t>());
    const json::value where = body.contains("where") ? body.at("where") : json::value();
    // The pointers stay valid because the lock is held and the records do not change until the
    // answer is built.
    std::vector<std::pair<double, const Record*>> hits;
    for (const auto& r : col->records) {
      if (Matches(where, r.metadata)) hits.emplace_back(Distance(col->space, q, r.embedding), &r);
    }
    // Stable, so records at equal distance stay in stored order.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (hits.size() > n) hits.resize(n);
    json::array ids, docs, metas, dists;
    for (const auto& [d, r] : hits) {
      ids.push_back(json::string(r->id));
      docs.push_back(json::string(r->document));
      metas.push_back(r->metadata);
      dists.push_back(d);
    }
    // One inner list per query embedding; just the first embedding is read, so each outer array
    // has one entry.
    out = json::object{{"ids", json::array{ids}},
                       {"documents", json::array{docs}},
                       {"metadatas", json::array{metas}},
                       {"distances", json::array{dists}}};
    return 200;
  }
  return error(404, "no route " + req.method + " " + req.path);
}

}  // namespace morvane::test
