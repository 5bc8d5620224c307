// The character-set check and the information line that come before the
// schema creation of an install.

#include <iostream>
#include <sstream>

#include "dao/database_info.hpp"
#include "initialize/console_style.hpp"
#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"

namespace morvane::initialize {
namespace {

// A value inside a console line: " {value} " in the value colour.
std::string Braced(std::string_view value) {
  // The blanks and braces lie inside the coloured part, so callers add no spacing of their own.
  return Styled(ConsoleStyle::kValue, " {" + std::string(value) + "} ");
}

// One word of the operator's next line; empty for an empty line or the end of input.
std::string ReadWord(std::istream& in) {
  // The whole line is consumed even though one word is used: "1 please" gives "1", and "please" is
  // not left over for a later read.
  std::string line;
  if (!std::getline(in, line)) return "";
  std::istringstream words(line);
  std::string word;
  words >> word;
  return word;
}

}  // namespace

// Stores the result in character. On failure it holds a placeholder that differs from "utf8mb4",
// so CheckUtf8mb4 questions the operator in that case too.
void _mysql::Character() {
  std::ostream& o = console();
  o << Styled(ConsoleStyle::kDebug, "\n[Mysql] -->Obtaining database character set.......") << "\n";
  std::string value;
  // Without a handle the error is set up front and the query is skipped.
  orm::Error e = db ? orm::Error{} : orm::Error::Invalid("no database handle");
  if (!e) e = dao::ReadDatabaseCharacterSet(*db, value);
  if (e) {
    o << Styled(ConsoleStyle::kError, "[Mysql] -->Obtaining database character set failed! err:" + e.message() + "\n");
    character = "Unknown character set ~~~";
    return;
  }
  o << Styled(ConsoleStyle::kDebug, "\n[Mysql] -->Obtaining database character set successful!\n") << "\n";
  character = value;
}

// Asks the operator what to do unless the database already uses utf8mb4. No answer stops the
// install: the function returns nothing, and MigrateDatabase goes on to Info and the table
// creation.
void _mysql::CheckUtf8mb4() {
  Character();
  if (character == "utf8mb4") return;
  std::ostream& o = console();
  for (const char* line : {"Your current database character set is not utf8mb4, please select:",
                           "0:Please modify the character set to utf8mb4 by yourself!",
                           "1:Try using the system to modify the character set to utf8mb4 for you!",
                           "2:Ignoring errors! Note that if not fixed, there may be a chance of errors when generating "
                           "initial data!",
                           "Please enter instructions:"}) {
    o << Styled(ConsoleStyle::kInfo, line) << "\n";
  }
  // The question must be visible before the read below blocks.
  o << std::flush;
  input = ReadWord(in ? *in : std::cin);
  // An empty line or the end of input changes nothing, so a run without an operator passes
  // through.
  if (input.empty()) return;
  if (input == "1") {
    utf8mb4();
  } else if (input != "2") {
    o << Styled(ConsoleStyle::kWarning, "[Mysql] --> Please modify the data character set to utf8mb4 by yourself!")
      << "\n";
  }
}

// Tries to change the character set of the database dbname. The outcome goes to the console only;
// err is not set, so a failure here does not end the install.
void _mysql::utf8mb4() {
  std::ostream& o = console();
  o << Styled(ConsoleStyle::kDebug, "\n[Mysql] --> The database name is:") << Braced(dbname)
    << Styled(ConsoleStyle::kDebug, "Modify the database character set to utf8mb4 .......\n");
  // The name comes from the configuration; it is quoted all the same.
  orm::Error e = db ? dao::ChangeDatabaseToUtf8mb4(*db, dbname) : orm::Error::Invalid("no database handle");
  // Logged before the result is looked at, so the statement is in the log for a failed attempt as
  // well.
  LogInfo(log, "[Mysql] --> " + dao::Utf8mb4Statement(dbname));
  if (!e) {
    o << Styled(ConsoleStyle::kInfo, "\n[Mysql] --> Modify the database character set to utf8mb4 ok");
    return;
  }
  o << Styled(ConsoleStyle::kDebug, "\n[Mysql] --> Set the database name to:") << Braced(dbname)
    << Styled(ConsoleStyle::kDebug,
              "Modify the database character set to utf8mb4 failed!Please manually modify the database's ")
    << Braced(dbname) << Styled(ConsoleStyle::kDebug, " character set to utf8mb4\n") << "\n";
}

// Stores the server version for Info. It is only shown, so a failure leaves a placeholder and the
// install continues.
void _mysql::Version() {
  std::ostream& o = console();
  o << Styled(ConsoleStyle::kDebug, "[Mysql] -->Current database version.......") << "\n";
  std::string value;
  orm::Error e = db ? dao::ReadServerVersion(*db, value)
                    : orm::Error::Invalid("no database handle");
  if (e) {
    o << Styled(ConsoleStyle::kInfo, "[Mysql] -->Failed to obtain database version, err: " + e.message());
    // The placeholder is Chinese for "unknown version".
    version = "未知版本~~~";
    return;
  }
  o << Styled(ConsoleStyle::kDebug, "\n[Mysql] -->Successfully obtained database version!\n");
  version = value;
}

// Reads the version itself but takes character as it stands, so Character must have run before;
// MigrateDatabase ensures this by calling CheckUtf8mb4 first.
void _mysql::Info() {
  Version();
  console() << Styled(ConsoleStyle::kDebug, "\nCurrent database version: ") << Braced(version)
            << Styled(ConsoleStyle::kDebug, ", Database name : ") << Braced(dbname)
            << Styled(ConsoleStyle::kDebug, ", The database character set is: ")
            << Styled(ConsoleStyle::kValue, " {" + character + "} \n\n") << std::flush;
}

}  // namespace morvane::initialize
