// What the generator makes of some record keys: names that resolve by
// namespace, the list of columns a change through a record may name, and
// fields that hold their records shared.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "modelrec/shelf.hpp"
#include "modelrec/shelf_request.hpp"
#include "modelrec/shelf_view.hpp"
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

// A field of shared records holds the record without a copy of its own, is
// written as the record is, and writes the text given beside it in its place
// (except with the secrets, which that text leaves out); read back from JSON it
// owns what it read.
TEST(SchemaGenerator, SharedRecordFields) {
  using modeltest::ShelfView;
  static_assert(std::is_same_v<decltype(ShelfView::Shelf), orm::Shared<modeltest::Shelf>>);
  static_assert(std::is_same_v<decltype(ShelfView::Books), std::optional<std::vector<orm::Shared<modeltest::ShelfBook>>>>);

  ShelfView empty;
  EXPECT_EQ(empty.Shelf->ID, 0u) << "an empty field reads as the default record";
  EXPECT_EQ(orm::json::Encode(empty), orm::json::Serialize(orm::json::Put(empty)));
  EXPECT_EQ(orm::json::Encode(empty.Shelf), orm::json::Encode(modeltest::Shelf{}));

  auto shelf = std::make_shared<modeltest::Shelf>();
  shelf->ID = 7;
  shelf->Name = "a\"b";
  auto key = std::make_shared<modeltest::ShelfKey>();
  key->Label = "front";
  key->Code = "s3cret";
  const std::string shelf_text = orm::json::Encode(*shelf);
  const std::string key_text = "{\"label\":\"given\",\"code\":\"\"}";
  modeltest::ShelfBook book;
  book.Title = "t";

  ShelfView view;
  view.Shelf = orm::Shared<modeltest::Shelf>(shelf, shelf.get(), &shelf_text);
  view.Key = orm::Shared<modeltest::ShelfKey>(key, key.get(), &key_text);
  view.Books.emplace().push_back(book);  // owned, no text
  view.Books->emplace_back(shelf, &book, nullptr);
  view.Note = "n";
  EXPECT_EQ(view.Shelf->Name, "a\"b");
  EXPECT_EQ(&*view.Shelf, shelf.get()) << "held, not copied";

  const std::string book_text = orm::json::Encode(book);
  EXPECT_EQ(orm::json::Encode(view), "{\"shelf\":" + shelf_text + ",\"key\":" + key_text + ",\"books\":[" + book_text +
                                         "," + book_text + "],\"note\":\"n\"}");
  // The value tree and the writer with the secrets show the record itself.
  const orm::json::Options secrets{.secrets = true};
  EXPECT_EQ(orm::json::Encode(view, secrets), orm::json::Serialize(orm::json::Put(view, secrets)));
  EXPECT_NE(orm::json::Encode(view, secrets).find("\"label\":\"front\",\"code\":\"s3cret\""), std::string::npos);
  EXPECT_NE(orm::json::Serialize(orm::json::Put(view)).find("\"label\":\"front\",\"code\":\"\""), std::string::npos);

  // Equal values compare equal however they are held.
  ShelfView copy;
  copy.Shelf = *shelf;
  copy.Key = *key;
  copy.Books.emplace(2, orm::Shared<modeltest::ShelfBook>(book));
  copy.Note = "n";
  EXPECT_EQ(copy, view);

  ShelfView read;
  ASSERT_FALSE(orm::json::Decode(orm::json::Encode(view), read));
  EXPECT_EQ(read.Shelf->Name, "a\"b");
  EXPECT_EQ(read.Shelf.Text(), nullptr) << "what was read owns its record";
  ASSERT_TRUE(read.Books);
  EXPECT_EQ((*read.Books)[1]->Title, "t");
  EXPECT_EQ(modeltest::ShelfView::Meta().Field("Shelf")->cpp_type, "Shelf") << "described as the record it holds";
}
