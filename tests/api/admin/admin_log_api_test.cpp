// The administration's logs, plugin register and system page over HTTP:
// operation records and slow statements with every filter applied (one that
// does not read is refused), plugins kept as plain records, and the
// machine's figures read from the machine.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/admin_api_fixture.hpp"
#include "global/config.hpp"
#include "utils/temp_dir.hpp"

namespace morvane::test {
namespace {

// Reads the administration's logs, plugin records and machine figures over HTTP and compares them
// with values known beforehand. The log tests insert their rows by SQL with fixed users and times,
// and Ids reduces a list answer to text such as "3,2", which checks the choice of rows and their
// order in one comparison. The plugin test goes through the routes from creation to deletion. The
// system page test fills GlobalConfig and the settings first, reloads the caches, and then holds
// the page against what /proc, statvfs and gethostname report.
class AdminLogApi : public AdminApiTest {
 protected:
  // The ids of a list's rows, joined by ",".
  static std::string Ids(const ApiResponse& r) {
    std::string out;
    // Data without a proper list gives "?", so that it cannot pass for a list with no rows, which
    // gives an empty string.
    if (!r.data().is_object() || !r.data().at("list").is_array()) return "?";
    for (const auto& row : r.data().at("list").as_array()) {
      out += (out.empty() ? "" : ",") + std::to_string(row.at("id").to_number<std::uint64_t>());
    }
    return out;
  }
};

TEST_F(AdminLogApi, OperationRecordsAreFilteredByEveryFilterTheyName) {
  model::Project p = AddProject("Logged", "LOG");
  const std::string project = std::to_string(p.ID);
  // The rows overlap on purpose: row 4's path begins with the path of rows 1 and 2, and rows 3 and
  // 4 share the project and user 77, so each filter has rows that it must leave out.
  const struct {
    int id;
    const char* method;
    const char* path;
    int user;
    bool in_project;
    const char* at;
  } rows[] = {
      {1, "GET", "/api/v2/admin/projects", 1, false, "2024-03-01 10:00:00"},
      {2, "DELETE", "/api/v2/admin/projects", 1, false, "2024-03-02 10:00:00"},
      {3, "DELETE", "/api/v2/issue/5", 77, true, "2024-03-03 10:00:00"},
      {4, "POST", "/api/v2/admin/projects/extra", 77, true, "2024-03-04 10:00:00"},
  };
  for (const auto& r : rows) {
    Sql("INSERT INTO middle_operation_record (id, ip, method, path, query, status, agent, latency, error_message, "
        "request_header, body, response_header, response, user_id, project_id, created_at) VALUES (" +
        std::to_string(r.id) + ", '127.0.0.1', '" + r.method + "', '" + r.path + "', 'q=1', 200, 'ua', 5, '', " +
        "'X-Jwt: ******', '{\"a\":1}', 'Content-Type: application/json', '{\"ret\":200}', " + std::to_string(r.user) +
        ", " + (r.in_project ? project : "0") + ", " + std::to_string(At(r.at)) + ")");
  }
  // The keyword has to equal the whole path: "/api/v2/admin/projects" finds 2 and 1 but not 4,
  // whose path goes on with "/extra", and "/api/v2/admin" finds nothing. The range from 2 March
  // 00:00 to 3 March 23:00 holds rows 3 and 2. With three rows to a page, page 2 has only row 1
  // left, and a page_size of 0 still returns all four.
  const struct {
    std::string query;
    std::string ids;
  } cases[] = {
      {"", "4,3,2,1"},
      {"?keyword=/api/v2/admin/projects", "2,1"},
      {"?keyword=/api/v2/admin", ""},
      {"?method=DELETE", "3,2"},
      {"?user_id=77", "4,3"},
      {"?project_id=" + project, "4,3"},
      {"?start_date_time=2024-03-02%2000:00:00&end_date_time=2024-03-03%2023:00:00", "3,2"},
      {"?method=DELETE&user_id=1", "2"},
      {"?order=created_at&sort=asc", "1,2,3,4"},
      {"?page=2&page_size=3", "1"},
      {"?page_size=0", "4,3,2,1"},
  };
  // For these lists "order" names the column and "sort" the direction, the reverse of the
  // scheduled-job list, where sort=name&order=asc is used.
  for (const auto& c : cases) {
    ApiResponse r = A("GET", "logs" + c.query);
    ASSERT_EQ(r.ret(), 200) << c.query << r.body;
    EXPECT_EQ(Ids(r), c.ids) << c.query;
  }
  ApiResponse all = A("GET", "logs?page_size=1");
  // The total counts all matching rows, not those on the page, which holds one.
  EXPECT_EQ(all.data().at("total"), 4);
  EXPECT_EQ(all.data().at("list").at(0).at("username"), "");  // user 77 is nobody
  EXPECT_EQ(A("GET", "logs?user_id=1").data().at("list").at(0).at("username"), kAdminName);
  ApiResponse in_project = A("GET", "logs?user_id=77");
  EXPECT_EQ(in_project.data().at("list").at(0).at("project_name"), "Logged");
  EXPECT_FALSE(in_project.data().at("list").at(0).at("created_at_text").as_string().empty());

  // A filter that does not read is refused, not dropped.
  for (const char* query : {"?user_id=abc", "?project_id=x", "?start_date_time=yesterday", "?end_date_time=2024-13-01"}) {
    // The last query looks like a date but names month 13, so the shape of the text alone must not
    // be enough to pass.
    ApiResponse r = A("GET", std::string("logs") + query);
    EXPECT_EQ(r.ret(), 500) << query << r.body;
    EXPECT_EQ(r.msg().rfind("Invalid parameter", 0), 0u) << query << r.body;
  }

  ApiResponse one = A("GET", "log/3");
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("request_header"), "X-Jwt: ******");
  EXPECT_EQ(one.data().at("response"), R"({"ret":200})");
  EXPECT_EQ(one.data().at("project_name"), "Logged");
  // Reading a missing record and deleting one answer with different messages, so the two checks
  // cannot share a text.
  EXPECT_EQ(A("GET", "log/99").msg(), "Server error:record not found");
  EXPECT_EQ(A("DELETE", "log/99").msg(), "The data was not found");
  ASSERT_EQ(A("DELETE", "log/3").ret(), 200);
  // Ids below 5 are the rows inserted above, and the ORDER BY inside GROUP_CONCAT makes the joined
  // text predictable.
  EXPECT_EQ(Query("SELECT GROUP_CONCAT(id ORDER BY id) FROM middle_operation_record WHERE id < 5"), "1,2,4");
}

TEST_F(AdminLogApi, SlowStatementsNameTheirUser) {
  // Both pairs must deduce to the same type, int and const char*, or the braced list could not
  // serve as a range.
  for (const auto& [user, at] : {std::pair{1, "2024-03-01 10:00:00"}, std::pair{7, "2024-03-05 10:00:00"}}) {
    // The words rows and sql are reserved in MySQL, hence the backticks round these two columns.
    Sql("INSERT INTO log_slow_query (user_id, file, line, `rows`, time, `sql`, elapsed, err) VALUES (" +
        std::to_string(user) + ", 'f.cpp', 3, 1, " + std::to_string(At(at)) + ", 'SELECT 1', 2.5, '')");
  }
  ApiResponse all = A("GET", "slow/query");
  ASSERT_EQ(all.ret(), 200) << all.body;
  EXPECT_EQ(all.data().at("total"), 2);
  // Without an order the newest statement comes first, so user 7's from 5 March stands before the
  // administrator's from 1 March.
  const auto& newest = all.data().at("list").at(0);
  EXPECT_EQ(newest.at("user_id"), 7);
  EXPECT_EQ(all.data().at("list").at(1).at("username"), kAdminName);
  EXPECT_EQ(all.data().at("list").at(1).at("created_at_text"), "2024-03-01 10:00:00");
  EXPECT_EQ(A("GET", "slow/query?user_id=1").data().at("total"), 1);
  EXPECT_EQ(A("GET", "slow/query?start_date_time=2024-03-02%2000:00:00").data().at("total"), 1);
  EXPECT_EQ(A("GET", "slow/query?order=user_id&sort=asc").data().at("list").at(0).at("user_id"), 1);
  EXPECT_EQ(A("GET", "slow/query?user_id=abc").ret(), 500);
}

TEST_F(AdminLogApi, PluginsAreKeptAsPlainRecords) {
  ApiResponse added = A("POST", "plugin",
                        R"({"name":"board","title":"Board","icon":"b.png","icon_type":"url","url":"/p/board","enable":1})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  const std::string id = std::to_string(added.data().at("id").to_number<std::uint64_t>());
  EXPECT_EQ(added.data().at("is_system"), 0);
  EXPECT_EQ(A("POST", "plugin", R"({"name":"board","title":"Again"})").msg(), "The name already exists");
  // What this body lacks is the title; it does have a name, "nameless".
  EXPECT_EQ(A("POST", "plugin", R"({"name":"nameless"})").msg().rfind("Invalid parameter:", 0), 0u);
  // The form field of the icon is "avatar".
  ApiResponse form = Call("POST", "/api/v2/admin/plugin", admin_, "name=wiki&title=Wiki&avatar=w.png",
                          "application/x-www-form-urlencoded");
  ASSERT_EQ(form.ret(), 200) << form.body;
  EXPECT_EQ(form.data().at("icon"), "w.png");
  const std::string wiki = std::to_string(form.data().at("id").to_number<std::uint64_t>());

  ApiResponse list = A("GET", "plugins");
  ASSERT_EQ(list.data().as_array().size(), 2u);
  EXPECT_EQ(list.data().at(0).at("name"), "wiki") << "the newest comes first";
  EXPECT_EQ(A("GET", "plugin/" + id).data().at("url"), "/p/board");
  EXPECT_EQ(A("GET", "plugin/999999").msg(), "The data was not found");

  // A change writes the whole form: the icon left out is cleared.
  ApiResponse patched = A("PATCH", "plugin/" + id, R"({"name":"board","title":"Board 2"})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  EXPECT_EQ(patched.data().at("icon"), "");
  // The record was created with a url and enable 1. Both were left out of the change as well, so
  // the stored text ends in an empty icon, an empty url and 0.
  EXPECT_EQ(Query("SELECT CONCAT_WS('|', title, icon, url, enable) FROM main_plugin WHERE id = " + id), "Board 2|||0");
  // The change above kept the record's own name and was accepted; it is another record's name that
  // is refused.
  EXPECT_EQ(A("PATCH", "plugin/" + id, R"({"name":"wiki","title":"x"})").msg(), "The name already exists");
  EXPECT_EQ(A("PATCH", "plugin/" + id, R"({"name":")" + std::string(33, 'n') + R"(","title":"x"})").ret(), 500);
  // Neither the taken name nor the one of 33 characters may have reached the row.
  EXPECT_EQ(Query("SELECT name FROM main_plugin WHERE id = " + id), "board");

  Sql("UPDATE main_plugin SET is_system = 1 WHERE id = " + wiki);
  EXPECT_EQ(A("DELETE", "plugin/" + wiki).msg(), "Built-in data cannot be changed or deleted");
  ApiResponse deleted = A("DELETE", "plugin/" + id);
  ASSERT_EQ(deleted.ret(), 200) << deleted.body;
  EXPECT_EQ(deleted.data(), 1);
  EXPECT_EQ(A("DELETE", "plugin/" + id).msg(), "The data was not found");
  // The record left is wiki, whose deletion was refused once it was marked as built-in.
  EXPECT_EQ(A("GET", "plugins").data().as_array().size(), 1u);
}

TEST_F(AdminLogApi, TheSystemPageReadsThisMachine) {
  // The page is expected to show these configured values again, apart from the password. That is a
  // distinctive text, so one search through the whole answer further down can tell whether it is
  // ever shown.
  GlobalConfig.Mysql.Username = "morvane_db_user";
  GlobalConfig.Mysql.Password = "db-password-never-shown";
  GlobalConfig.Mysql.DbName = "morvane_db";
  GlobalConfig.System.DbType = "mysql";
  GlobalConfig.System.Port = 8888;
  GlobalConfig.System.Domain = "pm.example.test";
  TempDir attachments;
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk before the page measures the folder. 1572864 bytes divided by 1048576 give the expected
  // "1.50".
  std::ofstream(attachments.path() + "/a.bin") << std::string(1572864, 'x');  // 1.5 MiB
  Sql("UPDATE main_setting SET value = '" + attachments.path() + "' WHERE `key` = 'upload_attachment_path'");
  // The settings were changed by SQL behind the program's back, so the caches are reloaded before
  // the page is asked for the attachment folder.
  ReloadCaches();

  ApiResponse figures = A("GET", "system/cpu/memory/info");
  ASSERT_EQ(figures.ret(), 200) << figures.body;
  const double cpu = figures.data().at("cpu_used_percent").to_number<double>();
  // The load differs from run to run, so only the bounds of a percentage can be checked.
  EXPECT_GE(cpu, 0);
  EXPECT_LE(cpu, 100);
  // The first line of this file holds the word MemTotal: and a figure in kB. Dividing by 1024
  // gives MiB, and the integer division drops the remainder, so the page must round down too.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t total_kb = 0;
  meminfo >> key >> total_kb;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_EQ(figures.data().at("mem_total").to_number<std::uint64_t>(), total_kb / 1024);
  EXPECT_LE(figures.data().at("mem_used").to_number<std::uint64_t>(), total_kb / 1024);

  Sql("UPDATE main_setting SET value = '' WHERE `key` = 'version'");
  ApiResponse info = A("GET", "system/info");
  ASSERT_EQ(info.ret(), 200) << info.body;
  const auto& program = info.data().at("program_info");
  EXPECT_EQ(program.at("version"), "4.0.17");
  EXPECT_EQ(program.at("actual_version"), "4.0.17");
  EXPECT_EQ(program.at("base_url"), "http://pm.example.test:8888");
  EXPECT_EQ(program.at("ws_port"), 8888);
  EXPECT_EQ(program.at("attachment_disk_used"), "1.50");
  EXPECT_TRUE(std::filesystem::exists(std::string(program.at("work_path").as_string())));
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  // f_blocks counts in units of f_frsize, so their product is the size in bytes, and 1073741824
  // turns it into whole GiB, rounded down. The cast keeps the product in 64 bits.
  EXPECT_EQ(info.data().at("disk_total").to_number<std::uint64_t>(),
            static_cast<std::uint64_t>(root.f_blocks) * root.f_frsize / 1073741824);
  // The array starts zeroed and its last byte is held back from gethostname, so the name stays
  // terminated even if it is cut off.
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  EXPECT_EQ(info.data().at("host_info").at("host_name"), host);
  EXPECT_FALSE(info.data().at("host_info").at("system_user").as_string().empty());
  const auto& db = info.data().at("db_info");
  EXPECT_EQ(db.at("user"), "morvane_db_user");
  EXPECT_EQ(db.at("db_name"), "morvane_db");
  // The expected version is asked from the same server at run time, so the test is not tied to one
  // release.
  EXPECT_EQ(db.at("version"), boost::json::value(Query("SELECT VERSION()")));
  EXPECT_EQ(info.body.find("db-password-never-shown"), std::string::npos);

  // A version held in the settings is shown as version, while actual_version keeps the program's
  // own number.
  Sql("UPDATE main_setting SET value = '4.1' WHERE `key` = 'version'");
  Sql("UPDATE main_setting SET value = 'public/attachment' WHERE `key` = 'upload_attachment_path'");
  ReloadCaches();
  ApiResponse later = A("GET", "system/info");
  EXPECT_EQ(later.data().at("program_info").at("version"), "4.1");
  EXPECT_EQ(later.data().at("program_info").at("actual_version"), "4.0.17");
  EXPECT_NE(later.data().at("program_info").at("attachment_disk_used"), "1.50") << "the folder below the program";
}

}  // namespace
}  // namespace morvane::test
