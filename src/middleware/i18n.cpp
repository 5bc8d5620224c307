/*
 * Settles the language of a request and leaves its name in the context and in a request header. An
 * "Accept-Language" value is parsed into a weighted list and reduced to one of three names, which
 * the user's stored language and then the query may replace. The installed names are collected
 * when I18n() builds the step and shared by its requests, so a language file added later is not
 * seen by that step.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "middleware/middleware.hpp"
#include "request_context/user_auth.hpp"
#include "utils/convert.hpp"
#include "utils/runtime.hpp"

namespace morvane::middleware {

namespace {

struct WeightedTag {
  std::string tag;  // lower case
  // Stays 1 when the item gives no weight; parsed values run from 0 to 1.
  double q = 1;
  size_t order = 0;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts "*" or runs of one to eight letters or digits joined by single hyphens: "zh-Hant"
// passes, "en--US" and "zh_CN" do not. The run is counted inside the loop's condition, so a ninth
// character falls through to the refusal.
bool ValidTag(std::string_view tag) {
  if (tag == "*") return true;
  if (tag.empty() || tag.front() == '-' || tag.back() == '-') return false;
  size_t run = 0;
  for (char ch : tag) {
    if (ch == '-') {
      if (run == 0) return false;
      run = 0;
    } else if (std::isalnum(static_cast<unsigned char>(ch)) && ++run <= 8) {
    } else {
      return false;
    }
  }
  return true;
}

// The weighted list of the header, best first; empty when it does not parse.
std::vector<WeightedTag> ParseAcceptLanguage(std::string_view header) {
  std::vector<WeightedTag> out;
  size_t pos = 0;
  // The last item moves pos to size() + 1, which ends the loop. A trailing comma yields one more,
  // empty item, which is skipped.
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    std::string_view item = Trim(header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? header.size() + 1 : comma + 1;
    if (item.empty()) continue;
    WeightedTag w;
    w.order = out.size();
    size_t semi = item.find(';');
    std::string_view tag = Trim(item.substr(0, semi));
    if (semi != std::string_view::npos) {
      std::string_view param = Trim(item.substr(semi + 1));
      // One malformed item discards the whole header, not just itself, and GetAcceptLanguage then
      // falls back to "en". A parameter other than q, as in "en;level=1", counts as malformed.
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return {};
      std::string qtext(Trim(param.substr(2)));
      char* end = nullptr;
      // strtod needs a terminated string, hence the copy. It must consume the whole text: "0.8x"
      // is refused.
      w.q = std::strtod(qtext.c_str(), &end);
      if (qtext.empty() || end == nullptr || *end != '\0' || w.q < 0 || w.q > 1) return {};
    }
    if (!ValidTag(tag)) return {};
    w.tag = utils::LowerAscii(tag);
    // In HTTP a weight of 0 means "not acceptable", so the tag is dropped rather than sorted last.
    if (w.q > 0) out.push_back(std::move(w));
  }
  // Equal weights must keep the header's order: "en;q=0.8, zh, zh-TW;q=0.8" becomes zh, en, zh-tw.
  std::stable_sort(out.begin(), out.end(), [](const WeightedTag& a, const WeightedTag& b) { return a.q > b.q; });
  return out;
}

// Matches whole subtags, so "hk" is found in "zh-hk" but not in "zh-hkx". Both arguments must be
// lower case already.
bool HasSubtag(const std::string& tag, std::string_view sub) {
  size_t pos = 0;
  while ((pos = tag.find(sub, pos)) != std::string::npos) {
    bool start = pos == 0 || tag[pos - 1] == '-';
    bool end = pos + sub.size() == tag.size() || tag[pos + sub.size()] == '-';
    if (start && end) return true;
    ++pos;
  }
  return false;
}

}  // namespace

// The first English or Chinese tag decides; others, "*" included, are passed over. "fr,
// zh-HK;q=0.9, en;q=0.8" skips fr, takes zh-hk and returns "zh_tw". With no match the index stays
// 0, "en".
std::string GetAcceptLanguage(std::string_view header) {
  static const char* const kSupported[] = {"en-US", "zh-Hans", "zh-Hant"};
  int index = 0;
  for (const WeightedTag& w : ParseAcceptLanguage(header)) {
    if (w.tag == "en" || w.tag.rfind("en-", 0) == 0) {
      index = 0;
      break;
    }
    if (w.tag == "zh" || w.tag.rfind("zh-", 0) == 0) {
      // A script subtag outranks the region: "zh-Hans-HK" is simplified although it names hk, and
      // plain "zh" is simplified too.
      bool traditional = HasSubtag(w.tag, "hant") ||
                         (!HasSubtag(w.tag, "hans") &&
                          (HasSubtag(w.tag, "tw") || HasSubtag(w.tag, "hk") || HasSubtag(w.tag, "mo")));
      index = traditional ? 2 : 1;
      break;
    }
  }
  std::printf("matcher.Match\xEF\xBC\x9A %s %d\n", kSupported[index], index);
  // Indexed in step with kSupported, so the two arrays must keep the same order.
  static const char* const kNames[] = {"en", "zh_cn", "zh_tw"};
  return kNames[index];
}

std::set<std::string, std::less<>> InstalledLanguages() {
  std::set<std::string, std::less<>> out;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(utils::ProgramDir()) / "resource" / "lang";
  // The error-code overloads keep a missing or unreadable folder from throwing; the set then holds
  // what was found so far, possibly nothing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    std::filesystem::path p = it->path();
    const std::string ext = utils::LowerAscii(p.extension().string());
    if (ext == ".toml") out.insert(p.stem().string());
  }
  return out;
}

web::Step I18n(std::set<std::string, std::less<>> installed) {
  // Copies of the step share one constant set, which concurrent requests can read without a lock.
  auto langs = std::make_shared<const std::set<std::string, std::less<>>>(std::move(installed));
  return web::Step("I18n", [langs](web::Context& c) {
    // A name reaches the translations (and so a file name) only when installed.
    auto usable = [&langs](std::string_view name) { return !name.empty() && langs->count(name) > 0; };
    // The sources run from weakest to strongest, each usable one overwriting the last, so the
    // order of these statements is the precedence. "en" itself is not checked against the
    // installed names.
    std::string lang = "en";
    if (std::string_view header = c.GetHeader("Accept-Language"); !header.empty()) {
      std::string matched = GetAcceptLanguage(header);
      if (usable(matched)) lang = matched;
    }
    // Needs the sign-in step to have run earlier, since it reads what that step left in the
    // context.
    if (const std::string* user = c.Get(request::kCtxUserLanguage); user != nullptr && usable(*user)) lang = *user;
    if (std::optional<std::string> q = c.Query("lang"); q && usable(*q)) lang = *q;
    c.Set(request::kCtxLanguage, lang);
    c.SetRequestHeader("i18n-language", lang);
  });
}

web::Step I18n() { return I18n(InstalledLanguages()); }

}  // namespace morvane::middleware
