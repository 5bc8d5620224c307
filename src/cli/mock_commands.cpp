/*
 * Dispatches the demo-data commands to the mock generators and turns their results into exit
 * statuses. RunMockCommand matches the command word exactly and answers nothing for a word it does
 * not know. The commands that take an argument first announce themselves, then read args.at(0),
 * which throws std::out_of_range on an empty list. A failure text or error object becomes a red
 * line and status 1 through Failed.
 */
#include "cli/mock_commands.hpp"

#include <cstdint>

#include "cli/console.hpp"
#include "mock/activity.hpp"
#include "mock/demo.hpp"
#include "mock/faker.hpp"
#include "mock/messages.hpp"
#include "mock/project.hpp"
#include "utils/convert.hpp"

namespace morvane::cli {
namespace {

// The command's name on standard error, its arguments in brackets on
// standard output.
void Announce(const char* command, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  err << command << "\n" << std::flush;
  std::string list = "[";
  // The blank goes before each argument but the first: a and b give [a b], no arguments give [].
  for (std::size_t i = 0; i < args.size(); ++i) list += (i ? " " : "") + args[i];
  out << list << "]\n" << std::flush;
}

int Failed(std::ostream& out, const std::string& text) {
  out << Colored(text, "red") << std::flush;
  return 1;
}

}  // namespace

int runMock(std::ostream& out) {
  mock::Faker faker = mock::Faker::FromEnvironment();
  // MockDemoProject reports through its text: empty means success, otherwise it is the reason to
  // print.
  if (std::string failure = mock::MockDemoProject(faker); !failure.empty()) return Failed(out, failure);
  out << Colored("The Mock data is ready", "green") << std::flush;
  return 0;
}

int runMockUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Announce("mockUsers", args, out, err);
  mock::Faker faker = mock::Faker::FromEnvironment();
  const auto count = static_cast<std::int64_t>(utils::ParseId(args.at(0)));
  if (std::string failure = mock::MockUsers(faker, count); !failure.empty()) return Failed(out, failure);
  return 0;
}

int runMockProject(std::ostream& out, std::ostream& err) {
  // What the generator made, for the rest of the process.
  static mock::Project project;
  // The static object survives the call, so it is reset here and a second run in one process
  // starts from a fresh Project.
  project = mock::Project{};
  mock::Faker faker = mock::Faker::FromEnvironment();
  project.Start(faker, out, err);
  out << Colored("runMockProject is done", "green") << std::flush;
  return 0;
}

int mockActivity(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Announce("mockActivity", args, out, err);
  mock::Faker faker = mock::Faker::FromEnvironment();
  mock::Activity activity;
  // The demo rows belong to no project: the command takes the user only.
  activity.Faker(faker, utils::ParseId(args.at(0)), 0);
  return 0;
}

int flushActivity(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Announce("flushActivity", args, out, err);
  // The error converts to true when there is one; on success nothing is printed after the argument
  // list.
  if (orm::Error e = mock::Activity{}.Flush(utils::ParseId(args.at(0)))) return Failed(out, e.message());
  return 0;
}

int mockUserMessages(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Announce("mockUserMessages", args, out, err);
  mock::User user;
  // The word is tested before the number is parsed, as ParseId would read it as 0, and this branch
  // needs no generator.
  if (args.at(0) == "flush") {
    if (orm::Error e = user.FlushMockMessage()) return Failed(out, e.message());
    return 0;
  }
  mock::Faker faker = mock::Faker::FromEnvironment();
  user.MockMessages(faker, utils::ParseId(args.at(0)), 20);
  return 0;
}

std::optional<int> RunMockCommand(const CommandContext& ctx, std::ostream& out, std::ostream& err) {
  if (ctx.command == "mock") return runMock(out);
  if (ctx.command == "mockUsers") return runMockUsers(ctx.args, out, err);
  if (ctx.command == "mockProject") return runMockProject(out, err);
  if (ctx.command == "mockActivity") return mockActivity(ctx.args, out, err);
  if (ctx.command == "flushActivity") return flushActivity(ctx.args, out, err);
  if (ctx.command == "mockUserMessages") return mockUserMessages(ctx.args, out, err);
  return std::nullopt;
}

}  // namespace morvane::cli
