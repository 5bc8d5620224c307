/*
 * Brings the stored data and the configuration file to kDataVersion. Upgrade first runs three
 * repairs that do not depend on the version, then reads the stored version and picks the steps
 * from it. A step is a table of settings rows handed to RunStep, which inserts the missing ones,
 * stamps the version and ends in UpdateConfigVersion. That one edits the file's text with
 * UpdateVersionInContent and puts it in place with ReplaceFile. GlobalLogger must be set before,
 * as it is used without a test.
 */
#include "upgrade/upgrade.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dao/cache.hpp"
#include "dao/issue_list_index.hpp"
#include "dao/setting.hpp"
#include "global/database.hpp"
#include "global/logger.hpp"
#include "global/paths.hpp"
#include "orm/migrate.hpp"
#include "orm/query.hpp"
#include "records/log.hpp"
#include "records/system.hpp"
#include "utils/translate.hpp"

namespace morvane::upgrade {
namespace {

// The choices of a switch as JSON: the stored value, then its label.
constexpr const char* kSwitchValues = R"({"1":"Enable","2":"Disable"})";

// One settings row of a step; the value is a translation key when
// value_is_key is set.
struct UpgradeRow {
  const char* key;
  const char* module;
  const char* value;
  const char* default_value;
  const char* format;
  const char* input_type;
  const char* optional_values;
  const char* title_key;
  // Empty for a row without a description, but not null, as RunStep reads its first character.
  const char* description_key;
  bool value_is_key = false;
};

// The rows are filled by position, so a new field of UpgradeRow belongs at its end, with a
// default. In this table only ai_text_system_tip has a translation key as its value and sets the
// last field.
const UpgradeRow kRows4015[] = {
    {"company_size", "info", "", "", "string", "text", "", "SettingFieldCompanySize", ""},
    {"version", "info", kDataVersion, "1.0", "string", "text", "", "SettingFieldVersion", ""},
    {"ai_text_model_id", "ai", "0", "1", "int", "number", "", "SettingAiTextModel", "SettingAiTextModelDesc"},
    {"ai_text2pic_model_id", "ai", "0", "1", "int", "number", "", "SettingAiText2PicModel",
     "SettingAiText2PicModelDesc"},
    {"ai_max_tokens", "ai", "4096", "4096", "int", "number", "", "SettingAiMaxTokens", "SettingAiMaxTokensDesc"},
    {"ai_max_length", "ai", "20000", "20000", "int", "number", "", "SettingAiMaxLength", "SettingAiMaxLengthDesc"},
    {"ai_temperature", "ai", "1.0", "1.0", "float", "number", "", "SettingAiTemperature", "SettingAiTemperatureDesc"},
    {"ai_allow_submit_data", "ai", "1", "1", "int", "switch", kSwitchValues, "SettingAiAllowSubmitData",
     "SettingAiAllowSubmitDataDesc"},
    {"ai_text_system_tip", "ai", "Ai.TextSystemPrompt", "", "string", "text", "", "SettingAiTextSystemTip",
     "SettingAiTextSystemTipDesc", true},
    {"ai_allow_function_call", "ai", "1", "1", "int", "switch", kSwitchValues, "SettingAiAllowFunctionCall",
     "SettingAiAllowFunctionCallDesc"},
};

// The vector store on the local machine, as a new installation has it.
constexpr const char* kChromaUrl = "http://127.0.0.1:8000";

const UpgradeRow kRows4016[] = {
    {"ai_chroma_url", "ai", kChromaUrl, "", "string", "text", "", "SettingAiChromaUrl", "SettingAiChromaUrlDesc"},
    {"ai_enable_mcp_server", "ai", "0", "0", "int", "switch", kSwitchValues, "SettingAiEnableMcpServer",
     "SettingAiEnableMcpServerDesc"},
    {"ai_mcp_auth_token", "ai", "", "", "string", "text", "", "SettingAiMcpAuthToken", "SettingAiMcpAuthTokenDesc"},
};

// The value of a setting, empty (and logged) when it cannot be read.
std::string SettingValue(const std::string& key) {
  std::string value;
  if (orm::Error e = dao::GetMainSettingDao().GetValue(key, value)) {
    GlobalLogger->Error("upgrade: read setting " + key + " failed", {{"err", e.message()}});
    return {};
  }
  return value;
}

// Can run again over the same rows: each key is counted first and only a missing one is inserted.
// Without a database it returns true and leaves the configuration file alone, since false is kept
// for a failed rewrite of that file.
template <std::size_t N>
bool RunStep(const char* step, const UpgradeRow (&rows)[N], const UpgradeRun& run) {
  if (!GlobalDB) {
    GlobalLogger->Error(std::string(step) + " settings failed", {{"err", "no database"}});
    return true;
  }
  // The texts are translated once, into the language set at this moment, and stored that way in
  // the new rows.
  const std::string lang = SettingValue("language");
  const dao::MainSettingDao settings = dao::GetMainSettingDao();
  bool added = false;
  for (const UpgradeRow& row : rows) {
    std::int64_t present = 0;
    if (orm::Error e = orm::From<model::MainSetting>(*GlobalDB).Where("`key` = ?", std::string(row.key)).Count(present)) {
      // A table that cannot be read gets no row that may already be there.
      GlobalLogger->Error(std::string(step) + " settings failed", {{"err", e.message()}});
      continue;
    }
    // A row that exists is kept even when its value is empty, so that what an administrator has
    // set survives.
    if (present > 0) continue;
    model::MainSetting s;
    s.Key = row.key;
    s.Module = row.module;
    s.Value = row.value_is_key ? utils::Translate2(row.value, lang) : row.value;
    s.DefaultValue = row.default_value;
    s.Format = row.format;
    s.FormInputType = row.input_type;
    s.FormOptionalValue = row.optional_values;
    s.Title = utils::Translate2(row.title_key, lang);
    s.Description = *row.description_key ? utils::Translate2(row.description_key, lang) : "";
    s.OrderWeight = 0;
    s.Hidden = 2;
    // A failed insert is logged and the remaining rows are still tried.
    if (orm::Error e = GlobalDB->Insert(s)) {
      GlobalLogger->Error(std::string(step) + " settings failed", {{"err", e.message()}});
    } else {
      added = true;
    }
  }
  // The cached settings are dropped, so that readers see the new rows.
  if (added) dao::GetMainCacheKeyDao().ClearCache(settings.TableName());
  // Runs whether or not rows were added, as an existing version row was skipped above and still
  // holds the old value.
  if (orm::Error e = settings.UpdateByKey("version", {{"value", std::string(kDataVersion)}}))
    GlobalLogger->Error(std::string(step) + " version failed", {{"err", e.message()}});
  return UpdateConfigVersion(run);
}

// Line ends do not count as blanks here; the callers test '\r' and '\n' themselves.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The line with the quoted value after "version:" replaced, when the line
// (after its indentation) is that key with a value in matching quotes and
// nothing but blanks or a comment after it; otherwise the line unchanged.
std::string RewriteVersionLine(std::string_view line, std::size_t indent, std::string_view version) {
  constexpr std::string_view kKey = "version:";
  std::string_view rest = line.substr(indent);
  // Compared right at the indentation, so "app_version:" does not match.
  if (!rest.starts_with(kKey)) return std::string(line);
  std::size_t open = indent + kKey.size();
  while (open < line.size() && IsSpace(line[open])) ++open;
  if (open >= line.size() || (line[open] != '"' && line[open] != '\'')) return std::string(line);
  const char quote = line[open];
  // Looks for either kind of quotation mark, so a value with the other kind inside it, such as
  // "4.0'1", stops at the wrong mark and the line is kept.
  std::size_t close = line.find_first_of("\"'", open + 1);
  if (close == std::string_view::npos || line[close] != quote) return std::string(line);
  std::size_t after = close + 1;
  while (after < line.size() && IsSpace(line[after])) ++after;
  if (after < line.size() && line[after] != '#' && line[after] != '\r' && line[after] != '\n')
    return std::string(line);
  // Both quotation marks and all that follows the value are copied. In `  version: "4.0.14" # x`
  // the marks are at 11 and 18, and with 4.0.17 the line becomes `  version: "4.0.17" # x`.
  std::string out(line.substr(0, open + 1));
  out += version;
  out += line.substr(close);
  return out;
}

// The file's content replaced by `content` in one rename, with the file's mode.
std::string ReplaceFile(const std::string& path, const std::string& content) {
  // The result is empty on success and the system's error text otherwise.
  std::error_code ec;
  // A link is followed, so that the file it names is the one rewritten.
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return ec.message();
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::strerror(errno);
  // The temporary file lies beside the target because rename works only within one file system.
  // mkstemp writes the final name over the X's, so `temp` holds the name to remove later.
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  // The caller passes errno as an argument, so it is read before close and unlink can change it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::string(std::strerror(err));
  };
  // mkstemp creates the file for its owner alone; without this the replaced file would lose its
  // mode.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail(errno);
  // write may take only a part: if 4 of 10 bytes are accepted, the next round goes on from byte 4.
  // A call interrupted by a signal is repeated.
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the name on a file whose
  // content had not reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // `fail` is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::strerror(err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::strerror(err);
  }
  return {};
}

}  // namespace

