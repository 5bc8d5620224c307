// The paginator over a real table: page figures, clamping, the checked order,
// and failures returned to the caller.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/paginator/paginator.hpp"
#include "support/database.hpp"

using namespace morvane::paginator;
using morvane::test::TestDatabase;

namespace {

// A page query over the table `item` of a test database; the page read lands
// in `ids`. Columns and directions reach SQL only after the paginator checked them.
class ItemQuery : public PageQuery {
 public:
  ItemQuery(TestDatabase& db, std::string where) : db_(db), where_(std::move(where)) {}

  std::vector<std::string> Columns() const override { return {"id", "name", "weight"}; }

  bool Count(std::int64_t& total, std::string& error) override {
    std::string sql = "SELECT COUNT(*) FROM item WHERE " + where_;
    if (std::string e = db_.Execute(sql); !e.empty()) return error = e, false;
    total = std::stoll(db_.QueryValue(sql));
    return true;
  }

  bool Read(const PageOrder& order, std::int64_t limit, std::int64_t offset, std::string& error) override {
    ++reads;
    last_order = order;
    std::string page = "SELECT id, name, weight FROM item WHERE " + where_ + " ORDER BY `" + order.column + "` " +
                       order.direction + " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    if (std::string e = db_.Execute(page); !e.empty()) return error = e, false;
    std::string list = db_.QueryValue("SELECT GROUP_CONCAT(id ORDER BY `" + order.column + "` " + order.direction +
                                      " SEPARATOR ',') FROM (" + page + ") p");
    ids.clear();
    for (std::size_t pos = 0; pos < list.size();) {
      std::size_t comma = list.find(',', pos);
      ids.push_back(std::stoll(list.substr(pos, comma - pos)));
      pos = comma == std::string::npos ? list.size() : comma + 1;
    }
    return true;
  }

  std::vector<std::int64_t> ids;
  PageOrder last_order;
  int reads = 0;

 private:
  TestDatabase& db_;
  std::string where_;
};

class PaginatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create("paginator"));
    ASSERT_EQ(db_.Execute("CREATE TABLE item (id BIGINT PRIMARY KEY, name VARCHAR(16), weight BIGINT)"), "");
    // 45 rows; names run against the ids so that an order by name is visible.
    std::string insert = "INSERT INTO item VALUES ";
    for (int i = 1; i <= 45; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "n%02d", 46 - i);
      insert += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'" + name + "'," + std::to_string(i) + ")";
    }
    ASSERT_EQ(db_.Execute(insert), "");
  }

  TestDatabase db_;
};

std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push_back(i);
  return out;
}

}  // namespace

TEST_F(PaginatorTest, FiguresAndClamping) {
  struct Case {
    std::int64_t page, size;
    Paging paging;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {1, 20, {1, 20, 3, 45}, Range(45, 26)},
      {0, 20, {1, 20, 3, 45}, Range(45, 26)},
      {-3, 20, {1, 20, 3, 45}, Range(45, 26)},
      {3, 20, {3, 20, 3, 45}, Range(5, 1)},
      {9, 20, {3, 20, 3, 45}, Range(5, 1)},
      {2, 0, {2, 20, 3, 45}, Range(25, 6)},
      {1, -4, {1, 20, 3, 45}, Range(45, 26)},
      {1, 5000, {1, 5000, 1, 45}, Range(45, 1)},
      {2, 45, {1, 45, 1, 45}, Range(45, 1)},
  };
  for (const auto& c : cases) {
    ItemQuery query(db_, "1=1");
    PageResult r = Paginate(query, "", "", c.page, c.size);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.paging, c.paging) << "page " << c.page << " size " << c.size;
    EXPECT_EQ(query.ids, c.ids) << "page " << c.page << " size " << c.size;
  }

  ItemQuery none(db_, "weight < 0");
  PageResult empty = Paginate(none, "", "", 4, 10);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.paging, (Paging{0, 10, 0, 0}));
  EXPECT_TRUE(none.ids.empty());
  EXPECT_EQ(boost::json::serialize(empty.paging.ToJson()),
            R"({"current_page":0,"per_page":10,"total_page":0,"total_count":0})");
}

TEST_F(PaginatorTest, OrderIsCheckedAgainstTheColumns) {
  struct Case {
    const char* sort;
    const char* order;
    PageOrder used;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"Name", "ASC", {"name", "asc"}, Range(45, 41)},
      {"weight", "asc", {"weight", "asc"}, Range(1, 5)},
      {"", "", {"id", "desc"}, Range(45, 41)},
      {"bogus", "asc", {"id", "asc"}, Range(1, 5)},
      {"name` desc; DROP TABLE item; --", "asc", {"id", "asc"}, Range(1, 5)},
      {"weight", "sideways", {"weight", "desc"}, Range(45, 41)},
  };
  for (const auto& c : cases) {
    ItemQuery query(db_, "1=1");
    PageResult r = Paginate(query, c.sort, c.order, 1, 5);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(query.last_order.column, c.used.column) << c.sort;
    EXPECT_EQ(query.last_order.direction, c.used.direction) << c.order;
    EXPECT_EQ(query.ids, c.ids) << c.sort << " " << c.order;
  }
  EXPECT_EQ(db_.QueryValue("SELECT COUNT(*) FROM item"), "45");
}

// A failed count or read is the caller's error, never a success with empty figures.
TEST_F(PaginatorTest, FailuresAreReturned) {
  ItemQuery broken_count(db_, "no_such_column = 1");
  PageResult r = Paginate(broken_count, "", "", 1, 20);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("Paginate failed"), std::string::npos) << r.error;
  EXPECT_EQ(r.paging, Paging{});
  EXPECT_EQ(broken_count.reads, 0);

  class FailingRead : public ItemQuery {
   public:
    using ItemQuery::ItemQuery;
    bool Read(const PageOrder&, std::int64_t, std::int64_t, std::string& error) override {
      error = "connection lost";
      return false;
    }
  } broken_read(db_, "1=1");
  r = Paginate(broken_read, "", "", 1, 20);
  EXPECT_EQ(r.error, "Paginate failed: connection lost");
  EXPECT_EQ(r.paging, Paging{});
}
