/*
 * Talks to the vector store over HTTP with JSON bodies. Open gets or creates a collection by name
 * and keeps the id that the server returns; Upsert, Query and Count address the collection by that
 * id, DeleteCollection by its name. Requests go through Call, which turns transport failures, bad
 * statuses and unreadable bodies into errors, and each method then checks the shape of the answer
 * it needs.
 */
#include "service/ai/chroma.hpp"

#include <boost/json.hpp>

#include "orm/json.hpp"
#include "service/ai/llm.hpp"
#include "utils/convert.hpp"

namespace morvane::service::ai {

namespace json = boost::json;

namespace {

// One call; a status outside 2xx fails with the server's text.
utils::Error Call(const std::string& method, const std::string& url, const std::string& body, long timeout_ms,
                  json::value& out) {
  long status = 0;
  std::string answer;
  // Only a failed transport gets this prefix, so a caller can tell it by the start of the text
  // from a failure that the server itself answered.
  if (utils::Error err = HttpJson(method, url, body, timeout_ms, status, answer)) {
    return utils::Error(std::string(kStoreUnreachable) + ": " + err.message());
  }
  if (status < 200 || status >= 300) {
    // At most 200 characters of the body are quoted, which keeps a long error page out of the
    // message.
    return utils::Error("the vector store answered " + std::to_string(status) + ": " + answer.substr(0, 200));
  }
  json::error_code ec;
  // An empty body is not an error: it gives a null value, and methods that need content test for
  // it themselves.
  out = answer.empty() ? json::value() : json::parse(answer, ec);
  if (ec) return utils::Error("malformed answer from the vector store");
  return {};
}

// The first list of a query answer's member ([[...]]).
const json::array* FirstRow(const json::object& o, std::string_view key) {
  // Query sends a single embedding, so the first inner list is its whole result. A member that is
  // absent, null or empty gives a null pointer.
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_array() || v->get_array().empty() || !v->get_array()[0].is_array()) return nullptr;
  return &v->get_array()[0].get_array();
}

}  // namespace

std::string ChromaStore::CollectionsUrl() const {
  return url_ + "/api/v2/tenants/default_tenant/databases/default_database/collections";
}

utils::Error ChromaStore::Open(const std::string& url, const std::string& name, const std::string& space,
                               std::unique_ptr<ChromaStore>& out) {
  // The probe has no id yet; it serves only to build the address and to hold the trimmed url.
  ChromaStore probe(utils::WithoutTrailingSlashes(url), name, "");
  json::object body{{"name", name}, {"metadata", json::object{{"hnsw:space", space}}}, {"get_or_create", true}};
  json::value answer;
  if (utils::Error err = Call("POST", probe.CollectionsUrl(), orm::json::Serialize(body), 0, answer)) return err;
  const json::value* id = answer.is_object() ? answer.get_object().if_contains("id") : nullptr;
  if (!id || !id->is_string() || id->get_string().empty()) {
    return utils::Error("the vector store gave no id for the collection " + name);
  }
  // The constructor is private, so std::make_unique could not reach it. The caller's pointer is
  // replaced only on success.
  out.reset(new ChromaStore(probe.url_, name, std::string(id->get_string())));
  return {};
}

utils::Error ChromaStore::Upsert(const std::vector<StoreChunk>& chunks, long timeout_ms) const {
  if (chunks.empty()) return {};
  // Four parallel lists in which position i describes chunk i, so each pass of the loop must
  // append exactly once to every list.
  json::array ids, embeddings, documents, metadatas;
  for (const auto& c : chunks) {
    ids.push_back(json::string(c.Id));
    json::array e;
    for (double x : c.Embedding) e.push_back(x);
    embeddings.push_back(std::move(e));
    documents.push_back(json::string(c.Text));
    // Works on a copy, so the caller's chunk stays unchanged. An entry "nameSpace" of the caller's
    // is overwritten, since Query finds only chunks that carry the collection's name there.
    json::object m = c.Metadata;
    m["nameSpace"] = name_;
    metadatas.push_back(std::move(m));
  }
  json::object body{{"ids", std::move(ids)},
                    {"embeddings", std::move(embeddings)},
                    {"documents", std::move(documents)},
                    {"metadatas", std::move(metadatas)}};
  json::value answer;
  return Call("POST", CollectionsUrl() + "/" + id_ + "/upsert", orm::json::Serialize(body), timeout_ms, answer);
}

utils::Error ChromaStore::Query(const std::vector<double>& embedding, int n, long timeout_ms,
                                std::vector<FoundChunk>& out) const {
  // Cleared first, so a failed call leaves no results of an earlier search behind.
  out.clear();
  json::array e;
  for (double x : embedding) e.push_back(x);
  json::object body{{"query_embeddings", json::array{std::move(e)}},
                    {"n_results", n},
                    {"where", json::object{{"nameSpace", name_}}},
                    {"include", json::array{"documents", "metadatas", "distances"}}};
  json::value answer;
  if (utils::Error err =
          Call("POST", CollectionsUrl() + "/" + id_ + "/query", orm::json::Serialize(body), timeout_ms, answer)) {
    return err;
  }
  if (!answer.is_object()) return utils::Error("malformed answer from the vector store");
  const json::object& o = answer.get_object();
  const json::array* docs = FirstRow(o, "documents");
  // An answer without a documents list counts as a search that found nothing.
  if (!docs) return {};
  const json::array* metas = FirstRow(o, "metadatas");
  const json::array* dists = FirstRow(o, "distances");
  // The documents set the number of results. With 3 documents and 2 distances, the third result is
  // still returned and keeps its default distance of 0.
  for (std::size_t i = 0; i < docs->size(); ++i) {
    FoundChunk f;
    if ((*docs)[i].is_string()) f.Text = std::string((*docs)[i].get_string());
    if (metas && i < metas->size() && (*metas)[i].is_object()) f.Metadata = (*metas)[i].get_object();
    if (dists && i < dists->size() && (*dists)[i].is_number()) f.Distance = (*dists)[i].to_number<double>();
    out.push_back(std::move(f));
  }
  return {};
}

utils::Error ChromaStore::Count(std::int64_t& out, long timeout_ms) const {
  // A failed call leaves 0 here, so the returned error must be checked to tell it from an empty
  // collection.
  out = 0;
  json::value answer;
  if (utils::Error err = Call("GET", CollectionsUrl() + "/" + id_ + "/count", "", timeout_ms, answer)) return err;
  if (!answer.is_number()) return utils::Error("malformed count from the vector store");
  out = answer.to_number<std::int64_t>();
  return {};
}

utils::Error ChromaStore::DeleteCollection(long timeout_ms) const {
  json::value answer;
  return Call("DELETE", CollectionsUrl() + "/" + name_, "", timeout_ms, answer);
}

}  // namespace morvane::service::ai
