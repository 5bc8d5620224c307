// Drag-and-drop ordering by order weight: moves to the front, towards the
// front and towards the end, no-ops, gaps closed after deletes, the template
// variant, and concurrent moves that never leave two rows with one weight.

#include "service/project/order_weight.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/project_template.hpp"
#include "service/global_db_fixture.hpp"

namespace morvane::test {
namespace {

using model::ProjectTemplateDisplayCategory;
using model::ProjectTplModule;
using service::DeleteDataForUpdateOrderWeight;
using service::DeleteDataForUpdateOrderWeightForProjectTpl;
using service::DoDrag;
using service::DoDragForProjectTpl;

class OrderWeightTest : public GlobalDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWith({&ProjectTemplateDisplayCategory::Meta(), &ProjectTplModule::Meta()}));
  }

  // Rows named by the letters of `names`, weighted 0, 1, 2, ...
  void Categories(const std::string& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      ProjectTemplateDisplayCategory c;
      c.Name = std::string(1, names[i]);
      c.OrderWeight = i;
      ASSERT_FALSE(GlobalDB->Insert(c));
      ids_[names[i]] = c.ID;
    }
  }
  void Modules(std::uint64_t tpl, const std::string& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      ProjectTplModule m;
      m.ProjectTplID = tpl;
      m.Name = std::string(1, names[i]);
      m.OrderWeight = i;
      ASSERT_FALSE(GlobalDB->Insert(m));
      ids_[names[i]] = m.ID;
    }
  }
  template <class T>
  T Row(char name) {
    T r;
    EXPECT_FALSE(orm::From<T>(*GlobalDB).Where("id = ?", ids_[name]).First(r));
    return r;
  }
  // "A0 D1 B2": the rows by weight, with their weights.
  template <class T>
  std::string Order(std::uint64_t tpl = 0) {
    std::vector<T> rows;
    orm::From<T> q(*GlobalDB);
    if (tpl) q.Where("project_tpl_id = ?", tpl);
    EXPECT_FALSE(q.Order("order_weight asc, id asc").Find(rows));
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : " ") + r.Name + std::to_string(r.OrderWeight);
    return out;
  }
  bool Drag(char moved, char target) {
    auto m = Row<ProjectTemplateDisplayCategory>(moved);
    std::uint64_t target_id = 0, target_weight = 0;
    if (target) {
      auto t = Row<ProjectTemplateDisplayCategory>(target);
      target_id = t.ID;
      target_weight = t.OrderWeight;
    }
    return DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, m.ID, m.OrderWeight, target_id, target_weight);
  }
  void Delete(char name) {
    auto row = Row<ProjectTemplateDisplayCategory>(name);
    ASSERT_FALSE(orm::From<ProjectTemplateDisplayCategory>(*GlobalDB).Where("id = ?", row.ID).Delete());
    DeleteDataForUpdateOrderWeight(*GlobalDB, ProjectTemplateDisplayCategory{}, row.ID, row.OrderWeight);
  }

  std::map<char, std::uint64_t> ids_;
};

TEST_F(OrderWeightTest, MovesKeepOneSequenceWithoutGaps) {
  struct Case {
    char moved, target;  // target 0: to the front
    bool changed;
    const char* order;
  } cases[] = {
      {'D', 'A', true, "A0 D1 B2 C3 E4"},   // towards the front: follows the target
      {'B', 'D', true, "A0 C1 D2 B3 E4"},   // towards the end: the target moves forward
      {'E', 0, true, "E0 A1 B2 C3 D4"},     // no target: first
      {'A', 0, true, "A0 B1 C2 D3 E4"},     // already first: stays first
      {'E', 'D', true, "A0 B1 C2 D3 E4"},   // already after the target: put back in its place
      {'C', 'C', false, "A0 B1 C2 D3 E4"},  // onto itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.moved) + " after " + (c.target ? std::string(1, c.target) : "nothing"));
    ASSERT_FALSE(orm::From<ProjectTemplateDisplayCategory>(*GlobalDB).Where("id > ?", 0).Delete());
    ids_.clear();
    Categories("ABCDE");
    EXPECT_EQ(Drag(c.moved, c.target), c.changed);
    EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), c.order);
  }
}

TEST_F(OrderWeightTest, DeletesCloseTheGapAndLaterMovesStayWhole) {
  Categories("ABCD");
  Delete('C');
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A0 B1 D2");
  EXPECT_TRUE(Drag('D', 0));
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "D0 A1 B2");
  Delete('D');
  EXPECT_TRUE(Drag('A', 'B'));
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "B0 A1");
  // A stale weight from the caller does not matter: the stored ones decide.
  auto b = Row<ProjectTemplateDisplayCategory>('B');
  auto a = Row<ProjectTemplateDisplayCategory>('A');
  EXPECT_TRUE(DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, b.ID, 7, a.ID, 7));
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A0 B1");
}

