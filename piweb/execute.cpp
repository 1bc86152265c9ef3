// Request execution and release of the PI web bridge: ExecutePIRequest by op, the TAGLIST
// lookup with its data-type check, the TAGLIST snapshot batch, and FreePIRequest.
//
//   ExecutePIRequest(&request, status);   // empty status: points found, columns built
//   ...
//   FreePIRequest(&request, nullptr);     // every bridge block released, the record zeroed
#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "piweb/bridge.h"
#include "piweb/messages.h"
#include "piweb/request.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

constexpr int64_t filterUnits = 1024;         // room of a listing's filter
constexpr int64_t attributeUnits = attributeValueUnits;

// An item's Exception says why its point did not come.
constexpr char16_t snapshotPointFields[] =
    u"Items.Object.Name;Items.Object.WebId;Items.Object.PointClass;Items.Object.PointType;"
    u"Items.Object.Links.Value;Items.Exception";

// What an ownership check refuses, by op.
struct OwnershipTexts {
  uint32_t op;
  const char16_t* refused;     // the refusal's %s when the point is one of ours
  const char16_t* notOurs;     // the explanation otherwise
};
constexpr OwnershipTexts ownershipTexts[] = {
    {WRITE_VALUES, u"tag append", u"PI Point %s was not created by ZOV and cannot be updated."},
    {DELETE_TAG, u"tag delete", u"PI Point %s was not created by ZOV and cannot be deleted."},
    {RENAME_TAG, u"tag rename", u"PI Point %s was not created by ZOV and cannot be renamed."},
};

PIPointEntry* entryAt(PIRequest* request, int32_t position) {
  return &static_cast<PointListState*>(request->pointList)->entries[position];
}

// WRITE_VALUES, DELETE_TAG, RENAME_TAG: nothing is ever written; the message says whether the
// point would have been ours to change.
void checkOwnership(PIRequest* request, PIWebConnection* c, BridgeStatus status) {
  const OwnershipTexts* texts = nullptr;
  for (const OwnershipTexts& t : ownershipTexts)
    if (t.op == request->op) texts = &t;
  const char16_t* tag = request->tagName ? request->tagName : u"";
  int32_t position = -1;
  const int32_t found = PointSearch(request, tag, &position, status);
  if (request->op == DELETE_TAG) {
    if (found == 0) return;  // a missing point counts as deleted
  } else if (found != 1) {
    writePointNotFound(c, tag, status);
    return;
  }
  request->currentPoint = entryAt(request, position);
  char16_t source[attributeUnits + 1];
  if (ParsePtAttribute(request, u"pointsource", source, status) == 0 &&
      wideEqualIgnoringCase(source, wideLength(source), u"Vantrel", 7)) {
    writeRefusal(status, texts->refused);
    return;
  }
  char16_t path[pointPathUnits + 1];
  formatPointPath(c, tag, path);
  setErrorMessage(status, texts->notOurs, path);
}

void createTag(PIRequest* request, PIWebConnection* c, BridgeStatus status) {
  const char16_t* tag = request->tagName ? request->tagName : u"";
  int32_t position = -1;
  if (PointSearch(request, tag, &position, status) > 0) {
    char16_t path[pointPathUnits + 1];
    formatPointPath(c, tag, path);
    setErrorMessage(status, textPointExists, path);
  } else {
    writeRefusal(status, u"tag creation");
  }
}

void tagExists(PIRequest* request, PIWebConnection* c, BridgeStatus status) {
  const char16_t* tag = request->tagName ? request->tagName : u"";
  int32_t position = -1;
  if (PointSearch(request, tag, &position, status) == 1) {
    clearText(status);
    request->currentPoint = entryAt(request, position);
  } else {
    writePointNotFound(c, tag, status);
  }
}

void readTable(PIRequest* request, BridgeStatus status) {
  if (!LookupTagListPoints(request, status)) return;
  request->tagListIndex = 0;
  const uint32_t flags = request->flags;
  request->flags |= REQ_NO_DATA;
  const int32_t positioned = PositionOnNextPoint(request, status);
  request->flags = flags;
  if (!positioned && request->tagList) setErrorMessage(status, textTagListEmpty);
}

// Moves the entry at `from` to `to` within the stored entries (a swap: both stay stored).
void moveEntry(PIWebConnection* c, PointListState* list, int32_t from, int32_t to) {
  if (from != to) SwapPointEntries(c, list, from, to);
}

