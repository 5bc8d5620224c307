#include "orm/db.hpp"
#include "orm/mysql_time.hpp"
#include "orm/socket_read.hpp"
#include "orm/write_observer.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>


namespace morvane::orm {

// ---------------------------------------------------------------- connections

struct Stmt;

// Prepared statements kept per connection. The server counts every prepared
// statement of every connection against one limit (max_prepared_stmt_count,
// 16382 by default), so each connection keeps only its most recently used
// texts: a pool of 100 connections stays far below the limit whatever texts
// the code sends.
inline constexpr std::size_t kMaxCachedStatements = 64;

class Conn {
 public:
  MYSQL* my = nullptr;
  std::chrono::steady_clock::time_point idle_since;
  // Session::ConnectionTag: what the caller keeps with this server connection.
  std::uint64_t tag = 0;

  ~Conn();
  // The kept statement of a text, now the most recently used; null when none.
  Stmt* Find(std::string_view sql);
  // Keeps a statement, closing the least recently used one beyond the limit.
  void Keep(std::string_view sql, Stmt* st);
  void Forget(std::string_view sql);

 private:
  using Entry = std::pair<std::string, Stmt*>;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;  // views into order_
};

namespace {

std::atomic<WriteObserver> write_observer{nullptr};
// The tables written by the transaction that this thread runs, if any. Other
// statements of the thread meanwhile are counted in too, which only tells the
// observer once more than needed.
thread_local std::vector<std::string>* transaction_written = nullptr;

// Takes the pool's lock. Every statement of every thread takes it twice (for
// its connection and to give it back) and holds it for a few hundred
// nanoseconds; a thread that finds it taken tries again a few times before it
// sleeps, since sleeping in the kernel and being woken by the holder (a futex
// call on each side, and a switch) takes far longer than the holder's turn.
std::unique_lock<std::mutex> LockPool(std::mutex& mu) {
  constexpr int kTries = 32;
  for (int i = 0; i < kTries; ++i) {
    if (mu.try_lock()) return std::unique_lock<std::mutex>(mu, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  return std::unique_lock<std::mutex>(mu);
}

bool Lost(unsigned e) { return e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST || e == CR_CONNECTION_ERROR; }

// The errors of a statement stopped at its time limit: MariaDB's
// ER_STATEMENT_TIMEOUT and MySQL's ER_QUERY_TIMEOUT.
bool TimedOut(unsigned e) { return e == 1969 || e == 3024; }

bool IsWordChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}

// An ASCII letter in upper case, any other byte as it is: SQL keywords are
// ASCII, and the locale's toupper, a call per byte, cost every statement a
// few microseconds of its text's scan.
constexpr char AsciiUpper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Whether the text holds the word (an upper-case ASCII word, compared
// without regard to case).
bool HasWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (AsciiUpper(text[i]) != word[0]) continue;
    bool same = true;
    for (std::size_t k = 1; k < word.size() && same; ++k) same = AsciiUpper(text[i + k]) == word[k];
    if (!same) continue;
    if ((i == 0 || !IsWordChar(text[i - 1])) && (i + word.size() == text.size() || !IsWordChar(text[i + word.size()])))
      return true;
  }
  return false;
}

// The offset just after a leading SELECT keyword (after white space and
// opening parentheses), or npos when the statement is no read.
std::size_t AfterSelect(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  if (sql.size() - i < 6) return std::string_view::npos;
  for (std::size_t k = 0; k < 6; ++k) {
    if (AsciiUpper(sql[i + k]) != "SELECT"[k]) return std::string_view::npos;
  }
  if (i + 6 < sql.size() && IsWordChar(sql[i + 6])) return std::string_view::npos;
  return i + 6;
}

// Whether the statement is a read that matches a regular expression.
bool PatternRead(std::string_view sql) {
  return AfterSelect(sql) != std::string_view::npos && (HasWord(sql, "REGEXP") || HasWord(sql, "RLIKE"));
}

unsigned DurationSeconds(std::string_view v) {
  unsigned n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  std::string_view unit(r.ptr, v.data() + v.size() - r.ptr);
  if (unit == "ms") return std::max(1u, n / 1000);
  if (unit == "m") return n * 60;
  if (unit == "h") return n * 3600;
  return n;
}

}  // namespace

class Pool {
 public:
  explicit Pool(Options o) : opt(std::move(o)) {}
  ~Pool() {
    for (Conn* c : idle) delete c;
  }

