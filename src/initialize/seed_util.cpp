#include "initialize/seed_util.hpp"

#include <iostream>

#include "global/logger.hpp"
#include "utils/translate.hpp"

namespace morvane::initialize {

std::string Tr(std::string_view key, std::string_view lang) { return utils::Translate2(key, lang); }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void LogInfo(const InstallLog& log, std::string_view message) {
  if (log.info) {
    log.info(message);
  } else if (GlobalLogger) {
    GlobalLogger->Info(message);
  }
}

void LogWarn(const InstallLog& log, std::string_view message, std::string_view detail, std::string_view field) {
  if (log.warn) {
    log.warn(message, detail);
  } else if (GlobalLogger) {
    Fields fields;
    if (!field.empty()) fields.emplace_back(field, detail);
    GlobalLogger->Warn(message, fields);
  }
}

void LogError(const InstallLog& log, std::string_view message, std::string_view detail, std::string_view field) {
  if (log.error) {
    log.error(message, detail);
  } else if (GlobalLogger) {
    GlobalLogger->Error(message, {Field(field, detail)});
  }
}

std::ostream& _mysql::console() const { return out ? *out : std::cout; }

}  // namespace morvane::initialize
