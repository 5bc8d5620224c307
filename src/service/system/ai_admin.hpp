#pragma once

// The administration of the AI models: the providers the system knows, the
// configured models, and their writes, each followed by the reload of the
// models in the dictionary cache and a push of the list to every browser.
// The models' keys are written, never answered: answers tell only whether a
// key is stored, and a change that posts the key empty or masked keeps it.

#include <boost/json/object.hpp>

#include <cstdint>
#include <vector>

#include "records/ai.hpp"
#include "records/request/ai.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

Error AiProviders(std::vector<model::AiProvider>& out);
// Every model with its provider, its default flags and its key flags.
Error AiModelsForAdmin(std::vector<model::AiModel>& out);
// The model with its key flags.
model::AiModel AiModelForAdmin(model::AiModel model);
// A new model last in the list: the protocol of its provider when none is
// given, "text" when no generation kind is.
Error AddAiModel(const model::AiModelAdd& in, model::AiModel& out);
// Writes the posted keys of the change record; `written` receives them, the
// key masked.
Error ChangeAiModel(const model::AiModel& row, const boost::json::object& changes, boost::json::object& written);
Error DeleteAiModel(const model::AiModel& row);
// The models in the listed order (every id a model), in one transaction:
// 100000 - k for the k-th id, so an id listed twice ends at its last position.
Error ReorderAiModels(const std::vector<std::uint64_t>& ids);

}  // namespace morvane::service
