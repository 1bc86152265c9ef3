// ExecuteAFAction, the one operation through which the PIAF engine works on a table, and the
// sizes of the bridge's state for one open table (AFActionState of afweb/bridge.h).
//
//   record->action = GET_NVARS;
//   if (!ExecuteAFAction(record, status)) ...   // a failure, or no row left when status is empty
//   AFActionState* state = actionState(record);
#pragma once

#include <cstdint>

#include "afeng/afbridge.h"
#include "afweb/bridge.h"
#include "afweb/connection.h"
#include "afweb/messages.h"
#include "afweb/points.h"
#include "frame/bridgestatus.h"
#include "rest/streams.h"

inline constexpr int64_t primaryIdUnits = 45;     // with the NUL
inline constexpr int64_t primaryNameUnits = 268;  // with the NUL
inline constexpr int64_t primaryPathUnits = 1033; // with the NUL
inline constexpr int64_t windowTextUnits = 30;    // with the NUL
static_assert(sizeof(AFActionState::piPointPath) == pointPathUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::pointClass) == pointFactUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::windowStart) == windowTextUnits * sizeof(char16_t));
static_assert(sizeof(AFActionState::primaryElementPath) == primaryPathUnits * sizeof(char16_t));

// The window of a query whose START or END is not given: windowOpenStart and windowOpenEnd of
// rest/streams.h.
inline const char16_t* orDefault(const char16_t* text, const char16_t* fallback) {
  return text && text[0] ? text : fallback;
}

// The last component of an event frame's path into out (capacity + 1 units):
// \\server\database\EventFrames[Batch 1] gives "Batch 1". NULL when the path has no '\' or '['.
const char16_t* pathNameFilter(const char16_t* path, char16_t* out, int64_t capacity);

// Marks pathEventFrame once the frame a PATH search found has been handled.
inline JsonNode* const pathFrameHandled = reinterpret_cast<JsonNode*>(uintptr_t{1});

// ExecuteAFAction (declared with the vector's operations): 1 when the action succeeded; 0 when
// it failed (text in status) or GET_NEXT_ROW has no row left (status empty). FreeAFAction
// zero-fills the record and releases nothing (CLOSE_TABLE is the release).
// OPEN_TABLE: the TimeRange check, then the element set of kinds 1 to 5 (dataModel 5 for
// TSDATA_SUMMARY) or the event-frame query of kinds 6 to 8 by searchBy (PATH: the frame of
// that path in pathEventFrame). A failed open releases what it made.
uint32_t OpenAFTable(AFActionRecord* record, BridgeStatus status);
// Releases the lists and enumerators of the record and clears its node references; safe on a
// record that never opened, one that opened half-way, and when run twice.
void CloseAFTable(AFActionRecord* record);
