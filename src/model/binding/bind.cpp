/*
 * Turns the body or query of a request into a JSON object laid out by a RecordShape, starting from
 * ZeroObject. BindBody, BindEngine and BindJsonBody decode and then check the binding rules;
 * BindQuery and DecodeRecordText stop after decoding. Failures travel as text in the result's
 * error. ReadPostMap and KeepRecordKeys deal with loose key-value maps, the second cutting a map
 * down to a record's own keys.
 */
#include "model/binding/bind.hpp"

#include <boost/json/parse.hpp>
#include <cctype>
#include <charconv>
#include <utility>

#include "model/binding/form.hpp"
#include "model/binding/rules.hpp"

namespace morvane::binding {
namespace json = boost::json;
namespace {

bool ParseBody(std::string_view body, json::value& out, std::string& error) {
  // Whitespace alone counts as an empty body and gets the fixed text "EOF" in place of a parser
  // message.
  bool blank = true;
  for (char c : body) blank = blank && std::isspace(static_cast<unsigned char>(c));
  if (blank) {
    error = "EOF";
    return false;
  }
  boost::system::error_code ec;
  out = json::parse(body, ec);
  if (ec) {
    error = "invalid JSON: " + ec.message();
    return false;
  }
  return true;
}

Bound CheckBindingRules(const RecordShape& shape, Bound bound) {
  // A decoding failure passes through untouched, so its text isn't replaced by one about rules on
  // a half-filled value.
  if (!bound.ok()) return bound;
  std::vector<RuleFailure> failures;
  if (!CheckRules(shape, bound.value, RuleSet::Binding, failures, bound.error)) return bound;
  if (!failures.empty()) bound.error = BindingFailureText(failures);
  return bound;
}

Bound DecodeJsonBody(const RecordShape& shape, std::string_view body) {
  Bound out{ZeroObject(shape), {}};
  json::value parsed;
  if (!ParseBody(body, parsed, out.error)) return out;
  DecodeJson(shape, parsed, JsonMode::Strict, out.value, out.error);
  return out;
}

bool MethodReadsBodyForm(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The value a query text stands for in the query binding, by the field's type.
json::value QueryValue(const TypeShape& type, const std::string& text) {
  switch (type.kind) {
    case Kind::Int:
    case Kind::Uint: {
      // A decimal integer with an optional sign.
      std::string_view digits = text;
      // std::from_chars takes a minus sign but no plus, so "+7" loses its sign here; a lone "+" is
      // kept and ends as 0.
      if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
      const char* end = digits.data() + digits.size();
      std::int64_t i = 0;
      auto r = std::from_chars(digits.data(), end, i);
      if (r.ec == std::errc() && r.ptr == end) return i;
      // Second try for numbers above the signed range: 9223372036854775808 fails as int64 and fits
      // uint64. Text such as "12a" fails both, since parsing must reach the end, and gives 0, not
      // an error.
      std::uint64_t u = 0;
      auto ru = std::from_chars(digits.data(), end, u);
      if (ru.ec == std::errc() && ru.ptr == end) return u;
      return std::int64_t{0};
    }
    case Kind::Float: {
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return d;
      return 0.0;
    }
    case Kind::Bool:
      return text == "1" || text == "t" || text == "T" || text == "true" || text == "True" || text == "TRUE";
    default:
      return json::string(text);
  }
}

}  // namespace

Bound BindBody(const RecordShape& shape, const RequestView& request) {
  std::string_view type = request.ContentType();
  // Only the exact text takes this way, whatever the method. With a charset parameter, for
  // instance, BindEngine decides, and there a GET is bound from the query alone.
  if (type == "application/json") return CheckBindingRules(shape, DecodeJsonBody(shape, request.Body()));
  return BindEngine(shape, request);
}

Bound BindQuery(const RecordShape& shape, const RequestView& request) {
  return BindQuery(shape, request, ZeroObject(shape));
}

Bound BindQuery(const RecordShape& shape, const RequestView& request, json::object start) {
  json::object given = std::move(start);
  FormValues query = web::ParseQuery(request.RawQuery());
  ForEachTopLevelField(shape, [&](const FieldShape& f) {
    if (f.json == "-") return;
    // The first value of a repeated key replaces the one from start; a key missing from the query
    // leaves start's value standing.
    if (const std::string* first = FirstValue(query, f.json)) given[f.json] = QueryValue(f.type, *first);
  });
  Bound out{ZeroObject(shape), {}};
  DecodeJson(shape, given, JsonMode::Lenient, out.value, out.error);
  return out;
}

Bound BindEngine(const RecordShape& shape, const RequestView& request) {
  FormValues query = web::ParseQuery(request.RawQuery());
  Bound out{ZeroObject(shape), {}};
  if (request.Method() == "GET") {
    DecodeForm(shape, query, out.value, out.error);
    return CheckBindingRules(shape, std::move(out));
  }
  std::string media = web::ParseMediaType(request.ContentType()).type;
  if (media == "application/json") return CheckBindingRules(shape, DecodeJsonBody(shape, request.Body()));
  if (media == "multipart/form-data") {
    web::MultipartForm form;
    if (!ReadMultipart(request, request.ContentType(), kMultipartMemory, form, out.error)) return out;
    // The query isn't merged in here, unlike in the form branch below.
    DecodeForm(shape, form.values, out.value, out.error);
    return CheckBindingRules(shape, std::move(out));
  }
  if (media == "application/xml" || media == "text/xml" || media == "application/x-protobuf" ||
      media == "application/x-msgpack" || media == "application/msgpack" || media == "application/x-yaml" ||
      media == "application/yaml" || media == "application/toml") {
    out.error = "unsupported content type " + std::string(request.ContentType());
    return out;
  }
  FormValues values;
  if (media == "application/x-www-form-urlencoded" && MethodReadsBodyForm(request.Method())) {
    values = web::ParseQuery(request.Body());
  }
  // Any method or type not handled above still binds the query; body values are put in before it.
  AppendValues(values, query);
  DecodeForm(shape, values, out.value, out.error);
  return CheckBindingRules(shape, std::move(out));
}

// Decodes the body as JSON whatever the Content-Type and method say.
Bound BindJsonBody(const RecordShape& shape, const RequestView& request) {
  return CheckBindingRules(shape, DecodeJsonBody(shape, request.Body()));
}

// A type that fits none of the three branches gives an empty map and no error. Form values arrive
// as strings, the first of each key, while a JSON body keeps its own value types.
PostMap ReadPostMap(const RequestView& request) {
  PostMap out;
  std::string_view type = request.ContentType();
  if (type.find("multipart/form-data") != std::string_view::npos) {
    web::MultipartForm form;
    if (!ReadMultipart(request, type, kMultipartMemory, form, out.error)) return out;
    for (const auto& [key, values] : form.values) {
      if (!values.empty()) out.values[key] = values.front();
    }
    return out;
  }
  if (type.find("json") != std::string_view::npos) {
    json::value parsed;
    if (!ParseBody(request.Body(), parsed, out.error)) return out;
    if (!parsed.is_object()) {
      out.error = "json: cannot unmarshal a non-object body into a key-value map";
      return out;
    }
    out.values = std::move(parsed.get_object());
    return out;
  }
  if (type == "application/x-www-form-urlencoded") {
    for (const auto& [key, values] : web::ParseQuery(request.Body())) {
      if (!values.empty()) out.values[key] = values.front();
    }
  }
  return out;
}

void KeepRecordKeys(const RecordShape& shape, json::object& values) {
  json::object kept;
  for (auto& kv : values) {
    for (const FieldShape& f : shape.fields) {
      if (!f.embed && !f.from_embed && !f.json.empty() && f.json != "-" && f.json == kv.key()) {
        // The value is moved out, so the break matters: a second field with the same name would
        // store the emptied value.
        kept[kv.key()] = std::move(kv.value());
        break;
      }
    }
  }
  values = std::move(kept);
}

Bound DecodeRecordText(const RecordShape& shape, std::string_view json_text) {
  return DecodeJsonBody(shape, json_text);
}

}  // namespace morvane::binding
