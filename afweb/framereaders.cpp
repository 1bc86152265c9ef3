// GET_NEXT_ROW of the event-frame tables: the walk over a table's frames (a PATH table's frame
// first, then its children), the frame rows, and the attribute and value rows of each frame.
// A request these readers cannot answer fails the read with its text: no frame, attribute or
// value is left out unseen.
#include "afweb/framereaders.h"

#include "afweb/attributewalk.h"
#include "afweb/bridge.h"
#include "afweb/columns.h"
#include "afweb/elements.h"
#include "afweb/messages.h"
#include "afweb/rowsteps.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

bool given(const char16_t* text) { return text && text[0]; }

bool sameTextIgnoringCase(const char16_t* a, const char16_t* b) {
  return a && b && equalTextIgnoringCase(a, wideLength(a), b, wideLength(b));
}

// The table's window for the searches of its frames: START and END, or the open window.
const char16_t* windowStartOf(const AFActionRecord* r) {
  return orDefault(r->startTime, windowOpenStart);
}
const char16_t* windowEndOf(const AFActionRecord* r) {
  return orDefault(r->endTime, windowOpenEnd);
}

// Whether the frame has child frames in the table's window; a frame without WebId has none
// to ask for. A probe that fails says nothing of the children: its status, text in status.
uint32_t frameHasChildren(AFActionRecord* r, JsonNode* frame, bool* has, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  *has = false;
  const char16_t* webId = memberText(frame, u"{WebId}");
  if (!webId) return 0;
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/eventframes/%s/eventframes", webId,
                                  u"startTime", windowStartOf(r), u"endTime", windowEndOf(r),
                                  nullptr);
  JsonNode* reply = nullptr;
  if (rc == 0) rc = connectionGet(c, url, &reply, status);
  JsonNode* first = nullptr;
  if (rc == 0) *has = jsonFindNode(reply, u"{Items[0]}", &first) == 0 && first;
  jsonFree(reply);
  return rc;
}

// Whether the frame's attribute walk (ATTRIBUTE as filter) yields an attribute; the walk goes.
uint32_t frameHasAttribute(AFActionRecord* r, JsonNode* frame, bool* has, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  const char16_t* webId = nullptr;
  if (uint32_t rc = jsonGetStringRef(frame, u"{WebId}", &webId)) return rc;
  if (uint32_t rc = openAttributeWalk(r, u"/piwebapi/eventframes/%s/attributes", webId, status))
    return rc;
  const uint32_t rc = nextAttribute(r, status);
  ReleaseWebJsonEnumerator(c, &s->attributeEnumerator);
  s->currentAttribute = nullptr;
  if (rc != 0 && rc != restStatusNoMoreItems) return rc;
  *has = rc == 0;
  return 0;
}

// GUID: the frame's Id and the GUID asked for, both in their dashed form, so that a GUID given
// in 32 digits or in braces finds its frame.
bool frameHasGuid(JsonNode* frame, const char16_t* guid) {
  const char16_t* id = memberText(frame, u"{Id}");
  char16_t want[afGuidUnits + 1];
  char16_t have[afGuidUnits + 1];
  return id && guid && NormalizeGuidText(guid, want) && NormalizeGuidText(id, have) &&
         equalTextIgnoringCase(want, afGuidUnits, have, afGuidUnits);
}

// The path frame searched once more, by its name within the table's window; *found when the
// server lists a frame of its path there. The search has a list of its own, released here, so
// that the page holding the path frame stays.
uint32_t pathFrameInWindow(AFActionRecord* r, bool* found, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  *found = false;
  char16_t nameBuffer[afPathMaxChars + 1];
  const char16_t* name = r->path ? pathNameFilter(r->path, nameBuffer, afPathMaxChars) : nullptr;
  uint32_t rc = 0;
  // Escaped as a Query String filter here; the builder encodes it, once.
  char16_t* filter = given(name) ? EscapeColons(c, name, &rc) : nullptr;
  if (rc != 0) return rc;
  char16_t url[restUrlUnits + 1];
  rc = BuildAFRequestURL(c, status, url, u"/piwebapi/assetdatabases/%s/eventframes",
                         c->databaseWebId, u"startTime", windowStartOf(r), u"endTime",
                         windowEndOf(r), u"nameFilter", filter, u"searchFullHierarchy", u"true",
                         nullptr);
  heapFree(c, filter);
  if (rc != 0) return rc;
  AFJsonEnumerator* frames = nullptr;
  rc = OpenAFJsonEnumerator(c, url, &frames, status);
  while (rc == 0) {
    JsonNode* item = nullptr;
    if ((rc = NextEnumeratorItem(frames, &item, status)) != 0) break;
    if (sameTextIgnoringCase(memberText(item, u"{Path}"), r->path)) {
      *found = true;
      break;
    }
  }
  ReleaseAFJsonEnumerator(c, &frames);
  return rc == restStatusNoMoreItems ? 0 : rc;
}

