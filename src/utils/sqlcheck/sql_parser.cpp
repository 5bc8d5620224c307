/*
 * Parses one SELECT statement by recursive descent and records what it refers to (tables, columns,
 * stars, functions, variables) and which notable clauses it uses, without building a syntax tree.
 * ParseSelect tokenizes the text and hands the tokens to a Parser, whose Run starts at
 * QueryExpression and works down through select bodies, FROM lists and expressions. The methods
 * share a cursor into the tokens, a nesting counter and the result being filled; each consumes its
 * own tokens and leaves the cursor on the first one it does not own. A syntax error is thrown
 * where it is found and becomes the result's error text in Run.
 */
#include "utils/sqlcheck/sql_parser.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "utils/sqlcheck/sql_lexer.hpp"

namespace morvane::utils::sqlcheck {

namespace {

// Nesting deeper than this (subqueries, parentheses, unary operators) is refused:
// no report needs it and it bounds the recursion on hostile input.
constexpr int kMaxDepth = 64;

// Words that MariaDB reserves. They are never taken for a column, a table or an
// implicit alias; a few of them may still name a function when "(" follows.
// Words such as RANK, LAG, ROW, OPTION, SYSTEM or DATABASE are keywords in some
// places but names everywhere else, as the server reads them.
const std::set<std::string, std::less<>>& Reserved() {
  // Built on the first call and shared from then on. Entries must be upper case, because
  // IsReserved upper-cases the word before looking it up; a lower-case entry would never match.
  static const std::set<std::string, std::less<>> words = {
      "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE", "BETWEEN",
      "BIGINT", "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE", "CHAR", "CHARACTER",
      "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE", "CONVERT", "CREATE", "CROSS",
      "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR",
      "DATABASES", "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE",
      "DEFAULT", "DELAYED", "DELETE", "DESC", "DESCRIBE", "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV",
      "DOUBLE", "DROP", "DUAL", "EACH", "ELSE", "ELSEIF", "ENCLOSED", "ESCAPED", "EXCEPT", "EXISTS", "EXIT",
      "EXPLAIN", "FALSE", "FETCH", "FLOAT", "FLOAT4", "FLOAT8", "FOR", "FORCE", "FOREIGN", "FROM", "FULLTEXT",
      "GRANT", "GROUP", "HAVING", "HIGH_PRIORITY", "HOUR_MICROSECOND", "HOUR_MINUTE", "HOUR_SECOND", "IF",
      "IGNORE", "IN", "INDEX", "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INT1", "INT2",
      "INT3", "INT4", "INT8", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ITERATE", "JOIN", "KEY",
      "KEYS", "KILL", "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT", "LINEAR", "LINES", "LOAD", "LOCALTIME",
      "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB", "LONGTEXT", "LOOP", "LOW_PRIORITY", "MATCH", "MAXVALUE",
      "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUTE_MICROSECOND", "MINUTE_SECOND", "MOD",
      "MODIFIES", "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NULL", "NUMERIC", "OFFSET", "ON", "OPTIMIZE",
      "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "OVER", "PARTITION", "PRECISION", "PRIMARY",
      "PROCEDURE", "PURGE", "RANGE", "READ", "READS", "READ_WRITE", "REAL", "RECURSIVE", "REFERENCES",
      "REGEXP", "RELEASE", "RENAME", "REPEAT", "REPLACE", "REQUIRE", "RESIGNAL", "RESTRICT", "RETURN",
      "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROWS", "ROW_NUMBER", "SCHEMAS", "SECOND_MICROSECOND",
      "SELECT", "SENSITIVE", "SEPARATOR", "SET", "SHOW", "SIGNAL", "SMALLINT", "SPATIAL", "SPECIFIC", "SQL",
      "SQLEXCEPTION", "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT",
      "SSL", "STARTING", "STRAIGHT_JOIN", "TABLE", "TERMINATED", "THEN", "TINYBLOB", "TINYINT", "TINYTEXT",
      "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE", "USAGE",
      "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "VARBINARY", "VARCHAR",
      "VARCHARACTER", "VARYING", "WHEN", "WHERE", "WHILE", "WITH", "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL"};
  return words;
}

// Reserved words that are functions when "(" follows them.
const std::set<std::string, std::less<>>& ReservedFunctions() {
  // WordExpression consults this set only for words that are in Reserved(). Entries that are not
  // reserved, such as RANK or LAG, pass as ordinary function names either way.
  static const std::set<std::string, std::less<>> words = {
      "CHAR", "CONVERT", "CUME_DIST", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
      "CURRENT_USER", "DATABASE", "DEFAULT", "DENSE_RANK", "FIRST_VALUE", "GROUPING", "IF", "INSERT", "LAG",
      "LAST_VALUE", "LEAD", "LEFT", "LOCALTIME", "LOCALTIMESTAMP", "MOD", "NTH_VALUE", "NTILE", "PERCENT_RANK",
      "RANK", "REPEAT", "REPLACE", "RIGHT", "ROW", "ROW_NUMBER", "SCHEMA", "UTC_DATE", "UTC_TIME",
      "UTC_TIMESTAMP", "VALUES"};
  return words;
}

// Reserved words that are values without parentheses.
const std::set<std::string, std::less<>>& NiladicFunctions() {
  // Each of these is in Reserved() too, so WordExpression has to test this set before it refuses
  // reserved words. With "(" after them they go to Call() instead, which is why
  // ReservedFunctions() lists them as well.
  static const std::set<std::string, std::less<>> words = {
      "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "LOCALTIME",
      "LOCALTIMESTAMP", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP"};
  return words;
}

// Units that close "INTERVAL expr unit" or open EXTRACT(unit FROM ...). Simple ones such as DAY
// are not reserved and stay usable as column names, so the set is consulted only where the grammar
// wants a unit.
const std::set<std::string, std::less<>>& IntervalUnits() {
  static const std::set<std::string, std::less<>> words = {
      "MICROSECOND", "SECOND", "MINUTE", "HOUR", "DAY", "WEEK", "MONTH", "QUARTER", "YEAR",
      "SECOND_MICROSECOND", "MINUTE_MICROSECOND", "MINUTE_SECOND", "HOUR_MICROSECOND", "HOUR_SECOND",
      "HOUR_MINUTE", "DAY_MICROSECOND", "DAY_SECOND", "DAY_MINUTE", "DAY_HOUR", "YEAR_MONTH"};
  return words;
}

// Character-set introducers such as _utf8mb4'text'.
const std::set<std::string, std::less<>>& Introducers() {
  // These words are not reserved: without a text right after it, such a word is read as an
  // ordinary name.
  static const std::set<std::string, std::less<>> words = {
      "_ARMSCII8", "_ASCII", "_BIG5", "_BINARY", "_CP1250", "_CP1251", "_CP1256", "_CP1257", "_CP850",
      "_CP852", "_CP866", "_CP932", "_DEC8", "_EUCJPMS", "_EUCKR", "_FILENAME", "_GB2312", "_GBK", "_GEOSTD8",
      "_GREEK", "_HEBREW", "_HP8", "_KEYBCS2", "_KOI8R", "_KOI8U", "_LATIN1", "_LATIN2", "_LATIN5", "_LATIN7",
      "_MACCE", "_MACROMAN", "_SJIS", "_SWE7", "_TIS620", "_UCS2", "_UJIS", "_UTF16", "_UTF16LE", "_UTF32",
      "_UTF8", "_UTF8MB3", "_UTF8MB4"};
  return words;
}

// Carries the message from the failing production up to Run(), which catches it. It does not
// derive from std::exception, so a handler for that type would not see it.
struct ParseError {
  std::string message;
};

// Peek and the Is... helpers look without moving, Accept... consumes on a match and otherwise
// leaves the cursor alone, and Expect... and Take... throw when there is no match. Productions
// rely on this to try alternatives one after the other.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  // Call it once per Parser, since it moves the result out. After an error the result still holds
  // what was recorded before the failing token, so callers have to go by `error` and not by what
  // the lists contain.
  SqlParse Run() {
    try {
      // With comments refused up front, no production has to skip them, and lookahead by a fixed
      // distance sees the neighbouring SQL tokens. A text that holds nothing but a comment reports
      // the comment, not an empty statement.
      for (const Token& t : toks_) {
        if (t.kind == TokenKind::Comment) throw ParseError{"comments are not allowed"};
      }
      if (toks_.empty()) throw ParseError{"empty statement"};
      QueryExpression(true);
      // QueryExpression stops at the first token it cannot use. Anything left over, such as a
      // stray ")", makes the whole statement an error.
      if (i_ < toks_.size()) Unexpected();
    } catch (const ParseError& e) {
      out_.error = e.message;
    }
    return std::move(out_);
  }

 private:
  // Depth guard for the recursive productions.
  struct Nest {
    // A pair of parentheses in an expression costs two levels, one in Primary and one in Expr, on
    // top of one for the query and one for the select item. SELECT with 31 nested pairs around a
    // number reaches 2 + 62 = 64 and passes; 32 pairs fail.
    explicit Nest(Parser& p) : p_(p) {
      // When this throws, the destructor does not run and depth_ keeps the extra count. That has
      // no effect, because the error ends the parse.
      if (++p_.depth_ > kMaxDepth) throw ParseError{"statement nests too deeply"};
    }
    ~Nest() { --p_.depth_; }
    Parser& p_;
  };

  // Null past the last token, so lookahead needs no bounds check of its own. The token list does
  // not change during the parse, so the pointer stays valid while i_ moves on.
  const Token* Peek(std::size_t k = 0) const { return i_ + k < toks_.size() ? &toks_[i_ + k] : nullptr; }

  // A backquoted `select` is a QuotedName token and therefore never matches a keyword here,
  // whatever its letters.
  bool IsWord(std::string_view upper, std::size_t k = 0) const {
    const Token* t = Peek(k);
    return t && t->kind == TokenKind::Word && EqualsIgnoreCase(t->value, upper);
  }
  bool IsAnyWord(std::initializer_list<std::string_view> words, std::size_t k = 0) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return IsWord(w, k); });
  }
  bool IsOp(std::string_view op, std::size_t k = 0) const {
    const Token* t = Peek(k);
    return t && t->kind == TokenKind::Operator && t->value == op;
  }
  bool AcceptWord(std::string_view upper) {
    if (!IsWord(upper)) return false;
    ++i_;
    return true;
  }
  bool AcceptAnyWord(std::initializer_list<std::string_view> words) {
    if (!IsAnyWord(words)) return false;
    ++i_;
    return true;
  }
  bool AcceptOp(std::string_view op) {
    if (!IsOp(op)) return false;
    ++i_;
    return true;
  }
  void RecordVariable(const Token& t) {
    out_.variables.push_back(SqlVariableRef{t.value, t.system, t.quote != 0});
  }

  // Because this never returns, callers may use the token pointer right after their null check.
  // The content of a quoted text is not repeated in the message, and other values are cut to 40
  // bytes.
  [[noreturn]] void Unexpected() const {
    const Token* t = Peek();
    if (!t) throw ParseError{"unexpected end of statement"};
    std::string shown = t->kind == TokenKind::Text ? "quoted text" : t->value;
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    throw ParseError{"syntax error at '" + shown + "'"};
  }
  void ExpectWord(std::string_view upper) {
    if (!AcceptWord(upper)) Unexpected();
  }
  void ExpectOp(std::string_view op) {
    if (!AcceptOp(op)) Unexpected();
  }
  void ExpectText() {
    const Token* t = Peek();
    if (!t || t->kind != TokenKind::Text) Unexpected();
    ++i_;
  }

  static bool IsReserved(std::string_view word) { return Reserved().count(Upper(word)) > 0; }

  // A table, column or alias name: a backquoted name or an unreserved word.
  bool IsName(std::size_t k = 0) const {
    const Token* t = Peek(k);
    if (!t) return false;
    if (t->kind == TokenKind::QuotedName) return true;
    return t->kind == TokenKind::Word && !IsReserved(t->value);
  }
  // After a dot any word names a part: t.key is column "key" of t.
  bool IsPartName(std::size_t k = 0) const {
    const Token* t = Peek(k);
    return t && (t->kind == TokenKind::QuotedName || t->kind == TokenKind::Word);
  }
  // Returns a copy and leaves the token intact, because later steps read passed tokens again by
  // index for their offsets.
  std::string TakeName() {
    if (!IsName()) Unexpected();
    return toks_[i_++].value;
  }
  std::string TakePartName() {
    if (!IsPartName()) Unexpected();
    return toks_[i_++].value;
  }
  // A charset or collation name, written as a word or a text.
  void TakeNameOrText() {
    const Token* t = Peek();
    if (!t || (t->kind != TokenKind::Word && t->kind != TokenKind::QuotedName && t->kind != TokenKind::Text)) {
      Unexpected();
    }
    ++i_;
  }
  // An alias after AS, or an implicit one; texts are aliases in select lists only.
  void Alias(bool allow_text, std::string* alias = nullptr) {
    bool explicit_as = AcceptWord("AS");
    const Token* t = Peek();
    // WINDOW names a column, but after a table it opens the WINDOW clause.
    bool window_clause = !allow_text && !explicit_as && IsWord("WINDOW");
    // Clause keywords such as WHERE or JOIN are reserved, so IsName() rejects them and "FROM t
    // WHERE ..." gets no alias. Without AS a missing alias is fine and nothing is consumed; after
    // AS it is an error.
    if (t && !window_clause && (IsName() || (allow_text && t->kind == TokenKind::Text))) {
      if (alias) *alias = t->value;
      ++i_;
    } else if (explicit_as) {
      Unexpected();
    }
  }

  // ---- queries ----

  void QueryExpression(bool top) {
    Nest nest(*this);
    // `top` is true for the outermost query only. It makes a set operation an error there and lets
    // select items and tables be marked as listed; every nested query passes false.
    QueryPrimary(top);
    while (IsAnyWord({"UNION", "EXCEPT", "INTERSECT", "MINUS"})) {
      if (top) throw ParseError{std::string(kOnlySelectStatements)};
      out_.nested_set_operation = true;
      ++i_;
      AcceptAnyWord({"ALL", "DISTINCT"});
      QueryPrimary(false);
    }
    // When the last branch is a bare SELECT, SelectBody has already taken these clauses. This
    // second look serves a parenthesised one: in (SELECT a FROM t) ORDER BY a the ORDER stands
    // after the ")".
    OrderAndLimit();
    Tail();
  }

  void QueryPrimary(bool top) {
    // A parenthesised query starts over with `top` false, so nothing inside (SELECT a FROM t) is
    // marked as listed, even when it is the whole statement.
    if (AcceptOp("(")) {
      QueryExpression(false);
      ExpectOp(")");
      return;
    }
    ExpectWord("SELECT");
    SelectBody(top);
  }

  void SelectBody(bool listed) {
    // Scopes are numbered in the order in which the SELECTs are read: the first gets 0, the first
    // subquery met after it gets 1. Stars and tables of the same SELECT carry the same number,
    // which is how they can be matched later.
    int scope = next_scope_++;
    // The modifiers may come in any order, and the loop does its work in its condition. They have
    // to go before the first item: SQL_NO_CACHE, for one, is not reserved and would otherwise be
    // read as a column.
    while (AcceptAnyWord({"ALL", "DISTINCT", "DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN", "SQL_SMALL_RESULT",
                          "SQL_BIG_RESULT", "SQL_BUFFER_RESULT", "SQL_CACHE", "SQL_NO_CACHE",
                          "SQL_CALC_FOUND_ROWS"})) {
    }
    do {
      SelectItem(scope, listed);
    } while (AcceptOp(","));
    Into();
    if (AcceptWord("FROM")) {
      do {
        TableReference(scope, listed);
      } while (AcceptOp(","));
    }
    if (AcceptWord("WHERE")) Expr();
    if (AcceptWord("GROUP")) {
      ExpectWord("BY");
      OrderList();
      if (AcceptWord("WITH")) ExpectWord("ROLLUP");
    }
    if (AcceptWord("HAVING")) Expr();
    if (AcceptWord("WINDOW")) {
      do {
        TakeName();
        ExpectWord("AS");
        ExpectOp("(");
        // Also consumes the closing ")".
        WindowDefinition();
      } while (AcceptOp(","));
    }
    OrderAndLimit();
    Tail();
  }

  void SelectItem(int scope, bool listed) {
    if (AcceptOp("*")) {
      SqlStarRef star;
      star.scope = scope;
      out_.stars.push_back(std::move(star));
      return;
    }
    // t.* and db.t.*
    for (std::size_t parts : {1u, 2u}) {
      bool match = true;
      for (std::size_t p = 0; p < parts && match; ++p) {
        // Each part is followed by a dot, hence the steps of two tokens. For db.t.* the one-part
        // try fails because token 2 is t and not "*"; the two-part try then finds "*" at token 4.
        match = (p == 0 ? IsName(2 * p) : IsPartName(2 * p)) && IsOp(".", 2 * p + 1);
      }
      if (match && IsOp("*", 2 * parts)) {
        SqlStarRef star;
        star.qualifier = toks_[i_ + 2 * (parts - 1)].value;
        star.scope = scope;
        if (parts == 2) {
          star.database = toks_[i_].value;
          // Runs from the database name up to the start of the table name, so it includes the dot.
          // For db.t.* written at offset 7 it is 7 to 10, the text "db.".
          star.database_part = {toks_[i_].begin, toks_[i_ + 2].begin};
        }
        i_ += 2 * parts + 1;
        out_.stars.push_back(std::move(star));
        return;
      }
    }
    std::size_t start = i_;
    std::size_t columns_before = out_.columns.size();
    Expr();
    // Both tests are needed. "a + 1" also adds exactly one column but is no plain name, while NULL
    // has the shape of a name but adds no column. This has to run before Alias(), while i_ still
    // marks the end of the expression.
    if (listed && out_.columns.size() == columns_before + 1 && IsPlainName(start, i_)) {
      out_.columns.back().listed = true;
    }
    Alias(true);
  }

  // The tokens [from, to) are one name or a dotted name.
  bool IsPlainName(std::size_t from, std::size_t to) const {
    // One, two or three name parts with dots between them make 1, 3 or 5 tokens, with names at
    // even distances from `from` and dots at odd ones.
    std::size_t n = to - from;
    if (n != 1 && n != 3 && n != 5) return false;
    for (std::size_t k = from; k < to; ++k) {
      const Token& t = toks_[k];
      bool name = t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName;
      bool dot = t.kind == TokenKind::Operator && t.value == ".";
      if ((k - from) % 2 == 0 ? !name : !dot) return false;
    }
    return true;
  }

  void OrderAndLimit() {
    if (AcceptWord("ORDER")) {
      ExpectWord("BY");
      OrderList();
    }
    if (AcceptWord("LIMIT")) {
      LimitValue();
      // LIMIT 5, 10 and LIMIT 10 OFFSET 5 both pass; the values are not recorded, so their
      // differing order does not matter here.
      if (AcceptOp(",") || AcceptWord("OFFSET")) LimitValue();
      return;
    }
    // OFFSET n ROWS, FETCH FIRST n ROWS ONLY (or NEXT, WITH TIES).
    if (AcceptWord("OFFSET")) {
      LimitValue();
      if (!AcceptAnyWord({"ROW", "ROWS"})) Unexpected();
    }
    if (AcceptWord("FETCH")) {
      if (!AcceptAnyWord({"FIRST", "NEXT"})) Unexpected();
      const Token* t = Peek();
      // The count may be left out, as in FETCH FIRST ROW ONLY.
      if (t && (t->kind == TokenKind::Number || t->kind == TokenKind::Param)) ++i_;
      if (!AcceptAnyWord({"ROW", "ROWS"})) Unexpected();
      if (AcceptWord("WITH")) {
        ExpectWord("TIES");
      } else {
        ExpectWord("ONLY");
      }
    }
  }

  // Also reads the seconds of WAIT and the lengths in cast types. It takes exactly one token, so
  // an expression such as 5 + 5 is refused.
  void LimitValue() {
    const Token* t = Peek();
    if (!t || (t->kind != TokenKind::Number && t->kind != TokenKind::Param && t->kind != TokenKind::Variable)) {
      Unexpected();
    }
    if (t->kind == TokenKind::Variable) RecordVariable(*t);
    ++i_;
  }

  void OrderList() {
    do {
      Expr();
      AcceptAnyWord({"ASC", "DESC"});
    } while (AcceptOp(","));
  }

  // INTO and locking clauses, which may follow the select list and the whole query.
  void Tail() {
    // Each true result means that at least one token was consumed, so the loop ends. The clauses
    // may come in either order.
    while (Into() || Locking()) {
    }
  }

  bool Into() {
    if (!AcceptWord("INTO")) return false;
    // Set as soon as INTO is seen, at whatever nesting level, and before the target is checked.
    out_.into = true;
    if (AcceptWord("OUTFILE")) {
      ExpectText();
      while (true) {
        if (AcceptWord("CHARACTER")) {
          ExpectWord("SET");
          TakeNameOrText();
        } else if (AcceptWord("CHARSET")) {
          TakeNameOrText();
        } else if (AcceptAnyWord({"FIELDS", "COLUMNS"})) {
          while (true) {
            bool optionally = AcceptWord("OPTIONALLY");
            if (!AcceptAnyWord({"TERMINATED", "ESCAPED", "ENCLOSED"})) {
              // OPTIONALLY has to be followed by one of the three words. Without it, another token
              // just ends this option group and the outer loop looks for the next one.
              if (optionally) Unexpected();
              break;
            }
            ExpectWord("BY");
            ExpectText();
          }
        } else if (AcceptWord("LINES")) {
          while (AcceptAnyWord({"STARTING", "TERMINATED"})) {
            ExpectWord("BY");
            ExpectText();
          }
        } else {
          break;
        }
      }
    } else if (AcceptWord("DUMPFILE")) {
      ExpectText();
    } else {
      do {
        const Token* t = Peek();
        if (t && t->kind == TokenKind::Variable) {
          ++i_;
        } else {
          TakeName();
        }
      } while (AcceptOp(","));
    }
    return true;
  }

  bool Locking() {
    // Both words are checked before anything is consumed, so a FOR or LOCK that opens no locking
    // clause stays unread and false is returned.
    if (IsWord("FOR") && IsAnyWord({"UPDATE", "SHARE"}, 1)) {
      i_ += 2;
      if (AcceptWord("OF")) {
        do {
          TakeName();
        } while (AcceptOp(","));
      }
    } else if (IsWord("LOCK") && IsWord("IN", 1)) {
      i_ += 2;
      ExpectWord("SHARE");
      ExpectWord("MODE");
    } else {
      return false;
    }
    out_.locking = true;
    if (AcceptWord("NOWAIT")) return true;
    if (AcceptWord("SKIP")) {
      ExpectWord("LOCKED");
    } else if (AcceptWord("WAIT")) {
      LimitValue();
    }
    return true;
  }

  // ---- FROM lists ----

  void TableReference(int scope, bool listed) {
    // The index the first factor's table gets if it is a plain one. A derived table may add its
    // own inner tables or none here, and DUAL adds none, so the index is used at the end only when
    // `plain` is true.
    std::size_t first = out_.tables.size();
    bool plain = TableFactor(scope);
    bool joined = false;
    while (true) {
      if (AcceptWord("NATURAL")) {
        // NATURAL takes no JoinCondition(), and the columns it matches are not written in the
        // statement, so this flag is the only trace of them.
        out_.implicit_join = true;
        AcceptAnyWord({"LEFT", "RIGHT"});
        AcceptWord("OUTER");
        ExpectWord("JOIN");
        TableFactor(scope);
      } else if (AcceptAnyWord({"INNER", "CROSS"})) {
        ExpectWord("JOIN");
        TableFactor(scope);
        JoinCondition();
      } else if (AcceptWord("JOIN") || AcceptWord("STRAIGHT_JOIN")) {
        TableFactor(scope);
        JoinCondition();
      } else if (AcceptAnyWord({"LEFT", "RIGHT"})) {
        AcceptWord("OUTER");
        ExpectWord("JOIN");
        TableFactor(scope);
        JoinCondition();
      } else {
        break;
      }
      joined = true;
    }
    // In FROM a, b both tables are listed; in FROM a JOIN b neither is. Tables in parentheses or
    // in nested queries stay unlisted too.
    if (plain && !joined && listed) out_.tables[first].listed = true;
  }

  // The condition is optional: a join with neither ON nor USING passes. Columns in USING are
  // recorded without a qualifier, because they stand for a column on both sides of the join.
  void JoinCondition() {
    if (AcceptWord("ON")) {
      Expr();
    } else if (AcceptWord("USING")) {
      out_.implicit_join = true;
      ExpectOp("(");
      do {
        SqlColumnRef column;
        column.name = TakeName();
        out_.columns.push_back(std::move(column));
      } while (AcceptOp(","));
      ExpectOp(")");
    }
  }

  // True when the factor is a plain table name.
  bool TableFactor(int scope) {
    if (AcceptOp("(")) {
      Nest nest(*this);
      if (IsWord("SELECT")) {
        // A derived table.
        QueryExpression(false);
        ExpectOp(")");
        Alias(false);
        return false;
      }
      // A parenthesised list of table references.
      do {
        // Parentheses around tables open no new SELECT, so the scope is passed on unchanged, but
        // the tables inside are not marked as listed.
        TableReference(scope, false);
      } while (AcceptOp(","));
      ExpectOp(")");
      return false;
    }
    if (AcceptWord("DUAL")) return false;
    SqlTableRef table;
    table.scope = scope;
    // The next line dereferences Peek(), so the end of the statement must be caught before
    // TakeName() could report it.
    if (!Peek()) Unexpected();
    table.written.begin = Peek()->begin;
    table.name = TakeName();
    if (AcceptOp(".")) {
      // Only the dot shows that the first name was the database. FROM shop.orders o gives database
      // "shop", name "orders" and alias "o", and `written` ends before the alias.
      table.database = std::move(table.name);
      table.name = TakePartName();
    }
    table.written.end = toks_[i_ - 1].end;
    const std::size_t before_alias = i_;
    Alias(false, &table.alias);
    table.aliased = i_ > before_alias;
    // USE, IGNORE and FORCE are reserved, so Alias() has not taken them for an alias. Several
    // hints may follow one table; each span runs from its first word through its ")".
    while (IsAnyWord({"USE", "IGNORE", "FORCE"}) && IsAnyWord({"INDEX", "KEY"}, 1)) {
      SqlSpan hint{toks_[i_].begin, 0};
      i_ += 2;
      if (AcceptWord("FOR")) {
        if (!AcceptWord("JOIN")) {
          if (!AcceptWord("ORDER")) ExpectWord("GROUP");
          ExpectWord("BY");
        }
      }
      ExpectOp("(");
      // The list may be empty, as in USE INDEX ().
      if (!IsOp(")")) {
        do {
          // TakePartName and not TakeName, because PRIMARY is reserved and yet a valid index name:
          // USE INDEX (PRIMARY).
          TakePartName();
        } while (AcceptOp(","));
      }
      ExpectOp(")");
      hint.end = toks_[i_ - 1].end;
      table.hints.push_back(hint);
    }
    out_.tables.push_back(std::move(table));
    return true;
  }

  // ---- expressions ----

  void Expr() {
    Nest nest(*this);
    Or();
    // ":=" binds loosest and groups to the right: @a := @b := 1 reads as @a := (@b := 1). Each
    // link keeps the guards of those before it, so a long chain counts towards the nesting limit.
    if (AcceptOp(":=")) Expr();
  }

  void ExprList() {
    do {
      Expr();
    } while (AcceptOp(","));
  }

  // Binary operators, loosest first: each level's operands are the next level's.
  // Empty entries pad the lists.
  struct OperatorLevel {
    std::array<std::string_view, 3> symbols;
    std::array<std::string_view, 2> words;
  };
  // "||" stands with OR because the default SQL mode reads it as a logical operator. NOT is
  // missing here on purpose: it binds tighter than AND but looser than comparisons, and has its
  // own production as the operand of this table.
  static constexpr OperatorLevel kLogical[] = {{{"||"}, {"OR"}}, {{}, {"XOR"}}, {{"&&"}, {"AND"}}};
  // A later entry binds tighter. For 1 + 2 * 3 the "+" level reads 1, then lets the "*" level read
  // 2 * 3 as its right operand.
  static constexpr OperatorLevel kArithmetic[] = {{{"|"}, {}},        {{"&"}, {}},
                                                  {{"<<", ">>"}, {}}, {{"+", "-"}, {}},
                                                  {{"*", "/", "%"}, {"DIV", "MOD"}}, {{"^"}, {}}};

  template <std::size_t N>
  void Levels(const OperatorLevel (&levels)[N], std::size_t level, void (Parser::*operand)()) {
    // Past the last level the operand production takes over: Not for kLogical, Unary for
    // kArithmetic. This recursion is bounded by the length of the table, so it needs no Nest.
    if (level == N) return (this->*operand)();
    const OperatorLevel& ops = levels[level];
    auto accept = [&] {
      for (std::string_view o : ops.symbols) {
        if (!o.empty() && AcceptOp(o)) return true;
      }
      for (std::string_view w : ops.words) {
        if (!w.empty() && AcceptWord(w)) return true;
      }
      return false;
    };
    // Operators of one level are read in a loop and not by recursion, so a + b + c costs no
    // nesting however long it gets.
    do {
      Levels(levels, level + 1, operand);
    } while (accept());
  }

  void Or() { Levels(kLogical, 0, &Parser::Not); }
  void BitOr() { Levels(kArithmetic, 0, &Parser::Unary); }

  void Not() {
    // NOT covers a whole comparison: NOT a = b negates a = b, while the "!" in Unary covers only
    // the a in !a = b.
    if (AcceptWord("NOT")) {
      Nest nest(*this);
      Not();
      return;
    }
    Predicate();
  }

  void Predicate() {
    // Operands are read with BitOr and not Expr, which leaves AND and OR to the levels above. The
    // loop then lets predicates chain, as in a = b = c or a IS NULL = 0.
    BitOr();
    while (true) {
      if (AcceptWord("IS")) {
        AcceptWord("NOT");
        if (!AcceptAnyWord({"NULL", "TRUE", "FALSE", "UNKNOWN"})) Unexpected();
        continue;
      }
      // NOT is passed only when an operator that can be negated follows; the branches below then
      // treat both forms alike. Any other NOT at this place stays unread.
      if (IsWord("NOT") && IsAnyWord({"IN", "LIKE", "BETWEEN", "REGEXP", "RLIKE"}, 1)) ++i_;
      if (AcceptWord("IN")) {
        ExpectOp("(");
        if (IsWord("SELECT")) {
          QueryExpression(false);
        } else {
          ExprList();
        }
        ExpectOp(")");
      } else if (AcceptWord("BETWEEN")) {
        // BitOr is essential here: Expr would swallow the AND as a logical operator, and a BETWEEN
        // 1 AND 5 would then fail for want of its AND.
        BitOr();
        ExpectWord("AND");
        BitOr();
      } else if (AcceptWord("LIKE")) {
        BitOr();
        if (AcceptWord("ESCAPE")) Primary();
      } else if (AcceptAnyWord({"REGEXP", "RLIKE"})) {
        BitOr();
      } else if (IsWord("SOUNDS") && IsWord("LIKE", 1)) {
        i_ += 2;
        BitOr();
      } else if (AcceptOp("=") || AcceptOp("<=>") || AcceptOp(">=") || AcceptOp(">") || AcceptOp("<=") ||
                 AcceptOp("<") || AcceptOp("<>") || AcceptOp("!=")) {
        // All three tokens are checked because ANY and SOME are not reserved and may be names. The
        // cursor then passes the word and the "(", so that QueryExpression starts on SELECT.
        if (IsAnyWord({"ANY", "SOME", "ALL"}) && IsOp("(", 1) && IsWord("SELECT", 2)) {
          i_ += 2;
          QueryExpression(false);
          ExpectOp(")");
        } else {
          BitOr();
        }
      } else {
        return;
      }
    }
  }

  void Unary() {
    if (AcceptOp("-") || AcceptOp("+") || AcceptOp("~") || AcceptOp("!") || AcceptWord("BINARY")) {
      // Each prefix operator recurses, so a long run of them is bounded here.
      Nest nest(*this);
      Unary();
      return;
    }
    Primary();
    while (AcceptWord("COLLATE")) TakeNameOrText();
  }

  void Primary() {
    const Token* t = Peek();
    if (!t) Unexpected();
    switch (t->kind) {
      case TokenKind::Number:
      case TokenKind::Param:
        ++i_;
        return;
      case TokenKind::Variable:
        RecordVariable(*t);
        ++i_;
        return;
      case TokenKind::Text:
        if (t->quote == '"') {
          // Under ANSI_QUOTES this is a column: it is checked as one.
          SqlColumnRef column;
          column.name = t->value;
          column.quoted_text = true;
          out_.columns.push_back(std::move(column));
        }
        ++i_;
        while (Peek() && Peek()->kind == TokenKind::Text) ++i_;  // 'a' 'b' is one text
        return;
      case TokenKind::QuotedName:
        NameExpression();
        return;
      case TokenKind::Word:
        WordExpression();
        return;
      case TokenKind::Operator:
        if (AcceptOp("(")) {
          Nest nest(*this);
          if (IsWord("SELECT")) {
            QueryExpression(false);
          } else {
            ExprList();  // a parenthesised expression or a row
          }
          ExpectOp(")");
          return;
        }
        Unexpected();
      case TokenKind::Comment:
        Unexpected();
    }
  }

  void WordExpression() {
    const Token& t = toks_[i_];
    std::string word = Upper(t.value);
    const Token* next = Peek(1);
    bool next_text = next && next->kind == TokenKind::Text;
    // The tests go from special to general. CASE, EXISTS, INTERVAL and the niladic names are
    // reserved, so they must be handled before the refusal at the end. DATE and the introducers
    // are special only when a text follows; otherwise they are names or functions.
    if (word == "NULL" || word == "TRUE" || word == "FALSE") {
      ++i_;
      return;
    }
    if ((word == "DATE" || word == "TIME" || word == "TIMESTAMP") && next_text) {
      i_ += 2;
      return;
    }
    if (next_text && Introducers().count(word)) {
      i_ += 2;
      return;
    }
    if (word == "CASE") return Case();
    if (word == "EXISTS") {
      ++i_;
      ExpectOp("(");
      if (!IsWord("SELECT")) Unexpected();
      QueryExpression(false);
      ExpectOp(")");
      return;
    }
    if (word == "INTERVAL") return Interval();
    bool call = IsOp("(", 1);
    if (NiladicFunctions().count(word) && !call) {
      // Recorded like a call, so CURRENT_DATE without parentheses still appears among the
      // functions.
      out_.functions.push_back(SqlFunctionRef{word, "", false, false});
      ++i_;
      return;
    }
    if (call) {
      // LEFT(a, 2) gets through because LEFT is in ReservedFunctions(); WHERE(a) does not.
      if (IsReserved(word) && !ReservedFunctions().count(word)) Unexpected();
      return Call();
    }
    if (IsReserved(word)) Unexpected();
    NameExpression();
  }

  // A column reference (name, t.name, db.t.name) or a qualified function call.
  void NameExpression() {
    const std::size_t first = i_;
    std::vector<std::string> parts;
    parts.push_back(toks_[i_++].value);
    if (IsOp("(")) {
      // Call() expects the cursor on the function name. Only backquoted names get here, since
      // WordExpression sends unquoted ones to Call() itself.
      --i_;
      return Call();
    }
    // db.t.c ends up as three parts: name "c", qualifier "t", database "db". A fourth part is left
    // unread, and no production accepts its dot.
    while (parts.size() < 3 && IsOp(".") && IsPartName(1)) {
      ++i_;
      if (IsOp("(", 1)) return Call(parts.back());
      parts.push_back(toks_[i_++].value);
    }
    SqlColumnRef column;
    column.name = parts.back();
    if (parts.size() > 1) column.qualifier = parts[parts.size() - 2];
    if (parts.size() == 3) {
      column.database = parts[0];
      column.database_part = {toks_[first].begin, toks_[first + 2].begin};
    }
    out_.columns.push_back(std::move(column));
  }

  void Case() {
    ++i_;
    // CASE a WHEN ... has an operand, CASE WHEN ... has none. END is not reserved, but expressions
    // take no alias, so it is not swallowed at the end of a branch.
    if (!IsWord("WHEN")) Expr();
    ExpectWord("WHEN");
    do {
      Expr();
      ExpectWord("THEN");
      Expr();
    } while (AcceptWord("WHEN"));
    if (AcceptWord("ELSE")) Expr();
    ExpectWord("END");
  }

  bool AcceptIntervalUnit() {
    const Token* t = Peek();
    if (!t || t->kind != TokenKind::Word || !IntervalUnits().count(Upper(t->value))) return false;
    ++i_;
    return true;
  }

  // INTERVAL expr unit, or the function INTERVAL(n, n1, ...).
  void Interval() {
    ++i_;
    if (AcceptOp("(")) {
      Nest nest(*this);
      int count = 0;
      do {
        Expr();
        ++count;
      } while (AcceptOp(","));
      ExpectOp(")");
      // INTERVAL (5) DAY has one argument and a unit, so it is a time interval. INTERVAL(23, 1,
      // 15) has three and is the function.
      if (count == 1 && AcceptIntervalUnit()) return;
      // Added after its arguments, unlike in Call(), because only now is it known to be a
      // function.
      out_.functions.push_back(SqlFunctionRef{"INTERVAL", "", false, false});
      return;
    }
    Expr();
    if (!AcceptIntervalUnit()) Unexpected();
  }

  // A call of the function whose name is the current token; "(" follows it.
  // `qualifier` is the database part of db.name(...).
  void Call(std::string qualifier = {}) {
    const Token& name_token = toks_[i_];
    std::string name = Upper(name_token.value);
    SqlFunctionRef ref;
    ref.name = name;
    ref.qualifier = std::move(qualifier);
    ref.quoted = name_token.kind == TokenKind::QuotedName;
    // The lexer notes the gap on the "(" token: COUNT (a) sets this, COUNT(a) does not.
    ref.spaced = toks_[i_ + 1].space_before;
    // Recorded before the arguments are read, so outer calls come before inner ones:
    // COALESCE(MAX(a), 0) adds COALESCE, then MAX. Names are upper-cased, backquoted ones too.
    out_.functions.push_back(std::move(ref));
    i_ += 2;
    Nest nest(*this);
    if (!AcceptOp(")")) {
      Arguments(name);
      ExpectOp(")");
    }
    if (AcceptWord("OVER")) {
      if (AcceptOp("(")) {
        WindowDefinition();
      } else {
        TakeName();
      }
    }
  }

  void Arguments(const std::string& name) {
    // `name` must be upper case for these comparisons. The star needs its own test because Primary
    // refuses "*". Every branch stops in front of the ")", which Call() consumes.
    if (name == "COUNT" && AcceptOp("*")) return;
    if (name == "GROUP_CONCAT") {
      AcceptWord("DISTINCT");
      ExprList();
      if (AcceptWord("ORDER")) {
        ExpectWord("BY");
        OrderList();
      }
      if (AcceptWord("SEPARATOR")) ExpectText();
      return;
    }
    if (name == "SUBSTRING" || name == "SUBSTR" || name == "MID") {
      Expr();
      if (AcceptWord("FROM")) {
        Expr();
        if (AcceptWord("FOR")) Expr();
      } else {
        while (AcceptOp(",")) Expr();
      }
      return;
    }
    if (name == "TRIM") {
      bool side = AcceptAnyWord({"BOTH", "LEADING", "TRAILING"});
      // TRIM(BOTH FROM a) names no characters before FROM. TRIM(BOTH 'x' FROM a) and plain TRIM(a)
      // go through the lines below.
      if (side && AcceptWord("FROM")) return Expr();
      Expr();
      if (AcceptWord("FROM")) Expr();
      return;
    }
    if (name == "EXTRACT") {
      if (!AcceptIntervalUnit()) Unexpected();
      ExpectWord("FROM");
      return Expr();
    }
    if (name == "POSITION") {
      // BitOr leaves IN unread. Expr would take it as the IN operator and demand a "(", so
      // POSITION('a' IN b) would fail.
      BitOr();
      ExpectWord("IN");
      return Expr();
    }
    if (name == "CAST") {
      Expr();
      ExpectWord("AS");
      return CastType();
    }
    if (name == "CONVERT") {
      Expr();
      if (AcceptWord("USING")) return TakeNameOrText();
      ExpectOp(",");
      return CastType();
    }
    if (name == "CHAR") {
      ExprList();
      if (AcceptWord("USING")) TakeNameOrText();
      return;
    }
    // The arguments of these two do not have the form of a plain list, so they are refused here,
    // backquoted or qualified names included.
    if (name == "JSON_TABLE" || name == "MATCH") Unexpected();
    AcceptAnyWord({"DISTINCT", "ALL"});
    ExprList();
  }

  void CastType() {
    const Token* t = Peek();
    if (!t || t->kind != TokenKind::Word) Unexpected();
    // Any word passes as the type, reserved ones such as CHAR or DECIMAL included; it is not
    // compared with a list of types.
    ++i_;
    // Second word of a two-word type, as in SIGNED INTEGER or DOUBLE PRECISION.
    AcceptAnyWord({"INTEGER", "INT", "PRECISION", "VARYING"});
    if (AcceptOp("(")) {
      LimitValue();
      if (AcceptOp(",")) LimitValue();
      ExpectOp(")");
    }
    while (true) {
      if (AcceptWord("CHARACTER")) {
        ExpectWord("SET");
        TakeNameOrText();
      } else if (AcceptWord("CHARSET") || AcceptWord("COLLATE")) {
        TakeNameOrText();
      } else if (!AcceptAnyWord({"BINARY", "ASCII", "UNICODE"})) {
        break;
      }
    }
  }

  // The inside of OVER ( ... ) and WINDOW w AS ( ... ), after the "(".
  void WindowDefinition() {
    Nest nest(*this);
    // A leading name refers to another window. PARTITION, ORDER, ROWS and RANGE are reserved, so
    // none of them is mistaken for it.
    if (IsName()) ++i_;
    if (AcceptWord("PARTITION")) {
      ExpectWord("BY");
      ExprList();
    }
    if (AcceptWord("ORDER")) {
      ExpectWord("BY");
      OrderList();
    }
    if (AcceptAnyWord({"ROWS", "RANGE"})) {
      if (AcceptWord("BETWEEN")) {
        FrameBound();
        ExpectWord("AND");
      }
      // Reads the second bound after BETWEEN, or the only one when BETWEEN is absent.
      FrameBound();
    }
    ExpectOp(")");
  }

  void FrameBound() {
    // UNBOUNDED and CURRENT are not reserved, so they are tested first; BitOr would read them as
    // columns.
    if (AcceptWord("UNBOUNDED")) {
      if (!AcceptAnyWord({"PRECEDING", "FOLLOWING"})) Unexpected();
    } else if (AcceptWord("CURRENT")) {
      ExpectWord("ROW");
    } else {
      BitOr();
      if (!AcceptAnyWord({"PRECEDING", "FOLLOWING"})) Unexpected();
    }
  }

  std::vector<Token> toks_;
  // Index of the next unread token; equal to the token count once everything is read.
  std::size_t i_ = 0;
  // Number of Nest guards alive at the moment.
  int depth_ = 0;
  int next_scope_ = 0;
  SqlParse out_;
};

}  // namespace

// The offsets in the result count bytes in `sql`, so they are meaningful only together with that
// same text.
SqlParse ParseSelect(std::string_view sql) {
  Tokens lexed = Tokenize(sql);
  // When the lexer stops early, the tokens before the error are not parsed either, and the result
  // holds just the message with its offset. Syntax errors from the parser name the token instead.
  if (!lexed.error.empty()) {
    SqlParse out;
    out.error = lexed.error + " at offset " + std::to_string(lexed.error_offset);
    return out;
  }
  return Parser(std::move(lexed.tokens)).Run();
}

}  // namespace morvane::utils::sqlcheck
