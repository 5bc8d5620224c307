#pragma once

#include <string>
#include <string_view>

#include "orm/meta.hpp"

namespace morvane::orm {

// The descriptor entry of a JSON-valued column type C (a JsonArray with MapperDataType).
template <class C>
inline constexpr ColumnCodec kCodec{
    C::MapperDataType(),
    [](const void* f) -> std::string { return static_cast<const C*>(f)->Value(); },
    [](void* f, std::string_view text, bool is_null) -> Error { return static_cast<C*>(f)->ScanText(text, is_null); },
    // An absent list is zero; an empty one is a value ("[]").
    [](const void* f) -> bool { return static_cast<const C*>(f)->IsAbsent(); },
};

}  // namespace morvane::orm
