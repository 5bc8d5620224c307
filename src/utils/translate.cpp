/*
 * Looks up message texts in TOML language files and fills in their placeholders. Translate and
 * TranslateByTpl settle the language and end in Translate2, which asks this thread's own table
 * first and then GetLangTomlTree2, which answers from the shared cache or parses the file. Changes
 * of the shared cache are made under g_cache_mu and followed by a new generation number, which
 * tells a thread that its own texts are stale. Trees are handed out as shared pointers to const,
 * so a reader keeps its tree while the cache is replaced.
 */
#include "utils/translate.hpp"

#include <boost/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "utils/convert.hpp"
#include "utils/request.hpp"

namespace morvane::utils {

struct LangTree {
  toml::table table;
};

namespace {

std::mutex g_cache_mu;
std::unordered_map<std::string, std::shared_ptr<const LangTree>> g_cache;
// Bumped under g_cache_mu after every change of g_cache.
std::atomic<std::uint64_t> g_cache_generation{0};

// The caller holds g_cache_mu. The release order pairs with the acquire in ThreadTexts::Begin: a
// thread that sees the new number also sees the change made before it.
void CacheChanged() { g_cache_generation.fetch_add(1, std::memory_order_release); }

// The texts this thread found, by language and key, while the loaded files
// stay the same: most answers ask for the same few keys ("Ok"), and a look-up
// in the files takes the cache's lock and walks the tree. Only texts that were
// found are kept, so the table holds at most what the files hold.
class ThreadTexts {
 public:
  static ThreadTexts& Mine() {
    thread_local ThreadTexts texts;
    return texts;
  }
  // The generation to store a text under, read before the files are.
  std::uint64_t Begin() {
    const std::uint64_t now = g_cache_generation.load(std::memory_order_acquire);
    if (now != generation_) {
      texts_.clear();
      generation_ = now;
    }
    return now;
  }
  const std::string* Find(std::string_view code, std::string_view key) {
    Join(code, key);
    auto it = texts_.find(joined_);
    return it == texts_.end() ? nullptr : &it->second;
  }
  // The number was read before the file was fetched, so a text can be newer than its number but
  // not older. Example: a thread at generation 0 parses a file, which raises the counter to 1, and
  // keeps its text under 0; the next Begin sees 1 and clears it, and that look-up keeps it again
  // under 1.
  void Keep(std::uint64_t generation, std::string_view code, std::string_view key, const std::string& text) {
    if (generation != generation_) return;
    Join(code, key);
    texts_.emplace(joined_, text);
  }

