// What request binding reads from the context: query, forms, multipart, body.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// A single key is looked up in the raw query without reading the whole query
// into a table; the answer must be the table's, before and after the table is
// built, for every key of every query.
TEST(BindingTest, QueryOfOneKeyReadsAsTheWholeQuery) {
  const char* queries[] = {
      "a=1&a=2",          "a",           "a=",          "=x&a=3",        "&&a=1&&",
      "%61=x&a=y",        "a+b=1&a%20b=2", "a=%zz&a=2",  "%zz=1&a=3",     "a=%4",
      "a=1=2&b=%2B",      "jwt=t%2Bk&jwt=2", "b=1#a=2",   "A=1&a=2",       "a%=1&a=4",
  };
  const char* keys[] = {"a", "a b", "b", "", "jwt", "A", "%61", "missing"};
  for (const char* q : queries) {
    for (const char* k : keys) {
      SCOPED_TRACE(std::string(q) + " / " + k);
      auto fresh = Make(std::string("/x?") + q);
      const std::optional<std::string> looked_up = fresh.Query(k);
      const web::Values& table = fresh.QueryValues();
      auto it = table.find(std::string_view(k));
      const std::optional<std::string> from_table =
          it == table.end() ? std::nullopt : std::optional<std::string>(it->second.front());
      EXPECT_EQ(looked_up, from_table);
      EXPECT_EQ(fresh.Query(k), from_table);  // the same once the table is built
    }
  }
  // Spot checks of what the table holds.
  EXPECT_EQ(Make("/x?a+b=1&a%20b=2").Query("a b"), "1");
  EXPECT_EQ(Make("/x?a=%zz&a=2").Query("a"), "2");
  EXPECT_EQ(Make("/x?b=1#a=2").Query("a"), std::nullopt);
  EXPECT_EQ(Make("/x?a=1=2").Query("a"), "1=2");
}

TEST(BindingTest, PathsOfTheTarget) {
  struct Case {
    const char* target;
    const char* raw_path;
    const char* path;
    const char* raw_query;
  };
  const Case cases[] = {
      {"/api/v2/issue/12?project_id=3", "/api/v2/issue/12", "/api/v2/issue/12", "project_id=3"},
      {"/a%20b/c%2Fd?x=%20", "/a%20b/c%2Fd", "/a b/c/d", "x=%20"},
      {"/bad%zz/path", "/bad%zz/path", "/bad%zz/path", ""},  // a malformed escape keeps the raw path
      {"/plus+sign?", "/plus+sign", "/plus+sign", ""},
      {"/frag?q=1#part", "/frag", "/frag", "q=1"},
      {"/", "/", "/", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    auto c = Make(k.target);
    EXPECT_EQ(c.RawPath(), k.raw_path);
    EXPECT_EQ(c.Path(), k.path);
    EXPECT_EQ(c.RawQuery(), k.raw_query);
    EXPECT_EQ(c.FullPath(), "");  // no route matched
  }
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

// A value that counts its live copies, with room that fills the context's own
// store after a few of them.
struct Counted {
  static inline int live = 0;
  int n = 0;
  std::array<char, 300> pad{};
  explicit Counted(int v) : n(v) { ++live; }
  Counted(const Counted& o) : n(o.n), pad(o.pad) { ++live; }
  Counted(Counted&& o) noexcept : n(o.n), pad(o.pad) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
};

// More values than a request usually stores, some larger than the room kept
// for them: each reads back as stored until it is replaced or erased, and
// every one is destroyed once with the context.
TEST(ContextKeyTest, ManyValuesReadBackAndEndWithTheContext) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("value_" + std::to_string(i));
  const std::string big(5000, 'b');
  {
    auto c = Make("/x");
    const Counted* second = nullptr;
    for (int i = 0; i < 40; ++i) {
      const web::ContextKey<Counted> key(names[i]);
      c.Set(key, Counted(i));
      if (i == 1) second = c.Get(key);
      if (i % 10 == 0) c.Set(web::ContextKey<std::string>("text_" + names[i]), big + names[i]);
    }
    EXPECT_EQ(Counted::live, 40);
    // A value stays where it was stored however many follow it.
    EXPECT_EQ(c.Get(web::ContextKey<Counted>(names[1])), second);
    // A later value of the same type replaces the earlier in place; one of
    // another type under the same name replaces it too.
    c.Set(web::ContextKey<Counted>(names[3]), Counted(303));
    c.Set(web::ContextKey<int>(names[35]), 3535);
    EXPECT_EQ(Counted::live, 39);
    c.Erase(web::ContextKey<Counted>(names[0]));
    c.Erase(web::ContextKey<Counted>(names[20]));
    c.Erase(web::ContextKey<Counted>(names[39]));
    EXPECT_EQ(Counted::live, 36);
    for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(names[i]);
      const web::ContextKey<Counted> key(names[i]);
      if (i == 0 || i == 20 || i == 39) {
        EXPECT_FALSE(c.Has(key));
      } else if (i == 35) {
        EXPECT_THROW(c.Get(key), std::logic_error);
        EXPECT_EQ(*c.Get(web::ContextKey<int>(names[i])), 3535);
      } else {
        ASSERT_NE(c.Get(key), nullptr);
        EXPECT_EQ(c.Get(key)->n, i == 3 ? 303 : i);
      }
      if (i % 10 == 0) {
        const std::string* text = c.Get(web::ContextKey<std::string>("text_" + names[i]));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, big + names[i]);
      }
    }
    c.Set(web::ContextKey<Counted>(names[20]), Counted(2020));
    EXPECT_EQ(c.Get(web::ContextKey<Counted>(names[20]))->n, 2020);
  }
  EXPECT_EQ(Counted::live, 0) << "every value is destroyed once with its context";
}

// A value whose move fails.
struct FailsToMove {
  FailsToMove() = default;
  FailsToMove(FailsToMove&&) { throw std::runtime_error("no move"); }
};

// A value that cannot be stored leaves what the name held.
TEST(ContextKeyTest, AFailedReplacementKeepsTheEarlierValue) {
  auto c = Make("/x");
  c.Set(web::ContextKey<int>("slot"), 5);
  EXPECT_THROW(c.Set(web::ContextKey<FailsToMove>("slot"), FailsToMove()), std::runtime_error);
  ASSERT_NE(c.Get(web::ContextKey<int>("slot")), nullptr);
  EXPECT_EQ(*c.Get(web::ContextKey<int>("slot")), 5);
  EXPECT_THROW(c.Set(web::ContextKey<FailsToMove>("fresh"), FailsToMove()), std::runtime_error);
  EXPECT_FALSE(c.Has(web::ContextKey<FailsToMove>("fresh")));
}

TEST(BindingTest, MediaTypeParameters) {
  auto mt = web::ParseMediaType("Multipart/Form-Data; charset=UTF-8; boundary=\"a;b\\\"c\"; flag");
  EXPECT_EQ(mt.type, "multipart/form-data");
  EXPECT_EQ(mt.params["boundary"], "a;b\"c");
  EXPECT_EQ(mt.params["charset"], "UTF-8");
  EXPECT_EQ(web::ParseMediaType("").type, "");
}

}  // namespace
