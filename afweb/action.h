// ExecuteAFAction, the one operation through which the PIAF engine works on a table: the
// engine's actions dispatched, the row readers as one table indexed by kind, and the statuses
// mapped onto the answer the engine reads.
//
//   record->action = GET_NVARS;
//   if (!ExecuteAFAction(record, status)) ...   // a failure, or no row left when status is empty
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"

// 1 when the action succeeded; 0 when it failed (text in status) or GET_NEXT_ROW has no row
// left (status empty). FreeAFAction zero-fills the record and releases nothing (CLOSE_TABLE is
// the release).
int32_t ExecuteAFAction(AFActionRecord* record, BridgeStatus status);
void FreeAFAction(AFActionRecord* record, BridgeStatus status);

// GET_NEXT_ROW: the next row of the record's table into its columns by the kind's column
// positions (only the default ones under HIDEOPTVARS); rowsDelivered counts it.
// restStatusNoMoreItems when the table is used up; a kind without a reader answers
// restStatusNotMade.
uint32_t NextAFTableRow(AFActionRecord* record, BridgeStatus status);
