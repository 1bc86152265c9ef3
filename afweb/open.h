// OPEN_TABLE and CLOSE_TABLE: the object set of a table, found before its first row, and the
// release of everything the table's reading made.
//
//   uint32_t rc = OpenAFTable(record, status);   // a failed open releases what it made
//   CloseAFTable(record);
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"

// The TimeRange check, then the element set of kinds 1 to 5 (dataModel 5 for TSDATA_SUMMARY)
// or the event-frame query of kinds 6 to 8 by searchBy (PATH: the frame of that path in
// pathEventFrame). A failed open releases what it made.
uint32_t OpenAFTable(AFActionRecord* record, BridgeStatus status);
// Releases the lists and enumerators of the record and clears its node references; safe on a
// record that never opened, one that opened half-way, and when run twice.
void CloseAFTable(AFActionRecord* record);
