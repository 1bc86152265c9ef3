// The column tables of the eight AF tables and the column operations over them: how many
// columns a table shows and their descriptors for the engine.
//
//   const AFColumnTableRow* rows = columnTableOfKind(kind);   // NULL for an unknown kind
//   int32_t n = countColumns(rows, hideOptional);
//   countTableColumns(record);    // GET_NVARS
//   describeTableColumns(record); // GET_VARS
#pragma once

#include <cstdint>

#include "host/afbridge.h"

// One column; a table ends with a row whose name is NULL. Default columns come first, so that
// the default-only view is a prefix of the table.
struct AFColumnTableRow {
  const char16_t* name;
  uint32_t type;       // AFColumnType
  uint32_t length;     // characters; 0 for numeric and datetime
  uint64_t isDefault;  // 1: shown also with HIDEOPTVARS
};

// The column table of a table kind 1 to 8; NULL for any other.
const AFColumnTableRow* columnTableOfKind(uint32_t kind);
// The rows before the end row, or with hideOptional before the first optional row.
int32_t countColumns(const AFColumnTableRow* rows, bool hideOptional);

// GET_NVARS: columnCount of the record's kind, only the default columns with HIDEOPTVARS; an
// unknown kind leaves it as it is. A table without columns is restStatusNotMade.
uint32_t countTableColumns(AFActionRecord* record);
// GET_VARS: the columnCount descriptors of the engine's columns array: character lengths cut to
// a positive maxTextLength, datetime columns with the connection, the GMT flag and "_GMT" after
// their name under TIMEZONE=GMT. Nothing is written for an unknown kind, no count or no array.
void describeTableColumns(AFActionRecord* record);
