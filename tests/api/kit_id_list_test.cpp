// The reorder bodies' id lists as the kit reads them: the body is JSON
// whatever its content type, the list is checked whole.

#include <gtest/gtest.h>

#include <string>

#include "api/kit.hpp"

namespace morvane::api {
namespace {

Result<Ids> Posted(std::string body) {
  web::Request request;
  request.method = "PUT";
  request.body = std::move(body);
  web::Context c(nullptr, std::move(request));
  return PostedIdList(c);
}

TEST(KitPostedIdList, ReadsTheListWholeOrRefusesIt) {
  EXPECT_EQ(*Posted(R"({"id_arr":[3,1,"2",3]})"), (Ids{3, 1, 2}));
  EXPECT_EQ(*Posted(R"({"id_arr":null})"), Ids{});
  EXPECT_EQ(*Posted(R"({"other":[1]})"), Ids{});
  for (const char* bad : {"", "[1,2]", "{", R"({"id_arr":[1,0]})", R"({"id_arr":[1,-2]})", R"({"id_arr":"1,2"})",
                          R"({"id_arr":[1.5]})"}) {
    Result<Ids> ids = Posted(bad);
    EXPECT_FALSE(ids) << bad;
    ASSERT_NE(ids.answer().failure(), nullptr) << bad;
    EXPECT_EQ(ids.answer().failure()->key(), "ParamError") << bad;
  }
  std::string many = R"({"id_arr":[)";
  for (int i = 1; i <= 1001; ++i) many += (i > 1 ? "," : "") + std::to_string(i);
  EXPECT_FALSE(Posted(many + "]}"));
}

}  // namespace
}  // namespace morvane::api
