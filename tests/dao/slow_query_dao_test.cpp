/*
 * Checks paging of the slow query log: a filter, a limit and an offset, and a sort column and
 * direction that are replaced by defaults when unknown. The expected ids 1 to 3 rely on a table
 * that starts empty with fresh ids.
 */
#include <gtest/gtest.h>

#include "dao/slow_query_dao.hpp"
#include "fixture.hpp"

namespace morvane::dao {
namespace {

using model::LogSlowQuery;

class SlowQueries : public test::DaoTest {
 protected:
  std::vector<const orm::RecordMeta*> Tables() override { return {&LogSlowQuery::Meta()}; }
};

TEST_P(SlowQueries, PagesInACheckedOrder) {
  auto dao = GetLogSlowQueryDao();
  std::vector<LogSlowQuery> rows(3);
  const double elapsed[] = {2.5, 0.5, 1.5};
  for (std::size_t i = 0; i < 3; ++i) {
    rows[i].UserID = i < 2 ? 1 : 2;
    rows[i].Elapsed = elapsed[i];
    ASSERT_FALSE(GlobalDB->Insert(rows[i]));
  }
  // Without a column the id decides, and without a direction the order is descending. An unknown
  // column falls back to the id but keeps a given asc, hence 1, 2, 3 in the fourth case.
  struct Case {
    std::string column, direction;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"", "", {3, 2, 1}},
      {"elapsed", "asc", {2, 3, 1}},
      {"elapsed", "ASC", {2, 3, 1}},
      {"elapsed`; DROP TABLE log_slow_query; --", "asc", {1, 2, 3}},
      {"nope", "sideways", {3, 2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<LogSlowQuery> page;
    ASSERT_FALSE(dao.GetsByFilter(dao.Query(), 10, 0, c.direction, c.column, page)) << c.column;
    EXPECT_EQ(test::Pluck(page, &LogSlowQuery::ID), c.ids) << c.column << " " << c.direction;
  }
  std::vector<LogSlowQuery> page;
  // User 1 has ids 2 and 1 in falling order; skipping one leaves 1.
  ASSERT_FALSE(dao.GetsByFilter(dao.Query().Where("user_id = ?", 1), 1, 1, "", "", page));
  EXPECT_EQ(test::Pluck(page, &LogSlowQuery::ID), (std::vector<std::uint64_t>{1}));
  ASSERT_FALSE(dao.GetsByFilter(dao.Query(), 20, 40, "", "", page));
  EXPECT_TRUE(page.empty());
}

// Nothing is cached: one run without Redis.
INSTANTIATE_TEST_SUITE_P(Cache, SlowQueries, ::testing::Values(false), test::RedisMode);

}  // namespace
}  // namespace morvane::dao
