// Status flows: the allowed next statuses as a table over one graph, the
// source status key of saved edges, the default graph and the save.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "global/database.hpp"
#include "global/redis.hpp"
#include "orm/migrate.hpp"
#include "dao/workflow_dao.hpp"
#include "orm/json.hpp"
#include "service/shared/dict_cache.hpp"
#include "service/project/status_flow.hpp"
#include "support/source_root.hpp"
#include "utils/translate.hpp"
#include "support/database.hpp"
#include "support/orm_db.hpp"
#include "service/global_db_fixture.hpp"

namespace morvane::test {
namespace {

using model::DictIssueStatus;
using model::ProjectStatusFlowEdge;
using model::ProjectStatusFlowNode;

// The weight is taken from the size before the push, so the keys get 1, 2, 3 in the order given.
std::vector<DictIssueStatus> Statuses(const std::vector<std::string>& keys) {
  std::vector<DictIssueStatus> out;
  for (const auto& k : keys) {
    DictIssueStatus s;
    s.Key = k;
    s.Name = k + " name";
    s.OrderWeight = out.size() + 1;
    out.push_back(s);
  }
  return out;
}

// The node id and the status key are separate: edges join node ids, while the answers are
// statuses.
ProjectStatusFlowNode Node(const std::string& id, const std::string& key) {
  ProjectStatusFlowNode n;
  n.ProjectID = 7;
  n.IssueTypeKey = "task";
  n.NodeId = id;
  n.StatusKey = key;
  return n;
}

ProjectStatusFlowEdge Edge(const std::string& from, const std::string& to) {
  ProjectStatusFlowEdge e;
  e.ProjectID = 7;
  e.IssueTypeKey = "task";
  e.SourceID = from;
  e.TargetID = to;
  return e;
}

std::vector<std::string> Keys(const std::vector<DictIssueStatus>& statuses) {
  std::vector<std::string> keys;
  for (const auto& s : statuses) keys.push_back(s.Key);
  return keys;
}

// Nodes in stored order done, doing, pending (so the answer follows this order,
// not the edges'); "closed" has a node but no status in the dictionary.
const std::vector<ProjectStatusFlowNode> kNodes = {Node("@start@", "@start@"), Node("7-task-done", "done"),
                                                   Node("7-task-doing", "doing"), Node("7-task-pending-3", "pending"),
                                                   Node("n-closed", "closed")};
// Deliberately uneven: doing leads to done twice, done leads back to the start, and the start
// lists pending before doing.
const std::vector<ProjectStatusFlowEdge> kEdges = {
    Edge("@start@", "7-task-pending-3"), Edge("@start@", "7-task-doing"), Edge("7-task-doing", "7-task-done"),
    Edge("7-task-doing", "7-task-pending-3"), Edge("7-task-doing", "7-task-done"), Edge("7-task-done", "@start@"),
    Edge("7-task-pending-3", "n-closed"), Edge("7-task-pending-3", "7-task-doing")};

TEST(StatusFlow, ReachableStatuses) {
  // Leaves out "closed", though a node and an edge for it exist, so that target must vanish from
  // the answer.
  const auto statuses = Statuses({"pending", "doing", "done"});
  struct Case {
    std::string from;
    std::vector<ProjectStatusFlowEdge> edges;
    std::vector<std::string> to;
  } cases[] = {
      {"", kEdges, {"doing", "pending"}},           // the start node's targets, in node order
      {"doing", kEdges, {"done", "pending"}},        // two edges to done: once
      {"done", kEdges, {}},                          // back to the start: no status
      {"pending", kEdges, {"doing"}},                // a node whose status the dictionary lacks
      {"review", kEdges, {}},                        // no node for the status
      {"doing", {}, {}},                             // nodes without edges allow nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from '" + c.from + "'");
    // For "doing" the edges name done, pending, done; walking the nodes in stored order gives
    // done, then pending, each once. For the empty key the edges name pending first, but the doing
    // node is stored earlier and so comes first.
    EXPECT_EQ(Keys(service::GetIssueStatusFlowRowsByData(kNodes, c.edges, c.from, statuses)), c.to);
  }
}

// The text "7-task-" is removed even in the middle of a cell, and so are number parts such as
// "-3": "7-task-v-1-2" becomes "v-1-2" and then "v". A cell of project 8 does not match the prefix
// and stays whole, and a cell that is just "-12" leaves nothing.
TEST(StatusFlow, EdgeSourceStatusKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"7-task-doing", "doing"},         {"7-task-doing-3", "doing"},
      {"7-task-in_review-2", "in_review"}, {"@start@", "@start@"},
      {"7-task-v-1-2", "v"},             {"x7-task-done", "xdone"},
      {"8-task-done", "8-task-done"},    {"-12", ""}, {"", ""},
  };
  for (const auto& [cell, key] : cases) EXPECT_EQ(service::EdgeSourceStatusKey(7, "task", cell), key) << cell;
}

