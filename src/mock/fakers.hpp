#pragma once

// The fakers of the demo data: each fills the empty fields of a record with
// demo values and writes it through the service or data-access object that
// the rest of the system uses for it, so that demo records are records like
// any other. Console lines go to `out`; no password or token is ever written.

#include <cstdint>
#include <ostream>
#include <string>

#include "mock/faker.hpp"
#include "records/project.hpp"
#include "records/request/issue.hpp"
#include "records/issue.hpp"
#include "records/system.hpp"
#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::mock {

// The password of every demo user: the development administrator password
// of the configuration (system.dev_admin_password).
std::string DemoPassword();

// Fills a new user record as the demo users get them: phone, a user name
// unique within the generator's run, status 3, 1 or 2, Chinese first, last and
// display names, e-mail, sex 0, 1 or 2, birthday, one of the six built-in
// avatars (as a URL), a word each for tag, source, version and title, Unix
// times for the last sign-in and the stamps, the language "en", and random
// values for the other descriptive fields. The id, avatar colours, system and
// deletion marks, the password and the session and push state (token, last
// sign-out, phone tokens) are left as they are.
void FillDemoUser(Faker& faker, model::User& user);

// Registers the user as a sign-up does (with its default settings and first
// dashboard); `user.Password` is the MD5 hex digest of the typed password and
// the stored row comes back in `user`.
service::Error RegisterDemoUser(model::User& user);

// The user with defaults where empty (r: 16 letters A to Z): user name
// "t_user_" + r, openid "t_openid_" + r, display name "t_display_name_" and 6
// letters, the demo password, e-mail r and an example address, avatar r,
// status 1. Registered, then signed in: the token is stored in the user's
// `jwt` column and returned in `token`. A failed registration is returned and
// nothing else happens; a failed signing or storing of the token is printed.
service::Error FakerUser(Faker& faker, model::User& user, std::string& token, std::ostream& out);

// The organisation with defaults where empty: name "t_name_" and 16 letters,
// path "t_path_" and 4 lower-case letters, description "t_description_" and
// 64 letters; created as the organisation routes create one, by `create_by`.
service::Error FakerOrg(Faker& faker, model::Org& org, std::uint64_t create_by);

// The project row with defaults where empty: name "t_name_" and 16 letters,
// key "key-" and 4 lower-case letters, template 2, description
// "t_description_" and 64 letters. Inserted, then the project list of the
// dictionary cache is reloaded on every server.
service::Error FakerProject(Faker& faker, model::Project& project);

// The issue of the request with defaults where empty: summary "t_name_" and
// 16 letters, description "t_description_" and 64 letters. Created as the
// issue routes create one (with its label and assistant rows), by
// `creator`; then its number becomes "p<project id>-<issue id>".
service::Error FakerIssue(Faker& faker, model::IssueAdd request, std::uint64_t creator, model::Issue& out);

// The text of a failure for the console: the failure's own text, or its
// answer message in the installation's language.
std::string ErrorText(const service::Error& error);

}  // namespace morvane::mock
