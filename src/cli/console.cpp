/*
 * Builds coloured console lines, ends the process with a red message, inflects English nouns and
 * answers small questions about paths. Both inflections share one routine, which tries the
 * uncountable words, then the irregular endings, then an ordered list of regular expressions in
 * which the first match decides. The rule lists are compiled once, on first use, and are only read
 * afterwards.
 */
#include "cli/console.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <vector>

namespace morvane::cli {
namespace {

struct Rule {
  std::regex pattern;
  std::string replacement;
};

// Matching ignores case. "$1" in a replacement is the captured text as it was written, so the case
// of that part survives.
Rule MakeRule(const char* pattern, const char* replacement) {
  return {std::regex(pattern, std::regex::icase | std::regex::ECMAScript), replacement};
}

struct Irregular {
  const char* singular;
  const char* plural;
};

// Matched as endings, so "salesperson" becomes "salespeople" through the first pair.
constexpr Irregular kIrregulars[] = {
    {"person", "people"}, {"man", "men"}, {"child", "children"}, {"sex", "sexes"}, {"move", "moves"}, {"zombie", "zombies"},
};

// Compared with the whole word, unlike the irregular pairs.
constexpr const char* kUncountables[] = {"equipment", "information", "rice",  "money", "species",
                                         "series",    "fish",        "sheep", "jeans", "police"};

// Rules in the order of precedence (the first that matches applies).
const std::vector<Rule>& PluralRules() {
  // Special cases must stand above the general rules, and the last two catch the rest: a word that
  // ends in "s" stays, any other gets one. "category" matches the consonant and "y" rule and gives
  // "categories"; "knife" gives "knives", where the unused $2 is empty.
  static const std::vector<Rule> rules = {
      MakeRule("(quiz)$", "$1zes"),
      MakeRule("^(oxen)$", "$1"),
      MakeRule("^(ox)$", "$1en"),
      MakeRule("^(m|l)ice$", "$1ice"),
      MakeRule("^(m|l)ouse$", "$1ice"),
      MakeRule("(matr|vert|ind)(?:ix|ex)$", "$1ices"),
      MakeRule("(x|ch|ss|sh)$", "$1es"),
      MakeRule("([^aeiouy]|qu)y$", "$1ies"),
      MakeRule("(hive)$", "$1s"),
      MakeRule("(?:([^f])fe|([lr])f)$", "$1$2ves"),
      MakeRule("sis$", "ses"),
      MakeRule("([ti])a$", "$1a"),
      MakeRule("([ti])um$", "$1a"),
      MakeRule("(buffal|tomat)o$", "$1oes"),
      MakeRule("(bu)s$", "$1ses"),
      MakeRule("(alias|status|campus)$", "$1es"),
      MakeRule("(octop|vir)i$", "$1i"),
      MakeRule("(octop|vir)us$", "$1i"),
      MakeRule("^(ax|test)is$", "$1es"),
      MakeRule("s$", "s"),
      MakeRule("$", "s"),
  };
  return rules;
}

const std::vector<Rule>& SingularRules() {
  // "(ss)$" has to stand before "s$", or "address" would lose its last letter. There is no
  // catch-all rule, so a word that matches none is left to the caller.
  static const std::vector<Rule> rules = {
      MakeRule("(database)s$", "$1"),
      MakeRule("(quiz)zes$", "$1"),
      MakeRule("(matr)ices$", "$1ix"),
      MakeRule("(vert|ind)ices$", "$1ex"),
      MakeRule("^(ox)en", "$1"),
      MakeRule("(alias|status|campus)(es)?$", "$1"),
      MakeRule("(octop|vir)(us|i)$", "$1us"),
      MakeRule("^(a)x[ie]s$", "$1xis"),
      MakeRule("(cris|test)(is|es)$", "$1is"),
      MakeRule("(shoe)s$", "$1"),
      MakeRule("(o)es$", "$1"),
      MakeRule("(bus)(es)?$", "$1"),
      MakeRule("^(m|l)ice$", "$1ouse"),
      MakeRule("(x|ch|ss|sh)es$", "$1"),
      MakeRule("(m)ovies$", "$1ovie"),
      MakeRule("(s)eries$", "$1eries"),
      MakeRule("([^aeiouy]|qu)ies$", "$1y"),
      MakeRule("([lr])ves$", "$1f"),
      MakeRule("(tive)s$", "$1"),
      MakeRule("(hive)s$", "$1"),
      MakeRule("([^f])ves$", "$1fe"),
      MakeRule("(^analy)(sis|ses)$", "$1sis"),
      MakeRule("((a)naly|(b)a|(d)iagno|(p)arenthe|(p)rogno|(s)ynop|(t)he)(sis|ses)$", "$1sis"),
      MakeRule("([ti])a$", "$1um"),
      MakeRule("(n)ews$", "$1ews"),
      MakeRule("(ss)$", "$1"),
      MakeRule("s$", ""),
  };
  return rules;
}

// The casts matter: std::tolower is undefined for a negative char, which bytes outside ASCII can
// be.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool EndsWithIgnoreCase(std::string_view word, std::string_view suffix) {
  return word.size() >= suffix.size() && EqualsIgnoreCase(word.substr(word.size() - suffix.size()), suffix);
}

// Replaces the irregular ending `from` of word by `to`, keeping the case of the
// ending's first letter.
std::string ReplaceEnding(std::string_view word, std::string_view from, std::string_view to) {
  // Needs a word that really ends in from, as Inflect checks first; otherwise the subtraction
  // could wrap around. "SalesPerson" keeps "Sales", and the capital P turns "people" into
  // "People".
  std::string out(word.substr(0, word.size() - from.size()));
  std::string tail(to);
  if (!tail.empty() && std::isupper(static_cast<unsigned char>(word[word.size() - from.size()])))
    tail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tail[0])));
  return out + tail;
}

