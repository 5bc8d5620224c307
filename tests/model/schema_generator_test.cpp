// What the generator makes of two record keys: names that resolve by namespace,
// and the list of columns a change through a record may name.
#include <gtest/gtest.h>

#include <type_traits>

#include "modelrec/shelf.hpp"
#include "modelrec/shelf_request.hpp"
#include "orm/json.hpp"

using namespace morvane;

TEST(SchemaGenerator, SameNameInNestedNamespaces) {
  static_assert(!std::is_same_v<modeltest::Shelf, modeltest::request::Shelf>);
  static_assert(std::is_same_v<decltype(modeltest::request::Shelf::Book), modeltest::ShelfBook>);
  static_assert(std::is_same_v<decltype(modeltest::request::ShelfMove::From), modeltest::request::Shelf>);
  EXPECT_EQ(modeltest::Shelf::Meta().kind, orm::Kind::kTable);
  EXPECT_EQ(modeltest::request::Shelf::Meta().kind, orm::Kind::kRequest);

  modeltest::request::ShelfMove move;
  ASSERT_FALSE(orm::json::Decode(R"({"from":{"name":"a","book":{"title":"t"},"labels":[{"text":"x"}]}})", move));
  EXPECT_EQ(move.From.Name, "a");
  EXPECT_EQ(move.From.Book.Title, "t");
  ASSERT_TRUE(move.From.Labels);
  EXPECT_EQ((*move.From.Labels)[0].Text, "x");
}

// A record that names the column to change carries the list of names it may give.
TEST(SchemaGenerator, ChangeableColumns) {
  using modeltest::request::ShelfFieldUpdate;
  static_assert(ShelfFieldUpdate::MayChange("weight"));
  EXPECT_EQ(std::size(ShelfFieldUpdate::kChangeable), 2u);
  for (const char* refused : {"id", "Name", "", "name ", "weight;drop"}) {
    EXPECT_FALSE(ShelfFieldUpdate::MayChange(refused)) << refused;
  }
  EXPECT_TRUE(ShelfFieldUpdate::MayChange("name"));
}
