/*
 * Runs the later steps of the chain inside a try block and turns an escaping exception into an
 * answer. The failure is first classified as a broken connection or not, which decides whether the
 * half-built response is reset and whether a default 500 is written.
 */
#include "web/recovery.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace web {

// A null pointer skips the rethrow and also gives "unknown failure".
std::string FailureText(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

namespace {
bool IsBrokenConnection(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ConnectionError&) {
    return true;
  } catch (const std::system_error& e) {
    // Any other system_error code returns false here, without the text search below.
    return e.code() == std::errc::broken_pipe || e.code() == std::errc::connection_reset;
  } catch (const std::exception& e) {
    std::string text = e.what();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text.find("broken pipe") != std::string::npos ||
           text.find("connection reset by peer") != std::string::npos;
  } catch (...) {
  }
  return false;
}
}  // namespace

Step Recovery(FailureHandler on_failure) {
  return Step("Recovery", [on_failure = std::move(on_failure)](Context& c) {
    try {
      c.Next();
    } catch (...) {
      std::exception_ptr failure = std::current_exception();
      bool broken = IsBrokenConnection(failure);
      c.Abort();
      Response& resp = c.Resp();
      // A streamed answer may already be partly sent, so it is left as it stands.
      if (resp.kind != Response::Kind::Streamed && !broken) {
        // Drop what the failed steps left of their answer.
        resp.body.clear();
        resp.kind = Response::Kind::Buffer;
        resp.headers.Remove("Content-Type");
        resp.headers.Remove("Content-Disposition");
        resp.headers.Remove("Content-Length");
        resp.written = false;
      }
      // The handler also runs for broken connections and streamed answers.
      if (on_failure) {
        on_failure(c, failure, broken);
      } else if (!broken && resp.kind != Response::Kind::Streamed) {
        c.String(500, "Internal Server Error");
      }
    }
  });
}

}  // namespace web
