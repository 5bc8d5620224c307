#pragma once

#include <exception>
#include <functional>
#include <string>

#include "web/context.hpp"

namespace web {

// Called with the failure that escaped a later step. `connection_broken` is true
// when the client's connection failed under the answer ("broken pipe",
// "connection reset by peer"); nothing can be answered then. Otherwise the
// handler writes the answer; without a handler the answer is 500 with the text
// "Internal Server Error".
using FailureHandler = std::function<void(Context& c, std::exception_ptr failure, bool connection_broken)>;

// The failure-recovery step: runs the rest of the chain and turns an exception
// into an answer, so that the server goes on with other requests.
Step Recovery(FailureHandler on_failure = {});

// The text of an exception_ptr ("unknown failure" for non-standard exceptions).
std::string FailureText(const std::exception_ptr& failure);

}  // namespace web