 private:
  void Join(std::string_view code, std::string_view key) {
    // The NUL keeps the two parts apart: "a" with "bc" and "ab" with "c" would otherwise share one
    // entry. joined_ is a member so that its buffer is reused between look-ups.
    joined_.assign(code);
    joined_.push_back('\0');
    joined_.append(key);
  }
  std::uint64_t generation_ = ~std::uint64_t{0};
  std::string joined_;
  std::unordered_map<std::string, std::string> texts_;
};

// The code becomes part of a file name, so separators and ".." could lead to another folder, and a
// NUL would end the path early where it is passed on as a C string. A single dot, as in "a.b", is
// accepted.
bool SafeCode(std::string_view code) {
  return code.find('/') == std::string_view::npos && code.find('\\') == std::string_view::npos &&
         code.find("..") == std::string_view::npos && code.find('\0') == std::string_view::npos;
}

LangTreeResult ParseFile(const std::string& path) {
  try {
    auto tree = std::make_shared<LangTree>();
    tree->table = toml::parse_file(path);
    return {std::move(tree), {}};
  } catch (const toml::parse_error& e) {
    return {nullptr, Error(path + ": " + std::string(e.description()))};
  } catch (const std::exception& e) {
    return {nullptr, Error(path + ": " + e.what())};
  }
}

boost::json::value NodeJson(const toml::node& node) {
  if (auto s = node.as_string()) return boost::json::value(s->get());
  if (auto i = node.as_integer()) return boost::json::value(i->get());
  if (auto f = node.as_floating_point()) return boost::json::value(f->get());
  if (auto b = node.as_boolean()) return boost::json::value(b->get());
  if (auto a = node.as_array()) {
    boost::json::array out;
    for (const auto& item : *a) out.push_back(NodeJson(item));
    return out;
  }
  // A table becomes an empty object, also inside an array, so its content does not show in the
  // text.
  if (node.is_table()) return boost::json::object();
  // Dates and times: their TOML text, as a JSON text.
  std::ostringstream text;
  node.visit([&](const auto& v) { text << v; });
  return boost::json::value(text.str());
}

std::string NodeText(const toml::node& node) {
  if (node.is_table()) return "{}";
  return Interface2Str(NodeJson(node));
}

}  // namespace

std::string GetUserLangByContext(const ContextValues* context) {
  if (context != nullptr) {
    if (auto lang = context->Text("i18n-language"); lang && !lang->empty()) return *lang;
  }
  if (auto lang = SettingValue("language")) return *lang;
  return "en";
}

LangTreeResult GetLangTomlTree2(std::string code) {
  if (code.empty()) code = SettingValue("language").value_or("en");
  {
    std::lock_guard lock(g_cache_mu);
    if (auto it = g_cache.find(code); it != g_cache.end()) return {it->second, {}};
  }
  if (code.empty() || !SafeCode(code)) return {nullptr, Error("language file not found: " + code)};
  // Read and parse without the lock; two threads may parse the same file and
  // the later insertion wins.
  LangTreeResult parsed = ParseFile(ProgramDir() + "resource/lang/" + code + ".toml");
  // A failure is not cached: the next call for this language tries the file again.
  if (parsed.tree) {
    std::lock_guard lock(g_cache_mu);
    g_cache[code] = parsed.tree;
    CacheChanged();
  }
  return parsed;
}

std::string Translate2(std::string_view raw_key, std::string_view code) {
  const std::string key = TrimStr(raw_key);
  // Without a code the language comes from the settings: looked up each time.
  ThreadTexts* texts = code.empty() ? nullptr : &ThreadTexts::Mine();
  const std::uint64_t generation = texts ? texts->Begin() : 0;
  if (texts) {
    if (const std::string* known = texts->Find(code, key)) return *known;
  }
  // Held to the end of the function, because node below points into this tree and another thread
  // may drop it from the cache meanwhile.
  LangTreeResult file = GetLangTomlTree2(std::string(code));
  if (!file.tree) return "";
  std::string text;
  if (key.empty()) {
    text = "{}";
  } else {
    const toml::node* node = &file.tree->table;
    // With the key "a.b", the root table gives "a", which has to be a table itself to give "b". A
    // name that is missing, or that follows a value which is no table, leaves node null, and the
    // loop must stop before using it.
    for (const std::string& name : Split(key, ".")) {
      const toml::table* table = node->as_table();
      node = table ? table->get(name) : nullptr;
      if (node == nullptr) break;
    }
    if (node != nullptr) text = NodeText(*node);
  }
  // A key whose text is empty counts as not found: it is logged and not kept.
  if (!text.empty()) {
    if (texts) texts->Keep(generation, code, key, text);
    return text;
  }
  Log(LogLevel::Warn, "utils.Translate2 " + std::string(code) + " " + key + "  : 未翻译");
  return "";
}

std::string Translate(std::string_view key, const ContextValues* context) {
  return Translate2(key, GetUserLangByContext(context));
}

std::string TranslateByTpl2(std::string_view key, const std::map<std::string, boost::json::value>& values,
                            std::string_view code) {
  std::string text = Translate2(key, code);
  if (text.empty()) return "";
  // Placeholders without an entry in values stay in the text as written.
  for (const auto& [name, value] : values) {
    text = ReplaceAll(std::move(text), "{{." + name + "}}", Interface2Str(value));
  }
  return text;
}

std::string TranslateByTpl(std::string_view key, const std::map<std::string, std::string>& values,
                           const ContextValues* context) {
  std::map<std::string, boost::json::value> converted;
  for (const auto& [name, value] : values) converted.emplace(name, boost::json::value(value));
  return TranslateByTpl2(key, converted, GetUserLangByContext(context));
}

std::string GetUserLangByContext(const web::Context& request) {
  RequestValues values(request);
  return GetUserLangByContext(&values);
}

std::string Translate(std::string_view key, const web::Context& request) {
  RequestValues values(request);
  return Translate(key, &values);
}

std::string TranslateByTpl(std::string_view key, const std::map<std::string, std::string>& values,
                           const web::Context& request) {
  RequestValues context(request);
  return TranslateByTpl(key, values, &context);
}

std::vector<std::string> LoadLanguageFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> errors;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    errors.push_back(folder + ": " + ec.message());
    return errors;
  }
  std::unordered_map<std::string, std::shared_ptr<const LangTree>> loaded;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    std::string name = entry.path().filename().string();
    std::string lower = name;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of non-ASCII names can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The length test comes first because size() - 5 would wrap for a shorter name.
    if (lower.size() < 5 || lower.compare(lower.size() - 5, 5, ".toml") != 0) continue;
    LangTreeResult parsed = ParseFile(entry.path().string());
    if (!parsed.tree) {
      errors.push_back(parsed.error.message());
      continue;
    }
    loaded[ReplaceAll(name, ".toml", "")] = parsed.tree;
  }
  // The files were parsed into loaded without the lock, so other threads see either the old set or
  // the new one. A language whose file failed is missing from the new set, and GetLangTomlTree2
  // then looks for it under the program folder.
  std::lock_guard lock(g_cache_mu);
  g_cache = std::move(loaded);
  CacheChanged();
  return errors;
}

void ResetTranslationCache() {
  std::lock_guard lock(g_cache_mu);
  g_cache.clear();
  CacheChanged();
}

}  // namespace morvane::utils
