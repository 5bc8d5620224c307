// The pool under a server that goes away, code that throws while it holds a
// connection, statement texts that never repeat, and idle connections closed.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "own_server.hpp"

namespace morvane::test {
namespace {

using testrec::Widget;

std::unique_ptr<orm::Db> OpenOwn(const OwnMariaDb& srv, int max_open, int max_idle) {
  orm::Options o = srv.Options();
  o.max_open = max_open;
  o.max_idle = max_idle;
  orm::Error err;
  auto db = orm::Db::Open(o, err);
  EXPECT_TRUE(db) << err.message();
  return db;
}

TEST(ServerRestart, AFailedReconnectReturnsTheErrorAndThePoolRecovers) {
  OwnMariaDb srv;
  std::string error;
  ASSERT_TRUE(srv.Start(error)) << error;
  auto db = OpenOwn(srv, 1, 1);
  ASSERT_TRUE(db);
  int n = 0;
  ASSERT_FALSE(db->QueryNumber("SELECT 1", {}, n));

  // The idle connection is dead and so is every reconnect.
  srv.Stop();
  for (int attempt = 0; attempt < 3; ++attempt) {
    n = -1;
    orm::Error e = db->QueryNumber("SELECT 2", {}, n);
    EXPECT_TRUE(e) << "attempt " << attempt;
    EXPECT_NE(n, 2);
    auto stats = db->Stats();
    ASSERT_EQ(stats.open, 0) << "attempt " << attempt;  // a lost slot would make the next call wait forever
    ASSERT_EQ(stats.idle, 0) << "attempt " << attempt;
  }
  orm::Error tx = db->Transaction([](orm::Session& s) -> orm::Error { return s.Exec("SELECT 1"); });
  EXPECT_TRUE(tx);
  ASSERT_EQ(db->Stats().open, 0);

  // The server is back: the same handle works again.
  ASSERT_TRUE(srv.Start(error)) << error;
  ASSERT_FALSE(db->QueryNumber("SELECT 3", {}, n));
  EXPECT_EQ(n, 3);
}

TEST(StatementCache, DistinctTextsStayBelowTheServersPreparedLimit) {
  OwnMariaDb srv;
  std::string error;
  ASSERT_TRUE(srv.Start(error, "--max-prepared-stmt-count=300")) << error;
  constexpr int kThreads = 4;
  auto db = OpenOwn(srv, kThreads, kThreads);
  ASSERT_TRUE(db);

  // Each thread holds its own connection through a transaction and sends texts
  // that never repeat, and IN lists of every length.
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      orm::Error e = db->Transaction([&](orm::Session& s) -> orm::Error {
        for (int i = 0; i < 800; ++i) {
          std::int64_t v = 0;
          if (orm::Error err = s.QueryNumber("SELECT ? + " + std::to_string(t * 1000 + i), {1}, v)) return err;
          if (v != t * 1000 + i + 1) return orm::Error::Invalid("wrong sum");
        }
        for (std::size_t k = 1; k <= 200; ++k) {
          std::int64_t v = 0;
          std::vector<int> list(k, 7);
          if (orm::Error err = s.QueryNumber("SELECT COUNT(*) FROM (SELECT 7 AS x) t WHERE x IN (?)", {orm::In(list)}, v))
            return err;
          if (v != 1) return orm::Error::Invalid("wrong count");
        }
        return {};
      });
      if (e) {
        std::lock_guard lock(mu);
        if (failures++ == 0) first_failure = e.message();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;

  std::string count;
  ASSERT_FALSE(db->QueryValue("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                              "WHERE VARIABLE_NAME = 'PREPARED_STMT_COUNT'", {}, count));
  EXPECT_LE(std::stoi(count), 300);
  EXPECT_LE(std::stoi(count), kThreads * 70);
}

class PreparedReuse : public OrmTest {};

// Statements are prepared once per connection and kept; an IN list of one
// value gives one text and is kept too, longer lists are prepared each time.
TEST_F(PreparedReuse, InListsOfOneValueAreKeptLongerOnesArePreparedEachTime) {
  const std::string in_sql = "SELECT COUNT(*) FROM (SELECT 7 AS x) t WHERE x IN (?)";
  auto prepares_for = [&](std::size_t list_length) -> std::int64_t {
    std::int64_t delta = -1;
    orm::Error e = db().Transaction([&](orm::Session& s) -> orm::Error {
      auto prepared = [&s](std::int64_t& n) {
        std::string v;
        orm::Error err = s.QueryValue("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                      "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'", {}, v);
        if (!err) n = std::stoll(v);
        return err;
      };
      std::int64_t before = 0, after = 0;
      if (orm::Error err = prepared(before)) return err;
      for (int i = 0; i < 3; ++i) {
        std::int64_t n = 0;
        if (orm::Error err = s.QueryNumber(in_sql, {orm::In(std::vector<int>(list_length, 7))}, n)) return err;
        if (n != 1) return orm::Error::Invalid("wrong count");
      }
      if (orm::Error err = prepared(after)) return err;
      delta = after - before;
      return {};
    });
    EXPECT_FALSE(e) << e.message();
    return delta;
  };
  EXPECT_EQ(prepares_for(1), 1);
  EXPECT_EQ(prepares_for(2), 3);
}

// One cell of a reused statement's result, as text ("NULL" for NULL).
std::string CellText(const orm::Cell& c) { return c.IsNull() ? "NULL" : c.Text(); }

// A kept statement reuses its result buffers from one run to the next: long
// texts after short ones and back, NULLs between values, and a text that
// outgrows its buffer in the middle of a result.
TEST_F(PreparedReuse, ReusedBuffersGiveEachRunItsOwnValues) {
  const std::string long_text(5000, 'L'), longer_text(70000, 'M');
  ASSERT_EQ(tdb_.Execute("CREATE TABLE reuse_cells (id INT PRIMARY KEY, name LONGTEXT NULL, n INT NULL)"), "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO reuse_cells VALUES (1, REPEAT('L', 5000), NULL), (2, NULL, 5), "
                         "(3, 'short', 7), (4, REPEAT('M', 70000), -1), (5, '', 0)"),
            "");
  struct Case {
    int id;
    std::string name;
    std::string n;
  };
  const std::vector<Case> cases = {
      {3, "short", "7"},  {1, long_text, "NULL"}, {2, "NULL", "5"}, {3, "short", "7"}, {4, longer_text, "-1"},
      {5, "", "0"},       {2, "NULL", "5"},       {1, long_text, "NULL"}, {5, "", "0"},
  };
  orm::Error e = db().Transaction([&](orm::Session& s) -> orm::Error {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      std::vector<std::string> got;
      orm::Error err = s.Query("SELECT name, n FROM reuse_cells WHERE id = ?", {cases[i].id}, [&](orm::Row row) {
        for (const auto& c : row) got.push_back(CellText(c));
        return orm::Error{};
      });
      if (err) return err;
      EXPECT_EQ(got, (std::vector<std::string>{cases[i].name, cases[i].n})) << "run " << i << ", id " << cases[i].id;
    }
    // Every row in one result (NULL sorts first), twice: the long rows grow
    // the buffers in the middle of the first run.
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> names;
      orm::Error err = s.Query("SELECT name FROM reuse_cells ORDER BY n", {}, [&](orm::Row row) {
        names.push_back(CellText(row[0]));
        return orm::Error{};
      });
      if (err) return err;
      EXPECT_EQ(names, (std::vector<std::string>{long_text, longer_text, "", "NULL", "short"})) << "run " << run;
    }
    return {};
  });
  EXPECT_FALSE(e) << e.message();
}

// A kept statement run with another number of values is refused as before
// it was kept, and the statement still works with the right number.
TEST_F(PreparedReuse, AKeptStatementWithTheWrongNumberOfValuesIsRefused) {
  const std::string sql = "SELECT ? + ?";
  std::int64_t sum = 0;
  ASSERT_FALSE(db().QueryNumber(sql, {1, 2}, sum));
  EXPECT_EQ(sum, 3);
  struct Case {
    std::vector<orm::Value> values;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{1}, "more placeholders than values in: SELECT ? + ?"},
      {{1, 2, 3}, "more values than placeholders in: SELECT ? + ?"},
      {{}, "more placeholders than values in: SELECT ? + ?"},
  };
  for (const auto& c : cases) {
    orm::Error e = db().QueryNumber(sql, c.values, sum);
    ASSERT_TRUE(e) << c.values.size() << " values";
    EXPECT_EQ(e.code(), orm::Error::Code::kInvalid);
    EXPECT_EQ(e.message(), c.message);
  }
  ASSERT_FALSE(db().QueryNumber(sql, {20, 22}, sum));
  EXPECT_EQ(sum, 42);
}

// After the server dropped a connection, the kept statements go with it: the
// next connection prepares and binds its own and reads the right values.
TEST_F(PreparedReuse, AfterALostConnectionTheStatementsArePreparedAndBoundAnew) {
  db().SetPoolLimits(1, 1);
  ASSERT_EQ(tdb_.Execute("CREATE TABLE reuse_lost (id INT PRIMARY KEY, name VARCHAR(400) NULL)"), "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO reuse_lost VALUES (1, REPEAT('a', 400)), (2, NULL)"), "");
  auto read = [&](int id, std::string& out) {
    return db().Query("SELECT name FROM reuse_lost WHERE id = ?", {id}, [&](orm::Row row) {
      out = CellText(row[0]);
      return orm::Error{};
    });
  };
  std::string name;
  ASSERT_FALSE(read(1, name));
  EXPECT_EQ(name, std::string(400, 'a'));
  std::string id;
  ASSERT_FALSE(db().QueryValue("SELECT CONNECTION_ID()", {}, id));
  ASSERT_EQ(tdb_.Execute("KILL CONNECTION " + id), "");
  // The first statement on the dropped connection may fail (it may have
  // reached the server); the one after it runs on a new connection.
  read(2, name);
  name.clear();
  ASSERT_FALSE(read(2, name));
  EXPECT_EQ(name, "NULL");
  std::string again;
  ASSERT_FALSE(db().QueryValue("SELECT CONNECTION_ID()", {}, again));
  EXPECT_NE(again, id);
  ASSERT_FALSE(read(1, name));
  EXPECT_EQ(name, std::string(400, 'a'));
}

// Rows read one after the other through one kept statement share its cells:
// a NULL date after a date, a short name after a long one, and rows fewer or
// more than the run before. Raw statements match their columns to the
// record's by name, in any order, and leave unnamed fields zero.
TEST_F(PreparedReuse, RecordsReadFromReusedCellsHoldOnlyTheirOwnRow) {
  const std::string long_name(64, 'n');
  std::vector<Widget> stored(3);
  stored[0].ProjectId = 1;
  stored[0].Name = "a name longer than fifteen";
  stored[0].StartAt = orm::DateTime::FromUnix(1709280000);
  stored[0].Level = -5;
  stored[0].LabelIds = {1, 2, 3};
  stored[1].ProjectId = 1;
  stored[1].Name = "b";
  stored[1].Level = 7;
  stored[2].ProjectId = 1;
  stored[2].Name = long_name;
  stored[2].StartAt = orm::DateTime::FromUnix(1709283600);
  stored[2].LabelIds = {9};
  for (auto& w : stored) {
    orm::Error e = db().Insert(w);
    ASSERT_FALSE(e) << e.message();
  }
  auto expect_rows = [&](const std::vector<Widget>& got, std::size_t n, bool all_columns, const std::string& what) {
    ASSERT_EQ(got.size(), n) << what;
    for (std::size_t i = 0; i < n; ++i) {
      const Widget& w = got[i];
      const Widget& want = stored[i];
      EXPECT_EQ(w.ID, want.ID) << what << " row " << i;
      EXPECT_EQ(w.Name, want.Name) << what << " row " << i;
      EXPECT_EQ(w.StartAt, want.StartAt) << what << " row " << i;
      EXPECT_EQ(w.Level, want.Level) << what << " row " << i;
      EXPECT_EQ(std::vector<std::uint64_t>(w.LabelIds.begin(), w.LabelIds.end()),
                std::vector<std::uint64_t>(want.LabelIds.begin(), want.LabelIds.end()))
          << what << " row " << i;
      EXPECT_EQ(w.ProjectId, all_columns ? 1u : 0u) << what << " row " << i;
      EXPECT_EQ(w.Weight, all_columns ? 2u : 0u) << what << " row " << i;
    }
  };
  for (std::size_t limit : {3u, 1u, 2u, 3u, 1u}) {
    std::vector<Widget> raw;
    ASSERT_FALSE(db().Scan("SELECT `start_at`, 'x' AS `other`, `level`, `name`, `label_ids`, `id` FROM `widget` "
                           "ORDER BY `id` LIMIT ?",
                           {limit}, raw));
    expect_rows(raw, limit, false, "raw, limit " + std::to_string(limit));
    std::vector<Widget> found;
    ASSERT_FALSE(db().Model<Widget>().Order("id").Limit(static_cast<std::int64_t>(limit)).Find(found));
    expect_rows(found, limit, true, "mapper, limit " + std::to_string(limit));
  }
}

// Every kind of result column reads as the server sends it: integers of each
// width, signed and not, floating point, date-times (a zero one is NULL),
// dates and times as text, decimals, bits, JSON and long texts as their
// bytes, NULL in any of them. A kept statement reads each run anew.
TEST_F(PreparedReuse, EveryResultTypeReadsAsItsCell) {
  ASSERT_EQ(tdb_.Execute("CREATE TABLE typed_cells (id INT PRIMARY KEY, ti TINYINT, tu TINYINT UNSIGNED, "
                         "si SMALLINT, mi MEDIUMINT, iu INT UNSIGNED, bu BIGINT UNSIGNED, bi BIGINT, fl FLOAT, "
                         "db DOUBLE, de DECIMAL(10,2), da DATE, tm TIME, tf TIME(3), dt DATETIME, ts TIMESTAMP NULL, "
                         "yr YEAR, bt BIT(10), js JSON, lt LONGTEXT, vb VARBINARY(8))"),
            "");
  const std::string long_text(3000, 'x');
  ASSERT_EQ(tdb_.Execute("SET SESSION sql_mode = ''"), "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO typed_cells VALUES (1, -5, 250, -32768, -8388608, 4294967295, "
                         "18446744073709551615, -9223372036854775807, 1.5, -2.25, 12.50, '2024-02-29', "
                         "'-838:59:59', '12:34:56.789', '2024-03-01 08:09:10', '1999-12-31 23:59:59', 2024, "
                         "b'1000000001', '[1, 2]', '" + long_text + "', x'00ff41'), "
                         "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                         "'0000-00-00 00:00:00', NULL, NULL, NULL, NULL, '', NULL)"),
            "");
  struct Case {
    const char* column;
    orm::Cell::Kind kind;
    std::string first, second;  // Text() of the cell in rows 1 and 2, "NULL" for NULL
  };
  using K = orm::Cell::Kind;
  const std::vector<Case> cases = {
      {"ti", K::kInt, "-5", "NULL"},
      {"tu", K::kUInt, "250", "NULL"},
      {"si", K::kInt, "-32768", "NULL"},
      {"mi", K::kInt, "-8388608", "NULL"},
      {"iu", K::kUInt, "4294967295", "NULL"},
      {"bu", K::kUInt, "18446744073709551615", "NULL"},
      {"bi", K::kInt, "-9223372036854775807", "NULL"},
      {"fl", K::kDouble, "1.5", "NULL"},
      {"db", K::kDouble, "-2.25", "NULL"},
      {"de", K::kText, "12.50", "NULL"},
      {"da", K::kText, "2024-02-29", "NULL"},
      {"tm", K::kText, "-838:59:59", "NULL"},
      {"tf", K::kText, "12:34:56.789", "NULL"},
      {"dt", K::kTime, "2024-03-01 08:09:10", ""},
      {"ts", K::kTime, "1999-12-31 23:59:59", "NULL"},
      {"yr", K::kUInt, "2024", "NULL"},
      {"bt", K::kText, std::string("\x02\x01", 2), "NULL"},
      {"js", K::kText, "[1, 2]", "NULL"},
      {"lt", K::kText, long_text, ""},
      {"vb", K::kText, std::string("\0\xff" "A", 3), "NULL"},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cases.size(); ++i) sql += (i ? ", " : "") + std::string(cases[i].column);
  sql += " FROM typed_cells ORDER BY id";
  for (int run = 0; run < 2; ++run) {
    std::vector<std::vector<std::pair<K, std::string>>> rows;
    orm::Error e = db().Query(sql, {}, [&](orm::Row row) -> orm::Error {
      auto& got = rows.emplace_back();
      for (const orm::Cell& c : row) got.emplace_back(c.kind, CellText(c));
      return {};
    });
    ASSERT_FALSE(e) << e.message();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(rows[0][i].first, c.kind) << c.column << ", run " << run;
      EXPECT_EQ(rows[0][i].second, c.first) << c.column << ", run " << run;
      EXPECT_EQ(rows[1][i].second, c.second) << c.column << ", row 2, run " << run;
    }
  }
}

