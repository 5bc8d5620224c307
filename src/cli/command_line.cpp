/*
 * Turns the program's arguments into one command and runs it. A static table describes the command
 * tree; each run builds a CLI11 parser from it, whose options write into a CommandContext, and a
 * flat list ties every parser node back to its table entry. Before parsing, "start" may be put in
 * front; after it, leftover words and argument counts are checked here, not by CLI11. The
 * command's path then picks a registered action or, failing that, a built-in runner. The table
 * must be complete before a run, which holds pointers into it.
 */
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "cli/console.hpp"
#include "cli/install_command.hpp"
#include "cli/maintenance_commands.hpp"
#include "cli/make_commands.hpp"
#include "cli/mock_commands.hpp"
#include "cli/server_commands.hpp"
#include "cli/service_command.hpp"

namespace morvane::cli {
namespace {

// kExact compares the count with min alone, kRange with min and max inclusive, and kAny is not
// checked. kNone gets no positional option, so a word after such a command is left over and
// reported as an unknown command.
enum class Args { kNone, kExact, kRange, kAny };

// An entry does not own its texts, so they must outlive the table. One with subs is only a group:
// selected alone, it prints its help.
struct CommandDef {
  const char* name;
  const char* alias;
  const char* description;
  Args args;
  int min = 0;
  int max = 0;
  std::vector<CommandDef> subs = {};
  const char* footer = nullptr;
};

// The commands in the order they are added to the root; AddCommand puts
// further ones before "help".
std::vector<CommandDef>& Commands() {
  static std::vector<CommandDef> commands = {
      {"start", nullptr, "Start Morvane server", Args::kNone},
      {"stop", nullptr, "Stop the running Morvane server", Args::kNone},
      {"restart", nullptr, "Restart the Morvane server", Args::kNone},
      {"key", nullptr, "Generate App Key, will print the generated Key", Args::kNone},
      {"make", nullptr, "Generate file and code", Args::kAny, 0, 0,
       {{"cmd", nullptr, "Create a command, should be snake_case, exmaple: make cmd buckup_database", Args::kExact, 1,
         1},
        {"migration", nullptr, "Create a migration file, example: make migration add_users_table", Args::kExact, 1,
         1}}},
      {"install", nullptr, "Install DB & Basic necessary data", Args::kExact, 1, 1},
      {"mock", nullptr, "HERE PUTS THE COMMAND DESCRIPTION", Args::kNone},
      {"cache", nullptr, "", Args::kAny, 0, 0, {{"flush", nullptr, "Flush redis data", Args::kAny}}},
      {"mockUsers", nullptr, "HERE PUTS THE COMMAND DESCRIPTION", Args::kExact, 1, 1},
      {"mockProject", nullptr, "生成一个Mock项目以及相关数据", Args::kNone},
      {"mockUserMessages", nullptr, "HERE PUTS THE COMMAND DESCRIPTION", Args::kExact, 1, 1},
      {"mockActivity", nullptr, "Generate mock data for activity logs", Args::kExact, 1, 1},
      {"flushActivity", nullptr, "Clear mock data for activity logs", Args::kExact, 1, 1},
      {"version", "v", "v", Args::kAny, 0, 0, {}, "The version number of the current software"},
      {"reset_password", nullptr, "", Args::kExact, 2, 2},
      {"mcp", nullptr, "Start Mcp server", Args::kRange, 0, 1},
      {"service", nullptr, "Install windows service", Args::kExact, 1, 1},
      {"help", nullptr, "Help about any command", Args::kAny},
      {"completion", nullptr, "Generate the autocompletion script for the specified shell", Args::kAny, 0, 0,
       {{"bash", nullptr, "Generate the autocompletion script for bash", Args::kNone},
        {"zsh", nullptr, "Generate the autocompletion script for zsh", Args::kNone},
        {"fish", nullptr, "Generate the autocompletion script for fish", Args::kNone},
        {"powershell", nullptr, "Generate the autocompletion script for powershell", Args::kNone}}},
  };
  return commands;
}

// Matches the alias too, so "v" finds "version". The result points into defs and is valid until
// that vector changes.
const CommandDef* FindSub(const std::vector<CommandDef>& defs, const std::string& word) {
  for (const CommandDef& s : defs)
    if (word == s.name || (s.alias && word == s.alias)) return &s;
  return nullptr;
}

std::mutex& ActionsMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, CommandAction>& Actions() {
  static std::map<std::string, CommandAction> actions;
  return actions;
}

// With "--config=x.yaml" the value is part of the same word, so nothing more is to be skipped. A
// new root option that takes a value must be added here, or LookupCommand would read its value as
// a command.
bool TakesValue(const std::string& flag) { return flag == "-c" || flag == "--config" || flag == "-e" || flag == "--env"; }

// def is null for the root alone; path is the full name, such as "cache flush".
struct Node {
  const CommandDef* def;
  CLI::App* app;
  std::string path;
};

std::string JoinArgs(const std::vector<std::string>& argv) {
  std::string text = "[";
  for (size_t i = 0; i < argv.size(); ++i) text += (i ? " " : "") + argv[i];
  return text + "]";
}

// "--foo=1" is reported as --foo, and "-xz" as shorthand 'x' in -xz.
std::string UnknownFlag(const std::string& arg) {
  if (arg.rfind("--", 0) == 0) return "unknown flag: " + arg.substr(0, arg.find('='));
  return "unknown shorthand flag: '" + arg.substr(1, 1) + "' in " + arg;
}

// Offers the names at the root only, without aliases or subcommands. A shell other than the first
// three gets the PowerShell script.
std::string CompletionScript(const std::string& shell) {
  std::string words;
  for (const CommandDef& s : Commands()) words += std::string(words.empty() ? "" : " ") + s.name;
  if (shell == "bash")
    return "# bash completion for morvane\n_morvane() {\n  local cur=${COMP_WORDS[COMP_CWORD]}\n  COMPREPLY=( $(compgen -W \"" +
           words + "\" -- \"$cur\") )\n}\ncomplete -F _morvane morvane\n";
  if (shell == "zsh") return "#compdef morvane\n_arguments '1: :(" + words + ")'\n";
  if (shell == "fish") return "complete -c morvane -f -n '__fish_use_subcommand' -a '" + words + "'\n";
  return "Register-ArgumentCompleter -Native -CommandName morvane -ScriptBlock {\n  param($wordToComplete)\n  '" +
         words + "'.Split(' ') | Where-Object { $_ -like \"$wordToComplete*\" }\n}\n";
}

}  // namespace

// A second action for the same path replaces the first. Actions are looked up before the built-in
// runners, so one set for "stop" takes the place of stopServer; "help" and "completion" are
// answered earlier.
void RegisterCommandAction(const std::string& command, CommandAction action) {
  std::lock_guard<std::mutex> lock(ActionsMutex());
  Actions()[command] = std::move(action);
}

bool AddCommand(Command command) {
  std::vector<CommandDef>& commands = Commands();
  if (command.name.empty() || FindSub(commands, command.name) != nullptr) return false;
  // The texts live as long as the process, as those of the built-in commands.
  static std::deque<std::string> texts;
  // A deque does not move its elements when it grows at the end, so these pointers stay valid; a
  // vector would move short strings together with their characters.
  const char* name = texts.emplace_back(command.name).c_str();
  const char* description = texts.emplace_back(command.description).c_str();
  const int n = command.args < 0 ? 0 : command.args;
  auto help = std::find_if(commands.begin(), commands.end(), [](const CommandDef& d) { return std::string(d.name) == "help"; });
  // The insertion may move the table's entries, which invalidates earlier pointers to them.
  commands.insert(help, CommandDef{name, nullptr, description, n == 0 ? Args::kNone : Args::kExact, n, n});
  RegisterCommandAction(command.name, std::move(command.run));
  return true;
}

// For {"-c", "a.yaml", "cache", "flush"} the first two words are skipped and the path grows from
// "cache" to "cache flush". {"cache", "nope"} stops at "cache" and still counts as found.
CommandLookup LookupCommand(const std::vector<std::string>& args) {
  const std::vector<CommandDef>* level = &Commands();
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      // The loop's own step skips the flag and this one its value; if the value is missing, i
      // passes the end and the loop stops.
      if (TakesValue(a)) ++i;
      continue;
    }
    const CommandDef* s = FindSub(*level, a);
    if (s == nullptr) {
      // A word after a command is an argument of it; at the root it names no command.
      if (path.empty()) return {false, ""};
      break;
    }
    // Uses the table's name instead of the typed word, so "v" gives "version".
    path += (path.empty() ? "" : " ") + std::string(s->name);
    level = &s->subs;
    if (level->empty()) break;
  }
  return {true, path};
}

