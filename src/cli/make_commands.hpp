#pragma once

// The code generators "make cmd" and "make migration": they write the
// starting point of a new command or migration into the working folder from
// the stubs compiled into the program (src/cli/stubs).

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"

namespace morvane::cli {

// The names a generator derives from its argument.
struct ModelNames {
  std::string StructName;          // upper camel case, singular: "User"
  std::string StructNamePlural;    // "Users"
  std::string TableName;           // the plural in snake case: "users"
  std::string VariableName;        // lower camel case: "user"
  std::string VariableNamePlural;  // "users"
  std::string PackageName;         // snake case: "user"
};

// The words of a name: runs of ASCII letters and digits, split where a lower
// case letter or digit meets an upper-case one and before the last capital of
// a run of capitals followed by a lower-case letter ("HTTPServer" → HTTP,
// Server). Anything else separates words and is dropped, so the names made
// from them hold only letters, digits and "_".
std::vector<std::string> NameWords(std::string_view text);
// The six names of the argument; the struct name is empty when the argument
// holds no letter or digit.
ModelNames makeModelFromString(std::string_view text);

// The stub of the name ("cmd", "migration"); nothing for an unknown name.
std::optional<std::string_view> Stub(std::string_view name);

// Writes `path` (below the folder `root`, "" for the working folder) from the
// stub with the six names and the extra placeholders filled in. Refused with
// "<path> already exists!" when anything is there; the folders are not
// created. Prints "[<path>] created." in green; failures in red, status 1.
int createFileFromStub(const std::string& root, const std::string& path, std::string_view stub,
                       const ModelNames& names, const std::map<std::string, std::string>& extra, std::ostream& out);

// "make cmd <name>": writes cmd/<package name>.cpp.
int runMakeCMD(const std::vector<std::string>& args, std::ostream& out, const std::string& root = "");
// "make migration <name>": writes database/migrations/<time>_<package name>.cpp,
// the time of now as 2025_03_07_090501.
int runMakeMigration(const std::vector<std::string>& args, std::ostream& out, const std::string& root = "");

// Runs the command when it is one of the generators and returns its exit
// status; nothing for any other command.
std::optional<int> RunMakeCommand(const CommandContext& ctx, std::ostream& out);

}  // namespace morvane::cli
