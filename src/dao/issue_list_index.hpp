#pragma once

// What keeps the issue list fast on a large project, beside the indexes of the
// issue record: the counts of each project's issues (whole and by the value of
// the columns the list filters on most) and a full-text index of every run of
// three characters of the summaries and issue numbers, for the keyword.
//
// Triggers on the issue table note every write of an issue (through the
// mapper, a raw statement, another program) in the same transaction, with one
// appended row per write (two when an update moves a counted value):
// issue_tally_change holds the counted values that a write added (1) and those
// it replaced or removed (-1), and whether the issue's runs are to be written
// again. A write appends and never waits on a counter row or writes dozens of
// runs. A background worker (StartIssueListWork) folds the changes into the
// counts, hands the issues whose runs are to be written on to
// issue_gram_change and writes their runs, in bounded steps, each one
// transaction.
//
// A count reads the folded counts plus the changes not folded yet, in one
// statement: always exactly what the issue table holds. A run is written as a
// word of the hex digits of its three characters' weights in the columns'
// collation (issue_runs, with a full-text index, and issue_run_count, how many
// issues hold each run); the keyword's rarest runs narrow the rows, and the
// issues whose runs are not written yet are read as they are; the keyword's
// own condition is then checked on every row.
//
// Both answer exactly what the statements on the issue table answer: a count
// is read only for conditions whose truth on a row depends on the counted value
// alone, compared with the same type and collation, and a text holds a keyword
// only where it holds each of the keyword's runs of weights.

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
// anything else (where the label counts do not answer). kAssigneeStatus counts
// by assignee and status together (the status as text, the assignee as number).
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
  kAssigneeStatus = 9,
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
// indexes of the issue tables, the tables of the counts and runs (one
// statement per table) and the triggers of the current kind. With `build`,
// the counts and the runs are then rebuilt from the issue table (the counts
// whatever they hold, the runs when they are not complete), and this process
// reads the counts from then on; without it the worker does that in the
// background. A rebuild is right whatever writes run meanwhile. A database
// that refuses the triggers keeps its indexes; the list then counts and
// searches without the counts and runs. `db` must not be inside a transaction
// (the rebuild runs transactions of its own).
orm::Error EnsureIssueListIndex(orm::Session& db, IssueListIndexBuild* report = nullptr, bool build = true);

// One bounded step of the background work on the process's database, in this
// order: the counts rebuilt once by this process (the first step after a
// start, or after the triggers were found missing), the runs rebuilt when they
// are not complete (in chunks of issues), then up to a few thousand changes
// folded into the counts and the runs of a few thousand issues written, or
// else, once runs enough were replaced or removed, one step of a purge of the
// full-text index of its deleted documents. True
// when it did something (another step may follow at once), false when nothing
// was left or the step failed.
bool IssueListIndexStep();
// The worker thread that runs the steps (a short sleep when idle, a longer one
// after a failure); started once by the server, stopped at its end.
void StartIssueListWork();
void StopIssueListWork();

// Whether the counts of the process's database may be read: the triggers are
// in place, this process rebuilt the counts since a start, and the counted and
// searched columns share one collation of the kind the runs follow. Checked at
// most every few seconds. Off while SetIssueListIndexUse(false) holds.
bool IssueListIndexReady();
// Forgets the last check (a database changed behind the process's back).
void ForgetIssueListIndexCheck();
// Forgets which databases this process rebuilt the counts of, as a process
// that has just started: their counts are rebuilt before they are read again.
void ForgetIssueListIndexRebuilds();
// Turns the reads of the counts and runs off and on again (tests and
// benchmarks compare the answers and times with and without them).
void SetIssueListIndexUse(bool use);
// The rows of runs replaced or removed (each a deleted document of the
// full-text index, which every search reads) after which the background work
// purges the index, in bounded steps; tests lower it.
inline constexpr std::int64_t kRunsPurgeAfter = 5000;
void SetIssueRunsPurgeAfter(std::int64_t dropped);

// The number of issues of the project whose facet value is one of `values`
// (bound as texts, compared as the issue column compares them); kAll ignores
// the values. For kAssigneeStatus the values are statuses and `assignee` the
// assignee. Checks nothing: the caller knows IssueListIndexReady().
orm::Error IssueTallyCount(std::uint64_t project_id, IssueFacet facet, const std::vector<std::string>& values,
                           std::int64_t& n, const std::string& assignee = {});

// A condition on the issue table that holds for the issues whose summary or
// number may hold the keyword: every issue that holds it satisfies it. It
// takes the issues that hold all of the keyword's rarest runs of three
// characters (read once from the full-text index as a list of ids, so that
// the page and its count read just those issues by their key), and those of
// the issues whose runs are not written yet (the writes that the background
// work has not caught up with) whose summary or number holds the keyword:
// these are read by their key in the same statement and tested as the list's
// own condition tests a row, so that only those that hold it are candidates.
// False when the runs cannot narrow the rows: the runs are not complete, a
// keyword shorter than three characters or not valid UTF-8, or whose rarest
// run is held by more than kKeywordCandidates issues, or more than
// kKeywordWaiting issues wait for their runs (reading them all by their key
// costs about what reading a project's issues does). `projects` empty means
// no issue; the caller limits the rows to the projects.
inline constexpr std::int64_t kKeywordCandidates = 4000;
inline constexpr std::int64_t kKeywordWaiting = 4000;
// The most runs of one keyword weighed for the rarest (spread over the keyword).
inline constexpr std::size_t kKeywordRunsWeighed = 12;
// The most runs of one keyword whose issues the index reads.
inline constexpr std::size_t kKeywordRunsMatched = 4;
// The list's condition that an issue's summary or number holds a keyword,
// with the columns of `alias` (none: unqualified); two parameters, each the
// keyword.
std::string IssueKeywordHolds(std::string_view alias = {});
bool IssueKeywordCandidates(std::string_view keyword, const std::vector<std::uint64_t>* projects, orm::Cond& out);

}  // namespace morvane::dao
