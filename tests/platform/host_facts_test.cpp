// The machine's facts for the system page: processor time from the kernel's
// counters (a written file stands in for them where exact figures are
// checked), and the names of the platform, the host and the process's account.
#include "platform/host_facts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "global/test_util.hpp"

namespace morvane::platform_test {
namespace {

using morvane::testing_util::ScratchDir;
using namespace morvane::platform;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(HostFacts, ProcessorTimeIsTheBusyShareBetweenTwoReadings) {
  ScratchDir dir;
  const std::string stat = dir.path() + "/stat";
  // user nice system idle iowait irq softirq steal guest guest_nice
  WriteText(stat, "cpu  100 0 50 800 50 0 0 0 30 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1 2 3\n");
  std::optional<CpuTimes> before = ReadCpuTimes(stat);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->busy, 150u) << "the aggregate line, guest time not counted twice";
  EXPECT_EQ(before->idle, 850u);
  WriteText(stat, "cpu  130 0 80 830 60 0 0 0 30 0\n");
  std::optional<CpuTimes> after = ReadCpuTimes(stat);
  ASSERT_TRUE(after);
  EXPECT_DOUBLE_EQ(CpuUsedPercent(*before, *after), 60.0);  // 60 busy of 100 ticks
  EXPECT_DOUBLE_EQ(CpuUsedPercent(*after, *after), 0.0);
  EXPECT_DOUBLE_EQ(CpuUsedPercent(*after, *before), 0.0) << "counters that went back count as no time";

  for (const char* broken : {"", "intr 1 2 3\n", "cpu 1 2\n", "cpu0 1 2 3 4\n"}) {
    WriteText(stat, broken);
    EXPECT_FALSE(ReadCpuTimes(stat)) << broken;
  }
  EXPECT_FALSE(ReadCpuTimes(dir.path() + "/missing"));
  EXPECT_FALSE(SampleCpuUsedPercent(std::chrono::milliseconds(1), dir.path() + "/missing"));

  // This machine's own counters.
  std::optional<double> used = SampleCpuUsedPercent(std::chrono::milliseconds(50));
  ASSERT_TRUE(used);
  EXPECT_GE(*used, 0.0);
  EXPECT_LE(*used, 100.0);
}

TEST(HostFacts, TheMachineIsNamedAsTheSystemNamesIt) {
  ScratchDir dir;
  const std::string release = dir.path() + "/os-release";
  WriteText(release, "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(PlatformName(release), "debian");
  WriteText(release, "ID=\"quoted\"\n");
  EXPECT_EQ(PlatformName(release), "quoted");
  EXPECT_EQ(PlatformName(dir.path() + "/missing"), "Linux") << "the kernel's name without a release file";

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(HostName(), host);
  EXPECT_FALSE(ProcessUserName().empty());
  if (geteuid() == 0) {
    EXPECT_EQ(ProcessUserName(), "root");
  }
}

}  // namespace
}  // namespace morvane::platform_test