  Conn* Connect(Error& err) {
    auto c = std::make_unique<Conn>();
    c->my = mysql_init(nullptr);
    if (!c->my) { err = {Error::Code::kConnection, "out of memory"}; return nullptr; }
    std::string charset = "utf8mb4";
    unsigned connect_timeout = 10, read_timeout = 0, write_timeout = 0;
    std::string_view rest = opt.options;
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view kv = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "charset") charset = std::string(v.substr(0, v.find(',')));
      else if (k == "timeout") connect_timeout = DurationSeconds(v);
      else if (k == "readTimeout") read_timeout = DurationSeconds(v);
      else if (k == "writeTimeout") write_timeout = DurationSeconds(v);
    }
    mysql_optionsv(c->my, MYSQL_SET_CHARSET_NAME, charset.c_str());
    mysql_optionsv(c->my, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    if (read_timeout) mysql_optionsv(c->my, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    if (write_timeout) mysql_optionsv(c->my, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
    if (!mysql_real_connect(c->my, opt.host.c_str(), opt.user.c_str(), opt.password.c_str(),
                            opt.database.empty() ? nullptr : opt.database.c_str(), opt.port, nullptr, 0)) {
      err = {Error::Code::kConnection, mysql_error(c->my), mysql_errno(c->my)};
      return nullptr;
    }
    UseBlockingReads(c->my);
    if (flavour.load() == Flavour::kUnknown) {
      const char* info = mysql_get_server_info(c->my);
      flavour = info != nullptr && std::strstr(info, "MariaDB") != nullptr ? Flavour::kMariaDB : Flavour::kMySQL;
    }
    return c.release();
  }

  // The statement under the regexp time limit when it is a read that matches
  // a regular expression: the text in `out`, and true; false (out untouched)
  // for any other statement or without a limit.
  bool TimeLimited(std::string_view sql, std::string& out) const {
    const long long ms = regexp_limit_ms.load(std::memory_order_relaxed);
    if (ms <= 0) return false;
    if (!PatternRead(sql)) return false;
    const std::size_t select = AfterSelect(sql);
    if (flavour.load() == Flavour::kMySQL) {
      out.assign(sql.substr(0, select));
      out += " /*+ MAX_EXECUTION_TIME(" + std::to_string(ms) + ") */";
      out += sql.substr(select);
      return true;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", ms / 1000, ms % 1000);
    out = "SET STATEMENT max_statement_time=";
    out += seconds;
    out += " FOR ";
    out += sql;
    return true;
  }

  // An idle connection, else a new one (waiting at the open limit). With
  // `tag`, an idle one whose tag it is comes first.
  Conn* Acquire(Error& err, bool overflow = false, std::optional<std::uint64_t> tag = std::nullopt) {
    // The clock is read outside the lock, which every statement passes.
    auto now = std::chrono::steady_clock::now();
    std::unique_lock lock = LockPool(mu);
    for (;;) {
      if (!idle.empty()) {
        // The connection this thread gave back last, when it is still idle:
        // each thread and the server's thread of its connection keep working
        // as a pair, rather than every statement waking another server thread.
        auto pick = idle.end() - 1;
        if (last_released != *pick) {
          auto mine = std::find(idle.begin(), idle.end(), last_released);
          if (mine != idle.end()) pick = mine;
        }
        // A caller that asks for a tag gets a connection with that tag before
        // that: what the tag stands for (a state of the connection) costs a
        // statement to make again. When none has it, the one given back
        // longest ago (idle is in the order of release), whose state is the
        // least likely to be asked for next: callers of two tags in turn
        // would otherwise take each other's. There are few idle connections
        // (max_idle).
        if (tag && (*pick)->tag != *tag) {
          auto fits = std::find_if(idle.rbegin(), idle.rend(), [&](const Conn* c) { return c->tag == *tag; });
          pick = fits != idle.rend() ? std::prev(fits.base()) : idle.begin();
        }
        Conn* c = *pick;
        idle.erase(pick);
        // A connection idle for long may have been closed by the server
        // (wait_timeout): check it before use rather than fail a statement.
        if (now - c->idle_since > std::chrono::seconds(60)) {
          lock.unlock();
          bool alive = mysql_ping(c->my) == 0;
          lock.lock();
          if (!alive) {
            --open;
            lock.unlock();
            delete c;
            lock.lock();
            continue;
          }
        }
        return c;
      }
      if (overflow || opt.max_open <= 0 || open < opt.max_open) break;
      cv.wait(lock);
      now = std::chrono::steady_clock::now();
    }
    ++open;
    lock.unlock();
    Conn* c = Connect(err);
    if (!c) {
      lock.lock();
      --open;
      cv.notify_one();
    }
    return c;
  }

  // Replaces a connection the server dropped by a new one in the same slot. When
  // no new one can be made the slot is given up (waiters may open their own)
  // and `c` is null.
  bool Reconnect(Conn*& c, Error& err) {
    delete c;
    c = Connect(err);
    if (c) return true;
    std::lock_guard lock(mu);
    --open;
    cv.notify_one();
    return false;
  }

  void Release(Conn* c, bool broken) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock = LockPool(mu);
    if (!broken && opt.max_idle > 0 && static_cast<int>(idle.size()) < opt.max_idle) {
      c->idle_since = now;
      idle.push_back(c);
      last_released = c;
      c = nullptr;
    } else {
      --open;
    }
    cv.notify_one();
    lock.unlock();
    delete c;
  }

  // Takes the idle connections but the `keep` given back last out of the
  // pool, to be closed by the caller outside the lock. Called with `mu` held.
  std::vector<Conn*> TakeIdleBeyond(int keep) {
    std::vector<Conn*> taken;
    const std::size_t kept = static_cast<std::size_t>(std::max(0, keep));
    if (idle.size() > kept) {
      const auto end = idle.end() - static_cast<std::ptrdiff_t>(kept);
      taken.assign(idle.begin(), end);
      idle.erase(idle.begin(), end);
      open -= static_cast<int>(taken.size());
      // Waiters at the open limit may open connections of their own now.
      cv.notify_all();
    }
    return taken;
  }

  void Trace(const TraceEvent& e) {
    if (trace) trace(e);
  }

  // The connection that this thread gave back to a pool last; compared with
  // the idle connections only, never used through.
  static inline thread_local const Conn* last_released = nullptr;

  Options opt;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Conn*> idle;
  int open = 0;
  TraceHook trace;
  // Which server the pool speaks to, told by its first connection: the two
  // write a statement time limit differently.
  enum class Flavour { kUnknown, kMariaDB, kMySQL };
  std::atomic<Flavour> flavour{Flavour::kUnknown};
  std::atomic<long long> regexp_limit_ms{opt.regexp_time_limit.count()};
};

// ---------------------------------------------------------------- cells

std::int64_t Cell::Int() const {
  switch (kind) {
    case Kind::kInt: return i;
    case Kind::kUInt: return static_cast<std::int64_t>(u);
    case Kind::kDouble: return static_cast<std::int64_t>(d);
    case Kind::kText: { std::int64_t v = 0; std::from_chars(text.data(), text.data() + text.size(), v); return v; }
    case Kind::kTime: return time.unix;
    case Kind::kNull: break;
  }
  return 0;
}

std::uint64_t Cell::UInt() const {
  switch (kind) {
    case Kind::kUInt: return u;
    case Kind::kInt: return static_cast<std::uint64_t>(i);
    case Kind::kDouble: return static_cast<std::uint64_t>(d);
    case Kind::kText: { std::uint64_t v = 0; std::from_chars(text.data(), text.data() + text.size(), v); return v; }
    case Kind::kTime: return static_cast<std::uint64_t>(time.unix);
    case Kind::kNull: break;
  }
  return 0;
}

double Cell::Double() const {
  switch (kind) {
    case Kind::kDouble: return d;
    case Kind::kInt: return static_cast<double>(i);
    case Kind::kUInt: return static_cast<double>(u);
    case Kind::kText: return std::strtod(std::string(text).c_str(), nullptr);
    case Kind::kTime: return static_cast<double>(time.unix);
    case Kind::kNull: break;
  }
  return 0;
}

std::string Cell::Text() const {
  switch (kind) {
    case Kind::kText: return std::string(text);
    case Kind::kInt: return std::to_string(i);
    case Kind::kUInt: return std::to_string(u);
    case Kind::kDouble: { char b[64]; auto r = std::to_chars(b, b + sizeof b, d); return std::string(b, r.ptr); }
    case Kind::kTime: {
      if (!time.valid) return "";
      std::string s = time.Rfc3339();
      s[10] = ' ';
      s.pop_back();
      return s;
    }
    case Kind::kNull: break;
  }
  return "";
}

// ---------------------------------------------------------------- statements

void ToMysqlTime(const DateTime& t, MYSQL_TIME& m) {
  std::memset(&m, 0, sizeof m);
  int y, mo, d, h, mi, s;
  UnixToCivil(t.unix, y, mo, d, h, mi, s);
  m.year = static_cast<unsigned>(y);
  m.month = static_cast<unsigned>(mo);
  m.day = static_cast<unsigned>(d);
  m.hour = static_cast<unsigned>(h);
  m.minute = static_cast<unsigned>(mi);
  m.second = static_cast<unsigned>(s);
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
}


namespace {

// Rewrites list placeholders: "IN (?)" with three values becomes "IN (?,?,?)",
// "IN ?" becomes "IN (?,?,?)", an empty list gives NULL. Placeholders inside
// quotes are not placeholders.
Error Expand(std::string_view sql, std::span<const Value> args, std::string& out, std::vector<const Value*>& flat) {
  bool any_list = false;
  for (const auto& a : args) any_list |= a.IsList();
  size_t used = 0;
  out.clear();
  if (any_list) out.reserve(sql.size() + 16);
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      if (any_list) out += c;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      if (any_list) out += c;
      continue;
    }
    if (c != '?') {
      if (any_list) out += c;
      continue;
    }
    if (used >= args.size()) return Error::Invalid("more placeholders than values in: " + std::string(sql));
    const Value& a = args[used++];
    if (!a.IsList()) {
      flat.push_back(&a);
      if (any_list) out += '?';
      continue;
    }
    const auto& list = std::get<Value::List>(a.v);
    size_t b = i;
    while (b > 0 && sql[b - 1] == ' ') --b;
    size_t e = i + 1;
    while (e < sql.size() && sql[e] == ' ') ++e;
    bool parens = b > 0 && sql[b - 1] == '(' && e < sql.size() && sql[e] == ')';
    if (!parens) out += '(';
    if (list.empty()) out += "NULL";
    for (size_t k = 0; k < list.size(); ++k) {
      if (list[k].IsList()) return Error::Invalid("a list inside a list");
      out += k ? ",?" : "?";
      flat.push_back(&list[k]);
    }
    if (!parens) out += ')';
  }
  if (used != args.size()) return Error::Invalid("more values than placeholders in: " + std::string(sql));
  if (!any_list) out.clear();
  return {};
}

// How a result column's values are read from the binary row: as the
// integer, floating-point or date-time the protocol sends, as the text or
// bytes it sends (strings, blobs, decimals, bits, JSON: a length and the
// bytes), or, for the few types whose text the connector writes (DATE,
// TIME), through the connector's own conversion into a text buffer.
struct ResultColumn {
  enum class As : std::uint8_t { kInt8, kInt16, kInt32, kInt64, kFloat, kDouble, kTime, kBytes, kConverted };
  As as = As::kBytes;
  bool is_unsigned = false;
  std::string buf;  // kConverted: the connector writes the text here
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Error StmtError(MYSQL_STMT* s) { return {Error::Code::kServer, mysql_stmt_error(s), mysql_stmt_errno(s)}; }

}  // namespace

// A prepared statement with its result buffers, kept per connection.
struct Stmt {
  MYSQL_STMT* s = nullptr;
  MYSQL_RES* meta = nullptr;  // null for statements without a result set
  std::vector<ResultColumn> cols;
  std::vector<MYSQL_BIND> rb;  // the text buffers of the kConverted columns
  std::vector<MYSQL_FIELD> fields;  // as described, for the connector's conversions
  std::vector<Cell> cells;
  // The values the text takes when none is a list, as Expand counts them: a
  // kept statement run again with as many values needs no look at its text.
  std::size_t placeholders = 0;
  // What the text writes (WrittenTable), worked out at its first run: -1 not
  // yet, 0 nothing, 1 the table at [table_at, table_at + table_len) of the text.
  std::int8_t writes = -1;
  // Whether the text that the statement was prepared for (before any time
  // limit was put around it) is a read that matches a regular expression
  // (PatternRead): 1 yes, 0 no.
  std::int8_t pattern = 1;
  std::uint32_t table_at = 0;
  std::uint32_t table_len = 0;

