#pragma once

// The server's command line: the command tree, its persistent flags, the
// default-command rule and the reporting of command-line errors.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// What an action gets: the command's own positional arguments and the flags.
struct CommandContext {
  std::vector<std::string> argv;  // the whole argument list, program path first
  std::string command;            // "start", "cache flush", "make cmd", ...
  std::vector<std::string> args;  // positional arguments of the command
  bool daemon = false;
  bool yes = false;  // "install -y"
  std::string config;
  std::string env;
};

// An action returns the process's exit status.
using CommandAction = std::function<int(const CommandContext&)>;

// Sets the action of a command, named by its path ("start", "cache flush").
// Commands without an action answer that they are not available yet.
void RegisterCommandAction(const std::string& command, CommandAction action);

// A command of a file of its own (the starting point that "make cmd"
// writes): its name, help text, the exact number of its positional
// arguments, and its action.
struct Command {
  std::string name;
  std::string description;
  int args = 0;
  CommandAction run;
};
// Adds the command to the root after the built-in ones. Called before the
// command line is built (the commands are read without a lock); a name or
// alias the root has already is refused (false).
bool AddCommand(Command command);

// The command that the arguments after the program path select, skipping flags
// and the values of the flags that take one: "" for the root itself.
// found is false when a word names no command.
struct CommandLookup {
  bool found = false;
  std::string command;
};
CommandLookup LookupCommand(const std::vector<std::string>& args);

// The default-command rule: "start" is put in front of the arguments when they
// select the root itself and the first one is neither "-h" nor "--help".
std::vector<std::string> RegisterDefaultCmd(const std::vector<std::string>& args);

// Parses argv (program path first) and runs the chosen command. Returns the
// exit status; parser errors are reported on err (the error and the usage) and
// on out (the red "Failed to run app with" line), with status 1.
int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace morvane::cli
