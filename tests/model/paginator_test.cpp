// The paginator over the mapper and a real table: page figures, clamping, the
// checked order, preloaded associations, and failures returned to the caller.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <limits>

#include "model/paginator/records.hpp"
#include "modelrec/all.hpp"
#include "orm/db.hpp"
#include "orm/migrate.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"

using namespace morvane;
using namespace morvane::paginator;
using modeltest::Shelf;
using modeltest::ShelfBook;
using test::TestDatabase;

namespace {

// Runs Paginate on a real table of 45 shelves and compares the returned figures and the ids of the
// rows. SetUp creates the database, opens it, migrates the tables and fills them; Page then calls
// Paginate for a test, Ids reduces the rows to their ids and Range writes out the ids expected.
// Ids and weights both run from 1 to 45 while names run backwards, so the order of the ids shows
// which column and direction were used. The offset arithmetic is tested apart, without a database.
class PaginatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tdb_.Create("paginator"));
    orm::Error err;
    db_ = orm::Db::Open(test::OrmOptions(tdb_), err);
    ASSERT_TRUE(db_) << err.message();
    // An orm::Error is true when something failed, so ASSERT_FALSE here means that the step
    // worked. A failed assertion in SetUp also keeps the test body from running.
    ASSERT_FALSE(orm::Migrate(*db_, modeltest::AllTables()));
    // 45 shelves; names run against the ids so that an order by name shows.
    std::vector<Shelf> shelves(45);
    for (int i = 0; i < 45; ++i) {
      char name[8];
      // The first shelf is "n45" and the last "n01". Two digits with a leading zero make the order
      // of the texts the same as that of the numbers.
      std::snprintf(name, sizeof name, "n%02d", 45 - i);
      shelves[i].Name = name;
      shelves[i].Weight = i + 1;
    }
    ASSERT_FALSE(db_->Insert(shelves));
    // Shelf 45 gets two books, shelf 44 one and the others none. The shelves go in first, because
    // the books name them by id.
    std::vector<ShelfBook> books{{0, 45, "a"}, {0, 45, "b"}, {0, 44, "c"}};
    ASSERT_FALSE(db_->Insert(books));
  }

  PageResult Page(std::vector<Shelf>& out, std::string_view sort, std::string_view order, std::int64_t page,
                  std::int64_t size, const char* where = "1 = 1") {
    return Paginate(db_->Model<Shelf>().Where(where), out, sort, order, page, size);
  }

  static std::vector<std::uint64_t> Ids(const std::vector<Shelf>& shelves) {
    std::vector<std::uint64_t> out;
    for (const Shelf& s : shelves) out.push_back(s.ID);
    return out;
  }

  static std::vector<std::uint64_t> Range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    // Both ends are included, and the loop leaves before it steps past the last one. Adding -1 to
    // the unsigned counter wraps round and so counts down: Range(5, 1) gives 5, 4, 3, 2, 1.
    for (std::uint64_t i = from;; i += from <= to ? 1 : -1) {
      out.push_back(i);
      if (i == to) break;
    }
    return out;
  }

  // Members are destroyed in reverse order of declaration, so the connection in db_ goes before
  // the database object it was opened on. Keep this order.
  TestDatabase tdb_;
  std::unique_ptr<orm::Db> db_;
};

}  // namespace

TEST(PaginatorOffset, SizesAreCappedAndOffsetsNeverOverflow) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // The offset is (page - 1) * size, with pages below 1 taken as 1 and sizes below 1 giving 0.
  // With size 1000, page 9223372036854776 gives 9223372036854775000, which still fits; one page
  // more would pass the 64-bit maximum, so the result stops at kMost.
  struct Case {
    std::int64_t page, size, offset;
  } cases[] = {
      {1, 20, 0},           {0, 20, 0},         {-5, 20, 0},     {3, 20, 40},
      {2, 0, 0},            {2, -1, 0},         {kMost, 1000, kMost},
      {kMost, kMost, kMost}, {9223372036854777, 1000, kMost}, {9223372036854776, 1000, 9223372036854775000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paginator::PageOffset(c.page, c.size), c.offset) << c.page << " x " << c.size;
  }
  EXPECT_EQ(paginator::CappedPageSize(std::int64_t{100000000}), paginator::kMaxPageSize);
  EXPECT_EQ(paginator::CappedPageSize(std::uint64_t{999}), 999u);
  // Zero passes through the cap unchanged; the 20 rows used for a size of 0 are not chosen here.
  EXPECT_EQ(paginator::CappedPageSize(0), 0);
}

