#pragma once

// A project's own notification scheme: per event, the kinds of people who are
// notified, and the message templates per language. Rows are only read and
// changed here; the project's creation makes them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/project.hpp"
#include "records/response/project.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The project's events, each with its title in the language ("NotifyScheme."
// and the event, translated).
Error GetProjectNotifyData(std::uint64_t project_id, const std::string& lang,
                           std::vector<model::ProjectNotifyData>& out);
// Stores the recipient kinds of the event as a JSON list; `stored` receives
// the text written.
Error UpdateProjectNotifyUserTypes(const model::ProjectNotifyData& row, const std::vector<std::string>& kinds,
                                   std::string& stored);
// The event's templates by language (the later of two of one language).
Error GetProjectNotifyTemplates(std::uint64_t notify_data_id,
                                std::map<std::string, response::ProjectNotifyDataTpl>& out);

}  // namespace morvane::service