class Unwind : public OrmTest {
 protected:
  std::string Cell(const std::string& sql) { return tdb_.QueryValue(sql); }
  // No connection is still handed out.
  void ExpectAllReturned() {
    auto stats = db().Stats();
    EXPECT_EQ(stats.open, stats.idle);
  }
};

TEST_F(Unwind, AThrowInATransactionRollsBackAndReleasesTheRowLocks) {
  db().SetPoolLimits(2, 2);
  Widget w;
  w.ProjectId = 1;
  w.Name = "before";
  ASSERT_FALSE(db().Insert(w));
  const std::string id = std::to_string(w.ID);

  EXPECT_THROW(db().Transaction([&](orm::Session& tx) -> orm::Error {
                 if (orm::Error e = tx.Exec("UPDATE widget SET name = 'inside' WHERE id = ?", {w.ID})) return e;
                 throw std::runtime_error("the function failed");
               }),
               std::runtime_error);
  ASSERT_NO_FATAL_FAILURE(ExpectAllReturned());
  EXPECT_EQ(Cell("SELECT name FROM widget WHERE id = " + id), "before");
  // Another connection takes the row's lock at once.
  EXPECT_EQ(tdb_.Execute("SET SESSION innodb_lock_wait_timeout = 1"), "");
  EXPECT_EQ(tdb_.Execute("UPDATE widget SET weight = 9 WHERE id = " + id), "");
}

