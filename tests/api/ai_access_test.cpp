// The assistant's routes in the route table test of foreign records: another
// user's chat session and image record.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kAiAccessRows = RegisterForeign(
    "aiSessionApi and Text2ImageApi",
    [](ForeignRecords& f) {
      // A session identifier of digits, so that the rows name it as they name ids.
      const std::string bob = std::to_string(f.Bob().ID);
      f.Sql("INSERT INTO ai_chat_session (session_id, user_id, name) VALUES ('778899', " + bob + ", 'bob')");
      f.Sql("INSERT INTO ai_chat_message (session_id, user_id, role, content) VALUES ('778899', " + bob +
            ", 'user', 'hello')");
      f.Name("session", 778899);
      f.Sql("INSERT INTO ai_text2_image (user_id, prompt) VALUES (" + bob + ", 'a cat')");
      f.Name("image", f.LastId("ai_text2_image"));
    },
    {
        {"PATCH", "/api/v2/ai/session", R"({"session_id":"{session}","name":"taken"})"},
        {"DELETE", "/api/v2/ai/session/{session}", ""},
        {"GET", "/api/v2/ai/session/messages/{session}", ""},
        {"DELETE", "/api/v2/ai/text2image/image/{image}", ""},
    });

}  // namespace
}  // namespace morvane::test
