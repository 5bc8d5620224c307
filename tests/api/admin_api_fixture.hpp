#pragma once

// The HTTP fixture of the administration tests: the seeded administrator's
// token, calls below "/api/v2/admin/", and date texts read in the machine's
// own zone, the zone that stamps and cron texts are written in, so that a
// posted date and its written form compare as they read.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/api/api_test.hpp"
#include "utils/datetime.hpp"

namespace morvane::test {

class AdminApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    admin_ = SignIn(kAdminName);
    zone_ = utils::ParseZoneName();
    utils::InitTimeZone("");
  }
  void TearDown() override {
    utils::InitTimeZone(zone_ == "Local" ? "" : zone_);
    ApiTest::TearDown();
  }
  ApiResponse A(const std::string& method, const std::string& path, const std::string& body = "") {
    return Call(method, "/api/v2/admin/" + path, admin_, body);
  }
  // The Unix time of "year-month-day hours:minutes:seconds" in the machine's zone.
  static std::int64_t At(const char* text) { return *utils::ParseDateTime(text, "YmdHis"); }

  std::string admin_;

 private:
  std::string zone_;
};

}  // namespace morvane::test
