#pragma once

// The retrieval endpoints (RagApi): questions answered from the help
// documents, intent detection, chunk search, status, health, statistics, the
// keyword list, the collection, reloading and clearing, all on the one shared
// retrieval instance.

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

std::vector<NamedHandler> RagHandlers();

}  // namespace morvane::api
