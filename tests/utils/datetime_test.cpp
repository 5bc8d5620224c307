#include "utils/datetime.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "utils/local_zone.hpp"
#include "utils/runtime.hpp"

namespace morvane::utils {
namespace {

// 2024-03-09 08:05:07 in Shanghai (+08:00, CST), a Saturday.
constexpr int64_t kSample = 1709942707;

// Runs each test with the machine's zone at +08:00 and the parse zone the same.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    SetLogSink([this](LogLevel level, std::string_view message, const std::vector<LogField>& fields) {
      logs_.push_back({level, std::string(message), fields});
    });
    InitTimeZone("Asia/Shanghai");
    logs_.clear();
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    InitTimeZone("");
    SetLogSink(nullptr);
  }

  struct Line {
    LogLevel level;
    std::string message;
    std::vector<LogField> fields;
  };
  std::optional<std::string> saved_tz_;
  std::vector<Line> logs_;
};

TEST_F(DateTimeTest, NamedFormats) {
  struct Case {
    const char* format;
    const char* want;
  };
  const Case cases[] = {
      {"Ymd", "2024-03-09"},
      {"YmdHi", "2024-03-09 08:05"},
      {"YmdHis", "2024-03-09 08:05:07"},
      {"", "2024-03-09 08:05:07"},
      {"Y-m-d H:i:s", "2024-03-09 08:05:07"},
      {"no such name", "2024-03-09 08:05:07"},
      {"ANSIC", "Sat Mar  9 08:05:07 2024"},
      {"UnixDate", "Sat Mar  9 08:05:07 CST 2024"},
      {"RFC822Z", "09 Mar 24 08:05 +0800"},
      {"RFC850", "Saturday, 09-Mar-24 08:05:07 CST"},
      {"RFC1123", "Sat, 09 Mar 2024 08:05:07 CST"},
      {"RFC1123Z", "Sat, 09 Mar 2024 08:05:07 +0800"},
      {"RFC3339", "2024-03-09T08:05:07+08:00"},
      {"RFC3339Nano", "2024-03-09T08:05:07+08:00"},
      {"Kitchen", "8:05AM"},
      {"Stamp", "Mar  9 08:05:07"},
      {"StampMilli", "Mar  9 08:05:07.000"},
      {"StampMicro", "Mar  9 08:05:07.000000"},
      {"StampNano", "Mar  9 08:05:07.000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFormatDateTime(kSample, c.format), c.want) << c.format;
  EXPECT_EQ(GetFormatDateTime(kSample + 12 * 3600, "Kitchen"), "8:05PM");
  EXPECT_EQ(GetFormatDateTime(999, "Ymd"), "");
  EXPECT_EQ(GetFormatDateTime(0, ""), "");
  EXPECT_EQ(GetFormatDateTime(-5, ""), "");
  EXPECT_EQ(GetFormatDateTime(1000, ""), "1970-01-01 08:16:40");
}

// The date settings' formats are written by a short path of their own; they
// must give the digits that the general layout writer gives (RFC3339 holds
// the same fields), with zero padding, at year ends and leap days, in a zone
// with summer time, and beyond four-digit years.
TEST_F(DateTimeTest, NumericFormatsAgreeWithTheGeneralLayout) {
  const int64_t stamps[] = {1000,       kSample,     946684799,   946684800,   951782400,  1709136000,
                            1710053999, 1710054000,  1735689599,  1704067200 + 3 * 3600 + 4 * 60 + 5,
                            4102444800, 253402300799, 253402300800};
  for (const char* zone : {"Asia/Shanghai", "America/New_York", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (int64_t stamp : stamps) {
      const std::string general = GetFormatDateTime(stamp, "RFC3339");
      const std::size_t t = general.find('T');
      ASSERT_NE(t, std::string::npos) << general;
      const std::string date = general.substr(0, t), time = general.substr(t + 1, 8);
      EXPECT_EQ(GetFormatDateTime(stamp, "Ymd"), date) << zone << " " << stamp;
      EXPECT_EQ(GetFormatDateTime(stamp, "YmdHi"), date + " " + time.substr(0, 5)) << zone << " " << stamp;
      EXPECT_EQ(GetFormatDateTime(stamp, "YmdHis"), date + " " + time) << zone << " " << stamp;
      EXPECT_EQ(GetFormatDateTime(stamp, ""), date + " " + time) << zone << " " << stamp;
    }
  }
  setenv("TZ", "America/New_York", 1);
  tzset();
  // Either side of the change to summer time of 2024-03-10 02:00.
  EXPECT_EQ(GetFormatDateTime(1710053999, "YmdHis"), "2024-03-10 01:59:59");
  EXPECT_EQ(GetFormatDateTime(1710054000, "YmdHis"), "2024-03-10 03:00:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(GetFormatDateTime(253402300799, "YmdHis"), "9999-12-31 23:59:59");
  EXPECT_EQ(GetFormatDateTime(253402300800, "Ymd"), "10000-01-01");
  EXPECT_EQ(GetFormatDateTime(1704067200 + 3 * 3600 + 4 * 60 + 5, "YmdHi"), "2024-01-01 03:04");
}

TEST_F(DateTimeTest, ParsingReadsWhatFormattingWrites) {
  for (const char* format : {"YmdHis", "", "ANSIC", "UnixDate", "RFC850", "RFC1123", "RFC1123Z", "RFC3339",
                             "RFC3339Nano"}) {
    std::string text = GetFormatDateTime(kSample, format);
    EXPECT_EQ(ParseDateTime(text, format), kSample) << format << ": " << text;
  }
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09 08:05:07", ""), kSample);
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09", "Ymd"), kSample - 8 * 3600 - 5 * 60 - 7);
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09T00:05:07Z", "RFC3339"), kSample);
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09T02:05:07+02:00", "RFC3339"), kSample);
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09 08:05:07.5", "YmdHis"), kSample);
}

TEST_F(DateTimeTest, TextsThatDoNotRead) {
  const char* bad[] = {"", "2024-03-09", "2024-3-09 08:05:07", "2024-02-30 00:00:00", "2023-02-29 00:00:00",
                       "2024-03-09 24:00:00", "2024-03-09 08:05:07 ", "tomorrow"};
  for (const char* text : bad) {
    EXPECT_EQ(ParseDateTime(text, "YmdHis"), std::nullopt) << text;
    EXPECT_EQ(GetDateTimeToUnixStamp(text, "YmdHis"), kZeroTimeUnix) << text;
    EXPECT_EQ(strToTime_DateTime(text), 0) << text;
  }
  EXPECT_EQ(ParseDateTime("2024-02-29 00:00:00", "YmdHis"), 1709136000);
  EXPECT_EQ(strToTime_DateTime("2024-03-09 08:05:07"), kSample);
  EXPECT_EQ(strToTime_DateTime(boost::json::value("2024-03-09 08:05:07")), kSample);
  EXPECT_EQ(strToTime_DateTime(boost::json::value(5)), 0);
}

TEST_F(DateTimeTest, ParseZone) {
  InitTimeZone("America/New_York");
  EXPECT_EQ(ParseZoneName(), "America/New_York");
  // Winter (-05:00) and summer (-04:00) around the change of 2024-03-10.
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09 12:00:00", ""), 1710003600);
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-10 12:00:00", ""), 1710086400);
  // Formatting keeps the machine's zone.
  EXPECT_EQ(GetFormatDateTime(kSample, ""), "2024-03-09 08:05:07");

  logs_.clear();
  InitTimeZone(" Asia/Shanghai");
  EXPECT_EQ(ParseZoneName(), "Local");
  ASSERT_EQ(logs_.size(), 2u);
  EXPECT_EQ(logs_[0].level, LogLevel::Error);
  EXPECT_EQ(logs_[0].message.rfind("time.LoadLocation err: ", 0), 0u);
  ASSERT_EQ(logs_[0].fields.size(), 1u);
  EXPECT_EQ(logs_[0].fields[0].value, " Asia/Shanghai");
  EXPECT_EQ(logs_[1].message, "time.LoadLocation zone: Local");
  // The machine's zone (+08:00 here) reads the texts now.
  EXPECT_EQ(GetDateTimeToUnixStamp("2024-03-09 08:05:07", ""), kSample);

  InitTimeZone("  ");
  EXPECT_EQ(ParseZoneName(), "Local");
}

TEST_F(DateTimeTest, DaysAndWeekdays) {
  EXPECT_EQ(GetDates("2024-02-27", "2024-03-01"),
            (std::vector<std::string>{"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"}));
  EXPECT_EQ(GetDates("2023-12-31", "2024-01-01"), (std::vector<std::string>{"2023-12-31", "2024-01-01"}));
  EXPECT_TRUE(GetDates("2024-03-01", "2024-03-01").empty());
  EXPECT_TRUE(GetDates("2024-03-02", "2024-03-01").empty());
  EXPECT_TRUE(GetDates("2024-03-01", "soon").empty());

  struct Case {
    const char* start;
    const char* end;
    int64_t want;
  };
  const Case cases[] = {
      {"2024-03-08", "2024-03-11", 1},   // Friday to Monday
      {"2024-03-09", "2024-03-11", 0},   // a weekend
      {"2024-02-26", "2024-03-04", 5},   // a week across the leap day
      {"2024-03-11", "2024-03-08", 0},   // start after end
      {"2024-03-11", "2024-03-11", 0},
  };
  for (const Case& c : cases) {
    auto [count, err] = CountWeekdays(c.start, c.end);
    EXPECT_FALSE(err) << c.start;
    EXPECT_EQ(count, c.want) << c.start << " .. " << c.end;
  }
  auto [count, err] = CountWeekdays("2024-3-8", "2024-03-11");
  EXPECT_TRUE(err);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(CountWeekdays("2024-03-08", "").second);
}

TEST_F(DateTimeTest, DurationsInWords) {
  EXPECT_EQ(GetOffsetTimeText(90061), "1天1小时1分钟1秒");
  EXPECT_EQ(GetOffsetTimeText(3600), "1小时");
  EXPECT_EQ(GetOffsetTimeText(86400), "1天");
  EXPECT_EQ(GetOffsetTimeText(59), "59秒");
  EXPECT_EQ(GetOffsetTimeText(3 * 86400 + 59), "3天59秒");
  EXPECT_EQ(GetOffsetTimeText(0), "");
  EXPECT_EQ(GetOffsetTimeText(-10), "");
}

TEST_F(DateTimeTest, CronExpressions) {
  // 2024-01-02 03:04:05 in the machine's zone.
  EXPECT_EQ(TimestampToCronExpression(1704135845), "5 4 3 2 1 ?");
  EXPECT_EQ(TimestampToCronExpression2("08:30:00", "3"), "0 30 8 */3 * ?");
  EXPECT_EQ(TimestampToCronExpression3("23:59:59", "1"), "59 59 23 * * 1");
  EXPECT_EQ(TimestampToCronExpression4("07:00:00", "15"), "0 0 7 15 * ?");
  EXPECT_EQ(TimestampToCronExpression4("0x0A:5.9:x:extra", "L"), "0 5 10 L * ?");
  EXPECT_EQ(TimestampToCronExpression2("-1:1e3:+2", "2"), "2 0 -1 */2 * ?");
  EXPECT_EQ(TimestampToCronExpression2("08:30", "3"), "");
  EXPECT_EQ(TimestampToCronExpression3("", "1"), "");

}

TEST_F(DateTimeTest, ScheduleKindsGiveTheirCronTextAndBackTheirOption) {
  EXPECT_EQ(ScheduleCronText(kScheduleOnce, 1704135845, "", ""), "5 4 3 2 1 ?");
  EXPECT_EQ(ScheduleCronText(kScheduleEveryN, 0, "23:59:30", "1"), "30 59 23 */1 * ?");
  EXPECT_EQ(ScheduleCronText(kScheduleWeekly, 0, "08:05:00", "1"), "0 5 8 * * 1");
  EXPECT_EQ(ScheduleCronText(kScheduleMonthly, 0, "08:05:00", "15"), "0 5 8 15 * ?");
  EXPECT_EQ(ScheduleCronText(kScheduleWeekly, 0, "08:05", "1"), "");
  EXPECT_EQ(ScheduleCronText(0, 1704135845, "08:05:00", "1"), "");
  EXPECT_EQ(ScheduleCronText(5, 1704135845, "08:05:00", "1"), "");

  // The option read back from each repeating kind's text, and nothing from a
  // text of another kind.
  const struct {
    int64_t schedule;
    const char* cron;
    std::optional<std::string> option;
  } cases[] = {
      {kScheduleEveryN, "0 5 8 */2 * ?", "2"}, {kScheduleWeekly, "0 5 8 * * 1", "1"},
      {kScheduleMonthly, "0 5 8 15 * ?", "15"}, {kScheduleEveryN, "0 5 8 * * 1", std::nullopt},
      {kScheduleWeekly, "0 5 8 15 * ?", std::nullopt}, {kScheduleMonthly, "0 5 8 */2 * ?", std::nullopt},
      {kScheduleMonthly, "5 4 7 9 3 ?", std::nullopt}, {kScheduleOnce, "5 4 7 9 3 ?", std::nullopt},
      {kScheduleEveryN, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScheduleOptionOf(c.schedule, c.cron), c.option) << c.schedule << " " << c.cron;
  }
}

TEST_F(DateTimeTest, MomentsAndNow) {
  EXPECT_EQ(TimeToDateTime(kZeroTimeUnix), "");
  EXPECT_EQ(TimeToDateTime(kSample), "2024-03-09 00:05:07");
  EXPECT_EQ(TimeToDateTime(kSample, 8 * 3600), "2024-03-09 08:05:07");

  int64_t now = GetUnixTime();
  EXPECT_NEAR(static_cast<double>(Time()), static_cast<double>(now), 2);
  EXPECT_NEAR(static_cast<double>(GetUnixNanoTime() / 1000), static_cast<double>(now), 2);
  EXPECT_TRUE(IsSameMonth(now));
  EXPECT_FALSE(IsSameDay(now - 2 * 86400));
  EXPECT_FALSE(IsSameMonth(now - 40 * 86400));
  EXPECT_TRUE(In7Day(now - 604790));
  EXPECT_FALSE(In7Day(now - 604800));
  EXPECT_FALSE(In7Day(now + 604900));

  EXPECT_TRUE(RE2::FullMatch(GetCurrentDateTime("2006_01_02_150405"), R"(\d{4}_\d\d_\d\d_\d{6})"));
  EXPECT_TRUE(RE2::FullMatch(GetCurrentDateTime("2006-01-02 15:04:05"), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  EXPECT_EQ(GetCurrentDateTime("backup"), "backup");
}


// The machine's zone is read from its zone file instead of asking localtime_r;
// every moment must get localtime_r's offset, abbreviation and wall-clock text:
// across the changes of each zone (found by sampling and then narrowed to the
// second), before the first change, and after the file's last change, where
// the file's rule text decides (southern summers across the new year, summer
// time behind standard time, changes at negative hours, 45-minute offsets).
// TZ values that name no file are left to localtime_r and must still agree.
TEST_F(DateTimeTest, MachineZoneAgreesWithTheCLibrary) {
  struct Case {
    const char* tz;
    bool read;  // the zone file is read, not left to localtime_r
  };
  const Case cases[] = {
      {"Europe/Berlin", true},     {"America/Sao_Paulo", true}, {"Asia/Kolkata", true},
      {"UTC", true},               {"Australia/Sydney", true},  {"Europe/Dublin", true},
      {"America/Nuuk", true},      {"Pacific/Chatham", true},   {"America/New_York", true},
      {":Europe/Berlin", true},    {"", true},                  {"/usr/share/zoneinfo/Asia/Kolkata", true},
      {"CET-1CEST,M3.5.0,M10.5.0/3", false}, {"EST+5", false},
  };
  // 1850 to 2150 (texts from 1970 on: earlier stamps are written as ""),
  // sampled every two days and a minute so that samples drift
  // through every time of day.
  constexpr int64_t kFrom = -3786825600, kTo = 5680281600, kStep = 2 * 86400 + 61;
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    auto libc = [](int64_t stamp) {
      std::time_t t = static_cast<std::time_t>(stamp);
      std::tm tm{};
      EXPECT_NE(localtime_r(&t, &tm), nullptr);
      return tm;
    };
    auto check = [&](int64_t stamp) {
      const std::tm tm = libc(stamp);
      LocalOffset local;
      const bool read = LocalOffsetAt(stamp, local);
      EXPECT_EQ(read, c.read) << c.tz << " " << stamp;
      if (read) {
        EXPECT_EQ(local.offset, tm.tm_gmtoff) << c.tz << " " << stamp;
        EXPECT_EQ(local.abbrev, std::string(tm.tm_zone)) << c.tz << " " << stamp;
      }
      if (stamp < 1000) return;  // written as ""
      char want[64];
      std::strftime(want, sizeof want, "%a %b %e %H:%M:%S %Z %Y", &tm);
      EXPECT_EQ(GetFormatDateTime(stamp, "UnixDate"), want) << c.tz << " " << stamp;
      std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
      EXPECT_EQ(GetFormatDateTime(stamp, "YmdHis"), want) << c.tz << " " << stamp;
    };
    auto same = [&](int64_t a, int64_t b) {
      const std::tm x = libc(a), y = libc(b);
      return x.tm_gmtoff == y.tm_gmtoff && std::string(x.tm_zone) == y.tm_zone;
    };
    int changes = 0;
    for (int64_t t = kFrom; t < kTo && !HasFailure(); t += kStep) {
      check(t);
      if (same(t, t + kStep)) continue;
      // The change between two samples, to the second, and either side of it.
      int64_t lo = t, hi = t + kStep;
      while (hi - lo > 1) (same(lo, lo + (hi - lo) / 2) ? lo : hi) = lo + (hi - lo) / 2;
      for (int64_t near : {hi - 3601, hi - 1, hi, hi + 1, hi + 3600}) check(near);
      ++changes;
    }
    if (HasFailure()) return;  // the first zone that disagrees, not every one after it
    if (std::string_view(c.tz).find("Berlin") != std::string_view::npos) {
      EXPECT_GT(changes, 250) << c.tz;
    }
  }
}


// The machine's zone is looked up again whenever TZ changes, also when other
// variables come and go around it (which move the environment's entries).
TEST_F(DateTimeTest, TheMachineZoneFollowsTZThroughOtherChangesOfTheEnvironment) {
  constexpr int64_t kSummer = 1720000000;  // 2024-07-03 09:46:40 UTC
  auto libc_text = [] {
    tzset();
    std::time_t t = kSummer;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(text);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* want;  // null: what localtime_r gives
  };
  const Step steps[] = {
      {"TZ set", [] { setenv("TZ", "Europe/Berlin", 1); }, "2024-07-03 11:46:40"},
      {"another added", [] { setenv("MORVANE_ZONE_TEST_A", "1", 1); }, "2024-07-03 11:46:40"},
      {"TZ changed", [] { setenv("TZ", "Asia/Kolkata", 1); }, "2024-07-03 15:16:40"},
      {"another added after TZ", [] { setenv("MORVANE_ZONE_TEST_B", "1", 1); }, "2024-07-03 15:16:40"},
      {"another removed", [] { unsetenv("MORVANE_ZONE_TEST_A"); }, "2024-07-03 15:16:40"},
      {"TZ changed back", [] { setenv("TZ", "Europe/Berlin", 1); }, "2024-07-03 11:46:40"},
      {"TZ empty", [] { setenv("TZ", "", 1); }, "2024-07-03 09:46:40"},
      {"TZ removed", [] { unsetenv("TZ"); }, nullptr},
      {"TZ added again", [] { setenv("TZ", "America/Sao_Paulo", 1); }, "2024-07-03 06:46:40"},
      {"the last removed", [] { unsetenv("MORVANE_ZONE_TEST_B"); }, "2024-07-03 06:46:40"},
  };
  for (const Step& step : steps) {
    step.change();
    const std::string want = step.want != nullptr ? step.want : libc_text();
    EXPECT_EQ(GetFormatDateTime(kSummer, "YmdHis"), want) << step.what;
  }
}

}  // namespace
}  // namespace morvane::utils
