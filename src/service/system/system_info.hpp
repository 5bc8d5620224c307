#pragma once

// The administration's system page: the processor, memory and disk use of
// this machine as the kernel reports them, and the program's, host's and
// database's facts. The database password is never part of it.

#include "records/response/account.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The processor use over one second (the call blocks that long) and the
// memory in use; a figure that cannot be read fails the whole answer.
Error CpuMemoryInfo(response::CpuMemoryInfo& out);
// The same, with the disk of "/", the program, the host and the database.
Error SystemInfo(response::SystemInfo& out);

}  // namespace morvane::service
