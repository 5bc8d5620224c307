#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/context_values.hpp"

namespace web {

// Route matching: one tree per method. Segments are literal, ":name" (one
// non-empty segment) or "*name" (the rest of the path with its leading slash,
// last only). A literal segment is tried before a parameter at the same place,
// and matching backtracks when the literal branch fails further down.
class Router {
 public:
  struct Match {
    int route = -1;  // the value given to Add, -1 when nothing matched
    // Set when nothing matched but the path with its trailing slash added or
    // removed matches a route of this method.
    bool redirect_trailing_slash = false;
  };

  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Throws std::logic_error for a pattern that conflicts with one registered before
  // (the same pattern, or another parameter name at the same place).
  void Add(std::string_view method, std::string_view pattern, int route);
  // `path` is the percent-decoded request path; `params` receives the matched
  // route's parameters (and is left empty when nothing matched).
  Match Find(std::string_view method, std::string_view path, PathParams& params) const;

 private:
  struct Node;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> trees_;
};

}  // namespace web