  // WrittenTable of the statement's text `sql`, remembered.
  std::optional<std::string_view> Written(std::string_view sql) {
    if (writes < 0) {
      std::optional<std::string_view> t = WrittenTable(sql);
      writes = t ? 1 : 0;
      if (t && !t->empty()) {
        table_at = static_cast<std::uint32_t>(t->data() - sql.data());
        table_len = static_cast<std::uint32_t>(t->size());
      }
    }
    if (!writes) return std::nullopt;
    return sql.substr(table_at, table_len);
  }

  ~Stmt() {
    if (meta) mysql_free_result(meta);
    if (s) mysql_stmt_close(s);
  }

  // Result columns from the statement's metadata, once per preparation (and
  // again should the server report another column count).
  void Describe() {
    if (meta) mysql_free_result(meta);
    meta = mysql_stmt_result_metadata(s);
    cols.clear();
    rb.clear();
    fields.clear();
    cells.clear();
    if (!meta) return;
    const unsigned nf = mysql_num_fields(meta);
    MYSQL_FIELD* described = mysql_fetch_fields(meta);
    fields.assign(described, described + nf);
    cols.resize(nf);
    rb.resize(nf);
    cells.resize(nf);
    for (unsigned k = 0; k < nf; ++k) cells[k].name = std::string_view(described[k].name, described[k].name_length);
    for (unsigned k = 0; k < nf; ++k) Classify(k);
  }

