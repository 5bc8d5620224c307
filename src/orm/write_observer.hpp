#pragma once

// The notice of the mapper's writes, for the caches of this process.

#include <optional>
#include <string_view>

namespace morvane::orm {

// Told the table of every write statement any handle of the process ran (a
// failed one too), and once more of each table a transaction wrote when the
// transaction has ended. "" stands for any table: a schema change, a write
// whose table is not plain to see, a handle opened.
using WriteObserver = void (*)(std::string_view table);
void SetWriteObserver(WriteObserver observer);

// Whether the calling thread runs a transaction that has not ended: the
// observer is told of its tables again once it has.
bool WriteInTransaction();

// The table a statement writes: nothing for a read, "" when it may be any.
std::optional<std::string_view> WrittenTable(std::string_view sql);

}  // namespace morvane::orm
