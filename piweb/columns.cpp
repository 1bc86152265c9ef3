// Column tables of the PI web bridge and the column descriptors a request is read through:
// which table an op reads, "_GMT" names for datetime columns, and the sorted attribute columns.
#include <cstdlib>
#include <cstring>

#include "frame/module.h"
#include "frame/unicase.h"
#include "piweb/bridge.h"
#include "piweb/messages.h"

namespace {

// Keeps the fixed column layouts as tables that end with a null name, and turns the one a request
// needs into descriptors stored on that request. columnTableOf chooses by op and flags,
// BuildPIColumnDescriptors counts the rows, reuses or allocates the array and fills in names and
// types, and CompareColumnNames orders the attribute listing. ExecutePIRequest calls the build
// last, once the operation has left the status empty, because the value type comes from the
// request's state at that moment.
constexpr int32_t N = PI_COLUMN_NUMERIC, T = PI_COLUMN_TIMESTAMP, S = PI_COLUMN_STRING,
                  V = PI_COLUMN_CLASS;

// The engine reads columns 0 to 2 of a listing by position, and writes through columns 0 to 6
// of ValueColumns: positions are part of the contract.
constexpr PIColumnTableRow pointListColumns[] = {
    {u"Tag", S}, {u"Datatype", S}, {u"PointClass", S}, {nullptr, 0}};

// Tag has to stay the first row: the build sorts everything after it and leaves index 0 alone. The
// order of the other rows is therefore free.
constexpr PIColumnTableRow pointAttributeColumns[] = {
    {u"Tag", S}, {u"archiving", N}, {u"changedate", T}, {u"changer", S}, {u"compdev", N},
    {u"compdevpercent", N}, {u"compmax", N}, {u"compmin", N}, {u"compressing", N},
    {u"convers", N}, {u"creationdate", T}, {u"creator", S}, {u"dataaccess", S},
    {u"datagroup", S}, {u"dataowner", S}, {u"datasecurity", S}, {u"descriptor", S},
    {u"digitalset", S}, {u"displaydigits", N}, {u"engunits", S}, {u"excdev", N},
    {u"excdevpercent", N}, {u"excmax", N}, {u"excmin", N}, {u"exdesc", S}, {u"filtercode", N},
    {u"instrumenttag", S}, {u"location1", N}, {u"location2", N}, {u"location3", N},
    {u"location4", N}, {u"location5", N}, {u"pointid", N}, {u"pointsource", S},
    {u"pointtype", S}, {u"ptaccess", S}, {u"ptclassname", S}, {u"ptgroup", S}, {u"ptowner", S},
    {u"ptsecurity", S}, {u"recno", N}, {u"scan", N}, {u"shutdown", N}, {u"sourcetag", S},
    {u"span", N}, {u"squareroot", N}, {u"srcptid", N}, {u"step", N}, {u"totalcode", N},
    {u"typicalvalue", N}, {u"userint1", N}, {u"userint2", N}, {u"userreal1", N},
    {u"userreal2", N}, {u"zero", N}, {u"action1", S}, {u"action2", S}, {u"action3", S},
    {u"action4", S}, {u"action5", S}, {u"AutoAck", S}, {u"ControlAlg", S}, {u"ControlTag", S},
    {u"Deadband", N}, {u"Options", S}, {u"ReferenceTag", S}, {u"test1", S}, {u"test2", S},
    {u"test3", S}, {u"test4", S}, {u"test5", S}, {u"txt1", S}, {u"txt2", S}, {u"txt3", S},
    {u"txt4", S}, {u"txt5", S}, {u"ChartType", N}, {u"ClearOnLimitChange", S},
    {u"ClearOnStart", S}, {u"CLTag", S}, {u"CommentTag", S}, {u"LCLTag", S}, {u"LSLTag", S},
    {u"Mixture", S}, {u"OneSideofCL", S}, {u"OutsideControl", S}, {u"OutsideOneSigma", S},
    {u"OutsideTwoSigma", S}, {u"PIProductLimits", S}, {u"ProductTag", S}, {u"ResetTag", S},
    {u"SQCAlarmPriority", N}, {u"Stratification", S}, {u"TestStatusTag", S}, {u"Trend", S},
    {u"UCLTag", S}, {u"USLTag", S}, {u"WaitOnLimitChange", S}, {u"CalcMode", S},
    {u"CompValue", S}, {u"Conversion", N}, {u"EventExpr", S}, {u"FilterExpr", S},
    {u"Function", S}, {u"MovingCount", N}, {u"Offset", S}, {u"Offset2", S}, {u"PctGood", N},
    {u"Period", S}, {u"Period2", S}, {u"RateSampleMode", S}, {u"ReportMode", S},
    {u"TotalCloseMode", S}, {u"zerobias", N}, {u"clamp", S}, {u"ctr_lmap", S},
    {u"ctr_progid", N}, {u"ctr_strmap", S}, {u"displaygroup", S}, {u"eventnumb", N},
    {u"eventstr", S}, {u"filternumb", N}, {u"filterstr", S}, {u"groupsize", N},
    {u"nodenumb", N}, {u"ptclassid", N}, {u"ptclassrev", N}, {u"schedtype", S},
    {nullptr, 0}};
// 128 named rows plus the terminator. Adding or dropping a row stops compilation until this count
// is changed too.
static_assert(sizeof pointAttributeColumns / sizeof pointAttributeColumns[0] == 128 + 1);

// The same four columns, in the same order, as the start of valueColumns, so positions 0 to 3 mean
// the same in both layouts.
constexpr PIColumnTableRow valueColumnsShort[] = {
    {u"Tag", S}, {u"Timestamp", T}, {u"Value", V}, {u"Status", S}, {nullptr, 0}};

// The class given to Value is provisional for READ_VALUES, where the build overwrites it with the
// request's valueClass.
constexpr PIColumnTableRow valueColumns[] = {
    {u"Tag", S},          {u"Timestamp", T},   {u"Value", V},       {u"Status", S},
    {u"Questionable", N}, {u"Annotated", N},   {u"Substituted", N}, {nullptr, 0}};

constexpr PIColumnTableRow summaryColumns[] = {
    {u"Tag", S},        {u"StartTime", T},   {u"EndTime", T},          {u"Count", N},
    {u"Total", N},      {u"Minimum", N},     {u"MinimumTime", T},      {u"Maximum", N},
    {u"MaximumTime", T}, {u"Range", N},      {u"Average", N},          {u"Median", N},
    {u"MedianCount", N}, {u"StdDev", N},     {u"PopulationStdDev", N}, {u"PercentGood", N},
    {u"Status", S},     {nullptr, 0}};

// PIColumnTableId is the index into this array, so its order must follow the enumerators; a new
// table needs both changed together.
constexpr const PIColumnTableRow* columnTables[] = {
    pointListColumns, pointAttributeColumns, valueColumnsShort, valueColumns, summaryColumns};

// Limit for a renamed datetime column. The longest such name in the tables is creationdate, 12
// units, which becomes 16 with "_GMT".
constexpr int64_t gmtNameUnits = 32;

// The table an op reads; NULL for ops without columns.
const PIColumnTableRow* columnTableOf(const PIRequest* r) {
  const bool shortColumns = r->flags & REQ_SHORT_COLUMNS;
  switch (r->op) {
    case LIST_POINTS:
      return PIColumnTable(shortColumns ? PointListColumnsTable : PointAttributeColumnsTable);
    case READ_VALUES:
      return PIColumnTable(shortColumns ? ValueColumnsShortTable : ValueColumnsTable);
    case READ_SUMMARIES:
      return PIColumnTable(SummaryColumnsTable);
    // REQ_SHORT_COLUMNS is ignored here: writes address columns 0 to 6, and the short table stops
    // at 3.
    case CREATE_TAG:
    case WRITE_VALUES:
      return PIColumnTable(ValueColumnsTable);
    default:
      return nullptr;
  }
}

}  // namespace