TEST_F(OrderWeightTest, RepeatedWeightsAreRenumberedFirstAndGapsKept) {
  for (auto [name, weight] : {std::pair{"A", 3}, {"B", 3}, {"C", 9}}) {
    ProjectTemplateDisplayCategory c;
    c.Name = name;
    c.OrderWeight = weight;
    ASSERT_FALSE(GlobalDB->Insert(c));
    ids_[name[0]] = c.ID;
  }
  // 3, 3, 9 is renumbered 3, 4, 5 first.
  EXPECT_TRUE(Drag('C', 'A'));
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A3 C4 B5");
  // A missing row changes nothing.
  EXPECT_FALSE(DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, 999, 0, 0, 0));
  EXPECT_FALSE(DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, ids_['A'], 0, 999, 1));
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A3 C4 B5");
}

TEST_F(OrderWeightTest, AListNumberedFromOneStaysSo) {
  for (auto [name, weight] : {std::pair{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}}) {
    ProjectTemplateDisplayCategory c;
    c.Name = name;
    c.OrderWeight = weight;
    ASSERT_FALSE(GlobalDB->Insert(c));
    ids_[name[0]] = c.ID;
  }
  EXPECT_TRUE(Drag('E', 'B'));  // 5 onto 2: 3, and 3, 4 become 4, 5
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A1 B2 E3 C4 D5");
  EXPECT_TRUE(Drag('B', 'D'));  // 2 onto 5: 5, and 3, 4, 5 become 2, 3, 4
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "A1 E2 C3 D4 B5");
  Delete('A');
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "E1 C2 D3 B4");
  EXPECT_TRUE(Drag('B', 0));  // first, at 0; the rows before it move up one
  EXPECT_EQ(Order<ProjectTemplateDisplayCategory>(), "B0 E2 C3 D4");
}

TEST_F(OrderWeightTest, TemplateVariantLeavesOtherTemplatesAlone) {
  Modules(1, "ABCD");
  Modules(2, "wxyz");
  auto d = Row<ProjectTplModule>('D');
  auto a = Row<ProjectTplModule>('A');
  EXPECT_TRUE(DoDragForProjectTpl(*GlobalDB, ProjectTplModule{}, d.ID, d.OrderWeight, a.ID, a.OrderWeight, 1));
  EXPECT_EQ(Order<ProjectTplModule>(1), "A0 D1 B2 C3");
  EXPECT_EQ(Order<ProjectTplModule>(2), "w0 x1 y2 z3");
  // A row of template 2 is not moved among the rows of template 1.
  auto z = Row<ProjectTplModule>('z');
  EXPECT_FALSE(DoDragForProjectTpl(*GlobalDB, ProjectTplModule{}, z.ID, z.OrderWeight, 0, 0, 1));
  EXPECT_EQ(Order<ProjectTplModule>(2), "w0 x1 y2 z3");

  auto b = Row<ProjectTplModule>('B');
  ASSERT_FALSE(orm::From<ProjectTplModule>(*GlobalDB).Where("id = ?", b.ID).Delete());
  DeleteDataForUpdateOrderWeightForProjectTpl(*GlobalDB, ProjectTplModule{}, b.ID, 2, 1);
  EXPECT_EQ(Order<ProjectTplModule>(1), "A0 D1 C2");
  EXPECT_EQ(Order<ProjectTplModule>(2), "w0 x1 y2 z3");
}

TEST_F(OrderWeightTest, ConcurrentMovesNeverShareAWeight) {
  const std::string names = "ABCDEFGH";
  Categories(names);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      for (int i = 0; i < 15; ++i) {
        const char moved = names[rng() % names.size()];
        const char target = rng() % 4 == 0 ? 0 : names[rng() % names.size()];
        // Stale weights on purpose: every thread passes 0.
        DoDrag(*GlobalDB, ProjectTemplateDisplayCategory{}, ids_[moved], 0, target ? ids_[target] : 0, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<ProjectTemplateDisplayCategory> rows;
  ASSERT_FALSE(orm::From<ProjectTemplateDisplayCategory>(*GlobalDB).Order("order_weight asc").Find(rows));
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].OrderWeight, i);
}

}  // namespace
}  // namespace morvane::test
