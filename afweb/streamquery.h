// The stream query of the AF time-series tables: one request for the values of a stream (an
// attribute's or a PI point's WebId) by the table's data model, read value by value as records
// of rest/streams through the record's streamEnumerator, and the one Bad row that stands in for
// a stream the server refuses (409, 410, 502).
//
//   if (OpenStreamQuery(record, attributeWebId, status) == 0)
//     while (nextStreamValue(record, status) == 0) ... actionState(record)->currentValue ...
#pragma once

#include <cstdint>

#include "afweb/values.h"
#include "host/afbridge.h"
#include "host/bridgestatus.h"
#include "rest/rest.h"
#include "rest/streams.h"

struct AFCONNECTION;
struct AFActionState;

// The values a stream request asks for at most.
inline constexpr const char16_t* streamMaxCount = afStreamPaging.maxCount;
inline constexpr int64_t filterExpressionUnits = 2048;

// A recorded stream read past the pages the server cuts at maxCount: each further page starts
// at the last time of the one before (Inside, so that no boundary value joins it). In the heap;
// it goes with the next stream query or CLOSE_TABLE.
struct AFRecordedWalk {
  char16_t* webId;      // the stream
  char16_t* start;      // the window as the first page asked for it
  char16_t* end;
  char16_t* nextStart;  // where the next page starts; NULL when the page in memory is the last
  int32_t delivered;    // values handed out by the pages before the one in memory
  int32_t direction;    // 1 forward, -1 backward, 0 not known yet
  double lastTime;      // host time of the last value the page before handed out; missing: none
  int32_t keptInFrame;  // LIMIT_TSDATA with COUNT: values the frame reader kept, inside the frame
};

// LIMIT_TSDATA with COUNT: the frame reader counts the values inside the frame, so the walk
// hands out every value of the window.
bool countedInFrame(const AFActionRecord* record);

// Opens the record's streamEnumerator on the stream webId for its dataModel (recorded, plot,
// interpolated or summary) in the record's time window (kind 8: the current event frame's).
// A request refused with 409, 410 or 502 gives a reply of one bad value whose Value is the
// server's text (a summary item for the summary model) instead of a failure; any other failure
// clears streamEnumerator and answers its status with its text in status.
uint32_t OpenStreamQuery(AFActionRecord* record, const char16_t* webId, BridgeStatus status);
// The next value of the open stream as currentValue (a record), fetching the next recorded page
// when the server cut the last one at maxCount; COUNT stops at count values. TSDATA_ATTRIBUTE
// skips the values stamped "9999..." (no value). restStatusNoMoreItems at the end; a page that
// cannot be read answers its request's status with its text in status.
uint32_t nextStreamValue(AFActionRecord* record, BridgeStatus status);
// The walk's record and texts; *walk becomes NULL. NULL does nothing.
void releaseRecordedWalk(AFCONNECTION* connection, AFRecordedWalk** walk);

// The values of streamEnumerator's page as value records of rest/streams, read while the reply
// is parsed (afweb/streamquery.cpp), with the record of a value read from a tree.
struct AFStreamRecords;
// The stream enumerator; the records' room stays for the next stream.
void releaseStreamEnumerator(AFCONNECTION* connection, AFActionState* state);
// The records and their room, at CLOSE_TABLE; *records becomes NULL.
void releaseStreamRecords(AFCONNECTION* connection, AFStreamRecords** records);
// The minute of the last value row's time (readServerTime's cache); NULL before the first
// stream of the table.
ServerTimeCache* streamTimes(AFActionState* state);

// The page's room also remembers whether the record's columns hold the texts every value row
// of the current attribute repeats (its own, its element's, its point's), written by its first
// row: later rows leave them in place (AF_COLUMN_TEXT_KEPT). A new attribute or a new column
// array forgets it.
bool attributeTextsKept(AFActionRecord* record);
void noteAttributeTexts(AFActionRecord* record);
void forgetAttributeTexts(AFActionState* state);
