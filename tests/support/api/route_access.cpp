/*
 * Collects the registered areas in a function-local static, created on first use, so
 * namespace-scope constants in different test files can register in whatever order they are
 * initialised.
 */
#include "support/api/route_access.hpp"

#include <utility>

namespace morvane::test {
namespace {

std::vector<ForeignArea>& Areas() {
  static std::vector<ForeignArea> areas;
  return areas;
}

}  // namespace

bool RegisterForeign(std::string area, ForeignSetup setup, std::vector<ForeignRow> rows) {
  Areas().push_back(ForeignArea{std::move(area), std::move(setup), std::move(rows)});
  return true;
}

const std::vector<ForeignArea>& ForeignAreas() { return Areas(); }

}  // namespace morvane::test
