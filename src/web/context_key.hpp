#pragma once

#include <string_view>

namespace web {

// The key of a value that steps store in a request context, with the value's
// type. Keys are declared once, next to the code that stores the value, e.g.
//   inline constexpr web::ContextKey<std::uint64_t> kUserId{"user_id"};
// c.Set(kUserId, 42) stores a std::uint64_t whatever the argument's type, and
// c.Get(kUserId) gives a const std::uint64_t* (null when nothing was stored).
// The name must be unique among the keys of a process; it is what logs show.
template <class T>
class ContextKey {
 public:
  using Value = T;
  explicit constexpr ContextKey(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

}  // namespace web
