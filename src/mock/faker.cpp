/*
 * Makes up names, texts, addresses and dates from the built-in lists and one seeded engine. Every
 * random choice goes through Int, so a seed and a sequence of calls decide the whole output.
 * Adding a draw, reordering two, or changing the length of a list shifts what later calls return
 * for the same seed. The usernames already given out are the other state that calls share.
 */
#include "mock/faker.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace morvane::mock {
namespace {

// Only the words and names here: nothing is read from outside.
constexpr std::string_view kWords[] = {
    "alpha",   "anchor",  "apple",   "arch",    "autumn",  "badge",   "basin",   "beacon",  "birch",   "blade",
    "bloom",   "bridge",  "brook",   "cabin",   "canvas",  "cedar",   "chalk",   "cipher",  "cliff",   "cloud",
    "comet",   "copper",  "coral",   "crane",   "crest",   "delta",   "dune",    "ember",   "falcon",  "fern",
    "field",   "flint",   "forest",  "frost",   "garnet",  "glade",   "granite", "harbor",  "hazel",   "heron",
    "horizon", "island",  "ivory",   "jasper",  "juniper", "kernel",  "lagoon",  "lantern", "ledger",  "lilac",
    "maple",   "marble",  "meadow",  "meteor",  "mint",    "moss",    "nectar",  "noble",   "oak",     "orbit",
    "orchid",  "pebble",  "pepper",  "pine",    "planet",  "prairie", "quartz",  "quill",   "raven",   "reef",
    "ridge",   "river",   "saffron", "sage",    "shore",   "signal",  "silver",  "slate",   "spark",   "spruce",
    "summit",  "thistle", "timber",  "topaz",   "tundra",  "valley",  "velvet",  "willow",  "winter",  "zephyr",
};

constexpr std::string_view kFirstNames[] = {
    "Ada",   "Alan",  "Alice", "Amara",  "Ben",   "Clara", "Daniel", "Elena", "Emil",  "Farah", "George", "Grace",
    "Hana",  "Ivan",  "Jonas", "Julia",  "Kenji", "Laura", "Leo",    "Maya",  "Nadia", "Noah",  "Olga",   "Omar",
    "Paula", "Quinn", "Rosa",  "Samuel", "Sofia", "Tariq", "Uma",    "Victor", "Wendy", "Yusuf", "Zara",
};

constexpr std::string_view kLastNames[] = {
    "Abbott", "Becker", "Castro",  "Dubois",  "Eriksen", "Fischer", "Garcia", "Hansen", "Ibarra",  "Jensen",
    "Keller", "Larsen", "Moreau",  "Novak",   "Okafor",  "Petrov",  "Quint",  "Rossi",  "Sato",    "Torres",
    "Ulrich", "Varga",  "Weber",   "Xavier",  "Yilmaz",  "Zimmer",
};

constexpr std::string_view kChineseFamilyNames[] = {
    "王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙", "胡", "朱", "高", "林", "何", "郭", "马", "罗",
};

constexpr std::string_view kChineseGivenNames[] = {
    "伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
    "涛", "明", "超", "秀兰", "霞", "平", "刚", "桂英", "晨", "宇", "欣怡", "子涵", "浩然", "雨萱", "思远",
};

// These domains are reserved for examples, so a made-up mail address or URL does not point at a
// real owner.
constexpr std::string_view kDomains[] = {"example.com", "example.org", "example.net"};

// N is deduced from the array, so a list can grow without a length to update. Int includes both
// ends, hence N - 1.
template <std::size_t N>
std::string Pick(Faker& f, const std::string_view (&list)[N]) {
  return std::string(list[static_cast<std::size_t>(f.Int(0, static_cast<std::int64_t>(N) - 1))]);
}

// Both ends are included, and the characters between them must be contiguous, as A to Z and 0 to 9
// are in ASCII. The initial fill only sets the length.
std::string Chars(Faker& f, std::size_t n, char first, char last) {
  std::string out(n, first);
  for (char& c : out) c = static_cast<char>(f.Int(first, last));
  return out;
}

}  // namespace

Faker::Faker(std::uint64_t seed) : seed_(seed), engine_(seed) {}

