/*
 * Converts incoming values field by field against a record's shape and writes them over an object
 * that the caller has already filled. DecodeJson goes through DecodeObject and DecodeValue, which
 * call each other for nested records, while a Context carries the mode and the error path down.
 * DecodeForm looks up each field's texts by form key and converts them with FormScalar, which
 * parses structured fields as JSON and hands them to DecodeValue. Both routes share ParseInteger
 * and MakeInteger for integers and ZeroValue for null or empty input. The first failure ends the
 * work with false, and fields decoded before it stay in the object.
 */
#include "model/binding/decode.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane::binding {
namespace json = boost::json;
namespace {

const char* JsonKindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

std::string NumberText(const json::value& v) {
  if (v.is_double()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.get_double());
    return std::string(buf, r.ptr);
  }
  return json::serialize(v);
}

// Path of the value being decoded, for error texts ("IssueAdd.custom_field_arr",
// "IssueAdd.ids[2]"): a chain of links to the enclosing values, written out
// only when a text needs it (most decodes succeed and never do).
struct Context {
  // Points at a Context on a caller's stack, so a child must not outlive the call that made its
  // parent. The same holds for the text behind `name`, which is only viewed.
  const Context* parent = nullptr;  // null for the root
  std::string_view name;            // the root's name, or the key in the parent
  std::size_t index = 0;            // the position in the parent list when `is_index`
  bool is_index = false;
  JsonMode mode = JsonMode::Strict;

  // The mode set here is copied into each child by Key and Index, so one decode keeps one mode at
  // every depth.
  static Context Root(std::string_view name, JsonMode mode) { return Context{nullptr, name, 0, false, mode}; }
  Context Key(std::string_view key) const { return Context{this, key, 0, false, mode}; }
  Context Index(std::size_t i) const { return Context{this, {}, i, true, mode}; }

  std::string Path() const {
    // The root writes its bare name, and each deeper link adds its own step after its parent's
    // path, so the text reads from the outside in.
    if (parent == nullptr) return std::string(name);
    std::string out = parent->Path();
    if (is_index) {
      out += "[" + std::to_string(index) + "]";
    } else {
      out += ".";
      out += name;
    }
    return out;
  }
};

// Always returns false, so that a caller can set the error and fail in one return statement.
bool TypeError(const Context& ctx, const json::value& v, const TypeShape& type, std::string& error) {
  std::string what = JsonKindName(v);
  if (v.is_number()) what += " " + NumberText(v);
  error = "json: cannot unmarshal " + what + " into field " + ctx.Path() + " of type " + type.Name();
  return false;
}

