/*
 * Makes demo user, organisation, project and issue records from values drawn from the caller's
 * generator. The Faker functions complete a record through Default, pass it to the service or
 * data-access object and return that step's failure; FakerUser and FakerIssue then make a second
 * write that needs the id the first one gave. The texts handed to Default are built before it
 * looks at the field, so a field that is already filled uses up its draws as well. Changing the
 * order or number of draws therefore changes what a given seed produces.
 */
#include "mock/fakers.hpp"

#include <cstdint>

#include "dao/issue.hpp"
#include "dao/project_dao.hpp"
#include "dao/user.hpp"
#include "global/config.hpp"
#include "model/response/language_files.hpp"
#include "model/response/translator.hpp"
#include "service/account/jwt.hpp"
#include "service/account/org_admin.hpp"
#include "service/account/user_account.hpp"
#include "service/issue/issue_create.hpp"
#include "service/project/dict_sync.hpp"
#include "utils/digest.hpp"

namespace morvane::mock {
namespace {

void Default(std::string& field, const std::string& value) {
  if (field.empty()) field = value;
}

}  // namespace

std::string DemoPassword() { return GlobalConfig.System.DevAdminPassword; }

void FillDemoUser(Faker& faker, model::User& user) {
  user.Phone = faker.PhoneNumber();
  user.Username = faker.Username();
  // OneOf picks by position, so even the order of the list decides which status a seed gives.
  user.Status = faker.OneOf<std::int64_t>({3, 1, 2});
  user.FirstName = faker.ChineseFirstName();
  user.LastName = faker.ChineseLastName();
  // A draw of its own, so it need not be FirstName and LastName put together.
  user.DisplayName = faker.ChineseName();
  user.Email = faker.Email();
  user.Sex = faker.OneOf<std::uint64_t>({0, 1, 2});
  user.Birthday = faker.Date();
  user.Avatar = "/attachment/avatar/" + std::to_string(faker.Int(1, 6)) + ".png";
  user.AvatarType = "url";
  user.Tag = faker.Word();
  user.Source = faker.Word();
  user.Version = faker.Word();
  user.Title = faker.Word();
  user.LastLoginAt = static_cast<std::uint64_t>(faker.UnixTime());
  user.CreatedAt = faker.UnixTime();
  user.UpdatedAt = faker.UnixTime();
  user.Language = "en";
  // The fields without a demo form of their own, within their columns.
  user.PhoneVerified = static_cast<std::uint64_t>(faker.Int(0, 1));
  user.EmailVerified = static_cast<std::uint64_t>(faker.Int(0, 1));
  user.Openid = faker.Letters(32);
  user.LoginCounter = static_cast<std::uint64_t>(faker.Int(0, 500));
  // Cuts at 64 bytes; a shorter sentence stays whole, since substr stops at the end of the text.
  user.Sign = faker.Sentence().substr(0, 64);
  user.OrderWeight = static_cast<std::uint64_t>(faker.Int(0, 1000));
}

service::Error RegisterDemoUser(model::User& user) { return service::RegisterAccount(user); }

service::Error FakerUser(Faker& faker, model::User& user, std::string& token, std::ostream& out) {
  token.clear();
  // The same 16 letters go into the user name, openid, e-mail and avatar, which ties the defaults
  // of one user together.
  const std::string r = faker.Letters(16);
  Default(user.Username, "t_user_" + r);
  Default(user.Openid, "t_openid_" + r);
  Default(user.DisplayName, "t_display_name_" + faker.Letters(6));
  // A sign-in sends the MD5 digest of the typed password; the registration
  // stores the hash of that.
  Default(user.Password, utils::MD5V(DemoPassword()));
  Default(user.Email, r + faker.Email());
  Default(user.Avatar, r);
  // Zero counts as not set, so a caller can't ask for status 0.
  if (user.Status == 0) user.Status = 1;
  if (service::Error e = RegisterDemoUser(user)) return e;

  // The account exists from here on, so a failed signing or storing is printed and success
  // returned. user.Jwt is set only once the column holds the token.
  std::int64_t expires_at = 0;
  if (service::Error e = service::SignJwt(user, token, expires_at)) {
    out << " service.SignJwt err:" << ErrorText(e) << "\n";
    token.clear();
    return {};
  }
  if (orm::Error e = dao::GetUserMainDao().UpdateByMap(user.ID, {{"jwt", token}})) {
    out << " dao.GetUserMainDao().UpdateByMap err:" << e.message() << "\n";
    return {};
  }
  user.Jwt = token;
  return {};
}

service::Error FakerOrg(Faker& faker, model::Org& org, std::uint64_t create_by) {
  Default(org.Name, "t_name_" + faker.Letters(16));
  Default(org.Path, "t_path_" + faker.LowerLetters(4));
  Default(org.Description, "t_description_" + faker.Letters(64));
  service::NewOrg in;
  in.name = org.Name;
  in.path = org.Path;
  in.description = org.Description;
  in.avatar = org.Avatar;
  in.icon = org.Icon;
  in.icon_background = org.IconBackground;
  return service::AddOrg(create_by, "", in, org);
}

service::Error FakerProject(Faker& faker, model::Project& project) {
  Default(project.Name, "t_name_" + faker.Letters(16));
  Default(project.Key, "key-" + faker.LowerLetters(4));
  if (project.TplID == 0) project.TplID = 2;
  Default(project.Description, "t_description_" + faker.Letters(64));
  if (orm::Error e = dao::GetProjectMainDao().Insert(project)) return e;
  // After the insert, so that the reload can find the new row.
  service::SyncDict("projects");
  return {};
}

service::Error FakerIssue(Faker& faker, model::IssueAdd request, std::uint64_t creator, model::Issue& out) {
  Default(request.Summary, "t_name_" + faker.Letters(16));
  Default(request.Description, "t_description_" + faker.Letters(64));
  if (service::Error e = service::IssueAdd(creator, "", request, out)) return e;
  // The number needs the id that IssueAdd put in out: project 3 and issue 41 give "p3-41". out.NO
  // follows only when the column has been written.
  const std::string number = "p" + std::to_string(out.ProjectId) + "-" + std::to_string(out.ID);
  if (orm::Error e = dao::GetIssueDao().UpdateByMap(out.ID, {{"no", number}})) return e;
  out.NO = number;
  return {};
}

std::string ErrorText(const service::Error& error) {
  // With neither key nor text there is nothing to translate, so the plain message is used.
  if (error.key().empty() && error.text().empty()) return error.message();
  return response::LanguageTranslator("").Message(error);
}

}  // namespace morvane::mock
