// The PI points behind AF attributes: resolving one attribute's point, listing an element's
// distinct points, and the point path of a configuration string.
#include "afweb/points.h"

#include <algorithm>

#include "afweb/messages.h"
#include "afweb/values.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/web.h"

namespace {

constexpr char16_t piPointPlugIn[] = u"PI Point";
// Units of the text above without its NUL; the two must change together, since the comparisons
// take this length as given.
constexpr int64_t piPointPlugInUnits = 8;

// GET the link that from names at linkPath into *document, on the connection's own host.
uint32_t getLink(AFCONNECTION* c, JsonNode* from, const char16_t* linkPath, JsonNode** document,
                 BridgeStatus status) {
  const char16_t* link = nullptr;
  if (uint32_t rc = jsonGetStringRef(from, linkPath, &link)) return rc;
  // An absent or empty link gets a status of its own. *document is not written on this path, so
  // callers set it to null before the call and can free it afterwards.
  if (!link || !link[0]) return restStatusNotPresent;
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = BuildWebLinkURL(c, link, url, status)) return rc;
  return connectionGet(c, url, document, status);
}

bool hasPointLink(JsonNode* attribute) {
  const char16_t* link = nullptr;
  return jsonGetStringRef(attribute, u"{Links{Point}}", &link) == 0 && link && link[0];
}

// "\\%s\%s" of the point's data server and name; the server name cut at its first '.'.
uint32_t pointPathOfServer(AFCONNECTION* c, JsonNode* point, const char16_t* pointName,
                           char16_t* path, BridgeStatus status) {
  JsonNode* server = nullptr;
  uint32_t rc = getLink(c, point, u"{Links{DataServer}}", &server, status);
  const char16_t* serverName = nullptr;
  if (rc == 0 && (rc = jsonGetStringRef(server, u"{Name}", &serverName)) == 0 && !serverName)
    rc = restStatusNotPresent;
  char16_t name[dataServerNameUnits + 1] = {};
  if (rc == 0) {
    // Copied out of the reply because the name is cut in place: "srv1.corp" has its dot at 4 and
    // becomes "srv1".
    copyWholeCharacters(serverName, name, dataServerNameUnits);
    const int64_t dot = findChar(name, static_cast<uint64_t>(wideLength(name)), u'.');
    if (dot >= 0) name[dot] = 0;
    // The longest result fits: two backslashes, 127 units of server name, one backslash and 1024
    // units of point name are 1154, which is pointPathUnits less the NUL.
    formatText(path, pointPathUnits - 1, u"\\\\%s\\%s", name, pointName);
  } else {
    formatText(path, pointPathUnits - 1, u"\\\\.\\%s", pointName);
  }
  jsonFree(server);
  return rc;
}

KernelPool* newListPool(AFCONNECTION* c) {
  const uint8_t zeroed[40] = {};
  return objCall<kernelCreatePool>(c->kernel, zeroed, c->journal, nullptr);
}

uint32_t poolCopy(KernelPool* pool, JsonNode* from, const char16_t* path, char16_t** text) {
  return jsonGetStringAlloc(pool, from, path, text);
}

// A new entry at the end of the list, its pool made at the first growth.
uint32_t appendPoint(AFCONNECTION* c, AFPIPointList* list, AFPIPointRecord** entry) {
  if (!list->pool && !(list->pool = newListPool(c))) return restStatusNoMemory;
  // The first call finds 0 of 0 and grows to 100 records, the 101st point grows the list to 200.
  // count is left alone here, so the slot handed out is not part of the list until addPointOf
  // counts it.
  if (list->count == list->capacity) {
    if (uint32_t rc = growArray(list->pool, &list->items, &list->capacity,
                                list->capacity + pointListGrowth))
      return rc;
  }
  *entry = &list->items[list->count];
  return 0;
}

// Case matters here, unlike in the name comparisons. The scan is linear because the list stays in
// order of arrival until pointListOfElement sorts it.
bool listHoldsWebId(const AFPIPointList* list, const char16_t* webId) {
  const int64_t n = wideLength(webId);
  for (int32_t i = 0; i < list->count; ++i)
    if (equalText(list->items[i].webId, wideLength(list->items[i].webId), webId, n)) return true;
  return false;
}