// The id is not range checked, so pass enumerators only. The result points to static data and must
// not be freed.
const PIColumnTableRow* PIColumnTable(PIColumnTableId which) { return columnTables[which]; }

int CompareColumnNames(const void* a, const void* b) {
  const char16_t* x = static_cast<const PIColumnDesc*>(a)->name;
  const char16_t* y = static_cast<const PIColumnDesc*>(b)->name;
  const int64_t nx = wideLength(x), ny = wideLength(y);
  // Empty names sort before all others and equal each other: empty against "scan" gives -1, the
  // reverse gives 1. Both directions must agree for qsort.
  if (nx == 0 || ny == 0) return nx == 0 ? (ny == 0 ? 0 : -1) : 1;
  const int order = wideCompareIgnoringCase(x, nx, y, ny);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// request->columns must be null or a block from this connection's heap, with columnCount
// describing it. Returns 0 both on success and for an op without columns, in which case the
// request is left untouched.
uint32_t BuildPIColumnDescriptors(PIRequest* request, BridgeStatus status) {
  const PIColumnTableRow* table = columnTableOf(request);
  if (!table) return 0;
  uint32_t rows = 0;
  while (table[rows].name) ++rows;

  PIWebConnection* c = requestConnection(request);
  // A block is kept only when the row count is unchanged; going from the 7 value columns to the
  // short 4 frees it and allocates again.
  if (request->columns && request->columnCount != rows) {
    heapFree(c, request->columns);
    request->columns = nullptr;
  }
  if (request->columns) {
    std::memset(static_cast<void*>(request->columns), 0, sizeof(PIColumnDesc) * rows);
  } else {
    request->columns = static_cast<PIColumnDesc*>(heapAlloc(c, sizeof(PIColumnDesc) * rows));
    if (!request->columns) {
      // Without this the count of an earlier build could remain beside a null array.
      request->columnCount = 0;
      setErrorMessage(status, textColumnsNoMemory);
      return restStatusNoMemory;
    }
  }
  request->columnCount = rows;

  const bool gmt = request->flags & REQ_GMT;
  for (uint32_t i = 0; i < rows; ++i) {
    PIColumnDesc& d = request->columns[i];
    const PIColumnTableRow& row = table[i];
    d.type = row.type;
    // Only the name changes, Timestamp to Timestamp_GMT for example; the type stays a timestamp.
    if (gmt && row.type == PI_COLUMN_TIMESTAMP)
      formatText(d.name, gmtNameUnits, u"%s_GMT", row.name);
    else
      copyTextBounded(row.name, d.name, columnNameUnits - 1);
    // Found by name, so the same test serves the short and the full value table.
    if (request->op == READ_VALUES &&
        wideEqualIgnoringCase(d.name, wideLength(d.name), u"Value", 5))
      d.type = static_cast<int32_t>(request->valueClass);
  }
  // Tables are recognised by address. The sort runs after naming, so datetime columns are placed
  // by their final names, and it covers the 127 rows behind Tag.
  if (table == PIColumnTable(PointAttributeColumnsTable))
    std::qsort(request->columns + 1, rows - 1, sizeof(PIColumnDesc), CompareColumnNames);
  return 0;
}
