#pragma once

// The developer commands that fill a database with demo data: "mock",
// "mockUsers", "mockProject", "mockActivity", "flushActivity" and
// "mockUserMessages". Their values come from the fake-data generator, seeded
// by MORVANE_MOCK_SEED when it is set (mock/faker.hpp).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace morvane::cli {

// Runs the command when it is one of the demo commands and returns its exit
// status; nothing for any other command.
std::optional<int> RunMockCommand(const CommandContext& ctx, std::ostream& out, std::ostream& err);

// "mock": the demo project "dev_web3_demo" (made on behalf of the user
// "master") and 20 demo users in it; "The Mock data is ready" in green, or
// the red reason and status 1.
int runMock(std::ostream& out);
// "mockUsers <count>": that many demo users. A number argument of these
// commands is the decimal digits of the whole text, 0 when it is anything
// else (a sign, blanks, letters, more than 19 digits).
int runMockUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// "mockProject": a complete demo project with a user of its own, after the
// test-mode start; ends with "runMockProject is done" in green and status 0,
// also when a step failed (printed before).
int runMockProject(std::ostream& out, std::ostream& err);
// "mockActivity <user id>": the eight demo activity rows of the user.
int mockActivity(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// "flushActivity <project id>": deletes the demo activity rows of the
// project, or of every project for 0.
int flushActivity(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// "mockUserMessages <user id>": 23 demo messages for the user;
// "mockUserMessages flush": deletes the demo messages of every user.
int mockUserMessages(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane::cli
