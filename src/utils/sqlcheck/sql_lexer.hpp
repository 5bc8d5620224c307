#pragma once

// Tokenizer for the MySQL dialect as MariaDB reads it in its default SQL mode
// (backslash escapes in quoted texts, double quotes around texts). It splits a
// statement into the tokens the SELECT parser works on and knows quoted texts,
// backquoted identifiers, comments, user variables and ":name" parameters, so that
// nothing inside a quoted text or a comment is ever taken for SQL.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::utils::sqlcheck {

enum class TokenKind {
  Word,         // unquoted identifier or keyword; `value` keeps the letters as written
  QuotedName,   // `backquoted` identifier; `value` is the name without the quotes
  Text,         // '...' or "..." (also N'...')
  Number,       // decimal, hexadecimal (0x1F, x'1F') or bit (0b01, b'01') literal
  Param,        // :name; `value` is the name
  Variable,     // @name, @'name', @@name
  Operator,     // punctuation and operators: ( ) , . * = <=> && ...
  Comment,      // # ..., -- ..., /* ... */
};

struct Token {
  TokenKind kind;
  std::string value;
  std::size_t begin = 0;  // byte offsets into the statement
  std::size_t end = 0;
  bool space_before = false;  // white space or a comment stands right before it
  char quote = 0;             // for Text and Variable: the quote mark around it
  bool system = false;        // for Variable: @@name
};

struct Tokens {
  std::vector<Token> tokens;
  // Empty when the whole statement was read; otherwise why the rest could not be,
  // at `error_offset` (the tokens before it are complete).
  std::string error;
  std::size_t error_offset = 0;
};

Tokens Tokenize(std::string_view sql);

// True for the characters that MariaDB allows in unquoted identifiers.
bool IsNameChar(unsigned char c);

// Upper-case ASCII copy, for comparing keywords and names.
std::string Upper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace morvane::utils::sqlcheck