// Goes through the text line by line instead of parsing and writing it anew, which would lose
// comments and spacing. Each line is copied with its own line end, and just the version line can
// come out different.
std::string UpdateVersionInContent(std::string_view content, std::string_view version) {
  std::string out;
  out.reserve(content.size() + version.size());
  bool in_system = false;
  std::size_t child_indent = 0;  // the indentation of the section's keys, once seen
  for (std::size_t pos = 0; pos < content.size();) {
    std::size_t end = content.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    std::string_view line = content.substr(pos, next - pos);
    pos = next;
    std::size_t indent = 0;
    while (indent < line.size() && IsSpace(line[indent])) ++indent;
    // Blank lines and comments are copied before the section logic, so a comment at the left
    // margin does not end the section and an indented one does not set the depth of its keys.
    const bool empty = indent == line.size() || line[indent] == '#' || line[indent] == '\r' || line[indent] == '\n';
    if (empty) {
      out += line;
      continue;
    }
    if (indent == 0) {
      // The character after the colon is checked so that "system:x" is not taken for the section.
      // Another key at the left margin ends it.
      constexpr std::string_view kSection = "system:";
      in_system = line.starts_with(kSection) &&
                  (line.size() == kSection.size() || IsSpace(line[kSection.size()]) ||
                   line[kSection.size()] == '#' || line[kSection.size()] == '\r' || line[kSection.size()] == '\n');
      child_indent = 0;
      out += line;
      continue;
    }
    // Zero can mean "not seen yet" because lines without indentation were dealt with above.
    if (in_system && child_indent == 0) child_indent = indent;
    // Only direct keys of the section qualify: if the first key is indented by 2, a "version:"
    // indented by 4 belongs to a nested section and is copied as it is.
    if (in_system && indent == child_indent) {
      out += RewriteVersionLine(line, indent, version);
    } else {
      out += line;
    }
  }
  return out;
}