// The points/multiple URL of the snapshot batch from *next on (BuildPointsMultipleURL); a
// shortage of memory says so in the batch's words.
uint32_t snapshotPointsUrl(PIWebConnection* c, KernelPool* pool, const TagListEntry* tags,
                           int32_t* next, char16_t** urlOut, BridgeStatus status) {
  const uint32_t rc = c->server ? BuildPointsMultipleURL(c->server, pool, tags, next,
                                                         snapshotPointFields, urlOut, status)
                                : restStatusNoMemory;
  if (rc == restStatusNoMemory && !statusHolds(status))
    setErrorMessage(status, textTagListParse);
  return rc;
}

// The body of the snapshot batch: the points of one URL and, unless positioning only, their
// snapshot values.
uint32_t writeSnapshotBatch(PIWebConnection* c, KernelPool* pool, const char16_t* url,
                            bool withValues, JsonWriterHandle** out) {
  JsonWriterHandle* w = nullptr;
  if (uint32_t rc = beginBatchBody(c->qkejson, c->journal, pool, &w)) return rc;
  writeBatchGet(w, u"TAGLIST", url, nullptr);
  if (withValues)
    writeTemplateRequest(w, u"SNAPSHOT", u"{0}?selectFields=Item.Value.Timestamp;Item.Value.Value",
                         u"$.TAGLIST.Content.Items[*].Object.Links.Value", u"TAGLIST");
  return endBatchBody(w, out);
}

}  // namespace

// ---- operations -----------------------------------------------------------------------------

namespace {

// The request's operation by its op.
void runOperation(PIRequest* request, PIWebConnection* c, BridgeStatus status) {
  switch (request->op) {
    case LIST_POINTS: {
      char16_t filter[filterUnits + 1];
      copyTextBounded(request->nameFilter ? request->nameFilter : u"*", filter, filterUnits);
      if (request->flags & REQ_DELETE_ALL) {
        writeRefusal(status, u"PROC DATASETS KILL");
        ClearPointList(c, static_cast<PointListState*>(request->pointList));
      } else {
        ListPIPoints(request, filter, status);
      }
      break;
    }
    case READ_VALUES:
    case READ_SUMMARIES:
      readTable(request, status);
      break;
    case CREATE_TAG:
      createTag(request, c, status);
      break;
    case WRITE_VALUES:
    case DELETE_TAG:
    case RENAME_TAG:
      checkOwnership(request, c, status);
      break;
    case TAG_EXISTS:
      tagExists(request, c, status);
      break;
    default:
      setErrorMessage(status, textBadRequest,
                      static_cast<int>(request->op));
  }
}

}  // namespace

void ExecutePIRequest(PIRequest* request, BridgeStatus status) {
  clearText(status);
  PIWebConnection* c = request ? requestConnection(request) : nullptr;
  if (!c) {
    setErrorMessage(status, textBadRequest,
                    request ? static_cast<int>(request->op) : 0);
    if (request) FreePIRequest(request, nullptr);
    return;
  }
  c->currentRequest = request;
  if (!pointList(request))
    setErrorMessage(status, textPointRead);
  else
    runOperation(request, c, status);
  const bool local =
      request->op == DELETE_TAG || request->op == RENAME_TAG || request->op == TAG_EXISTS;
  if (!statusHolds(status) && !local && BuildPIColumnDescriptors(request, status) == 0) return;
  // The release never touches the status: the message just written stays for the caller.
  FreePIRequest(request, nullptr);
}

namespace {

// The point a TAGLIST entry found made the list's current one: a point already listed stays
// where it is, a new one joins the list at its end. A batch snapshot's first search lists
// every point of the TAGLIST at once.
void placeTagListPoint(PIWebConnection* c, PointListState* list, int32_t position,
                       int32_t storedBefore, bool batchSnapshot) {
  const int32_t added = list->stored - storedBefore;
  if (added == 0) {
    list->index = position;
  } else if (added == 1) {
    moveEntry(c, list, position, list->count);
    list->index = list->count;
  }
  if (batchSnapshot && storedBefore == 0 && added > 1)
    list->count = added;
  else if (list->index == list->count)
    ++list->count;
}

// Whether a TAGLIST point's value class agrees with the points' before it; with MIXED the
// values are read as text instead. False (message in status) when they differ.
bool classesAgree(PIRequest* request, const TagListEntry* entry, int32_t valueClass,
                  int32_t previousClass, BridgeStatus status) {
  if (previousClass == PI_CLASS_UNKNOWN || valueClass == previousClass) return true;
  if (!(request->flags & REQ_MIXED)) {
    setErrorMessage(status,
                    u"The data type of PI Point %s (%s) differs from previous PI Points (%s).",
                    entry->tag, ValueClassWord(valueClass), ValueClassWord(previousClass));
    return false;
  }
  request->flags |= REQ_VALUE_AS_TEXT;
  return true;
}

}  // namespace

