#pragma once

// A streaming JSON writer: appends objects, arrays, keys and values to one
// string, without building a value tree first. Its strings and numbers are
// written exactly as orm::json::Serialize writes them (Serialize itself runs on
// it), so that a record written here and one converted to a boost::json value
// and serialized give the same text. Separators are the writer's business:
//
//   Writer w(out);
//   w.BeginObject();
//   w.Key("id"); w.Uint(7);
//   w.Key("tags"); w.BeginArray(); w.String("a"); w.EndArray();
//   w.EndObject();                       // {"id":7,"tags":["a"]}
//
// Kept light: generated records declare their writers with this header only.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace morvane::orm::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next member of the object being written.
  void Key(std::string_view key) {
    Separate();
    Quoted(key);
    out_ += ':';
    comma_ = false;
  }

  // The same for a key already written with its quotes and colon ("\"id\":"),
  // as generated records pass their keys, which never need an escape.
  void QuotedKey(std::string_view quoted_key_colon) {
    Separate();
    out_ += quoted_key_colon;
    comma_ = false;
  }

  void Null() { Literal("null"); }
  void Bool(bool b) { Literal(b ? "true" : "false"); }
  void Int(std::int64_t i);
  void Uint(std::uint64_t u);
  // Plain decimal for magnitudes from 1e-6 to 1e21, so whole numbers carry no
  // exponent; the shortest text that reads back to the same double; null for
  // infinities and NaN.
  void Double(double d);
  void String(std::string_view s) {
    Separate();
    Quoted(s);
    comma_ = true;
  }
  // A whole boost::json value.
  void Value(const boost::json::value& v);
  // Text that is already one JSON value, written as it stands.
  void Raw(std::string_view json) { Literal(json); }

  std::string& out() { return out_; }

 private:
  void Separate() {
    if (comma_) out_ += ',';
  }
  void Open(char c) {
    Separate();
    out_ += c;
    comma_ = false;
  }
  void Close(char c) {
    out_ += c;
    comma_ = true;
  }
  void Literal(std::string_view text) {
    Separate();
    out_ += text;
    comma_ = true;
  }
  // The string between quotes, with JSON's escapes.
  void Quoted(std::string_view s);

  std::string& out_;
  // Whether the next value or key follows another one at its level.
  bool comma_ = false;
};

}  // namespace morvane::orm::json
