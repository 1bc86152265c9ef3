// The steps the row readers of the time-series tables share, on the open table's record: the
// current value object split into a row's parts, and the PI point behind the current
// attribute.
//
//   double time; char16_t text[afValueTextUnits + 1];
//   uint32_t rc = ParseValueObject(record, &time, text, &number, statusText, &q, &s, status);
#pragma once

#include <cstdint>

#include "afeng/afbridge.h"
#include "frame/bridgestatus.h"

// currentValue's record into the outputs given (NULL outputs are not written); times in GMT
// under the record's GMT flag. A missing currentValue (its request failed) gives the status
// text as its text.
struct AFValueFlags {
  int32_t questionable;  // "{Questionable}"; 0 when absent
  int32_t substituted;   // "{Substituted}"
  int32_t annotated;     // "{Annotated}"
};
uint32_t ParseValueObject(AFActionRecord* record, double* time, char16_t* text, double* number,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status);
// The same without the number, for TSDATA_ATTRIBUTE.
uint32_t ParseValueObject(AFActionRecord* record, double* time, char16_t* text,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status);
// The point behind currentAttribute into piPointId, piPointPath, pointClass and pointType
// (missing and empty when it has none).
uint32_t ResolvePIPoint(AFActionRecord* record, BridgeStatus status);
// piPointList: the distinct points behind the attributes of currentElement (those ATTRIBUTE
// names, when given), sorted by name. A failure leaves no list and answers its status.
uint32_t BuildPIPointList(AFActionRecord* record, BridgeStatus status);
