// OPEN_TABLE: the object set of a table, found before its first row: the element set of the
// element kinds, the event-frame query of the frame kinds; CLOSE_TABLE: its release.
#include "afweb/open.h"

#include "afweb/bridge.h"
#include "afweb/elements.h"
#include "afweb/messages.h"
#include "afweb/points.h"
#include "afweb/search.h"
#include "afweb/streamquery.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

// The time window check of the time-series and event-frame kinds.
uint32_t checkTimeRange(const AFActionRecord* r, BridgeStatus status) {
  // A range test on the enumerators: it holds only while the time-series and event-frame kinds
  // stay consecutive, from TSDATA_ATTRIBUTE to EVENTFRAME_TSDATA.
  if (r->table < TSDATA_ATTRIBUTE || r->table > EVENTFRAME_TSDATA) return 0;
  if (!r->startTime || !r->endTime || !r->startTime[0]) return 0;
  const int64_t n = wideLength(r->startTime);
  // Compares the texts, not the moments: "*" with "*" is refused, "*" with "*-0h" is not.
  if (!equalTextIgnoringCase(r->startTime, n, r->endTime, wideLength(r->endTime))) return 0;
  setErrorMessage(status, textSameTimeRange);
  return afStatusFailed;
}

}  // namespace

namespace {

struct FrameQuery {
  const char16_t* start;
  const char16_t* end;
  const char16_t* filterKey;
  const char16_t* filterValue;
};

// Settles the window and at most one filter by searchBy. Category and template are checked first,
// so a name that does not exist ends the open before frames are asked for. Modes without a case of
// their own get the window alone.
uint32_t frameQueryOf(AFActionRecord* r, FrameQuery* q, char16_t* nameBuffer, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  q->start = orDefault(r->startTime, windowOpenStart);
  q->end = orDefault(r->endTime, windowOpenEnd);
  switch (r->searchBy) {
    case AF_SEARCH_ID: {
      // Only the form of the GUID is checked; the dashed text is dropped and no filter is set,
      // since the walk over the frames picks the match.
      char16_t dashed[afGuidUnits + 1];
      if (!NormalizeGuidText(r->guid, dashed)) {
        setErrorMessage(status, textGuidForm);
        return afStatusFailed;
      }
      return 0;
    }
    case AF_SEARCH_CATEGORY:
      if (CheckElementCategory(r, status) != 1) return afStatusNoMatch;
      q->filterKey = u"categoryName";
      q->filterValue = r->category;
      return 0;
    case AF_SEARCH_TEMPLATE:
      if (CheckElementTemplate(r, status) != 1) return afStatusNoMatch;
      q->filterKey = u"templateName";
      q->filterValue = r->templateName;
      return 0;
    case AF_SEARCH_PATH: {
      char16_t* root = PathRootText(c);
      if (!root) return afStatusNoMemory;
      const int64_t n = wideLength(root);
      // Compares only as many leading units as the root has. An empty root takes any path; a null
      // path passes only then.
      const bool under = n == 0 || (r->path && wideLength(r->path) >= n &&
                                    equalTextIgnoringCase(r->path, n, root, n));
      // root is an argument of the message, so it is freed only afterwards.
      if (!under) setErrorMessage(status, textPathOutsideRoot, r->path ? r->path : u"", root);
      heapFree(c, root);
      if (!under) return afStatusNoMatch;
      // The lookup by path ignores the table's window; whether the frame found lies in that window
      // is left to NextEventFrame.
      q->start = windowOpenStart;
      q->end = windowOpenEnd;
      q->filterKey = u"nameFilter";
      q->filterValue = r->path ? pathNameFilter(r->path, nameBuffer, afPathMaxChars) : nullptr;
      return 0;
    }
    case AF_SEARCH_NOT_SET:
    case AF_SEARCH_NAME:
      // The engine's name stays as it set it: the filter takes "*" for a missing one.
      q->filterKey = u"nameFilter";
      q->filterValue = orDefault(r->name, u"*");
      return 0;
    default:
      return 0;
  }
}

// PATH: the first frame whose path is the one asked for.
uint32_t findPathFrame(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  JsonNode* item = nullptr;
  uint32_t rc = 0;
  while ((rc = NextEnumeratorItem(s->eventFrameEnumerator, &item, status)) == 0) {
    JsonNode* node = nullptr;
    // An item without a Path member is passed over; one whose Path is null matches only when the
    // path asked for is null or empty.
    if (jsonFindNode(item, u"{Path}", &node) != 0) continue;
    const char16_t* path = nullptr;
    jsonGetStringRef(item, u"{Path}", &path);
    const bool match = path ? r->path && equalTextIgnoringCase(path, wideLength(path), r->path,
                                                               wideLength(r->path))
                            : !r->path || !r->path[0];
    if (match) {
      // The item belongs to the enumerator's page, so the enumerator stays open and is not moved
      // on from here.
      s->pathEventFrame = item;
      return 0;
    }
  }
  // Running out of frames becomes a failure that names the path; any other status is passed on as
  // it came.
  if (rc != restStatusNoMoreItems) return rc;
  setErrorMessage(status, textPathNotFound, r->path ? r->path : u"");
  return afStatusFailed;
}

uint32_t openEventFrames(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  FrameQuery q{};
  // Lives here and not in frameQueryOf, because q.filterValue may refer to it after that call has
  // returned.
  char16_t nameBuffer[afPathMaxChars + 1];
  if (uint32_t rc = frameQueryOf(r, &q, nameBuffer, status)) return rc;
  uint32_t rc = 0;
  // A null filter is normal when there is nothing to filter by, so a failure is read from rc and
  // not from the pointer.
  char16_t* filter = q.filterValue ? EscapeColons(c, q.filterValue, &rc) : nullptr;
  if (rc != 0) return rc;
  char16_t url[restUrlUnits + 1];
  // For a GUID search filterKey is null and stands where the closing nullptr would, so the request
  // carries only the window and searchFullHierarchy.
  rc = BuildAFRequestURL(c, status, url, u"/piwebapi/assetdatabases/%s/eventframes",
                         c->databaseWebId, u"startTime", q.start, u"endTime", q.end,
                         u"searchFullHierarchy", u"true", q.filterKey, filter, nullptr);
  heapFree(c, filter);
  if (rc == 0) rc = OpenAFJsonEnumerator(c, url, &s->eventFrameEnumerator, status);
  if (rc == 0 && r->searchBy == AF_SEARCH_PATH) rc = findPathFrame(r, status);
  return rc;
}

}  // namespace

