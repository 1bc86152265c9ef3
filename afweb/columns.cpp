// The column tables of the AF bridge, one per table kind, in column order.
#include "afweb/columns.h"

#include "afweb/bridge.h"
#include "afweb/streamquery.h"
#include "frame/module.h"
#include "rest/rest.h"

namespace {

constexpr uint32_t C = AF_COLUMN_CHARACTER, N = AF_COLUMN_NUMERIC, D = AF_COLUMN_DATETIME,
                   G = AF_COLUMN_GUID;

constexpr AFColumnTableRow ElementColumns[] = {
    {u"ElementID", G, 36, 1},
    {u"ElementName", C, 259, 1},
    {u"Type", C, 32, 1},
    {u"Path", C, 1024, 1},
    {u"HasChildren", N, 0, 0},
    {u"IsRoot", N, 0, 0},
    {u"Description", C, 1024, 0},
    {u"Categories", C, 1024, 0},
    {u"Template", C, 259, 0},
    {u"Parent", C, 259, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow ElementAttributeColumns[] = {
    {u"AttributeID", G, 36, 1},
    {u"AttributeName", C, 259, 1},
    {u"Timestamp", D, 0, 1},
    {u"Type", C, 32, 1},
    {u"Value", C, 4000, 1},
    {u"Path", C, 1024, 1},
    {u"Categories", C, 259, 0},
    {u"Template", C, 259, 0},
    {u"Description", C, 1024, 0},
    {u"UnitOfMeasure", C, 259, 0},
    {u"DataReference", C, 32, 0},
    {u"Settings", C, 1024, 0},
    {u"ElementID", G, 36, 0},
    {u"ElementPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow TSDataAttributeColumns[] = {
    {u"AttributeID", G, 36, 1},
    {u"AttributeName", C, 259, 1},
    {u"Timestamp", D, 0, 1},
    {u"Type", C, 259, 1},
    {u"Value", C, 4000, 1},
    {u"Status", C, 32, 1},
    {u"Questionable", N, 0, 0},
    {u"Annotated", N, 0, 0},
    {u"Substituted", N, 0, 0},
    {u"DataReference", C, 32, 0},
    {u"PIPointID", N, 0, 0},
    {u"PIPointPath", C, 1155, 0},
    {u"ElementID", G, 36, 0},
    {u"ElementPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow TSDataPIPointColumns[] = {
    {u"PIPointID", N, 0, 1},
    {u"PIPointPath", C, 1155, 1},
    {u"Timestamp", D, 0, 1},
    {u"Value", C, 4000, 1},
    {u"ValueN", N, 0, 1},
    {u"Status", C, 32, 1},
    {u"Questionable", N, 0, 0},
    {u"Annotated", N, 0, 0},
    {u"Substituted", N, 0, 0},
    {u"PointClass", C, 259, 0},
    {u"PointType", C, 32, 0},
    {u"ElementID", G, 36, 0},
    {u"ElementPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow TSDataSummaryColumns[] = {
    {u"AttributeID", G, 36, 1},
    {u"AttributeName", C, 259, 1},
    {u"Statistic", C, 32, 1},
    {u"Value", C, 4000, 1},
    {u"Unit", C, 32, 1},
    {u"Status", C, 32, 1},
    {u"Timestamp", D, 0, 1},
    {u"PIPointID", N, 0, 0},
    {u"PIPointPath", C, 1155, 0},
    {u"ElementID", G, 36, 0},
    {u"ElementPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow EventFrameColumns[] = {
    {u"EventID", G, 36, 1},
    {u"EventName", C, 259, 1},
    {u"StartTime", D, 0, 1},
    {u"EndTime", D, 0, 1},
    {u"EventPath", C, 1024, 0},
    {u"Description", C, 1024, 0},
    {u"Categories", C, 259, 0},
    {u"Template", C, 259, 0},
    {u"PrimaryElementID", G, 36, 0},
    {u"PrimaryElementPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow EventFrameAttributeColumns[] = {
    {u"AttributeID", G, 36, 1},
    {u"AttributeName", C, 259, 1},
    {u"AttributePath", C, 1024, 1},
    {u"Timestamp", D, 0, 1},
    {u"Type", C, 32, 1},
    {u"Value", C, 4000, 1},
    {u"Description", C, 1024, 0},
    {u"Categories", C, 259, 0},
    {u"Template", C, 259, 0},
    {u"PrimaryElementID", G, 36, 0},
    {u"PrimaryElementPath", C, 1024, 0},
    {u"EventID", G, 36, 0},
    {u"EventPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

constexpr AFColumnTableRow EventFrameTSDataColumns[] = {
    {u"AttributeID", G, 36, 1},
    {u"AttributeName", C, 259, 1},
    {u"Timestamp", D, 0, 1},
    {u"Value", C, 4000, 1},
    {u"ValueN", N, 0, 1},
    {u"Status", C, 32, 1},
    {u"Questionable", N, 0, 0},
    {u"Annotated", N, 0, 0},
    {u"Substituted", N, 0, 0},
    {u"PointClass", C, 259, 0},
    {u"PointType", C, 32, 0},
    {u"PIPointID", N, 0, 0},
    {u"PIPointPath", C, 1155, 0},
    {u"EventID", G, 36, 0},
    {u"EventPath", C, 1024, 0},
    {nullptr, 0, 0, 0},
};

// By table kind: ELEMENT, ELEMENT_ATTRIBUTE, TSDATA_ATTRIBUTE, TSDATA_PIPOINT,
// TSDATA_SUMMARY, EVENTFRAME, EVENTFRAME_ATTRIBUTE, EVENTFRAME_TSDATA.
constexpr const AFColumnTableRow* columnTables[] = {
    ElementColumns,         ElementAttributeColumns,    TSDataAttributeColumns,
    TSDataPIPointColumns,   TSDataSummaryColumns,       EventFrameColumns,
    EventFrameAttributeColumns, EventFrameTSDataColumns,
};

}  // namespace

const AFColumnTableRow* columnTableOfKind(uint32_t kind) {
  return kind >= 1 && kind <= 8 ? columnTables[kind - 1] : nullptr;
}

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
  forgetAttributeTexts(actionState(r));
  const AFColumnTableRow* rows = columnTableOfKind(r->table);
  if (!rows || r->columnCount == 0 || !r->columns) return;
  const bool gmt = (r->flags & AF_TIMES_GMT) != 0;
  for (uint32_t i = 0; i < r->columnCount && rows[i].name; ++i) {
    const AFColumnTableRow& row = rows[i];
    AFColumnDesc& d = r->columns[i];
    copyTextBounded(row.name, d.name, columnNameUnits - 1);
    d.type = row.type;
    switch (row.type) {
      case AF_COLUMN_CHARACTER:
        d.length = static_cast<int32_t>(row.length);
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
