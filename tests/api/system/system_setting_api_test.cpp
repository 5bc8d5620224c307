// The settings as the browser client reads them and as the administration
// changes them, the company data, the cache, the storage profiles and the AI
// models: secrets are written, never read back.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "global/redis.hpp"
#include "support/api/api_test.hpp"
#include "support/redis.hpp"

namespace morvane::test {
namespace {

// Drives the settings, cache, storage and AI model routes over HTTP, as the plain user ada and as
// the administrator, and compares the answers with the rows in the database. Most tests plant a
// known secret, search the answers for it, and then read the table to see that it is still stored.
// Reads give a secret as empty or as "******", and posting that mask back must leave the stored
// value alone. Within a test the steps build on each other, since later checks use rows and
// settings left by earlier ones.
class SystemSettingApi : public ApiTest {
 protected:
  void SetUp() override {
    // Leaves SetUp when the base fixture failed, so that no sign-in is tried against a server that
    // did not start.
    ASSERT_NO_FATAL_FAILURE(ApiTest::SetUp());
    ada_ = AddUser("ada");
    ada_token_ = SignIn("ada");
    admin_ = SignIn(kAdminName);
  }
  // Reads the table directly, because the routes mask or blank the very values that the tests need
  // to see.
  std::string SettingOf(const std::string& key) {
    return Query("SELECT value FROM main_setting WHERE `key` = '" + key + "'");
  }
  std::string Patch(const std::string& target, const std::string& body) {
    return Call("PATCH", target, admin_, body).body;
  }