// The point of one attribute item appended unless the list holds it already.
uint32_t addPointOf(AFCONNECTION* c, JsonNode* attribute, AFPIPointList* list,
                    BridgeStatus status) {
  JsonNode* point = nullptr;
  // The point is fetched before the duplicate check, because its WebId stands in the reply: three
  // attributes on one point cost three requests and give one entry.
  uint32_t rc = getLink(c, attribute, u"{Links{Point}}", &point, status);
  const char16_t* webId = nullptr;
  if (rc == 0 && (rc = jsonGetStringRef(point, u"{WebId}", &webId)) == 0 && !webId)
    rc = restStatusNotPresent;
  AFPIPointRecord* entry = nullptr;
  // A WebId already listed skips the block with rc 0. The path of an entry therefore comes from
  // the first attribute that led to the point.
  if (rc == 0 && !listHoldsWebId(list, webId) && (rc = appendPoint(c, list, &entry)) == 0) {
    const char16_t* config = nullptr;
    const char16_t* plugIn = nullptr;
    jsonGetStringRef(attribute, u"{ConfigString}", &config);
    jsonGetStringRef(attribute, u"{DataReferencePlugIn}", &plugIn);
    char16_t path[restUrlUnits + 1];
    pointPathOfConfig(config, plugIn, path, restUrlUnits);
    // The texts are duplicated into the list's pool, since point is freed below and the attribute
    // goes with its page.
    KernelPool* pool = list->pool;
    if (!(entry->path = poolTextDup(pool, path, wideLength(path)))) rc = restStatusNoMemory;
    if (rc == 0) rc = poolCopy(pool, point, u"{Name}", &entry->name);
    if (rc == 0) rc = poolCopy(pool, point, u"{WebId}", &entry->webId);
    if (rc == 0) rc = jsonGetDouble(point, u"{Id}", &entry->id);
    if (rc == 0) rc = poolCopy(pool, point, u"{PointClass}", &entry->pointClass);
    if (rc == 0) rc = poolCopy(pool, point, u"{PointType}", &entry->pointType);
    // Only a whole entry counts.
    if (rc == 0) ++list->count;
    else *entry = AFPIPointRecord{};
  }
  jsonFree(point);
  return rc;
}

}  // namespace

// A failed lookup or a null plug-in reads as no. The whole name must match: "pi point" does, "PI
// Point X" does not, though pointPathOfConfig accepts the latter by its first 8 units.
bool isPIPointReference(JsonNode* attribute) {
  const char16_t* plugIn = nullptr;
  if (jsonGetStringRef(attribute, u"{DataReferencePlugIn}", &plugIn) != 0 || !plugIn) return false;
  return equalTextIgnoringCase(plugIn, wideLength(plugIn), piPointPlugIn, piPointPlugInUnits);
}

void pointPathOfConfig(const char16_t* config, const char16_t* plugIn, char16_t* out,
                       int64_t capacity) {
  out[0] = 0;
  if (!config) return;
  const int64_t n = wideLength(config);
  const bool piPoint = plugIn && wideLength(plugIn) >= piPointPlugInUnits &&
                       equalTextIgnoringCase(plugIn, piPointPlugInUnits, piPointPlugIn,
                                             piPointPlugInUnits);
  if (!piPoint || n < 2 || config[0] != u'\\' || config[1] != u'\\') {
    copyWholeCharacters(config, out, capacity);
    return;
  }
  // \\server?serverId\point?pointId: the ids go, the server and the point stay.
  const int64_t query = findChar(config, static_cast<uint64_t>(n), u'?');
  // Traced for \\srv?a1b2\Tank01.Level?1234, 28 units: query is 5, so \\srv is copied; the rest
  // has 22 units with its backslash at 4; the tail ends at its '?' at 13, and 5 + 13 = 18 units
  // make \\srv\Tank01.Level in out.
  const int64_t head = query < 0 ? n : query;
  int64_t length = std::min<int64_t>(head, capacity);
  copyTextN(config, out, length);
  if (query < 0) return;
  const char16_t* rest = config + query + 1;
  const int64_t restUnits = n - query - 1;
  const int64_t slash = findChar(rest, static_cast<uint64_t>(restUnits), u'\\');
  // No backslash after the first '?' means the point came before it, as in \\srv\Tank01?1234: what
  // out holds already is the answer.
  if (slash < 0) return;
  const char16_t* tail = rest + slash;
  const int64_t tailEnd = findChar(tail, static_cast<uint64_t>(restUnits - slash), u'?');
  const int64_t tailUnits = tailEnd < 0 ? restUnits - slash : tailEnd;
  // Only what the first part left free, so that both parts together stay within capacity.
  const int64_t room = std::min<int64_t>(tailUnits, capacity - length);
  copyTextN(tail, out + length, room);
}

