// The member, inbox, message and plugin routes in the route table test of
// foreign records: Bob's person and his messages are foreign to Ada.

#include "support/api/route_access.hpp"

namespace morvane::test {
namespace {

const bool kPeopleAccessRows = RegisterForeign(
    "memberApi, userApi's inbox, messageApi and pluginApi",
    [](ForeignRecords& f) {
      f.Name("person", f.Bob().ID);
      f.Sql("INSERT INTO user_message (sender_user_id, sender_name, direction, receiver_user_id, title, prefix, "
            "content, detail_url, `read`, type) VALUES (0, '', 0, " +
            std::to_string(f.Bob().ID) + ", 'for bob', '', 'x', '', 1, 2)");
      f.Name("message", f.LastId("user_message"));
    },
    {
        {"GET", "/api/v2/members/{person}", ""},
        {"GET", "/api/v2/members/{person}/projects", ""},
        {"GET", "/api/v2/members/{person}/activity", ""},
        {"GET", "/api/v2/members/{person}/follow/issues", ""},
        {"GET", "/api/v2/members/{person}/assigned/issues", ""},
        {"GET", "/api/v2/members/{person}/comments", ""},
        {"GET", "/api/v2/user/messages/{message}", ""},
        {"POST", "/api/v2/user/messages/read", R"({"id_arr":[{message}]})"},
        {"GET", "/api/v2/message/list/{person}", ""},
        {"PATCH", "/api/v2/message/{message}/read", R"({"read":2})"},
        {"DELETE", "/api/v2/message/{message}", ""},
        {"DELETE", "/api/v2/plugin/{message}", ""},
    });

}  // namespace
}  // namespace morvane::test
