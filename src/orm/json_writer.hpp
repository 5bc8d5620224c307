#pragma once

// A streaming JSON writer: appends objects, arrays, keys and values to one
// string, without building a value tree first. Its strings and numbers are
// written exactly as orm::json::Serialize writes them (Serialize itself runs on
// it), so that a record written here and one converted to a boost::json value
// and serialized give the same text. Separators are the writer's business:
//
//   std::string out;
//   {
//     Writer w(out);
//     w.BeginObject();
//     w.Key("id"); w.Uint(7);
//     w.Key("tags"); w.BeginArray(); w.String("a"); w.EndArray();
//     w.EndObject();
//   }                                    // out is {"id":7,"tags":["a"]}
//
// The writer fills the string's room through a cursor of its own, so while it
// lives the string is longer than the text written: the string holds just the
// text once the writer is gone, or after out(), which the writer may go on
// from. Leave the string alone while the writer lives (read it through out()).
//
// Kept light: generated records declare their writers with this header only.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace morvane::orm::json {

// How the writer escapes strings. Each kind escapes what JSON requires: '"',
// '\\' and the bytes below 0x20.
enum class Escaping : std::uint8_t {
  // Only that, as boost::json::serialize writes it: \b, \f, \n, \r and \t,
  // the other bytes below 0x20 as \u00xx.
  kJson,
  // Also '<', '>' and '&' as \u003c, \u003e and \u0026, so that the text
  // may stand inside HTML: the operation records' query bodies and the AI
  // converter's JSON are stored and shown so.
  kHtml,
  // kHtml with \b and \f as \u0008 and \u000c, U+2028 and U+2029 as \u2028
  // and \u2029, and each byte that is no part of well-formed UTF-8 as \ufffd:
  // the claims of the sign-in tokens, whose signature covers these bytes.
  kToken,
};

// Writes a number at `p`, which has room for kNumberRoom bytes, and returns the
// end of its text. The one-digit numbers most fields hold are written inline.
inline constexpr std::size_t kNumberRoom = 20;
char* PutDigits(char* p, std::uint64_t u);
char* PutDigits(char* p, std::int64_t i);
inline char* PutUint(char* p, std::uint64_t u) {
  if (u < 10) {
    *p = static_cast<char>('0' + u);
    return p + 1;
  }
  return PutDigits(p, u);
}
inline char* PutInt(char* p, std::int64_t i) {
  if (static_cast<std::uint64_t>(i) < 10) {
    *p = static_cast<char>('0' + i);
    return p + 1;
  }
  return PutDigits(p, i);
}
inline char* PutBool(char* p, bool b) {
  if (b) {
    std::memcpy(p, "true", 4);
    return p + 4;
  }
  std::memcpy(p, "false", 5);
  return p + 5;
}

class Writer {
 public:
  // Appends to `out` after the text it holds.
  explicit Writer(std::string& out, Escaping escaping = Escaping::kJson)
      : out_(out), at_(out.data() + out.size()), end_(at_), escaping_(escaping) {}
  ~Writer() { Settle(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member of the object being written.
  void Key(std::string_view key) {
    Quoted(key);
    Put(':');
    comma_ = false;
  }

  // The same for a key already written with its quotes and colon ("\"id\":"),
  // as generated records pass their keys, which never need an escape.
  void QuotedKey(std::string_view quoted_key_colon) {
    Room(quoted_key_colon.size() + 1);
    Comma();
    Copy(quoted_key_colon);
    comma_ = false;
  }

  void Null() { Literal("null"); }
  void Bool(bool b) {
    Room(6);
    Comma();
    at_ = PutBool(at_, b);
    comma_ = true;
  }
  void Int(std::int64_t i) {
    Room(kNumberRoom + 1);
    Comma();
    at_ = PutInt(at_, i);
    comma_ = true;
  }
  void Uint(std::uint64_t u) {
    Room(kNumberRoom + 1);
    Comma();
    at_ = PutUint(at_, u);
    comma_ = true;
  }
  // Plain decimal for magnitudes from 1e-6 to 1e21, so whole numbers carry no
  // exponent; the shortest text that reads back to the same double; null for
  // infinities and NaN.
  void Double(double d);
  void String(std::string_view s) { Quoted(s); }
  // A string the caller knows needs no escape (no byte below 0x20, no '"',
  // '\\', '<', '>', '&' or byte from 0x80 on), as formatted dates: copied
  // between quotes without a look.
  void PlainString(std::string_view s) {
    Room(s.size() + 3);
    Comma();
    *at_++ = '"';
    Copy(s);
    *at_++ = '"';
    comma_ = true;
  }
  // A whole boost::json value.
  void Value(const boost::json::value& v);
  // Text that is already one JSON value, written as it stands.
  void Raw(std::string_view json) { Literal(json); }

  // A cursor for generated records, which write the members of an object
  // whose text has a known bound (keys, separators, numbers, dates) through a
  // pointer of their own, with one room check for all of them. Start makes
  // room for n bytes after the separator the object needs and returns the
  // cursor; Reserve makes room for n bytes after the text the writer wrote last
  // and returns the cursor there; Seek leaves the writer at `p`, right after a
  // key, so that the writer's own calls write the value; Close leaves it at `p`
  // after a complete value.
  char* Start(std::size_t n) {
    Room(n + 1);
    Comma();
    return at_;
  }
  char* Reserve(std::size_t n) {
    Room(n);
    return at_;
  }
  void Seek(char* p) {
    assert(p >= out_.data() && p <= end_);
    at_ = p;
    comma_ = false;
  }
  void Close(char* p) {
    assert(p >= out_.data() && p <= end_);
    at_ = p;
    comma_ = true;
  }
  // The string value of the member whose key ends at `p`, then room for n
  // bytes after it; returns the cursor.
  char* StringThen(char* p, std::string_view s, std::size_t n);

  // The string, holding just the text written so far.
  std::string& out() {
    Settle();
    return out_;
  }

 private:
  // Makes room for n more bytes after the cursor.
  void Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) Grow(n);
  }
  void Grow(std::size_t n);
  // Cuts the string down to the text written.
  void Settle() {
    out_.resize(static_cast<std::size_t>(at_ - out_.data()));
    end_ = at_;
  }
  // The separator before a value or key, in room already made.
  void Comma() {
    if (comma_) *at_++ = ',';
  }
  void Copy(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  void Put(char c) {
    Room(1);
    *at_++ = c;
  }
  void Open(char c) {
    Room(2);
    Comma();
    *at_++ = c;
    comma_ = false;
  }
  void Close(char c) {
    Put(c);
    comma_ = true;
  }
  void Literal(std::string_view text) {
    Room(text.size() + 1);
    Comma();
    Copy(text);
    comma_ = true;
  }
  // The string between quotes, with the writer's escapes, after its separator.
  void Quoted(std::string_view s);
  // The same for the kinds that escape more than JSON requires.
  void QuotedBeyondJson(std::string_view s);

  std::string& out_;
  // The next byte to write, and the end of the room the string has for it.
  char* at_;
  char* end_;
  // Whether the next value or key follows another one at its level.
  bool comma_ = false;
  Escaping escaping_;
};

// Appends the string between quotes, escaped as `escaping` says.
void AppendQuoted(std::string& out, std::string_view s, Escaping escaping = Escaping::kJson);

}  // namespace morvane::orm::json
