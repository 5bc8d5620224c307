/*
 * Checks that the program does not start with an empty encryption key or a signing key under 32
 * bytes. The rule is tested first on its own through SecretKeysProblem, then through InitConfig
 * with config files written to a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "global/config.hpp"

using morvane::GlobalConfig;
using morvane::SecretKeysProblem;
using morvane::Server;

// The limit lies between 31 and 32 bytes for the signing key, while a single character is enough
// for the other key.
TEST(SecretKeys, EmptyOrShortKeysAreRefused) {
  struct Case {
    std::string signing, encrypt;
    bool usable;
  } cases[] = {
      {std::string(32, 'k'), "salt", true},
      {std::string(64, 'k'), "s", true},
      {"", "salt", false},
      {std::string(31, 'k'), "salt", false},
      {std::string(32, 'k'), "", false},
  };
  for (const Case& c : cases) {
    Server cfg;
    cfg.JWT.SigningKey = c.signing;
    cfg.System.EncryptKey = c.encrypt;
    EXPECT_EQ(SecretKeysProblem(cfg).empty(), c.usable) << c.signing.size() << "/" << c.encrypt;
  }
}

TEST(SecretKeysDeathTest, StartIsRefusedWithAClearMessage) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::string dir = (std::filesystem::temp_directory_path() / "morvane-keys-test").string();
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& signing, const std::string& encrypt) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "system: {encrypt_key: \"" << encrypt << "\"}\njwt: {signing_key: \"" << signing
                        << "\", expires_time: 604800, buffer_time: 86400}\n";
    return path;
  };
  std::string good = write("good.yaml", std::string(32, 'k'), "salt");
  std::string short_key = write("short.yaml", "jwtkey", "salt");
  std::string no_salt = write("nosalt.yaml", std::string(40, 'k'), "");
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run and
  // GlobalConfig stays unchanged here.
  EXPECT_EXIT(morvane::InitConfig({"morvane", "-c", short_key, "start"}), ::testing::ExitedWithCode(1),
              "jwt.signing_key is shorter than 32 bytes");
  EXPECT_EXIT(morvane::InitConfig({"morvane", "-c", no_salt}), ::testing::ExitedWithCode(1),
              "system.encrypt_key is empty");
  // The calls below succeed in this process and overwrite GlobalConfig, so it is kept and put back
  // for the tests that follow.
  Server saved = GlobalConfig;
  morvane::InitConfig({"morvane", "-c", good, "start"});
  EXPECT_EQ(GlobalConfig.JWT.SigningKey, std::string(32, 'k'));
  // The install command writes the keys of a new installation, so it may start without them.
  morvane::InitConfig({"morvane", "-c", short_key, "install", "-y"});
  EXPECT_EQ(GlobalConfig.JWT.SigningKey, "jwtkey");
  GlobalConfig = saved;
  std::filesystem::remove_all(dir);
}
