// Hook bodies of the test records, written by hand as src/model writes those of
// the server's records.
#include "testrec/widget.hpp"

namespace morvane::testrec {

// Like the issue hook: a new widget holds an empty label list, never an absent one.
orm::Error Widget::BeforeCreate(orm::Session&) {
  LabelIds.items();
  return {};
}

}  // namespace morvane::testrec
