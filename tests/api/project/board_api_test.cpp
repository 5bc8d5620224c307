// Kanban boards and their columns over HTTP: the boards of a project, a
// board with its columns and their issues, columns placed beside a column of
// the same board only, card moves that follow the strict status flow, the
// column order numbered whole, and a board deleted with its columns.

#include <gtest/gtest.h>

#include "api/planning_fixture.hpp"

namespace morvane::test {
namespace {

// Makes boards and columns through the API and checks each change twice where it matters, in the
// answer and in the stored rows. Board and AddColumn pick the token of the member who belongs to
// the given project, so a test can set up data on both sides and then act as Ada. Board and Column
// expect success and return the new id, while AddColumn returns the whole answer for tests that
// expect a refusal. Refusals are told apart mostly by message, since several of them carry no
// other check.
class BoardApi : public PlanningApi {
 protected:
  std::uint64_t Board(std::uint64_t project, const std::string& name, const std::string& range_type = "all",
                      const std::string& range_data = "") {
    // Bob signs for every project other than own_, as he is a member of other_ only; a third
    // project would need its own token here.
    const std::string& token = project == own_ ? ada_token_ : bob_token_;
    ApiResponse r = As(token, "POST", "/api/v2/boards/" + S(project),
                       {{"name", name}, {"project_id", project}, {"range_type", range_type}, {"range_data", range_data}});
    EXPECT_EQ(r.ret(), 200) << r.body;
    // A failed request is reported by the expectation above, but the test goes on with id 0, so
    // later failures can follow from this one.
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  // Returns the answer unchecked, so the same call serves accepted and refused columns. With the
  // defaults it sends on_column_id 0 and an empty direction, which places the column beside no
  // other.
  ApiResponse AddColumn(std::uint64_t project, std::uint64_t board, const std::string& name,
                        const std::string& filter = "", std::uint64_t beside = 0, const std::string& direction = "") {
    const std::string& token = project == own_ ? ada_token_ : bob_token_;
    // The board id goes into the path and the body alike, while the project goes into the query.
    // An empty filter is sent as the text of an empty JSON list, because the field holds JSON
    // inside a string.
    return As(token, "POST", "/api/v2/column/" + S(board) + "?project_id=" + S(project),
              {{"name", name},
               {"board_id", board},
               {"filter", filter.empty() ? "[]" : filter},
               {"order_by", "id"},
               {"sort", "asc"},
               {"on_column_id", beside},
               {"direction", direction}});
  }
  std::uint64_t Column(std::uint64_t project, std::uint64_t board, const std::string& name,
                       const std::string& filter = "", std::uint64_t beside = 0, const std::string& direction = "") {
    ApiResponse r = AddColumn(project, board, name, filter, beside, direction);
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }
  std::string P() { return "?project_id=" + S(own_); }
  // Builds the text of a column filter with one condition. Status("done") asks for issues whose
  // status_key equals done; the key is put in unescaped, so it must not contain quotes or
  // backslashes.
  static std::string Status(const std::string& key) {
    return R"([{"logic":"and","name":"status_key","operator":"=","value":")" + key + R"(","group":[]}])";
  }
};

TEST_F(BoardApi, BoardsAreMadeChangedAndDeletedWithTheirColumns) {
  const std::uint64_t first = Board(own_, "First");
  ApiResponse got = Ada("GET", "/api/v2/board/" + S(first) + P());
  ASSERT_EQ(got.ret(), 200) << got.body;
  // Flags that were not given are stored as "no".
  for (const char* flag : {"is_filter_backlog", "is_filter_closed", "is_default"}) EXPECT_EQ(got.data().at(flag), 2);
  // The name is taken within the same project, and the refusal is read from the message alone.
  EXPECT_EQ(Ada("POST", "/api/v2/boards/" + S(own_), {{"name", "First"}, {"project_id", own_}, {"range_type", "all"}})
                .msg(),
            "The name already exists");
  // The path names Ada's project but the body names Bob's, so a project id in the body that she
  // has no access to is refused as well.
  EXPECT_EQ(Ada("POST", "/api/v2/boards/" + S(own_), {{"name", "X"}, {"project_id", other_}, {"range_type", "all"}})
                .msg(),
            "You are not signed in or your session has expired");
  // The body lacks range_type, which the request needs; that is why Board fills it in by default.
  EXPECT_EQ(Ada("POST", "/api/v2/boards/" + S(own_), {{"name", "X"}, {"project_id", own_}}).ret(), 104);

  const std::uint64_t second = Board(own_, "Second");
  // This board is also called First, and Board expects success, so names are unique within a
  // project and not across projects.
  const std::uint64_t theirs = Board(other_, "First");
  Ids listed = IdsOf(Ada("GET", "/api/v2/boards/" + S(own_)).data());
  // Searching for single ids leaves room for other boards in the list; only the presence of second
  // and the absence of theirs count.
  EXPECT_NE(std::find(listed.begin(), listed.end(), second), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), theirs), listed.end());

