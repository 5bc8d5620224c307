/*
 * Lists, adds, changes, deletes and reorders the AI models for administrators. Each successful
 * write ends in Propagate, which reloads the cached dictionary and sends the browsers the new
 * list, so it has to run after the write is stored. Answers and broadcasts pass the models through
 * AiModelForAdmin, which marks whether keys are set.
 */
#include "service/system/ai_admin.hpp"

#include <utility>

#include "dao/ai_dao.hpp"
#include "dao/transaction.hpp"
#include "global/hub.hpp"
#include "global/logger.hpp"
#include "orm/json.hpp"
#include "orm/query.hpp"
#include "service/ai/models.hpp"
#include "service/shared/column_changes.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/system/admin_settings.hpp"
#include "utils/convert.hpp"

namespace morvane::service {
namespace {

// The models reloaded in the dictionary cache and pushed to every browser.
void Propagate() {
  // Reloaded first, so that GetDict below returns the new rows; the cache is refreshed even when
  // there is no hub to broadcast through.
  ReloadDictData("ai_models");
  if (!GlobalHub) return;
  boost::json::array list;
  const response::Dict dict = GetDict();
  if (dict.DictAiModels) {
    for (const auto& m : *dict.DictAiModels) list.push_back(orm::json::Put(AiModelForAdmin(m)));
  }
  GlobalHub->Broadcast(boost::json::object{{"type", "SyncDict"}, {"action", "ai_models"}, {"param", std::move(list)}});
}

}  // namespace

// Sets only the two flags on its copy; the key texts stay in the returned record.
model::AiModel AiModelForAdmin(model::AiModel model) {
  model.HasApiKey = model.ApiKey.empty() ? 0 : 1;
  model.HasSecretKey = model.SecretKey.empty() ? 0 : 1;
  return model;
}

Error AiProviders(std::vector<model::AiProvider>& out) {
  out.clear();
  if (orm::Error e = dao::GetAiProviderDao().Gets(out)) return AdminStoreFailed("dao.GetAiProviderDao().Gets", e);
  return {};
}

Error AiModelsForAdmin(std::vector<model::AiModel>& out) {
  out.clear();
  if (Error e = ai::GetAiModels(out)) return Error::Key("ServerErrorWithMsg").WithParam("msg", e.message());
  for (auto& m : out) m = AiModelForAdmin(std::move(m));
  return {};
}

Error AddAiModel(const model::AiModelAdd& in, model::AiModel& out) {
  out = model::AiModel{};
  out.Name = in.Name;
  out.ApiKey = in.ApiKey;
  out.SecretKey = in.SecretKey;
  out.ProviderID = in.ProviderID;
  out.BaseUrl = in.BaseUrl;
  out.Protocol = in.Protocol;
  out.GenerateType = in.GenerateType.empty() ? "text" : in.GenerateType;
  // The provider's protocol is a fallback for an empty one. If the provider cannot be read, the
  // protocol stays empty and the model is still added.
  if (out.ProviderID != 0 && out.Protocol.empty()) {
    model::AiProvider provider;
    if (!dao::GetAiProviderDao().Get(out.ProviderID, provider)) out.Protocol = provider.Protocol;
  }
  if (Error e = CheckColumnsFit(model::AiModel::Meta(), &out)) return e;
  // One above the highest weight: after a reorder gave the first model 100000, a new one gets
  // 100001 and ranks before it.
  out.OrderWeight = dao::GetAiModelDao().GetMaxOrderWeight() + 1;
  if (orm::Error e = dao::GetAiModelDao().Insert(out)) {
    out = model::AiModel{};
    return AdminStoreFailed("dao.GetAiModelDao().Insert", e);
  }
  Propagate();
  out = AiModelForAdmin(std::move(out));
  return {};
}

// On success `written` holds the changes that were applied, without a key that was kept and with a
// new key masked.
Error ChangeAiModel(const model::AiModel& row, const boost::json::object& changes, boost::json::object& written) {
  written = changes;
  if (const boost::json::value* key = written.if_contains("api_key"); key && KeepsStoredSecret(*key)) written.erase("api_key");
  // A form that only sent the masked key back ends here, with no write and no broadcast.
  if (written.empty()) return {};
  model::AiModel updated = row;
  orm::Map values;
  if (Error e = ColumnChanges(written, updated, values)) return e;
  if (orm::Error e = dao::GetAiModelDao().UpdateByMap(row.ID, values)) return AdminStoreFailed("dao.GetAiModelDao().UpdateByMap", e);
  Propagate();
  // An empty key was dropped above, so the new one is not empty; any non-empty text yields the
  // mask.
  if (written.contains("api_key")) written["api_key"] = MaskedSecret("x");
  return {};
}

Error DeleteAiModel(const model::AiModel& row) {
  if (orm::Error e = dao::GetAiModelDao().Delete(row.ID)) return Error::Key("ServerError").Detail(e.message());
  Propagate();
  return {};
}

Error ReorderAiModels(const std::vector<std::uint64_t>& ids) {
  orm::Error e = dao::WriteTransaction({dao::GetTableNameByStruct<model::AiModel>()}, [&](orm::Session& s) -> orm::Error {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Earlier ids weigh more: three ids get 100000, 99999 and 99998. From index 100000 on the
      // weight is 0, as the unsigned subtraction would otherwise wrap to a huge value. Models not
      // listed keep their weight.
      const std::uint64_t weight = k < 100000 ? 100000 - k : 0;
      if (orm::Error err = orm::From<model::AiModel>(s).Where("id = ?", ids[k]).Update({{"order_weight", orm::Value(weight)}}))
        return err;
    }
    return {};
  });
  if (e) return AdminStoreFailed("dao.GetAiModelDao().UpdateByMap", e);
  Propagate();
  return {};
}

}  // namespace morvane::service
