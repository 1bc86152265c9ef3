// The column tables of the AF bridge, one per table kind, in column order.
#include "afweb/columns.h"

#include "afweb/bridge.h"
#include "afweb/streamquery.h"
#include "frame/module.h"
#include "rest/rest.h"

namespace {

// Turns the column lists of columns.h into constant tables and answers the engine's column
// requests from them. countTableColumns picks a table by the record's kind and stores the shown
// count in columnCount; describeTableColumns reads that count back and fills as many descriptors,
// so it has to run second on the same record. The short type names here must match the letters the
// lists use, because the lists expand in this scope.
constexpr uint32_t C = AF_COLUMN_CHARACTER, N = AF_COLUMN_NUMERIC, D = AF_COLUMN_DATETIME,
                   G = AF_COLUMN_GUID;

// A row of a column table from its line in columns.h: the name is the enumerator's.
#define AF_COLUMN_ROW(name, type, length, isDefault) {u"" #name, type, length, isDefault},

constexpr AFColumnTableRow ElementColumns[] = {
    AF_ELEMENT_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow ElementAttributeColumns[] = {
    AF_ELEMENT_ATTRIBUTE_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow TSDataAttributeColumns[] = {
    AF_TSDATA_ATTRIBUTE_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow TSDataPIPointColumns[] = {
    AF_TSDATA_PIPOINT_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow TSDataSummaryColumns[] = {
    AF_TSDATA_SUMMARY_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow EventFrameColumns[] = {
    AF_EVENTFRAME_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow EventFrameAttributeColumns[] = {
    AF_EVENTFRAME_ATTRIBUTE_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

constexpr AFColumnTableRow EventFrameTSDataColumns[] = {
    AF_EVENTFRAME_TSDATA_COLUMNS(AF_COLUMN_ROW){nullptr, 0, 0, 0}};

// By table kind: ELEMENT, ELEMENT_ATTRIBUTE, TSDATA_ATTRIBUTE, TSDATA_PIPOINT,
// TSDATA_SUMMARY, EVENTFRAME, EVENTFRAME_ATTRIBUTE, EVENTFRAME_TSDATA.
constexpr const AFColumnTableRow* columnTables[] = {
    ElementColumns,         ElementAttributeColumns,    TSDataAttributeColumns,
    TSDataPIPointColumns,   TSDataSummaryColumns,       EventFrameColumns,
    EventFrameAttributeColumns, EventFrameTSDataColumns,
};

}  // namespace

const AFColumnTableRow* columnTableOfKind(uint32_t kind) {
  // Kinds start at 1 and the array at 0: kind 3 reads columnTables[2], TSDataAttributeColumns,
  // while 0 and 9 give NULL.
  return kind >= 1 && kind <= 8 ? columnTables[kind - 1] : nullptr;
}

// Counting stops at the first optional row, so a default row placed behind one would be lost.
// ElementColumns gives 10 in full and 4 with hideOptional, which ends at HasChildren. rows must
// not be NULL.
int32_t countColumns(const AFColumnTableRow* rows, bool hideOptional) {
  int32_t n = 0;
  while (rows[n].name && (!hideOptional || rows[n].isDefault)) ++n;
  return n;
}

uint32_t countTableColumns(AFActionRecord* r) {
  const AFColumnTableRow* rows = columnTableOfKind(r->table);
  if (!rows) return 0;
  const int32_t n = countColumns(rows, (r->flags & AF_DEFAULT_COLUMNS_ONLY) != 0);
  if (n == 0) return restStatusNotMade;
  r->columnCount = static_cast<uint32_t>(n);
  return 0;
}

void describeTableColumns(AFActionRecord* r) {
  // Runs ahead of the early return, so it happens even when no descriptor gets written.
  forgetAttributeTexts(actionState(r));
  const AFColumnTableRow* rows = columnTableOfKind(r->table);
  if (!rows || r->columnCount == 0 || !r->columns) return;
  const bool gmt = (r->flags & AF_TIMES_GMT) != 0;
  // The end row also stops the loop, in case columnCount exceeds the table.
  for (uint32_t i = 0; i < r->columnCount && rows[i].name; ++i) {
    const AFColumnTableRow& row = rows[i];
    AFColumnDesc& d = r->columns[i];
    copyTextBounded(row.name, d.name, columnNameUnits - 1);
    d.type = row.type;
    switch (row.type) {
      case AF_COLUMN_CHARACTER:
        d.length = static_cast<int32_t>(row.length);
        // With a maxTextLength of 200, ElementName drops from 259 to 200 and Type stays at 32.
        if (r->maxTextLength > 0 && d.length > r->maxTextLength) d.length = r->maxTextLength;
        break;
      case AF_COLUMN_GUID:
        d.length = afGuidColumnLength;
        break;
      case AF_COLUMN_DATETIME:
        d.length = afValueColumnLength;
        d.connection = r->databaseHandle;
        if (gmt) {
          d.flags |= AF_COLUMN_UTC;
          // The suffix starts at the copied name's NUL and gets only the room left: Timestamp has
          // 9 units, so "_GMT" lands at d.name + 9.
          const int64_t n = wideLength(d.name);
          copyTextBounded(u"_GMT", d.name + n, static_cast<int64_t>(columnNameUnits) - 1 - n);
        }
        break;
      default:
        d.length = afValueColumnLength;
        break;
    }
  }
}
