/*
 * Turns a declared type name into a tree of TypeShape nodes and prints such a tree back as text.
 * The parser settles scalars and fixed aliases first, then takes one bracketed layer apart and
 * calls itself for what is inside; a plain name left over becomes a record known by name. The
 * caller's shape is assigned only on success, so a failed parse, nested ones included, leaves it
 * untouched and sets the error.
 */
#include "model/binding/shape.hpp"

#include <cctype>

namespace morvane::binding {
namespace {

// The casts matter because std::isspace is undefined for negative char values, which non-ASCII
// bytes can be.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

TypeShape Scalar(Kind kind, int bits = 64) {
  TypeShape t;
  t.kind = kind;
  t.bits = bits;
  return t;
}

TypeShape ListOf(TypeShape element, bool nullable) {
  TypeShape t;
  t.kind = Kind::List;
  t.nullable = nullable;
  t.element.push_back(std::move(element));
  return t;
}

TypeShape RecordNamed(std::string name) {
  TypeShape t;
  t.kind = Kind::Record;
  t.record_name = std::move(name);
  return t;
}

}  // namespace

// Rebuilds the text from the shape, not from what was parsed, so aliases come back spelled out:
// JsonUintArr gives nullable_list<uint64> and DateTime gives string. A list or map without its
// element makes at(0) throw std::out_of_range.
std::string TypeShape::Name() const {
  switch (kind) {
    case Kind::Text: return "string";
    case Kind::Int: return "int" + std::to_string(bits);
    case Kind::Uint: return "uint" + std::to_string(bits);
    case Kind::Float: return "double";
    case Kind::Bool: return "bool";
    case Kind::Any: return "any";
    case Kind::Record: return record_name;
    case Kind::List: return std::string(nullable ? "nullable_list<" : "list<") + element.at(0).Name() + ">";
    case Kind::Map: return "map<string," + element.at(0).Name() + ">";
  }
  return "";
}

bool ParseTypeName(std::string_view text, TypeShape& out, std::string& error) {
  text = Trim(text);
  if (text.empty()) {
    error = "empty type";
    return false;
  }
  // The comma operator assigns the shape first, then true is returned.
  if (text == "string" || text == "DateTime") return out = Scalar(Kind::Text), true;
  if (text == "bool") return out = Scalar(Kind::Bool), true;
  if (text == "double") return out = Scalar(Kind::Float), true;
  if (text == "any") return out = Scalar(Kind::Any), true;
  for (int bits : {8, 16, 32, 64}) {
    if (text == "int" + std::to_string(bits)) return out = Scalar(Kind::Int, bits), true;
    if (text == "uint" + std::to_string(bits)) return out = Scalar(Kind::Uint, bits), true;
  }
  // The JSON-valued column types are lists; their absent form reads as empty.
  if (text == "JsonUintArr") return out = ListOf(Scalar(Kind::Uint), true), true;
  if (text == "JsonStrArr") return out = ListOf(Scalar(Kind::Text), true), true;
  if (text == "JsonCondition") return out = ListOf(RecordNamed("IssueCondition"), true), true;
  if (text == "JsonOrderField") return out = ListOf(RecordNamed("IssueOrderBy"), true), true;
  if (text == "JsonArrMapStr") {
    TypeShape map;
    map.kind = Kind::Map;
    map.element.push_back(Scalar(Kind::Text));
    return out = ListOf(std::move(map), true), true;
  }

  // The first '<' pairs with the last character, so nested types stay whole:
  // map<string,list<int8>> splits into map and string,list<int8>, and cutting at the first comma
  // leaves list<int8> for the recursive call.
  auto open = text.find('<');
  if (open != std::string_view::npos) {
    if (text.back() != '>') {
      error = "unclosed type: " + std::string(text);
      return false;
    }
    std::string_view outer = text.substr(0, open);
    // The closing '>' stands after the '<', so the size is at least open + 2 and the subtraction
    // can't wrap.
    std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    TypeShape t;
    if (outer == "list" || outer == "nullable_list") {
      t.kind = Kind::List;
    } else if (outer == "map") {
      t.kind = Kind::Map;
      auto comma = inner.find(',');
      if (comma == std::string_view::npos || Trim(inner.substr(0, comma)) != "string") {
        error = "map keys must be string: " + std::string(text);
        return false;
      }
      inner = inner.substr(comma + 1);
    } else {
      error = "unknown type: " + std::string(text);
      return false;
    }
    t.nullable = outer.substr(0, 9) == "nullable_";
    TypeShape element;
    if (!ParseTypeName(inner, element, error)) return false;
    t.element.push_back(std::move(element));
    out = std::move(t);
    return true;
  }

  for (char c : text) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_') {
      error = "bad type name: " + std::string(text);
      return false;
    }
  }
  // Neither record nor lookup is set here, so Resolved() gives null until the caller fills one in.
  out = RecordNamed(std::string(text));
  return true;
}

}  // namespace morvane::binding