  // The way column `k` is read, from its field.
  void Classify(unsigned k) {
    ResultColumn& c = cols[k];
    const MYSQL_FIELD& field = fields[k];
    c.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    switch (field.type) {
      case MYSQL_TYPE_TINY: c.as = ResultColumn::As::kInt8; break;
      case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: c.as = ResultColumn::As::kInt16; break;
      case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: c.as = ResultColumn::As::kInt32; break;
      case MYSQL_TYPE_LONGLONG: c.as = ResultColumn::As::kInt64; break;
      case MYSQL_TYPE_FLOAT: c.as = ResultColumn::As::kFloat; break;
      case MYSQL_TYPE_DOUBLE: c.as = ResultColumn::As::kDouble; break;
      case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP: c.as = ResultColumn::As::kTime; break;
      case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: case MYSQL_TYPE_TIME: {
        c.as = ResultColumn::As::kConverted;
        c.buf.resize(64);
        MYSQL_BIND& b = rb[k];
        std::memset(&b, 0, sizeof b);
        b.is_null = &c.is_null;
        b.error = &c.error;
        b.length = &c.length;
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.buf.data();
        b.buffer_length = c.buf.size();
        break;
      }
      default: c.as = ResultColumn::As::kBytes; break;
    }
  }

  // The types an execution reports (`executed`, the connector's fields of
  // the statement): a result column may change its type with the values
  // bound ("SELECT ? + ?"), as the connector's own reading follows.
  void Follow(const MYSQL_FIELD* executed) {
    if (!executed) return;
    for (unsigned k = 0; k < fields.size(); ++k) {
      MYSQL_FIELD& f = fields[k];
      const MYSQL_FIELD& e = executed[k];
      if (f.type == e.type && f.flags == e.flags && f.decimals == e.decimals) continue;
      f.type = e.type;
      f.flags = e.flags;
      f.decimals = e.decimals;
      f.length = e.length;
      f.charsetnr = e.charsetnr;
      Classify(k);
    }
  }

  // Reads column `k` of the row being fetched into its cell, and moves `row`
  // past it (the connector's result callback: `row` is null for NULL). Texts
  // refer to the connector's packet buffer, which holds the row until the
  // next fetch.
  void ReadColumn(unsigned k, unsigned char** row) {
    Cell& cell = cells[k];
    if (!row) {
      cell.kind = Cell::Kind::kNull;
      cell.text = {};
      return;
    }
    ResultColumn& c = cols[k];
    unsigned char* p = *row;
    auto integer = [&](auto raw) {
      std::memcpy(&raw, p, sizeof raw);
      p += sizeof raw;
      using Signed = std::make_signed_t<decltype(raw)>;
      if (c.is_unsigned) {
        cell.kind = Cell::Kind::kUInt;
        cell.u = raw;
      } else {
        cell.kind = Cell::Kind::kInt;
        cell.i = static_cast<Signed>(raw);
      }
    };
    switch (c.as) {
      case ResultColumn::As::kInt8: integer(std::uint8_t{}); break;
      case ResultColumn::As::kInt16: integer(std::uint16_t{}); break;
      case ResultColumn::As::kInt32: integer(std::uint32_t{}); break;
      case ResultColumn::As::kInt64: integer(std::uint64_t{}); break;
      case ResultColumn::As::kFloat: {
        float f;
        std::memcpy(&f, p, sizeof f);
        p += sizeof f;
        cell.kind = Cell::Kind::kDouble;
        cell.d = static_cast<double>(f);
        break;
      }
      case ResultColumn::As::kDouble:
        std::memcpy(&cell.d, p, sizeof cell.d);
        p += sizeof cell.d;
        cell.kind = Cell::Kind::kDouble;
        break;
      case ResultColumn::As::kTime: {
        // A length (0, 4, 7 or 11), then the year (2 bytes), month, day, and
        // with 7 or more hour, minute, second (and microseconds, dropped).
        const unsigned n = *p++;
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (n >= 4) {
          year = static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
          month = p[2];
          day = p[3];
        }
        if (n >= 7) {
          hour = p[4];
          minute = p[5];
          second = p[6];
        }
        p += n;
        cell.kind = Cell::Kind::kTime;
        cell.time = DateTime{};
        if (year == 0 && month == 0 && day == 0) break;  // zero date: NULL date-time
        cell.time = DateTime::FromUnix(CivilToUnix(static_cast<int>(year), static_cast<int>(month),
                                                   static_cast<int>(day), static_cast<int>(hour),
                                                   static_cast<int>(minute), static_cast<int>(second)));
        break;
      }
      case ResultColumn::As::kBytes: {
        // A length of one byte below 251 (texts up to 250 bytes), else the
        // connector reads the longer forms.
        unsigned long n = *p;
        if (n < 251) {
          ++p;
        } else {
          n = mysql_net_field_length(row);
          p = *row;
        }
        cell.kind = Cell::Kind::kText;
        cell.text = std::string_view(reinterpret_cast<const char*>(p), n);
        p += n;
        break;
      }
      case ResultColumn::As::kConverted:
        // The connector's conversion moves `row` itself.
        mysql_ps_fetch_functions[fields[k].type].func(&rb[k], &fields[k], row);
        cell.kind = Cell::Kind::kText;
        cell.text = std::string_view(c.buf.data(), std::min<std::size_t>(c.length, c.buf.size()));
        return;
    }
    *row = p;
  }

