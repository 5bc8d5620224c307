#pragma once

// A client of our own for a Chroma vector-store server (its REST interface
// "/api/v2", tenant "default_tenant", database "default_database"). The
// embeddings are computed by the caller. Every chunk stored carries the
// metadata entry "nameSpace" with the collection's name, and searches are
// limited to chunks that carry it.

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace morvane::service::ai {

struct StoreChunk {
  std::string Id;
  std::string Text;
  boost::json::object Metadata;
  std::vector<double> Embedding;
};

struct FoundChunk {
  std::string Text;
  boost::json::object Metadata;
  double Distance = 0;
};

// The start of the error of a call that reached no vector store (as opposed
// to one that the store answered with a failure).
inline constexpr std::string_view kStoreUnreachable = "the vector store cannot be reached";

class ChromaStore {
 public:
  // Opens the collection by name on the server at url, creating it with the
  // distance ("l2", "cosine" or "ip") when it does not exist.
  static utils::Error Open(const std::string& url, const std::string& name, const std::string& space,
                           std::unique_ptr<ChromaStore>& out);

  const std::string& Url() const { return url_; }
  const std::string& Name() const { return name_; }
  const std::string& Id() const { return id_; }

  // Adds the chunks, replacing those of the same ids. A time-out of 0 waits
  // without limit.
  utils::Error Upsert(const std::vector<StoreChunk>& chunks, long timeout_ms = 0) const;
  // The n chunks nearest to the embedding, nearest first.
  utils::Error Query(const std::vector<double>& embedding, int n, long timeout_ms, std::vector<FoundChunk>& out) const;
  utils::Error Count(std::int64_t& out, long timeout_ms = 0) const;
  // Deletes the whole collection on the server.
  utils::Error DeleteCollection(long timeout_ms = 0) const;

 private:
  ChromaStore(std::string url, std::string name, std::string id)
      : url_(std::move(url)), name_(std::move(name)), id_(std::move(id)) {}
  std::string CollectionsUrl() const;

  std::string url_, name_, id_;
};

}  // namespace morvane::service::ai