bool UpdateConfigVersion(const UpgradeRun& run) {
  std::ifstream in(run.config_path, std::ios::binary);
  std::stringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    // Nothing is written over a file that could not be read whole.
    GlobalLogger->Error("read config file failed: " + run.config_path, {{"err", std::strerror(errno)}});
    return true;
  }
  const std::string content = buffer.str();
  const std::string updated = UpdateVersionInContent(content, kDataVersion);
  // A file that already has the version is not written. In an upgrade of two steps, the second
  // normally finds the text the first one wrote.
  if (updated != content) {
    if (std::string error = ReplaceFile(run.config_path, updated); !error.empty()) {
      if (run.err)
        *run.err << LocalDateTime() << " write config file " << run.config_path << " failed: " << error << std::endl;
      GlobalLogger->Error("write config file failed: " + run.config_path, {{"err", error}});
      return false;
    }
  }
  if (run.out) *run.out << "Version updated: " << kDataVersion << std::endl;
  return true;
}

bool UpgradeTo4015(const UpgradeRun& run) { return RunStep("UpgradeTo4015", kRows4015, run); }

bool UpgradeTo4016(const UpgradeRun& run) { return RunStep("UpgradeTo4016", kRows4016, run); }

void UpgradeIssueList() {
  if (!GlobalDB) return;
  dao::IssueListIndexBuild build;
  // The counts and runs are (re)built by the server's background work, so
  // that a large installation starts at once.
  if (orm::Error e = dao::EnsureIssueListIndex(*GlobalDB, &build, false)) {
    // The list then reads without what is missing: slower, never different.
    GlobalLogger->Error("upgrade: issue list indexes failed", {{"err", e.message()}});
    return;
  }
  // Logged only when something was applied or built, so an ordinary start stays silent.
  if (!build.applied.empty() || build.built)
    GlobalLogger->Info("upgrade: issue list indexes ready",
                       {{"schema_statements", std::to_string(build.applied.size())},
                        {"schema_seconds", std::to_string(build.schema.count())},
                        {"counts_seconds", std::to_string(build.counts.count())},
                        {"runs_seconds", std::to_string(build.grams.count())}});
}

