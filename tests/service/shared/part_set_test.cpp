#include "service/shared/part_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orm/json.hpp"
#include "records/dict.hpp"

namespace morvane::service {
namespace {

// The texts of a whole part come in its map's order and are the entries' own
// texts: the strings Of gives one at a time (one text per entry, whichever
// way it was asked first), as WriteJson writes the entries.
TEST(EntryTextsTest, InOrderGivesEveryEntrysOwnTextInMapOrder) {
  std::map<std::uint64_t, model::DictFieldMain> map;
  for (std::uint64_t id : {7u, 2u, 40u}) {
    model::DictFieldMain f;
    f.ID = id;
    f.Name = "field \"" + std::to_string(id) + "\"";
    map.emplace(id, f);
  }
  EntryTexts texts;
  const std::string& asked_first = texts.Of(map.at(40));

  const std::vector<const std::string*>& all = texts.InOrder(map);
  ASSERT_EQ(all.size(), map.size());
  std::size_t k = 0;
  for (const auto& [id, field] : map) {
    EXPECT_EQ(*all[k], orm::json::Encode(field)) << id;
    EXPECT_EQ(all[k], &texts.Of(field)) << id;
    ++k;
  }
  EXPECT_EQ(all.back(), &asked_first) << "the text written before the whole list is kept";
  EXPECT_EQ(&texts.InOrder(map), &all);
}

}  // namespace
}  // namespace morvane::service
