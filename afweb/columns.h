// The column tables of the eight AF tables and the column operations over them: how many
// columns a table shows and their descriptors for the engine.
//
//   const AFColumnTableRow* rows = columnTableOfKind(kind);   // NULL for an unknown kind
//   row.text(ElementColumn::Template, element->templateName);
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

// The columns of each kind, in column order, as one list each: X(name, type (C character,
// N numeric, D datetime, G GUID), length, shown with HIDEOPTVARS). The list makes the kind's
// table (afweb/columns.cpp) and the enumeration of its positions that the readers write by
// (ElementColumn::Template), so that the two cannot part.
#define AF_COLUMN_NAME(name, type, length, isDefault) name,

// ELEMENT
#define AF_ELEMENT_COLUMNS(X)  \
  X(ElementID, G, 36, 1)       \
  X(ElementName, C, 259, 1)    \
  X(Type, C, 32, 1)            \
  X(Path, C, 1024, 1)          \
  X(HasChildren, N, 0, 0)      \
  X(IsRoot, N, 0, 0)           \
  X(Description, C, 1024, 0)   \
  X(Categories, C, 1024, 0)    \
  X(Template, C, 259, 0)       \
  X(Parent, C, 259, 0)
namespace ElementColumn {
enum : int32_t { AF_ELEMENT_COLUMNS(AF_COLUMN_NAME) count };
}

// ELEMENT_ATTRIBUTE
#define AF_ELEMENT_ATTRIBUTE_COLUMNS(X)  \
  X(AttributeID, G, 36, 1)               \
  X(AttributeName, C, 259, 1)            \
  X(Timestamp, D, 0, 1)                  \
  X(Type, C, 32, 1)                      \
  X(Value, C, 4000, 1)                   \
  X(Path, C, 1024, 1)                    \
  X(Categories, C, 259, 0)               \
  X(Template, C, 259, 0)                 \
  X(Description, C, 1024, 0)             \
  X(UnitOfMeasure, C, 259, 0)            \
  X(DataReference, C, 32, 0)             \
  X(Settings, C, 1024, 0)                \
  X(ElementID, G, 36, 0)                 \
  X(ElementPath, C, 1024, 0)
namespace ElementAttributeColumn {
enum : int32_t { AF_ELEMENT_ATTRIBUTE_COLUMNS(AF_COLUMN_NAME) count };
}

// TSDATA_ATTRIBUTE
#define AF_TSDATA_ATTRIBUTE_COLUMNS(X)  \
  X(AttributeID, G, 36, 1)              \
  X(AttributeName, C, 259, 1)           \
  X(Timestamp, D, 0, 1)                 \
  X(Type, C, 259, 1)                    \
  X(Value, C, 4000, 1)                  \
  X(Status, C, 32, 1)                   \
  X(Questionable, N, 0, 0)              \
  X(Annotated, N, 0, 0)                 \
  X(Substituted, N, 0, 0)               \
  X(DataReference, C, 32, 0)            \
  X(PIPointID, N, 0, 0)                 \
  X(PIPointPath, C, 1155, 0)            \
  X(ElementID, G, 36, 0)                \
  X(ElementPath, C, 1024, 0)
namespace TSDataAttributeColumn {
enum : int32_t { AF_TSDATA_ATTRIBUTE_COLUMNS(AF_COLUMN_NAME) count };
}

// TSDATA_PIPOINT
#define AF_TSDATA_PIPOINT_COLUMNS(X)  \
  X(PIPointID, N, 0, 1)               \
  X(PIPointPath, C, 1155, 1)          \
  X(Timestamp, D, 0, 1)               \
  X(Value, C, 4000, 1)                \
  X(ValueN, N, 0, 1)                  \
  X(Status, C, 32, 1)                 \
  X(Questionable, N, 0, 0)            \
  X(Annotated, N, 0, 0)               \
  X(Substituted, N, 0, 0)             \
  X(PointClass, C, 259, 0)            \
  X(PointType, C, 32, 0)              \
  X(ElementID, G, 36, 0)              \
  X(ElementPath, C, 1024, 0)
