// Seeding step 14: the global notification scheme, which decides which issue
// events send mail, to whom, and with which subject and body per language. Its
// event rows and mail templates are written anew on every run.

#include <map>
#include <string>
#include <utility>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/system.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"

namespace morvane::initialize {
namespace {

const char* const kEvents[] = {"IssueAdd",    "IssueUpdate",     "IssueStatusUpdate", "IssueLeaderAssign",
                               "IssueAssistantAssign", "IssueDelete", "IssueCommentAdd", "IssueCommentDelete"};

// The languages every scheme has templates for, in this order.
const char* const kTemplateLangs[] = {"en", "zh_cn"};

struct mapNotifyTitle {
  std::string EnTitle;
  std::string ZHCNTitle;
};

// "IssueStatusUpdate" → "issue_status_update".
std::string SnakeCase(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The subject template of the event in the language of the given file.
std::string Subject(std::string_view event, std::string_view lang) {
  return "{{.DisplayName}} " + Tr("NotifyScheme." + std::string(event), lang) + ": {{.IssueNo}} {{.IssueTitle}}";
}

// The mail body supplied with the installation; empty when the file is missing.
std::string Body(std::string_view event, std::string_view lang) {
  const std::string path =
      utils::ProgramDir() + "resource/lang/" + std::string(lang) + "/mail_tpl/" + SnakeCase(event) + ".html";
  if (!utils::FileExist(path)) return {};
  auto [text, err] = utils::GetFileContent(path);
  return err ? std::string() : text;
}

}  // namespace

StepOutcome _mysql::InitDataMainNotifyScheme(const std::string& lang) {
  StepOutcome outcome;
  model::MainNotifyScheme scheme;
  const std::string name = Tr("NotifyScheme.DefaultNotifySchemeName", lang);
  if (orm::Error e = orm::From<model::MainNotifyScheme>(*db).Where("name = ?", name).FindOne(scheme)) {
    outcome.Fail(e.message());
    LogError(log, "default notify scheme init failed", e.message());
    return outcome;
  }
  console() << "defaultNotifyScheme: {ID:" << scheme.ID << " Name:" << scheme.Name << " IsSystem:" << scheme.IsSystem
            << "}\n";
  if (scheme.ID == 0) {
    scheme.Name = name;
    scheme.IsSystem = 1;
    if (orm::Error e = db->Insert(scheme)) {
      outcome.Fail(e.message());
      LogError(log, "default notify scheme init failed", e.message());
      return outcome;
    }
  }

  std::map<std::string, mapNotifyTitle> titles;
  for (const char* event : kEvents) titles[event] = {Subject(event, "en"), Subject(event, "zh_cn")};

  // The event rows of every scheme go, with their templates, and are written anew.
  for (orm::Error e : {orm::From<model::MainNotifySchemeData>(*db).Where("id > ?", 0).Delete(),
                       orm::From<model::MainNotifySchemeDataTpl>(*db).Where("id > ?", 0).Delete()}) {
    if (e) {
      outcome.Fail(e.message());
      LogError(log, "initDataMainNotifyScheme failed", e.message());
    }
  }

  for (const char* event : kEvents) {
    model::MainNotifySchemeData data;
    data.TplID = scheme.ID;
    data.Event = event;
    for (const char* who : {"assigner", "reporter", "follower"}) data.UserTypeArr.push_back(who);
    if (!SeedIfAbsent(*this, data, "event = ?", {data.Event}, "initDataMainNotifyScheme failed", outcome)) continue;
    for (const char* tpl_lang : kTemplateLangs) {
      model::MainNotifySchemeDataTpl tpl;
      tpl.NotifyDataID = data.ID;
      tpl.Lang = tpl_lang;
      tpl.Subject = std::string(tpl_lang) == "en" ? titles[event].EnTitle : titles[event].ZHCNTitle;
      tpl.Body = Body(event, tpl_lang);
      InsertRow(*db, tpl, outcome);
    }
  }
  LogInfo(log, "initDataMainNotifyScheme success");
  return outcome;
}

}  // namespace morvane::initialize
