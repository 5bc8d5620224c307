// Decisions of the access-policy evaluator against a plain hash-map look-up of
// the same answers, on one core, printed as decisions per second and as a
// ratio (evaluator time over look-up time).
//
// The policy grants every one of the 26 permission keys on every one of 642
// routes shaped like the route table's (literal segments, ":name" segments, a
// few "/*" ends), one line per key, route and method: 16692 lines. The
// questions are concrete request paths, some with a query, under the routes'
// own methods and others, with the 26 keys and one unknown key, so about half
// are refused. Before timing, every answer is checked against a plain scan of
// all lines with the match functions.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/shared/permission_keys.hpp"
#include "service/policy/enforcer.hpp"
#include "service/policy/match.hpp"

namespace policy = morvane::service::policy;

namespace {

struct Route {
  std::string method, path;
};

std::vector<Route> Routes() {
  const char* areas[] = {"users",    "roles",    "issue_type", "status",  "priority", "resolution", "field",
                         "label",    "module",   "milestone",  "version", "sprint",   "board",      "gantt",
                         "calendar", "report",   "chart",      "source",  "document", "category",   "rule",
                         "trigger",  "autorun",  "notify",     "storage", "mail",     "template",   "widget",
                         "filter",   "dashboard"};
  std::vector<Route> out;
  std::set<std::pair<std::string, std::string>> seen;
  auto add = [&](std::string method, std::string path) {
    if (out.size() < 642 && seen.emplace(method, path).second) out.push_back({std::move(method), std::move(path)});
  };
  for (int round = 0; out.size() < 642; ++round) {
    for (const char* a : areas) {
      const std::string area = std::string(a) + (round ? std::to_string(round) : "");
      add("GET", "/api/v2/admin/" + area + "/list");
      add("GET", "/api/v2/admin/" + area + "/:id");
      add("PATCH", "/api/v2/admin/" + area + "/:id");
      add("DELETE", "/api/v2/admin/" + area + "/:ids");
      add("GET", "/api/v2/project/:project_id/" + area);
      add("POST", "/api/v2/project/:project_id/" + area);
      add("PATCH", "/api/v2/project/:project_id/" + area + "/:id");
      add("DELETE", "/api/v2/project/:project_id/" + area + "/:id");
      add("PUT", "/api/v2/project/:project_id/" + area + "/drag/:id/:target_id");
      if (round % 3 == 0) add("GET", "/api/v2/" + area + "/*");
    }
  }
  return out;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (const auto& k : morvane::service::kGlobalPermissionKeys) keys.emplace_back(k.key);
  for (const auto& k : morvane::service::kProjectPermissionKeys) keys.emplace_back(k.key);
  return keys;
}

// A request path for a route pattern: numbers for parameters, two segments for "/*".
std::string Concrete(const std::string& pattern, std::mt19937& rng) {
  std::string out;
  std::size_t pos = 0;
  while (pos != policy::kNoSegment) {
    std::size_t next = 0;
    std::string_view seg = policy::PathSegment(pattern, pos, next);
    if (pos != 0) out += '/';
    if (!seg.empty() && seg.front() == ':') out += std::to_string(rng() % 1000 + 1);
    else if (seg == "*") out += "files/" + std::to_string(rng() % 50);
    else out += seg;
    pos = next;
  }
  if (rng() % 4 == 0) out += "?page=2&page_size=20";
  return out;
}

struct Question {
  std::string key, path, method, map_key;
};

template <class Fn>
double BestSeconds(Fn&& fn) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto routes = Routes();
  const auto keys = Keys();
  const std::string model =
      "[request_definition]\nr = sub, obj, act\n[policy_definition]\np = sub, obj, act\n[matchers]\n"
      "m = r.sub == p.sub && ParamsMatch(r.obj, p.obj) && (r.act == p.act || p.act == \"*\")\n";
  std::string policy_text;
  for (const auto& k : keys)
    for (const auto& r : routes) policy_text += "p, " + k + ", " + r.path + ", " + r.method + "\n";
  std::string error;
  auto enforcer = policy::Enforcer::Build(model, "model", policy_text, "policy", error);
  if (!enforcer) {
    std::fprintf(stderr, "policy: %s\n", error.c_str());
    return 1;
  }

  std::mt19937 rng(42);
  const char* methods[] = {"GET", "POST", "PATCH", "PUT", "DELETE"};
  std::vector<Question> questions;
  for (int i = 0; i < 4096; ++i) {
    const Route& r = routes[rng() % routes.size()];
    Question q;
    q.key = rng() % 27 == 26 ? "PermUnknown" : keys[rng() % keys.size()];
    q.path = Concrete(r.path, rng);
    q.method = rng() % 2 ? r.method : methods[rng() % 5];
    q.map_key = q.key + ' ' + q.method + ' ' + q.path;
    questions.push_back(std::move(q));
  }

  // The answers, checked against a scan of every line.
  std::unordered_map<std::string, bool> answers;
  std::size_t allowed = 0, wrong = 0;
  for (const auto& q : questions) {
    const bool got = enforcer->Enforce(q.key, q.path, q.method);
    bool want = false;
    for (const auto& r : routes)
      if (r.method == q.method && std::find(keys.begin(), keys.end(), q.key) != keys.end() &&
          policy::ParamsMatch(q.path, r.path))
        want = true;
    wrong += got != want;
    allowed += got;
    answers[q.map_key] = got;
  }
  if (wrong) {
    std::fprintf(stderr, "%zu of %zu answers differ from the plain scan\n", wrong, questions.size());
    return 1;
  }

  constexpr int kRounds = 250;
  volatile std::size_t sink = 0;
  const double evaluator = BestSeconds([&] {
    std::size_t n = 0;
    for (int round = 0; round < kRounds; ++round)
      for (const auto& q : questions) n += enforcer->Enforce(q.key, q.path, q.method);
    sink = sink + n;
  });
  const double lookup = BestSeconds([&] {
    std::size_t n = 0;
    for (int round = 0; round < kRounds; ++round)
      for (const auto& q : questions) n += answers.find(q.map_key)->second;
    sink = sink + n;
  });
  const double decisions = static_cast<double>(kRounds) * questions.size();
  std::printf("policy: %zu lines (%zu routes x %zu keys), %zu questions, %zu allowed\n", enforcer->size(),
              routes.size(), keys.size(), questions.size(), allowed);
  std::printf("evaluator:    %.2f M decisions/s (%.0f ns each)\n", decisions / evaluator / 1e6,
              evaluator / decisions * 1e9);
  std::printf("hash map:     %.2f M look-ups/s (%.0f ns each)\n", decisions / lookup / 1e6, lookup / decisions * 1e9);
  std::printf("ratio (evaluator time / look-up time): %.2f\n", evaluator / lookup);
  return 0;
}