// An unknown word leaves the arguments unchanged, so that the parser run reports it. {"-d", "-h"}
// becomes {"start", "-d", "-h"} and shows the help of "start", while {"-h"} shows that of the
// root.
std::vector<std::string> RegisterDefaultCmd(const std::vector<std::string>& args) {
  CommandLookup found = LookupCommand(args);
  if (!found.found || !found.command.empty()) return args;
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) return args;
  std::vector<std::string> with_start{"start"};
  with_start.insert(with_start.end(), args.begin(), args.end());
  return with_start;
}

int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  CommandContext ctx;
  ctx.argv = argv;
  CLI::App root{"A powerful project management software", "Morvane"};
  // A subcommand passes options it does not know up to its parent, so "start -d" works like "-d
  // start".
  root.fallthrough();
  // Unmatched words are kept instead of raising CLI11's own error, and are reported below from
  // remaining().
  root.allow_extras();
  root.require_subcommand(0, 1);
  root.add_flag("-d,--daemon", ctx.daemon, "run as a daemon process");
  // Set before the parse, as the option writes here only when it is given; default_str is just the
  // text for the help.
  ctx.config = "./config.yaml";
  root.add_option("-c,--config", ctx.config, "use specify config file")->default_str("./config.yaml");
  root.add_option("-e,--env", ctx.env, "load .env file, example: --env=testing will use .env.testing file");

  std::vector<Node> nodes;
  // Adds an entry, then its subs, depth first; a std::function, so that the lambda can call
  // itself.
  std::function<void(CLI::App*, const CommandDef&, const std::string&)> add = [&](CLI::App* parent, const CommandDef& def,
                                                                            const std::string& prefix) {
    CLI::App* app = parent->add_subcommand(def.name, def.description);
    if (def.alias) app->alias(def.alias);
    if (def.footer) app->footer(def.footer);
    app->allow_extras();
    app->require_subcommand(0, 1);
    // These commands can share ctx.args because a run selects only one of them.
    if (def.args != Args::kNone && def.subs.empty()) app->add_option("args", ctx.args, "arguments");
    if (std::string(def.name) == "install") app->add_flag("-y,--yes", ctx.yes, "Automatic yes to prompts");
    std::string path = prefix.empty() ? def.name : prefix + " " + def.name;
    nodes.push_back({&def, app, path});
    for (const CommandDef& sub : def.subs) add(app, sub, path);
  };
  for (const CommandDef& def : Commands()) add(&root, def, "");

  std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  args = RegisterDefaultCmd(args);

  // The selected command: the deepest parsed one.
  auto selected = [&]() -> Node {
    // Goes one parsed subcommand deeper per round until a node has none.
    Node node{nullptr, &root, ""};
    for (;;) {
      auto subs = node.app->get_subcommands();
      if (subs.empty()) return node;
      for (const Node& n : nodes)
        if (n.app == subs.front()) node = n;
    }
  };
  // Help of a command under its full name ("Morvane cache flush"); asked of
  // the formatter, as App::help would show the selected subcommand instead.
  auto help_of = [&](const CLI::App* app) {
    std::string name = "Morvane";
    for (const Node& n : nodes)
      if (n.app == app) name += " " + n.path;
    return app->get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal);
  };
  auto fail = [&](const CLI::App* app, const std::string& message) {
    err << "Error: " << message << "\n" << help_of(app) << std::flush;
    out << Colored("Failed to run app with " + JoinArgs(argv) + ": " + message, "red") << std::flush;
    return 1;
  };

  // This overload of parse expects the words last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CallForHelp derives from ParseError, so its handler must come first, or "-h" would end as a
  // failure with status 1.
  try {
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << help_of(selected().app) << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    return fail(selected().app, e.what());
  }

  Node node = selected();
  ctx.command = node.path;
  // Unknown flags are reported ahead of stray words: "stop now --foo" names --foo. A lone "-"
  // counts as a word.
  for (const std::string& extra : root.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') return fail(node.app, UnknownFlag(extra));
  }
  std::vector<std::string> words = root.remaining();
  // A group passes with leftover words: "cache nope" prints the help of "cache" with status 0.
  if (node.def == nullptr) {
    if (!words.empty()) return fail(&root, "unknown command \"" + words.front() + "\" for \"Morvane\"");
  } else if (!words.empty() && node.def->subs.empty()) {
    return fail(node.app, "unknown command \"" + words.front() + "\" for \"Morvane " + node.path + "\"");
  }
  if (node.def != nullptr) {
    const CommandDef& s = *node.def;
    int n = static_cast<int>(ctx.args.size());
    // "install" without a language has n = 0 against min = 1: "accepts 1 arg(s), received 0".
    if (s.args == Args::kExact && n != s.min)
      return fail(node.app, "accepts " + std::to_string(s.min) + " arg(s), received " + std::to_string(n));
    if (s.args == Args::kRange && (n < s.min || n > s.max))
      return fail(node.app, "accepts between " + std::to_string(s.min) + " and " + std::to_string(s.max) +
                                " arg(s), received " + std::to_string(n));
  }

  if (node.def == nullptr || !node.def->subs.empty()) {
    out << help_of(node.app) << std::flush;
    return 0;
  }
  // Goes down one level per word, matching only children of the current topic, so "help cache
  // flush" ends at flush.
  if (ctx.command == "help") {
    const CLI::App* topic = &root;
    for (const std::string& word : ctx.args) {
      const CLI::App* next = nullptr;
      for (const Node& n : nodes)
        if (n.app->get_parent() == topic && (n.def->name == word || (n.def->alias && n.def->alias == word)))
          next = n.app;
      if (next == nullptr) {
        out << "Unknown help topic [`" << word << "`]\n" << root.help() << std::flush;
        return 0;
      }
      topic = next;
    }
    out << help_of(topic) << std::flush;
    return 0;
  }
  if (ctx.command.rfind("completion ", 0) == 0) {
    out << CompletionScript(node.def->name) << std::flush;
    return 0;
  }
  CommandAction action;
  {
    // The action is copied and the lock released before the call, so an action may register others
    // without a deadlock.
    std::lock_guard<std::mutex> lock(ActionsMutex());
    auto it = Actions().find(ctx.command);
    if (it != Actions().end()) action = it->second;
  }
  if (action) return action(ctx);
  if (ctx.command == "install") return RunInstallCommand(ctx, out);
  if (ctx.command == "start") return startServer(ctx);
  if (ctx.command == "stop") return stopServer();
  if (ctx.command == "restart") return restartServer(ctx);
  if (ctx.command == "service") return runWindowsService(ctx);
  // An empty optional passes the command on to the next runner; a status, even 0, ends the search.
  if (std::optional<int> status = RunMaintenanceCommand(ctx, out)) return *status;
  if (std::optional<int> status = RunMockCommand(ctx, out, err)) return *status;
  if (std::optional<int> status = RunMakeCommand(ctx, out)) return *status;
  out << Colored("The command \"" + ctx.command + "\" is not available yet", "red") << std::flush;
  return 1;
}

}  // namespace morvane::cli