  // The name check of the request's project.
  EXPECT_EQ(Ada("GET", "/api/v2/board/exist/" + S(own_) + "/Second").data(), true);
  EXPECT_EQ(Ada("GET", "/api/v2/board/exist/" + S(own_) + "/Nope").data(), false);

  // One default board per project; a board keeps its own name.
  ApiResponse changed = Ada("PATCH", "/api/v2/board/" + S(first) + P(), {{"name", "First"}, {"is_default", 1}});
  ASSERT_EQ(changed.ret(), 200) << changed.body;
  // The answer holds just the fields that were sent, not the whole board.
  EXPECT_EQ(changed.data(), (boost::json::value{{"name", "First"}, {"is_default", 1}}));
  // The flag is sent as text this time, and "1" must work like the number 1. First was made the
  // default just before, so this change also has to take the flag away from it.
  ASSERT_EQ(Ada("PATCH", "/api/v2/board/" + S(second) + P(), {{"is_default", "1"}}).ret(), 200);
  // GROUP_CONCAT joins the ids of all default boards with commas, so equality with one id proves
  // that no second default is left.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(id) FROM project_board WHERE is_default = 1 AND project_id = " + S(own_)),
            S(second));
  EXPECT_EQ(Ada("PATCH", "/api/v2/board/" + S(second) + P(), {{"name", "First"}}).msg(), "The name already exists");
  // A field the board does not know is dropped without an error, and the answer is an empty
  // object.
  EXPECT_EQ(Ada("PATCH", "/api/v2/board/" + S(second) + P(), {{"unknown", 1}}).data(), boost::json::object());
  // Reading a board of another project gives an empty record with id 0 instead of an error
  // message.
  EXPECT_EQ(Ada("GET", "/api/v2/board/" + S(theirs) + P()).data().at("id"), 0);

  // Deleting the board takes its columns along, in one transaction.
  Column(own_, first, "Todo");
  Column(own_, first, "Done");
  // A column on the second board shows that the delete is limited to the columns of the deleted
  // board.
  const std::uint64_t kept = Column(own_, second, "Kept");
  ApiResponse gone = Ada("DELETE", "/api/v2/board/" + S(first) + P());
  EXPECT_EQ(gone.msg(), "ok");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_board_column WHERE board_id = " + S(first)), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_board_column WHERE id = " + S(kept)), "1");
  EXPECT_EQ(Ada("DELETE", "/api/v2/board/" + S(first) + P()).msg(), "The data was not found");
  // Bob's board gets the same message as the board that is already gone, so the answer does not
  // tell whether it exists.
  EXPECT_EQ(Ada("DELETE", "/api/v2/board/" + S(theirs) + P()).msg(), "The data was not found");
}

