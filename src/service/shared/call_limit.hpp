#pragma once

// How many expensive calls one user may have running at once: model calls
// (the chat, the retrieval answers, the demonstrations), image calls (the
// image services, their task query and the image proxy) and report calls (the
// statements of data sources). A call beyond the limit is refused at once,
// never queued, so that no request waits on a handler slot for another one of
// the same user to end, and no user holds more of the server's slots than
// the limits add up to.

#include <cstdint>
#include <optional>

namespace morvane::service {

enum class CallKind { kModel, kImage, kReport };

// The most calls of the kind that one user has running at once.
int CallLimit(CallKind kind);
// Changes the limit (at least 1); for the tests.
void SetCallLimit(CallKind kind, int limit);

// A running call of a user; its place is given back when it goes.
class CallSlot {
 public:
  CallSlot(CallSlot&& other) noexcept;
  CallSlot& operator=(CallSlot&& other) noexcept;
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  ~CallSlot();

 private:
  friend std::optional<CallSlot> TakeCallSlot(std::uint64_t user_id, CallKind kind);
  CallSlot(std::uint64_t user_id, CallKind kind) : user_id_(user_id), kind_(kind), held_(true) {}
  void Release();

  std::uint64_t user_id_ = 0;
  CallKind kind_ = CallKind::kModel;
  bool held_ = false;
};

// A place for one more call of the kind, or none while the user has
// CallLimit(kind) of them running.
std::optional<CallSlot> TakeCallSlot(std::uint64_t user_id, CallKind kind);

}  // namespace morvane::service
