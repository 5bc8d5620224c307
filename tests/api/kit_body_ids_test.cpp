// The kit's list of ids read from a request body, whatever its content type.
#include <gtest/gtest.h>

#include <string>

#include "api/kit.hpp"
#include "web/engine.hpp"

namespace morvane::api {
namespace {

Result<Ids> BodyIdsOf(const std::string& body, OnBadInput bad = OnBadInput::kParamError) {
  web::Engine engine;
  web::Request request;
  request.method = "POST";
  request.body = body;
  request.headers.Set("Content-Type", "text/plain");
  web::Context c(&engine, std::move(request));
  return BodyIds(c, bad);
}

TEST(KitBodyIds, AListOfIdsInAnyContentType) {
  auto ids = BodyIdsOf("[3, \"5\", 3, 8]");
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (Ids{3, 5, 8}));
  auto empty = BodyIdsOf("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  for (const char* bad : {"{\"id_arr\":[1]}", "[1,-2]", "[\"x\"]", "[0]", "[1.5]"}) {
    auto refused = BodyIdsOf(bad);
    ASSERT_FALSE(refused) << bad;
    ASSERT_NE(refused.answer().failure(), nullptr) << bad;
    EXPECT_EQ(refused.answer().failure()->key(), "ParamError") << bad;
  }
  // A body that is no JSON: "ParamError", or ret 104 with the parser's text.
  auto text = BodyIdsOf("1,2");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.answer().failure()->key(), "ParamError");
  auto invalid = BodyIdsOf("[1,", OnBadInput::kInvalid);
  ASSERT_FALSE(invalid);
  ASSERT_NE(invalid.answer().envelope(), nullptr);
  EXPECT_EQ(invalid.answer().envelope()->body.Ret, 104);
}

}  // namespace
}  // namespace morvane::api
