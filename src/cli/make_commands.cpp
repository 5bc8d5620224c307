/*
 * Turns a free-form name into related identifiers and writes a C++ source file in which they
 * replace a stub's placeholders. RunMakeCommand picks the generator, which derives its ModelNames
 * through NamesOf, builds a path and hands both to createFileFromStub; that looks up the
 * compiled-in text, fills it and creates the file. The camel and snake spellings are all built on
 * NameWords, so they agree on where words begin. Failures are printed in red and travel back as
 * status 1, before the generators print their closing hints.
 */
#include "cli/make_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/console.hpp"
#include "utils/datetime.hpp"

namespace morvane::cli {
namespace stubs {
// Generated from src/cli/stubs (deps.cmake).
extern const std::string_view k_cmd;
extern const std::string_view k_migration;
}  // namespace stubs

namespace {

// The source-file extension of the system's own sources.
constexpr const char* kSourceExtension = ".cpp";

// The tests are plain ASCII ranges, independent of the locale, so the bytes of a multi-byte UTF-8
// letter match none of them and NameWords treats them as separators.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Lowered(std::string word) {
  for (char& c : word) c = ToLower(c);
  return word;
}

std::string Capitalised(std::string word) {
  if (!word.empty()) word[0] = ToUpper(word[0]);
  return word;
}

std::string UpperCamel(std::string_view text) {
  std::string out;
  for (const std::string& word : NameWords(text)) out += Capitalised(word);
  return out;
}

std::string LowerCamel(std::string_view text) {
  std::vector<std::string> words = NameWords(text);
  std::string out;
  // The first word is lowered as a whole, not just at its first letter, so HTTPServer gives
  // httpServer here, while UpperCamel keeps HTTPServer.
  for (std::size_t i = 0; i < words.size(); ++i) out += i == 0 ? Lowered(words[i]) : Capitalised(words[i]);
  return out;
}

std::string Snake(std::string_view text) {
  std::string out;
  for (const std::string& word : NameWords(text)) out += (out.empty() ? "" : "_") + Lowered(word);
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty, since an empty one matches at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Creates the file (refused when anything is there) with mode 0644 and
// writes the text; the error's text otherwise.
std::optional<std::string> WriteNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes the existence test and the creation one step: a file that appears after
  // createFileFromStub has looked is still refused, not overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before close, which may change errno.
      const std::string error = "write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return "close " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

int Refused(std::ostream& out, const std::string& text) {
  out << Colored(text, "red") << std::flush;
  return 1;
}

// The names of the argument, or the refusal of an argument without a name.
std::optional<ModelNames> NamesOf(const std::string& argument, std::ostream& out) {
  ModelNames names = makeModelFromString(argument);
  if (names.StructName.empty()) {
    Refused(out, "The name \"" + argument + "\" holds no letter or digit");
    return std::nullopt;
  }
  return names;
}

}  // namespace

std::vector<std::string> NameWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Skipping an empty word keeps neighbouring separators from yielding empty entries. The clear is
  // needed because a moved-from string has unspecified content.
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsLower(c) && !IsUpper(c) && !IsDigit(c)) {
      flush();
      continue;
    }
    if (IsUpper(c) && !word.empty()) {
      const char before = word.back();
      const bool next_lower = i + 1 < text.size() && IsLower(text[i + 1]);
      // In HTTPServer the S follows P and precedes e, so HTTP is flushed and S opens the next
      // word; the earlier capitals have no lower-case letter behind them and stay together.
      // user2Name splits before N because a digit precedes it.
      if (IsLower(before) || IsDigit(before) || (IsUpper(before) && next_lower)) flush();
    }
    word += c;
  }
  flush();
  return words;
}

