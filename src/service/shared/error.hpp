#pragma once

// The error value of the services: empty on success, else the failure's text.
// One alias, so that the services follow the shared error type in one place.

#include "utils/error.hpp"

namespace morvane::service {

using Error = utils::Error;

}  // namespace morvane::service