uint32_t OpenAFTable(AFActionRecord* r, BridgeStatus status) {
  // Comes before the state is touched, so a refused time range has nothing to release.
  if (uint32_t rc = checkTimeRange(r, status)) return rc;
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  uint32_t rc = 0;
  if (r->table >= ELEMENT && r->table <= TSDATA_SUMMARY) {
    s->elementList = static_cast<AFElementList*>(heapAlloc(c, sizeof(AFElementList)));
    if (!s->elementList) return afStatusNoMemory;
    if (r->table == TSDATA_SUMMARY) r->dataModel = AF_MODEL_SUMMARY;
    // Called for each element kind and whatever searchBy says, not only for a GUID.
    rc = GetElementByGuid(r, s->elementList, status);
  } else if (r->table >= EVENTFRAME && r->table <= EVENTFRAME_TSDATA) {
    rc = openEventFrames(r, status);
  }
  // The engine sends no CLOSE_TABLE after a failed open: what the open made goes now.
  if (rc != 0) CloseAFTable(r);
  return rc;
}

void CloseAFTable(AFActionRecord* record) {
  AFActionState* s = actionState(record);
  AFCONNECTION* c = actionConnection(record);
  if (s->elementList) {
    if (s->elementList->pool) objCall<kernelPoolDestroy>(s->elementList->pool);
    heapFree(c, s->elementList);
  }
  releasePIPointList(c, &s->piPointList);
  ReleaseWebJsonEnumerator(c, &s->attributeEnumerator);
  ReleaseWebJsonEnumerator(c, &s->summaryEnumerator);
  releaseStreamEnumerator(c, s);
  releaseStreamRecords(c, &s->streamRecords);
  releaseRecordedWalk(c, &s->recordedWalk);
  ReleaseWebJsonEnumerator(c, &s->eventFrameEnumerator);
  // The list was freed by hand above; with its pointer left standing, a second close would free it
  // again.
  s->elementList = nullptr;
  // These referred to records and nodes inside what was just released.
  s->currentElement = nullptr;
  s->currentAttribute = s->currentSummary = nullptr;
  s->currentValue = nullptr;
  s->attributeMembers = AFAttributeMembers{};
  s->currentEventFrame = s->pathEventFrame = nullptr;
  s->currentPoint = nullptr;
}