uint32_t pointFactsOfAttribute(AFCONNECTION* c, JsonNode* attribute, AFPointFacts* facts,
                               BridgeStatus status) {
  // The defaults come first: an attribute without a point returns 0 on them, and a failure further
  // down leaves them in the fields not yet reached.
  facts->id = hostMissingValue();
  facts->path[0] = facts->pointClass[0] = facts->pointType[0] = 0;
  if (!isPIPointReference(attribute) || !hasPointLink(attribute)) return 0;
  JsonNode* point = nullptr;
  uint32_t rc = getLink(c, attribute, u"{Links{Point}}", &point, status);
  char16_t name[pointNameUnits + 1] = {};
  if (rc == 0) rc = jsonGetDouble(point, u"{Id}", &facts->id);
  if (rc == 0) rc = jsonGetStringCopy(point, u"{Name}", name, pointNameUnits);
  // A data server that cannot be read stops the chain here: the id and the substitute path are
  // set, class and type stay empty.
  if (rc == 0) rc = pointPathOfServer(c, point, name, facts->path, status);
  if (rc == 0) rc = jsonGetStringCopy(point, u"{PointClass}", facts->pointClass, pointFactUnits - 1);
  if (rc == 0) rc = jsonGetStringCopy(point, u"{PointType}", facts->pointType, pointFactUnits - 1);
  jsonFree(point);
  return rc;
}

uint32_t pointListOfElement(AFCONNECTION* c, const char16_t* elementWebId,
                            const char16_t* nameFilter, WebPageRule rule, AFPIPointList** list,
                            BridgeStatus status) {
  *list = static_cast<AFPIPointList*>(heapAlloc(c, sizeof(AFPIPointList)));
  // appendPoint and releasePIPointList read pool, count and capacity, which nothing here sets: the
  // record has to come zeroed from heapAlloc.
  if (!*list) return restStatusNoMemory;
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildWebRequestURL(c, status, url, u"/piwebapi/elements/%s/attributes",
                                   elementWebId, u"searchFullHierarchy", u"true", u"nameFilter",
                                   nameFilter, nullptr);
  WebJsonEnumerator* attributes = nullptr;
  if (rc == 0 && (rc = OpenWebJsonEnumerator(c, url, rule, &attributes, status)) ==
                     restStatusNoMemory)
    setErrorMessage(status, textNoEnumerator);
  JsonNode* item = nullptr;
  // Stops at the first status that is not 0, so one point that cannot be read fails the whole list
  // instead of going missing from it.
  while (rc == 0 && (rc = NextEnumeratorItem(attributes, &item, status)) == 0) {
    if (isPIPointReference(item) && hasPointLink(item)) rc = addPointOf(c, item, *list, status);
  }
  if (rc == restStatusNoMoreItems) rc = 0;
  // Can go before the list is used, because the entries hold copies and no references into the
  // attribute pages.
  ReleaseWebJsonEnumerator(c, &attributes);
  if (rc != 0) {
    releasePIPointList(c, list);
    return rc;
  }
  // Points whose names compare equal come in no fixed order, as std::sort is not stable.
  std::sort((*list)->items, (*list)->items + (*list)->count,
            [](const AFPIPointRecord& a, const AFPIPointRecord& b) {
              return ComparePointName(&a, &b) < 0;
            });
  return 0;
}

void releasePIPointList(AFCONNECTION* c, AFPIPointList** list) {
  if (!*list) return;
  // Records and texts live in the pool, so destroying it frees them together; it is null when no
  // point was ever added.
  if ((*list)->pool) objCall<kernelPoolDestroy>((*list)->pool);
  heapFree(c, *list);
  *list = nullptr;
}

int32_t ComparePointName(const AFPIPointRecord* a, const AFPIPointRecord* b) {
  const bool hasA = a->name && a->name[0], hasB = b->name && b->name[0];
  // Two nameless points give 0, so neither sorts before the other, as std::sort requires of its
  // comparison.
  if (!hasA || !hasB) return hasA ? 1 : hasB ? -1 : 0;
  return wideCompareIgnoringCase(a->name, wideLength(a->name), b->name, wideLength(b->name));
}
