// GET_NEXT_ROW of the event-frame tables and the walk over their frames that the three share.
//
//   uint32_t rc = NextEventFrame(record, status);   // currentEventFrame, or restStatusNoMoreItems
//   rc = NextEventFrameTSDataRow(record, status);   // 0 a row, restStatusNoMoreItems the end
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"

// currentEventFrame moves to the next frame of the table: for PATH the frame the open found
// (when it lies in the table's window and, under LEAVES, has no children), then its children
// by CHILDREN; otherwise the query's frames, GUID and ATTRIBUTE keeping only those that match.
// The frame taken before goes with its page; restStatusNoMoreItems after the last.
uint32_t NextEventFrame(AFActionRecord* record, BridgeStatus status);

uint32_t NextEventFrameRow(AFActionRecord* record, BridgeStatus status);           // EVENTFRAME
uint32_t NextEventFrameAttributeRow(AFActionRecord* record, BridgeStatus status);  // kind 7
uint32_t NextEventFrameTSDataRow(AFActionRecord* record, BridgeStatus status);     // kind 8
