#include "service/shared/setting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/fixture.hpp"
#include "utils/runtime.hpp"

using namespace morvane::service;
namespace model = morvane::model;

namespace {

// Threads that read the map until stopped, counting their reads and the reads
// that saw no "gen", or a "check" other than "gen": a map changed under them.
class MapReaders {
 public:
  explicit MapReaders(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) {
          std::shared_ptr<const SettingsMap> map = Settings();
          auto gen = map->find("gen");
          auto check = map->find("check");
          if (gen == map->end() || check == map->end() || gen->second != check->second) ++torn_;
          if (Setting("gen").empty()) ++torn_;
          ++reads_;
        }
      });
    }
  }
  ~MapReaders() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  long torn() const { return torn_; }
  long reads() const { return reads_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> reads_{0}, torn_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

TEST(SettingsMap, ReadersSeeWholeMapsWhileItIsReloaded) {
  SetSettings({{"gen", "0"}, {"check", "0"}});
  MapReaders readers(4);
  for (int g = 1; g <= 2000; ++g) {
    std::string v = std::to_string(g);
    SetSettings({{"gen", v}, {"check", v}, {"pad" + v, std::string(64, 'x')}});
  }
  readers.Stop();
  EXPECT_EQ(readers.torn(), 0);
  EXPECT_GT(readers.reads(), 0);
  EXPECT_EQ(Setting("gen"), "2000");
  EXPECT_EQ(Setting("missing"), "");
  // The runtime helpers read the same map.
  EXPECT_EQ(morvane::utils::SettingValue("gen"), "2000");
  EXPECT_FALSE(morvane::utils::SettingValue("missing"));
  SetSettings({});
}

// A thread that read the map keeps its own copy between reads; a change made
// between two of its reads must show on the second (a request after a settings
// change sees the change), through both readers of the map.
TEST(SettingsMap, AThreadThatReadBeforeAChangeSeesItOnItsNextRead) {
  SetSettings({{"datetime_format", "Ymd"}});
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;
  std::vector<std::string> seen;
  std::thread reader([&] {
    auto read = [&] {
      seen.push_back(Setting("datetime_format"));
      seen.push_back(morvane::utils::SettingValue("datetime_format").value_or("<absent>"));
    };
    read();
    {
      std::unique_lock lock(mu);
      step = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return step == 2; });
    }
    read();
    {
      std::unique_lock lock(mu);
      step = 3;
      cv.notify_all();
      cv.wait(lock, [&] { return step == 4; });
    }
    read();
  });
  // Waits for the reader to reach `from`, makes the change, then lets it read.
  auto change_between = [&](int from, SettingsMap map) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return step == from; });
    SetSettings(std::move(map));
    step = from + 1;
    cv.notify_all();
  };
  change_between(1, {{"datetime_format", "YmdHis"}});
  change_between(3, {});  // then the key goes away
  reader.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"Ymd", "Ymd", "YmdHis", "YmdHis", "", "<absent>"}));
}

class SettingsTable : public morvane::test::ServiceDbTest {
 protected:
  void Add(const std::string& key, const std::string& value, const std::string& module, std::uint64_t weight) {
    model::MainSetting s;
    s.Key = key;
    s.Value = value;
    s.Module = module;
    s.OrderWeight = weight;
    s.Format = "string";
    ASSERT_FALSE(morvane::GlobalDB->Insert(s));
  }
};

TEST_F(SettingsTable, MapAtStartTableReadsAtOnce) {
  Add("enable_api", "1", "basic", 1);
  Add("datetime_format", "Y-m-d H:i:s", "datetime", 2);
  Add("app_key", "", "advance", 3);
  SettingsMap map;
  ASSERT_FALSE(FetchSettings(map));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(Setting("enable_api"), "1");
  EXPECT_EQ(Settings()->count("app_key"), 1u) << "an empty value is still a key";

  ASSERT_EQ(tdb_.Execute("UPDATE main_setting SET value='0' WHERE `key`='enable_api'"), "");
  std::string value;
  EXPECT_FALSE(FetchSettingValue("enable_api", value));
  EXPECT_EQ(value, "0") << "the table read sees the change at once";
  EXPECT_EQ(Setting("enable_api"), "1") << "the map only at the next load";
  ASSERT_FALSE(FetchSettings());
  EXPECT_EQ(Setting("enable_api"), "0");

  morvane::orm::Error err = FetchSettingValue("no_such_key", value);
  EXPECT_TRUE(err.IsNotFound());
  EXPECT_EQ(err.message(), "record not found");
  EXPECT_EQ(value, "");
  model::MainSetting row;
  EXPECT_TRUE(FetchSetting("no_such_key", row));
  EXPECT_EQ(row.Key, "");
  EXPECT_EQ(Setting("no_such_key"), "");

  // The table unreachable during a reload: the last good map stays, and is
  // what the caller gets; the next good read replaces it.
  ASSERT_EQ(tdb_.Execute("RENAME TABLE main_setting TO main_setting_away"), "");
  map.clear();
  EXPECT_TRUE(FetchSettings(map));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["enable_api"], "0");
  EXPECT_EQ(Setting("enable_api"), "0");
  EXPECT_EQ(morvane::utils::SettingValue("datetime_format"), "Y-m-d H:i:s");
  ASSERT_EQ(tdb_.Execute("RENAME TABLE main_setting_away TO main_setting"), "");
  ASSERT_EQ(tdb_.Execute("DELETE FROM main_setting WHERE `key`='app_key'"), "");
  ASSERT_FALSE(FetchSettings(map));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(Settings()->count("app_key"), 0u);
}

// Reloads from the table, failing ones among them, while other threads read:
// every reader sees one whole map, never an empty one.
TEST_F(SettingsTable, ReloadsThatFailKeepReadersOnTheLastGoodMap) {
  Add("gen", "1", "basic", 1);
  Add("check", "1", "basic", 2);
  ASSERT_FALSE(FetchSettings());
  MapReaders readers(3);
  for (int round = 2; round <= 20; ++round) {
    const std::string v = std::to_string(round);
    ASSERT_EQ(tdb_.Execute("UPDATE main_setting SET value='" + v + "'"), "");
    if (round % 2 == 0) {
      ASSERT_EQ(tdb_.Execute("RENAME TABLE main_setting TO main_setting_away"), "");
      EXPECT_TRUE(FetchSettings());
      ASSERT_EQ(tdb_.Execute("RENAME TABLE main_setting_away TO main_setting"), "");
    } else {
      EXPECT_FALSE(FetchSettings());
      EXPECT_EQ(Setting("gen"), v);
    }
  }
  readers.Stop();
  EXPECT_EQ(readers.torn(), 0);
  EXPECT_EQ(Setting("gen"), "19");
}
