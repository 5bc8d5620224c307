#include "dao/issue.hpp"

#include <cstring>
#include <variant>

#include "dao/near_cache.hpp"

namespace morvane::dao {

using model::Issue;

namespace {

// Appends a bound value to a cache key, tagged by its kind and delimited, so
// that two different argument lists never give one key.
struct KeyWriter {
  std::string& key;
  void operator()(std::monostate) const { key += 'n'; }
  void operator()(std::int64_t i) const { Number('i', std::to_string(i)); }
  void operator()(std::uint64_t u) const { Number('u', std::to_string(u)); }
  void operator()(double d) const {
    char bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    key += 'd';
    key.append(bytes, sizeof d);
  }
  void operator()(std::string_view s) const {
    Number('s', std::to_string(s.size()));
    key += s;
  }
  void operator()(const std::string& s) const { (*this)(std::string_view(s)); }
  void operator()(const orm::DateTime& t) const { Number('t', std::to_string(t.unix)); }
  void operator()(const orm::Value::List& list) const {
    Number('l', std::to_string(list.size()));
    for (const orm::Value& v : list) std::visit(*this, v.v);
  }
  void Number(char tag, const std::string& digits) const {
    key += tag;
    key += digits;
    key += ';';
  }
};

}  // namespace

orm::Error IssueDao::CountStatement(const std::string& sql, const std::vector<orm::Value>& args,
                                    std::int64_t& n) const {
  static NearCache<std::string, std::int64_t> counts{Issue::Meta().table};
  std::string key = sql;
  key += '\0';
  for (const orm::Value& v : args) std::visit(KeyWriter{key}, v.v);
  return counts.Get(key, n, [&](std::int64_t& out) { return DB->QueryNumber(sql, args, out); });
}

orm::Error IssueDao::GetFieldValue(std::uint64_t id, const std::vector<std::string>& columns, Issue& out) const {
  out = Issue{};
  for (const auto& c : columns)
    if (!Issue::Meta().Column(c)) return orm::Error::Invalid("no column " + c + " in issue");
  orm::Error e = Q().Select(columns).Where("id = ?", id).First(out);
  if (e) out = Issue{};
  return e;
}

orm::Error IssueDao::GetByNo(const std::string& no, Issue& out) const {
  out = Issue{};
  orm::Error e = Q().Where("`no` = ?", no).First(out);
  if (e) out = Issue{};
  return e;
}

orm::Error IssueDao::GetsByIdArr(const std::vector<std::uint64_t>& ids, std::vector<Issue>& out) const {
  return Q().Where("id IN (?)", orm::In(ids)).Find(out);
}

orm::Error IssueDao::GetsBySprintId(std::uint64_t sprint_id, const std::string& column, const std::string& direction,
                                    std::vector<Issue>& out) const {
  const orm::Sort sort = orm::CheckSort(Issue::Meta(), column, direction);
  Issue f;
  f.SprintID = static_cast<decltype(f.SprintID)>(sprint_id);
  auto q = Q();
  q.Match(f).OrderBy(sort);
  if (sort.column != "id") q.Order("id desc");
  return q.Find(out);
}

orm::Error IssueDao::GetsByMasterId(std::uint64_t master_id, std::vector<Issue>& out) const {
  Issue f;
  f.MasterID = master_id;
  return Q().Match(f).Order("id desc").Find(out);
}

orm::Error IssueDao::GetsByDependId(std::uint64_t id, std::vector<Issue>& out) const {
  // The id as JSON text; MariaDB has no CAST(... AS JSON), and both servers
  // read a text candidate as JSON.
  return Q().Where("JSON_CONTAINS(depend_id_arr, ?)", std::to_string(id)).Find(out);
}

orm::Error IssueDao::Inc(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  return CounterUpdate(*DB, Issue::Meta(), id, column, amount);
}

orm::Error IssueDao::Dec(std::uint64_t id, std::string_view column, std::int64_t amount) const {
  return CounterUpdate(*DB, Issue::Meta(), id, column, -amount);
}

}  // namespace morvane::dao
