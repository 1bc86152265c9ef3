// Point search of the PI web bridge: the request's point list, the value class of a point, the
// search for the points of one name (in the list, by one batch or page by page), the reading of
// point objects out of a reply, and one attribute of the current point.
#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "piweb/bridge.h"
#include "piweb/messages.h"
#include "piweb/request.h"
#include "rest/pagedlist.h"

namespace {

constexpr int32_t pointGrowth = 10;           // entries the point array grows by, at least
constexpr int32_t pageSize = 1000;            // points of one page of the paged search
constexpr int32_t bulkMaxCount = 150000;      // maxCount of the batch name search
constexpr char16_t bulkMaxCountText[] = u"150000";
constexpr int64_t pathUnits = 127;            // room of one member or item path
constexpr int64_t filterUnits = 1024;         // room of a listing's filter
constexpr int64_t multipleUrlLimit = 40960;   // a points/multiple URL stops growing here
constexpr int64_t multipleUrlStep = 2048;     // least growth of its buffer

constexpr char16_t nameFilterFields[] =
    u"Items.Name;Items.WebId;Items.PointClass;Items.PointType;Items.Links.Value;"
    u"Items.Links.Attributes";
// The Identifier and Exception of an item say why a point did not come (an unreachable data
// archive, not only a missing point).
constexpr char16_t multipleFields[] =
    u"Items.Object.Name;Items.Object.WebId;Items.Object.PointClass;Items.Object.PointType;"
    u"Items.Object.Links.Value;Items.Object.Links.Attributes;Items.Identifier;Items.Exception";

struct PointTypeClass {
  const char16_t* type;
  int32_t valueClass;
};
constexpr PointTypeClass pointTypeClasses[] = {
    {u"Float64", PI_CLASS_NUMERIC},   {u"Float32", PI_CLASS_NUMERIC}, {u"Float16", PI_CLASS_NUMERIC},
    {u"Int32", PI_CLASS_NUMERIC},     {u"Int16", PI_CLASS_NUMERIC},   {u"Timestamp", PI_CLASS_TIMESTAMP},
    {u"String", PI_CLASS_STRING},     {u"Digital", PI_CLASS_STRING},  {u"Blob", PI_CLASS_STRING},
};

void freeEntryTexts(PIWebConnection* c, PIPointEntry& e) {
  heapFree(c, e.Name);
  heapFree(c, e.WebId);
  heapFree(c, e.PointClass);
  heapFree(c, e.PointType);
  e = PIPointEntry{};
}

// ---- the list's names ------------------------------------------------------------------------

void releaseNames(PIWebConnection* c, PointListState* list) {
  heapFree(c, list->nameSlots);
  list->nameSlots = nullptr;
  list->nameMask = 0;
  list->named = 0;
}

// The slot of name: the one holding an entry of that name, else the empty one where it goes.
uint32_t* nameSlot(const PointListState* list, const char16_t* name, int64_t length) {
  const uint32_t mask = list->nameMask;
  for (uint32_t at = wideHashIgnoringCase(name, length) & mask;; at = (at + 1) & mask) {
    uint32_t* slot = &list->nameSlots[at];
    if (*slot == 0) return slot;
    const char16_t* n = list->entries[*slot - 1].Name;
    if (wideEqualIgnoringCase(n, wideLength(n), name, length)) return slot;
  }
}

void nameEntry(PointListState* list, int32_t entry) {
  const char16_t* name = list->entries[entry].Name;
  if (!name) return;
  uint32_t* slot = nameSlot(list, name, wideLength(name));
  if (*slot == 0) *slot = static_cast<uint32_t>(entry) + 1;
}

// The slots brought up to the stored entries; false when the heap has no room for them.
bool nameStored(PIWebConnection* c, PointListState* list) {
  const uint32_t needed = static_cast<uint32_t>(list->stored) * 2 + 2;
  if (!list->nameSlots || needed > list->nameMask + 1) {
    uint32_t size = 64;
    while (size < needed) size *= 2;
    auto* slots = static_cast<uint32_t*>(heapAlloc(c, size * sizeof(uint32_t)));
    if (!slots) return false;
    releaseNames(c, list);
    list->nameSlots = slots;
    list->nameMask = size - 1;
  }
  for (; list->named < list->stored; ++list->named) nameEntry(list, list->named);
  return true;
}

// The first entry whose Name equals name ignoring case, or -1.
int32_t findStored(PIWebConnection* c, PointListState* list, const char16_t* name) {
  const int64_t length = wideLength(name);
  if (nameStored(c, list)) {
    const uint32_t place = *nameSlot(list, name, length);
    return place ? static_cast<int32_t>(place) - 1 : -1;
  }
  for (int32_t i = 0; i < list->stored; ++i) {
    const char16_t* n = list->entries[i].Name;
    if (n && wideEqualIgnoringCase(n, wideLength(n), name, length)) return i;
  }
  return -1;
}

// Drops the entries from `from` on: what a search read before it fell back to another.
void dropEntriesFrom(PIWebConnection* c, PointListState* list, int32_t from) {
  releaseNames(c, list);
  for (int32_t i = from; i < list->stored; ++i) freeEntryTexts(c, list->entries[i]);
  list->stored = from;
  list->count = std::min(list->count, from);
}

// The TAGLIST of the request the connection serves, and whether it names one point repeatedly.
const TagListEntry* currentTagList(PIWebConnection* c) {
  return c->currentRequest ? c->currentRequest->tagList : nullptr;
}
const char16_t* repeatedTag(const TagListEntry* tags) {
  if (!tags || !tags[0].tag || !tags[1].tag) return nullptr;
  for (const TagListEntry* t = tags; t[1].tag; ++t)
    if (!wideEqualIgnoringCase(t->tag, wideLength(t->tag), t[1].tag, wideLength(t[1].tag)))
      return nullptr;
  return tags[0].tag;
}

// The GETATTRS items of a point batch's reply, and a reader for a search that does not keep
// them (a TAGLIST reads values, not attributes).
constexpr const char16_t* getattrsItems[] = {u"GETATTRS", u"Content", u"Items", nullptr};
constexpr const char16_t* getpiptsItems[] = {u"GETPIPTS", u"Content", u"Items", nullptr};
uint32_t dropAttributeItems(void*, JsonNode*) { return 1; }

// The body of the point batch: the points of one URL and their attributes.
uint32_t writePointBatch(PIWebConnection* c, KernelPool* pool, const char16_t* url,
                         JsonWriterHandle** out) {
  JsonWriterHandle* w = nullptr;
  if (uint32_t rc = beginBatchBody(c->qkejson, c->journal, pool, &w)) return rc;
  writeBatchGet(w, u"GETPIPTS", url, u"no-cache");
  writeTemplateRequest(w, u"GETATTRS", u"{0}?selectedFields=Items.Name;Items.Value",
                       u"$.GETPIPTS..Items[*]..Attributes", u"GETPIPTS");
  return endBatchBody(w, out);
}

// Whether an entry from `from` on is the point `name` (ignoring case).
bool storedSince(const PointListState* list, int32_t from, const char16_t* name) {
  const int64_t length = wideLength(name);
  for (int32_t i = from; i < list->stored; ++i) {
    const char16_t* n = list->entries[i].Name;
    if (n && wideEqualIgnoringCase(n, wideLength(n), name, length)) return true;
  }
  return false;
}

// The Exception of the points/multiple item that stands for `name`, into status: a server
// that cannot reach its data archive fails each item, and "not found" would hide why.
void takeItemException(DataServerEntry* server, JsonNode* reply, const char16_t* name,
                       BridgeStatus status) {
  char16_t path[pointPathUnits + 1];
  formatPointPath(server->connection, name, path);
  const int64_t pathLength = wideLength(path);
  JsonNode* item = nullptr;
  if (jsonFindNode(reply, u"{GETPIPTS{Content{Items[0]}}}", &item) != 0) return;
  for (; item; item = item->next) {
    const char16_t* identifier = nullptr;
    JsonNode* exception = nullptr;
    if (jsonGetStringRef(item, u"{Identifier}", &identifier) != 0 || !identifier ||
        !wideEqualIgnoringCase(identifier, wideLength(identifier), path, pathLength))
      continue;
    if (jsonFindNode(item, u"{Exception}", &exception) == 0 && exception &&
        exception->type == JSON_OBJECT)
      restErrorLines(exception, status);
    return;
  }
}

}  // namespace

