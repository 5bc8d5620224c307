// The installer programs that are not built yet say so and fail: a script that
// runs them must not take the machine for set up (or cleaned up).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// The programs are built next to the tests: <build>/src/<name>.
std::filesystem::path ProgramPath(const std::string& name) {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "src" / name;
}

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome RunProgram(const std::filesystem::path& program) {
  Outcome out;
  std::string command = "'" + program.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out.output += buffer.data();
  int raw = ::pclose(pipe);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(InstallPrograms, NotBuiltYetSayAsMuchAndFail) {
  for (const char* name : {"install", "uninstall"}) {
    std::filesystem::path program = ProgramPath(name);
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    Outcome run = RunProgram(program);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.output, "The program \"" + std::string(name) + "\" is not available yet\n") << name;
  }
}

}  // namespace
