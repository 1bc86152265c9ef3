// GET_NEXT_ROW's row readers and the column fill rules they share.
//
//   uint32_t rc = NextAFTableRow(record, status);   // 0 a row, restStatusNoMoreItems the end
//   StoreColumnValue(attribute, u"{Name}", &record->columns[1]);
#pragma once

#include <cstdint>

#include "afeng/afbridge.h"
#include "frame/bridgestatus.h"

struct JsonNode;

// The next row of the record's table into its columns by the kind's column positions (only
// the default ones under HIDEOPTVARS); rowsDelivered counts it. restStatusNoMoreItems when the
// table is used up; a kind without a reader answers restStatusNotMade.
uint32_t NextAFTableRow(AFActionRecord* record, BridgeStatus status);

// A text into a character or GUID column: min(L, length) units and the unit after them, so
// that a longer text arrives with length + 1 characters; NULL gives an empty text.
void storeColumnText(AFColumnDesc* column, const char16_t* text);
// The member of node at path into the column by its type: text (a number formatted to the
// column's width), number or datetime (UTC under the column's flag); missing gives an empty
// text or the missing value.
void StoreColumnValue(JsonNode* node, const char16_t* path, AFColumnDesc* column);
// The Settings column: the point path of the attribute's "{ConfigString}" into out
// (afPathMaxChars + 1 units); empty without one.
const char16_t* DataReferenceSettings(JsonNode* attribute, char16_t* out);