// ---- point list -------------------------------------------------------------------------------

PointListState* pointList(PIRequest* request) {
  if (!request->pointList)
    request->pointList = heapAlloc(requestConnection(request), sizeof(PointListState));
  return static_cast<PointListState*>(request->pointList);
}

void ClearPointList(PIWebConnection* c, PointListState* list) {
  if (!list) return;
  releaseNames(c, list);
  heapFree(c, list->columnSlots);
  for (int32_t i = 0; i < list->stored; ++i) freeEntryTexts(c, list->entries[i]);
  heapFree(c, list->entries);
  jsonFree(list->batchReply);
  FreePointAttributes(list->attributes);
  *list = PointListState{};
}

void SwapPointEntries(PIWebConnection* c, PointListState* list, int32_t a, int32_t b) {
  const bool named = nameStored(c, list);
  std::swap(list->entries[a], list->entries[b]);
  if (!named) return;
  for (const int32_t place : {a, b}) {
    const char16_t* name = list->entries[place].Name;
    if (!name) continue;
    uint32_t* slot = nameSlot(list, name, wideLength(name));
    const uint32_t other = static_cast<uint32_t>(place == a ? b : a) + 1;
    if (*slot == other) *slot = static_cast<uint32_t>(place) + 1;
  }
}

void FreePointList(PIRequest* request) {
  auto* list = static_cast<PointListState*>(request->pointList);
  if (!list) return;
  ClearPointList(requestConnection(request), list);
  heapFree(requestConnection(request), list);
  request->pointList = nullptr;
}

