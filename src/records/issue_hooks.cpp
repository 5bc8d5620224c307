// Hand-written hooks of generated records (compiled into mv_records with them). A record declared with
// `hooks: [before_create]` gets the member BeforeCreate, which the mapper calls
// before each insert of the record; its body is written here.
#include "records/issue.hpp"

namespace morvane::model {

// A new issue holds empty id lists, never absent ones, so that the record as
// the caller keeps it encodes them as [] rather than null.
orm::Error Issue::BeforeCreate(orm::Session&) {
  LabelIdArr.items();
  DependIdArr.items();
  EffectVersionIdArr.items();
  FixVersionIdArr.items();
  AssistantsIdArr.items();
  AttachmentIdArr.items();
  return {};
}

}  // namespace morvane::model