TEST_F(Unwind, AThrowInARowCallbackReturnsAUsableConnection) {
  db().SetPoolLimits(1, 1);
  std::vector<Widget> ws(3);
  for (auto& w : ws) w.ProjectId = 1;
  ASSERT_FALSE(db().Insert(ws));
  orm::RowFn throwing = [](orm::Row) -> orm::Error { throw std::runtime_error("the callback failed"); };

  EXPECT_THROW(db().Query("SELECT id FROM widget", {}, throwing), std::runtime_error);
  ExpectAllReturned();
  ASSERT_EQ(db().Stats().open - db().Stats().idle, 0);  // else the next call waits forever
  std::int64_t n = 0;
  ASSERT_FALSE(db().QueryNumber("SELECT COUNT(*) FROM widget", {}, n));  // the result was freed
  EXPECT_EQ(n, 3);

  // Inside a transaction: the throw passes the work, which is rolled back.
  EXPECT_THROW(db().Transaction([&](orm::Session& tx) -> orm::Error {
                 if (orm::Error e = tx.Exec("DELETE FROM widget WHERE id = ?", {ws[0].ID})) return e;
                 return tx.Query("SELECT id FROM widget", {}, throwing);
               }),
               std::runtime_error);
  ASSERT_EQ(db().Stats().open - db().Stats().idle, 0);
  ASSERT_FALSE(db().QueryNumber("SELECT COUNT(*) FROM widget", {}, n));
  EXPECT_EQ(n, 3);
}