// The path frame's children become the table's frames. The URL takes its WebId first: the
// reopen frees the page the path frame lives in.
uint32_t openChildFrames(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  const char16_t* webId = nullptr;
  if (uint32_t rc = jsonGetStringRef(s->currentEventFrame, u"{WebId}", &webId)) return rc;
  char16_t url[restUrlUnits + 1];
  const char16_t* full = r->children == AF_CHILDREN_IMMEDIATE ? u"false" : u"true";
  if (uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/eventframes/%s/eventframes",
                                      webId, u"startTime", windowStartOf(r), u"endTime",
                                      windowEndOf(r), u"searchFullHierarchy", full, nullptr))
    return rc;
  s->currentEventFrame = nullptr;
  if (uint32_t rc = OpenAFJsonEnumerator(c, url, &s->eventFrameEnumerator, status)) return rc;
  s->pathEventFrame = nullptr;
  return 0;
}

// PATH, first call: the frame the open found, unless it has children under LEAVES or lies
// outside the table's window. *delivered tells whether it is the row.
uint32_t takePathFrame(AFActionRecord* r, bool* delivered, BridgeStatus status) {
  AFActionState* s = actionState(r);
  s->currentEventFrame = s->pathEventFrame;
  s->pathEventFrame = pathFrameHandled;
  *delivered = false;
  if (r->children == AF_CHILDREN_LEAVES) {
    bool has = false;
    if (uint32_t rc = frameHasChildren(r, s->currentEventFrame, &has, status)) return rc;
    if (has) return 0;
  }
  if (uint32_t rc = pathFrameInWindow(r, delivered, status)) return rc;
  clearText(status);
  return 0;
}

}  // namespace

uint32_t NextEventFrame(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  if (r->searchBy == AF_SEARCH_PATH && s->pathEventFrame) {
    if (s->pathEventFrame != pathFrameHandled) {
      bool delivered = false;
      if (uint32_t rc = takePathFrame(r, &delivered, status)) return rc;
      if (delivered) return 0;
    }
    if (r->children == AF_CHILDREN_NO) {
      s->currentEventFrame = nullptr;
      return restStatusNoMoreItems;
    }
    if (uint32_t rc = openChildFrames(r, status)) return rc;
  }
  // The frame taken before lives in the page that the next item may replace.
  s->currentEventFrame = nullptr;
  for (;;) {
    JsonNode* item = nullptr;
    if (uint32_t rc = NextEnumeratorItem(s->eventFrameEnumerator, &item, status)) return rc;
    bool keep = true;
    if (r->searchBy == AF_SEARCH_ID) {
      keep = frameHasGuid(item, r->guid);
    } else if (r->searchBy == AF_SEARCH_PATH && r->children == AF_CHILDREN_LEAVES) {
      bool has = false;
      if (uint32_t rc = frameHasChildren(r, item, &has, status)) return rc;
      keep = !has;
    } else if (r->searchBy == AF_SEARCH_ATTRIBUTE) {
      if (uint32_t rc = frameHasAttribute(r, item, &keep, status)) return rc;
    }
    if (!keep) continue;
    s->currentEventFrame = item;
    return 0;
  }
}