  model::User ada_;
  std::string ada_token_, admin_;
};

TEST_F(SystemSettingApi, TheClientReadsSettingsWithoutSecretsAndTheFixedLists) {
  // A known value is planted so that the search of the whole answer below has something to find.
  Sql("UPDATE main_setting SET value = 'hunter2' WHERE `key` = 'smtp_password'");
  ApiResponse mail = Get("/api/v2/setting/mail", ada_token_);
  ASSERT_EQ(mail.ret(), 200) << mail.body;
  // The key must be present and its value empty: the client learns that the setting exists, but
  // not what it holds.
  ASSERT_TRUE(mail.data().as_object().contains("smtp_password")) << mail.body;
  EXPECT_EQ(mail.data().at("smtp_password"), "");
  // Searching the raw body also catches the password if it turns up under some other key.
  EXPECT_EQ(mail.body.find("hunter2"), std::string::npos);
  // A slash inside the module name makes no difference: "ma/il" answers the same as "mail".
  EXPECT_EQ(Get("/api/v2/setting/ma/il", ada_token_).data(), mail.data());
  ApiResponse all = Get("/api/v2/setting/", ada_token_);
  // Without a module the route answers the settings of more than one module, hence more keys than
  // mail alone.
  EXPECT_GT(all.data().as_object().size(), mail.data().as_object().size());
  // An unknown module gives an empty object and not an error.
  EXPECT_EQ(Get("/api/v2/setting/nomodule", ada_token_).data(), boost::json::object());

  // Called without a token: the language can be read before anyone has signed in.
  ApiResponse language = Get("/api/v2/passport/installed/language");
  ASSERT_EQ(language.ret(), 200) << language.body;
  EXPECT_EQ(language.data(), boost::json::value(SettingOf("language")));

  Sql("UPDATE main_setting SET value = ' doc, docx ,pdf,' WHERE `key` = 'allow_upload_attachment_ext'");
  // The stored text is split at commas and each part trimmed, so " docx " becomes "docx". The
  // comma at the end yields a last, empty entry, which is kept.
  EXPECT_EQ(Get("/api/v2/allow_attachment_ext/list", ada_token_).data(),
            boost::json::parse(R"([{"label":"doc","value":"doc"},{"label":"docx","value":"docx"},)"
                               R"({"label":"pdf","value":"pdf"},{"label":"","value":""}])"));
  // A value of blanks only counts as unset and brings the built-in list of 30 extensions.
  Sql("UPDATE main_setting SET value = '  ' WHERE `key` = 'allow_upload_attachment_ext'");
  ApiResponse fallback = Get("/api/v2/allow_attachment_ext/list", ada_token_);
  ASSERT_EQ(fallback.data().as_array().size(), 30u);
  // The entries of the built-in list are not trimmed, unlike those of a stored value, so the blank
  // before "docx" stays.
  EXPECT_EQ(fallback.data().at(1).at("value"), " docx");

  ApiResponse perms = Get("/api/v2/perm/list", ada_token_);
  ASSERT_EQ(perms.data().as_array().size(), 17u);
  // Index 16 is the last of the 17 entries, so this pins the end of the list as well as its
  // length.
  EXPECT_EQ(perms.data().at(16), "PermExportExcel");

  ApiResponse zones = Get("/api/v2/timezone/list", ada_token_);
  ASSERT_EQ(zones.data().as_array().size(), 32u);
  EXPECT_EQ(zones.data().at(0).at("label"), "Frequently used");
  EXPECT_EQ(zones.data().at(0).at("children").at(0), boost::json::parse(R"({"label":"Asia/Shanghai","value":"Asia/Shanghai"})"));
  EXPECT_EQ(zones.data().at(31).at("label"), "UTC+13:00");
  // The language parameter changes the label; the test asks only that it is no longer the English
  // one.
  EXPECT_NE(Get("/api/v2/timezone/list?lang=zh_cn", ada_token_).data().at(0).at("label"), "Frequently used");
}

TEST_F(SystemSettingApi, TheAdministrationChangesSettingsAndKeepsSecretsMasked) {
  Sql("UPDATE main_setting SET value = 'hunter2' WHERE `key` = 'smtp_password'");
  // The port row is hidden here for the listing below, and it stays hidden when it is changed
  // further down.
  Sql("UPDATE main_setting SET hidden = 1 WHERE `key` = 'mail_port'");
  ApiResponse rows = Get("/api/v2/admin/setting/mail", admin_);
  ASSERT_EQ(rows.ret(), 200) << rows.body;
  // Without this flag the loop would also pass if the password row were missing from the answer.
  bool saw_password = false;
  for (const auto& row : rows.data().as_array()) {
    EXPECT_NE(row.at("key"), "mail_port") << "hidden rows are not answered";
    if (row.at("key") == "smtp_password") {
      saw_password = true;
      // The administration sees a mask where the client route gives an empty string.
      EXPECT_EQ(row.at("value"), "******");
    }
  }
  EXPECT_TRUE(saw_password);
  EXPECT_EQ(Get("/api/v2/admin/setting/mail", ada_token_).status, 401);

  // A change: the rows changed; the masked form of a secret keeps it.
  ApiResponse title = Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"title","value":"Ours"})");
  ASSERT_EQ(title.ret(), 200) << title.body;
  // The data of this answer is the number of rows changed.
  EXPECT_EQ(title.data(), 1);
  EXPECT_EQ(SettingOf("title"), "Ours");
  // An unknown key matches no row, so the count is 0.
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"no_such_key","value":"x"})").data(), 0);
  // A hidden row can still be changed, and a JSON number is accepted and stored as the text "465".
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"mail_port","value":465})").data(), 1);
  EXPECT_EQ(SettingOf("mail_port"), "465");
  // The mask is what the list shows, so a form sent back untouched posts it; the count is 0 and
  // the password stays.
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"smtp_password","value":"******"})").data(), 0);
  EXPECT_EQ(SettingOf("smtp_password"), "hunter2");
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"smtp_password","value":"new"})").data(), 1);
  EXPECT_EQ(SettingOf("smtp_password"), "new");
  // A title of 1,025 characters is refused.
  EXPECT_NE(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"title","value":")" + std::string(1025, 't') + R"("})").ret(), 200);
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/setting", admin_, R"({"key":"title"})").ret(), 500);

  // The company data: written together, the phone optional, the others required.
  ApiResponse company = Post("/api/v2/admin/system/company", admin_,
                             R"({"companyName":"Acme","companySize":"10","linkMan":"Ann"})");
  ASSERT_EQ(company.ret(), 200) << company.body;
  EXPECT_EQ(company.msg(), "ok");
  // Joining the two values checks both rows at once: "Acme" followed by "Ann".
  EXPECT_EQ(SettingOf("company") + SettingOf("company_linkman"), "AcmeAnn");
  // The contact is left out, so the whole change is refused; the name below is still "Acme" and
  // not "B", so nothing was written in part.
  EXPECT_EQ(Post("/api/v2/admin/system/company", admin_, R"({"companyName":"B","companySize":"1"})").ret(), 500);
  EXPECT_EQ(SettingOf("company"), "Acme");
}

