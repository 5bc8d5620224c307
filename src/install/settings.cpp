/*
 * Reads the optional settings file and checks it against a table. Keys lists the allowed section
 * and key pairs, each with a typed pointer into the settings and, for numbers, a range;
 * LoadSettings looks each entry of the file up there, and Take stores the value. The work is done
 * on a copy of the caller's settings, handed over only when the whole file was accepted, so an
 * error changes nothing.
 */
#include "install/settings.hpp"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <limits>
#include <variant>

namespace morvane::install {
namespace {

// A whole number of the setting, with the range it must lie in.
struct Whole {
  long long* value;
  long long min, max;
};
// Kept apart from Whole because the pointer must match the field's type. A number too large for
// int already fails at reading, not at the range.
struct WholeInt {
  int* value;
  int min, max;
};
using Slot = std::variant<WholeInt, Whole, std::string*, std::vector<std::string>*>;

struct Key {
  const char* section;
  const char* name;
  Slot slot;
};

// The slots point into `s`, which must outlive the list and stay in place.
std::vector<Key> Keys(InstallSettings& s) {
  constexpr int kMaxInt = std::numeric_limits<int>::max();
  constexpr long long kMaxLong = std::numeric_limits<long long>::max();
  return {
      {"mysql", "port", WholeInt{&s.mysql_port, 1, 65535}},
      {"mysql", "server", &s.mysql_server},
      {"mysql", "install_db", &s.mysql_install_db},
      {"mysql", "client", &s.mysql_client},
      {"mysql", "wait_seconds", WholeInt{&s.mysql_wait_seconds, 0, 3600}},
      {"redis", "port", WholeInt{&s.redis_port, 1, 65535}},
      {"redis", "server", &s.redis_server},
      {"server", "language", &s.language},
      {"archive", "name", &s.archive},
      {"archive", "top_folder", &s.archive_top_folder},
      {"archive", "size", Whole{&s.archive_size, 0, kMaxLong}},
      {"archive", "sha256", &s.archive_sha256},
      {"archive", "sources", &s.sources},
      {"archive", "chunk_size", Whole{&s.chunk_size, 0, kMaxLong}},
      {"archive", "concurrency", WholeInt{&s.concurrency, 0, 1024}},
      {"archive", "timeout_seconds", WholeInt{&s.timeout_seconds, 0, kMaxInt}},
  };
}

std::string Line(const YAML::Node& node) {
  return node.Mark().line >= 0 ? " (line " + std::to_string(node.Mark().line + 1) + ")" : "";
}

template <typename T>
std::optional<std::string> TakeWhole(const YAML::Node& node, const std::string& name, T* value, T min, T max) {
  T v{};
  bool ok = node.IsScalar();
  if (ok) {
    try {
      // Throws for a text such as abc or 3.5.
      v = node.as<T>();
    } catch (const YAML::Exception&) {
      ok = false;
    }
  }
  if (!ok) return name + " must be a whole number" + Line(node);
  if (v < min || v > max)
    return name + " must be between " + std::to_string(min) + " and " + std::to_string(max) + Line(node);
  *value = v;
  return std::nullopt;
}

std::optional<std::string> Take(const YAML::Node& node, const std::string& name, Slot& slot) {
  if (auto* w = std::get_if<WholeInt>(&slot)) return TakeWhole(node, name, w->value, w->min, w->max);
  if (auto* w = std::get_if<Whole>(&slot)) return TakeWhole(node, name, w->value, w->min, w->max);
  if (auto* text = std::get_if<std::string*>(&slot)) {
    // A number or a word without quotes is a scalar too: language: 10 gives the text 10.
    if (!node.IsScalar()) return name + " must be a text" + Line(node);
    **text = node.Scalar();
    return std::nullopt;
  }
  auto* list = std::get<std::vector<std::string>*>(slot);
  if (!node.IsSequence()) return name + " must be a list of texts" + Line(node);
  // Gathered aside, so the list given in the file replaces the default one as a whole.
  std::vector<std::string> items;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar()) return name + " must be a list of texts" + Line(item);
    items.push_back(item.Scalar());
  }
  *list = std::move(items);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LoadSettings(const std::string& path, InstallSettings& s) {
  std::error_code ec;
  // Without the file the values already in `s` stand.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception& e) {
    return path + ": " + e.what();
  }
  // A file of comments only (the shipped sample) sets nothing.
  if (!root || root.IsNull()) return std::nullopt;
  if (!root.IsMap()) return path + ": the file must hold sections of keys (mysql, redis, server, archive)";
  InstallSettings read = s;
  std::vector<Key> keys = Keys(read);
  for (const auto& section : root) {
    const std::string name = section.first.Scalar();
    bool known = false;
    for (const Key& k : keys) known = known || name == k.section;
    if (!known) return path + ": unknown section " + name + Line(section.first);
    const YAML::Node& body = section.second;
    if (body.IsNull()) continue;  // every key of the section commented out
    if (!body.IsMap()) return path + ": " + name + " must hold keys" + Line(body);
    for (const auto& entry : body) {
      const std::string key = name + "." + entry.first.Scalar();
      Key* found = nullptr;
      // Both parts must match: port exists under mysql and under redis.
      for (Key& k : keys)
        if (name == k.section && entry.first.Scalar() == k.name) found = &k;
      if (!found) return path + ": unknown key " + key + Line(entry.first);
      if (entry.second.IsNull()) continue;  // the default stays
      // For port: 0 under mysql the error says that mysql.port must be between 1 and 65535, with
      // the line number.
      if (auto e = Take(entry.second, key, found->slot)) return path + ": " + *e;
    }
  }
  s = read;
  return std::nullopt;
}

}  // namespace morvane::install
