/*
 * Checks password hashing with scrypt and the base64 coding in both alphabets. Stored passwords
 * come in two forms: a bare base64 text salted with the installation's key, which still matches
 * but is marked outdated, and a text starting with scrypt$ that carries its own cost and salt. Two
 * scope guards change the configured key and the cost variable for a test and put them back, as
 * both are shared by the whole process.
 */
#include "service/account/password.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "service/account/base64.hpp"

using namespace morvane::service;
using morvane::GlobalConfig;

namespace {

// MD5 of "123456", as the browser sends it.
constexpr std::string_view kDigest = "e10adc3949ba59abbe56e057f20f883e";

// The member initialiser saves the old key before the constructor body replaces it. Nested guards
// unwind in reverse order, so each puts back what it found.
struct EncryptKey {
  std::string saved = GlobalConfig.System.EncryptKey;
  explicit EncryptKey(std::string key) { GlobalConfig.System.EncryptKey = std::move(key); }
  ~EncryptKey() { GlobalConfig.System.EncryptKey = saved; }
};

// Sets (or, given nothing, removes) the test run's lowered hash cost for one
// scope.
struct TestCost {
  // Empty means the variable was not set, so the destructor removes it instead of leaving an empty
  // value.
  std::optional<std::string> saved;
  explicit TestCost(std::optional<std::string> value) {
    // Copied at once, because a later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(kTestPasswordCostVariable)) saved = old;
    Set(value);
  }
  ~TestCost() { Set(saved); }
  static void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(kTestPasswordCostVariable, value->c_str(), 1);
    } else {
      unsetenv(kTestPasswordCostVariable);
    }
  }
};

}  // namespace

// Vectors computed with an independent scrypt implementation.
TEST(Password, FixedVectorsOfBothStoredForms) {
  std::string hash;
  ASSERT_FALSE(GenerateInstallationPassword(kDigest, "test-encrypt-key", hash));
  EXPECT_EQ(hash, "kJQreHNs7qRrVsjmFPITCMlCFAAS0IszJu93xxUYyZn=");

  // CheckPassword takes no key argument, so the configured key has to equal the one the bare form
  // was made with.
  EncryptKey key("test-encrypt-key");
  PasswordCheck old = CheckPassword(kDigest, "kJQreHNs7qRrVsjmFPITCMlCFAAS0IszJu93xxUYyZn=");
  EXPECT_TRUE(old.match);
  EXPECT_TRUE(old.outdated) << "the installation-salted form is rewritten at sign-in";

  PasswordCheck salted =
      CheckPassword(kDigest, "scrypt$32768$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M=");
  EXPECT_TRUE(salted.match);
  EXPECT_FALSE(salted.outdated);
  // Other parameters are read from the stored text.
  EXPECT_TRUE(CheckPassword(kDigest, "scrypt$1024$8$1$AAECAwQFBgcICQoLDA0ODw==$lPGNC07kr9SdZRrpr1oZqeE4eoLNWcL/5+wdWghj0cc=")
                  .match);
}

TEST(Password, NewHashesAreSaltedPerHashAndCheckBack) {
  EncryptKey key("test-encrypt-key");
  // With the variable removed, new hashes get the production cost of 32768 that the prefix below
  // expects.
  TestCost production(std::nullopt);
  std::string a, b;
  ASSERT_FALSE(GeneratePassword(kDigest, a));
  ASSERT_FALSE(GeneratePassword(kDigest, b));
  EXPECT_NE(a, b) << "equal passwords give different hashes";
  EXPECT_EQ(a.rfind("scrypt$32768$8$1$", 0), 0u) << a;
  EXPECT_LT(a.size(), 255u);
  EXPECT_TRUE(CheckPassword(kDigest, a).match);
  EXPECT_FALSE(CheckPassword(kDigest, a).outdated);
  EXPECT_FALSE(CheckPassword("e128ad21e312686f82f7e6b83ee49cb9", a).match);
  // The installation salt plays no part in the new form.
  EncryptKey other("another-key");
  EXPECT_TRUE(CheckPassword(kDigest, b).match);
}

