// The column tables of the native bridge stand-in. They have the names, types and positions of
// the web bridge's tables, so that the engine sees the same shapes from both bridges; the
// connection table is the native bridge's own.
//
//   const ColumnTable& table = columnTable(ColumnSet::values);
//   for (size_t i = 0; i < table.size(); ++i) ... table[i].name, table[i].type
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nat {

struct ColumnSpec {
  const char16_t* name;
  int32_t type;  // PIColumnType; 0: the value class of the request's points
};
using ColumnTable = std::vector<ColumnSpec>;

enum class ColumnSet {
  pointList,        // LIST_POINTS with REQ_SHORT_COLUMNS: Tag, Datatype, PointClass
  pointAttributes,  // LIST_POINTS without it: Tag, then 127 attributes sorted by name
  valuesShort,      // READ_VALUES with REQ_SHORT_COLUMNS
  values,           // READ_VALUES without it; CREATE_TAG, WRITE_VALUES (the write columns)
  summaries,        // READ_SUMMARIES
  connection,       // CONNECTION_INFO
};

const ColumnTable& columnTable(ColumnSet set);

// Positions that the row delivery fills by number.
enum ValueColumn {
  valueTag,
  valueTimestamp,
  valueValue,
  valueStatus,
  valueQuestionable,
  valueAnnotated,
  valueSubstituted
};
enum SummaryColumn {
  sumTag,
  sumStartTime,
  sumEndTime,
  sumCount,
  sumTotal,
  sumMinimum,
  sumMinimumTime,
  sumMaximum,
  sumMaximumTime,
  sumRange,
  sumAverage,
  sumMedian,
  sumMedianCount,
  sumStdDev,
  sumPopulationStdDev,
  sumPercentGood,
  sumStatus
};
enum ConnectionColumn {
  connServer,
  connCollectiveMember,
  connMemberRole,
  connHost,
  connPort,
  connUser,
  connServerVersion,
  connConnectTime,
  connPointCount
};

}  // namespace nat