TEST_F(PaginatorTest, FiguresAndClamping) {
  // 45 rows at 20 a page make 3 pages, the last with 5 rows. A page beyond the end becomes the
  // last one, so page 9 answers as page 3 with ids 5 to 1. The figures report the page and size
  // really used, not those asked for.
  struct Case {
    std::int64_t page, size;
    Paging paging;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {1, 20, {1, 20, 3, 45}, Range(45, 26)},
      {0, 20, {1, 20, 3, 45}, Range(45, 26)},
      {-3, 20, {1, 20, 3, 45}, Range(45, 26)},
      {3, 20, {3, 20, 3, 45}, Range(5, 1)},
      {9, 20, {3, 20, 3, 45}, Range(5, 1)},
      {2, 0, {2, 20, 3, 45}, Range(25, 6)},
      {1, -4, {1, 20, 3, 45}, Range(45, 26)},
      // A page size is at most paginator::kMaxPageSize (1,000) rows.
      {1, 5000, {1, 1000, 1, 45}, Range(45, 1)},
      {1, 100000000, {1, 1000, 1, 45}, Range(45, 1)},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), {1, 1000, 1, 45},
       Range(45, 1)},
      {2, 45, {1, 45, 1, 45}, Range(45, 1)},
  };
  for (const auto& c : cases) {
    std::vector<Shelf> shelves;
    PageResult r = Page(shelves, "", "", c.page, c.size);
    ASSERT_TRUE(r.ok()) << r.error.message();
    EXPECT_EQ(r.paging, c.paging) << "page " << c.page << " size " << c.size;
    EXPECT_EQ(Ids(shelves), c.ids) << "page " << c.page << " size " << c.size;
  }

  // The vector starts with one shelf, so that an empty result proves the old content was removed.
  std::vector<Shelf> none{Shelf{}};
  PageResult empty = Page(none, "", "", 4, 10, "weight < 0");
  ASSERT_TRUE(empty.ok()) << empty.error.message();
  EXPECT_EQ(empty.paging, (Paging{0, 10, 0, 0}));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(boost::json::serialize(empty.paging.ToJson()),
            R"({"current_page":0,"per_page":10,"total_page":0,"total_count":0})");
}

TEST_F(PaginatorTest, OrderIsCheckedAgainstTheColumns) {
  // An unknown column falls back to the id but keeps the direction asked for, so "bogus" with
  // "asc" gives 1 to 5. An unknown direction becomes descending and keeps the column. Sorting by
  // name upwards starts at id 45, whose name is "n01".
  struct Case {
    const char* sort;
    const char* order;
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {"Name", "ASC", Range(45, 41)},
      {"weight", "asc", Range(1, 5)},
      {"", "", Range(45, 41)},
      {"bogus", "asc", Range(1, 5)},
      {"books", "asc", Range(1, 5)},  // an association is no column
      {"name` desc; DROP TABLE shelf; --", "asc", Range(1, 5)},
      {"weight", "sideways", Range(45, 41)},
  };
  for (const auto& c : cases) {
    std::vector<Shelf> shelves;
    PageResult r = Page(shelves, c.sort, c.order, 1, 5);
    ASSERT_TRUE(r.ok()) << r.error.message();
    EXPECT_EQ(Ids(shelves), c.ids) << c.sort << " " << c.order;
  }
  EXPECT_EQ(tdb_.QueryValue("SELECT COUNT(*) FROM shelf"), "45");

  // The match ignores case, but the column comes back as spelled in the list and the direction in
  // small letters.
  PageOrder checked = CheckedOrder({"id", "name"}, "NAME", "Desc");
  EXPECT_EQ(checked.column, "name");
  EXPECT_EQ(checked.direction, "desc");
}

TEST_F(PaginatorTest, PagesCarryTheirAssociations) {
  std::vector<Shelf> shelves;
  // Descending ids put shelves 45, 44 and 43 on the page, which have two, one and no books.
  ASSERT_TRUE(Page(shelves, "id", "desc", 1, 3).ok());
  ASSERT_EQ(shelves.size(), 3u);
  ASSERT_EQ(shelves[0].Books.size(), 2u);
  EXPECT_EQ(shelves[0].Books[0].Title, "a");
  EXPECT_EQ(shelves[1].Books.size(), 1u);
  EXPECT_TRUE(shelves[2].Books.empty());
}

// A failed count or read is the caller's error, never a success with empty figures.
TEST_F(PaginatorTest, FailuresAreReturned) {
  std::vector<Shelf> shelves;
  PageResult r = Page(shelves, "", "", 1, 20, "no_such_column = 1");
  EXPECT_FALSE(r.ok());
  // A search from the end that may only match at position 0 tests whether the message starts with
  // this text.
  EXPECT_EQ(r.error.message().rfind("Paginate failed: ", 0), 0u) << r.error.message();
  EXPECT_EQ(r.paging, Paging{});

  // The count works, the read of the associations does not.
  ASSERT_EQ(tdb_.Execute("DROP TABLE shelf_book"), "");
  // Counting needs only the shelf table, so the failure comes after the total is known. The
  // figures must still be the default ones, so that a caller can't take them for a valid page.
  r = Page(shelves, "", "", 1, 20);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.message().find("shelf_book"), std::string::npos) << r.error.message();
  EXPECT_EQ(r.paging, Paging{});
}