namespace {

// The frame's first referenced element into the three primary-element texts; 0 without a link
// or an item. The reply goes once read.
uint32_t readPrimaryElement(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  s->primaryElementId[0] = s->primaryElementName[0] = s->primaryElementPath[0] = 0;
  const char16_t* link = memberText(s->currentEventFrame, u"{Links{ReferencedElements}}");
  if (!given(link)) return 0;
  char16_t url[restUrlUnits + 1];
  JsonNode* reply = nullptr;
  uint32_t rc = BuildWebLinkURL(c, link, url, status);
  if (rc == 0) rc = connectionGet(c, url, &reply, status);
  JsonNode* first = nullptr;
  if (rc == 0 && jsonFindNode(reply, u"{Items[0]}", &first) == 0 && first) {
    const char16_t* id = nullptr;
    const char16_t* name = nullptr;
    const char16_t* path = nullptr;
    if ((rc = jsonGetStringRef(first, u"{Id}", &id)) == 0 &&
        (rc = jsonGetStringRef(first, u"{Name}", &name)) == 0 &&
        (rc = jsonGetStringRef(first, u"{Path}", &path)) == 0) {
      copyWholeCharacters(id, s->primaryElementId, primaryIdUnits - 1);
      copyWholeCharacters(name, s->primaryElementName, primaryNameUnits - 1);
      copyWholeCharacters(path, s->primaryElementPath, primaryPathUnits - 1);
    }
  }
  jsonFree(reply);
  return rc;
}

// The next frame of the table with its attribute walk open.
uint32_t nextFrameWalk(AFActionRecord* r, BridgeStatus status) {
  if (uint32_t rc = NextEventFrame(r, status)) return rc;
  const char16_t* webId = nullptr;
  if (uint32_t rc = jsonGetStringRef(actionState(r)->currentEventFrame, u"{WebId}", &webId))
    return rc;
  return openAttributeWalk(r, u"/piwebapi/eventframes/%s/attributes", webId, status);
}

enum class FramePlace { before, inside, after };

// Where the current value lies under LIMIT_TSDATA: its time against the frame's, compared as
// times (10:00:00.5Z is after 10:00:00Z). The row standing in for a refused stream has no time
// and stays, as it does without the limit.
FramePlace valueInFrame(AFActionRecord* r) {
  AFActionState* s = actionState(r);
  if (!s->windowStart[0] || !s->windowEnd[0]) return FramePlace::inside;
  const char16_t* stamp = s->currentValue ? s->currentValue->rawTimestamp : nullptr;
  if (!stamp) return FramePlace::before;
  const double time = parseIsoDateTime(stamp, 1);
  if (isHostMissing(time)) return FramePlace::inside;
  const double from = parseIsoDateTime(s->windowStart, 1);
  const double to = parseIsoDateTime(s->windowEnd, 1);
  if (!isHostMissing(from) && time < from) return FramePlace::before;
  return isHostMissing(to) || time <= to ? FramePlace::inside : FramePlace::after;
}

// Whether the current value is a row. Under COUNT only values inside the frame count, and the
// stream ends with the count or once it has gone past the frame.
bool keepFrameValue(AFActionRecord* r, bool* streamDone) {
  const FramePlace place = valueInFrame(r);
  AFRecordedWalk* walk = actionState(r)->recordedWalk;
  if (!countedInFrame(r) || !walk || r->count == 0) return place == FramePlace::inside;
  if (place == FramePlace::inside && walk->keptInFrame < static_cast<int32_t>(r->count)) {
    ++walk->keptInFrame;
    return true;
  }
  *streamDone = walk->keptInFrame >= static_cast<int32_t>(r->count) ||
                (place == FramePlace::after && walk->keptInFrame > 0);
  return false;
}

// ---- the source of EVENTFRAME_TSDATA: the values of each attribute of each frame ------------

bool streamOpen(AFActionRecord* r) { return actionState(r)->streamEnumerator != nullptr; }

// The stream's next value that is a row; a stream used up, done with the frame or failed goes
// (a failed page drops no values unseen).
uint32_t nextFrameValue(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  for (;;) {
    uint32_t rc = nextStreamValue(r, status);
    if (rc == 0) {
      bool done = false;
      if (keepFrameValue(r, &done)) return 0;
      if (!done) {
        clearText(status);
        continue;
      }
      rc = restStatusNoMoreItems;
    }
    releaseStreamEnumerator(actionConnection(r), s);
    s->currentValue = nullptr;
    return rc;
  }
}

uint32_t openFrameStream(AFActionRecord* r, BridgeStatus status) {
  return actionState(r)->attributeEnumerator ? nextAttributeStream(r, false, status)
                                             : nextFrameWalk(r, status);
}
constexpr AFValueSource frameValues{&streamOpen, &nextFrameValue, &openFrameStream};

}  // namespace