int32_t PointTypeToColumnType(const char16_t* pointType) {
  if (!pointType) return PI_CLASS_UNKNOWN;
  const int64_t length = wideLength(pointType);
  for (const PointTypeClass& t : pointTypeClasses)
    if (wideEqualIgnoringCase(pointType, length, t.type, wideLength(t.type))) return t.valueClass;
  return PI_CLASS_UNKNOWN;
}

const char16_t* ValueClassWord(int32_t valueClass) {
  switch (valueClass) {
    case PI_CLASS_NUMERIC: return u"NUMERIC";
    case PI_CLASS_TIMESTAMP: return u"TIMESTAMP";
    case PI_CLASS_STRING: return u"STRING";
    default: return u"*UNKNOWN*";
  }
}

namespace {

// The item path pattern and the compiled member paths of a point object reply; the texts the
// compiled paths point into are kept beside them.
struct PointObjectPaths {
  char16_t itemPattern[pathUnits + 1];  // ends in the element index, "%d"
  char16_t texts[4][pathUnits + 1];     // of name, webId, pointClass, pointType
  JsonCompiledPath name, webId, pointClass, pointType;

  PointObjectPaths(const char16_t* itemFormat, const char16_t* memberFormat) {
    formatText(itemPattern, pathUnits, itemFormat, u"{Items[%d]}");
    static constexpr const char16_t* members[4] = {u"{Name}", u"{WebId}", u"{PointClass}",
                                                   u"{PointType}"};
    JsonCompiledPath* compiled[4] = {&name, &webId, &pointClass, &pointType};
    for (int i = 0; i < 4; ++i) formatText(texts[i], pathUnits, memberFormat, members[i]);
    for (int i = 0; i < 4; ++i) jsonCompilePath(texts[i], compiled[i]);
  }
  PointObjectPaths(const PointObjectPaths&) = delete;
  PointObjectPaths& operator=(const PointObjectPaths&) = delete;
};

// Where one item's texts come from: its record when the store read the items as they came,
// else the item's tree.
struct PointItemSource {
  JsonNode* item;
  bool fromRecord;                   // the store's record stands for the item
  const PointObjectRecord* record;   // that record; NULL when the store has none for it
};

// The member's text in the heap; non-zero when it is missing or no text.
uint32_t copyPointMember(PIWebConnection* c, const PointItemSource& from,
                         const JsonCompiledPath& path,
                         const char16_t* PointObjectRecord::*member, char16_t** text) {
  if (from.fromRecord) {
    const char16_t* source = from.record ? from.record->*member : nullptr;
    if (!source) return restStatusNotPresent;
    *text = poolTextDup(c->heap, source, wideLength(source));
    return *text ? 0 : restStatusNoMemory;
  }
  JsonNode* node = jsonCompiledMember(from.item, path);
  return node ? jsonGetStringAlloc(c->heap, node, u"", text) : restStatusNotPresent;
}

// Room for one more entry: at least 10 more, and half as many again for large listings, so
// that growing stays linear in the number of points.
bool roomForEntry(PIWebConnection* c, PIPointEntry** entries, int32_t count, int32_t* capacity) {
  if (count < *capacity) return true;
  const int32_t room = count + std::max(pointGrowth, count / 2);
  if (growArray(c->heap, entries, capacity, room) == 0) return true;
  bridgeTrace("ParsePIPtInfo: cannot allocate %d bytes for PI Point information",
              static_cast<int>(sizeof(PIPointEntry) * room));
  return false;
}

// Name, WebId, PointClass and PointType of one item into e; false (e's texts freed) when one
// is missing, which ends the listing.
bool readPointEntry(PIWebConnection* c, const PointItemSource& from,
                    const PointObjectPaths& paths, PIPointEntry& e) {
  if (copyPointMember(c, from, paths.name, &PointObjectRecord::Name, &e.Name) != 0) {
    bridgeTrace("ParsePIPtInfo: Cannot find PI Point name, assuming no more points exist");
    freeEntryTexts(c, e);
    return false;
  }
  bridgeTrace("ParsePIPtInfo: Getting information for PI Point %s",
              traceText(e.Name, wideLength(e.Name)));
  const char* missing = nullptr;
  if (copyPointMember(c, from, paths.webId, &PointObjectRecord::WebId, &e.WebId) != 0)
    missing = "ParsePIPtInfo: Cannot find PI Point webId";
  else if (copyPointMember(c, from, paths.pointClass, &PointObjectRecord::PointClass,
                           &e.PointClass) != 0)
    missing = "ParsePIPtInfo: Cannot find PI Point PointClass";
  else if (copyPointMember(c, from, paths.pointType, &PointObjectRecord::PointType,
                           &e.PointType) != 0)
    missing = "ParsePIPtInfo: Cannot find PI Point PointType";
  if (missing) {
    bridgeTrace(missing);
    freeEntryTexts(c, e);
    return false;
  }
  return true;
}

}  // namespace