std::string Inflect(std::string_view word, bool plural) {
  for (const char* u : kUncountables)
    if (EqualsIgnoreCase(word, u)) return std::string(word);
  // Comes before the rules, which would make "childs" of "child".
  for (const Irregular& irr : kIrregulars) {
    std::string_view from = plural ? irr.singular : irr.plural;
    std::string_view to = plural ? irr.plural : irr.singular;
    if (EndsWithIgnoreCase(word, from)) return ReplaceEnding(word, from, to);
  }
  std::string text(word);
  for (const Rule& r : plural ? PluralRules() : SingularRules()) {
    if (std::regex_search(text, r.pattern)) {
      // Only the first match is replaced, and no later rule sees the result.
      return std::regex_replace(text, r.pattern, r.replacement, std::regex_constants::format_first_only);
    }
  }
  return text;
}

}  // namespace

std::string Colored(std::string_view text, std::string_view colour) {
  const char* code = nullptr;
  if (colour == "green") code = "\x1b[32m";
  else if (colour == "red") code = "\x1b[31m";
  else if (colour == "yellow") code = "\x1b[33m";
  std::string line;
  if (code) line += code;
  line += text;
  // The colour is reset before the newline, so it does not run into the next line.
  if (code) line += "\x1b[0m";
  line += '\n';
  return line;
}

void colorOut(std::string_view text, std::string_view colour) { std::cout << Colored(text, colour) << std::flush; }

void Exit(std::string_view text) {
  colorOut(text, "red");
  // std::exit runs static destructors but not those of local objects in the calling functions.
  std::exit(1);
}

void ExitIf(const std::optional<std::string>& error) {
  // An error with an empty text still ends the process; only a missing one returns.
  if (error) Exit(*error);
}

std::string Plural(std::string_view word) { return Inflect(word, true); }
std::string Singular(std::string_view word) { return Inflect(word, false); }

bool Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Other failures, such as a denied permission, count as existing, so a caller does not take the
  // path for free. stat follows links, so a link to a missing target does not exist.
  return errno != ENOENT && errno != ENOTDIR;
}

std::string FileNameWithoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  // In "a.b/c" the dot comes before the separator and the name stays whole; "dir/main.cpp" gives
  // "dir/main", and ".env" gives an empty string.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace morvane::cli