// Gives a seed only for a text made wholly of decimal digits that fits 64 bits; a sign, a space or
// an overflow gives none, just like an unset or empty variable.
std::optional<std::uint64_t> Faker::SeedFromEnvironment() {
  const char* text = std::getenv(kSeedVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and yields UINT64_MAX, while digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Faker Faker::FromEnvironment() {
  if (std::optional<std::uint64_t> seed = SeedFromEnvironment()) return Faker(*seed);
  std::random_device device;
  // Two draws of the device fill the upper and lower halves of the seed.
  const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return Faker(seed);
}

std::int64_t Faker::Int(std::int64_t min, std::int64_t max) {
  // The distribution requires min <= max. An empty or single-value range returns min without a
  // draw, so the engine does not advance.
  if (max <= min) return min;
  return std::uniform_int_distribution<std::int64_t>(min, max)(engine_);
}

std::string Faker::Letters(std::size_t n) { return Chars(*this, n, 'A', 'Z'); }
std::string Faker::LowerLetters(std::size_t n) { return Chars(*this, n, 'a', 'z'); }
std::string Faker::Digits(std::size_t n) { return Chars(*this, n, '0', '9'); }

std::string Faker::Word() { return Pick(*this, kWords); }

std::string Faker::Sentence() {
  const std::int64_t words = Int(4, 10);
  std::string out;
  for (std::int64_t i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += Word();
  }
  // Turns the first letter into a capital by its ASCII distance, 'm' becoming 'M'. This needs each
  // entry of kWords to begin with a lower-case letter; the minimum of four words ensures that
  // out[0] exists.
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + ".";
}

std::string Faker::Paragraph() {
  const std::int64_t sentences = Int(3, 5);
  std::string out;
  for (std::int64_t i = 0; i < sentences; ++i) {
    if (i) out += ' ';
    out += Sentence();
  }
  return out;
}

std::string Faker::FirstName() { return Pick(*this, kFirstNames); }
std::string Faker::LastName() { return Pick(*this, kLastNames); }
std::string Faker::Name() {
  // Stored first because C++ leaves the order of calls within a + expression open; drawing both
  // there could swap which draw goes to which name. The other methods that join several draws use
  // locals for the same reason.
  std::string first = FirstName();
  return first + " " + LastName();
}

std::string Faker::ChineseFirstName() { return Pick(*this, kChineseGivenNames); }
std::string Faker::ChineseLastName() { return Pick(*this, kChineseFamilyNames); }
std::string Faker::ChineseName() {
  std::string family = ChineseLastName();
  return family + ChineseFirstName();
}

std::string Faker::Username() {
  for (;;) {
    std::string word = Word();
    std::string name = word + Digits(4);
    // insert reports false for a name this Faker has already given out, and the loop draws again.
    // Another Faker has its own set and may repeat the name.
    if (usernames_.insert(name).second) return name;
  }
}

std::string Faker::Email() {
  std::string first = FirstName(), last = LastName();
  std::string local;
  // Ada, Becker and the digits 042 become "ada.becker042"; the dot and digits lie outside A to Z
  // and pass unchanged.
  for (char c : first + "." + last + Digits(3))
    local += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return local + "@" + Pick(*this, kDomains);
}

std::string Faker::PhoneNumber() {
  std::string middle = Digits(4);
  return "555-" + middle + "-" + Digits(3);
}

std::string Faker::Url() {
  std::string domain = Pick(*this, kDomains);
  return "https://www." + domain + "/" + Word();
}

std::string Faker::Date() {
  const std::int64_t year = Int(1950, 2009), month = Int(1, 12);
  const std::int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The day is drawn last because its upper end depends on year and month: February 2000 allows
  // 29, as 2000 divides by 400, and February 1950 allows 28.
  const std::int64_t day = Int(1, days[month - 1] + (month == 2 && leap ? 1 : 0));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(year), static_cast<int>(month),
                static_cast<int>(day));
  return text;
}

std::int64_t Faker::UnixTime() { return Int(946684800, 1735689599); }

std::string Faker::Color() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  // Indexes 0 to 15 cover the hex digits and leave out the literal's closing null.
  for (int i = 0; i < 6; ++i) out += kHex[Int(0, 15)];
  return out;
}

}  // namespace morvane::mock
