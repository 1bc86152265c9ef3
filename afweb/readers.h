// GET_NEXT_ROW's row readers of the element and time-series tables: each walks its sources
// forward from where the previous row left them and writes one row into the engine's columns.
//
//   uint32_t rc = NextTSDataAttributeRow(record, status);  // 0 a row, restStatusNoMoreItems: end
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"

uint32_t NextElementRow(AFActionRecord* record, BridgeStatus status);           // ELEMENT
uint32_t NextElementAttributeRow(AFActionRecord* record, BridgeStatus status);  // kind 2
uint32_t NextTSDataAttributeRow(AFActionRecord* record, BridgeStatus status);   // kind 3
uint32_t NextPIPointValueRow(AFActionRecord* record, BridgeStatus status);      // kind 4
uint32_t NextSummaryRow(AFActionRecord* record, BridgeStatus status);           // kind 5