  static void ReadColumnOf(void* stmt, unsigned k, unsigned char** row) { static_cast<Stmt*>(stmt)->ReadColumn(k, row); }
};

Conn::~Conn() {
  for (auto& [_, st] : order_) delete st;
  if (my) mysql_close(my);
}

Stmt* Conn::Find(std::string_view sql) {
  auto it = by_text_.find(sql);
  if (it == by_text_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void Conn::Keep(std::string_view sql, Stmt* st) {
  order_.emplace_front(std::string(sql), st);
  by_text_[order_.front().first] = order_.begin();
  while (order_.size() > kMaxCachedStatements) {
    by_text_.erase(order_.back().first);
    delete order_.back().second;
    order_.pop_back();
  }
}

void Conn::Forget(std::string_view sql) {
  auto it = by_text_.find(sql);
  if (it == by_text_.end()) return;
  auto entry = it->second;
  by_text_.erase(it);
  delete entry->second;
  order_.erase(entry);
}

namespace {

// A pool connection held for one statement: given back (or dropped when
// broken) however the statement ends, a throwing row function included.
struct Lease {
  Pool& pool;
  Conn* conn = nullptr;
  bool broken = false;
  ~Lease() {
    if (conn) pool.Release(conn, broken);
  }
};

// One use of a prepared statement: a result left unread (a row function threw)
// is freed so that the connection can run its next statement; a statement
// that is not kept is closed.
struct StmtUse {
  Stmt* st = nullptr;
  bool owned = false;
  bool reading = false;
  ~StmtUse() {
    if (!st) return;
    if (reading) {
      mysql_stmt_free_result(st->s);
      mysql_stmt_reset(st->s);
    }
    if (owned) delete st;
  }
};

}  // namespace

Error Session::Run(std::string_view sql_in, std::span<const Value> args, const RowFn* on_row, ExecResult* result,
                   const std::source_location& where, bool empty_is_not_found) {
  // Local state only: the trace hook may run statements of its own.
  // Without lists the values are bound as given; the text is looked at only
  // when it is not yet prepared with as many placeholders (Expand's check).
  const bool any_list = std::any_of(args.begin(), args.end(), [](const Value& a) { return a.IsList(); });
  std::string expanded;
  std::vector<const Value*> flat;
  if (any_list) {
    flat.reserve(args.size());
    if (Error e = Expand(sql_in, args, expanded, flat)) return e;
  }
  bool checked = any_list;
  auto check = [&]() -> Error {
    checked = true;
    std::string unused;
    std::vector<const Value*> values;
    return Expand(sql_in, args, unused, values);
  };
  std::string_view sql = expanded.empty() ? sql_in : std::string_view(expanded);
  const std::size_t n = any_list ? flat.size() : args.size();

  // A text with an expanded IN list differs with the list's length: such
  // statements are closed after use instead of being kept, unless every list
  // holds at most one value (one text per statement, e.g. a single issue's
  // look-up among a page's).
  bool keep = expanded.empty();
  if (!keep) {
    keep = std::all_of(args.begin(), args.end(),
                       [](const Value& a) { return !a.IsList() || std::get<Value::List>(a.v).size() <= 1; });
  }

  // The clock is read for the trace hook only.
  const bool timed = static_cast<bool>(pool_->trace);
  const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  std::int64_t rows = -1;
  Error err;
  std::optional<std::string_view> writes;  // WrittenTable(sql), when the kept statement told it
  bool writes_known = false;
  std::string limited;  // the text under the regexp time limit, when it applies
  bool time_limited = false;
  {
    Lease lease{*pool_};
    Conn* conn = pinned_;
    if (!conn) conn = lease.conn = pool_->Acquire(err, overflow_);
    if (!conn && !checked)
      if (Error e = check()) return e;
    bool& broken = lease.broken;
    StmtUse use;
    // A read of the users' regular expressions runs under the time limit. A
    // statement kept under its own text that matches none needs no look at
    // the text for it: the scan of a long column list cost every statement.
    const std::string_view own_text = sql;
    if (Stmt* kept = keep && conn ? conn->Find(sql) : nullptr; kept && kept->pattern == 0) {
      use.st = kept;
      if (!checked && use.st->placeholders != n)
        if (Error e = check()) return e;
    } else {
      time_limited = conn && pool_->TimeLimited(sql, limited);
      if (time_limited) sql = limited;
    }
    for (int attempt = 0; conn && attempt < 2 && !use.st; ++attempt) {
      if (keep && (use.st = conn->Find(sql))) {
        if (!checked && use.st->placeholders != n)
          if (Error e = check()) return e;
        break;
      }
      if (!checked)
        if (Error e = check()) return e;
      auto fresh = std::make_unique<Stmt>();
      fresh->s = mysql_stmt_init(conn->my);
      if (!fresh->s) { err = {Error::Code::kConnection, "out of memory"}; break; }
      if (mysql_stmt_prepare(fresh->s, sql.data(), sql.size()) != 0) {
        err = StmtError(fresh->s);
        // An idle connection the server closed meanwhile: nothing ran, so a
        // fresh connection may try once more. When that fails too the slot
        // is given up and the connection's error returned.
        if (Lost(err.server_errno()) && !pinned_ && attempt == 0) {
          fresh.reset();
          Error cerr;
          if (!pool_->Reconnect(lease.conn, cerr)) { err = cerr; conn = nullptr; break; }
          conn = lease.conn;
          err = {};
          continue;
        }
        broken = Lost(err.server_errno());
        break;
      }
      fresh->Describe();
      fresh->placeholders = n;
      fresh->pattern = PatternRead(own_text) ? 1 : 0;
      use.st = fresh.release();
      if (keep) conn->Keep(sql, use.st);
      else use.owned = true;
    }

    if (Stmt* st = use.st) {
      MYSQL_STMT* stmt = st->s;
      MYSQL_BIND small[16];
      std::vector<MYSQL_BIND> large;
      MYSQL_BIND* binds = small;
      if (n > 16) { large.resize(n); binds = large.data(); }
      std::vector<MYSQL_TIME> times;
      for (size_t k = 0; k < n; ++k) {
        MYSQL_BIND& b = binds[k];
        std::memset(&b, 0, sizeof b);
        const auto& v = (any_list ? *flat[k] : args[k]).v;
        switch (v.index()) {
          case 0: b.buffer_type = MYSQL_TYPE_NULL; break;
          case 1: b.buffer_type = MYSQL_TYPE_LONGLONG; b.buffer = const_cast<std::int64_t*>(&std::get<1>(v)); break;
          case 2: b.buffer_type = MYSQL_TYPE_LONGLONG; b.buffer = const_cast<std::uint64_t*>(&std::get<2>(v)); b.is_unsigned = 1; break;
          case 3: b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = const_cast<double*>(&std::get<3>(v)); break;
          case 4: {
            auto s = std::get<4>(v);
            b.buffer_type = MYSQL_TYPE_STRING; b.buffer = const_cast<char*>(s.data()); b.buffer_length = s.size();
            break;
          }
          case 5: {
            const auto& s = std::get<5>(v);
            b.buffer_type = MYSQL_TYPE_STRING; b.buffer = const_cast<char*>(s.data()); b.buffer_length = s.size();
            break;
          }
          case 6:
            if (times.capacity() == 0) times.reserve(n);
            ToMysqlTime(std::get<6>(v), times.emplace_back());
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &times.back();
            break;
          default: b.buffer_type = MYSQL_TYPE_NULL; break;
        }
      }
      if (mysql_stmt_param_count(stmt) != n) {
        err = Error::Invalid("the statement takes " + std::to_string(mysql_stmt_param_count(stmt)) + " values, " +
                             std::to_string(n) + " given");
      } else if ((n && mysql_stmt_bind_param(stmt, binds)) || mysql_stmt_execute(stmt)) {
        err = StmtError(stmt);
        broken = Lost(err.server_errno());
      } else if (mysql_stmt_field_count(stmt) > 0) {
        if (st->cols.size() != mysql_stmt_field_count(stmt)) st->Describe();
        const unsigned nf = static_cast<unsigned>(st->cols.size());
        rows = 0;
        use.reading = true;
        // Each row's columns come to the statement's cells through the
        // connector's result callback, straight from the row as the server
        // sent it: no result binding, no copy of a text into a buffer. The
        // cells keep their names (set with the description).
        if (nf) {
          st->Follow(stmt->fields);
          mysql_stmt_attr_set(stmt, STMT_ATTR_CB_USER_DATA, st);
          mysql_stmt_attr_set(stmt, STMT_ATTR_CB_RESULT, reinterpret_cast<void*>(&Stmt::ReadColumnOf));
        }
        while (!err) {
          int rc = mysql_stmt_fetch(stmt);
          if (rc == MYSQL_NO_DATA) break;
          if (rc == 1) {
            err = StmtError(stmt);
            // A server error while rows stream in (a statement time limit, a
            // killed query) is recorded on the connection, not the statement.
            if (err.server_errno() == 0 && mysql_errno(conn->my) != 0)
              err = {Error::Code::kServer, mysql_error(conn->my), mysql_errno(conn->my)};
            broken = Lost(err.server_errno());
            break;
          }
          ++rows;
          if (on_row && *on_row) {
            if (Error e = (*on_row)(Row(st->cells.data(), st->cells.size()))) err = e;
          }
        }
        use.reading = false;
        mysql_stmt_free_result(stmt);
        if (err) mysql_stmt_reset(stmt);
      } else {
        rows = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt));
        if (result) {
          result->affected = mysql_stmt_affected_rows(stmt);
          result->insert_id = mysql_stmt_insert_id(stmt);
        }
      }
      writes = st->Written(sql);
      writes_known = true;
      if (broken && !use.owned) {
        use.st = nullptr;
        conn->Forget(sql);
      }
    }
  }

  if (time_limited && err && TimedOut(err.server_errno())) {
    const long long ms = pool_->regexp_limit_ms.load(std::memory_order_relaxed);
    err = {Error::Code::kServer,
           "the read was stopped at its time limit of " + std::to_string(ms) +
               " ms: a regular expression of its conditions takes too long to match",
           err.server_errno()};
  }
  if (pool_->trace) {
    TraceEvent ev;
    ev.sql = sql;
    if (timed) ev.elapsed = std::chrono::steady_clock::now() - started;
    ev.rows = rows;
    Error not_found = Error::NotFound();
    ev.error = err ? &err : (empty_is_not_found && rows == 0) ? &not_found : nullptr;
    ev.where = where;
    pool_->Trace(ev);
  }
  if (WriteObserver observer = write_observer.load(std::memory_order_acquire)) {
    if (!writes_known) writes = WrittenTable(sql);
    if (std::optional<std::string_view> table = writes) {
      observer(*table);
      std::vector<std::string>* written = transaction_written;
      if (written && std::find(written->begin(), written->end(), *table) == written->end())
        written->emplace_back(*table);
    }
  }
  return err;
}

Error Session::Prepare(Sql sql) {
  Lease lease{*pool_};
  Error err;
  Conn* conn = pinned_;
  if (!conn) conn = lease.conn = pool_->Acquire(err, overflow_);
  if (!conn) return err;
  if (conn->Find(sql.text)) return {};
  auto fresh = std::make_unique<Stmt>();
  fresh->s = mysql_stmt_init(conn->my);
  if (!fresh->s) return {Error::Code::kConnection, "out of memory"};
  if (mysql_stmt_prepare(fresh->s, sql.text.data(), sql.text.size()) != 0) {
    err = StmtError(fresh->s);
    lease.broken = Lost(err.server_errno());
    return err;
  }
  fresh->Describe();
  fresh->placeholders = mysql_stmt_param_count(fresh->s);
  fresh->pattern = PatternRead(sql.text) ? 1 : 0;
  conn->Keep(sql.text, fresh.release());
  return {};
}

std::uint64_t Session::ConnectionId() const { return pinned_ ? mysql_thread_id(pinned_->my) : 0; }

std::uint64_t Session::ConnectionTag() const { return pinned_ ? pinned_->tag : 0; }

void Session::SetConnectionTag(std::uint64_t tag) {
  if (pinned_) pinned_->tag = tag;
}

Error Session::Exec(Sql sql, std::vector<Value> args, ExecResult* result) {
  return Run(sql.text, args, nullptr, result, sql.where);
}

Error Session::Query(Sql sql, std::vector<Value> args, const RowFn& on_row) {
  return Run(sql.text, args, &on_row, nullptr, sql.where);
}

Error Session::QueryValue(Sql sql, std::vector<Value> args, std::string& out, bool* is_null) {
  bool found = false;
  RowFn fn = [&](Row row) -> Error {
    if (!found && !row.empty()) {
      out = row[0].Text();
      if (is_null) *is_null = row[0].IsNull();
    }
    found = true;
    return {};
  };
  if (Error e = Run(sql.text, args, &fn, nullptr, sql.where)) return e;
  return found ? Error{} : Error::NotFound();
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next word of the text at `pos` (letters, digits, "_"), moved past.
std::string_view NextWord(std::string_view sql, std::size_t& pos) {
  while (pos < sql.size() && IsSpace(sql[pos])) ++pos;
  std::size_t start = pos;
  while (pos < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[pos])) || sql[pos] == '_')) ++pos;
  return sql.substr(start, pos - start);
}

