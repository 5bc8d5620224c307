#pragma once

// Image generation (Text2ImageApi: the two image services, the user's image
// records) and the forwarding of "imagine" requests to the image-generation
// proxy (midjouneyApi).

#include <vector>

#include "api/kit.hpp"

namespace morvane::api {

std::vector<NamedHandler> AiImageHandlers();

}  // namespace morvane::api
