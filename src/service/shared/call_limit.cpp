/*
 * Counts the running calls per kind and user in one map behind a mutex. Taking a slot raises the
 * count, and the slot object lowers it again when it is destroyed or assigned over. Ownership
 * moves with the slot, so one taken place is given back once.
 */
#include "service/shared/call_limit.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace morvane::service {

namespace {

// A chat stream and one more call; an image a user waits for, and one more;
// a report page fetching its charts side by side.
std::array<std::atomic<int>, 3> g_limits{2, 2, 6};

struct Running {
  std::mutex mu;
  std::map<std::pair<int, std::uint64_t>, int> calls;  // (kind, user) -> calls running
};

Running& Calls() {
  static Running r;
  return r;
}

// The enum's values index g_limits, so the order of the kinds and of the limits must stay the
// same.
std::size_t Index(CallKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

int CallLimit(CallKind kind) { return g_limits[Index(kind)].load(); }

void SetCallLimit(CallKind kind, int limit) { g_limits[Index(kind)] = std::max(limit, 1); }

// Checking and counting happen under one lock, so two simultaneous calls cannot both take the last
// place. With a limit of 2, the first two calls raise the count to 1 and 2, and a third gets none.
std::optional<CallSlot> TakeCallSlot(std::uint64_t user_id, CallKind kind) {
  Running& r = Calls();
  std::lock_guard lock(r.mu);
  int& running = r.calls[{static_cast<int>(kind), user_id}];
  if (running >= CallLimit(kind)) {
    if (running == 0) r.calls.erase({static_cast<int>(kind), user_id});
    return std::nullopt;
  }
  ++running;
  return CallSlot(user_id, kind);
}

CallSlot::CallSlot(CallSlot&& other) noexcept
    : user_id_(other.user_id_), kind_(other.kind_), held_(std::exchange(other.held_, false)) {}

CallSlot& CallSlot::operator=(CallSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back before it is overwritten; otherwise its count would
    // never fall.
    Release();
    user_id_ = other.user_id_;
    kind_ = other.kind_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

CallSlot::~CallSlot() { Release(); }

void CallSlot::Release() {
  // A moved-from slot returns before locking. TakeCallSlot relies on this: its moved-from
  // temporary is destroyed while the mutex is still held, and locking again would deadlock.
  if (!std::exchange(held_, false)) return;
  Running& r = Calls();
  std::lock_guard lock(r.mu);
  auto it = r.calls.find({static_cast<int>(kind_), user_id_});
  if (it != r.calls.end() && --it->second <= 0) r.calls.erase(it);
}

}  // namespace morvane::service
