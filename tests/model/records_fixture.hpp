#pragma once

// A database of its own holding the tables of the issue, project, project
// dictionary, report and workflow, and project template records, opened through
// the mapper.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "orm/db.hpp"
#include "orm/json.hpp"
#include "orm/migrate.hpp"
#include "records/issue.hpp"
#include "records/project.hpp"
#include "records/project_dict.hpp"
#include "records/project_template.hpp"
#include "records/report_workflow.hpp"
#include "support/orm_db.hpp"

namespace morvane::test {

namespace m = morvane::model;

// Every table record of these groups, in declaration order.
inline std::vector<const orm::RecordMeta*> ProjectWorldTables() {
  return {
      // issues
      &m::Issue::Meta(), &m::IssueAssistant::Meta(), &m::IssueComment::Meta(), &m::IssueEffectVersion::Meta(),
      &m::IssueFixVersion::Meta(), &m::IssueFieldCustomValue::Meta(), &m::IssueFilter::Meta(),
      &m::IssueFollow::Meta(), &m::IssueLabelData::Meta(), &m::IssueMovedIssueKey::Meta(),
      &m::IssueRecycle::Meta(),
      // projects
      &m::Project::Meta(), &m::ProjectOption::Meta(), &m::ProjectExtra::Meta(), &m::ProjectGanttSetting::Meta(),
      &m::ProjectBacklogWeight::Meta(), &m::ProjectCloseWeight::Meta(), &m::ProjectSprintWeight::Meta(),
      &m::ProjectGanttWeight::Meta(), &m::ProjectBoard::Meta(), &m::ProjectBoardColumn::Meta(),
      &m::ProjectSprint::Meta(), &m::ProjectNotifyData::Meta(), &m::ProjectNotifyDataTpl::Meta(),
      &m::ProjectFile::Meta(), &m::ProjectFileCategory::Meta(), &m::ProjectExtraWorkerDay::Meta(),
      &m::ProjectHoliday::Meta(), &m::ProjectMindSetting::Meta(),
      // project dictionaries
      &m::ProjectLabel::Meta(), &m::ProjectCategoryLabel::Meta(), &m::ProjectMilestone::Meta(),
      &m::ProjectModule::Meta(), &m::ProjectVersion::Meta(), &m::ProjectPermission::Meta(),
      &m::ProjectRole::Meta(), &m::ProjectRoleRelation::Meta(), &m::ProjectUserRole::Meta(),
      &m::ProjectIssueFormTab::Meta(), &m::ProjectIssueFormLayout::Meta(), &m::ProjectCustomDictScheme::Meta(),
      &m::ProjectCustomDictAttribute::Meta(),
      // reports, statistics, workflow and automation
      &m::ProjectReport::Meta(), &m::ProjectDatasource::Meta(), &m::ProjectChart::Meta(),
      &m::ProjectDayStatistic::Meta(), &m::ProjectSprintDayStatistic::Meta(), &m::ProjectStatusFlowNode::Meta(),
      &m::ProjectStatusFlowEdge::Meta(), &m::ProjectRule::Meta(), &m::ProjectRuleTrigger::Meta(),
      &m::ProjectAutorun::Meta(), &m::ProjectAutorunLog::Meta(), &m::ProjectTriggerLog::Meta(),
      // project templates
      &m::ProjectTemplate::Meta(), &m::ProjectTemplateDisplayCategory::Meta(),
      &m::ProjectTplCategoryLabel::Meta(), &m::ProjectTplLabel::Meta(), &m::ProjectTplModule::Meta(),
      &m::ProjectTplRole::Meta(), &m::ProjectTplRoleRelation::Meta(), &m::ProjectTplFilter::Meta(),
      &m::ProjectTplWidget::Meta(),
  };
}

class RecordsTest : public OrmDatabaseTest {
 protected:
  void SetUp() override {
    OrmDatabaseTest::SetUp();
    if (HasFatalFailure() || !migrate_) return;
    orm::Error e = orm::Migrate(db(), ProjectWorldTables());
    ASSERT_FALSE(e) << e.message();
  }

  // One value of the test database, by a query of the fixture's own.
  std::string Q(const std::string& sql) { return tdb_.QueryValue(sql); }

  bool migrate_ = true;
};

// The JSON object of a record, as answers write it.
template <class T>
boost::json::object JsonOf(const T& r) {
  return orm::json::Parse(orm::json::Encode(r)).as_object();
}

// One record inserted twice: the second insert must be refused (duplicate key)
// exactly when a unique index covers the copied columns.
struct DuplicateCase {
  const char* what;
  std::function<orm::Error(orm::Db&, std::string&)> second;  // fills the text when the first insert fails
  bool refused;
};

template <class T>
DuplicateCase Dup(const char* what, const T& r, bool refused) {
  return {what,
          [r](orm::Db& db, std::string& first) -> orm::Error {
            T a = r, b = r;
            if (orm::Error e = db.Insert(a)) {
              first = e.message();
              return e;
            }
            return db.Insert(b);
          },
          refused};
}

inline void ExpectDuplicates(orm::Db& db, std::initializer_list<DuplicateCase> cases) {
  for (const auto& c : cases) {
    std::string first;
    orm::Error err = c.second(db, first);
    ASSERT_EQ(first, "") << c.what << ": the first insert failed";
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.what << ": " << err.message();
    if (c.refused) {
      EXPECT_EQ(err.server_errno(), 1062u) << c.what << ": " << err.message();
    }
  }
}

}  // namespace morvane::test