ModelNames makeModelFromString(std::string_view text) {
  ModelNames n;
  // The other five names come from this singular form, not from the raw argument, so word borders
  // are found anew in the joined text: UpperCamel turns "a b" into AB, and Snake of AB is ab, not
  // a_b.
  n.StructName = Singular(UpperCamel(text));
  if (n.StructName.empty()) return n;
  n.StructNamePlural = Plural(n.StructName);
  n.TableName = Snake(n.StructNamePlural);
  n.VariableName = LowerCamel(n.StructName);
  n.VariableNamePlural = LowerCamel(n.StructNamePlural);
  n.PackageName = Snake(n.StructName);
  return n;
}

std::optional<std::string_view> Stub(std::string_view name) {
  if (name == "cmd") return stubs::k_cmd;
  if (name == "migration") return stubs::k_migration;
  return std::nullopt;
}

int createFileFromStub(const std::string& root, const std::string& path, std::string_view stub,
                       const ModelNames& names, const std::map<std::string, std::string>& extra, std::ostream& out) {
  const std::string target = root.empty() ? path : root + "/" + path;
  if (Exists(target)) return Refused(out, path + " already exists!");
  std::optional<std::string_view> text = Stub(stub);
  if (!text) return Refused(out, "open stubs/" + std::string(stub) + ".stub: file does not exist");
  std::string source(*text);
  // The closing braces are part of each pattern, so {{StructName}} does not match inside
  // {{StructNamePlural}}.
  const std::pair<const char*, const std::string*> placeholders[] = {
      {"{{StructName}}", &names.StructName},     {"{{StructNamePlural}}", &names.StructNamePlural},
      {"{{TableName}}", &names.TableName},       {"{{VariableName}}", &names.VariableName},
      {"{{VariableNamePlural}}", &names.VariableNamePlural}, {"{{PackageName}}", &names.PackageName}};
  for (const auto& [placeholder, value] : placeholders) source = ReplaceAll(std::move(source), placeholder, *value);
  for (const auto& [placeholder, value] : extra) source = ReplaceAll(std::move(source), placeholder, value);
  if (std::optional<std::string> error = WriteNewFile(target, source)) return Refused(out, *error);
  out << Colored("[" + path + "] created.", "green") << std::flush;
  return 0;
}

// args must hold the name: at(0) throws std::out_of_range on an empty list.
int runMakeCMD(const std::vector<std::string>& args, std::ostream& out, const std::string& root) {
  std::optional<ModelNames> names = NamesOf(args.at(0), out);
  if (!names) return 1;
  const std::string path = "cmd/" + names->PackageName + kSourceExtension;
  if (int status = createFileFromStub(root, path, "cmd", *names, {}, out)) return status;
  out << Colored("command name:" + names->PackageName, "green")
      << Colored("command variable name: cmd.Cmd" + names->StructName, "green")
      << Colored("please edit issue's app.Commands slice to register command", "yellow") << std::flush;
  return 0;
}

int runMakeMigration(const std::vector<std::string>& args, std::ostream& out, const std::string& root) {
  const std::string now = utils::GetCurrentDateTime("2006_01_02_150405");
  std::optional<ModelNames> names = NamesOf(args.at(0), out);
  if (!names) return 1;
  // The same name, without its extension, goes into the path and into the {{FileName}}
  // placeholder, so the two agree. The time in front, with the year first, makes the files sort by
  // creation time.
  const std::string file_name = now + "_" + names->PackageName;
  const std::string path = "database/migrations/" + file_name + kSourceExtension;
  if (int status = createFileFromStub(root, path, "migration", *names, {{"{{FileName}}", file_name}}, out))
    return status;
  out << Colored("Migration file created，after modify it, use `migrate up` to migrate database.", "green")
      << std::flush;
  return 0;
}

std::optional<int> RunMakeCommand(const CommandContext& ctx, std::ostream& out) {
  if (ctx.command == "make cmd") return runMakeCMD(ctx.args, out);
  if (ctx.command == "make migration") return runMakeMigration(ctx.args, out);
  return std::nullopt;
}

}  // namespace morvane::cli
