// The column tables, built once.
#include "nativebridge/columns.h"

#include <algorithm>
#include <iterator>

#include "nativebridge/text.h"

namespace nat {
namespace {

// Holds the fixed column layouts, one table for each ColumnSet, and hands them out by const
// reference. The point attribute rows pass once through sortedAttributes, which puts them in name
// order behind Tag; the other tables are written out in their final order. columnTable keeps the
// tables as function statics, so callers share one copy of each. Code that fills rows by number
// depends on the column order here agreeing with the position enums in the header.
constexpr int32_t N = 1, T = 2, S = 3;  // NUMERIC, TIMESTAMP, STRING

// Tag must stay the first row, because sortedAttributes leaves that row in place and sorts only
// what follows. The order of the other rows has no effect on the result.
const ColumnSpec pointAttributeRows[] = {
    {u"Tag", S},
    {u"archiving", N},
    {u"changedate", T},
    {u"changer", S},
    {u"compdev", N},
    {u"compdevpercent", N},
    {u"compmax", N},
    {u"compmin", N},
    {u"compressing", N},
    {u"convers", N},
    {u"creationdate", T},
    {u"creator", S},
    {u"dataaccess", S},
    {u"datagroup", S},
    {u"dataowner", S},
    {u"datasecurity", S},
    {u"descriptor", S},
    {u"digitalset", S},
    {u"displaydigits", N},
    {u"engunits", S},
    {u"excdev", N},
    {u"excdevpercent", N},
    {u"excmax", N},
    {u"excmin", N},
    {u"exdesc", S},
    {u"filtercode", N},
    {u"instrumenttag", S},
    {u"location1", N},
    {u"location2", N},
    {u"location3", N},
    {u"location4", N},
    {u"location5", N},
    {u"pointid", N},
    {u"pointsource", S},
    {u"pointtype", S},
    {u"ptaccess", S},
    {u"ptclassname", S},
    {u"ptgroup", S},
    {u"ptowner", S},
    {u"ptsecurity", S},
    {u"recno", N},
    {u"scan", N},
    {u"shutdown", N},
    {u"sourcetag", S},
    {u"span", N},
    {u"squareroot", N},
    {u"srcptid", N},
    {u"step", N},
    {u"totalcode", N},
    {u"typicalvalue", N},
    {u"userint1", N},
    {u"userint2", N},
    {u"userreal1", N},
    {u"userreal2", N},
    {u"zero", N},
    {u"action1", S},
    {u"action2", S},
    {u"action3", S},
    {u"action4", S},
    {u"action5", S},
    {u"AutoAck", S},
    {u"ControlAlg", S},
    {u"ControlTag", S},
    {u"Deadband", N},
    {u"Options", S},
    {u"ReferenceTag", S},
    {u"test1", S},
    {u"test2", S},
    {u"test3", S},
    {u"test4", S},
    {u"test5", S},
    {u"txt1", S},
    {u"txt2", S},
    {u"txt3", S},
    {u"txt4", S},
    {u"txt5", S},
    {u"ChartType", N},
    {u"ClearOnLimitChange", S},
    {u"ClearOnStart", S},
    {u"CLTag", S},
    {u"CommentTag", S},
    {u"LCLTag", S},
    {u"LSLTag", S},
    {u"Mixture", S},
    {u"OneSideofCL", S},
    {u"OutsideControl", S},
    {u"OutsideOneSigma", S},
    {u"OutsideTwoSigma", S},
    {u"PIProductLimits", S},
    {u"ProductTag", S},
    {u"ResetTag", S},
    {u"SQCAlarmPriority", N},
    {u"Stratification", S},
    {u"TestStatusTag", S},
    {u"Trend", S},
    {u"UCLTag", S},
    {u"USLTag", S},
    {u"WaitOnLimitChange", S},
    {u"CalcMode", S},
    {u"CompValue", S},
    {u"Conversion", N},
    {u"EventExpr", S},
    {u"FilterExpr", S},
    {u"Function", S},
    {u"MovingCount", N},
    {u"Offset", S},
    {u"Offset2", S},
    {u"PctGood", N},
    {u"Period", S},
    {u"Period2", S},
    {u"RateSampleMode", S},
    {u"ReportMode", S},
    {u"TotalCloseMode", S},
    {u"zerobias", N},
    {u"clamp", S},
    {u"ctr_lmap", S},
    {u"ctr_progid", N},
    {u"ctr_strmap", S},
    {u"displaygroup", S},
    {u"eventnumb", N},
    {u"eventstr", S},
    {u"filternumb", N},
    {u"filterstr", S},
    {u"groupsize", N},
    {u"nodenumb", N},
    {u"ptclassid", N},
    {u"ptclassrev", N},
    {u"schedtype", S},
};

// Stops the build when a row is lost or added: Tag plus 127 attributes. It counts rows only, so a
// wrong name or type still compiles.
static_assert(std::size(pointAttributeRows) == 128);

ColumnTable sortedAttributes() {
  ColumnTable table(std::begin(pointAttributeRows), std::end(pointAttributeRows));
  // Starting at begin() + 1 keeps Tag at position 0. Ignoring case interleaves the mixed-case
  // names with the lower-case ones: action1 to action5 take positions 1 to 5, archiving 6 and
  // AutoAck 7, whereas a plain code unit order would put AutoAck ahead of them all.
  std::stable_sort(table.begin() + 1, table.end(), [](const ColumnSpec& a, const ColumnSpec& b) {
    return compareIgnoringCase(a.name, b.name) < 0;
  });
  return table;
}

}  // namespace

const ColumnTable& columnTable(ColumnSet set) {
  // The first call builds all the tables, whichever set it asks for, and C++ guarantees that
  // concurrent first calls initialise each static once.
  static const ColumnTable pointList = {{u"Tag", S}, {u"Datatype", S}, {u"PointClass", S}};
  static const ColumnTable pointAttributes = sortedAttributes();
  // These are the first four columns of the values table in the same order, so valueTag to
  // valueStatus index both. Value has type 0 because its type depends on the points of the
  // request.
  static const ColumnTable valuesShort = {
      {u"Tag", S}, {u"Timestamp", T}, {u"Value", 0}, {u"Status", S}};
  static const ColumnTable values = {{u"Tag", S},        {u"Timestamp", T},    {u"Value", 0},
                                     {u"Status", S},     {u"Questionable", N}, {u"Annotated", N},
                                     {u"Substituted", N}};
  // The order must match SummaryColumn, from sumTag at 0 to sumStatus at 16. A column inserted
  // here shifts the later ones and needs the same change in the enum.
  static const ColumnTable summaries = {
      {u"Tag", S},         {u"StartTime", T}, {u"EndTime", T},          {u"Count", N},
      {u"Total", N},       {u"Minimum", N},   {u"MinimumTime", T},      {u"Maximum", N},
      {u"MaximumTime", T}, {u"Range", N},     {u"Average", N},          {u"Median", N},
      {u"MedianCount", N}, {u"StdDev", N},    {u"PopulationStdDev", N}, {u"PercentGood", N},
      {u"Status", S}};
  // The order must match ConnectionColumn, which ends with connPointCount at 8.
  static const ColumnTable connection = {{u"Server", S},        {u"CollectiveMember", S},
                                         {u"MemberRole", S},    {u"Host", S},
                                         {u"Port", N},          {u"User", S},
                                         {u"ServerVersion", S}, {u"ConnectTime", T},
                                         {u"PointCount", N}};
  switch (set) {
    case ColumnSet::pointList:
      return pointList;
    case ColumnSet::pointAttributes:
      return pointAttributes;
    case ColumnSet::valuesShort:
      return valuesShort;
    case ColumnSet::values:
      return values;
    case ColumnSet::summaries:
      return summaries;
    // Serves ColumnSet::connection, and also gives every path a table to return, since the result
    // is a reference and cannot be null.
    default:
      return connection;
  }
}

}  // namespace nat
