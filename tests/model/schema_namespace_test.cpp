// Records of one name in two namespaces: a type name resolves in the namespace
// of the record that uses it first, then in the enclosing ones.
#include <gtest/gtest.h>

#include <type_traits>

#include "modelrec/shelf.hpp"
#include "modelrec/shelf_request.hpp"
#include "orm/json.hpp"

using namespace morvane;

TEST(SchemaNamespaces, SameNameInNestedNamespaces) {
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