// Parses a whole decimal integer text; false when it is not one.
bool ParseInteger(std::string_view text, bool& negative, std::uint64_t& magnitude) {
  negative = false;
  // Strips one sign by hand because std::from_chars takes none for an unsigned target. A second
  // sign, as in "+-5", therefore fails.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Both checks are needed: the error code catches a text without digits or a value over 64 bits,
  // and the end pointer catches trailing characters, as in "12a".
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Range-checks a sign and magnitude against the declared width, then stores int64 for Int and
// uint64 for Uint whatever the width, the same JSON kinds that ZeroValue gives. On false, `out` is
// untouched.
bool MakeInteger(const TypeShape& type, bool negative, std::uint64_t magnitude, json::value& out) {
  if (type.kind == Kind::Uint) {
    // A negative zero still counts as zero and is accepted.
    if (negative && magnitude != 0) return false;
    // The width test comes first because shifting a 64-bit value by 64 is undefined. With 8 bits
    // the largest accepted magnitude is 256 - 1 = 255.
    if (type.bits < 64 && magnitude > (std::uint64_t{1} << type.bits) - 1) return false;
    out = magnitude;
    return true;
  }
  // The negative side reaches one further than the positive: with 8 bits the limit is 128, so -128
  // passes and 128 does not.
  std::uint64_t limit = std::uint64_t{1} << (type.bits - 1);  // |min|
  if (negative ? magnitude > limit : magnitude >= limit) return false;
  // Negating while still unsigned avoids signed overflow for the lowest value: a magnitude of 2^63
  // wraps to the bit pattern of the int64 minimum.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool DecodeValue(const TypeShape& type, const json::value& in, const Context& ctx, json::value& out,
                 std::string& error);
bool DecodeObject(const RecordShape& shape, const json::value& in, const Context& ctx, json::object& out,
                  std::string& error);

// A JSON number held as a double fails in both modes, even when it is whole: 3.0 is refused where
// 3 is accepted.
bool DecodeInteger(const TypeShape& type, const json::value& in, const Context& ctx, json::value& out,
                   std::string& error) {
  bool lenient = ctx.mode == JsonMode::Lenient;
  if (in.is_int64() || in.is_uint64()) {
    bool negative = in.is_int64() && in.get_int64() < 0;
    // The parser may hold a number as int64 or uint64, so both are brought to one magnitude.
    // Subtracting from zero after the cast keeps the int64 minimum from overflowing.
    std::uint64_t magnitude = in.is_uint64() ? in.get_uint64()
                              : negative     ? 0 - static_cast<std::uint64_t>(in.get_int64())
                                             : static_cast<std::uint64_t>(in.get_int64());
    if (MakeInteger(type, negative, magnitude, out)) return true;
    return TypeError(ctx, in, type, error);
  }
  if (in.is_string() && lenient) {
    std::string_view text = in.get_string();
    // The comma operator assigns `out` first and then returns true; this form recurs through the
    // decoders below.
    if (text.empty()) return out = ZeroValue(type), true;
    bool negative;
    std::uint64_t magnitude;
    if (ParseInteger(text, negative, magnitude) && MakeInteger(type, negative, magnitude, out)) return true;
    return TypeError(ctx, in, type, error);
  }
  if (in.is_bool() && lenient) {
    // Covers false, and true then overwrites it with a 1 of the JSON kind that matches the field's
    // signedness.
    out = ZeroValue(type);
    if (in.get_bool()) {
      if (type.kind == Kind::Uint) out = std::uint64_t{1};
      else out = std::int64_t{1};
    }
    return true;
  }
  return TypeError(ctx, in, type, error);
}

// Dispatches on the declared kind and replaces `out` as a whole on success. Lists and maps are
// built in a local first, so a failing element leaves `out` as it was.
bool DecodeValue(const TypeShape& type, const json::value& in, const Context& ctx, json::value& out,
                 std::string& error) {
  bool lenient = ctx.mode == JsonMode::Lenient;
  // null leaves a field at its zero value, whatever its type.
  if (in.is_null()) return out = ZeroValue(type), true;
  switch (type.kind) {
    case Kind::Text:
      if (in.is_string()) return out = in, true;
      if (lenient && in.is_number()) return out = json::string(NumberText(in)), true;
      return TypeError(ctx, in, type, error);
    case Kind::Int:
    case Kind::Uint:
      return DecodeInteger(type, in, ctx, out, error);
    case Kind::Float:
      // Whole JSON numbers are accepted for a float field in either mode and stored as doubles, so
      // 3 becomes 3.0.
      if (in.is_number()) return out = in.to_number<double>(), true;
      if (lenient && in.is_string()) {
        std::string_view text = in.get_string();
        if (text.empty()) return out = 0.0, true;
        double d = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return out = d, true;
      }
      return TypeError(ctx, in, type, error);
    // Lenient mode gives no conversion here: the text "true" or the number 1 fails for a boolean
    // field of a JSON value.
    case Kind::Bool:
      if (in.is_bool()) return out = in, true;
      return TypeError(ctx, in, type, error);
    case Kind::Any:
      return out = in, true;
    case Kind::List: {
      if (!in.is_array()) return TypeError(ctx, in, type, error);
      json::array list;
      list.reserve(in.get_array().size());
      std::size_t i = 0;
      for (const json::value& item : in.get_array()) {
        // A named local, because deeper contexts keep its address while the element is decoded.
        const Context inner = ctx.Index(i++);
        json::value decoded;
        if (!DecodeValue(type.element.at(0), item, inner, decoded, error)) return false;
        list.push_back(std::move(decoded));
      }
      return out = std::move(list), true;
    }
    case Kind::Map: {
      if (!in.is_object()) return TypeError(ctx, in, type, error);
      json::object map;
      for (const auto& kv : in.get_object()) {
        const Context inner = ctx.Key(kv.key());
        json::value decoded;
        if (!DecodeValue(type.element.at(0), kv.value(), inner, decoded, error)) return false;
        map[kv.key()] = std::move(decoded);
      }
      return out = std::move(map), true;
    }
    case Kind::Record: {
      if (!in.is_object()) return TypeError(ctx, in, type, error);
      // A record known only by name is taken as it is.
      const RecordShape* record = type.Resolved();
      if (!record) return out = in, true;
      // A nested record starts from zero values, not from what the caller's object held under that
      // key. With {"x":1,"y":2} as the start and {"x":5} given, the result is x 5 and y 0.
      json::object object = ZeroObject(*record);
      if (!DecodeObject(*record, in, ctx, object, error)) return false;
      return out = std::move(object), true;
    }
  }
  return TypeError(ctx, in, type, error);
}

bool DecodeObject(const RecordShape& shape, const json::value& in, const Context& ctx, json::object& out,
                  std::string& error) {
  // Null at the root means nothing was given, so the start values stay. A null inside a field is
  // caught earlier by DecodeValue and sets that field to zero.
  if (in.is_null()) return true;
  if (!in.is_object()) {
    error = std::string("json: cannot unmarshal ") + JsonKindName(in) + " into record " + ctx.Path();
    return false;
  }
  // Lookup runs from the shape to the input, so keys that the record does not declare are ignored
  // without an error. Key comparison respects case.
  const json::object& given = in.get_object();
  bool ok = true;
  ForEachTopLevelField(shape, [&](const FieldShape& f) {
    // The callback has no way to end the visit, so after a failure `ok` turns the remaining calls
    // into no-ops and the first error is kept.
    if (!ok || f.json == "-") return;
    auto it = given.find(f.json);
    // An absent key leaves the start value in place, whereas a key given as null overwrites it
    // with the zero value.
    if (it == given.end()) return;
    json::value decoded;
    if (!DecodeValue(f.type, it->value(), ctx.Key(f.json), decoded, error)) {
      ok = false;
      return;
    }
    out[f.json] = std::move(decoded);
  });
  return ok;
}

// Picks the key by precedence: the form key, then the JSON key, then the field name. A field with
// no form key and the JSON key "ids" is read from "ids".
std::string FormKey(const FieldShape& f) {
  if (f.form == "-") return f.name;
  if (!f.form.empty()) return f.form;
  return f.json.empty() || f.json == "-" ? f.name : f.json;
}

// Builds the error text for a scalar; "300" for an 8-bit signed field gives: strconv.ParseInt:
// parsing "300": value out of range.
std::string ParseFailure(const TypeShape& type, std::string_view text, bool range) {
  const char* fn = type.kind == Kind::Uint   ? "strconv.ParseUint"
                   : type.kind == Kind::Int  ? "strconv.ParseInt"
                   : type.kind == Kind::Bool ? "strconv.ParseBool"
                                             : "strconv.ParseFloat";
  return std::string(fn) + ": parsing \"" + std::string(text) + "\": " +
         (range ? "value out of range" : "invalid syntax");
}

// Converts one form text. `path` is used only for structured fields, since the scalar errors quote
// the text instead.
bool FormScalar(const TypeShape& type, const std::string& text, const std::string& path, json::value& out,
                std::string& error) {
  switch (type.kind) {
    case Kind::Text:
      out = json::string(text);
      return true;
    case Kind::Int:
    case Kind::Uint: {
      if (text.empty()) return out = ZeroValue(type), true;
      bool negative;
      std::uint64_t magnitude;
      if (!ParseInteger(text, negative, magnitude)) return error = ParseFailure(type, text, false), false;
      // Any minus sign is a syntax failure for an unsigned field, so "-0" is refused here although
      // MakeInteger alone would accept it.
      if (type.kind == Kind::Uint && negative) return error = ParseFailure(type, text, false), false;
      if (!MakeInteger(type, negative, magnitude, out)) return error = ParseFailure(type, text, true), false;
      return true;
    }
    case Kind::Float: {
      if (text.empty()) return out = 0.0, true;
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      // Trailing characters, as in "1.5x", report invalid syntax; a number too large for a double,
      // as in "1e999", reports out of range.
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return error = ParseFailure(type, text, r.ec == std::errc::result_out_of_range), false;
      out = d;
      return true;
    }
    case Kind::Bool: {
      // Only these exact spellings count, so "yes" or "tRUE" fails. The empty text is among the
      // false ones, in line with empty numbers being zero.
      static const char* truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
      static const char* falsy[] = {"", "0", "f", "F", "FALSE", "false", "False"};
      for (const char* t : truthy)
        if (text == t) return out = true, true;
      for (const char* f : falsy)
        if (text == f) return out = false, true;
      return error = ParseFailure(type, text, false), false;
    }
    case Kind::Any:
      out = json::string(text);
      return true;
    case Kind::List:
    case Kind::Map:
    case Kind::Record: {
      // A structured value in one form field is JSON text.
      if (text.empty()) return out = ZeroValue(type), true;
      json::value parsed;
      // The parser reports malformed text by throwing, which is turned into the false-and-error
      // result used everywhere else here.
      try {
        parsed = json::parse(text);
      } catch (const std::exception& e) {
        error = "invalid JSON in form field " + path + ": " + e.what();
        return false;
      }
      // The parsed JSON is checked strictly, so a quoted number inside it fails for an integer
      // field. Errors continue from the form field's path.
      return DecodeValue(type, parsed, Context::Root(path, JsonMode::Strict), out, error);
    }
  }
  return false;
}

bool DecodeFormFields(const RecordShape& shape, const FormValues& values, json::object& out, std::string& error) {
  for (const FieldShape& f : shape.fields) {
    // An embedded record's fields are read from the same form values and written into the same
    // object, which keeps them at the top level.
    if (f.embed && f.type.Resolved()) {
      if (!DecodeFormFields(*f.type.Resolved(), values, out, error)) return false;
      continue;
    }
    if (f.json == "-") continue;
    auto found = values.find(FormKey(f));
    // A key that was not sent leaves the value already in `out` untouched.
    if (found == values.end() || found->second.empty()) continue;
    const std::vector<std::string>* given = &found->second;
    std::string path = shape.name + "." + f.json;
    json::value decoded;
    // Repeated keys become list items: ids=1&ids=2 gives [1,2], and a lone ids= gives [0] for
    // integers because the empty text is zero. A list of lists takes the other branch, where the
    // first value is parsed as JSON text.
    if (f.type.kind == Kind::List && !f.type.element.empty() && f.type.element[0].kind != Kind::List) {
      json::array list;
      for (const std::string& text : *given) {
        json::value item;
        if (!FormScalar(f.type.element[0], text, path, item, error)) return false;
        list.push_back(std::move(item));
      }
      decoded = std::move(list);
    } else if (!FormScalar(f.type, given->front(), path, decoded, error)) {
      return false;
    }
    out[f.json] = std::move(decoded);
  }
  return true;
}

}  // namespace