TEST_F(BoardApi, ColumnsArePlacedOnlyBesideColumnsOfTheirBoard) {
  const std::uint64_t board = Board(own_, "B");
  const std::uint64_t other_board = Board(own_, "Elsewhere");
  const std::uint64_t a = Column(own_, board, "A"), b = Column(own_, board, "B");
  const std::uint64_t beside = Column(own_, other_board, "Beside");
  // Placed left of b, the new column lands between the two existing ones: a, b becomes a, doing,
  // b.
  const std::uint64_t doing = Column(own_, board, "Doing", "", b, "left");
  EXPECT_EQ(IdsOf(Ada("GET", "/api/v2/board/columns/" + S(board) + P()).data()), (Ids{a, doing, b}));

  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and allows further text after it.
  EXPECT_EQ(AddColumn(own_, board, "Z", "", beside, "left").msg().rfind("Invalid parameter", 0), 0u);
  EXPECT_EQ(AddColumn(own_, board, "A").msg(), "Server error: The name already exists");
  // The board is made by Bob in his project, then Ada tries to add a column to it under her own
  // project id.
  EXPECT_EQ(AddColumn(own_, Board(other_, "T"), "Z").msg(), "The data was not found");
  // Two of the refused requests used the name Z, so a count of 0 shows that neither left a row
  // behind.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM project_board_column WHERE name = 'Z'"), "0");

  // The order is numbered whole: the columns left out follow the listed ones.
  ASSERT_EQ(Ada("PUT", "/api/v2/column/weight/" + S(board) + P(), {{"id_arr", {b}}}).ret(), 200);
  // Only b was listed, so it comes first, and a and doing follow in the order they had before.
  EXPECT_EQ(IdsOf(Ada("GET", "/api/v2/board/columns/" + S(board) + P()).data()), (Ids{b, a, doing}));
  // Weights fall by one from 10000, the highest being the first column: b has 10000, a 9999 and
  // doing 9998.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(order_weight ORDER BY order_weight DESC) FROM project_board_column "
                  "WHERE board_id = " + S(board)),
            "10000,9999,9998");
  EXPECT_EQ(Ada("PUT", "/api/v2/column/weight/" + S(board) + P(), {{"id_arr", {a, beside}}}).msg(),
            "Invalid parameter");
  // The refused list had a in first place, which would have given it 10000. The old 9999 shows
  // that nothing was written before the foreign column was found.
  EXPECT_EQ(Field("project_board_column", "order_weight", a), "9999");

  // Changes of a column; its name is unique on its board.
  EXPECT_EQ(Ada("PATCH", "/api/v2/column/" + S(a) + P(), {{"name", "B"}}).msg(), "The name already exists");
  // Beside is already the name of a column on the other board, which does not count here. The
  // board_id is left out of the answer and of the change, so a column cannot be moved to another
  // board this way.
  EXPECT_EQ(Ada("PATCH", "/api/v2/column/" + S(a) + P(), {{"name", "Beside"}, {"board_id", other_board}}).data(),
            (boost::json::value{{"name", "Beside"}}));
  EXPECT_EQ(Field("project_board_column", "board_id", a), S(board));
  EXPECT_EQ(Ada("GET", "/api/v2/column/" + S(a) + P()).data().at("name"), "Beside");
  EXPECT_EQ(Ada("DELETE", "/api/v2/column/" + S(a) + P()).msg(), "ok");
  // A deleted column reads as a record with id 0, just as a board of another project does above.
  EXPECT_EQ(Ada("GET", "/api/v2/column/" + S(a) + P()).data().at("id"), 0);
}

TEST_F(BoardApi, ABoardShowsEachColumnsIssuesAndCardsMoveByTheFlow) {
  const std::uint64_t todo_issue = Issue(own_, "to do", "not_start");
  const std::uint64_t done_issue = Issue(own_, "done", "done");
  Issue(other_, "theirs", "not_start");
  const std::uint64_t board = Board(own_, "Flow");
  const std::uint64_t todo = Column(own_, board, "Todo", Status("not_start"));
  const std::uint64_t done = Column(own_, board, "Done", Status("done"));

  ApiResponse whole = Ada("GET", "/api/v2/board/columns/issues/" + S(board) + P());
  ASSERT_EQ(whole.ret(), 200) << whole.body;
  const auto& columns = whole.data().at("columns").as_array();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(IdsOf(columns[0].at("issues")), (Ids{todo_issue}));
  EXPECT_EQ(IdsOf(columns[1].at("issues")), (Ids{done_issue}));
  EXPECT_EQ(IdsOf(Ada("GET", "/api/v2/column/issues/" + S(done) + P()).data()), (Ids{done_issue}));

  // Sends a card move as Ada: the target column, the issue, and the field change that goes with
  // it. The status is passed separately and is not derived from the column's filter.
  auto move = [&](std::uint64_t column, std::uint64_t issue, const std::string& status) {
    return Ada("POST", "/api/v2/column/move/issue" + P(),
               {{"column_id", column},
                {"issue_id", issue},
                {"params", boost::json::array{{{"field", "status_key"}, {"value", status}}}}});
  };
  ASSERT_EQ(move(done, todo_issue, "done").ret(), 200);
  EXPECT_EQ(Field("issue", "status_key", todo_issue), "done");

  // With the strict flow on, a move the flow does not allow is refused.
  Sql("UPDATE project_option SET is_strict_status_flow = 1 WHERE project_id = " + S(own_));
  // Without any edge the strict flow allows no change of status, so the move from done back to
  // not_start must fail.
  Sql("DELETE FROM project_status_flow_edge WHERE project_id = " + S(own_));
  ApiResponse refused = move(todo, todo_issue, "not_start");
  EXPECT_EQ(refused.ret(), 500);
  EXPECT_EQ(Field("issue", "status_key", todo_issue), "done");

  const std::uint64_t theirs = Issue(other_, "theirs too");
  EXPECT_EQ(move(done, theirs, "done").msg(), "Server error: Invalid parameter");
  EXPECT_EQ(Field("issue", "status_key", theirs), "todo");
}

}  // namespace
}  // namespace morvane::test