int32_t LookupTagListPoints(PIRequest* request, BridgeStatus status) {
  clearText(status);
  if (!request->tagList) return 1;
  PIWebConnection* c = requestConnection(request);
  auto* list = pointList(request);
  if (!list) {
    setErrorMessage(status, textPointRead);
    return 0;
  }
  const bool batchSnapshot = c->batchCapable && (request->flags & REQ_SNAPSHOT);
  if (batchSnapshot && SnapShotBatchRequest(request, status) != 0) {
    if (!statusHolds(status)) setErrorMessage(status, textTagListNotFound);
    return 0;
  }
  int32_t previousClass = PI_CLASS_UNKNOWN;
  for (const TagListEntry* entry = request->tagList; entry->tag; ++entry) {
    list->index = 0;
    const int32_t storedBefore = list->stored;
    int32_t position = -1;
    const int32_t found = PointSearch(request, entry->tag, &position, status);
    if (found <= 0) {
      // A search whose request failed says why; "not found" would send the user looking
      // for a point that is there.
      if (!statusHolds(status)) writePointNotFound(c, entry->tag, status);
      return 0;
    }
    placeTagListPoint(c, list, position, storedBefore, batchSnapshot);
    const int32_t valueClass = PointTypeToColumnType(list->entries[list->index].PointType);
    if (request->op == READ_VALUES && entry != request->tagList &&
        !classesAgree(request, entry, valueClass, previousClass, status))
      return 0;
    previousClass = valueClass;
  }
  list->index = 0;
  return 1;
}

