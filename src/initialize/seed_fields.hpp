#pragma once

// The issue field catalogue of a new installation and the default layouts of
// the issue forms, written at the end of the dictionary step.

#include <cstdint>
#include <string>
#include <vector>

#include "initialize/install_context.hpp"

namespace morvane::initialize {

// One field placement of a form.
struct issueTypeHasField {
  std::uint64_t FieldID = 0;  // the id of the field definition, 0 when it is missing
  std::uint64_t OrderWeight = 0;
  std::uint64_t UITabID = 0;  // 0: on no tab
  std::uint8_t IsRequired = 0;
};

// One tab of a form; UITabID is the tab row's id.
struct issueTypeHasTab {
  std::uint64_t UITabID = 0;
  std::string Name;
  std::uint64_t OrderWeight = 0;
  std::string FormType;  // "create" or "edit"
};

// The create and edit forms of one issue type.
struct issueUIData {
  std::string IssueTypeKey;
  std::vector<issueTypeHasField> Create;
  std::vector<issueTypeHasField> Edit;
  std::vector<issueTypeHasTab> TabUIArr;
};

// The default layouts of the nine issue types, with the field ids looked up by
// column name in dict_field_main; empty when the definitions cannot be read.
std::vector<issueUIData> getIssueUiDataByGo(orm::Session& db, const std::string& lang);

// The field definitions, the field types, the default form scheme and the form
// layouts.
StepOutcome SeedIssueFields(const _mysql& m, const std::string& lang);

}  // namespace morvane::initialize