void UpgradeCategoryColours() {
  if (!GlobalDB) return;
  orm::ExecResult result;
  // Only empty font colours are filled, so a colour already there is kept and a second run finds
  // no rows left to change.
  orm::Error e = GlobalDB->Exec(
      "UPDATE project_tpl_category_label SET font_color = color "
      "WHERE font_color = '' AND color IS NOT NULL AND color <> ''",
      {}, &result);
  if (e) {
    GlobalLogger->Error("upgrade: template category colours failed", {{"err", e.message()}});
    return;
  }
  if (result.affected > 0) {
    // Readers of the templates see the colours at once.
    dao::GetMainCacheKeyDao().ClearCache("project_tpl_category_label");
    GlobalLogger->Info("upgrade: template categories got their colour",
                       {{"rows", std::to_string(result.affected)}});
  }
}

void UpgradeAccountCodes() {
  if (!GlobalDB) return;
  // The invitations keep their sender, whose rights their grants are checked against.
  const orm::RecordMeta* tables[] = {&model::PassportEmailActive::Meta(), &model::PassportEmailFindPassword::Meta(),
                                     &model::PassportInvite::Meta()};
  // One call covers the three tables; an error is logged and Upgrade goes on to the version steps.
  if (orm::Error e = orm::Migrate(*GlobalDB, tables)) {
    GlobalLogger->Error("upgrade: e-mail code and invitation tables failed", {{"err", e.message()}});
  }
}

bool Upgrade(const UpgradeRun& run) {
  UpgradeIssueList();
  UpgradeCategoryColours();
  UpgradeAccountCodes();
  // Versions are compared as exact text. SettingValue also returns an empty text when the read
  // fails, so that case takes both steps too, and RunStep skips the rows that are there.
  const std::string version = SettingValue("version");
  // A false from the first step, a failed rewrite of the configuration file, keeps the second from
  // running.
  if (version == "4.0.14" || version.empty()) return UpgradeTo4015(run) && UpgradeTo4016(run);
  if (version == "4.0.15") return UpgradeTo4016(run);
  return true;
}

}  // namespace morvane::upgrade