uint32_t ParsePIPtInfo(PIWebConnection* c, JsonNode* document, PIPointEntry** entries,
                       int32_t* count, int32_t* capacity, const char16_t* itemFormat,
                       const char16_t* memberFormat, const PointAttributeStore* store) {
  bridgeTrace("ParsePIPtInfo: Enter");
  const PointObjectPaths paths(itemFormat, memberFormat);
  uint32_t rc = 0;
  JsonNode* previous = nullptr;
  for (int32_t i = 0;; ++i) {
    if (!roomForEntry(c, entries, *count, capacity)) {
      rc = restStatusNoMemory;
      break;
    }
    // Every pattern ends in the element index: item i + 1 follows item i in its array.
    JsonNode* item = nullptr;
    bool found = true;
    if (i == 0) {
      char16_t itemPath[pathUnits + 1];
      formatText(itemPath, pathUnits, paths.itemPattern, i);
      found = jsonFindNode(document, itemPath, &item) == 0;
    } else {
      item = previous ? previous->next : nullptr;
      found = item != nullptr;
    }
    if (!found) {
      bridgeTrace("ParsePIPtInfo: Cannot find PI Point item, assuming no more nodes exist");
      break;
    }
    previous = item;
    PointItemSource from{item, store && store->objectSource && item->parent == store->objectSource,
                         nullptr};
    if (from.fromRecord && store->failed) {
      rc = restStatusNoMemory;
      break;
    }
    if (from.fromRecord) from.record = PointObjectAt(store, static_cast<uint32_t>(i));
    if (!readPointEntry(c, from, paths, (*entries)[*count])) break;
    ++*count;
  }
  bridgeTrace("ParsePIPtInfo: Exit, status=0x%x", rc);
  return rc;
}

// ---- searches ---------------------------------------------------------------------------------

