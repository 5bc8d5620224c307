/*
 * Lists the members of a Redis set, sorted because Redis returns them in no fixed order.
 */
#include "fixture.hpp"

#include <algorithm>

namespace morvane::test {

std::vector<std::string> DaoTest::Members(const std::string& set) {
  std::vector<std::string> out;
  if (!redis_on()) return out;
  RedisClient client(redis_.addr(), "", redis_.db());
  for (const auto& e : client.Command({"SMEMBERS", set}).elements) out.push_back(e.str);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morvane::test
