#pragma once

// The fake-data generator of the demo commands: names (English and Chinese),
// user names, words, sentences, paragraphs, e-mail addresses, phone numbers,
// addresses of web pages, dates, Unix times and colours.
//
// Everything it gives comes from one pseudo-random engine, so a generator made
// with a given seed gives the same values in the same order on every run: the
// demo data of a fresh installation can be made again exactly (the times that
// the demo commands take from the clock excepted). Addresses use the domains
// reserved for examples, so no demo mail or link reaches anyone.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace morvane::mock {

// The environment variable that fixes the seed of the demo commands (a
// decimal number); without it every run is seeded afresh.
inline constexpr const char* kSeedVariable = "MORVANE_MOCK_SEED";

class Faker {
 public:
  explicit Faker(std::uint64_t seed);

  // A generator seeded by kSeedVariable when it holds a decimal number, else
  // from the system's random source.
  static Faker FromEnvironment();
  // The seed of kSeedVariable; nothing when unset or not a decimal number.
  static std::optional<std::uint64_t> SeedFromEnvironment();

  std::uint64_t seed() const { return seed_; }

  // A whole number from min to max, both included.
  std::int64_t Int(std::int64_t min, std::int64_t max);
  // One of the values, each as likely.
  template <class T>
  T OneOf(std::initializer_list<T> values) {
    auto at = values.begin();
    std::advance(at, Int(0, static_cast<std::int64_t>(values.size()) - 1));
    return *at;
  }

  // n letters A to Z.
  std::string Letters(std::size_t n);
  // n letters a to z.
  std::string LowerLetters(std::size_t n);
  // n digits 0 to 9.
  std::string Digits(std::size_t n);

  std::string Word();
  // Four to ten words, the first capitalised, ending with ".".
  std::string Sentence();
  // Three to five sentences.
  std::string Paragraph();

  std::string FirstName();
  std::string LastName();
  // First and last name.
  std::string Name();
  // A given name, a family name, and both (family name first, no blank).
  std::string ChineseFirstName();
  std::string ChineseLastName();
  std::string ChineseName();

  // A user name (lower-case word and digits) that this generator has not given
  // before.
  std::string Username();
  // A user name's form at one of the example domains.
  std::string Email();
  // A phone number of the 555 range: "555-0142-387".
  std::string PhoneNumber();
  // "https://www.example.com/" and a word, or the like.
  std::string Url();
  // A date from 1950-01-01 to 2009-12-31 as YYYY-MM-DD.
  std::string Date();
  // Unix seconds of the years 2000 to 2024 (a fixed range, so that a seed
  // gives the same times on every day).
  std::int64_t UnixTime();
  // "#" and six lower-case hexadecimal digits.
  std::string Color();

 private:
  std::uint64_t seed_;
  std::mt19937_64 engine_;
  std::set<std::string> usernames_;
};

}  // namespace morvane::mock
