// The JSON-to-Markdown rendering handed to language models, as a table of
// JSON texts and the exact Markdown they give.

#include "service/ai/json_to_md.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane::service::ai {
namespace {

// The texts are plain pointers, yet the test compares contents: out is a std::string, so EXPECT_EQ
// compares characters, not addresses.
struct Case {
  const char* json;
  const char* markdown;
};

TEST(AiMarkdown, RendersJsonAsMarkdown) {
  const Case cases[] = {
      {"[]", "\n"},
      {"{}", "\n"},
      {"\"hi\"", "hi\n\n\n"},
      // "<nil>" stands on a line of its own and looks like a tag.
      {"null", "&lt;nil&gt;\n\n\n"},
      {"[1,2]", "- 1\n- 2\n\n\n"},
      {"{\"a\":1}", "# a\n\n1\n\n\n"},
      {"{\"tags\":[\"x\",\"y\"]}", "# tags\n\n  - x\n  - y\n\n\n"},
      {"[{},{}]", "|  |\n| \n|  |\n|  |\n\n\n"},
      {"[{\"id\":1,\"name\":\"A\",\"o\":{\"z\":1,\"a\":\"<b>\"}},{\"name\":\"B\",\"id\":2.5,\"o\":null},3]",
       "| id | name | o |\n| :---: | :---: | :---: | \n| 1 | A | {\"a\":\"\\u003cb\\u003e\",\"z\":1} |\n"
       "| 2.5 | B |  |\n\n\n"},
      {"[1718604000, 1000000, 123456, 0.0001, 0.00001, true]",
       "- 1.718604e+09\n- 1e+06\n- 123456\n- 0.0001\n- 1e-05\n- true\n\n\n"},
      {"{\"d\":\"<p>x & y</p>\"}", "# d\n\n&lt;p&gt;x &amp; y&lt;/p&gt;\n\n\n"},
      {"{\"d\":\"see <p>x</p>\"}", "# d\n\nsee <p>x</p>\n\n\n"},
      {"[[1],[\"a\"]]", "- \n  - 1\n\n- \n  - a\n\n\n\n"},
  };
  // Each row gets its own converter and its own empty string, so no row depends on what an earlier
  // one left behind.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_FALSE(NewConverter().Convert(c.json, out)) << c.json;
    EXPECT_EQ(out, c.markdown) << c.json;
  }
}

TEST(AiMarkdown, RefusesWhatIsNoJson) {
  // Starting from "old" shows that a failed conversion empties the output instead of leaving the
  // caller's former text in it.
  std::string out = "old";
  utils::Error err = NewConverter().Convert("{nope", out);
  ASSERT_TRUE(err);
  // rfind(prefix, 0) can match only at position 0, so this tests the start of the message and
  // leaves the parser's own wording after it open.
  EXPECT_EQ(err.message().rfind("JSON 解析失败: ", 0), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(AiMarkdown, AlignmentMarkers) {
  const std::pair<const char*, const char*> cases[] = {
      {"left", ":---"}, {"right", "---:"}, {"center", ":---:"}, {"none", "---"}};
  for (const auto& [align, marker] : cases) {
    Converter conv;
    // The alignment must be set before Convert, which writes the marker into the row under the
    // header. For "left" that row is "| :--- | ", and its trailing space belongs to the expected
    // output.
    conv.TableAlignment = align;
    std::string out;
    ASSERT_FALSE(conv.Convert("[{\"a\":1}]", out));
    EXPECT_EQ(out, std::string("| a |\n| ") + marker + " | \n| 1 |\n\n\n") << align;
  }
}

}  // namespace
}  // namespace morvane::service::ai
