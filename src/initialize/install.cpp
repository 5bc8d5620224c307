#include "initialize/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "global/config.hpp"
#include "global/paths.hpp"
#include "global/redis.hpp"
#include "initialize/console_style.hpp"
#include "initialize/seed_util.hpp"
#include "utils/convert.hpp"
#include "utils/digest.hpp"
#include "utils/files.hpp"
#include "utils/runtime.hpp"

namespace morvane::initialize {
namespace {

std::string InDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The operator's answer: exactly one word on the next line. The error texts
// are those of a line scanner: "unexpected newline" for an empty line,
// "expected newline" for more than one word, "EOF" at the end of input.
bool ReadOneWord(std::istream& in, std::string& word, std::string& error) {
  std::string line;
  if (!std::getline(in, line)) {
    error = "EOF";
    return false;
  }
  std::istringstream words(line);
  std::string extra;
  if (!(words >> word)) {
    error = "unexpected newline";
    return false;
  }
  if (words >> extra) {
    error = "expected newline";
    return false;
  }
  return true;
}

std::string LowerTrimmed(std::string text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return utils::LowerAscii(text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1));
}

// The format with its two "%s" filled in order ("%%" stands for "%").
std::string FormatTwo(const std::string& format, const std::string& first, const std::string& second) {
  std::string out;
  int filled = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's' && filled < 2) {
        out += filled++ == 0 ? first : second;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// Writes the whole file readable and writable by its owner only; an existing
// file is replaced and its mode tightened.
std::optional<std::string> WritePrivateFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return std::string(std::strerror(errno));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::optional<std::string> failure;
  if (::fchmod(fd, 0600) != 0) failure = std::strerror(errno);
  size_t done = 0;
  while (!failure && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
  return failure;
}

std::optional<std::string> CreateLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::string(std::strerror(errno));
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// Replaces the configuration file with the text, through a file beside it
// that takes the old file's mode.
std::optional<std::string> ReplaceFile(const std::string& path, const std::string& text) {
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const std::string temp = path + ".install-tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::optional<std::string> failure;
  if (::fchmod(fd, mode) != 0) failure = std::strerror(errno);
  if (!failure && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    failure = std::strerror(errno);
  if (::close(fd) != 0 && !failure) failure = std::strerror(errno);
  if (!failure && ::rename(temp.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
  if (failure) ::unlink(temp.c_str());
  return failure;
}

// Gives the installation its own token-signing and encryption keys when the
// configuration has none, in the configuration file and in this process.
std::optional<std::string> WriteMissingKeys(const InstallRun& run) {
  std::vector<ConfigKey> keys;
  if (GlobalConfig.JWT.SigningKey.empty()) keys.push_back({"jwt", "signing_key", utils::RandString(64)});
  if (GlobalConfig.System.EncryptKey.empty()) keys.push_back({"system", "encrypt_key", utils::RandString(64)});
  if (run.report_account && GlobalConfig.ReportDb.Password.empty())
    keys.push_back({"report_db", "password", utils::RandString(32)});
  if (keys.empty()) return std::nullopt;
  if (!run.config_path.empty()) {
    auto [text, read_error] = utils::GetFileContent(run.config_path);
    if (read_error) return read_error.message();
    if (auto e = SetEmptyConfigKeys(text, FileExt(run.config_path), keys)) return *e;
    if (auto e = ReplaceFile(run.config_path, text)) return *e;
  }
  for (const ConfigKey& k : keys) {
    if (k.section == "jwt") GlobalConfig.JWT.SigningKey = k.value;
    else if (k.section == "report_db") GlobalConfig.ReportDb.Password = k.value;
    else GlobalConfig.System.EncryptKey = k.value;
  }
  return std::nullopt;
}

std::string StartOver(const std::string& dbname) {
  return "To start over, drop every table of the database `" + dbname +
         "` (or drop the database and create it again), then run install again.";
}

}  // namespace

MigrateOutcome MigrateDatabase(const InstallRun& run) {
  _mysql m;
  m.db = run.db;
  m.out = run.out;
  m.in = run.in;
  m.dbname = run.dbname;
  m.log = run.log;
  m.services = run.services;
  MigrateOutcome outcome;
  m.CheckUtf8mb4();
  m.Info();
  m.AutoMigrateTables();
  if (!m.err.empty()) {
    outcome.failure = SeedFailure{0, "AutoMigrateTables", m.err};
    return outcome;
  }
  if (run.before_seeding) run.before_seeding();
  outcome.failure = m.InitData(run.language);
  if (outcome.failure) return outcome;
  m.console() << ColourLine(LineColour::kGreen, Tr("Install.Success", run.language));
  outcome.account = FormatTwo(Tr("Install.AdminAccountInfo", run.language), m.RandUsername, m.RandPassword);
  m.console() << ColourLine(LineColour::kGreen, outcome.account) << std::flush;
  return outcome;
}

int RunInstall(const InstallRun& run) {
  std::ostream& out = run.out ? *run.out : std::cout;
  std::istream& in = run.in ? *run.in : std::cin;
  const std::string& lang = run.language;
  auto refuse = [&](LineColour colour, const std::string& text) {
    out << ColourLine(colour, text) << std::flush;
    return 1;
  };
  out << "[" << lang << "]\n";

  // Only a plain language code names a file of the language folder.
  const bool plain = !lang.empty() && lang.find_first_of("/\\") == std::string::npos && lang.find("..") == std::string::npos;
  if (!plain || !utils::FileExist(utils::ProgramDir() + "resource/lang/" + lang + ".toml"))
    return refuse(LineColour::kRed, "The language file does not exist");

  const std::string lock = InDir(run.work_dir, "install.lock");
  if (utils::FileExist(lock)) {
    LogWarn(run.log, "The install.lock file already exists");
    return refuse(LineColour::kYellow, Tr("Install.InstallLockFileExists", lang));
  }

  std::vector<std::string> tables;
  orm::Error tables_error = run.db ? run.db->TableNames(tables) : orm::Error::Invalid("no database handle");
  if (tables_error) return refuse(LineColour::kRed, Tr("Install.GetTableNamesFailed", lang) + tables_error.message());
  if (!tables.empty()) {
    LogWarn(run.log, "The database already exists", std::to_string(tables.size()), "tables count:");
    out << ColourLine(LineColour::kRed, Tr("Install.DatabaseAlreadyExistsTip", lang));
    // Without a lock file the tables may be those of an install that stopped part-way.
    return refuse(LineColour::kYellow, "No install.lock exists, so an earlier install may have stopped part-way. " +
                                           StartOver(run.dbname));
  }

  if (!run.yes) {
    const std::string confirm = Tr("Install.ReinstallConfirm", lang);
    out << Styled(ConsoleStyle::kWarning, confirm) << "\n" << Styled(ConsoleStyle::kWarning, confirm) << "\n";
    for (const char* key : {"Install.YesTip", "Install.NoTip", "Install.EnterTip"})
      out << Styled(ConsoleStyle::kInfo, Tr(key, lang)) << "\n";
    out << std::flush;
    std::string word;
    std::string error;
    if (!ReadOneWord(in, word, error)) return refuse(LineColour::kRed, Tr("Install.ScanlnConfirmFailed", lang) + error);
    word = LowerTrimmed(word);
    if (word != "y" && word != "yes") return 0;
  }

  // A failure after the database was changed leaves a partial installation.
  auto failed = [&](const std::string& what, const std::string& error, bool database_changed = true) {
    out << ColourLine(LineColour::kRed, "Install failed at " + what + ": " + error);
    out << ColourLine(LineColour::kRed, database_changed ? "No install.lock was written. " + StartOver(run.dbname)
                                                         : std::string("The database was not changed."))
        << std::flush;
    LogError(run.log, "Install failed at " + what, error);
    return 1;
  };

  if (auto e = WriteMissingKeys(run))
    return failed("writing the generated keys into the configuration " + run.config_path, *e, false);

  if (orm::Error e = orm::DropAllTables(*run.db)) out << Styled(ConsoleStyle::kError, e.message()) << "\n";

  MigrateOutcome migrated = MigrateDatabase(run);
  if (migrated.failure) {
    const SeedFailure& f = *migrated.failure;
    if (f.step == 0) return failed("the schema creation (" + f.name + ")", f.error);
    return failed("seeding step " + std::to_string(f.step) + " of 14 (" + f.name + ")", f.error);
  }
  if (auto e = WritePrivateFile(InDir(run.work_dir, "log/account.log"), migrated.account + "\n")) {
    LogError(run.log, "writing log/account.log failed", *e);
    out << ColourLine(LineColour::kRed, "log/account.log could not be written: " + *e);
  }

  // The rest of the installation works without the report account, so a
  // failure here does not stop it (the lock file is written, each start sets
  // the account up again and the report routes answer its cause), but the
  // command fails: reports do not work until the cause is mended.
  std::string report_failure;
  if (run.report_account) {
    if (std::string e = run.report_account(); !e.empty()) {
      LogError(run.log, "setting up the report database account failed", e);
      report_failure = "The report database account could not be set up: " + e;
    }
  }

  if (run.redis) run.redis->Command({"FLUSHDB"});

  if (auto e = CreateLockFile(lock)) return refuse(LineColour::kRed, "install.lock failed:" + *e);
  if (!report_failure.empty()) return refuse(LineColour::kRed, report_failure);
  out << std::flush;
  return 0;
}

}  // namespace morvane::initialize