// Gives each kind a value of the JSON type that decoding would store. Recursion follows record
// fields only and ends at lists and maps, so a record may hold a list of itself.
json::value ZeroValue(const TypeShape& type) {
  switch (type.kind) {
    case Kind::Text: return json::string();
    case Kind::Int: return std::int64_t{0};
    case Kind::Uint: return std::uint64_t{0};
    case Kind::Float: return 0.0;
    case Kind::Bool: return false;
    case Kind::Any: return nullptr;
    case Kind::List: return type.nullable ? json::value(nullptr) : json::value(json::array());
    case Kind::Map: return type.nullable ? json::value(nullptr) : json::value(json::object());
    case Kind::Record: return type.Resolved() ? json::value(ZeroObject(*type.Resolved())) : json::value(json::object());
  }
  return nullptr;
}

json::object ZeroObject(const RecordShape& shape) {
  json::object out;
  ForEachTopLevelField(shape, [&](const FieldShape& f) {
    // Fields with the JSON key "-" get no entry, just as both decoders skip them.
    if (f.json != "-") out[f.json] = ZeroValue(f.type);
  });
  return out;
}

bool DecodeJson(const RecordShape& shape, const json::value& in, JsonMode mode, json::object& out,
                std::string& error) {
  // The shape's name becomes the first part of each error path.
  return DecodeObject(shape, in, Context::Root(shape.name, mode), out, error);
}

bool DecodeForm(const RecordShape& shape, const FormValues& values, json::object& out, std::string& error) {
  return DecodeFormFields(shape, values, out, error);
}

}  // namespace morvane::binding
