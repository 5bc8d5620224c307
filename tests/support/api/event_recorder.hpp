#pragma once

// The events that handlers publish, as the tests see them: a recorder takes
// the events of the names it is given from the notification family (which has
// no operation of its own for them) and keeps their names, and the payloads
// of one type when asked for.

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "event/event.hpp"

namespace morvane::test {

template <class Payload = void>
class EventRecorder {
 public:
  // The recorder of this payload type for the whole test binary; the names of
  // its first call are the ones recorded.
  static EventRecorder& For(const std::vector<std::string>& names) {
    static EventRecorder* recorder = [&names] {
      auto* r = new EventRecorder;
      for (const std::string& name : names) {
        event::NotifyFamily().Register(name, [r, name](const event::RequestSnapshot&, const event::Payload& p) {
          std::lock_guard lock(r->mu_);
          r->names_.push_back(name);
          if constexpr (!std::is_void_v<Payload>) {
            if (const auto* payload = p.As<Payload>()) r->payloads_.push_back(*payload);
          }
          return utils::Error();
        });
      }
      return r;
    }();
    return *recorder;
  }

  // The names recorded since the last call, in order.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    payloads_taken_ = std::exchange(payloads_, {});
    return std::exchange(names_, {});
  }
  struct None {};
  using Kept = std::conditional_t<std::is_void_v<Payload>, None, Payload>;
  // The payloads of the type recorded before the last Take.
  const std::vector<Kept>& Payloads() const { return payloads_taken_; }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
  std::vector<Kept> payloads_, payloads_taken_;
};

}  // namespace morvane::test
