// What the PI web bridge does inside a PIRequest: request execution and release, the TAGLIST
// lookup and snapshot batch, value pages with their cursor (recorded, interpolated, snapshot,
// summaries), row delivery, the tag descriptor, the write refusals and the three point
// operations. The bridgeVector words 4 to 16 are the operations declared first.
//
//   ExecutePIRequest(&request, status);                 // finds the points, fetches, columns
//   while (ReadFromPIRequest(&request, status)) ...     // one row in request.columns
//   FreePIRequest(&request, nullptr);
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pibridge.h"
#include "rest/streams.h"

struct JsonNode;
struct PIWebConnection;  // piweb/bridge.h
struct PIPointEntry;     // piweb/bridge.h

// ---- value pages and cursors ---------------------------------------------------------------

// The value record and cursor of the value streams (rest/streams.h); PI pages recorded values
// by piRecordedPaging.
using PIValueRecord = WebValueRecord;

// summaryDuration of a request (the request keeps a pointer to it).
struct SummaryDuration {
  double seconds;         // length of one summary interval of the current point; negative
                          // when its window runs backward
  uint32_t flags;         // SummaryDurationFlags
  double dataSetSeconds;  // the same for the data set's own window, kept for the TAGLIST rows
                          // that have no window of their own
  uint32_t dataSetKnown;  // 1 once dataSetSeconds is worked out
};
enum SummaryDurationFlags : uint32_t {
  DURATION_FROM_WINDOW = 1,  // computed from the window (or the INTERVAL)
  DURATION_SECOND_SEEN = 2,  // the second Count item's time is kept in seconds
  DURATION_LEARNED = 4,      // the third minus the second Count item's time
};

// NextPIValue modes.
enum NextValueMode : uint32_t {
  VALUE_REWIND = 0x100,
  VALUE_NEXT = 0x200,
  VALUE_FIRST = 0x400,
  VALUE_CURRENT = 0x800,
  VALUE_SUMMARY_COLUMN = 0x10000000,  // use the page and cursor of the given column
};

// Positions in SummaryColumns, also the index of columnValues and columnCursors.
enum SummaryColumn : int32_t {
  SUMMARY_TAG = 0,
  SUMMARY_START = 1,
  SUMMARY_END = 2,
  SUMMARY_COUNT = 3,
  SUMMARY_TOTAL = 4,
  SUMMARY_MINIMUM = 5,
  SUMMARY_MINIMUM_TIME = 6,
  SUMMARY_MAXIMUM = 7,
  SUMMARY_MAXIMUM_TIME = 8,
  SUMMARY_RANGE = 9,
  SUMMARY_AVERAGE = 10,
  SUMMARY_MEDIAN = 11,
  SUMMARY_MEDIAN_COUNT = 12,
  SUMMARY_STDDEV = 13,
  SUMMARY_POPULATION_STDDEV = 14,
  SUMMARY_PERCENT_GOOD = 15,
  SUMMARY_STATUS = 16,
};

// ---- bridgeVector operations (words 4 to 16) -------------------------------------------------

void ExecutePIRequest(PIRequest* request, BridgeStatus status);
int32_t ReadFromPIRequest(PIRequest* request, BridgeStatus status);
void WriteToPIRequest(PIRequest* request, BridgeStatus status);
void ResetPIRequest(PIRequest* request, BridgeStatus status);
void FreePIRequest(PIRequest* request, BridgeStatus status);
void GetMaxColumnLengths(PIRequest* request, uint32_t asciiCharBytes, uint32_t maxCharBytes,
                         BridgeStatus status);
void GetTagDescriptor(PIRequest* request, char16_t* descriptor, BridgeStatus status);
void SetTagDescriptor(PIRequest* request, const char16_t* descriptor, BridgeStatus status);
double PITimeToZOVTime(const char16_t* piTime, BridgeStatus status);
int32_t ZOVTimeToPITime(double datetime, char16_t* out, int32_t capacity, BridgeStatus status);
void DeleteTag(PIConnectionHandle connection, const char16_t* tag, BridgeStatus status);
void RenameTag(PIConnectionHandle connection, const char16_t* oldTag, const char16_t* newTag,
               BridgeStatus status);
int32_t TagExists(PIConnectionHandle connection, const char16_t* tag);

// The refusal "Vantrel does not support %s using PI Web API." with what into status.
void writeRefusal(BridgeStatus status, const char16_t* what);

// ---- inside the operations -----------------------------------------------------------------

// 1 success, 0 failure with the message in status.
int32_t LookupTagListPoints(PIRequest* request, BridgeStatus status);
uint32_t SnapShotBatchRequest(PIRequest* request, BridgeStatus status);

// 1 positioned (a failed fetch leaves its message in status), 0 no further point or not found.
int32_t PositionOnNextPoint(PIRequest* request, BridgeStatus status);
// The value the mode asks for on the request's page, or on column's page with
// VALUE_SUMMARY_COLUMN; NULL when there is none.
PIValueRecord* NextPIValue(PIRequest* request, uint32_t mode, int32_t column, BridgeStatus status);
uint32_t RecordedValues(PIRequest* request, const char16_t* start, const char16_t* end,
                        const char16_t* filter, BridgeStatus status);
// direction: 1 forward, -1 backward.
uint32_t SummaryValues(PIRequest* request, const char16_t* start, const char16_t* end,
                       int32_t direction, const char16_t* interval, const char16_t* filter,
                       uint32_t summaryTypeMask, BridgeStatus status);

// ---- shared by the request files -----------------------------------------------------------

inline bool statusHolds(const char16_t* status) { return status && status[0]; }
// The server's Name ("" when the list had none).
const char16_t* serverNameOf(PIWebConnection* connection);
// "\\server\tag" as the messages name a point, bounded to pointPathUnits units.
inline constexpr int64_t pointPathUnits = 1155;
void formatPointPath(PIWebConnection* connection, const char16_t* tag,
                     char16_t out[pointPathUnits + 1]);
// "PI Point not found '\\server\tag'." into status.
void writePointNotFound(PIWebConnection* connection, const char16_t* tag, BridgeStatus status);

