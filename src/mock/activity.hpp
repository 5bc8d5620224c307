#pragma once

// The demo rows of the activity stream ("mockActivity", "flushActivity"):
// eight rows of every module and catalog, and their removal. Demo rows are
// told from real ones by their whole form (module, catalog, and how title and
// description begin), so removing them never touches a real activity whose
// title happens to mention a mock-up.

#include <cstdint>
#include <vector>

#include "dao/system_dao.hpp"
#include "mock/faker.hpp"
#include "records/project.hpp"

namespace morvane::mock {

// The forms of the eight demo rows.
const std::vector<dao::MainActivityDao::Form>& DemoActivityForms();

struct Activity {
  std::uint64_t UserId = 0;
  model::Project AddedProject;

  // Writes the eight demo rows for the user in the project (0, or an id of
  // no project: no project, with an empty name). A failed insert is logged
  // and the next row is written all the same.
  void Faker(mock::Faker& faker, std::uint64_t user_id, std::uint64_t project_id);
  // Deletes the demo rows of the project (0: of every project); the number
  // deleted goes to `rows`.
  orm::Error Flush(std::uint64_t project_id, std::int64_t* rows = nullptr) const;
};

}  // namespace morvane::mock
