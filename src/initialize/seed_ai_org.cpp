// Seeding steps 3 to 5: the AI providers, the default organisation and the
// display categories of the project templates.

#include <initializer_list>
#include <string>
#include <vector>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/ai.hpp"
#include "records/project_template.hpp"
#include "records/system.hpp"

namespace morvane::initialize {
namespace {

// Turns two constant tables and one fixed organisation into database rows for three consecutive
// seeding steps. Each step builds a record, translates its name with Tr and hands it to
// SeedIfAbsent with the condition that identifies an existing row. Failed writes collect in the
// step's own StepOutcome, so the loops carry on to their next row and the caller decides whether
// seeding continues. The organisation and the categories also record the administrator built by
// the earlier accounts step.
struct Provider {
  std::uint64_t id;
  const char* name_key;
  const char* protocol;
  const char* base_url;
  std::uint64_t secret_key_required;
  // Refers to an array it does not own. The braces in the namespace-scope table keep that array
  // for the program's life; a list assigned to this member later would not.
  std::initializer_list<const char*> models;
};

// The ids are fixed: the image-generation routes accept only the models of
// provider 5 (Aliyun) and 7 (Jimeng).
const Provider kProviders[] = {
    {1, "Ai.DeepSeek", "openai", "https://api.deepseek.com", 0, {"DeepSeek-V3-0324", "DeepSeek-R1-0528"}},
    {2, "Ai.Anthropic", "openai", "https://api.anthropic.com/v1/", 0, {"Claude Opus 4", "Claude Sonnet 4"}},
    {3, "Ai.OpenaiRouter", "openai", "https://api.openai.com/v1", 0,
     {"gpt-4.1", "GPT-4o", "o4-min", "o3", "o1", "gpt-3.5-turbo-instruct"}},
    {4, "Ai.Volcengine", "openai", "https://ark.cn-beijing.volces.com/api/v3/", 0,
     {"doubao-1.5-thinking-pro", "doubao-1.5-thinking-vision-pro", "doubao-1.5-vision-pro", "deepseek-r1"}},
    {5, "Ai.Aliyun", "openai", "https://dashscope.aliyuncs.com/compatible-mode/v1", 0,
     {"wanx2.1-t2i-turbo", "wanx2.1-t2i-plus", "qwen-max", "qwen-plus", "qwen-turbo", "qwq-32b-preview",
      "qwen2.5-72b-instruct", "qwen2.5-coder-32b-instruct"}},
    {6, "Ai.Ollama", "ollama", "http://127.0.0.1:11434", 0,
     {"gemma3:latest", "qwen3:latest", "deepseek-r1:latest", "llama4:latest", "llama3.3:latest"}},
    {7, "Ai.Jimeng", "jimeng", "https://visual.volcengineapi.com/", 1, {}},
};

struct Category {
  std::uint64_t id;
  const char* name_key;
};

// List position becomes the order weight, counted from 0: id 1 gets weight 0 and id 4 gets weight
// 3. Moving an entry changes its weight but not its id.
const Category kCategories[] = {
    {1, "Tpl.DisplayCategoryDevelopment"},
    {2, "Tpl.DisplayCategoryMarket"},
    {3, "Tpl.DisplayCategoryEducation"},
    {4, "Tpl.DisplayCategoryProject"},
};

}  // namespace

StepOutcome _mysql::InitAiData(const std::string& lang) {
  StepOutcome outcome;
  for (const Provider& p : kProviders) {
    model::AiProvider row;
    row.ID = p.id;
    row.Name = Tr(p.name_key, lang);
    row.Protocol = p.protocol;
    row.BaseUrl = p.base_url;
    row.SecretKeyRequired = p.secret_key_required;
    row.Models.items();  // present, so that an empty list is stored as "[]"
    for (const char* m : p.models) row.Models.push_back(m);
    // The condition uses the translated name, so what counts as already present depends on lang,
    // although the id is the same in each language.
    SeedIfAbsent(*this, row, "name = ?", {row.Name}, "InitAiData AiProvider Create failed", outcome);
  }
  LogInfo(log, "InitAiData success");
  return outcome;
}

StepOutcome _mysql::initDataDefaultOrg(const std::string& lang, const model::User& admin) {
  StepOutcome outcome;
  model::Org org;
  // The path is not translated, so the lookup below finds the same organisation whatever the
  // language.
  org.Path = "default";
  org.Name = Tr("Org.DefaultOrgName", lang);
  org.CreateBy = admin.ID;
  org.Scope = 3;  // public; 1 is private, 2 internal
  SeedIfAbsent(*this, org, "path = ?", {org.Path}, "InitDbData default org failed", outcome);
  LogInfo(log, "InitDbData org success");
  return outcome;
}

StepOutcome _mysql::initDataProjectTemplateDisplayCategories(const std::string& lang, const model::User& admin) {
  StepOutcome outcome;
  std::uint64_t order = 0;
  for (const Category& c : kCategories) {
    model::ProjectTemplateDisplayCategory row;
    row.ID = c.id;
    row.Name = Tr(c.name_key, lang);
    row.OrderWeight = order++;
    // This record keeps the user id as a signed number, unlike the organisation's CreateBy, hence
    // the cast.
    row.UserID = static_cast<std::int64_t>(admin.ID);
    SeedIfAbsent(*this, row, "name = ?", {row.Name}, "InitDbData project_template_display_category failed",
                 outcome);
  }
  return outcome;
}

}  // namespace morvane::initialize