uint32_t NextEventFrameRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = EventFrameColumn;
  if (uint32_t rc = NextEventFrame(r, status)) return rc;
  AFActionState* s = actionState(r);
  JsonNode* f = s->currentEventFrame;
  const uint32_t utc = (r->flags & AF_TIMES_GMT) ? 1 : 0;
  double start = hostMissingValue(), end = hostMissingValue();
  if (jsonGetDateTime(f, u"{StartTime}", utc, &start) != 0) start = hostMissingValue();
  const uint32_t endRc = jsonGetDateTime(f, u"{EndTime}", utc, &end);
  if (endRc != 0) end = hostMissingValue();
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  row.member(Column::EventID, f, m.id);
  row.member(Column::EventName, f, m.name);
  row.number(Column::StartTime, start);
  row.number(Column::EndTime, end);
  if (row.defaultOnly()) return endRc;
  const uint32_t rc = readPrimaryElement(r, status);
  row.member(Column::EventPath, f, m.path);
  row.member(Column::Description, f, m.description);
  char16_t categories[afCategoriesUnits + 1];
  joinCategoryNames(f, categories);
  row.text(Column::Categories, categories);
  row.member(Column::Template, f, m.templateName);
  row.text(Column::PrimaryElementID, s->primaryElementId);
  row.text(Column::PrimaryElementPath, s->primaryElementPath);
  return rc;
}

uint32_t NextEventFrameAttributeRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = EventFrameAttributeColumn;
  AFActionState* s = actionState(r);
  for (;;) {
    if (s->attributeEnumerator) {
      const uint32_t rc = nextWalkAttribute(r, status);
      if (rc == 0) break;
      if (rc != restStatusNoMoreItems) return rc;
      continue;
    }
    if (uint32_t rc = nextFrameWalk(r, status)) return rc;
    if (uint32_t rc = readPrimaryElement(r, status)) return rc;
  }
  JsonNode* a = s->currentAttribute;
  JsonNode* f = s->currentEventFrame;
  double time = hostMissingValue();
  char16_t value[afValueTextUnits + 1] = {};
  if (uint32_t rc = readAttributeValue(r, &time, value, status)) return rc;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  row.member(Column::AttributeID, a, m.id);
  row.member(Column::AttributeName, a, m.name);
  row.member(Column::AttributePath, a, m.path);
  row.number(Column::Timestamp, time);
  row.text(Column::Type, attributeType(a));
  row.text(Column::Value, value);
  if (row.defaultOnly()) return 0;
  row.member(Column::Description, a, m.description);
  char16_t categories[afCategoriesUnits + 1];
  joinCategoryNames(a, categories);
  row.text(Column::Categories, categories);
  row.member(Column::Template, f, m.templateName);
  row.text(Column::PrimaryElementID, s->primaryElementId);
  row.text(Column::PrimaryElementPath, s->primaryElementPath);
  row.member(Column::EventID, f, m.id);
  row.member(Column::EventPath, f, m.path);
  return 0;
}

uint32_t NextEventFrameTSDataRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = EventFrameTSDataColumn;
  AFActionState* s = actionState(r);
  if (uint32_t rc = nextSourceValue(r, frameValues, status)) return rc;
  double time = hostMissingValue(), number = hostMissingValue();
  char16_t value[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  AFValueFlags flags{};
  if (uint32_t rc = ParseValueObject(r, &time, value, &number, good, &flags, status)) return rc;
  clearText(status);
  JsonNode* a = s->currentAttribute;
  JsonNode* f = s->currentEventFrame;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  row.member(Column::AttributeID, a, m.id, s->attributeMembers.id);
  row.member(Column::AttributeName, a, m.name, s->attributeMembers.name);
  row.number(Column::Timestamp, time);
  row.text(Column::Value, value);
  row.number(Column::ValueN, number);
  row.text(Column::Status, good);
  if (row.defaultOnly()) return 0;
  row.number(Column::Questionable, flags.questionable);
  row.number(Column::Annotated, flags.annotated);
  row.number(Column::Substituted, flags.substituted);
  row.text(Column::PointClass, s->pointClass);
  row.text(Column::PointType, s->pointType);
  row.number(Column::PIPointID, s->piPointId);
  row.text(Column::PIPointPath, s->piPointPath);
  row.member(Column::EventID, f, m.id);
  row.member(Column::EventPath, f, m.path);
  return 0;
}