uint32_t BuildPointsMultipleURL(DataServerEntry* server, KernelPool* pool,
                                const TagListEntry* tags, int32_t* next,
                                const char16_t* selectedFields, char16_t** urlOut,
                                BridgeStatus status) {
  PIWebConnection* c = server->connection;
  int64_t capacity = restUrlUnits + 5;
  auto* url = static_cast<char16_t*>(
      objCall<kernelPoolAlloc>(pool, capacity * 2 + 10, kernelPoolZeroFill));
  if (!url) return restStatusNoMemory;
  uint32_t rc = BuildPIRequestURL(c, status, url, u"/piwebapi/points/multiple", nullptr,
                                  u"selectedFields", selectedFields, nullptr);
  if (rc != 0) return rc;
  int64_t length = wideLength(url);
  for (; tags[*next].tag; ++*next) {
    if (length >= multipleUrlLimit) break;
    char16_t path[serverTextUnits + 1200];
    formatText(path, sizeof path / 2 - 1, u"\\\\%s\\%s", server->Name ? server->Name : u"",
               tags[*next].tag);
    const int64_t estimate = 12 * wideLength(path) + 6;
    if (length + estimate >= capacity) {
      capacity += std::max(estimate, multipleUrlStep);
      auto* grown = static_cast<char16_t*>(
          objCall<kernelPoolRealloc>(pool, url, capacity * 2 + 10, kernelPoolZeroFill));
      if (!grown) return restStatusNoMemory;
      url = grown;
    }
    const int64_t placed = restAddQueryParam(url, capacity, u"path", path);
    if (placed <= length + 6) {  // "&path=" and no value: the point would be lost
      url[length] = 0;
      setErrorMessage(status, textPointPathTooLong,
                      tags[*next].tag);
      return restStatusValueTooLong;
    }
    length = placed;
  }
  *urlOut = url;
  return 0;
}

int32_t FindPIPointPaged(DataServerEntry* server, const char16_t* name, PointListState* list,
                         BridgeStatus status) {
  PIWebConnection* c = server->connection;
  char16_t url[restUrlUnits + 1];
  if (BuildPIRequestURL(c, status, url, u"/piwebapi/dataservers/%s/points", server->WebId,
                        u"nameFilter", name, nullptr) != 0)
    return 0;
  WebJsonEnumerator* pages = nullptr;
  if (OpenWebJsonEnumerator(c, url, startIndexPaging(pageSize), &pages, status) != 0) {
    // A failed request has written its text; a list that could not be opened has not.
    if (!statusHolds(status)) setErrorMessage(status, textPointRead);
    return 0;
  }
  int32_t added = 0;
  for (;;) {
    const int32_t before = list->stored;
    const uint32_t rc = ParsePIPtInfo(c, pages->document, &list->entries, &list->stored,
                                      &list->capacity, u"%s", u"%s");
    added += list->stored - before;
    if (rc != 0) {
      setErrorMessage(status, textPointRead);
      break;
    }
    // Only the points this page added count: entries the list held before are not a page.
    if (list->stored - before != pageSize) break;
    if (NextEnumeratorPage(pages, status) != 0) break;
  }
  ReleaseWebJsonEnumerator(c, &pages);
  return added;
}

