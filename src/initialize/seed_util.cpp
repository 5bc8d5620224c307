/*
 * Gives the seeding steps translated text, log output and a console stream. A log hook, when set,
 * replaces the application log instead of adding to it, and receives neither the field name nor
 * the source location.
 */
#include "initialize/seed_util.hpp"

#include <iostream>

#include "global/log.hpp"
#include "global/logger.hpp"
#include "utils/translate.hpp"

namespace morvane::initialize {

std::string Tr(std::string_view key, std::string_view lang) { return utils::Translate2(key, lang); }

void LogInfo(const InstallLog& log, std::string_view message, std::source_location l) {
  if (log.info) {
    log.info(message);
  } else {
    morvane::LogInfo(message, {}, l);
  }
}

void LogWarn(const InstallLog& log, std::string_view message, std::string_view detail, std::string_view field,
             std::source_location l) {
  if (log.warn) {
    log.warn(message, detail);
  } else {
    Fields fields;
    // Without a field name the detail is left out of the application log.
    if (!field.empty()) fields.emplace_back(field, detail);
    morvane::LogWarn(message, fields, l);
  }
}

void LogError(const InstallLog& log, std::string_view message, std::string_view detail, std::string_view field,
              std::source_location l) {
  if (log.error) {
    log.error(message, detail);
  } else {
    morvane::LogError(message, {Field(field, detail)}, l);
  }
}

// Falls back to standard output when no stream is set.
std::ostream& _mysql::console() const { return out ? *out : std::cout; }

}  // namespace morvane::initialize
