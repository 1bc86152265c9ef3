// The AF Web API bridge's state for one open table and what every layer of the bridge reads of
// it: the action state behind an AFActionRecord, its sizes, the windows of a query and the
// small helpers the readers, the stream query and the open share. Texts are NUL-terminated
// UTF-16.
//
//   AFActionState* state = actionState(record);
//   AFCONNECTION* c = actionConnection(record);
//   const char16_t* start = orDefault(record->startTime, windowOpenStart);
#pragma once

#include <algorithm>
#include <cstdint>

#include "afweb/connection.h"
#include "frame/module.h"
#include "afweb/points.h"
#include "rest/pagedlist.h"
#include "rest/rest.h"
#include "rest/streams.h"

// ---- the bridge's part of an action record --------------------------------------------------

// Paged reader of one list reply: the shared one of rest/.
using AFJsonEnumerator = WebJsonEnumerator;

struct AFPIPointRecord;
struct AFPIPointList;
struct AFRecordedWalk;
struct AFStreamRecords;
struct WebValueRecord;

// The members of currentAttribute that each time-series row shows, found once for the
// attribute (NULL: it has none).
struct AFAttributeMembers {
  JsonNode* id;                   // "{Id}"
  JsonNode* name;                 // "{Name}"
  JsonNode* dataReferencePlugIn;  // "{DataReferencePlugIn}"
  const char16_t* type;           // attributeType's text; NULL while no attribute is read
};

// Bytes 240 onward of an AFActionRecord; zero at the first OPEN_TABLE.
struct AFActionState {
  AFElementRecord* currentElement;          // element the row readers work on
  AFElementList* elementList;               // element set of an element table
  JsonNode* currentAttribute;               // attribute item being read
  AFJsonEnumerator* attributeEnumerator;    // attributes of the current element or frame
  JsonNode* currentSummary;                 // summary item being read
  AFJsonEnumerator* summaryEnumerator;      // summary reply of the current attribute
  AFPIPointRecord* currentPoint;            // PI point being read
  AFPIPointList* piPointList;               // PI points of the current element
  const WebValueRecord* currentValue;       // value of the current row; NULL: its request failed
  AFJsonEnumerator* streamEnumerator;       // stream reply being read
  JsonNode* currentEventFrame;              // event frame of the current row
  JsonNode* pathEventFrame;                 // frame a PATH search found; 1 once handled
  AFJsonEnumerator* eventFrameEnumerator;   // event-frame list reply
  double piPointId;                         // "{Id}" of the point behind the attribute
  char16_t piPointPath[1155];               // \\server\point of that point; empty when none
  char16_t pointClass[268];                 // its "{PointClass}"
  char16_t pointType[268];                  // its "{PointType}"
  char16_t primaryElementId[45];            // "{Id}" of the frame's first referenced element
  char16_t primaryElementName[268];         // its "{Name}"
  char16_t primaryElementPath[1033];        // its "{Path}"
  char16_t windowStart[30];                 // the frame's start text under LIMIT_TSDATA
  char16_t windowEnd[30];                   // the frame's end text
  uint16_t childrenWarned;                  // 1 once a failed children probe was reported
  AFRecordedWalk* recordedWalk;             // the pages of a recorded streamEnumerator
  AFAttributeMembers attributeMembers;      // of currentAttribute, set by nextAttributeStream
  AFStreamRecords* streamRecords;           // the records of streamEnumerator's page, their room
};
static_assert(sizeof(AFActionState) <= afActionRecordBytes - afBridgeStateOffset);

inline AFActionState* actionState(AFActionRecord* record) {
  return reinterpret_cast<AFActionState*>(record->bridgeState);
}
inline AFCONNECTION* actionConnection(const AFActionRecord* record) {
  return static_cast<AFCONNECTION*>(record->databaseHandle);
}

inline constexpr int64_t primaryIdUnits = 45;     // with the NUL
inline constexpr int64_t primaryNameUnits = 268;  // with the NUL
inline constexpr int64_t primaryPathUnits = 1033; // with the NUL
inline constexpr int64_t windowTextUnits = 30;    // with the NUL
static_assert(sizeof(AFActionState::piPointPath) == pointPathUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::pointClass) == pointFactUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::windowStart) == windowTextUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::primaryElementPath) == primaryPathUnits * sizeof(char16_t));

// Marks pathEventFrame once the frame a PATH search found has been handled.
inline JsonNode* const pathFrameHandled = reinterpret_cast<JsonNode*>(uintptr_t{1});

// ---- windows and texts ----------------------------------------------------------------------

// The window of a query whose START or END is not given: windowOpenStart and windowOpenEnd of
// rest/streams.h. orDefault: text unless it is NULL or empty.
inline const char16_t* orDefault(const char16_t* text, const char16_t* fallback) {
  return text && text[0] ? text : fallback;
}

// The last component of an event frame's path into out (capacity + 1 units):
// \\server\database\EventFrames[Batch 1] gives "Batch 1". NULL when the path has no '\' or '['.
inline const char16_t* pathNameFilter(const char16_t* path, char16_t* out, int64_t capacity) {
  int64_t end = wideLength(path);
  while (end > 0 && (path[end - 1] == u'\\' || path[end - 1] == u']')) --end;
  int64_t start = end;
  while (start > 0 && path[start - 1] != u'\\' && path[start - 1] != u'[') --start;
  if (start == 0) return nullptr;
  copyTextN(path + start, out, std::min<int64_t>(end - start, capacity));
  return out;
}