TEST(StatusFlow, DefaultGraphPositions) {
  // Seven statuses make eight nodes with the start. The start is at y 20 and the first five
  // statuses go down the column x 200 in steps of 100, from 120 to 520. The sixth and seventh move
  // to x 400, starting at 220.
  auto nodes = service::DefaultStatusFlowNodes(7, "task", Statuses({"a", "b", "c", "d", "doing", "f", "g"}));
  std::vector<std::pair<std::int64_t, std::int64_t>> at;
  for (const auto& n : nodes) at.emplace_back(n.PositionX, n.PositionY);
  EXPECT_EQ(at, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                    {200, 20}, {200, 120}, {200, 220}, {200, 320}, {200, 420}, {200, 520}, {400, 220}, {400, 320}}));
  EXPECT_EQ(nodes[0].NodeId, "@start@");
  // Index 5 is the fifth status, as the start node takes index 0.
  EXPECT_EQ(nodes[5].NodeId, "7-task-doing");
}

class StatusFlowDbTest : public GlobalDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside OpenWith leaves just that function; this wrapper ends SetUp too, so
    // no insert runs on a database that failed to open.
    ASSERT_NO_FATAL_FAILURE(
        OpenWith({&ProjectStatusFlowNode::Meta(), &ProjectStatusFlowEdge::Meta(), &DictIssueStatus::Meta()}));
    for (auto s : Statuses({"pending", "doing", "done"})) ASSERT_FALSE(GlobalDB->Insert(s));
  }
  // The position 1,2 matches no default position, so a later read shows whether the saved place
  // was kept.
  static model::StateFlowNode Payload(const std::string& id, const std::string& key) {
    model::StateFlowNode n;
    n.ID = id;
    n.StatusKey = key;
    n.Position.X = 1;
    n.Position.Y = 2;
    return n;
  }
  static model::ProjectStateFlowConnector Connector(const std::string& from, const std::string& to) {
    model::ProjectStateFlowConnector c;
    c.ID = from + ">" + to;
    c.Source.NodeId = from;
    c.Target.NodeId = to;
    return c;
  }
};

TEST_F(StatusFlowDbTest, DefaultGraphThenSaveThenAllowedStatuses) {
  ASSERT_FALSE(service::InitProjectStatusFlow(7, "task"));
  std::vector<ProjectStatusFlowNode> nodes;
  // Four nodes: the start and the three statuses stored by SetUp.
  ASSERT_FALSE(dao::GetProjectStatusFlowNodeDao().GetsByIssueTypeKey(7, "task", nodes));
  EXPECT_EQ(nodes.size(), 4u);
  EXPECT_TRUE(service::GetProjectIssueTypeStatus(7, "task", "").empty());  // no edges yet

  // Leaves out pending and gives doing an id with a number suffix, so the save must replace the
  // default nodes and still link the edge to the right status.
  std::vector<model::StateFlowNode> payload = {Payload("@start@", "@start@"), Payload("7-task-doing-2", "doing"),
                                               Payload("7-task-done", "done")};
  ASSERT_FALSE(service::SaveIssueStateFlow(
      7, "task", payload, {Connector("@start@", "7-task-doing-2"), Connector("7-task-doing-2", "7-task-done")}));
  EXPECT_EQ(Keys(service::GetProjectIssueTypeStatus(7, "task", "")), std::vector<std::string>{"doing"});
  EXPECT_EQ(Keys(service::GetProjectIssueTypeStatus(7, "task", "doing")), std::vector<std::string>{"done"});
  EXPECT_TRUE(service::GetProjectIssueTypeStatus(7, "task", "done").empty());
  EXPECT_TRUE(service::GetProjectIssueTypeStatus(7, "bug", "").empty());
  std::vector<ProjectStatusFlowEdge> edges;
  ASSERT_FALSE(dao::GetProjectStatusFlowEdgeDao().GetsByIssueTypeKey(7, "task", edges));
  ASSERT_EQ(edges.size(), 2u);
  // Connector sets no status key, so the save has to work it out: the source cell "7-task-doing-2"
  // without prefix and number is "doing".
  EXPECT_EQ(edges[1].SourceStatusKey, "doing");

  // Two nodes of one status are refused by the unique index: the stored graph stays.
  payload.push_back(Payload("other", "done"));
  // The refused save carries no edges. That doing still leads to done therefore proves that the
  // old edges survived, so the save takes effect whole or not at all.
  EXPECT_TRUE(service::SaveIssueStateFlow(7, "task", payload, {}));
  EXPECT_EQ(Keys(service::GetProjectIssueTypeStatus(7, "task", "doing")), std::vector<std::string>{"done"});

  // A save without edges keeps the nodes and allows nothing.
  payload.pop_back();
  ASSERT_FALSE(service::SaveIssueStateFlow(7, "task", payload, {}));
  EXPECT_TRUE(service::GetProjectIssueTypeStatus(7, "task", "").empty());
  ASSERT_FALSE(dao::GetProjectStatusFlowNodeDao().GetsByIssueTypeKey(7, "task", nodes));
  // Exactly the three saved nodes, so neither the default graph nor the refused save left rows
  // behind.
  EXPECT_EQ(nodes.size(), 3u);
}

