#pragma once

// Query strings and form bodies, read with the web engine's parsers. A key that
// is present with an empty value ("a=") is kept apart from an absent key.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/binding/request_view.hpp"
#include "web/form.hpp"

namespace morvane::binding {

using FormValues = web::Values;

// Most bytes of non-file multipart values kept in memory (32 MiB).
inline constexpr std::size_t kMultipartMemory = std::size_t{32} << 20;

// The first value of a key; nullptr when the key is absent.
const std::string* FirstValue(const FormValues& values, std::string_view key);
// Appends the values of `from` after those that `into` has for the same key.
void AppendValues(FormValues& into, const FormValues& from);

// A multipart/form-data body, with the boundary of its Content-Type: the
// request's body in memory, or its temporary file. Fails (false, `error` set)
// on a malformed body, and when the values together exceed `max_memory` bytes.
bool ReadMultipart(const RequestView& request, std::string_view content_type, std::size_t max_memory,
                   web::MultipartForm& out, std::string& error);
// The same over a body in memory.
bool ReadMultipart(std::string_view body, std::string_view content_type, std::size_t max_memory,
                   web::MultipartForm& out, std::string& error);

}  // namespace morvane::binding
