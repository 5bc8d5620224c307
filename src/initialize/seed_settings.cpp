// Seeding step 1: the default settings.

#include <chrono>
#include <string>

#include "initialize/install_context.hpp"
#include "initialize/seed_util.hpp"
#include "records/system.hpp"
#include "utils/convert.hpp"
#include "utils/digest.hpp"

namespace morvane::initialize {
namespace {

// Values computed at seeding time stand in the table as these markers.
constexpr const char* kInstallLanguage = "\x01language";
// Markers are compared as whole strings in the seeding loop, so table and loop must share these
// constants. Each begins with a control character, which keeps ordinary setting text from matching
// one by accident.
constexpr const char* kAppKey = "\x01app_key";
constexpr const char* kAppSecret = "\x01app_secret";
constexpr const char* kSystemPrompt = "\x01system_prompt";
// Adjacent literals are joined with nothing between them, so the comma and space that end the
// first line keep wav and wma apart. The attachment and document settings share this list; an edit
// changes both.
constexpr const char* kAttachmentList =
    "doc, docx, xls, xlsx, ppt, pptx, htm, html, txt, zip, rar, gz, bz2, pdf,jpg, jpeg, png, gif,swf, flv, mp3, wav, "
    "wma, wmv, mid, avi, flv, ts, webm, ogg, m3u8, mpg, mov,asf, rm, rmvb, mp4, aac, json, md, lottie, json.gz";
constexpr const char* kImageList = "jpg, jpeg, png, gif, tif";
constexpr const char* kMediaList =
    "swf, flv, mp3, wav, wma, wmv, mid, avi, mpg, asf, rm, rmvb, mp4, aac, flv, ts, webm, ogg, m3u8, mpg, mov";
// A placeholder sender at a public mail provider and that provider's SMTP host,
// for the administrator to replace.
constexpr const char* kSenderPlaceholder = "your_account@gmail.com";
// This and the Chroma address below are installed values only; their rows keep an empty default.
constexpr const char* kSmtpHost = "smtp.gmail.com";
constexpr const char* kChromaUrl = "http://127.0.0.1:8000";

// One table row, filled by position, so inserting or reordering a field shifts the values of the
// rows below. title_key and description_key are translation keys, resolved in the install language
// when the row is seeded.
struct SettingRow {
  const char* key;
  const char* module;
  const char* title_key;
  // The value installed, or a marker replaced at seeding time. It may differ from the default:
  // max_upload_size starts at 128 while its default is 32.
  const char* value;
  // Stored as written, with no marker replacement, so a marker put here would end up in the table.
  const char* default_value;
  const char* format;
  const char* input_type;
  // Rows without a description leave this out and get the empty string. It must not be null,
  // because the seeding loop reads its first character.
  const char* description_key = "";
};

// The 58 default settings, by module, in table order.
const SettingRow kSettings[] = {
    {"title", "info", "SettingFieldTitle", "Morvane", "Morvane", "string", "text"},
    {"version", "info", "SettingFieldVersion", "4.0.14", "1.0", "string", "text"},
    {"company", "info", "SettingFieldCompany", "Morvane", "Morvane", "string", "text"},
    {"company_size", "info", "SettingFieldCompanySize", "", "", "string", "text"},
    {"company_logo", "info", "SettingFieldCompanyLogo", "", "", "string", "img"},
    {"company_linkman", "info", "SettingFieldCompanyLinkman", "", "", "string", "text"},
    {"company_phone", "info", "SettingFieldCompanyPhone", "", "", "string", "text"},
    {"company_email", "info", "SettingFieldCompanyEmail", "", "", "string", "text"},

    {"status", "basic", "SettingFieldStatus", "1", "1", "int", "switch"},
    {"allow_reg", "basic", "SettingFieldAllowReg", "1", "1", "int", "switch"},
    {"password_strength", "basic", "SettingFieldPasswordStrength", "middle", "middle", "string", "switch"},
    {"max_login_error", "basic", "SettingFieldMaxLoginError", "4", "4", "int", "number"},
    {"login_require_captcha", "basic", "SettingFieldLoginRequireCaptcha", "0", "0", "int", "switch"},
    {"reg_require_captcha", "basic", "SettingFieldRegRequireCaptcha", "0", "0", "int", "switch"},
    {"language", "basic", "SettingFieldLanguage", kInstallLanguage, "zh_cn", "string", "text"},
    {"max_project_name", "basic", "SettingFieldMaxProjectName", "80", "80", "int", "number"},
    {"max_project_key", "basic", "SettingFieldMaxProjectKey", "64", "64", "int", "number"},

    {"date_timezone", "datetime", "SettingFieldDateTimezone", "Asia/Shanghai", "Asia/Shanghai", "string", "time_zone"},
    {"date_format", "datetime", "SettingFieldDateFormat", "Y-m-d", "Y-m-d", "string", "text"},
    {"datetime_format", "datetime", "SettingFieldDatetimeFormat", "Y-m-d H:i:s", "Y-m-d H:i:s", "string", "text"},
    {"short_datetime_format", "datetime", "SettingFieldShortDatetimeFormat", "H:i:s", "H:i:s", "string", "text"},

    {"upload_oss_id", "upload", "UploadOssLocation", "1", "1", "int", "oss"},
    {"max_upload_size", "upload", "SettingFieldMaxUploadSize", "128", "32", "int", "number"},
    {"allow_upload_attachment_ext", "upload", "SettingFieldAllowUploadAttachmentExt", kAttachmentList, kAttachmentList,
     "string", "text"},
    {"allow_upload_image_ext", "upload", "SettingFieldAllowUploadImageExt", kImageList, kImageList, "string", "text"},
    {"allow_upload_media_ext", "upload", "SettingFieldAllowUploadMediaExt", kMediaList, kMediaList, "string", "text"},
    {"upload_attachment_path", "upload", "SettingFieldUploadAttachmentPath", "", "", "string", "text"},

    {"document_oss_id", "document", "DocumentOssLocation", "1", "1", "int", "oss"},
    {"max_document_size", "document", "SettingMaxDocumentSize", "1280", "1280", "int", "number"},
    {"allow_document_ext", "document", "SettingAllowDocumentExt", kAttachmentList, kAttachmentList, "string", "text"},
    {"document_save_path", "document", "SettingDocumentSavePath", "public/document", "public/document", "string",
     "text"},
    {"document_expire_second", "document", "SettingDocumentExpireSecond", "604800", "604800", "int", "number"},

    {"mail_mailer", "mail", "SettingFieldMailMailer", kSenderPlaceholder, kSenderPlaceholder, "string", "text"},
    {"mail_prefix", "mail", "SettingFieldMailPrefix", "Zelqa", "Zelqa", "string", "text"},
    {"smtp_host", "mail", "SettingFieldSmtpHost", kSmtpHost, "", "string", "text"},
    {"mail_port", "mail", "SettingFieldMailPort", "25", "25", "int", "text"},
    {"smtp_account", "mail", "SettingFieldSmtpAccount", "", "", "string", "text"},
    {"smtp_password", "mail", "SettingFieldSmtpPassword", "", "", "string", "text"},
    {"smtp_timeout", "mail", "SettingFieldSmtpTimeout", "20", "", "int", "text"},
    {"enable_mail", "mail", "SettingFieldEnableMail", "1", "1", "int", "switch"},
    {"is_ssl", "mail", "SettingFieldIsSsl", "0", "0", "int", "switch"},
    {"mail_format", "mail", "SettingFieldMailFormat", "html", "", "string", "select"},

    {"enable_api", "api", "SettingFieldEnableApi", "1", "1", "int", "switch"},
    {"app_key", "api", "SettingFieldAppKey", kAppKey, "", "string", "text"},
    {"app_secret", "api", "SettingFieldAppSecret", kAppSecret, "", "string", "text"},
    {"api_whitelist_ip", "api", "SettingFieldApiWhitelistIp", "", "", "string", "text"},

    {"enable_cache", "cache", "SettingFieldEnableCache", "1", "1", "int", "switch", "SettingFieldEnableCacheDesc"},

    {"ai_text_model_id", "ai", "SettingAiTextModel", "0", "1", "int", "number", "SettingAiTextModelDesc"},
    {"ai_text2pic_model_id", "ai", "SettingAiText2PicModel", "0", "1", "int", "number", "SettingAiText2PicModelDesc"},
    {"ai_max_tokens", "ai", "SettingAiMaxTokens", "4096", "4096", "int", "number", "SettingAiMaxTokensDesc"},
    {"ai_max_length", "ai", "SettingAiMaxLength", "0", "0", "int", "number", "SettingAiMaxLengthDesc"},
    {"ai_temperature", "ai", "SettingAiTemperature", "1.0", "1.0", "float", "number", "SettingAiTemperatureDesc"},
    {"ai_allow_submit_data", "ai", "SettingAiAllowSubmitData", "1", "1", "int", "switch",
     "SettingAiAllowSubmitDataDesc"},
    {"ai_text_system_tip", "ai", "SettingAiTextSystemTip", kSystemPrompt, "", "string", "text",
     "SettingAiTextSystemTipDesc"},
    {"ai_allow_function_call", "ai", "SettingAiAllowFunctionCall", "1", "1", "int", "switch",
     "SettingAiAllowFunctionCallDesc"},
    {"ai_chroma_url", "ai", "SettingAiChromaUrl", kChromaUrl, "", "string", "text", "SettingAiChromaUrlDesc"},
    {"ai_enable_mcp_server", "ai", "SettingAiEnableMcpServer", "0", "0", "int", "switch",
     "SettingAiEnableMcpServerDesc"},
    {"ai_mcp_auth_token", "ai", "SettingAiMcpAuthToken", "", "", "string", "text", "SettingAiMcpAuthTokenDesc"},
};

// Returns the choices of a setting's form field as JSON text, or an empty string for fields
// without choices. The tests by key come before those by input type, since password_strength is
// itself a switch row and would otherwise get the generic switch choices.
std::string OptionalValues(const SettingRow& row) {
  const std::string key = row.key;
  if (key == "password_strength")
    return R"([{"value":"Low","label":"Low"},{"value":"middle","label":"Middle"}, {"value":"strong","label":"Strong"}])";
  if (key == "mail_format") return R"([{"value":"text","label":"text"},{"value":"html","label":"html"}])";
  // The conversion to std::string makes this compare text; two const char pointers would be
  // compared by address.
  if (std::string(row.input_type) == "switch") return R"({"1":"Enable","2":"Disable"})";
  if (std::string(row.input_type) == "oss") return "[]";
  return "";
}

// Hidden settings are seeded like the others; the loop turns true into 1 and false into 2, so this
// step does not store 0 for either state.
bool Hidden(std::string_view key) {
  return key == "title" || key == "company_logo" || key == "language" || key == "upload_oss_id" ||
         key == "document_oss_id";
}

}  // namespace

// Seeds the table row by row and leaves a key that already exists untouched, so a repeated run
// adds only missing settings and keeps edited values. The application key and secret are generated
// on each run but reach the database only if their rows are absent. A failed row is recorded in
// the outcome and the loop goes on with the next.
StepOutcome _mysql::initDataDefaultSystemSetting(const std::string& lang) {
  // Two independent random texts, so that neither value can be derived from the other.
  const std::string app_key = utils::LowerAscii(utils::RandString(32));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string app_secret = utils::MD5V(utils::RandString(32)) + utils::MD5V(std::to_string(now));

  StepOutcome outcome;
  for (const SettingRow& row : kSettings) {
    // A fresh record for each row keeps values of the previous one from carrying over.
    model::MainSetting s;
    s.Key = row.key;
    s.Module = row.module;
    s.Value = row.value;
    s.DefaultValue = row.default_value;
    // Only Value is replaced. With lang "en" the language row gets Value "en" and keeps
    // DefaultValue "zh_cn"; the app_key row gets the generated text and an empty default. A value
    // that is no marker falls through unchanged.
    if (s.Value == kInstallLanguage) s.Value = lang;
    else if (s.Value == kAppKey) s.Value = app_key;
    else if (s.Value == kAppSecret) s.Value = app_secret;
    else if (s.Value == kSystemPrompt) s.Value = Tr("Ai.TextSystemPrompt", lang);
    s.Format = row.format;
    s.FormInputType = row.input_type;
    s.Title = Tr(row.title_key, lang);
    // Tests the first character, so an empty key gives an empty description without a translation
    // lookup.
    s.Description = *row.description_key ? Tr(row.description_key, lang) : "";
    // The weight is the same for every row, so table order is not recorded in it.
    s.OrderWeight = 0;
    s.FormOptionalValue = OptionalValues(row);
    s.Hidden = Hidden(row.key) ? 1 : 2;
    // KEY is a reserved word in MySQL, hence the backquotes. The condition uses the key alone, so
    // of two table rows with the same key only the first would be stored, even if their modules
    // differ.
    SeedIfAbsent(*this, s, "`key` = ?", {s.Key}, "InitDbData settings failed", outcome);
  }
  LogInfo(log, "InitDbData settings success");
  return outcome;
}

}  // namespace morvane::initialize