// The editor's read: an empty type gets the default graph stored, statuses
// added to the dictionary afterwards are appended (not stored), and the
// answer has the editor's JSON form.
TEST_F(StatusFlowDbTest, EditorReadMakesDefaultGraphAndAppendsNewStatuses) {
  // The start node's label is translated, so the language files must be loaded before the first
  // read.
  ASSERT_TRUE(utils::LoadLanguageFolder((SourceRoot() / "resource/lang").string()).empty());
  service::LoadDictIssueStatuses();
  response::ProjectStatusFlow flow;
  ASSERT_FALSE(service::ReadProjectStatusFlow(7, "task", "en", flow));
  ASSERT_EQ(flow.Nodes->size(), 4u);
  EXPECT_EQ((*flow.Nodes)[0].Label, "Start");
  EXPECT_EQ((*flow.Nodes)[0].Shape, "ellipse");
  EXPECT_EQ((*flow.Nodes)[2].Label, "doing name");
  // Nodes follow the status weights after the start: pending is 1, doing 2, done 3.
  EXPECT_EQ((*flow.Nodes)[2].Status.Key, "doing");
  EXPECT_TRUE(flow.Edges->empty());

  ASSERT_FALSE(service::SaveIssueStateFlow(7, "task", {Payload("@start@", "@start@"), Payload("7-task-doing", "doing")},
                                           {Connector("@start@", "7-task-doing")}));
  model::DictIssueStatus review;
  review.Key = "review";
  review.Name = "review name";
  review.OrderWeight = 4;
  ASSERT_FALSE(GlobalDB->Insert(review));
  // Loaded a second time because the dictionary read earlier was filled before review existed.
  service::LoadDictIssueStatuses();

  ASSERT_FALSE(service::ReadProjectStatusFlow(7, "task", "zh_cn", flow));
  std::vector<std::string> ids;
  // An appended node gets x 400, y 120 + 100 * j and an id ending in j + 1, where j is the
  // status's place in the dictionary: done has j 2, hence y 320 and "-3". Doing, j 1, already has
  // a node and is passed over, but its place still counts.
  for (const auto& n : *flow.Nodes) ids.push_back(n.ID + "@" + std::to_string(n.X) + "," + std::to_string(n.Y));
  // pending (j 0), done (j 2) and review (j 3) are appended right of the default columns.
  EXPECT_EQ(ids, (std::vector<std::string>{"@start@@1,2", "7-task-doing@1,2", "7-task-pending-1@400,120",
                                           "7-task-done-3@400,320", "7-task-review-4@400,420"}));
  // The language changes the start label alone; a status keeps the name from its record, as the
  // next check shows.
  EXPECT_EQ((*flow.Nodes)[0].Label, "开始");
  EXPECT_EQ((*flow.Nodes)[4].Label, "review name");
  std::vector<ProjectStatusFlowNode> stored;
  ASSERT_FALSE(dao::GetProjectStatusFlowNodeDao().GetsByIssueTypeKey(7, "task", stored));
  EXPECT_EQ(stored.size(), 2u);  // appended nodes are not stored

  // Compares the whole text, so it fixes the key order and the empty port values as well as
  // zIndex, which the edge has but the node below must not.
  EXPECT_EQ(orm::json::Encode((*flow.Edges)[0]),
            R"({"id":"@start@>7-task-doing","source":{"cell":"@start@","port":""},"source_status_key":"@start@",)"
            R"("target":{"cell":"7-task-doing","port":""},"zIndex":0})");
  std::string node = orm::json::Encode((*flow.Nodes)[1]);
  // The saved position arrives as plain x and y keys of the node, which is why no "position" key
  // may remain.
  EXPECT_NE(node.find(R"("label":"doing name","shape":"rect","x":1,"y":2,"width":100,"height":40,"attrs":{},"ports":{}})"),
            std::string::npos)
      << node;
  EXPECT_EQ(node.find("zIndex"), std::string::npos);
  EXPECT_EQ(node.find("position"), std::string::npos);
}

}  // namespace
}  // namespace morvane::test
