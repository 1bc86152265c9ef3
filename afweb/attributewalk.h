// The attribute walk of the AF readers: the attributes of an element or event frame read one
// by one (ATTRIBUTE as the server's filter and as an exact name), the element list walked into
// them, the stream query opened on each attribute, and an attribute's one value.
//
//   if (openAttributeWalk(record, u"/piwebapi/elements/%s/attributes", webId, status) == 0)
//     while (nextWalkAttribute(record, status) == 0) ... actionState(record)->currentAttribute ...
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "afweb/bridge.h"
#include "host/bridgestatus.h"

// The attribute walk of an element or event frame (pathFormat with its WebId) in
// attributeEnumerator, ATTRIBUTE (colon-escaped) as the server's name filter.
uint32_t openAttributeWalk(AFActionRecord* record, const char16_t* pathFormat,
                           const char16_t* webId, BridgeStatus status);
// The next attribute of the walk named as ATTRIBUTE asks (the server's filter may match more)
// as currentAttribute; restStatusNoMoreItems at the end, a failed page its status.
uint32_t nextAttribute(AFActionRecord* record, BridgeStatus status);
// nextAttribute, and a walk used up or failed goes with it (its status answered).
uint32_t nextWalkAttribute(AFActionRecord* record, BridgeStatus status);
// The next attribute of the walk with the stream query on it in streamEnumerator (pointsOnly:
// only an attribute with a PI point). 0 also when there is none to read (the walk's end, no PI
// point, a query that failed without text); otherwise the read's failure.
uint32_t nextAttributeStream(AFActionRecord* record, bool pointsOnly, BridgeStatus status);
// currentAttribute's value for its time and text; the reply goes once read and a failed
// request shows its text as the value.
uint32_t readAttributeValue(AFActionRecord* record, double* time, char16_t* text,
                            BridgeStatus status);
// The next element of the list as currentElement with its attribute walk open;
// restStatusNoMoreItems after the last. A walk that cannot start would drop the element's rows
// unseen: the read fails with its status.
uint32_t nextElementWalk(AFActionRecord* record, BridgeStatus status);
// A walk's step that took no item (rc not 0): at its end, or at a page that failed, the
// enumerator goes and its current item is cleared; rc is answered.
uint32_t endOfWalk(AFCONNECTION* connection, uint32_t rc, AFJsonEnumerator** slot,
                   JsonNode** current);
// nextStreamValue, and a stream used up or failed goes with it (its status answered).
uint32_t nextWalkValue(AFActionRecord* record, BridgeStatus status);

// ---- the time-series readers' loop ------------------------------------------------------------

// Where a time-series reader's values come from: an open source hands out its next value, and
// once it has none the next source is opened, until no source is left.
struct AFValueSource {
  // Whether a source is open, so that its next value is asked for.
  bool (*isOpen)(AFActionRecord* record);
  // The open source's next value: 0 a value, restStatusNoMoreItems when it is used up (and
  // gone); any other status fails the read.
  uint32_t (*next)(AFActionRecord* record, BridgeStatus status);
  // Opens the next source: 0 also when none is open yet (the loop asks again),
  // restStatusNoMoreItems when no source is left; any other status fails the read.
  uint32_t (*open)(AFActionRecord* record, BridgeStatus status);
};
// The reader's next value: this source's next value, else the next source; status is cleared
// before each step.
uint32_t nextSourceValue(AFActionRecord* record, const AFValueSource& source, BridgeStatus status);
