// The attribute walk of the AF readers over the open table's record: the walk's requests, the
// name match, the stream query on each attribute and an attribute's one value.
#include "afweb/attributewalk.h"

#include "afweb/elements.h"
#include "afweb/rowsteps.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

// NULL and empty texts both count as not given.
bool given(const char16_t* text) { return text && text[0]; }

// The members every value row of currentAttribute shows, for all its values at once.
void noteAttributeMembers(AFActionState* s) {
  JsonNode* a = s->currentAttribute;
  const AFMemberPaths& m = afMemberPaths();
  // The nodes kept here are found in currentAttribute, so they are emptied first and looked up
  // again for each attribute; without one they stay NULL.
  s->attributeMembers = AFAttributeMembers{};
  forgetAttributeTexts(s);
  if (!a) return;
  s->attributeMembers.id = jsonCompiledMember(a, m.id);
  s->attributeMembers.name = jsonCompiledMember(a, m.name);
  s->attributeMembers.dataReferencePlugIn = jsonCompiledMember(a, m.dataReferencePlugIn);
  s->attributeMembers.type = attributeType(a);
}

}  // namespace

uint32_t openAttributeWalk(AFActionRecord* r, const char16_t* pathFormat, const char16_t* webId,
                           BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  uint32_t rc = 0;
  // A NULL filter can mean that no ATTRIBUTE was given or that the escaped copy failed. Only rc
  // tells the two apart, so it is checked before the URL is built.
  char16_t* filter = given(r->attribute) ? EscapeColons(c, r->attribute, &rc) : nullptr;
  if (rc != 0) return rc;
  char16_t url[restUrlUnits + 1];
  rc = BuildAFRequestURL(c, status, url, pathFormat, webId, u"searchFullHierarchy", u"true",
                         u"nameFilter", filter, nullptr);
  // Freed before rc is looked at, so a URL that could not be built does not leak the filter.
  heapFree(c, filter);
  if (rc == 0) rc = OpenAFJsonEnumerator(c, url, &actionState(r)->attributeEnumerator, status);
  return rc;
}

uint32_t nextElementWalk(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  AFElementList* list = s->elementList;
  if (!list || list->position >= list->count) return restStatusNoMoreItems;
  // The position moves on before the walk is opened, so a call after a failed open takes the next
  // element. With three elements, the calls take items 0, 1 and 2, and a fourth finds position 3
  // and answers restStatusNoMoreItems.
  s->currentElement = &list->items[list->position++];
  char16_t webId[restUrlUnits + 1];
  return openAttributeWalk(r, u"/piwebapi/elements/%s/attributes",
                           elementWebId(*s->currentElement, webId), status);
}

uint32_t nextAttribute(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  for (;;) {
    JsonNode* item = nullptr;
    if (uint32_t rc = NextEnumeratorItem(s->attributeEnumerator, &item, status)) return rc;
    if (given(r->attribute)) {
      // Names are compared whole, ignoring case: "Flow" takes "FLOW" but not "Flow Rate". An item
      // without a name cannot match and is passed over.
      const char16_t* name = memberText(item, u"{Name}");
      if (!name || !equalTextIgnoringCase(name, wideLength(name), r->attribute,
                                          wideLength(r->attribute)))
        continue;
    }
    s->currentAttribute = item;
    return 0;
  }
}

uint32_t endOfWalk(AFCONNECTION* c, uint32_t rc, AFJsonEnumerator** slot, JsonNode** current) {
  if (rc != 0) {
    ReleaseWebJsonEnumerator(c, slot);
    *current = nullptr;
  }
  return rc;
}

uint32_t nextWalkAttribute(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  return endOfWalk(actionConnection(r), nextAttribute(r, status), &s->attributeEnumerator,
                   &s->currentAttribute);
}

uint32_t nextWalkValue(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  const uint32_t rc = nextStreamValue(r, status);
  if (rc != 0) {
    releaseStreamEnumerator(actionConnection(r), s);
    s->currentValue = nullptr;
  }
  return rc;
}

uint32_t nextAttributeStream(AFActionRecord* r, bool pointsOnly, BridgeStatus status) {
  AFActionState* s = actionState(r);
  const uint32_t rc = nextWalkAttribute(r, status);
  // Runs before rc is tested on purpose: when the walk has ended or failed, currentAttribute is
  // already NULL, and this call then drops the members noted for the previous attribute.
  noteAttributeMembers(s);
  // The end of one walk is not the end of the read, so it becomes 0 and the caller can go on to
  // another element's walk.
  if (rc != 0) return rc == restStatusNoMoreItems ? 0 : rc;
  if (uint32_t failed = ResolvePIPoint(r, status)) return failed;
  if (pointsOnly && !s->piPointPath[0]) return 0;
  const char16_t* webId = nullptr;
  if (uint32_t failed = jsonGetStringRef(s->currentAttribute, u"{WebId}", &webId)) return failed;
  return OpenStreamQuery(r, webId, status) != 0 && status[0] ? afStatusFailed : 0;
}

// The attribute's value read for its time and text; the reply goes once read. A failed
// request shows its text as the value.
uint32_t readAttributeValue(AFActionRecord* r, double* time, char16_t* text, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  const char16_t* webId = nullptr;
  const char16_t* plugIn = nullptr;
  if (uint32_t rc = jsonGetStringRef(s->currentAttribute, u"{WebId}", &webId)) return rc;
  if (uint32_t rc = jsonGetStringRef(s->currentAttribute, u"{DataReferencePlugIn}", &plugIn))
    return rc;
  char16_t url[restUrlUnits + 1];
  const char16_t* format =
      given(plugIn) ? u"/piwebapi/streams/%s/value" : u"/piwebapi/attributes/%s/value";
  JsonNode* reply = nullptr;
  // A failed request does not return here: reply stays NULL, so currentValue does too, and
  // ParseValueObject still runs with the text left in status.
  if (BuildAFRequestURL(c, status, url, format, webId, nullptr) == 0)
    connectionGet(c, url, &reply, status);
  WebValueRecord value;
  if (reply) afValueRecordOf(reply, &value);
  // The record lives in this stack frame, so currentValue may point at it only while it is parsed
  // and is cleared before returning. The reply it was made from is likewise freed only after the
  // parse.
  s->currentValue = reply ? &value : nullptr;
  const uint32_t rc = ParseValueObject(r, time, text, nullptr, nullptr, nullptr, status);
  jsonFree(reply);
  s->currentValue = nullptr;
  // By now a failed request's text has served as the value; left in status, it would read as an
  // error beside a result of 0.
  if (rc == 0) clearText(status);
  return rc;
}

// If source A holds two values and B follows, the first two calls return A's values; the third
// finds A used up, opens B and returns its first. A source must be closed by the time its next
// answers restStatusNoMoreItems, or isOpen stays true and open is never reached.
uint32_t nextSourceValue(AFActionRecord* r, const AFValueSource& source, BridgeStatus status) {
  for (;;) {
    clearText(status);
    if (source.isOpen(r)) {
      const uint32_t rc = source.next(r, status);
      if (rc == 0) return 0;
      if (rc != restStatusNoMoreItems) return rc;
    } else if (uint32_t rc = source.open(r, status)) {
      // From open, restStatusNoMoreItems leaves the loop and ends the whole read, while from next
      // the same status only leads to another source.
      return rc;
    }
  }
}
