#pragma once

// The administration's logs: the operation records that the record step
// writes for each request, and the statements that the database layer found
// slow. Both lists page from the posted page and size (20 rows below 1, at
// most 1000), take their order column from "order" and the direction from
// "sort", and name each row's user (and project) from the dictionary cache.

#include <cstdint>
#include <string>
#include <vector>

#include "records/log.hpp"
#include "records/log_slow_query.hpp"
#include "records/request/admin.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The records of the filter: user, project, the whole request path
// ("keyword"), the method and the time span, each when given. A date that
// does not read as year-month-day hours:minutes:seconds is "ParamError".
Error OperationLogs(const model::request::OperationRecordQuery& query, std::vector<model::MiddleOperationRecord>& list,
                    std::int64_t& total);
// The record with its user, project and time texts.
model::MiddleOperationRecord FormatOperationRecord(model::MiddleOperationRecord record);
// Deletes the record.
Error DeleteOperationRecord(std::uint64_t id);

// The slow statements of the filter: user and time span.
Error SlowQueries(const model::request::SlowQuery& query, std::vector<model::LogSlowQuery>& list, std::int64_t& total);

}  // namespace morvane::service
