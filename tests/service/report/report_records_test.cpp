// Reports, charts and data-source records as answers: one by id, all of a
// project highest order weight first, with their stamp and cover texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/cache_fixture.hpp"
#include "global/config.hpp"
#include "service/report/report_format.hpp"

namespace morvane::service {
namespace {

// Stores reports, charts and data sources through the fixture's Put, then reads them back through
// the service getters and compares order, stamp text and cover address. Later checks rely on the
// rows stored earlier in the same test, and the final one reads the first report again after the
// settings are emptied.
class ReportRecordsTest : public test::CacheDbTest {};

TEST_F(ReportRecordsTest, OneRecordAndTheListsOfAProject) {
  const System saved = GlobalConfig.System;
  GlobalConfig.System.Domain = "reports.example.test";
  GlobalConfig.System.Port = 8443;
  model::ProjectReport plain;
  plain.ProjectID = 1;
  plain.Name = "plain";
  plain.OrderWeight = 1;
  // 1709251200 is 19783 whole days after the epoch, which is midnight UTC on 2024-03-01, the text
  // expected below.
  plain.CreatedAt = 1709251200;
  plain = Put(plain);
  model::ProjectReport covered = plain;
  // The copy carries the id that plain got when stored; zeroing it makes Put add a row, so the
  // project ends up with three reports.
  covered.ID = 0;
  covered.Name = "covered";
  covered.Cover = "covers/a.png";
  covered.OrderWeight = 5;
  covered = Put(covered);
  model::ProjectReport linked = plain;
  linked.ID = 0;
  linked.Name = "linked";
  linked.Cover = "https://cdn.example.test/c.png";
  linked.OrderWeight = 3;
  linked = Put(linked);

  auto [one, error] = GetReport(plain.ID);
  EXPECT_FALSE(error);
  EXPECT_EQ(one.CreatedAtText, "2024-03-01 00:00:00");
  EXPECT_EQ(one.CoverUrl, "");
  // An unknown id yields a blank record beside the error, with no stamp text.
  auto [missing, not_found] = GetReport(999);
  EXPECT_EQ(not_found.code(), orm::Error::Code::kNotFound);
  EXPECT_EQ(missing.ID, 0u);
  EXPECT_EQ(missing.CreatedAtText, "");

  std::vector<model::ProjectReport> reports = GetReports(1);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].Name, "covered");
  EXPECT_EQ(reports[1].Name, "linked");
  // A cover that is already a full address comes back unchanged, while a relative path gains a
  // prefix containing /attachment/.
  EXPECT_EQ(reports[1].CoverUrl, "https://cdn.example.test/c.png");
  EXPECT_NE(reports[0].CoverUrl.find("/attachment/covers/a.png"), std::string::npos) << reports[0].CoverUrl;
  EXPECT_EQ(reports[0].CoverUrl.rfind("http", 0), 0u);
  EXPECT_TRUE(GetReports(2).empty());

  // Stored as 2, 9, 4, so neither insertion order nor its reverse could pass for the expected 9,
  // 4, 2.
  for (std::uint64_t weight : {2u, 9u, 4u}) {
    model::ProjectChart c;
    c.ProjectID = 1;
    c.Name = "chart" + std::to_string(weight);
    c.OrderWeight = weight;
    c.UpdatedAt = 1709251200;
    Put(c);
    model::ProjectDatasource d;
    d.ProjectID = 1;
    d.Name = "source" + std::to_string(weight);
    d.OrderWeight = weight;
    Put(d);
  }
  std::vector<std::uint64_t> weights;
  for (const auto& c : GetCharts(1)) weights.push_back(c.OrderWeight);
  EXPECT_EQ(weights, (std::vector<std::uint64_t>{9, 4, 2}));
  weights.clear();
  for (const auto& d : GetDatasources(1)) weights.push_back(d.OrderWeight);
  EXPECT_EQ(weights, (std::vector<std::uint64_t>{9, 4, 2}));

  auto [chart, chart_error] = GetChart(GetCharts(1).front().ID);
  EXPECT_FALSE(chart_error);
  EXPECT_NE(chart.UpdatedAtText, "");
  EXPECT_EQ(GetDatasource(12345).second.code(), orm::Error::Code::kNotFound);

  // Without "datetime_format" the stamps read year-month-day hours:minutes:seconds.
  SetSettings({});
  EXPECT_EQ(GetReport(plain.ID).first.CreatedAtText, "2024-03-01 00:00:00");
  GlobalConfig.System = saved;
}

}  // namespace
}  // namespace morvane::service
