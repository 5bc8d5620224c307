#pragma once

// The fixture of the planning handler tests: two projects made as the API
// makes them. Ada is a member of "Own" with every project key; bob of
// "Other" likewise. Issues are stored straight; sprints, boards and columns
// are made over HTTP, as a user makes them.

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "global/database.hpp"
#include "orm/db.hpp"
#include "records/issue.hpp"
#include "support/api/api_test.hpp"

namespace morvane::test {

class PlanningApi : public ApiTest {
 protected:
  using Ids = std::vector<std::uint64_t>;

  void SetUp() override {
    ApiTest::SetUp();
    if (HasFatalFailure()) return;
    own_ = AddProject("Own", "OWN").ID;
    other_ = AddProject("Other", "OTH").ID;
    ada_ = AddUser("ada");
    bob_ = AddUser("bob");
    AddMember(ada_, own_, AllProjectKeys());
    AddMember(bob_, other_, AllProjectKeys());
    ada_token_ = SignIn("ada");
    bob_token_ = SignIn("bob");
  }

  static std::string S(std::uint64_t id) { return std::to_string(id); }
  static std::string Json(const boost::json::value& v) { return boost::json::serialize(v); }

  ApiResponse As(const std::string& token, const std::string& method, const std::string& target,
                 const boost::json::value& body = nullptr) {
    return Call(method, target, token, body.is_null() ? "" : Json(body));
  }
  ApiResponse Ada(const std::string& method, const std::string& target, const boost::json::value& body = nullptr) {
    return As(ada_token_, method, target, body);
  }

  // An issue of the project, stored straight.
  std::uint64_t Issue(std::uint64_t project, const std::string& summary, const std::string& status = "todo",
                      std::uint64_t sprint = 0) {
    model::Issue issue;
    issue.ProjectId = static_cast<std::int64_t>(project);
    issue.Summary = summary;
    issue.TypeKey = "task";
    issue.StatusKey = status;
    issue.SprintID = static_cast<std::int64_t>(sprint);
    EXPECT_FALSE(GlobalDB->Insert(issue));
    return issue.ID;
  }
  std::string Field(const std::string& table, const std::string& column, std::uint64_t id) {
    return Query("SELECT `" + column + "` FROM `" + table + "` WHERE id = " + S(id));
  }

  // A sprint made over HTTP by the member of the project.
  std::uint64_t Sprint(std::uint64_t project, const std::string& name) {
    const std::string& token = project == own_ ? ada_token_ : bob_token_;
    ApiResponse r = As(token, "POST", "/api/v2/project/sprints/" + S(project),
                       boost::json::object{{"name", name}, {"project_id", project}});
    EXPECT_EQ(r.ret(), 200) << r.body;
    return r.ret() == 200 ? r.data().at("id").to_number<std::uint64_t>() : 0;
  }

  // The ids of the stored JSON list that `sql` reads, none without a row.
  Ids StoredList(const std::string& sql) {
    const std::string text = Query(sql);
    // The parsed list outlives the loop over it.
    const boost::json::value list = boost::json::parse(text.empty() ? "[]" : text);
    Ids ids;
    for (const auto& v : list.as_array()) ids.push_back(v.to_number<std::uint64_t>());
    return ids;
  }

  static Ids IdsOf(const boost::json::value& list) {
    Ids out;
    if (!list.is_array()) return out;
    for (const auto& item : list.as_array()) out.push_back(item.at("id").to_number<std::uint64_t>());
    return out;
  }

  std::uint64_t own_ = 0, other_ = 0;
  model::User ada_, bob_;
  std::string ada_token_, bob_token_;
};

}  // namespace morvane::test
