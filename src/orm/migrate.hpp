#pragma once

// Schema migration from record descriptors: creates missing tables, adds
// missing columns and indexes, alters columns whose type, NULL, default or
// comment differ; never drops anything. The DDL works on MariaDB 10.11 and
// MySQL 8 alike: TEXT and JSON columns carry no literal default (MySQL refuses
// one), and the mapper writes such defaults on insert instead. A text column
// declared compressed is created compressed on MariaDB (plain on MySQL); an
// existing column is not rebuilt for it either way, since that copies the
// whole table.

#include <span>
#include <string>
#include <vector>

#include "orm/db.hpp"

namespace morvane::orm {

std::string CreateTableSql(const RecordMeta& table);
std::string ColumnSql(const FieldMeta& column);

// Migrates each table in order and stops at the first that fails (its name
// leads the error). `applied`, when given, receives the statements that ran.
Error Migrate(Session& db, std::span<const RecordMeta* const> tables, std::vector<std::string>* applied = nullptr);

// A column type as the server reports it, reduced to the declared form
// ("bigint(20) unsigned" → "bigint unsigned", "longtext" of a JSON column → "json"),
// without attributes in versioned comments (MariaDB's "/*M!100301 COMPRESSED*/").
std::string NormalizeSqlType(std::string_view type);

}  // namespace morvane::orm