TEST_F(SystemSettingApi, TheCacheIsShownWithoutItsPasswordAndFlushedOnlyWhenThereIsOne) {
  ApiResponse config = Get("/api/v2/admin/redis/config", admin_);
  ASSERT_EQ(config.ret(), 200) << config.body;
  EXPECT_TRUE(config.data().as_object().contains("redis_addr"));
  EXPECT_FALSE(config.data().as_object().contains("redis_password"));
  // The fixture runs without Redis: there is nothing to flush.
  ASSERT_FALSE(GlobalRedis);
  ApiResponse flush = Call("DELETE", "/api/v2/admin/redis/flush/all", admin_);
  EXPECT_EQ(flush.ret(), 500);
  EXPECT_EQ(flush.msg(), "There is no cache to flush: the server runs without Redis");

  // With Redis, its database is emptied.
  TestRedis redis;
  // A failure here leaves the test before the global client is set, so nothing has to be undone.
  ASSERT_TRUE(redis.Acquire());
  redis.Command("SET", "morvane-flush-probe", "1");
  // The client is global to the process. It is set for this one request and reset before the
  // checks, so that later tests run without Redis again.
  GlobalRedis = std::make_shared<RedisClient>(redis.addr(), "", redis.db());
  ApiResponse flushed = Call("DELETE", "/api/v2/admin/redis/flush/all", admin_);
  GlobalRedis.reset();
  EXPECT_EQ(flushed.ret(), 200) << flushed.body;
  // Asked over the test's own connection, which does not depend on the global client that was just
  // reset.
  EXPECT_EQ(redis.Command("EXISTS", "morvane-flush-probe"), "0");
}

