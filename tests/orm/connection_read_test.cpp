// What a connection reads from the server: answers that take longer than the
// read time limit, connections and statements killed while a statement waits,
// and results that arrive over many reads of the socket.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <mysql.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "orm/socket_read.hpp"

namespace morvane::test {
namespace {

class ConnectionRead : public OrmTest {
 protected:
  std::unique_ptr<orm::Db> OpenWith(const std::string& options) {
    orm::Options o = OrmOptions(tdb_);
    o.options = options;
    orm::Error err;
    auto db = orm::Db::Open(o, err);
    EXPECT_TRUE(db) << err.message();
    return db;
  }
};

// A statement that outlasts the read time limit fails with the connection's
// error; the broken connection is dropped, and the next statement gets a good one.
TEST_F(ConnectionRead, AnAnswerLaterThanTheReadTimeLimitFailsAndThePoolGoesOn) {
  auto db = OpenWith("readTimeout=1s");
  ASSERT_TRUE(db);
  std::int64_t n = 0;
  ASSERT_FALSE(db->QueryNumber("SELECT 1", {}, n));
  orm::Error e = db->QueryNumber("SELECT SLEEP(4)", {}, n);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.server_errno(), 2013u) << e.message();
  EXPECT_EQ(e.message(), "Lost connection to server during query");
  EXPECT_EQ(db->Stats().open, 0);
  ASSERT_FALSE(db->QueryNumber("SELECT 7", {}, n));
  EXPECT_EQ(n, 7);
  // An answer within the limit is read in full.
  ASSERT_FALSE(db->QueryNumber("SELECT SLEEP(0.2) + 5", {}, n));
  EXPECT_EQ(n, 5);
}

// Killed from another session while it waits: the statement or the whole
// connection, with and without a read time limit.
TEST_F(ConnectionRead, AKillWhileAStatementWaitsGivesTheServersError) {
  struct Case {
    const char* options;
    const char* kill;
    unsigned server_errno;
    const char* message;
    bool connection_kept;
  };
  const Case cases[] = {
      {"", "KILL QUERY", 1317, "Query execution was interrupted", true},
      {"readTimeout=30s", "KILL QUERY", 1317, "Query execution was interrupted", true},
      {"", "KILL CONNECTION", 2013, "Lost connection to server during query", false},
      {"readTimeout=30s", "KILL CONNECTION", 2013, "Lost connection to server during query", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.kill);
    auto db = OpenWith(c.options);
    ASSERT_TRUE(db);
    auto killer = OpenWith("");
    ASSERT_TRUE(killer);
    std::int64_t id = 0;
    orm::Error waited;
    std::int64_t after = -1;
    orm::Error tx = db->Transaction([&](orm::Session& s) -> orm::Error {
      if (orm::Error e = s.QueryNumber("SELECT CONNECTION_ID()", {}, id)) return e;
      std::thread kill([&] {
        // Wait until the statement runs, then kill it.
        for (int i = 0; i < 200; ++i) {
          std::int64_t running = 0;
          killer->QueryNumber("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ? AND INFO LIKE 'SELECT SLEEP%'",
                              {id}, running);
          if (running) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        killer->Exec(std::string(c.kill) + " " + std::to_string(id));
      });
      std::int64_t n = 0;
      waited = s.QueryNumber("SELECT SLEEP(60)", {}, n);
      kill.join();
      if (c.connection_kept) s.QueryNumber("SELECT 9", {}, after);
      return {};
    });
    if (waited && waited.server_errno() == 0) {
      ADD_FAILURE() << waited.message();
      continue;
    }
    // SLEEP interrupted by KILL QUERY returns 1 rather than an error on some
    // servers: either way the statement ends and the connection stays usable.
    if (c.connection_kept) {
      EXPECT_EQ(after, 9);
    } else {
      ASSERT_TRUE(waited);
      EXPECT_EQ(waited.server_errno(), c.server_errno) << waited.message();
      EXPECT_EQ(waited.message(), c.message);
      std::int64_t n = 0;
      ASSERT_FALSE(db->QueryNumber("SELECT 8", {}, n));
      EXPECT_EQ(n, 8);
    }
    (void)tx;
  }
}

// Rows far beyond one read of the socket: long texts, many rows, NULLs and
// dates between them, read the same on every run of the kept statement.
TEST_F(ConnectionRead, ResultsOverManyReadsArriveWhole) {
  ASSERT_EQ(tdb_.Execute("CREATE TABLE wide_rows (id INT PRIMARY KEY, body LONGTEXT NULL, at DATETIME NULL)"), "");
  ASSERT_EQ(tdb_.Execute("INSERT INTO wide_rows SELECT seq, IF(seq % 7 = 0, NULL, REPEAT(CHAR(65 + seq % 26), seq * 37)),"
                         " IF(seq % 5 = 0, NULL, '2024-02-29 23:59:58') FROM seq_1_to_600"),
            "");
  for (int run = 0; run < 3; ++run) {
    std::size_t rows = 0, bytes = 0;
    bool ok = true;
    orm::Error e = db().Query("SELECT id, body, at FROM wide_rows WHERE id >= ? ORDER BY id", {1}, [&](orm::Row r) -> orm::Error {
      const std::int64_t id = r[0].Int();
      ++rows;
      if (id % 7 == 0) ok = ok && r[1].IsNull();
      else {
        const std::string want(static_cast<std::size_t>(id * 37), static_cast<char>('A' + id % 26));
        ok = ok && r[1].Text() == want;
        bytes += want.size();
      }
      if (id % 5 == 0) ok = ok && r[2].IsNull();
      else ok = ok && r[2].Text() == "2024-02-29 23:59:58";
      return {};
    });
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(rows, 600u) << "run " << run;
    EXPECT_GT(bytes, 5'000'000u);
    EXPECT_TRUE(ok) << "run " << run;
  }
}

// Blocking reads are used only where they keep the connector's waits: a plain
// socket in blocking mode whose receive time limit is the read time limit.
TEST_F(ConnectionRead, BlockingReadsOnlyWhereTheSocketKeepsTheReadTimeLimit) {
  struct Case {
    const char* what;
    unsigned read_timeout;  // seconds, 0 for none
    bool non_blocking;      // the socket set non-blocking after connecting
    int socket_limit_s;     // the socket's receive limit set after connecting, -1 to leave it
    bool used;
  };
  const Case cases[] = {
      {"no read time limit", 0, false, -1, true},
      {"a read time limit", 3, false, -1, true},
      {"a non-blocking socket", 3, true, -1, false},
      {"a socket limit other than the read limit", 3, false, 7, false},
      {"a socket limit without a read limit", 0, false, 2, false},
  };
  const orm::Options o = OrmOptions(tdb_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MYSQL* my = mysql_init(nullptr);
    ASSERT_TRUE(my);
    if (c.read_timeout) mysql_optionsv(my, MYSQL_OPT_READ_TIMEOUT, &c.read_timeout);
    ASSERT_TRUE(mysql_real_connect(my, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                                   nullptr, 0))
        << mysql_error(my);
    const int fd = static_cast<int>(mysql_get_socket(my));
    if (c.non_blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (c.socket_limit_s >= 0) {
      timeval tv{c.socket_limit_s, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    EXPECT_EQ(orm::UseBlockingReads(my), c.used);
    if (c.non_blocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Either way the connection reads its answers.
    ASSERT_EQ(mysql_query(my, "SELECT 40 + 2"), 0) << mysql_error(my);
    MYSQL_RES* res = mysql_store_result(my);
    ASSERT_TRUE(res);
    MYSQL_ROW row = mysql_fetch_row(res);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row[0], "42");
    mysql_free_result(res);
    mysql_close(my);
  }
  EXPECT_FALSE(orm::UseBlockingReads(nullptr));
}

}  // namespace
}  // namespace morvane::test
