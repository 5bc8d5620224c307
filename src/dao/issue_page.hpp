#pragma once

// The reads of a page of the issue table: the count of the page's condition
// and the window of its rows in a sort, as statements written here with the
// index hints that keep them fast on a large table. The condition comes
// rendered ("where" text and its values), as the mapper renders a condition.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orm/db.hpp"
#include "orm/query.hpp"
#include "records/issue.hpp"

namespace morvane::dao {

// The index that holds a project's issues in the order of the column, then id
// (InnoDB ends every index with the primary key): the project index for id,
// else an index on the project and the column; empty when there is none.
std::string_view IssueProjectOrderIndex(std::string_view column);

// How the reads of a table page choose their index.
//
// Within one project they go through an index that starts with the project.
// Left to itself the server often intersects the project index with another
// single-column index (status, type, priority), or walks a sort column's own
// index across all projects, and then reads every row in full: the first page
// then grows with the table, and even the count runs about twice as long as a
// plain scan. Among the project's indexes it takes the one of the sort (whose
// scan for the window reads index entries alone and stops once the window is
// read) or the one of an equal filter value (whose entries of one value are in
// the order of id too). A read of full rows that starts at a bound on the sort
// forces the index of the sort: merely allowed it, the server reads the
// project's entries by their first column alone and checks the bound on every
// full row it skips, instead of seeking to the bound within the index.
//
// Where the best index is plain, it is the only one offered: for the project
// alone, the index of the sort; for one column equal to one value under the
// order of id, the index of that column. For any other condition on one
// column alone (a range, a list of values) the best is one of two, the
// column's index (for a few matches) or the sort's (for many): just those two
// are offered. Offered all of them, the server
// weighs each one against the project's range in every statement (on a large
// table longer than reading the page) and, for one equal value, often walks the
// project index and reads every row it skips in full.
//
// When a keyword's runs have narrowed the rows to those of one run, the reads
// take just those rows by their key, and the key is the one index offered:
// offered the others too, the server weighs each against the project's range
// first, for nothing.
//
// Without the kept counts and runs (dao/issue_list_index.hpp) the reads keep to
// the index of the sort alone.
struct IssueIndexChoice {
  bool in_project = false;
  bool any_project_index = false;
  bool by_ids = false;
  std::string_view only;  // the one index offered, when it is plain
  std::string_view also;  // with `only`, the other one offered, when two are

  // The index hint of a read in the order of the column (" USE INDEX (...)"),
  // forced with `force`; empty when none is given.
  std::string Hint(std::string_view order_column, bool force) const;
};

// The count is held in the near cache: paging through a list counts the
// same rows again and again, and each count walks every match.
orm::Error CountIssuePage(const std::string& where, const std::vector<orm::Value>& args, const IssueIndexChoice& choice,
                          std::int64_t& total);

// The window in the order of the sort column (a field of the issue), then id,
// in the sort's direction ("asc" or "desc"). The ids of the window are read
// first (a derived table that sorts and skips ids alone, from the index where
// it can), then the full rows of just those ids: read at once, the server
// would read every skipped row in full, OFFSET of them for a far page. The
// derived table carries the sort value too, so that the rows are put in order
// by the derived table's own columns: ordered by the issue's column, the
// server would first copy the joined rows, texts and all, into a temporary
// table on disk. The first page skips nothing and reads its rows at once.
//
// Where the sort allows it (KeyedSort), the start of a window read at an
// offset is remembered, and the next read of that window takes its rows at
// once from the start on: the index scan begins at the start's entry instead
// of walking the OFFSET entries before it. While the table is not written,
// the rows from the first row of a window on, in the same order and under
// the same condition, are that window; a write made here drops the start, and
// one made elsewhere moves the window for at most the near lifetime, as it
// leaves the count behind for as long. The rows are always read fresh.
orm::Error ReadIssueWindow(const orm::FieldMeta& field, const std::string& where, const std::vector<orm::Value>& args,
                           const orm::Sort& sort, const IssueIndexChoice& choice, std::int64_t limit,
                           std::int64_t offset, std::vector<model::Issue>& rows);

}  // namespace morvane::dao