TEST_F(SystemSettingApi, StorageProfilesNeverAnswerTheirKeys) {
  // Both keys end in "-stored", so one search of the list answer covers the two of them.
  Sql("UPDATE main_oss SET access_key = 'AK-stored', secret_key = 'SK-stored', client_token = 'T' WHERE type = 'qiniu'");
  const std::string qiniu = Query("SELECT id FROM main_oss WHERE type = 'qiniu'");
  const std::string local = Query("SELECT id FROM main_oss WHERE type = 'local'");
  ApiResponse list = Get("/api/v2/admin/storage/list", admin_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  EXPECT_EQ(list.body.find("-stored"), std::string::npos);
  ApiResponse one = Get("/api/v2/admin/storage/" + qiniu, admin_);
  ASSERT_EQ(one.ret(), 200) << one.body;
  EXPECT_EQ(one.data().at("secret_key"), "");
  EXPECT_EQ(one.data().at("access_key"), "");
  EXPECT_EQ(one.data().at("client_token"), "");
  // The flag tells that a secret key is stored without showing it.
  EXPECT_EQ(one.data().at("has_secret_key"), 1);
  EXPECT_EQ(Get("/api/v2/admin/storage/999999", admin_).msg(), "The data was not found");

  // A change without the keys, or with them empty or masked, keeps them.
  ApiResponse patched = Call("PATCH", "/api/v2/admin/storage/" + qiniu, admin_,
                             R"({"bucket":"b2","access_key":"","secret_key":"******","name":"Q"})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  // The answer holds only the fields that were applied: the empty access key and the masked secret
  // key are dropped.
  EXPECT_EQ(patched.data(), boost::json::parse(R"({"bucket":"b2","name":"Q"})"));
  // The bucket changed and both keys stayed: "b2", "AK-stored" and "SK-stored" in one string.
  EXPECT_EQ(Query("SELECT CONCAT(bucket, access_key, secret_key) FROM main_oss WHERE id = " + qiniu), "b2AK-storedSK-stored");
  ApiResponse replaced = Call("PATCH", "/api/v2/admin/storage/" + qiniu, admin_, R"({"secret_key":"SK-new"})");
  // A newly posted key is applied, but the answer gives its mask and not the value.
  EXPECT_EQ(replaced.data(), boost::json::parse(R"({"secret_key":"******"})"));
  EXPECT_EQ(Query("SELECT secret_key FROM main_oss WHERE id = " + qiniu), "SK-new");
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/storage/" + qiniu, admin_, R"({"type":"aliyun"})").msg(), "The data already exists");
  // Posting the type that the profile already has is no duplicate, so the check must leave out the
  // profile itself; the type of another profile is refused above.
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/storage/" + qiniu, admin_, R"({"type":"qiniu"})").ret(), 200);
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/storage/" + qiniu, admin_, R"({"is_public_bucket":2})").msg(),
            "The parameter is outside the allowed values");

  // A profile per type; a new one answers without its keys.
  EXPECT_EQ(Post("/api/v2/admin/storage/add", admin_, R"({"name":"x","type":"qiniu"})").msg(), "The data already exists");
  EXPECT_EQ(Post("/api/v2/admin/storage/add", admin_, R"({"name":"x","type":"mine","is_public_bucket":2})").msg(),
            "The parameter is outside the allowed values");
  ApiResponse added = Post("/api/v2/admin/storage/add", admin_, R"({"name":"x","type":"mine","secret_key":"SK-added"})");
  ASSERT_EQ(added.ret(), 200) << added.body;
  EXPECT_EQ(added.data().at("secret_key"), "");
  // The id is kept because the steps below mark this profile as used, read it and delete it.
  const std::string mine = std::to_string(added.data().at("id").as_int64());

  // Built-in and used profiles stay; others go.
  EXPECT_EQ(Call("DELETE", "/api/v2/admin/storage/" + local, admin_).msg(), "Built-in data cannot be changed or deleted");
  // A profile is in use while a setting such as document_oss_id holds its id, stored as text.
  Sql("UPDATE main_setting SET value = '" + mine + "' WHERE `key` = 'document_oss_id'");
  EXPECT_EQ(Call("DELETE", "/api/v2/admin/storage/" + mine, admin_).msg(), "This data is in use and cannot be deleted");
  EXPECT_EQ(Get("/api/v2/admin/storage/" + mine, admin_).data().at("document_is_using"), 1);
  // Clearing the setting releases the profile, and the same delete then succeeds.
  Sql("UPDATE main_setting SET value = '' WHERE `key` = 'document_oss_id'");
  EXPECT_EQ(Call("DELETE", "/api/v2/admin/storage/" + mine, admin_).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM main_oss WHERE id = " + mine), "0");
  EXPECT_EQ(Get("/api/v2/admin/storage/list", ada_token_).status, 401);
}

TEST_F(SystemSettingApi, TheUploadProfileGivesAnUploadTokenButNoKeys) {
  // An expiry of 0 lies in the past, so the first read has to sign a new token.
  Sql("UPDATE main_oss SET access_key = 'AK-stored', secret_key = 'SK-stored', bucket = 'pics', expired_at = 0 "
      "WHERE type = 'qiniu'");
  const std::string qiniu = Query("SELECT id FROM main_oss WHERE type = 'qiniu'");
  Sql("UPDATE main_setting SET value = '" + qiniu + "' WHERE `key` = 'upload_oss_id'");
  ApiResponse profile = Get("/api/v2/upload/oss", ada_token_);
  ASSERT_EQ(profile.ret(), 200) << profile.body;
  // The upload token names the access key (that is how the store finds the
  // signer); the secret key is never in the answer.
  EXPECT_EQ(profile.body.find("SK-stored"), std::string::npos);
  EXPECT_EQ(profile.data().at("access_key"), "");
  const std::string token(profile.data().at("client_token").as_string());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(token.rfind("AK-stored:", 0), 0u) << "signed with the profile's access key";
  // The new expiry is saved in the row and lies more than 80,000 seconds ahead, a little over 22
  // hours.
  EXPECT_GT(std::stoll(Query("SELECT expired_at FROM main_oss WHERE id = " + qiniu)),
            std::stoll(Query("SELECT UNIX_TIMESTAMP()")) + 80000);
  // A valid token is answered again, not renewed.
  EXPECT_EQ(Get("/api/v2/upload/oss", ada_token_).data().at("client_token"), boost::json::value(token));

  // A change needs the right to manage the system and names its profile by type.
  EXPECT_EQ(Call("PATCH", "/api/v2/upload/oss", ada_token_, R"({"type":"qiniu","bucket":"x"})").msg(),
            "You do not have permission for this operation");
  EXPECT_EQ(Call("PATCH", "/api/v2/upload/oss", admin_, R"({"bucket":"x"})").msg(), "Invalid parameter");
  EXPECT_EQ(Call("PATCH", "/api/v2/upload/oss", admin_, R"({"type":"none","bucket":"x"})").msg(), "The data was not found");
  ApiResponse kept = Call("PATCH", "/api/v2/upload/oss", admin_,
                          R"({"type":"aliyun","bucket":"docs","is_attachment_using":0,"secret_key":"SK-ali"})");
  ASSERT_EQ(kept.ret(), 200) << kept.body;
  // The secret key is stored, as the query below shows, but left out of the answer, and so is the
  // usage flag.
  EXPECT_EQ(kept.data(), boost::json::parse(R"({"type":"aliyun","bucket":"docs"})"));
  // A usage flag of 0 for a profile that is not the upload profile leaves the current choice as it
  // was.
  EXPECT_EQ(SettingOf("upload_oss_id"), qiniu);
  EXPECT_EQ(Query("SELECT CONCAT(bucket, secret_key) FROM main_oss WHERE type = 'aliyun'"), "docsSK-ali");
  // The flag is also accepted as the text "1", and it makes this profile the one for documents by
  // writing its id into the setting.
  ASSERT_EQ(Call("PATCH", "/api/v2/upload/oss", admin_, R"({"type":"aliyun","is_document_using":"1"})").ret(), 200);
  EXPECT_EQ(SettingOf("document_oss_id"), Query("SELECT id FROM main_oss WHERE type = 'aliyun'"));
}

TEST_F(SystemSettingApi, AiModelsAreAdministeredWithoutShowingTheirKeys) {
  ApiResponse providers = Get("/api/v2/admin/dict/ai/providers", admin_);
  ASSERT_EQ(providers.ret(), 200) << providers.body;
  ASSERT_FALSE(providers.data().as_array().empty());
  // The provider is taken from the list, so the test does not depend on a fixed id.
  const std::int64_t provider = providers.data().at(0).at("id").as_int64();
  const std::string protocol(providers.data().at(0).at("protocol").as_string());

  ApiResponse added = Post("/api/v2/admin/dict/ai/models", admin_,
                           R"({"name":"m1","api_key":"KEY-1","provider_id":)" + std::to_string(provider) + "}");
  ASSERT_EQ(added.ret(), 200) << added.body;
  EXPECT_EQ(added.data().at("api_key"), "");
  EXPECT_EQ(added.data().at("has_api_key"), 1);
  EXPECT_EQ(added.data().at("generate_type"), "text");
  // No protocol was posted, so the model takes over that of its provider.
  EXPECT_EQ(added.data().at("protocol"), boost::json::value(protocol));
  const std::string m1 = std::to_string(added.data().at("id").as_int64());
  // This model names no provider and keeps the protocol that was posted with it.
  const std::string m2 = std::to_string(
      Post("/api/v2/admin/dict/ai/models", admin_, R"({"name":"m2","protocol":"own"})").data().at("id").as_int64());
  EXPECT_EQ(Query("SELECT protocol FROM ai_model WHERE id = " + m2), "own");

  Sql("UPDATE main_setting SET value = '" + m1 + "' WHERE `key` = 'ai_text_model_id'");
  ApiResponse list = Get("/api/v2/admin/dict/ai/models", admin_);
  ASSERT_EQ(list.ret(), 200) << list.body;
  EXPECT_EQ(list.body.find("KEY-1"), std::string::npos);
  for (const auto& m : list.data().as_array()) {
    // The flag is 1 for the model named in the setting and 2, not 0, for the others.
    EXPECT_EQ(m.at("is_text_model_default"), std::to_string(m.at("id").as_int64()) == m1 ? 1 : 2);
  }
  EXPECT_EQ(Get("/api/v2/admin/dict/ai/model/" + m1, admin_).data().at("api_key"), "");

  // A change keeps the stored key unless a new one is posted; the secret key and description stay.
  ApiResponse patched = Call("PATCH", "/api/v2/admin/dict/ai/model/" + m1, admin_,
                             R"({"name":"renamed","api_key":"******","secret_key":"S","description":"d"})");
  ASSERT_EQ(patched.ret(), 200) << patched.body;
  // Only the name was applied: the masked key, the secret key and the description are missing from
  // the answer.
  EXPECT_EQ(patched.data(), boost::json::parse(R"({"name":"renamed"})"));
  // CONCAT gives NULL as soon as one part is NULL, hence the IFNULL. A stored secret key would
  // show as an "S" at the end.
  EXPECT_EQ(Query("SELECT CONCAT(name, api_key, IFNULL(secret_key, '')) FROM ai_model WHERE id = " + m1), "renamedKEY-1");
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/dict/ai/model/" + m1, admin_, R"({"api_key":"KEY-2"})").data(),
            boost::json::parse(R"({"api_key":"******"})"));
  EXPECT_EQ(Query("SELECT api_key FROM ai_model WHERE id = " + m1), "KEY-2");
  EXPECT_EQ(Call("PATCH", "/api/v2/admin/dict/ai/model/999999", admin_, R"({"name":"x"})").msg(), "The data was not found");

  // The reorder lists the posted order; an id that is no model changes nothing.
  ASSERT_EQ(Call("PUT", "/api/v2/admin/dict/ai/models/weight", admin_, R"({"id_arr":[)" + m2 + "," + m1 + "]}").ret(), 200);
  ApiResponse ordered = Get("/api/v2/admin/dict/ai/models", admin_);
  EXPECT_EQ(std::to_string(ordered.data().at(0).at("id").as_int64()), m2);
  // The valid id stands before the unknown one, so this also shows that the list is not applied up
  // to the first bad entry.
  EXPECT_EQ(Call("PUT", "/api/v2/admin/dict/ai/models/weight", admin_, R"({"id_arr":[)" + m1 + ",999999]}").msg(),
            "Invalid parameter");
  // This is still the weight from the accepted reorder, where the model came second.
  EXPECT_EQ(Query("SELECT order_weight FROM ai_model WHERE id = " + m1), "99999");

  EXPECT_EQ(Call("DELETE", "/api/v2/admin/dict/ai/model/999999", admin_).msg(), "The data was not found");
  EXPECT_EQ(Call("DELETE", "/api/v2/admin/dict/ai/model/" + m2, admin_).ret(), 200);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ai_model WHERE id = " + m2), "0");
  EXPECT_EQ(Get("/api/v2/admin/dict/ai/models", ada_token_).status, 401);
}

}  // namespace
}  // namespace morvane::test
