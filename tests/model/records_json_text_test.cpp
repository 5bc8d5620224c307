// Every record's JSON text written straight by its WriteJson is the text of
// its boost::json value (ToJson) serialized, byte for byte: for default
// records, for records whose every field is filled (nested records, lists,
// maps, optionals, JSON columns, any-valued fields, text that needs escapes),
// for records whose containers are present but empty, for records with every
// other member left at its zero value (the members left out when empty change
// the separators), and for records whose numbers and dates take the most text
// they can, with the room of the string ending at every place of the text, so
// that a record that reserves too little for its bounded members is caught),
// with and without the secrets.

#include <gtest/gtest.h>

#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/parse.hpp>
#include <boost/mp11/algorithm.hpp>

#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "orm/json.hpp"
#include "orm/shared_record.hpp"
#include "records/all.hpp"

namespace morvane::modeltest_json_text {
namespace {

namespace oj = ::morvane::orm::json;

// kOddMembers and kEvenMembers fill every other member of each record, from
// the first or the second on, the rest as kFull; kWidest fills numbers and
// dates with the values that take the most text, strings with nothing and
// containers present but empty.
enum class Mode { kFull, kEmptyPresent, kOddMembers, kEvenMembers, kWidest };

template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<orm::Shared<T>> : std::true_type {};

template <class T>
void Fill(T& v, Mode mode, int depth);

template <class T>
void FillRecord(T& v, Mode mode, int depth) {
  namespace d = boost::describe;
  // The place of the member among the record's own: for every other member.
  int place = 0;
  const bool alternate = mode == Mode::kOddMembers || mode == Mode::kEvenMembers;
  const int skip = mode == Mode::kOddMembers ? 1 : 0;
  boost::mp11::mp_for_each<d::describe_bases<T, d::mod_any_access>>(
      [&](auto base) { Fill(static_cast<typename decltype(base)::type&>(v), mode, depth); });
  boost::mp11::mp_for_each<d::describe_members<T, d::mod_any_access>>([&](auto member) {
    if (!alternate || place++ % 2 != skip) Fill(v.*member.pointer, mode, depth);
  });
}

// A value that is not the zero value of its type, or an empty container that
// is present; lists and nested records stop three levels down, so that
// records that hold themselves (trees) end.
template <class T>
void Fill(T& v, Mode mode, int depth) {
  const bool widest = mode == Mode::kWidest;
  const bool full = mode == Mode::kFull || mode == Mode::kOddMembers || mode == Mode::kEvenMembers;
  if constexpr (std::is_same_v<T, bool>) {
    v = full;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    v = widest ? std::numeric_limits<T>::min() : full ? static_cast<T>(-100 - depth) : T{};
  } else if constexpr (std::is_integral_v<T>) {
    v = widest ? std::numeric_limits<T>::max() : full ? static_cast<T>(200 + depth) : T{};
  } else if constexpr (std::is_floating_point_v<T>) {
    v = full ? static_cast<T>(depth % 2 ? 3.0 : 0.125) : T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = full ? "q\"b\\s/\n\t\x01\x1f\x7f é" + std::to_string(depth) : "";
  } else if constexpr (std::is_same_v<T, orm::DateTime>) {
    // The widest: a year of six digits and a sign.
    v = widest ? orm::DateTime::FromUnix(-31556952000000) : full ? orm::DateTime::FromUnix(1700000000 + depth) : orm::DateTime{};
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    v = full ? boost::json::parse(R"({"k":[1,-2,2.0,0.5,1e30,"s\n",null,true],"e":{}})") : boost::json::value();
  } else if constexpr (oj::JsonColumn<T>) {
    auto& items = v.items();  // present
    if (full && depth < 3) {
      Fill(items.emplace_back(), mode, depth + 1);
      Fill(items.emplace_back(), mode, depth + 2);
    }
  } else if constexpr (oj::IsVector<T>::value) {
    if (full && depth < 3) {
      Fill(v.emplace_back(), mode, depth + 1);
      Fill(v.emplace_back(), mode, depth + 2);
    }
  } else if constexpr (oj::IsOptional<T>::value) {
    if (depth < 3) Fill(v.emplace(), mode, depth + 1);
  } else if constexpr (oj::IsMap<T>::value) {
    if (full && depth < 3) {
      Fill(v["b\"key"], mode, depth + 1);
      Fill(v["a"], mode, depth + 2);
    }
  } else if constexpr (IsShared<T>::value) {
    // Filled as its record; a text written beside it is checked where such
    // fields are made.
    typename T::element_type record{};
    Fill(record, mode, depth);
    v = std::move(record);
  } else if constexpr (oj::Record<T>) {
    FillRecord(v, mode, depth);
  }
  // Other types (maps by number) belong to fields without a JSON form.
}

template <class R>
void ExpectSameText(const R& r, const char* name, const char* what) {
  for (bool secrets : {false, true}) {
    const oj::Options o{.secrets = secrets};
    std::string tree = oj::Serialize(oj::Put(r, o));
    std::string text = oj::Text(r, o);
    EXPECT_EQ(text, tree) << name << " " << what << (secrets ? " with secrets" : "");
  }
}

TEST(RecordsJsonText, EveryRecordWritesTheTextOfItsValue) {
  int records = 0;
  model::ForEachJsonRecord([&](auto type, const char* name) {
    using R = typename decltype(type)::type;
    ++records;
    ExpectSameText(R{}, name, "default");
    R full{};
    Fill(full, Mode::kFull, 0);
    ExpectSameText(full, name, "filled");
    R empty{};
    Fill(empty, Mode::kEmptyPresent, 0);
    ExpectSameText(empty, name, "empty but present");
  });
  EXPECT_GT(records, 100);
}

TEST(RecordsJsonText, EveryOtherMemberLeftAtZero) {
  model::ForEachJsonRecord([&](auto type, const char* name) {
    using R = typename decltype(type)::type;
    for (Mode mode : {Mode::kOddMembers, Mode::kEvenMembers}) {
      R r{};
      Fill(r, mode, 0);
      ExpectSameText(r, name, mode == Mode::kOddMembers ? "odd members" : "even members");
    }
  });
}

TEST(RecordsJsonText, WidestValuesWhereTheRoomEnds) {
  model::ForEachJsonRecord([&](auto type, const char* name) {
    using R = typename decltype(type)::type;
    R r{};
    Fill(r, Mode::kWidest, 0);
    const std::string want = oj::Serialize(oj::Put(r));
    // A string of no room takes 30 bytes at its first growth: the room ends
    // at every place from there on (every 7th place of the longest texts).
    const std::size_t step = want.size() > 4096 ? 7 : 1;
    for (std::size_t room = 30; room <= want.size() + 1; room += step) {
      std::string out;
      out.reserve(room);
      {
        oj::Writer w(out);
        oj::Write(w, r);
      }
      ASSERT_EQ(out, want) << name << ", room " << room;
    }
  });
}

// The filled records reach every kind of field: the check above would pass
// trivially if the filler left them empty.
TEST(RecordsJsonText, FilledRecordsCarryEscapesNestingAndNumbers) {
  model::Issue issue{};
  Fill(issue, Mode::kFull, 0);
  std::string text = oj::Text(issue);
  EXPECT_NE(text.find(R"(q\"b\\s/\n\t\u0001\u001f)"), std::string::npos) << text;
  EXPECT_NE(text.find("2023-11-14T22:13:20Z"), std::string::npos) << text;
  EXPECT_NE(text.find("[201,202]"), std::string::npos) << text;
}

// Lists and maps of records, optionals and scalars at the top level, as the
// handlers give them.
TEST(RecordsJsonText, ContainersOfRecordsAtTheTopLevel) {
  std::vector<model::Issue> list(2);
  Fill(list[1], Mode::kFull, 0);
  EXPECT_EQ(oj::Text(list), oj::Serialize(oj::Put(list)));
  EXPECT_EQ(oj::Text(std::vector<model::Issue>{}), "[]");
  std::map<std::string, std::vector<std::uint64_t>> map{{"x", {1, 2}}, {"", {}}};
  EXPECT_EQ(oj::Text(map), oj::Serialize(oj::Put(map)));
  std::optional<model::Issue> none;
  EXPECT_EQ(oj::Text(none), "null");
  EXPECT_EQ(oj::Text(-0.0), oj::Serialize(oj::Put(-0.0)));
  EXPECT_EQ(oj::Text(1e-7), oj::Serialize(oj::Put(1e-7)));
  EXPECT_EQ(oj::Text(std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
}  // namespace morvane::modeltest_json_text
