#pragma once

// A set of dictionaries held as immutable parts: for each field of a list
// record (Dict, ProjectDictArr) one part with that field's list and the field
// of the same place in the map record (DictMap, ProjectDictMap). A set is a
// tuple of shared pointers, so copying it is cheap and a reload makes a new set
// in which one part is replaced while the others are shared. Nothing in a part
// changes once it is made: a reader that holds a set reads it without a lock.

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orm/json_array.hpp"
#include "orm/json_writer.hpp"

namespace morvane::service {

// The JSON texts of a part's entries as their WriteJson writes them without
// secrets, each written on its first use and kept as long as the part: the
// entries never change, so neither do their texts. Answers that show an entry
// in many rows copy its text instead of writing it again.
class EntryTexts {
 public:
  EntryTexts() = default;
  EntryTexts(const EntryTexts&) = delete;
  EntryTexts& operator=(const EntryTexts&) = delete;

  // The text of `entry`, which must be an entry of the part that holds this.
  template <class T>
  const std::string& Of(const T& entry) const {
    std::lock_guard<std::mutex> lock(mu_);
    return Locked(entry);
  }
  // The texts of every entry of the part's map (which `map` must be), in the
  // map's order: written at the first call, then read without the lock or a
  // look-up. For answers that show a whole dictionary, as the issue views
  // show the fields, which would otherwise take the lock for every entry.
  template <class Map>
  const std::vector<const std::string*>& InOrder(const Map& map) const {
    std::call_once(in_order_once_, [&] {
      std::lock_guard<std::mutex> lock(mu_);
      in_order_.reserve(map.size());
      for (const auto& [key, entry] : map) in_order_.push_back(&Locked(entry));
    });
    return in_order_;
  }

 private:
  template <class T>
  const std::string& Locked(const T& entry) const {
    std::unique_ptr<std::string>& text = texts_[&entry];
    if (!text) {
      auto made = std::make_unique<std::string>();
      orm::json::Writer w(*made);
      WriteJson(w, entry, orm::json::Options{});
      text = std::move(made);
    }
    return *text;
  }

  mutable std::mutex mu_;
  mutable std::unordered_map<const void*, std::unique_ptr<std::string>> texts_;
  mutable std::once_flag in_order_once_;
  mutable std::vector<const std::string*> in_order_;
};

template <class Lists, class Maps>
class PartSet {
  using ListMembers = boost::describe::describe_members<Lists, boost::describe::mod_public>;
  using MapMembers = boost::describe::describe_members<Maps, boost::describe::mod_public>;

 public:
  static constexpr std::size_t kSize = boost::mp11::mp_size<ListMembers>::value;
  static_assert(kSize == boost::mp11::mp_size<MapMembers>::value, "the list and map records differ");

  template <std::size_t I>
  using ListType = std::remove_cvref_t<decltype(std::declval<Lists&>().*boost::mp11::mp_at_c<ListMembers, I>::pointer)>;
  template <std::size_t I>
  using MapType = std::remove_cvref_t<decltype(std::declval<Maps&>().*boost::mp11::mp_at_c<MapMembers, I>::pointer)>;

  // One dictionary: its list, its map, the number of the load that made it
  // (0 before the first load) and the texts of the map's entries.
  template <std::size_t I>
  struct Part {
    static constexpr std::size_t kIndex = I;
    ListType<I> list{};
    MapType<I> map{};
    std::uint64_t load = 0;
    EntryTexts texts;
  };

  // The place of a field of the list record or of the map record.
  template <auto Member>
  static constexpr std::size_t IndexOf() {
    std::size_t found = kSize;
    std::size_t i = 0;
    auto look = [&](auto d) {
      if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, decltype(Member)>) {
        if (d.pointer == Member) found = i;
      }
      ++i;
    };
    boost::mp11::mp_for_each<ListMembers>(look);
    i = 0;
    boost::mp11::mp_for_each<MapMembers>(look);
    return found;
  }

  PartSet() : PartSet(std::make_index_sequence<kSize>{}) {}

  template <std::size_t I>
  const Part<I>& At() const {
    return *std::get<I>(parts_);
  }
  // The part of a field: set.Get<&Dict::Users>().map
  template <auto Member>
  const auto& Get() const {
    constexpr std::size_t I = IndexOf<Member>();
    static_assert(I < kSize, "not a field of the list or the map record");
    return At<I>();
  }

  // A copy of this set with part I replaced.
  template <std::size_t I>
  PartSet With(std::shared_ptr<const Part<I>> part) const {
    PartSet out = *this;
    std::get<I>(out.parts_) = std::move(part);
    return out;
  }

  // The whole list record and the whole map record (copies).
  Lists ToLists() const {
    Lists out;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kSize>>([&](auto I) {
      out.*boost::mp11::mp_at_c<ListMembers, I>::pointer = At<I>().list;
    });
    return out;
  }
  Maps ToMaps() const {
    Maps out;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kSize>>([&](auto I) {
      out.*boost::mp11::mp_at_c<MapMembers, I>::pointer = At<I>().map;
    });
    return out;
  }

 private:
  template <std::size_t... I>
  static auto TupleOf(std::index_sequence<I...>) -> std::tuple<std::shared_ptr<const Part<I>>...>;

  template <std::size_t... I>
  explicit PartSet(std::index_sequence<I...>) : parts_(Empty<I>()...) {}

  template <std::size_t I>
  static std::shared_ptr<const Part<I>> Empty() {
    static const std::shared_ptr<const Part<I>> empty = std::make_shared<const Part<I>>();
    return empty;
  }

  decltype(TupleOf(std::make_index_sequence<kSize>{})) parts_;
};

}  // namespace morvane::service
