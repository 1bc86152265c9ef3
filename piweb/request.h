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

#include "pieng/pibridge.h"

struct JsonNode;
struct PIWebConnection;  // piweb/bridge.h
struct PIPointEntry;     // piweb/bridge.h

// ---- value pages and cursors ---------------------------------------------------------------

inline constexpr size_t valueTextUnits = 1024;   // PIValueRecord::text, without the NUL
inline constexpr size_t rawTimeUnits = 63;       // PIValueRecord::rawTimestamp, without the NUL
inline constexpr size_t stateNameUnits = 976;    // PIValueRecord::stateName, the NUL included
inline constexpr int32_t recordedPageValues = 3000;  // maxCount of one recorded page
inline constexpr int32_t valuePageGrowth = 1000;     // records a page grows by

// One value of a page.
struct PIValueRecord {
  double datetime;                      // host datetime of rawTimestamp (GMT or local)
  double number;                        // numeric value; the host missing value otherwise
  char16_t text[valueTextUnits + 1];    // value given as a JSON string
  uint32_t good;                        // "Good" flag
  uint32_t questionable;                // "Questionable" flag
  uint32_t substituted;                 // "Substituted" flag
  uint32_t annotated;                   // "Annotated" flag; 0 when the reply has none
  char16_t rawTimestamp[rawTimeUnits + 1];  // the time text as the server sent it
  char16_t stateName[stateNameUnits];   // digital state name, or a summary's text or error
  uint32_t failed;                      // 1: the server failed this value; stateName says why
};

enum ValueCursorState : uint32_t {
  CURSOR_RECORDED = 1,
  CURSOR_INTERPOLATED = 2,
  CURSOR_SNAPSHOT = 4,
  CURSOR_BATCH_SNAPSHOT = 8,  // one snapshot per TAGLIST point; the range picks the current one
  CURSOR_SUMMARY = 16,        // a summary column
};

// Position in one page.
struct ValueCursor {
  int32_t index;       // the current value
  int32_t count;       // values in the page
  uint32_t state;      // ValueCursorState
  int32_t rangeStart;  // batch snapshot: first value of the current point
  int32_t rangeEnd;    // batch snapshot: one past it
  int32_t capacity;    // records allocated in the page
  // Recorded values only: the point's window and where the walk stands in it.
  int32_t fullPage;       // 1 when the page came back with recordedPageValues values
  int32_t firstPage;      // 1 while the page in memory is the window's first page
  char16_t* windowStart;  // start of the current point's window, in heap
  char16_t* windowEnd;    // end of the window, in heap
  char16_t* nextStart;    // time text the next page starts at, in heap; NULL when none
};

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

// summaryType bits of SummaryValues' mask.
enum SummaryTypeBit : uint32_t {
  SUMMARY_TYPE_TOTAL = 1,
  SUMMARY_TYPE_AVERAGE = 2,
  SUMMARY_TYPE_MINIMUM = 4,
  SUMMARY_TYPE_MAXIMUM = 8,
  SUMMARY_TYPE_RANGE = 16,
  SUMMARY_TYPE_STDDEV = 32,
  SUMMARY_TYPE_POPULATION_STDDEV = 64,
  SUMMARY_TYPE_COUNT = 128,
  SUMMARY_TYPE_PERCENT_GOOD = 8192,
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
uint32_t ParseSummaryValues(PIRequest* request, JsonNode* document, BridgeStatus status);
// Value objects of a reply appended to *page (capacity in records, grown by valuePageGrowth).
uint32_t ParseDataValues(PIWebConnection* connection, JsonNode* document, uint32_t gmt,
                         PIValueRecord** page, int32_t* count, int32_t* capacity,
                         const char16_t* itemFormat, const char16_t* memberFormat);
// A record for a value the server failed, with its text, appended to *page.
uint32_t AppendFailedValue(PIWebConnection* connection, const char16_t* text, PIValueRecord** page,
                           int32_t* count, int32_t* capacity);
// One value object at the document root appended as one new record.
uint32_t ParseSnapShotValue(PIWebConnection* connection, JsonNode* document, uint32_t gmt,
                            PIValueRecord** page, int32_t* count, int32_t* capacity,
                            const char16_t* memberFormat);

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
// Makes room for needed records in *page, growing by `growth` records (zero-filled); non-zero
// when the heap has none (page and capacity unchanged).
uint32_t growValuePage(PIWebConnection* connection, PIValueRecord** page, int32_t needed,
                       int32_t* capacity, int32_t growth);
// Releases a page and its cursor (with the cursor's texts) and clears both words.
void releaseValuePage(PIWebConnection* connection, void** page, void** cursor);
// The host missing value test of the engines: any double whose exponent bits are all ones.
bool isMissingNumber(double value);
