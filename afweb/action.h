// ExecuteAFAction, the one operation through which the PIAF engine works on a table, and the
// AF web bridge's state for one open table, kept in the bridge's bytes of the engine's
// AFActionRecord.
//
//   record->action = GET_NVARS;
//   if (!ExecuteAFAction(record, status)) ...   // a failure, or no row left when status is empty
//   AFActionState* state = actionState(record);
#pragma once

#include <cstdint>

#include "afeng/afbridge.h"
#include "afweb/connection.h"
#include "afweb/points.h"
#include "frame/bridgestatus.h"
#include "rest/pagedlist.h"

struct JsonNode;

// The AF bridge's paged list reader is the web-bridge core's.
using AFJsonEnumerator = WebJsonEnumerator;

inline constexpr int64_t primaryIdUnits = 45;     // with the NUL
inline constexpr int64_t primaryNameUnits = 268;  // with the NUL
inline constexpr int64_t primaryPathUnits = 1033; // with the NUL
inline constexpr int64_t windowTextUnits = 30;    // with the NUL

// Marks pathEventFrame once the frame a PATH search found has been handled.
inline JsonNode* const pathFrameHandled = reinterpret_cast<JsonNode*>(uintptr_t{1});

// The bridge's state of one open table: zero at the first OPEN_TABLE; CLOSE_TABLE empties the
// lists, enumerators and node references again and leaves the texts.
struct AFActionState {
  AFElementRecord* currentElement;          // element the row readers work on
  AFElementList* elementList;               // element set of kinds 1 to 5, made by OPEN_TABLE
  JsonNode* currentAttribute;               // attribute item being read
  AFJsonEnumerator* attributeEnumerator;    // attributes of the current element or frame
  JsonNode* currentSummary;                 // summary item being read (kind 5)
  AFJsonEnumerator* summaryEnumerator;      // summary reply of the current attribute (kind 5)
  AFPIPointRecord* currentPoint;            // point being read (kind 4)
  AFPIPointList* piPointList;               // points of the current element (kind 4)
  JsonNode* currentValue;                   // value object of the current row
  AFJsonEnumerator* streamEnumerator;       // stream reply being read
  JsonNode* currentEventFrame;              // event frame of the current row (kinds 6 to 8)
  JsonNode* pathEventFrame;                 // the frame a PATH search found; pathFrameHandled
  AFJsonEnumerator* eventFrameEnumerator;   // event-frame list reply (kinds 6 to 8)
  double piPointId;                         // "{Id}" of the point behind the attribute
  char16_t piPointPath[pointPathUnits];     // \\server\point of that point; empty when none
  char16_t pointClass[pointFactUnits];      // its "{PointClass}"
  char16_t pointType[pointFactUnits];       // its "{PointType}"
  char16_t primaryElementId[primaryIdUnits];      // "{Id}" of the frame's first element
  char16_t primaryElementName[primaryNameUnits];  // its "{Name}"
  char16_t primaryElementPath[primaryPathUnits];  // its "{Path}"
  char16_t windowStart[windowTextUnits];    // the current frame's start under LIMIT_TSDATA
  char16_t windowEnd[windowTextUnits];      // its end
};
static_assert(sizeof(AFActionState) <= sizeof(AFActionRecord::bridgeState));
static_assert(alignof(AFActionState) <= 8);

inline AFActionState* actionState(AFActionRecord* record) {
  return reinterpret_cast<AFActionState*>(record->bridgeState);
}
inline AFCONNECTION* actionConnection(const AFActionRecord* record) {
  return static_cast<AFCONNECTION*>(record->databaseHandle);
}

inline constexpr char16_t textUnspecifiedActionError[] =
    u"Unspecified error during ExecuteAFAction.";
inline constexpr char16_t textSameTimeRange[] =
    u"Invalid TimeRange: START and END time may not be the same.";
inline constexpr char16_t textNoEnumerator[] = u"Unable to allocate memory for AFJsonEnumerator.";

// 1 when the action succeeded; 0 when it failed (text in status) or GET_NEXT_ROW has no row
// left (status empty).
int32_t ExecuteAFAction(AFActionRecord* record, BridgeStatus status);
// Zero-fills the record; releases nothing (CLOSE_TABLE is the release).
void FreeAFAction(AFActionRecord* record, BridgeStatus status);
// Releases the lists and enumerators of the record and clears its node references; safe on a
// record that never opened, one that opened half-way, and when run twice.
void CloseAFTable(AFActionRecord* record);
