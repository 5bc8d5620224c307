// The fake-data generator: one seed gives one sequence, and the forms of its
// values.
#include "mock/faker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <set>

namespace morvane::mock {
namespace {

// Every kind of value, in one order.
std::vector<std::string> Sample(Faker& f) {
  // The elements of a braced list are evaluated from left to right, so the draws have a fixed
  // order, which a function's arguments would not. Three rounds of 16 kinds give 48 values, and
  // later ones also depend on what earlier draws left in the generator.
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i) {
    out.insert(out.end(), {f.Letters(8), f.LowerLetters(4), f.Digits(5), f.Word(), f.Sentence(), f.Paragraph(),
                           f.Name(), f.ChineseName(), f.Username(), f.Email(), f.PhoneNumber(), f.Url(), f.Date(),
                           std::to_string(f.UnixTime()), f.Color(), std::to_string(f.Int(-5, 5))});
  }
  return out;
}

TEST(Faker, OneSeedGivesOneSequence) {
  Faker a(42), b(42), c(43);
  // The sample is kept because drawing moves the generator on: a second Sample(a) would continue
  // the sequence rather than repeat it.
  const std::vector<std::string> first = Sample(a);
  EXPECT_EQ(first, Sample(b));
  EXPECT_NE(first, Sample(c));
}

TEST(Faker, ValuesHaveTheirForms) {
  Faker f(7);
  std::set<std::string> names;
  // One generator must not give a name twice. The set spans all 3000 draws, and insert reports
  // false for a name already there.
  for (int i = 0; i < 3000; ++i) {
    std::string name = f.Username();
    EXPECT_TRUE(std::regex_match(name, std::regex("[a-z]+[0-9]{4}"))) << name;
    EXPECT_TRUE(names.insert(name).second) << "given twice: " << name;
  }
  for (int i = 0; i < 200; ++i) {
    const std::string date = f.Date(), email = f.Email(), color = f.Color(), url = f.Url();
    // The pattern bounds the year to 1950 to 2009 but would let 02-30 through, which is why dates
    // are drawn again below.
    EXPECT_TRUE(std::regex_match(date, std::regex(R"((19[5-9]\d|200\d)-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))"))) << date;
    EXPECT_TRUE(std::regex_match(email, std::regex(R"([a-z]+\.[a-z]+\d{3}@example\.(com|org|net))"))) << email;
    EXPECT_TRUE(std::regex_match(color, std::regex("#[0-9a-f]{6}"))) << color;
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(https://www\.example\.(com|org|net)/[a-z]+)"))) << url;
    EXPECT_TRUE(std::regex_match(f.Letters(16), std::regex("[A-Z]{16}")));
    EXPECT_TRUE(std::regex_match(f.PhoneNumber(), std::regex(R"(555-\d{4}-\d{3})")));
    const std::string sentence = f.Sentence();
    // One capitalised word and three to nine more make four to ten words.
    EXPECT_TRUE(std::regex_match(sentence, std::regex(R"([A-Z][a-z]*( [a-z]+){3,9}\.)"))) << sentence;
    // Both choices are equal, so the result is known whichever is picked.
    EXPECT_EQ(f.OneOf<int>({3, 3}), 3);
  }
  // February has no 30th, also in leap years.
  for (int i = 0; i < 2000; ++i) {
    // Position 5 is just after "YYYY-", leaving month and day.
    const std::string date = f.Date();
    EXPECT_FALSE(date.substr(5) == "02-30" || date.substr(5) == "02-31") << date;
  }
}

TEST(Faker, SeedOfTheEnvironment) {
  // A null text stands for a variable that is not set, apart from one set to nothing; neither
  // gives a seed. Only plain decimal digits count: "007" is 7, a sign, space or letter refuses the
  // value, and one above the 64-bit maximum is refused instead of wrapping to 0.
  struct Case {
    const char* text;  // nullptr: unset
    std::optional<std::uint64_t> seed;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},       {"42", 42},
      {"007", 7},              {"-1", std::nullopt},     {"4x", std::nullopt},
      {" 4", std::nullopt},    {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.text) ::setenv(kSeedVariable, c.text, 1);
    else ::unsetenv(kSeedVariable);
    EXPECT_EQ(Faker::SeedFromEnvironment(), c.seed) << (c.text ? c.text : "(unset)");
  }
  ::setenv(kSeedVariable, "99", 1);
  // The seed is read back from the generator, which shows that the variable's value reached it.
  EXPECT_EQ(Faker::FromEnvironment().seed(), 99u);
  ::unsetenv(kSeedVariable);
}

}  // namespace
}  // namespace morvane::mock