namespace {

// The URL of one batch's point search: the name filter of name (or of the TAGLIST's one
// repeated tag) when searching by name, else the next TAGLIST entries from *next on by path.
uint32_t bulkSearchUrl(DataServerEntry* server, KernelPool* pool, const TagListEntry* tags,
                       int32_t* next, const char16_t* nameFilter, bool byName, char16_t** url,
                       BridgeStatus status) {
  if (!byName) return BuildPointsMultipleURL(server, pool, tags, next, multipleFields, url, status);
  *url = static_cast<char16_t*>(
      objCall<kernelPoolAlloc>(pool, 2 * (restUrlUnits + 5), kernelPoolZeroFill));
  return *url ? BuildPIRequestURL(server->connection, status, *url,
                                  u"/piwebapi/dataservers/%s/points", server->WebId,
                                  u"nameFilter", nameFilter, u"maxCount", bulkMaxCountText,
                                  u"selectFields", nameFilterFields, nullptr)
              : restStatusNoMemory;
}

// The batch of a point search at url with the points' attributes; *reply replaces the last
// batch's reply. False when it was not sent or failed (the message in status).
bool postPointBatch(PIWebConnection* c, KernelPool* pool, const char16_t* url, bool byName,
                    PointAttributeStore* attributes, JsonNode** reply, BridgeStatus status) {
  JsonWriterHandle* body = nullptr;
  if (writePointBatch(c, pool, url, &body) != 0) return false;
  char16_t batchUrl[restUrlUnits + 1];
  const uint32_t rc = BuildPIRequestURL(c, status, batchUrl, u"/piwebapi/batch", nullptr, nullptr);
  if (rc != 0) {
    bridgeTrace("SomeFunction: Building URL response failed, status=0x%x", rc);
    return false;
  }
  jsonFree(*reply);
  *reply = nullptr;
  // Only the last reply is kept, and what the store read goes with the others.
  if (attributes) ForgetPointItems(attributes);
  // The attributes and point objects are most of the reply: read as they come, never held
  // as its tree. A TAGLIST's items stay whole: their Identifier and Exception say why a
  // point did not come.
  const JsonItemReader objects{&TakePointObjectItem, attributes, getpiptsItems, 1};
  const JsonItemReader items{attributes ? &TakePointAttributeItem : &dropAttributeItems,
                             attributes, getattrsItems, 1,
                             attributes && byName ? &objects : nullptr};
  if (connectionPostItems(c, batchUrl, body->output, body->outputLength, items, reply,
                          status) != 0)
    return false;
  JsonNode* search = nullptr;
  jsonFindNode(*reply, u"{GETPIPTS}", &search);
  if (!restBatchResponseOk(search, u"GETPIPTS", status)) {
    bridgeTrace("FindPIPointBulkRead: the point search of the batch failed");
    return false;
  }
  return true;
}

}  // namespace

int32_t FindPIPointBulkRead(DataServerEntry* server, const char16_t* name, PointListState* list,
                            JsonNode** reply, PointAttributeStore* attributes,
                            BridgeStatus status) {
  PIWebConnection* c = server->connection;
  *reply = nullptr;
  const uint8_t zeroed[64] = {};
  KernelPool* pool = objCall<kernelCreatePool>(c->kernel, zeroed, nullptr, nullptr);
  if (!pool) return 0;
  const TagListEntry* tags = currentTagList(c);
  const char16_t* repeated = repeatedTag(tags);
  const bool byName = !tags || !tags[0].tag || repeated;
  const int32_t firstNew = list->stored;
  int32_t next = 0;
  do {
    char16_t* url = nullptr;
    const uint32_t rc = bulkSearchUrl(server, pool, tags, &next, repeated ? repeated : name,
                                      byName, &url, status);
    if (rc != 0) {
      bridgeTrace("FindPIPointBulkRead: Building URL response failed, status=0x%x", rc);
      break;
    }
    if (!postPointBatch(c, pool, url, byName, attributes, reply, status)) break;
    const int32_t before = list->stored;
    if (ParsePIPtInfo(c, *reply, &list->entries, &list->stored, &list->capacity,
                      u"{GETPIPTS{Content%s}}", byName ? u"%s" : u"{Object%s}",
                      attributes) != 0) {
      setErrorMessage(status, textPointRead);
      break;
    }
    if (!byName && !storedSince(list, before, name)) takeItemException(server, *reply, name, status);
    if (byName && list->stored - before == bulkMaxCount) {
      // One batch holds no more than maxCount points: list a larger server page by page,
      // whose rows then read their attributes point by point.
      dropEntriesFrom(c, list, firstNew);
      jsonFree(*reply);
      *reply = nullptr;
      FindPIPointPaged(server, repeated ? repeated : name, list, status);
      break;
    }
  } while (!byName && tags[next].tag);
  objCall<kernelPoolDestroy>(pool);
  return list->stored - firstNew;
}

int32_t FindPIPoint(DataServerEntry* server, const char16_t* name, PointListState* list,
                    int32_t* position, JsonNode** reply, BridgeStatus status) {
  PIWebConnection* c = server->connection;
  *reply = nullptr;
  if (const int32_t found = findStored(c, list, name); found >= 0) {
    *position = found;
    return 1;
  }
  *position = list->stored;
  const PIRequest* r = c->currentRequest;
  if (c->batchCapable && list->stored == 0 && r && (r->tagList || r->op == LIST_POINTS))
    return FindPIPointBulkRead(server, name, list, reply, nullptr, status);
  return FindPIPointPaged(server, name, list, status);
}

