/*
 * Tests the captcha store and the pictures drawn from its answers. The CaptchaStore cases build
 * small stores of their own, while the GetCaptcha case goes through DefaultCaptchaStore and
 * GlobalConfig, which are shared by the whole process, and puts the configuration back at its end.
 * Cases that depend on age replace the service clock with one they move by hand. Pictures are
 * decoded with libpng and judged by size and pixels, so the exact PNG bytes are free to change.
 */
#include "service/account/captcha.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "global/config.hpp"
#include "platform/digit_picture.hpp"
#include "service/account/base64.hpp"
#include "service/shared/clock.hpp"

using namespace morvane::service;
using morvane::GlobalConfig;

namespace {

// Puts the service clock in the test's hands for as long as the object lives. The lambda keeps a
// pointer to this object, so it must stay in place while the clock is read, and the destructor
// must unhook it before the memory goes away.
struct FixedClock {
  std::int64_t now = 1800000000;
  FixedClock() {
    SetClock([this] { return now; });
  }
  ~FixedClock() { SetClock({}); }
};

// The decoded picture in RGB, or nothing when it is not a readable PNG.
struct Decoded {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
};
// Uses libpng's simplified reader in its two steps: the first call reads the header and fills in
// width and height, the second decodes the pixels. The wanted format is set between them, so
// whatever colour type the file has arrives as RGB.
std::optional<Decoded> DecodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Decoded out;
  out.width = image.width;
  out.height = image.height;
  // The size follows from the format set above: 240 by 80 pixels at three bytes each need 57600
  // bytes.
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

}  // namespace

TEST(CaptchaStore, EachAnswerServesOneAttempt) {
  CaptchaStore store(100, 600, 1000);
  store.Set("a", "123456");
  store.Set("b", "654321");
  store.Set("c", "111111");
  EXPECT_FALSE(store.Verify("a", "", true)) << "an empty answer never passes";
  EXPECT_FALSE(store.Verify("a", "123456", true)) << "the empty try used the captcha up";
  EXPECT_TRUE(store.Verify("b", "654321", true));
  EXPECT_FALSE(store.Verify("b", "654321", true)) << "answered twice";
  // A wrong answer without clear must leave the captcha in place, or the next line would fail.
  EXPECT_FALSE(store.Verify("c", "11111", false));
  EXPECT_TRUE(store.Verify("c", "111111", false)) << "without clear the answer stays";
  EXPECT_FALSE(store.Verify("unknown", "111111", true));
  // Only "c" is left: "a" and "b" were removed by their first attempt, and asking for an unknown
  // id adds nothing.
  EXPECT_EQ(store.Size(), 1u);
}

TEST(CaptchaStore, CollectionAboveTheThresholdAndTheHardLimit) {
  FixedClock clock;
  CaptchaStore store(3, 600, 6);
  store.Set("old1", "1");
  store.Set("old2", "2");
  clock.now += 300;
  store.Set("mid", "3");
  EXPECT_EQ(store.Size(), 3u) << "no collection at or below the threshold";
  clock.now += 301;  // old1 and old2 are now more than 10 minutes old
  // The fourth entry exceeds the threshold of 3, so this call collects. The old answers are 601
  // seconds old against an expiry of 600 and go; "mid" is 301 seconds old and stays beside "new1".
  store.Set("new1", "4");
  EXPECT_EQ(store.Size(), 2u);
  EXPECT_FALSE(store.Get("old1", false));
  EXPECT_TRUE(store.Get("mid", false)) << "an answer younger than the expiry stays";
  // An old answer stays while the store is small.
  clock.now += 5000;
  // "mid" is far past the expiry here, yet two entries are below the threshold, and Get itself
  // does not refuse an answer for its age.
  EXPECT_EQ(store.Get("mid", false), "3");

  // A burst within the expiry cannot grow the store past its hard limit; the
  // oldest go first.
  for (int i = 0; i < 20; ++i) store.Set("burst" + std::to_string(i), "9");
  // All burst entries share one second, so age cannot remove them and only the limit of 6 does.
  // That leaves burst14 to burst19.
  EXPECT_EQ(store.Size(), 6u);
  EXPECT_FALSE(store.Get("burst13", false));
  EXPECT_TRUE(store.Get("burst14", false));
  EXPECT_TRUE(store.Get("burst19", false));

  // An id set again keeps its newer answer through the collection of the older.
  CaptchaStore again(1, 600, 100);
  again.Set("x", "old");
  clock.now += 700;
  again.Set("x", "new");
  // Two entries against a threshold of 1 start a collection while the first setting of "x" is 700
  // seconds old. It must not remove the id on the strength of that older setting.
  again.Set("y", "y");
  EXPECT_EQ(again.Get("x", false), "new");
}