TEST(Password, ATestRunMayLowerTheCostOfNewHashesOnly) {
  // The binaries run in test mode; a value that is no power of two below the
  // production cost leaves it as it is.
  for (const auto& [value, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"16", "scrypt$16$8$1$"},
           {"1024", "scrypt$1024$8$1$"},
           {"1000", "scrypt$32768$8$1$"},
           {"65536", "scrypt$32768$8$1$"},
           {"1", "scrypt$32768$8$1$"},
           {"16x", "scrypt$32768$8$1$"},
       }) {
    // 16 and 1024 are powers of two below 32768 and are taken. 1000 is no power of two, 65536 is
    // too high and 16x is not a plain number. 1 is a power of two, but scrypt needs a cost above
    // 1.
    TestCost cost(value);
    std::string hash;
    ASSERT_FALSE(GeneratePassword(kDigest, hash));
    EXPECT_EQ(hash.rfind(prefix, 0), 0u) << value << ": " << hash;
    EXPECT_TRUE(CheckPassword(kDigest, hash).match) << value;
  }
  // A stored hash keeps its own cost, whatever new hashes take.
  TestCost cost("16");
  EXPECT_TRUE(
      CheckPassword(kDigest, "scrypt$32768$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M=")
          .match);
}

TEST(Password, BadInputNeverMatches) {
  EncryptKey key("test-encrypt-key");
  std::string hash;
  EXPECT_TRUE(GeneratePassword("", hash));
  EXPECT_TRUE(hash.empty());
  // The limit is inclusive: kMaxPasswordBytes bytes are hashed, one more is an error.
  EXPECT_TRUE(GeneratePassword(std::string(kMaxPasswordBytes + 1, 'a'), hash));
  EXPECT_FALSE(GeneratePassword(std::string(kMaxPasswordBytes, 'a'), hash));

  const std::string good = "scrypt$32768$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M=";
  // The damaged scrypt records differ from the good one in a single respect: missing padding,
  // another cost, an empty salt or an extra part.
  struct Case {
    std::string password, stored;
  } cases[] = {
      {std::string(kDigest), ""},  // an unknown user's empty record
      {"", good},
      {std::string(kMaxPasswordBytes + 1, 'a'), good},
      {std::string(kDigest), "scrypt$32768$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M"},
      {std::string(kDigest), "scrypt$33000$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M="},
      {std::string(kDigest), "scrypt$4194304$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M="},
      {std::string(kDigest), "scrypt$32768$8$1$$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M="},
      {std::string(kDigest), "scrypt$32768$8$1$AAECAwQFBgcICQoLDA0ODw==$9YI/gmwMQALrZkC8r1ZtBMLAjHl55/ENXbXiihfZh+M=$x"},
      {std::string(kDigest), "kJNduOVp1hBdTscdRFCRKNbXYSVN7HwiLc57wnTViUk"},
      {std::string(kDigest), "not a hash at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    PasswordCheck check = CheckPassword(c.password, c.stored);
    EXPECT_FALSE(check.match);
    // A failed check must not ask for the record to be rewritten either.
    EXPECT_FALSE(check.outdated);
  }
}

TEST(Password, ConcurrentHashesAreBounded) {
  // More callers than slots all finish with correct hashes.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Twice as many threads as slots, so callers have to share them. The workers only count
  // successes, and the main thread asserts after joining them.
  for (int i = 0; i < int(kMaxConcurrentHashes) * 2; ++i) {
    threads.emplace_back([&] {
      std::string hash;
      if (!GeneratePassword(kDigest, hash) && CheckPassword(kDigest, hash).match) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), int(kMaxConcurrentHashes) * 2);
}

TEST(Base64, BothAlphabetsRoundTripAndRefuseStrayText) {
  // The bits 11111011 11111111 split into 62, 63 and 60, written + / 8 in one alphabet and - _ 8
  // in the other. Only the standard form pads to four characters.
  EXPECT_EQ(Base64Std("\xfb\xff"), "+/8=");
  EXPECT_EQ(Base64Url("\xfb\xff"), "-_8");
  // Lengths 0 to 6 cover each remainder modulo 3, hence no, one or two padding characters.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(DecodeBase64Std(Base64Std(s)), s);
    EXPECT_EQ(DecodeBase64Url(Base64Url(s)), s);
  }
  EXPECT_EQ(Base64Std("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Std("fooba"), "Zm9vYmE=");
  // Zm9vYm== has the right length and padding, but m is 38, binary 100110, and its last four bits,
  // which belong to no byte, are not zero. The others have missing or misplaced padding, a lone
  // character, or one outside the alphabet.
  for (std::string_view bad : {"Zm9vYmE", "Zm9v=mE=", "Zm9vYm==", "Z", "Zm9vYmE*"}) {
    EXPECT_FALSE(DecodeBase64Std(bad)) << bad;
  }
  EXPECT_FALSE(DecodeBase64Url("Zm9vYmE=")) << "no padding in the URL form";
  // The plus sign belongs to the standard alphabet; the URL form uses a minus sign in its place.
  EXPECT_FALSE(DecodeBase64Url("Zm+v"));
}