int32_t PointSearch(PIRequest* request, const char16_t* name, int32_t* position,
                    BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  PointListState* list = pointList(request);
  if (!list) {
    setErrorMessage(status, textPointRead);
    return 0;
  }
  // The searches ask the connection which request they serve: this one, for this call.
  PIRequest* served = c->currentRequest;
  c->currentRequest = request;
  JsonNode* reply = nullptr;
  const int32_t found = FindPIPoint(c->server, name, list, position, &reply, status);
  jsonFree(reply);
  c->currentRequest = served;
  return found;
}

int32_t ListPIPoints(PIRequest* request, const char16_t* filter, BridgeStatus status) {
  PIWebConnection* c = requestConnection(request);
  PointListState* list = pointList(request);
  if (!list) {
    setErrorMessage(status, textPointRead);
    return 0;
  }
  ClearPointList(c, list);
  char16_t pattern[filterUnits + 1];
  copyTextBounded(filter && filter[0] ? filter : u"*", pattern, filterUnits);
  PIRequest* served = c->currentRequest;
  c->currentRequest = request;
  if (c->batchCapable) {
    JsonNode* reply = nullptr;
    list->attributes = CreatePointAttributes(c);
    if (!list->attributes) {
      setErrorMessage(status, textPointReadNoMemory);
    } else {
      FindPIPointBulkRead(c->server, pattern, list, &reply, list->attributes, status);
    }
    list->batchReply = reply;
    if (!reply) {
      FreePointAttributes(list->attributes);
      list->attributes = nullptr;
    }
  } else {
    FindPIPointPaged(c->server, pattern, list, status);
  }
  c->currentRequest = served;
  list->count = list->stored;
  list->index = 0;
  return list->count;
}

void AdoptPointSpelling(char16_t* tag, const char16_t* name) {
  if (!tag || !name) return;
  const int64_t length = wideLength(name);
  if (length <= wideLength(tag)) copyTextN(name, tag, length);
}

// ---- attributes -------------------------------------------------------------------------------

uint32_t ParsePtAttribute(PIRequest* request, const char16_t* attributeName, char16_t* out,
                          BridgeStatus status) {
  clearText(out);
  PIWebConnection* c = requestConnection(request);
  const auto* point = static_cast<const PIPointEntry*>(request->currentPoint);
  if (!point || !isWebIdText(point->WebId)) {
    setErrorMessage(status, textBadWebId, point && point->WebId ? point->WebId : u"");
    return restStatusBadWebId;
  }
  // As long as a URL's path may be: a Full WebId grows with the point's name, and a path cut
  // short would ask for another resource.
  char16_t path[restPathUnits];
  formatText(path, restPathUnits - 1, u"/piwebapi/points/%s/attributes/%s", point->WebId,
             attributeName);
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildPIRequestURL(c, status, url, path, nullptr, nullptr);
  if (rc != 0) {
    bridgeTrace("ParsePtAttribute: Building URL response failed, status=0x%x", rc);
    return rc;
  }
  JsonNode* document = nullptr;
  rc = connectionGetTraced(c, url, &document, "ParsePtAttribute", status);
  if (rc != 0) return rc;
  char16_t name[33];
  if (jsonGetStringCopy(document, u"{Name}", name, 32) != 0)
    bridgeTrace("ParsePIPtAttribute: Cannot find PI Point attribute");
  char16_t text[attributeValueUnits + 1] = {};
  double number = 0;
  uint32_t flag = 0;
  // A flag reads as the text the server sent, as it does in a row's text column.
  if (jsonGetBoolean(document, u"{Value}", &flag) == 0)
    copyTextBounded(flag ? u"true" : u"false", text, attributeValueUnits);
  else if (jsonGetDouble(document, u"{Value}", &number) != 0 &&
      jsonGetStringCopy(document, u"{Value}", text, attributeValueUnits) != 0 &&
      jsonGetStringCopy(document, u"{Value{Name}}", text, attributeValueUnits) != 0) {
    jsonFree(document);
    setErrorMessage(status, textValueParse);
    return restStatusNotPresent;
  }
  jsonFree(document);
  copyTextBounded(text, out, attributeValueUnits);
  return 0;
}
