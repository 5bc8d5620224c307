#pragma once

// The test-mode start of the demo project generator: the process behaves as
// a server under test without serving anything.

#include <ostream>
#include <string_view>

#include "web/context.hpp"

namespace morvane::mock {

// Sets Morvane-Debug to "true", puts the web engine in its quiet mode, runs
// the start-up data load (which, the process not being in test mode, empties
// the read cache's Redis database) and makes a bare engine without routes the
// process-wide one: it answers every path with HTTP 404, in the JSON envelope
// (ret 404, the text of "ApiPathNotFound") when the Content-Type is empty or
// names JSON or the query's "context_type" is "json", else with an empty body.
// Logs "router test success" and writes "开启单元测试" on `err` (standard
// error), the date and time in front.
void TestInit(std::ostream& err);

// The answer of the bare engine to any request.
void AnswerNoRoute(web::Context& c);

}  // namespace morvane::mock
