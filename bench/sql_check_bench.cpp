// The data-source SQL check on large statements: 62.5, 125, 250 and 500 KB of
// report SQL of three shapes (a long select list, a long condition with IN
// lists and JSON tests, many CASE branches with functions). For each size it
// prints the check's time, its time per kilobyte and the ratio to a bare
// tokenizer pass over the same bytes; a check linear in the statement keeps
// both the time per kilobyte and the ratio flat as the size doubles.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/sqlcheck/sql_lexer.hpp"
#include "utils/sqlcheck/valid_sql.hpp"

using namespace morvane::utils;

namespace {

std::string Statement(int shape, std::size_t bytes) {
  std::string sql;
  std::size_t n = 0;
  switch (shape) {
    case 0:
      sql = "SELECT i.id";
      while (sql.size() < bytes) sql += ", i.name AS n" + std::to_string(n++) + ", p.name";
      return sql + " FROM issue i JOIN project p ON p.id = i.project_id, user u, project_sprint s";
    case 1:
      sql = "SELECT id FROM issue WHERE id IN (SELECT issue_id FROM issue_label_data WHERE label_id = 1)";
      while (sql.size() < bytes) {
        std::string k = std::to_string(n++);
        sql += " OR (project_id IN (1, 2, 3) AND status_key = 'k" + k +
               "' AND JSON_CONTAINS(label_id_arr, '" + k + "'))";
      }
      return sql;
    default:
      sql = "SELECT CASE";
      while (sql.size() < bytes) {
        sql += " WHEN DATE_FORMAT(FROM_UNIXTIME(created_at), '%Y') = '" + std::to_string(n++) +
               "' THEN CONCAT(name, JSON_LENGTH(label_id_arr))";
      }
      return sql + " ELSE '' END AS y FROM issue";
  }
}

template <class Fn>
double BestSeconds(Fn fn) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<std::string> denied = {"main_setting"};
  const SqlRestrictedColumns columns = {{"main_setting", {"Value", "token", "secret", "key"}}};
  const char* names[] = {"select list", "conditions", "case branches"};
  std::printf("%-14s %8s %10s %10s %12s %s\n", "shape", "KB", "check ms", "us per KB", "check/lexer", "result");
  bool ok = true;
  for (int shape = 0; shape < 3; ++shape) {
    double first_per_kb = 0;
    for (std::size_t kb : {64u, 128u, 256u, 512u}) {
      std::string sql = Statement(shape, kb * 1000 - kb * 24);  // 62.5, 125, 250 and 500 KB
      SqlCheckResult result;
      double check = BestSeconds([&] { result = ValidSql(sql, {}, denied, columns, "morvane"); });
      double lexer = BestSeconds([&] { (void)sqlcheck::Tokenize(sql); });
      double per_kb = check * 1e6 / (static_cast<double>(sql.size()) / 1000);
      if (first_per_kb == 0) first_per_kb = per_kb;
      std::printf("%-14s %8.1f %10.2f %10.2f %12.2f %s\n", names[shape], sql.size() / 1000.0, check * 1e3, per_kb,
                  check / lexer, result.message.c_str());
      ok = ok && result.passed;
    }
  }
  std::printf("%s\n", ok ? "every statement passed the check" : "a statement was refused");
  return ok ? 0 : 1;
}
