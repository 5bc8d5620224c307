// What request binding reads from the context: query, forms, multipart, body.
#include "web/context.hpp"
#include "web/form.hpp"

namespace {

web::Context Make(std::string target, std::string content_type = "", std::string body = "") {
  web::Request r;
  r.method = body.empty() ? "GET" : "POST";
  r.target = std::move(target);
  if (!content_type.empty()) r.headers.Add("Content-Type", content_type);
  r.body = std::move(body);
  return web::Context(nullptr, std::move(r));
}

TEST(BindingTest, QueryKeepsPresentButEmptyApartFromAbsent) {
  auto c = Make("/x?page=2&empty=&bare&name=a+b%26c&tag=1&tag=2&bad=%zz");
  EXPECT_EQ(c.Query("page"), "2");
  EXPECT_EQ(c.Query("empty"), "");
  EXPECT_EQ(c.Query("bare"), "");
  EXPECT_EQ(c.Query("missing"), std::nullopt);
  EXPECT_EQ(c.Query("name"), "a b&c");
  EXPECT_EQ(c.QueryArray("tag"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(c.Query("bad"), std::nullopt);  // a malformed escape drops the pair
  EXPECT_EQ(c.RawQuery(), "page=2&empty=&bare&name=a+b%26c&tag=1&tag=2&bad=%zz");
}

TEST(BindingTest, UrlEncodedFormAndReReadableBody) {
  auto c = Make("/x", "application/x-www-form-urlencoded; charset=utf-8", "title=Hello+World&ids=1&ids=2&note=");
  EXPECT_EQ(c.ContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(c.PostForm("title"), "Hello World");
  EXPECT_EQ(c.PostFormArray("ids"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(c.PostForm("note"), "");
  EXPECT_EQ(c.PostForm("nope"), std::nullopt);
  EXPECT_EQ(c.Body(), "title=Hello+World&ids=1&ids=2&note=");
  EXPECT_EQ(c.Body(), "title=Hello+World&ids=1&ids=2&note=");  // read again
  c.SetBody("title=Other");
  EXPECT_EQ(c.PostForm("title"), "Other");
}

TEST(BindingTest, MultipartFieldsAndFiles) {
  std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"project_id\"\r\n\r\n"
      "12\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"../../etc/report;1.xlsx\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n"
      "PK\x03\x04\r\nbinary\r\n--not-the-boundary\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"b.txt\"\r\n\r\n"
      "\r\n"
      "--XyZ--\r\n";
  auto c = Make("/upload", "multipart/form-data; boundary=\"XyZ\"", body);
  EXPECT_EQ(c.FormError(), "");
  EXPECT_EQ(c.PostForm("project_id"), "12");
  const auto* files = c.FormFiles("file");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename, "report;1.xlsx");  // no folders in a file name
  EXPECT_EQ((*files)[0].content_type, "application/octet-stream");
  EXPECT_EQ((*files)[0].data, std::string("PK\x03\x04\r\nbinary\r\n--not-the-boundary"));
  EXPECT_EQ((*files)[1].data, "");
  EXPECT_EQ(c.FormFileOf("file")->filename, "report;1.xlsx");
  EXPECT_EQ(c.FormFileOf("other"), nullptr);
}

TEST(BindingTest, MalformedMultipartIsReportedNotCrashed) {
  const char* bodies[] = {
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
      "garbage",
      "--XyZ\r\nbroken header line\r\n\r\nx\r\n--XyZ--",
      "",
  };
  for (const char* b : bodies) {
    auto c = Make("/u", "multipart/form-data; boundary=XyZ", b);
    EXPECT_NE(c.FormError(), "") << b;
    EXPECT_EQ(c.PostForm("a"), std::nullopt);
  }
  auto no_boundary = Make("/u", "multipart/form-data", "x");
  EXPECT_NE(no_boundary.FormError(), "");
}

TEST(ContextKeyTest, AKeyFixesTheTypeOfItsValue) {
  constexpr web::ContextKey<std::uint64_t> kUserId{"user_id"};
  constexpr web::ContextKey<std::string> kLanguage{"i18n-language"};
  constexpr web::ContextKey<bool> kClaims{"claims"};
  auto c = Make("/x");
  int stored = 42;  // an int stored under a std::uint64_t key is read back as one
  c.Set(kUserId, stored);
  c.Set(kLanguage, "zh_cn");
  ASSERT_NE(c.Get(kUserId), nullptr);
  static_assert(std::is_same_v<decltype(c.Get(kUserId)), const std::uint64_t*>);
  EXPECT_EQ(*c.Get(kUserId), 42u);
  EXPECT_EQ(*c.Get(kLanguage), "zh_cn");
  EXPECT_FALSE(c.Has(kClaims));
  EXPECT_EQ(c.Get(kClaims), nullptr);
  EXPECT_TRUE(c.GetOr(kClaims, true));
  EXPECT_EQ(c.GetOr(kUserId, 0), 42u);
  c.Set(kUserId, 7);  // a later value replaces the earlier one
  EXPECT_EQ(*c.Get(kUserId), 7u);
  c.Erase(kUserId);
  EXPECT_FALSE(c.Has(kUserId));
  EXPECT_EQ(c.GetOr(kUserId, 0), 0u);
}

TEST(ContextKeyTest, TwoKeysOfOneNameWithDifferentTypesAreRefused) {
  constexpr web::ContextKey<std::uint64_t> kUserId{"user_id"};
  constexpr web::ContextKey<int> kClash{"user_id"};
  auto c = Make("/x");
  c.Set(kUserId, 42);
  // Reading through the clashing key fails loudly instead of giving nothing.
  EXPECT_THROW(c.Get(kClash), std::logic_error);
  EXPECT_THROW(c.Has(kClash), std::logic_error);
}

TEST(BindingTest, MediaTypeParameters) {
  auto mt = web::ParseMediaType("Multipart/Form-Data; charset=UTF-8; boundary=\"a;b\\\"c\"; flag");
  EXPECT_EQ(mt.type, "multipart/form-data");
  EXPECT_EQ(mt.params["boundary"], "a;b\"c");
  EXPECT_EQ(mt.params["charset"], "UTF-8");
  EXPECT_EQ(web::ParseMediaType("").type, "");
}

}  // namespace
