// The shared steps of the AF row readers over the open table's record.
#include "afweb/rowsteps.h"

#include "afweb/action.h"
#include "afweb/points.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "afweb/bridge.h"
#include "rest/rest.h"
#include "rest/web.h"

uint32_t ParseValueObject(AFActionRecord* r, double* time, char16_t* text, double* number,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status) {
  const AFValueParts parts{text, number, statusText, flags ? &flags->questionable : nullptr,
                           flags ? &flags->substituted : nullptr, flags ? &flags->annotated : nullptr};
  return readValueRecord(actionState(r)->currentValue, (r->flags & AF_TIMES_GMT) ? 1 : 0, time,
                         parts, status);
}

uint32_t ParseValueObject(AFActionRecord* r, double* time, char16_t* text, char16_t* statusText,
                          AFValueFlags* flags, BridgeStatus status) {
  return ParseValueObject(r, time, text, nullptr, statusText, flags, status);
}

uint32_t ResolvePIPoint(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  AFPointFacts facts;
  const uint32_t rc = resolvePIPoint(actionConnection(r), s->currentAttribute, &facts, status);
  s->piPointId = facts.id;
  copyTextBounded(facts.path, s->piPointPath, pointPathUnits - 1);
  copyTextBounded(facts.pointClass, s->pointClass, pointFactUnits - 1);
  copyTextBounded(facts.pointType, s->pointType, pointFactUnits - 1);
  return rc;
}

uint32_t BuildPIPointList(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  releasePIPointList(c, &s->piPointList);
  if (!s->currentElement) return restStatusNotPresent;
  uint32_t rc = 0;
  char16_t* filter = r->attribute && r->attribute[0] ? EscapeColons(c, r->attribute, &rc) : nullptr;
  if (rc != 0) return rc;
  rc = buildPIPointList(c, s->currentElement->webId, filter, linkPaging(afPageSize()),
                        &s->piPointList, status);
  heapFree(c, filter);
  return rc;
}