class IdleConnections : public OrmTest {
 protected:
  // Holds `n` connections at once: each transaction holds one while the next begins.
  orm::Error Nest(int n) {
    return db().Transaction([&](orm::Session& tx) -> orm::Error {
      int one = 0;
      if (orm::Error e = tx.QueryNumber("SELECT 1", {}, one)) return e;
      return n > 1 ? Nest(n - 1) : orm::Error{};
    });
  }
  void ExpectPool(int open, int idle, const char* when) {
    const auto stats = db().Stats();
    EXPECT_EQ(stats.open, open) << when;
    EXPECT_EQ(stats.idle, idle) << when;
  }
};

// Closing the idle connections keeps as many as asked and leaves those in
// use alone; the pool opens connections again as they are needed.
TEST_F(IdleConnections, ClosingKeepsAFewLeavesTheBusyOnesAndThePoolOpensAgain) {
  db().SetPoolLimits(8, 8);
  ASSERT_FALSE(Nest(5));
  ExpectPool(5, 5, "after five at once");
  ASSERT_FALSE(db().Transaction([&](orm::Session& tx) -> orm::Error {
    EXPECT_EQ(db().CloseIdle(2), 2);
    ExpectPool(3, 2, "one held, two kept");
    int n = 0;
    orm::Error e = tx.QueryNumber("SELECT 7", {}, n);  // the held one still works
    EXPECT_EQ(n, 7);
    return e;
  }));
  EXPECT_EQ(db().CloseIdle(0), 3);
  ExpectPool(0, 0, "all closed");
  EXPECT_EQ(db().CloseIdle(2), 0);
  ASSERT_FALSE(Nest(3));
  ExpectPool(3, 3, "opened again");
}

}  // namespace
}  // namespace morvane::test
