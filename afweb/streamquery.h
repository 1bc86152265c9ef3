// The stream query of the AF time-series tables: one request for the values of a stream (an
// attribute's or a PI point's WebId) by the table's data model, read item by item through the
// record's streamEnumerator, and the one Bad row that stands in for a stream the server
// refuses (409, 410, 502).
//
//   if (OpenStreamQuery(record, attributeWebId, status) == 0)
//     while (NextEnumeratorItem(actionState(record)->streamEnumerator, &value, status) == 0) ...
#pragma once

#include <cstdint>

#include "afeng/afbridge.h"
#include "frame/bridgestatus.h"

// The values a stream request asks for at most.
inline constexpr char16_t streamMaxCount[] = u"150000";
inline constexpr int64_t filterExpressionUnits = 2048;

// Opens the record's streamEnumerator on the stream webId for its dataModel (recorded, plot,
// interpolated or summary) in the record's time window (kind 8: the current event frame's).
// A request refused with 409, 410 or 502 gives a reply of one bad value whose Value is the
// server's text (a summary item for the summary model) instead of a failure; any other failure
// clears streamEnumerator and answers its status with its text in status.
uint32_t OpenStreamQuery(AFActionRecord* record, const char16_t* webId, BridgeStatus status);