bool Is(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// A table name, backquoted or bare, with an optional database before "."; the
// last part, moved past. Empty when there is none.
std::string_view NextTable(std::string_view sql, std::size_t& pos) {
  std::string_view name;
  for (;;) {
    while (pos < sql.size() && IsSpace(sql[pos])) ++pos;
    if (pos < sql.size() && sql[pos] == '`') {
      std::size_t end = sql.find('`', pos + 1);
      if (end == std::string_view::npos) return {};
      name = sql.substr(pos + 1, end - pos - 1);
      pos = end + 1;
    } else {
      name = NextWord(sql, pos);
      if (name.empty()) return {};
    }
    if (pos < sql.size() && sql[pos] == '.') {
      ++pos;
      continue;
    }
    return name;
  }
}

}  // namespace

void SetWriteObserver(WriteObserver observer) { write_observer.store(observer, std::memory_order_release); }

bool WriteInTransaction() { return transaction_written != nullptr; }

std::optional<std::string_view> WrittenTable(std::string_view sql) {
  std::size_t pos = 0;
  std::string_view verb = NextWord(sql, pos);
  auto skip = [&](std::initializer_list<std::string_view> optional) {
    for (;;) {
      std::size_t at = pos;
      std::string_view w = NextWord(sql, at);
      if (std::none_of(optional.begin(), optional.end(), [&](std::string_view o) { return Is(w, o); })) return;
      pos = at;
    }
  };
  std::string_view table;
  if (Is(verb, "INSERT") || Is(verb, "REPLACE")) {
    skip({"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "INTO"});
    table = NextTable(sql, pos);
  } else if (Is(verb, "UPDATE")) {
    skip({"LOW_PRIORITY", "IGNORE"});
    table = NextTable(sql, pos);
    std::size_t at = pos;
    if (!Is(NextWord(sql, at), "SET")) return std::string_view();
  } else if (Is(verb, "DELETE")) {
    skip({"LOW_PRIORITY", "QUICK", "IGNORE"});
    std::size_t at = pos;
    if (!Is(NextWord(sql, at), "FROM")) return std::string_view();
    pos = at;
    table = NextTable(sql, pos);
    at = pos;
    std::string_view next = NextWord(sql, at);
    if (!next.empty() && !Is(next, "WHERE") && !Is(next, "ORDER") && !Is(next, "LIMIT")) return std::string_view();
    if (next.empty() && at < sql.size() && !IsSpace(sql[at]) && sql[at] != ';') return std::string_view();
  } else if (Is(verb, "TRUNCATE") || Is(verb, "DROP") || Is(verb, "ALTER") || Is(verb, "RENAME") ||
             Is(verb, "CREATE") || Is(verb, "LOAD")) {
    return std::string_view();
  } else {
    return std::nullopt;
  }
  return table;
}

namespace {

// The connection of a transaction: however the work ends, a throw included,
// a transaction still open is rolled back (its row locks go with it) and the
// connection is given back, or dropped when it broke.
struct TransactionGuard {
  Pool& pool;
  Session& tx;
  Conn* conn;
  bool open = false;
  bool broken = false;

  Error Rollback() {
    open = false;
    Error e;
    try {
      e = tx.Run("ROLLBACK", {}, nullptr, nullptr, std::source_location::current());
    } catch (...) {
      e = {Error::Code::kConnection, "rollback failed"};
    }
    if (e) broken = true;  // unknown state: the connection is not reused
    return e;
  }
  ~TransactionGuard() {
    if (open) Rollback();
    pool.Release(conn, broken);
  }
};

}  // namespace

Error Session::Transaction(const std::function<Error(Session&)>& fn) { return RunTransaction(fn, TxKind::kCommit); }

Error Session::ReadOnlyTransaction(const std::function<Error(Session&)>& fn) {
  return RunTransaction(fn, TxKind::kReadOnly);
}

Error Session::ReadOnlyTransaction(const std::function<Error(Session&)>& fn, std::uint64_t tag) {
  return RunTransaction(fn, TxKind::kReadOnly, nullptr, tag);
}

Error Session::RolledBack(const std::function<Error(Session&)>& fn, const std::function<Error(Session&)>& opening) {
  if (pinned_) return Error::Invalid("a rolled-back transaction cannot run inside another transaction");
  return RunTransaction(fn, TxKind::kRollBack, opening);
}

Error Session::RunTransaction(const std::function<Error(Session&)>& fn, TxKind kind,
                              const std::function<Error(Session&)>& opening, std::optional<std::uint64_t> tag) {
  if (pinned_) return fn(*this);  // already inside one: the work joins it
  Error err;
  Conn* conn = pool_->Acquire(err, false, tag);
  if (!conn) return err;
  Session tx(pool_, conn);
  // Readers may have stored what they read before the commit: the observer
  // hears of the written tables again once the transaction has ended.
  struct Retell {
    std::vector<std::string> tables;
    std::vector<std::string>* outer = transaction_written;
    Retell() { transaction_written = &tables; }
    ~Retell() {
      transaction_written = outer;
      WriteObserver observer = write_observer.load(std::memory_order_acquire);
      for (const auto& t : tables)
        if (observer) observer(t);
    }
  } retell;
  TransactionGuard guard{*pool_, tx, conn};
  const auto here = std::source_location::current();
  if (opening) {
    // It may have opened the transaction before it failed: rolled back.
    guard.open = true;
    if (Error e = opening(tx)) {
      guard.Rollback();
      return e;
    }
  }
  if (!opening) err = tx.Run(kind == TxKind::kReadOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION", {}, nullptr, nullptr, here);
  if (err) {
    guard.broken = Lost(err.server_errno());
    return err;
  }
  guard.open = true;
  if (Error work = fn(tx)) {
    guard.Rollback();
    return work;
  }
  if (kind == TxKind::kRollBack) return guard.Rollback();
  guard.open = false;
  err = tx.Run("COMMIT", {}, nullptr, nullptr, here);
  if (err) guard.broken = true;
  return err;
}

Error Session::CurrentDatabase(std::string& name) {
  return QueryValue("SELECT DATABASE()", {}, name);
}

Error Session::TableNames(std::vector<std::string>& names) {
  names.clear();
  return Query("SHOW TABLES", {}, [&](Row row) -> Error {
    names.push_back(row.empty() ? std::string() : row[0].Text());
    return {};
  });
}

// ---------------------------------------------------------------- handle

std::unique_ptr<Db> Db::Open(const Options& options, Error& err) {
  auto pool = std::make_shared<Pool>(options);
  Conn* first = pool->Connect(err);
  if (!first) return nullptr;
  // A new handle may reach another database: what was read through others no longer stands.
  if (WriteObserver observer = write_observer.load(std::memory_order_acquire)) observer("");
  pool->open = 1;
  pool->Release(first, false);
  err = {};
  return std::unique_ptr<Db>(new Db(std::move(pool)));
}

Db::~Db() = default;

void Db::SetRegexpTimeLimit(std::chrono::milliseconds limit) { pool_->regexp_limit_ms = limit.count(); }

void Db::SetTrace(TraceHook hook) {
  std::lock_guard lock(pool_->mu);
  pool_->trace = std::move(hook);
}

void Db::SetPoolLimits(int max_open, int max_idle) {
  std::vector<Conn*> drop;
  {
    std::lock_guard lock(pool_->mu);
    pool_->opt.max_open = max_open;
    pool_->opt.max_idle = max_idle;
    drop = pool_->TakeIdleBeyond(max_idle);
    // A higher limit lets waiters open a connection.
    pool_->cv.notify_all();
  }
  for (Conn* c : drop) delete c;
}

int Db::CloseIdle(int keep) {
  std::vector<Conn*> drop;
  {
    std::lock_guard lock(pool_->mu);
    drop = pool_->TakeIdleBeyond(keep);
  }
  for (Conn* c : drop) delete c;
  return static_cast<int>(drop.size());
}

const Options& Db::options() const { return pool_->opt; }

Db::PoolStats Db::Stats() const {
  std::lock_guard lock(pool_->mu);
  return {pool_->open, static_cast<int>(pool_->idle.size())};
}

// ---------------------------------------------------------------- helpers

std::string Quote(std::string_view id) {
  std::string out;
  out.reserve(id.size() + 2);
  out += '`';
  for (char c : id) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

double ServerVersion::AsDecimal() const {
  std::string t = Text();
  return std::strtod(t.c_str(), nullptr);
}

Error ParseServerVersion(std::string_view text, ServerVersion& out) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  const std::string whole(text);
  if (text.empty()) return Error::Invalid("empty MySQL version string");
  size_t cut = text.find_first_of("-_~ \t\r\n\v\f");
  std::string_view first = text.substr(0, cut);
  if (first.empty()) return Error::Invalid("invalid MySQL version format: " + whole);
  size_t dot = first.find('.');
  if (dot == std::string_view::npos) return Error::Invalid("version number parts less than 2: " + whole);
  std::string_view major = first.substr(0, dot), minor = first.substr(dot + 1);
  minor = minor.substr(0, minor.find('.'));
  auto trim = [](std::string_view s) {
    while (!s.empty() && !std::isdigit(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && !std::isdigit(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  major = trim(major);
  minor = trim(minor);
  if (major.empty() || minor.empty()) return Error::Invalid("invalid version number format: " + whole);
  auto r1 = std::from_chars(major.data(), major.data() + major.size(), out.major);
  auto r2 = std::from_chars(minor.data(), minor.data() + minor.size(), out.minor);
  if (r1.ptr != major.data() + major.size() || r2.ptr != minor.data() + minor.size())
    return Error::Invalid("failed to convert version to float: " + whole);
  return {};
}

Error GetServerVersion(Session& db, ServerVersion& out) {
  std::string text;
  if (Error e = db.QueryValue("SELECT VERSION()", {}, text))
    return {e.code(), "failed to get MySQL version: " + e.message(), e.server_errno()};
  return ParseServerVersion(text, out);
}

Error CreateDatabase(Session& db, std::string_view name) {
  if (name.empty() || name.size() > 64 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }))
    return Error::Invalid("the database name may hold letters, digits, _ and $ only: " + std::string(name));
  return db.Exec("CREATE DATABASE IF NOT EXISTS " + Quote(name) +
                 " DEFAULT CHARACTER SET utf8mb4 DEFAULT COLLATE utf8mb4_general_ci");
}

Error DropAllTables(Session& db) {
  std::string current;
  if (Error e = db.CurrentDatabase(current)) return e;
  std::vector<std::string> tables;
  Error err = db.Query("SELECT table_name FROM information_schema.tables WHERE table_schema = ?", {current},
                       [&](Row row) -> Error { tables.push_back(row[0].Text()); return {}; });
  if (err) return err;
  // The foreign-key switch is a session variable: one connection does it all.
  return db.Transaction([&](Session& s) -> Error {
    s.Exec("SET foreign_key_checks = 0");
    Error failed;
    for (const auto& t : tables)
      if ((failed = s.Exec("DROP TABLE IF EXISTS " + Quote(t)))) break;
    s.Exec("SET foreign_key_checks = 1");
    return failed;
  });
}

}  // namespace morvane::orm
