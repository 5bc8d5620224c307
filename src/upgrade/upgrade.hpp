#pragma once

// The version upgrade of the stored data: the settings rows that later versions
// introduced, the stored `version` setting and the version value of the
// configuration file.

#include <ostream>
#include <string>
#include <string_view>

namespace morvane::upgrade {

// The data version that an upgraded installation carries.
inline constexpr const char* kDataVersion = "4.0.17";

// Where the upgrade reports: `out` gets the "Version updated:" lines, `err` the
// failure to write the configuration file.
struct UpgradeRun {
  std::string config_path;  // the configuration file of the process
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// Brings the issue tables to the issue list's schema, whatever the stored
// version (dao::EnsureIssueListIndex): the indexes, the tables of the counts
// and keyword runs and their triggers that an older installation lacks; the
// server's background work then builds the counts and runs. A failure is
// logged and the start goes on.
void UpgradeIssueList();

// Gives the label categories of the project templates that an earlier
// installation seeded without it their colour where projects read it
// ("font_color", from "color"); a failure is logged and the start goes on.
void UpgradeCategoryColours();

// Brings the tables of the e-mail codes to the current schema (the count of
// wrong codes that an older installation lacks); a failure is logged.
void UpgradeAccountCodes();

// Runs UpgradeIssueList, UpgradeCategoryColours and UpgradeAccountCodes, then the steps that the stored version asks for: "4.0.14", empty or no row:
// UpgradeTo4015 then UpgradeTo4016; "4.0.15": UpgradeTo4016; anything else
// nothing. False only when the configuration file could not be rewritten; a
// failed read or insert is logged and the upgrade goes on.
bool Upgrade(const UpgradeRun& run);

// One step each: adds the step's settings rows that are missing (existing rows
// stay as they are), stamps kDataVersion into `version` and rewrites the
// configuration file. False only when that rewrite failed.
bool UpgradeTo4015(const UpgradeRun& run);
bool UpgradeTo4016(const UpgradeRun& run);

// Rewrites the version value of the configuration file in place, keeping every
// other byte and the file's mode; the new content replaces the file in one
// rename. An unreadable file is logged and left alone (true); a failed write
// is reported on run.err with the date and time in front (false).
bool UpdateConfigVersion(const UpgradeRun& run);

// The content with the quoted value of the `version` key of the top-level
// `system` section replaced by `version`. Only a value between two quotation
// marks of one kind is replaced; everything else, other sections' `version`
// keys and keys that merely end in "version" included, is kept.
std::string UpdateVersionInContent(std::string_view content, std::string_view version);

}  // namespace morvane::upgrade
