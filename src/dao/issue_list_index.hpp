#pragma once

// What keeps the issue list fast on a large project, beside the indexes of the
// issue record: the counts of each project's issues (whole and by the value of
// the columns the list filters on most) and an index of every run of three
// characters of the summaries and issue numbers, for the keyword.
//
// Triggers on the issue table keep both, so that every write of an issue
// (through the mapper, a raw statement, another program) moves them in the same
// transaction. A write appends the changes of its counts to issue_tally_delta
// rather than changing a counter row, so that concurrent writes in one project
// never wait on each other there; a read sums the folded counts and the changes
// since, and the changes are folded into issue_tally once they are many.
//
// Both answer exactly what the statements on the issue table answer: a count
// is read only for conditions whose truth on a row depends on the counted value
// alone, compared with the same type and collation; the keyword's runs only
// narrow the rows that the keyword's own condition is then checked on.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "orm/query.hpp"

namespace morvane::dao {

// The counted values of an issue. kAll counts the project's issues; the
// labels are counted for each distinct label of an issue whose label list is
// an array of integers, and kIrregularLabels counts the issues whose list is
// anything else (where the label counts do not answer).
enum class IssueFacet : std::uint8_t {
  kAll = 0,
  kStatus = 1,
  kType = 2,
  kPriority = 3,
  kAssignee = 4,
  kSprint = 5,
  kModule = 6,
  kLabel = 7,
  kIrregularLabels = 8,
};

// The facet of an issue column compared by "=" or "in" in a condition; false
// for a column that is not counted.
bool IssueFacetOfColumn(std::string_view column, IssueFacet& out);

// What EnsureIssueListIndex did, with the time of each part.
struct IssueListIndexBuild {
  bool built = false;  // the counts and runs were rebuilt
  std::vector<std::string> applied;  // the schema statements that ran
  std::chrono::duration<double> schema{0}, counts{0}, grams{0};
};

// Brings a database to the issue list's schema: the missing columns and
// indexes of the issue tables and the tables of the counts and runs (one
// statement per table), then, unless the triggers of the current kind are in
// place with their counts built, the triggers and a rebuild of the counts and
// runs from the issue table. Meant for the installation and the start, before
// anything else writes issues: a write during the rebuild may be counted twice.
// A database that refuses the triggers keeps its indexes; the list then counts
// and searches without the counts and runs.
orm::Error EnsureIssueListIndex(orm::Session& db, IssueListIndexBuild* report = nullptr);

// Whether the counts and runs of the process's database may be read: the
// triggers are in place, the build is complete, and the counted and searched
// columns share one collation of the kind the runs follow. Checked at most
// every few seconds. Off while SetIssueListIndexUse(false) holds.
bool IssueListIndexReady();
// Forgets the last check (a database changed behind the process's back).
void ForgetIssueListIndexCheck();
// Turns the reads of the counts and runs off and on again (tests and
// benchmarks compare the answers and times with and without them).
void SetIssueListIndexUse(bool use);

// The number of issues of the project whose facet value is one of `values`
// (bound as texts, compared as the issue column compares them); kAll ignores
// the values. Checks nothing: the caller knows IssueListIndexReady().
orm::Error IssueTallyCount(std::uint64_t project_id, IssueFacet facet, const std::vector<std::string>& values,
                           std::int64_t& n);

// A condition on the issue table that holds for the issues whose summary or
// number may hold the keyword: every issue that holds it satisfies it. It
// takes the issues that hold the keyword's rarest run of three characters
// (a subquery on the runs, so that the server reads just those issues by
// their key, without a list of ids sent back and forth); the runs are weighed
// in one statement. False when the runs
// cannot narrow the rows: a keyword shorter than three characters, not valid
// UTF-8 or ending in a blank, or whose rarest run is held by more than
// kKeywordCandidates issues. `projects` limits the issues to those projects;
// null means any project.
inline constexpr std::int64_t kKeywordCandidates = 4000;
// The most runs of one keyword weighed for the rarest (spread over the keyword).
inline constexpr std::size_t kKeywordRunsWeighed = 12;
bool IssueKeywordCandidates(std::string_view keyword, const std::vector<std::uint64_t>* projects, orm::Cond& out);

}  // namespace morvane::dao
