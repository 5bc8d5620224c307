#pragma once

// What a request context keeps per request without allocating for the usual
// request: the values that its steps store by name, and the path parameters of
// the matched route.

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace web {

// The values that the steps of one request store, by name. A signed-in request
// stores a dozen small values (the caller, the language, the rights); they are
// kept in slots and room inside the store itself, so that a request allocates
// nothing for them unless it stores more than the room holds. A slot keeps its
// value's type, its name and how to destroy it; a value never moves while the
// store lives, so what Get returned stays valid until the name is erased.
class ValueStore {
 public:
  ValueStore() = default;
  ~ValueStore() { Clear(); }
  ValueStore(const ValueStore&) = delete;
  ValueStore& operator=(const ValueStore&) = delete;

  // Stores the value under the name, in place of what the name held (of
  // whatever type). When this throws, the name keeps what it held.
  template <class T>
  void Set(std::string_view name, T&& value) {
    using V = std::decay_t<T>;
    static_assert(alignof(V) <= alignof(std::max_align_t), "an over-aligned context value");
    Slot* slot = Find(name);
    if constexpr (std::is_move_assignable_v<V>) {
      if (slot != nullptr && *slot->type == typeid(V)) {
        *static_cast<V*>(slot->value) = std::forward<T>(value);
        return;
      }
    }
    // What may fail comes before the value is made, and the value before the
    // old one goes, so that a failure leaves nothing unowned and nothing lost.
    if (slot == nullptr && count_ >= kSlots) more_.reserve(more_.size() + 1);
    const std::string_view stored_name = slot != nullptr ? slot->name : CopyName(name);
    bool on_heap = false;
    void* value_at = Place<V>(std::forward<T>(value), on_heap);
    if (slot != nullptr) {
      Destroy(*slot);
    } else {
      slot = Append();
      slot->name = stored_name;
    }
    slot->type = &typeid(V);
    slot->value = value_at;
    slot->destroy = &DestroyAs<V>;
    slot->on_heap = on_heap;
  }

  // The value stored under the name; null when none. `type_ok` is false when
  // the name holds a value of another type (the value is then null too).
  template <class T>
  const T* Get(std::string_view name, bool& type_ok) const {
    type_ok = true;
    const Slot* slot = Find(name);
    if (slot == nullptr) return nullptr;
    if (*slot->type != typeid(T)) {
      type_ok = false;
      return nullptr;
    }
    return static_cast<const T*>(slot->value);
  }

  void Erase(std::string_view name) {
    Slot* slot = Find(name);
    if (slot == nullptr) return;
    Destroy(*slot);
    Slot* last = count_ <= kSlots ? &slots_[count_ - 1] : &more_.back();
    if (slot != last) *slot = *last;
    if (count_ > kSlots) more_.pop_back();
    --count_;
  }

 private:
  struct Slot {
    std::string_view name;
    const std::type_info* type;
    void* value;
    void (*destroy)(void*);
    bool on_heap;
  };
  // Room for the values of a signed-in request with some to spare.
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kRoom = 2048;

  template <class V>
  static void DestroyAs(void* p) {
    static_cast<V*>(p)->~V();
  }

  // Room of `size` bytes aligned to `align` inside the store, null when full.
  void* Take(std::size_t size, std::size_t align) {
    const std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > kRoom) return nullptr;
    used_ = at + size;
    return room_ + at;
  }

  template <class V, class T>
  void* Place(T&& value, bool& on_heap) {
    void* at = Take(sizeof(V), alignof(V));
    on_heap = at == nullptr;
    if (on_heap) at = ::operator new(sizeof(V));
    try {
      return ::new (at) V(std::forward<T>(value));
    } catch (...) {
      if (on_heap) ::operator delete(at);
      throw;
    }
  }

  std::string_view CopyName(std::string_view name) {
    if (name.empty()) return {};
    void* at = Take(name.size(), 1);
    if (at == nullptr) {
      names_.push_back(std::make_unique<char[]>(name.size()));
      at = names_.back().get();
    }
    std::memcpy(at, name.data(), name.size());
    return {static_cast<const char*>(at), name.size()};
  }

  static void Destroy(Slot& slot) {
    slot.destroy(slot.value);
    if (slot.on_heap) ::operator delete(slot.value);
    slot.value = nullptr;
  }

  Slot* Find(std::string_view name) {
    return const_cast<Slot*>(static_cast<const ValueStore*>(this)->Find(name));
  }
  const Slot* Find(std::string_view name) const {
    for (std::size_t i = 0; i < count_ && i < kSlots; ++i)
      if (slots_[i].name == name) return &slots_[i];
    for (const Slot& slot : more_)
      if (slot.name == name) return &slot;
    return nullptr;
  }

  // A new slot at the end (room for it in `more_` was reserved).
  Slot* Append() {
    ++count_;
    if (count_ <= kSlots) return &slots_[count_ - 1];
    more_.emplace_back();
    return &more_.back();
  }

  void Clear() {
    // The latest first, as locals go.
    while (count_ > kSlots) {
      Destroy(more_.back());
      more_.pop_back();
      --count_;
    }
    while (count_ > 0) Destroy(slots_[--count_]);
  }

  // Only the first `count_` slots (up to kSlots) and the room up to `used_`
  // hold anything; the rest is left unwritten.
  Slot slots_[kSlots];
  std::size_t count_ = 0;
  std::vector<Slot> more_;
  std::vector<std::unique_ptr<char[]>> names_;  // names that found no room
  std::size_t used_ = 0;
  alignas(std::max_align_t) unsigned char room_[kRoom];
};

// The parameters of a matched route in the order of the pattern, kept inline
// for routes of a few parameters.
class PathParams {
 public:
  using Param = std::pair<std::string, std::string>;

  void Add(std::string_view name, std::string value) {
    if (more_.empty() && count_ < kInline) {
      Param& p = inline_[count_++];
      p.first.assign(name);
      p.second = std::move(value);
      return;
    }
    if (more_.empty()) {
      more_.reserve(kInline * 2);
      for (std::size_t i = 0; i < count_; ++i) more_.push_back(std::move(inline_[i]));
      count_ = 0;
    }
    more_.emplace_back(std::string(name), std::move(value));
  }
  void PopBack() {
    if (!more_.empty()) {
      more_.pop_back();
    } else if (count_ > 0) {
      --count_;
    }
  }
  void Clear() {
    count_ = 0;
    more_.clear();
  }
  std::size_t size() const { return more_.empty() ? count_ : more_.size(); }
  bool empty() const { return size() == 0; }
  std::span<const Param> view() const {
    if (!more_.empty()) return more_;
    return {inline_.data(), count_};
  }
  const Param* begin() const { return view().data(); }
  const Param* end() const { return view().data() + size(); }

 private:
  static constexpr std::size_t kInline = 4;
  std::array<Param, kInline> inline_;
  std::size_t count_ = 0;  // used in `inline_` while `more_` is empty
  std::vector<Param> more_;
};

}  // namespace web
