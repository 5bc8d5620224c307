/*
 * Cuts SQL text into tokens that carry their kind, content, byte range and whether white space
 * stood before them; comments become tokens too. Run skips white space and calls Next, which picks
 * a reader by the first characters, and the reader moves pos_ past the token before Emit records
 * it. The first failure ends the run with a message and the offset where the failed token began;
 * the tokens before it stay in the result.
 */
#include "utils/sqlcheck/sql_lexer.hpp"

#include <cctype>

namespace morvane::utils::sqlcheck {

// Bytes from 0x80 up count as name characters, so a UTF-8 letter of several bytes stays in one
// name.
bool IsNameChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // Passing a negative char to std::toupper is undefined, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return std::isxdigit(c) != 0; }

class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}

  Tokens Run() {
    while (true) {
      bool space = SkipSpace();
      if (pos_ >= sql_.size()) break;
      std::size_t start = pos_;
      if (!Next(space)) {
        out_.error_offset = start;
        break;
      }
    }
    // The result is moved out, so a Lexer serves one Run.
    return std::move(out_);
  }

 private:
  // Gives 0 past the end, so looking ahead needs no bounds check. A NUL byte in the text reads as
  // 0 too, so the end itself is told by More.
  unsigned char At(std::size_t i) const { return i < sql_.size() ? static_cast<unsigned char>(sql_[i]) : 0; }
  bool More(std::size_t i) const { return i < sql_.size(); }

  bool SkipSpace() {
    bool any = false;
    while (More(pos_) && IsSpace(At(pos_))) {
      ++pos_;
      any = true;
    }
    return any;
  }

  // The token ends at pos_, so a reader must move pos_ past it first.
  void Emit(TokenKind kind, std::string value, std::size_t begin, bool space) {
    out_.tokens.push_back(Token{kind, std::move(value), begin, pos_, space});
  }

  bool Fail(std::string message) {
    out_.error = std::move(message);
    return false;
  }

  // Reads one token at pos_; false (with the error set) when it cannot.
  bool Next(bool space) {
    std::size_t start = pos_;
    unsigned char c = At(pos_);
    // The flag holds for one token: it is cleared here whatever that token turns out to be, and
    // only OperatorToken sets it again.
    bool after_name_dot = after_name_dot_;
    after_name_dot_ = false;

    if (c == '#') return LineComment(start, space);
    // Two dashes open a comment only before a space, a control character or the end of the text,
    // so 5--3 is 5, two minus operators and 3.
    if (c == '-' && At(pos_ + 1) == '-' && (!More(pos_ + 2) || At(pos_ + 2) <= ' ')) return LineComment(start, space);
    if (c == '/' && At(pos_ + 1) == '*') {
      std::size_t close = sql_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) return Fail("unterminated comment");
      pos_ = close + 2;
      Emit(TokenKind::Comment, std::string(sql_.substr(start, pos_ - start)), start, space);
      return true;
    }
    if (c == '\'' || c == '"') return QuotedText(start, space);
    if (c == '`') {
      std::string name;
      if (!Quoted('`', false, name)) return Fail("unterminated quoted identifier");
      Emit(TokenKind::QuotedName, std::move(name), start, space);
      return true;
    }
    if (c == '@') return VariableToken(start, space);
    if (c == ':') {
      if (At(pos_ + 1) == '=') {
        pos_ += 2;
        Emit(TokenKind::Operator, ":=", start, space);
        return true;
      }
      // At the end of the text At gives 0, so a lone colon fails here. For :id the token's range
      // covers the colon, but its value is id.
      if (!IsNameChar(At(pos_ + 1))) return Fail("unexpected character ':'");
      ++pos_;
      std::size_t name_start = pos_;
      while (More(pos_) && IsNameChar(At(pos_))) ++pos_;
      Emit(TokenKind::Param, std::string(sql_.substr(name_start, pos_ - name_start)), start, space);
      return true;
    }
    // Tested before numbers, as t.5e3 names a column 5e3 and would otherwise give a number.
    if (after_name_dot && IsNameChar(c)) {
      // After "name." the next part is a name even when it starts with a digit.
      return NameToken(start, space);
    }
    // Comparing the end with start asks whether the name touches this character: t.5col holds a
    // separating dot, while t .5 holds the number .5.
    bool after_name = !out_.tokens.empty() && out_.tokens.back().end == start &&
                      (out_.tokens.back().kind == TokenKind::Word || out_.tokens.back().kind == TokenKind::QuotedName);
    // ".5" is a number, but in t.5col the dot separates the parts of a name.
    if (IsDigit(c) || (c == '.' && !after_name && IsDigit(At(pos_ + 1)))) return NumberToken(start, space);
    if (IsNameChar(c)) return NameToken(start, space);
    return OperatorToken(start, space);
  }

  bool LineComment(std::size_t start, bool space) {
    std::size_t eol = sql_.find('\n', pos_);
    pos_ = eol == std::string_view::npos ? sql_.size() : eol;
    Emit(TokenKind::Comment, std::string(sql_.substr(start, pos_ - start)), start, space);
    return true;
  }

  // Reads a quoted run opening at pos_. In texts and names a doubled quote stands
  // for one and (with `backslash`) a backslash escapes the character after it;
  // the digits of x'..' and b'..' end at the next quote (`plain`). The content goes
  // to `value` as written, without decoding escapes.
  bool Quoted(char quote, bool backslash, std::string& value, bool plain = false) {
    ++pos_;
    while (More(pos_)) {
      char c = sql_[pos_];
      // Taking the backslash and the next character as a pair keeps an escaped quote from ending
      // the text.
      if (backslash && c == '\\') {
        if (!More(pos_ + 1)) return false;
        value += sql_.substr(pos_, 2);
        pos_ += 2;
        continue;
      }
      if (c == quote) {
        if (!plain && At(pos_ + 1) == static_cast<unsigned char>(quote)) {
          value += quote;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      value += c;
      ++pos_;
    }
    return false;
  }

  bool QuotedText(std::size_t start, bool space) {
    std::string content;
    char quote = sql_[pos_];
    if (!Quoted(quote, true, content)) return Fail("unterminated quoted text");
    Emit(TokenKind::Text, std::move(content), start, space);
    out_.tokens.back().quote = quote;
    return true;
  }

  bool VariableToken(std::size_t start, bool space) {
    ++pos_;
    bool system = false;
    if (At(pos_) == '@') {
      system = true;
      ++pos_;
    }
    unsigned char c = At(pos_);
    std::string name;
    char quote = (c == '\'' || c == '"' || c == '`') ? static_cast<char>(c) : 0;
    // Backslashes escape inside single and double quotes, not inside backquotes. A @@ before a
    // single or double quote falls to the last branch, finds no name there and fails.
    if (!system && (c == '\'' || c == '"' || c == '`')) {
      if (!Quoted(static_cast<char>(c), c != '`', name)) return Fail("unterminated quoted variable name");
    } else if (system && c == '`') {
      if (!Quoted('`', false, name)) return Fail("unterminated quoted variable name");
    } else {
      std::size_t name_start = pos_;
      // User variable names may hold dots; a system variable takes one scope prefix.
      while (More(pos_) && (IsNameChar(At(pos_)) || (!system && At(pos_) == '.'))) ++pos_;
      // @@global.x becomes one token named global.x; a further dot is left for the next token.
      if (system && At(pos_) == '.' && IsNameChar(At(pos_ + 1))) {
        ++pos_;
        while (More(pos_) && IsNameChar(At(pos_))) ++pos_;
      }
      name = std::string(sql_.substr(name_start, pos_ - name_start));
      if (name.empty()) return Fail("variable without a name");
    }
    Emit(TokenKind::Variable, std::move(name), start, space);
    out_.tokens.back().quote = quote;
    out_.tokens.back().system = system;
    return true;
  }

  bool NumberToken(std::size_t start, bool space) {
    if (At(pos_) == '0' && (At(pos_ + 1) == 'x' || At(pos_ + 1) == 'X' || At(pos_ + 1) == 'b' || At(pos_ + 1) == 'B')) {
      // 0x1F and 0b01 are literals only when the whole run is made of such digits;
      // otherwise the run is a name (0xZZ is an identifier to MariaDB).
      bool hex = At(pos_ + 1) == 'x' || At(pos_ + 1) == 'X';
      // The whole run of name characters is measured first: 0x1F passes as a number, while 0x1G
      // and a bare 0x become names.
      std::size_t end = pos_ + 2;
      while (More(end) && IsNameChar(At(end))) ++end;
      bool literal = end > pos_ + 2;
      for (std::size_t i = pos_ + 2; i < end && literal; ++i) {
        literal = hex ? IsHexDigit(At(i)) : (At(i) == '0' || At(i) == '1');
      }
      if (literal) {
        pos_ = end;
        Emit(TokenKind::Number, std::string(sql_.substr(start, pos_ - start)), start, space);
        return true;
      }
      return NameToken(start, space);
    }
    // p runs ahead while pos_ stays on the first character, so that NameToken can still read the
    // run from its start.
    std::size_t p = pos_;
    while (More(p) && IsDigit(At(p))) ++p;
    bool fraction = false;
    if (At(p) == '.') {
      fraction = true;
      ++p;
      while (More(p) && IsDigit(At(p))) ++p;
    }
    bool exponent = false;
    if (At(p) == 'e' || At(p) == 'E') {
      // The e is taken only when a digit follows, with or without a sign between: 1e-3 is one
      // number, 1e is a name, and 1.5e gives 1.5 and then the name e.
      std::size_t q = p + 1;
      if (At(q) == '+' || At(q) == '-') ++q;
      if (IsDigit(At(q))) {
        exponent = true;
        while (More(q) && IsDigit(At(q))) ++q;
        p = q;
      }
    }
    if (!fraction && !exponent && IsNameChar(At(p))) {
      // Digits followed by letters: a name such as 1abc.
      return NameToken(start, space);
    }
    pos_ = p;
    Emit(TokenKind::Number, std::string(sql_.substr(start, pos_ - start)), start, space);
    return true;
  }

  bool NameToken(std::size_t start, bool space) {
    while (More(pos_) && IsNameChar(At(pos_))) ++pos_;
    std::string word(sql_.substr(start, pos_ - start));
    // The quote must touch the letter. For x'1F' the value is 1F, while the token's range runs
    // from the x to the closing quote. Only N'..' reads doubled quotes and backslash escapes.
    if (word.size() == 1 && At(pos_) == '\'') {
      char w = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      if (w == 'X' || w == 'B' || w == 'N') {
        // x'1F', b'01' and N'text' are literals, whatever stands inside the quotes.
        std::string content;
        if (!Quoted('\'', w == 'N', content, w != 'N')) return Fail("unterminated quoted text");
        Emit(w == 'N' ? TokenKind::Text : TokenKind::Number, std::move(content), start, space);
        return true;
      }
    }
    Emit(TokenKind::Word, std::move(word), start, space);
    return true;
  }

  bool OperatorToken(std::size_t start, bool space) {
    // Longer operators come first: with <= ahead of <=>, the text <=> would split into <= and >.
    static constexpr std::string_view kLong[] = {"<=>", "<=", ">=", "<>", "!=", "<<", ">>", "&&", "||"};
    for (std::string_view op : kLong) {
      if (sql_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        Emit(TokenKind::Operator, std::string(op), start, space);
        return true;
      }
    }
    static constexpr std::string_view kSingle = "=<>!~+-*/%^&|(),.";
    char c = sql_[pos_];
    // Characters outside kSingle, the semicolon among them, end the run with an error.
    if (kSingle.find(c) == std::string_view::npos) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) return Fail("unexpected control character");
      return Fail(std::string("unexpected character '") + c + "'");
    }
    ++pos_;
    // Worked out before Emit, which makes the dot itself the last token.
    bool name_before = !out_.tokens.empty() && out_.tokens.back().end == start &&
                       (out_.tokens.back().kind == TokenKind::Word || out_.tokens.back().kind == TokenKind::QuotedName);
    Emit(TokenKind::Operator, std::string(1, c), start, space);
    if (c == '.' && name_before) after_name_dot_ = true;
    return true;
  }

  std::string_view sql_;
  std::size_t pos_ = 0;
  bool after_name_dot_ = false;
  Tokens out_;
};

}  // namespace

Tokens Tokenize(std::string_view sql) { return Lexer(sql).Run(); }

}  // namespace morvane::utils::sqlcheck