// Four threads race for one answer, so Verify has to compare and remove in a single step;
// otherwise two of them could both see the answer before it is gone. The rounds repeat the race to
// make a bad interleaving likelier.
TEST(CaptchaStore, ConcurrentAttemptsOnOneCaptchaPassOnce) {
  CaptchaStore store(100, 600, 1000);
  for (int round = 0; round < 50; ++round) {
    std::string id = "id" + std::to_string(round);
    store.Set(id, "424242");
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (store.Verify(id, "424242", true)) ++passed;
      });
    // The threads hold references to this round's id and counter, so they must end before the
    // round does.
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 1);
  }
}

TEST(Captcha, GetCaptchaMakesARealPngOfItsDigits) {
  morvane::Server saved = GlobalConfig;
  GlobalConfig.Captcha.KeyLong = 6;
  GlobalConfig.Captcha.ImgWidth = 240;
  GlobalConfig.Captcha.ImgHeight = 80;
  std::string id, picture;
  ASSERT_FALSE(GetCaptcha(id, picture));
  EXPECT_EQ(id.size(), 20u);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(picture.rfind(prefix, 0), 0u);
  auto png = DecodeBase64Std(std::string_view(picture).substr(prefix.size()));
  ASSERT_TRUE(png);
  auto decoded = DecodePng(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 240u);
  EXPECT_EQ(decoded->height, 80u);
  // Counts pixels with all three channels in the darker half. A blank light picture would give
  // none, and the check asks for more than 500 of 19200.
  std::size_t dark = 0;
  for (std::size_t i = 0; i + 2 < decoded->rgb.size(); i += 3)
    if (decoded->rgb[i] < 128 && decoded->rgb[i + 1] < 128 && decoded->rgb[i + 2] < 128) ++dark;
  EXPECT_GT(dark, 500u) << "the digits are drawn";

  // Reads the answer without clearing it, so the attempts below still find it in the store.
  std::optional<std::string> answer = DefaultCaptchaStore().Get(id, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 6u);
  EXPECT_EQ(answer->find_first_not_of("0123456789"), std::string::npos);
  EXPECT_FALSE(VerifyCaptcha(id, "x"));
  EXPECT_FALSE(VerifyCaptcha(id, *answer)) << "the failed try used it up";

  std::string id2, picture2;
  ASSERT_FALSE(GetCaptcha(id2, picture2));
  EXPECT_NE(id, id2);
  answer = DefaultCaptchaStore().Get(id2, false);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(VerifyCaptcha(id2, *answer));
  EXPECT_FALSE(VerifyCaptcha(id2, *answer));

  // Settings out of range fail instead of drawing nothing.
  for (auto [digits, w, h] : {std::tuple{0, 240, 80}, {6, 0, 80}, {6, 240, -1}, {100, 240, 80}, {6, 100000, 80}}) {
    GlobalConfig.Captcha.KeyLong = digits;
    GlobalConfig.Captcha.ImgWidth = w;
    GlobalConfig.Captcha.ImgHeight = h;
    EXPECT_TRUE(GetCaptcha(id, picture));
    EXPECT_TRUE(id.empty());
    EXPECT_TRUE(picture.empty());
  }
  GlobalConfig = saved;
}

TEST(DigitPicture, RefusesWhatIsNotDigits) {
  morvane::platform::DigitPicture options;
  std::string error;
  EXPECT_TRUE(morvane::platform::DrawDigitsPng("12a4", options, &error).empty());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(morvane::platform::DrawDigitsPng("", options).empty());
  // With the seed fixed, the digits are the only thing that can make two pictures differ.
  options.seed = 7;
  std::string a = morvane::platform::DrawDigitsPng("0123456789", options);
  EXPECT_EQ(a, morvane::platform::DrawDigitsPng("0123456789", options)) << "one seed, one picture";
  EXPECT_NE(a, morvane::platform::DrawDigitsPng("0123456788", options));
  options.width = 1;
  options.height = 1;
  // A picture too small to show a digit must still be a readable PNG.
  EXPECT_TRUE(DecodePng(morvane::platform::DrawDigitsPng("5", options)));
}