namespace TSDataPIPointColumn {
enum : int32_t { AF_TSDATA_PIPOINT_COLUMNS(AF_COLUMN_NAME) count };
}

// TSDATA_SUMMARY
#define AF_TSDATA_SUMMARY_COLUMNS(X)  \
  X(AttributeID, G, 36, 1)            \
  X(AttributeName, C, 259, 1)         \
  X(Statistic, C, 32, 1)              \
  X(Value, C, 4000, 1)                \
  X(Unit, C, 32, 1)                   \
  X(Status, C, 32, 1)                 \
  X(Timestamp, D, 0, 1)               \
  X(PIPointID, N, 0, 0)               \
  X(PIPointPath, C, 1155, 0)          \
  X(ElementID, G, 36, 0)              \
  X(ElementPath, C, 1024, 0)
namespace TSDataSummaryColumn {
enum : int32_t { AF_TSDATA_SUMMARY_COLUMNS(AF_COLUMN_NAME) count };
}

// EVENTFRAME
#define AF_EVENTFRAME_COLUMNS(X)     \
  X(EventID, G, 36, 1)               \
  X(EventName, C, 259, 1)            \
  X(StartTime, D, 0, 1)              \
  X(EndTime, D, 0, 1)                \
  X(EventPath, C, 1024, 0)           \
  X(Description, C, 1024, 0)         \
  X(Categories, C, 259, 0)           \
  X(Template, C, 259, 0)             \
  X(PrimaryElementID, G, 36, 0)      \
  X(PrimaryElementPath, C, 1024, 0)
namespace EventFrameColumn {
enum : int32_t { AF_EVENTFRAME_COLUMNS(AF_COLUMN_NAME) count };
}

// EVENTFRAME_ATTRIBUTE
#define AF_EVENTFRAME_ATTRIBUTE_COLUMNS(X)  \
  X(AttributeID, G, 36, 1)                  \
  X(AttributeName, C, 259, 1)               \
  X(AttributePath, C, 1024, 1)              \
  X(Timestamp, D, 0, 1)                     \
  X(Type, C, 32, 1)                         \
  X(Value, C, 4000, 1)                      \
  X(Description, C, 1024, 0)                \
  X(Categories, C, 259, 0)                  \
  X(Template, C, 259, 0)                    \
  X(PrimaryElementID, G, 36, 0)             \
  X(PrimaryElementPath, C, 1024, 0)         \
  X(EventID, G, 36, 0)                      \
  X(EventPath, C, 1024, 0)
namespace EventFrameAttributeColumn {
enum : int32_t { AF_EVENTFRAME_ATTRIBUTE_COLUMNS(AF_COLUMN_NAME) count };
}

// EVENTFRAME_TSDATA
#define AF_EVENTFRAME_TSDATA_COLUMNS(X)  \
  X(AttributeID, G, 36, 1)               \
  X(AttributeName, C, 259, 1)            \
  X(Timestamp, D, 0, 1)                  \
  X(Value, C, 4000, 1)                   \
  X(ValueN, N, 0, 1)                     \
  X(Status, C, 32, 1)                    \
  X(Questionable, N, 0, 0)               \
  X(Annotated, N, 0, 0)                  \
  X(Substituted, N, 0, 0)                \
  X(PointClass, C, 259, 0)               \
  X(PointType, C, 32, 0)                 \
  X(PIPointID, N, 0, 0)                  \
  X(PIPointPath, C, 1155, 0)             \
  X(EventID, G, 36, 0)                   \
  X(EventPath, C, 1024, 0)
namespace EventFrameTSDataColumn {
enum : int32_t { AF_EVENTFRAME_TSDATA_COLUMNS(AF_COLUMN_NAME) count };
}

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
