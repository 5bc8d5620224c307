// The report table catalogue names tables and hidden columns that the schema
// really has, so that a renamed table or column cannot silently drop out of the
// check or leave a credential column unhidden.
#include <gtest/gtest.h>

#include <string>

#include "initialize/install_context.hpp"
#include "orm/meta.hpp"
#include "utils/sqlcheck/report_tables.hpp"

using namespace morvane;

TEST(ReportTables, CatalogueMatchesTheSchema) {
  for (const utils::ReportTable& table : utils::ReportTableCatalogue()) {
    const orm::RecordMeta* found = nullptr;
    for (const orm::RecordMeta* meta : initialize::SchemaTables()) {
      if (meta->table == table.name) found = meta;
    }
    ASSERT_NE(found, nullptr) << table.name;
    for (std::string_view column : table.hidden) EXPECT_NE(found->Column(column), nullptr) << table.name << "." << column;
    // Every credential column of an offered table is kept back.
    for (const orm::FieldMeta& field : found->fields) {
      if (!field.IsColumn()) continue;
      bool secret = field.column.find("password") != std::string_view::npos ||
                    field.column.find("token") != std::string_view::npos || field.column == "jwt";
      if (secret) {
        EXPECT_FALSE(utils::IsReportColumn(table, field.column)) << table.name << "." << field.column;
      }
    }
  }
}