namespace {

// The snapshot of each TAGLIST entry of a batch, one record per entry in the entries' order:
// SNAPSHOT ran once per point that came, so an entry whose point did not come, or whose run
// the server failed, keeps its place with its text; only that entry's read fails, and the
// entries after it still read their own values.
uint32_t readSnapshotItems(PIWebConnection* c, JsonNode* reply, uint32_t gmt, PIValueRecord** page,
                           int32_t* count, ValueCursor* filling, BridgeStatus status) {
  JsonNode* snapshots = nullptr;
  jsonFindNode(reply, u"{SNAPSHOT}", &snapshots);
  if (!restBatchResponseOk(snapshots, u"SNAPSHOT", status)) return restStatusRequestFailed;
  JsonNode* entry = nullptr;
  if (jsonFindNode(reply, u"{TAGLIST{Content{Items[0]}}}", &entry) != 0) return 0;  // no points
  JsonNode* run = nullptr;
  if (jsonFindNode(reply, u"{SNAPSHOT{Content{Items[0]}}}", &run) != 0) run = nullptr;
  char16_t itemText[restStatusUnits + 1];
  for (; entry; entry = entry->next) {
    const int32_t before = *count;
    uint32_t rc = 0;
    JsonNode* object = nullptr;
    JsonNode* exception = nullptr;
    if (jsonFindNode(entry, u"{Object}", &object) != 0 || !object) {
      itemText[0] = 0;
      if (jsonFindNode(entry, u"{Exception}", &exception) == 0) restErrorLines(exception, itemText);
      rc = AppendFailedValue(c, itemText[0] ? itemText : u"PIPTPARSE_VALUE.", page, count,
                             filling);
    } else if (!run) {
      rc = AppendFailedValue(c, u"Parsing error in SNAPSHOT", page, count, filling);
    } else {
      if (restBatchResponseOk(run, u"SNAPSHOT", itemText)) {
        rc = ParseSnapShotValue(c, run, gmt, page, count, filling, u"{Content%s}");
        if (rc == 0 && *count == before)
          rc = AppendFailedValue(c, u"Parsing error in SNAPSHOT", page, count, filling);
      } else {
        rc = AppendFailedValue(c, itemText, page, count, filling);
      }
      run = run->next;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// One batch of the TAGLIST's points from entry *next on (moved past them): their objects and,
// with values, their snapshots. *reply is the batch's answer, the caller's to free; NULL on
// failure (its message in status).
uint32_t postSnapshotBatch(PIWebConnection* c, KernelPool* pool, const TagListEntry* tags,
                           int32_t* next, bool withValues, JsonNode** reply,
                           BridgeStatus status) {
  *reply = nullptr;
  char16_t* url = nullptr;
  uint32_t rc = snapshotPointsUrl(c, pool, tags, next, &url, status);
  if (rc != 0) {
    bridgeTrace("SnapShotBatchRequest: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  JsonWriterHandle* body = nullptr;
  char16_t batchUrl[restUrlUnits + 1];
  rc = writeSnapshotBatch(c, pool, url, withValues, &body);
  if (rc != 0) {
    setErrorMessage(status, textTagListParse);
    return rc;
  }
  rc = BuildPIRequestURL(c, status, batchUrl, u"/piwebapi/batch", nullptr, nullptr);
  if (rc != 0) {
    bridgeTrace("SnapShotBatchRequest: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  JsonNode* answer = nullptr;
  rc = connectionPost(c, batchUrl, body->output, body->outputLength, &answer, status);
  if (rc != 0) {
    jsonFree(answer);
    setErrorMessage(status, textTagListNotFound);
    return rc;
  }
  JsonNode* points = nullptr;
  jsonFindNode(answer, u"{TAGLIST}", &points);
  if (!restBatchResponseOk(points, u"TAGLIST", status)) {
    jsonFree(answer);
    return restStatusRequestFailed;
  }
  *reply = answer;
  return 0;
}

// A batch's points onto the list and, with values, its snapshots onto the page.
uint32_t takeSnapshotBatch(PIWebConnection* c, PointListState* list, JsonNode* reply,
                           bool withValues, uint32_t gmt, PIValueRecord** page, int32_t* count,
                           ValueCursor* filling, BridgeStatus status) {
  const int32_t before = list->stored;
  if (ParsePIPtInfo(c, reply, &list->entries, &list->stored, &list->capacity,
                    u"{TAGLIST{Content%s}}", u"{Object%s}") != 0) {
    setErrorMessage(status, textTagListParse);
    return 1;
  }
  list->count += list->stored - before;
  if (!withValues) return 0;
  const uint32_t rc = readSnapshotItems(c, reply, gmt, page, count, filling, status);
  if (rc != 0 && !statusHolds(status)) setErrorMessage(status, textSnapshotParse);
  return rc;
}

}  // namespace

uint32_t SnapShotBatchRequest(PIRequest* request, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  auto* list = pointList(request);
  if (!list) {
    setErrorMessage(status, textTagListParse);
    return restStatusNoMemory;
  }
  // The batch lists the TAGLIST from its start: the k-th point is the k-th entry.
  ClearPointList(c, list);
  releaseValuePage(c, &request->values, &request->cursor);
  auto* cursor = static_cast<ValueCursor*>(heapAlloc(c, sizeof(ValueCursor)));
  const uint8_t zeroed[64] = {};
  KernelPool* pool = cursor ? objCall<kernelCreatePool>(c->kernel, zeroed, nullptr, nullptr)
                            : nullptr;
  if (!pool) {
    heapFree(c, cursor);
    setErrorMessage(status, textTagListParse);
    return restStatusNoMemory;
  }
  request->cursor = cursor;
  const bool withValues = !(request->flags & REQ_NO_DATA);
  PIValueRecord* page = nullptr;
  int32_t count = 0;
  ValueCursor filling{};  // capacity and texts of the page while it fills
  uint32_t rc = 0;
  for (int32_t next = 0; request->tagList[next].tag;) {
    JsonNode* reply = nullptr;
    rc = postSnapshotBatch(c, pool, request->tagList, &next, withValues, &reply, status);
    if (rc != 0) break;
    rc = takeSnapshotBatch(c, list, reply, withValues, (request->flags & REQ_GMT) ? 1 : 0,
                           &page, &count, &filling, status);
    jsonFree(reply);
    if (rc != 0) break;
  }
  objCall<kernelPoolDestroy>(pool);
  request->values = page;
  *cursor = ValueCursor{};
  cursor->state = CURSOR_BATCH_SNAPSHOT;
  cursor->rangeEnd = 1;
  cursor->count = count;
  cursor->capacity = filling.capacity;
  cursor->texts = filling.texts;
  return rc;
}

void FreePIRequest(PIRequest* request, BridgeStatus status) {
  clearText(status);
  if (!request) return;
  PIWebConnection* c = requestConnection(request);
  if (c && c->server) {
    for (int32_t i = SUMMARY_COUNT; i <= SUMMARY_PERCENT_GOOD; ++i)
      releaseValuePage(c, &request->columnValues[i], &request->columnCursors[i]);
    releaseValuePage(c, &request->values, &request->cursor);
    heapFree(c, request->summaryDuration);
    FreePointList(request);
    heapFree(c, request->columns);
  }
  // No search may later take this record (often a caller's stack) for the one it serves.
  if (c && c->currentRequest == request) c->currentRequest = nullptr;
  std::memset(static_cast<void*>(request), 0, sizeof(PIRequest));
}
