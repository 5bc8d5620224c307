#pragma once

// The demo project "dev_web3_demo" with demo users ("mock"), and demo users
// of their own ("mockUsers"). Every demo user signs in with the demo password
// (DemoPassword) and reads the system in English.

#include <cstdint>
#include <string>

#include "mock/faker.hpp"
#include "records/project.hpp"

namespace morvane::mock {

inline constexpr const char* kDemoProjectKey = "dev_web3_demo";
// The user on whose behalf the demo project is made.
inline constexpr const char* kDemoProjectOwner = "master";

// Finds the demo project, or creates it as the project routes create one (from
// template 1 in the organisation "default", the owner as its leader); then
// adds `users` demo users, each given every role of the project. Returns ""
// when done, else the text to end with: "系统管理员不存在, mock失败" when there
// is no user "master", the creation's refusal, or the failure that stopped it
// (what was made before stays).
std::string MockDemoProject(Faker& faker, int users = 20);

// The project of the key as the project routes create it on behalf of the
// owner; "" or the refusal's message.
std::string InitDemoProject(Faker& faker, std::uint64_t owner, model::Project& project);

// Adds `count` demo users with status 1 (none for a count below 1), then
// reloads the user list on every server. "" when done, else the failure that
// stopped it.
std::string MockUsers(Faker& faker, std::int64_t count);

}  // namespace morvane::mock
