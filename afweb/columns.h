// The column tables of the eight AF tables and the column operations over them: how many
// columns a table shows and their descriptors for the engine.
//
//   const AFColumnTableRow* rows = columnTableOfKind(kind);   // NULL for an unknown kind
//   int32_t n = countColumns(rows, hideOptional);
#pragma once

#include <cstdint>

// Column types as the engine's descriptors carry them.
enum AFColumnTypeCode : uint32_t {
  AF_COLUMN_CHARACTER = 1,
  AF_COLUMN_NUMERIC = 2,
  AF_COLUMN_DATETIME = 3,
  AF_COLUMN_GUID = 4,
};

// One column; a table ends with a row whose name is NULL. Default columns come first, so that
// the default-only view is a prefix of the table.
struct AFColumnTableRow {
  const char16_t* name;
  uint32_t type;       // AFColumnTypeCode
  uint32_t length;     // characters; 0 for numeric and datetime
  uint64_t isDefault;  // 1: shown also with HIDEOPTVARS
};

inline constexpr uint32_t guidTextUnits = 36;
inline constexpr uint32_t binaryColumnLength = 8;  // numeric and datetime descriptors

// The column table of a table kind 1 to 8; NULL for any other.
const AFColumnTableRow* columnTableOfKind(uint32_t kind);
// The rows before the end row, or with hideOptional before the first optional row.
int32_t countColumns(const AFColumnTableRow* rows, bool hideOptional);
