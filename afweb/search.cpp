// The element search: GetElementByGuid fills an element list by the record's searchBy, from
// the connection's element index or by the web API's element queries with their count probe,
// expands PATH results by CHILDREN, and checks categories and templates by name.
#include <algorithm>
#include <cstring>

#include "afweb/search.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "rest/call.h"
#include "rest/rest.h"

namespace {

bool given(const char16_t* text) { return text && text[0]; }

bool filled(const AFElementList* list) { return list->items != nullptr; }

// Frees its heap text whatever way the search leaves.
struct HeapText {
  AFCONNECTION* connection;
  char16_t* text = nullptr;
  ~HeapText() { heapFree(connection, text); }
};

// Releases the enumerator in its slot whatever way the search leaves.
struct HeldEnumerator {
  AFCONNECTION* connection;
  AFJsonEnumerator* list = nullptr;
  ~HeldEnumerator() { ReleaseAFJsonEnumerator(connection, &list); }
};

// ---- GUID ------------------------------------------------------------------------------------

uint32_t findByGuid(AFActionRecord* record, AFCONNECTION* c, AFElementList* target,
                    BridgeStatus status) {
  const char16_t* guid = record->guid;
  bridgeTrace("GetElementByGuid: Enter, GUID=%s", given(guid) ? tracedText(guid) : "NULL");
  clearText(status);
  char16_t dashed[afGuidUnits + 1];
  AFElementRecord* found = nullptr;
  uint32_t rc = 0;
  if (!given(guid) || !NormalizeGuidText(guid, dashed)) {
    setErrorMessage(status, textGuidForm);
    rc = afStatusNoMatch;
  } else {
    const AFElementList& index = c->elementIndex;
    for (int32_t i = 0; i < index.count && !found; ++i)
      if (wideEqualIgnoringCase(index.items[i].id, wideLength(index.items[i].id), dashed,
                                afGuidUnits))
        found = &index.items[i];
    if (!found || !given(found->name)) {
      setErrorMessage(status, textGuidNotFound, guid);
      found = nullptr;
      rc = afStatusNoMatch;
    }
  }
  bridgeTrace("GetElementByGuid: Exit, status=0x%x, path=%s", rc,
              found ? tracedText(found->path) : "NULL");
  if (!found) return rc;
  actionState(record)->currentElement = found;
  const AFElementList& index = c->elementIndex;
  for (int32_t i = 0; i < index.count; ++i) {
    const AFElementRecord& e = index.items[i];
    if (wideEqualIgnoringCase(e.id, wideLength(e.id), dashed, afGuidUnits) &&
        (rc = AppendElementRecord(&e, target)) != 0)
      return rc;
  }
  return 0;
}

// ---- from the index --------------------------------------------------------------------------

// Every index entry, the list sized from the index at once; the records share the index's
// texts, which live as long as the connection.
uint32_t copyIndex(AFCONNECTION* c, AFElementList* target) {
  const AFElementList& index = c->elementIndex;
  if (uint32_t rc = GrowElementList(target)) return rc;
  if (target->capacity < index.count + 1) {
    if (uint32_t rc = growArray(target->pool, &target->items, &target->capacity, index.count + 1))
      return rc;
  }
  if (index.count > 0)
    std::memcpy(target->items, index.items, sizeof(AFElementRecord) * size_t(index.count));
  target->count = index.count;
  return 0;
}

// The attribute question of one element: its attributes at any depth that match the filter,
// one item at most, cut to the WebId.
uint32_t attributeUrl(AFCONNECTION* c, const AFElementRecord* entry, const char16_t* filter,
                      char16_t* url, BridgeStatus status) {
  return BuildAFRequestURL(c, status, url, u"/piwebapi/elements/%s/attributes", entry->webId,
                           u"searchFullHierarchy", u"true", u"nameFilter", filter, u"maxCount",
                           u"1", u"selectedFields", u"Items.WebId", nullptr);
}

// Index entries that have an attribute matching the filter, asked one by one.
uint32_t withAttributeEach(AFActionRecord* record, AFCONNECTION* c, const char16_t* filter,
                           AFElementList* target, BridgeStatus status) {
  AFActionState* state = actionState(record);
  uint32_t rc = 0;
  for (int32_t i = 0; i < c->elementIndex.count && rc == 0; ++i) {
    AFElementRecord* entry = &c->elementIndex.items[i];
    state->currentElement = entry;
    char16_t url[restUrlUnits + 1];
    rc = attributeUrl(c, entry, filter, url, status);
    if (rc == 0) rc = OpenAFJsonEnumerator(c, url, &state->attributeEnumerator, status);
    if (rc == 0) {
      JsonNode* item = nullptr;
      rc = NextEnumeratorItem(state->attributeEnumerator, &item, status);
      if (rc == 0) rc = AppendElementReference(entry, target);
      else if (rc == restStatusNoMoreItems) rc = 0;
    }
    ReleaseAFJsonEnumerator(c, &state->attributeEnumerator);
    state->currentElement = nullptr;
  }
  return rc;
}

// Frees a kernel pool whatever way the search leaves.
struct HeldPool {
  KernelPool* pool = nullptr;
  ~HeldPool() {
    if (pool) objCall<kernelPoolDestroy>(pool);
  }
};

// The same question for afAttributeBatchSize entries at once from first, in one batch whose
// sub-requests are named by their place in the group; a sub-request that failed fails the
// search with its text.
uint32_t withAttributeBatch(AFCONNECTION* c, const char16_t* filter, int32_t first,
                            AFElementList* target, BridgeStatus status) {
  const AFElementList& index = c->elementIndex;
  const int32_t end = std::min<int64_t>(index.count, int64_t{first} + afAttributeBatchSize);
  HeldPool held;
  const uint8_t zeroed[64] = {};
  held.pool = objCall<kernelCreatePool>(c->kernel, zeroed, nullptr, nullptr);
  if (!held.pool) return afStatusNoMemory;
  JsonWriterHandle* w = nullptr;
  uint32_t rc = beginBatchBody(c->qkejson, c->journal, held.pool, &w);
  char16_t url[restUrlUnits + 1];
  char16_t name[12];
  for (int32_t i = first; i < end && rc == 0; ++i) {
    rc = attributeUrl(c, &index.items[i], filter, url, status);
    formatText(name, 11, u"%d", i - first);
    if (rc == 0) writeBatchGet(w, name, url, nullptr);
  }
  JsonWriterHandle* body = nullptr;
  if (rc == 0) rc = endBatchBody(w, &body);
  char16_t batchUrl[restUrlUnits + 1];
  if (rc == 0) rc = BuildAFRequestURL(c, status, batchUrl, u"/piwebapi/batch", nullptr, nullptr);
  JsonNode* reply = nullptr;
  if (rc == 0) rc = connectionPost(c, batchUrl, body->output, body->outputLength, &reply, status);
  char16_t path[48];
  for (int32_t i = first; i < end && rc == 0; ++i) {
    formatText(name, 11, u"%d", i - first);
    formatText(path, 47, u"{%s}", name);
    JsonNode* response = nullptr;
    jsonFindNode(reply, path, &response);
    if (!restBatchResponseOk(response, name, status)) {
      rc = afStatusFailed;
      break;
    }
    formatText(path, 47, u"{%s{Content{Items[0]}}}", name);
    JsonNode* item = nullptr;
    if (jsonFindNode(reply, path, &item) == 0) rc = AppendElementReference(&index.items[i], target);
  }
  jsonFree(reply);
  return rc;
}

// Index entries that have an attribute matching the record's filter, in index order: in
// batches when the server takes them, else one by one.
uint32_t withAttribute(AFActionRecord* record, AFCONNECTION* c, AFElementList* target,
                       BridgeStatus status) {
  HeapText filter{c};
  uint32_t rc = 0;
  filter.text = EscapeColons(c, given(record->attribute) ? record->attribute : nullptr, &rc);
  if (rc != 0) return rc;
  if (c->batchCheck == afBatchNotAsked)
    c->batchCheck = restBatchCheck(c->restRequest, c->qkejson, c->journal, c->host,
                                   static_cast<int32_t>(c->port), c->authMode, c->user,
                                   c->password)
                        ? afBatchTaken
                        : afBatchRefused;
  if (c->batchCheck == afBatchRefused)
    return withAttributeEach(record, c, filter.text, target, status);
  for (int32_t first = 0; first < c->elementIndex.count && rc == 0; first += afAttributeBatchSize)
    rc = withAttributeBatch(c, filter.text, first, target, status);
  return rc;
}

// ---- queries ---------------------------------------------------------------------------------

// The number of elements the query finds, from the Last link of a one-item page; a hint only.
// A reply with items but no such link leaves the count at -1: the list grows with the pages.
uint32_t countProbe(AFCONNECTION* c, const char16_t* url, AFElementList* target,
                    BridgeStatus status) {
  char16_t probe[restUrlUnits + 1];
  copyTextBounded(url, probe, restUrlUnits);
  const int64_t length = wideLength(probe);
  const int64_t maxCount = wideFind(probe, length, u"maxCount=", 9);
  if (maxCount >= 0) {
    int64_t end = maxCount + 9;
    while (end < length && probe[end] >= u'0' && probe[end] <= u'9') ++end;
    for (int64_t i = maxCount + 9; i < end; ++i) probe[i] = i + 1 == end ? u'1' : u'0';
  } else if (appendWebQueryKey(probe, restUrlUnits, u"maxCount", u"1", status) != 0) {
    return afStatusUnsupported;
  }
  JsonNode* reply = nullptr;
  if (connectionGet(c, probe, &reply, status) != 0) {
    jsonFree(reply);
    return afStatusUnsupported;
  }
  int32_t expected = 0;  // an empty first page: none
  uint32_t rc = 0;
  JsonNode* first = nullptr;
  if (jsonFindNode(reply, u"{Items[0]}", &first) == 0) {
    expected = -1;  // items, but no Last link to count them by
    char16_t last[restUrlUnits + 1] = {};
    JsonNode* link = nullptr;
    rc = jsonFindNode(reply, u"{Links{Last}}", &link) == 0 && link ? afStatusUnsupported : 0;
    if (rc != 0 && jsonGetStringCopy(reply, u"{Links{Last}}", last, restUrlUnits) == 0) {
      const int64_t n = wideLength(last);
      const int64_t at = wideFind(last, n, u"startIndex=", 11);
      int64_t end = at + 11;
      while (at >= 0 && end < n && last[end] >= u'0' && last[end] <= u'9') ++end;
      const int32_t start = at >= 0 ? ParseWideInt(last + at + 11, end - at - 11) : -1;
      // The count must stay an i32: a start of INT32_MAX has no count that fits.
      if (start >= 0 && start < INT32_MAX) {
        expected = start + 1;
        rc = 0;
      }
    }
  }
  jsonFree(reply);
  if (rc == 0) target->expectedCount = expected;
  return rc;
}

// The items of a list whose first page held none as records: a reply that is one element, or
// none, read from its tree.
uint32_t readTreeItems(AFCONNECTION* c, AFJsonEnumerator* pages, AFElementList* target,
                       bool expand, uint32_t children, int32_t* items, BridgeStatus status) {
  for (;;) {
    JsonNode* item = nullptr;
    uint32_t rc = NextEnumeratorItem(pages, &item, status);
    if (rc == restStatusNoMoreItems) return 0;
    if (rc != 0) return rc;
    ++*items;
    AFElementRecord element{};
    char16_t categories[afCategoriesUnits + 1];
    rc = ParseElementRecord(item, &element, categories);
    if (rc == 0)
      rc = expand ? CollectElementHierarchy(c, &element, target, children, status)
                  : AppendElementRecord(&element, target);
    if (rc != 0) return rc;
  }
}

// Empties the page's own list whatever way the search leaves.
struct HeldPage {
  AFElementPage page;
  ~HeldPage() { releaseElementPage(&page); }
};

// Every item of the list at url into target; with expand, each through CollectElementHierarchy.
// The pages are read as records (into target itself unless expanded); a later page that fails
// fails the whole: its elements would be missing from a success. An empty page that names a
// Next goes on to it. *items counts the list's items read. expected: the items a count probe
// found, which bounds the pages; -1 none.
uint32_t readElements(AFCONNECTION* c, const char16_t* url, AFElementList* target, bool expand,
                      uint32_t children, int32_t* items, BridgeStatus status,
                      int64_t expected = -1) {
  AFElementList own{};
  HeldPage held{{expand ? &own : target, expand, 0, 0}};
  AFElementPage& page = held.page;
  HeldEnumerator pages{c};
  *items = 0;
  uint32_t rc = OpenAFJsonEnumerator(c, url, &pages.list, status, elementPageFetch(&page));
  if (rc == 0) boundWebPages(pages.list, expected);
  // One element, an empty reply or Items that are no list: the tree's reading says which.
  if (rc == 0 && page.records == 0 && !isListPage(pages.list->document))
    return readTreeItems(c, pages.list, target, expand, children, items, status);
  while (rc == 0) {
    *items += page.rc != 0 ? page.records - 1 : page.records;
    for (int32_t i = 0; expand && i < own.count; ++i)
      if ((rc = CollectElementHierarchy(c, &own.items[i], target, children, status)) != 0)
        return rc;
    if (page.rc != 0) return page.rc;
    rc = NextEnumeratorPage(pages.list, status);
    if (rc == restStatusNoMoreItems) return 0;
    if (rc == 0 && page.records == 0) rc = checkListPage(pages.list->document, false, status);
  }
  return rc;
}

uint32_t queryElements(AFActionRecord* record, AFCONNECTION* c, int32_t mode,
                       const char16_t* value, AFElementList* target, BridgeStatus status) {
  if (mode == AF_SEARCH_CATEGORY && !CheckElementCategory(record, status)) return afStatusNoMatch;
  if (mode == AF_SEARCH_TEMPLATE && !CheckElementTemplate(record, status)) return afStatusNoMatch;
  const char16_t* key = mode == AF_SEARCH_NAME       ? u"nameFilter"
                        : mode == AF_SEARCH_CATEGORY ? u"categoryName"
                                                     : u"templateName";
  HeapText filter{c};
  uint32_t rc = 0;
  filter.text = EscapeColons(c, value, &rc);
  if (rc != 0) return rc;
  char16_t url[restUrlUnits + 1];
  rc = BuildAFRequestURL(c, status, url, u"/piwebapi/assetdatabases/%s/elements",
                         c->databaseWebId, u"searchFullHierarchy", u"true", key, filter.text,
                         nullptr);
  if (rc == 0) rc = countProbe(c, url, target, status);
  int32_t items = 0;
  if (rc == 0)
    rc = readElements(c, url, target, false, AF_CHILDREN_NO, &items, status,
                      target->expectedCount);
  // Elements deleted since the count shorten the pages, as does a server that stops paging
  // early: the list is what the pages held, and the user is told the difference.
  if (rc == 0 && items < target->expectedCount)
    bridgeWarning(textFewerThanCounted, target->expectedCount, items);
  return rc;
}

uint32_t findByPath(AFActionRecord* record, AFCONNECTION* c, AFElementList* target,
                    BridgeStatus status) {
  HeapText root{c, PathRootText(c)};
  if (!root.text) return afStatusNoMemory;
  const char16_t* path = record->path;
  const int64_t rootLength = wideLength(root.text);
  if (rootLength > 0 && (!path || wideLength(path) < rootLength ||
                         !wideEqualIgnoringCase(path, rootLength, root.text, rootLength))) {
    setErrorMessage(status, textPathOutsideRoot, path ? path : u"", root.text);
    return afStatusNoMatch;
  }
  // ?path= is read literally: escaping its colons would name another element.
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/elements", nullptr, u"path", path,
                                  nullptr);
  int32_t items = 0;
  if (rc == 0) rc = readElements(c, url, target, true, record->children, &items, status);
  return rc;
}

// ---- children --------------------------------------------------------------------------------

uint32_t childrenUrl(AFCONNECTION* c, const AFElementRecord* element, char16_t* url,
                     BridgeStatus status) {
  return BuildAFRequestURL(c, status, url, u"/piwebapi/elements/%s/elements", element->webId,
                           u"searchFullHierarchy", u"false", nullptr);
}

// 1 or 0 as hasChildren says; -1 while it is not known.
int32_t knownChildren(const AFElementRecord* element) {
  if (!given(element->hasChildren)) return -1;
  return element->hasChildren[0] == u'1' ? 1 : 0;
}

// Whether the element has children, cached in hasChildren; a failed request answers its status.
// Only an element whose reply did not say is asked: for one child, its WebId alone.
uint32_t probeChildren(AFCONNECTION* c, AFElementRecord* element, int32_t* answer,
                       BridgeStatus status) {
  if ((*answer = knownChildren(element)) >= 0) return 0;
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/elements/%s/elements",
                                  element->webId, u"searchFullHierarchy", u"false", u"maxCount",
                                  u"1", u"selectedFields", u"Items.WebId", nullptr);
  JsonNode* reply = nullptr;
  if (rc == 0) rc = connectionGet(c, url, &reply, status);
  JsonNode* first = nullptr;
  if (rc == 0) {
    *answer = jsonFindNode(reply, u"{Items[0]}", &first) == 0;
    element->hasChildren = elementChildrenText(*answer);
  }
  jsonFree(reply);
  return rc;
}

}  // namespace

// ---- routines --------------------------------------------------------------------------------

uint32_t GetElementByGuid(AFActionRecord* record, AFElementList* target, BridgeStatus status) {
  if (filled(target)) return 0;
  AFCONNECTION* c = actionConnection(record);
  const int32_t mode = record->searchBy == AF_SEARCH_NOT_SET ? AF_SEARCH_NAME : record->searchBy;
  uint32_t rc = 0;
  switch (mode) {
    case AF_SEARCH_ID:
      rc = findByGuid(record, c, target, status);
      break;
    case AF_SEARCH_NAME: {
      const char16_t* name = given(record->name) ? record->name : u"*";
      const bool all = wideEqualIgnoringCase(name, wideLength(name), u"*", 1);
      rc = all && filled(&c->elementIndex) ? copyIndex(c, target)
                                           : queryElements(record, c, mode, name, target, status);
      break;
    }
    case AF_SEARCH_ATTRIBUTE:
      if (filled(&c->elementIndex)) rc = withAttribute(record, c, target, status);
      break;
    case AF_SEARCH_CATEGORY:
      rc = queryElements(record, c, mode, record->category, target, status);
      break;
    case AF_SEARCH_TEMPLATE:
      rc = queryElements(record, c, mode, record->templateName, target, status);
      break;
    case AF_SEARCH_PATH:
      rc = findByPath(record, c, target, status);
      break;
    default:
      return afStatusUnsupported;
  }
  if (rc == 0) rc = GrowElementList(target);
  if (rc == 0) {
    SortElementList(target);
    return 0;
  }
  // A list that holds part of what a failed search found would pass as filled later.
  if (target->pool) objCall<kernelPoolDestroy>(target->pool);
  *target = AFElementList{};
  return rc;
}

uint32_t CollectElementHierarchy(AFCONNECTION* c, AFElementRecord* element, AFElementList* list,
                                 uint32_t mode, BridgeStatus status) {
  // What the element's reply said of its children spares their list when there are none; a
  // leaf whose reply said nothing is known by its empty list, read once.
  const int32_t known = mode == AF_CHILDREN_NO ? 0 : knownChildren(element);
  uint32_t rc = 0;
  const int32_t at = list->count;  // where E goes, unless it waits for its children
  if (!(mode == AF_CHILDREN_LEAVES && known != 0) && (rc = AppendElementRecord(element, list)))
    return rc;
  if (known == 0) return 0;
  char16_t url[restUrlUnits + 1];
  if ((rc = childrenUrl(c, element, url, status)) != 0) return rc;
  int32_t children = 0;
  rc = readElements(c, url, list, mode != AF_CHILDREN_IMMEDIATE, mode, &children, status);
  if (rc == 0 && known < 0) {
    // The list just read answers for E, in its record and in the copy already appended.
    element->hasChildren = elementChildrenText(children > 0);
    if (mode != AF_CHILDREN_LEAVES) list->items[at].hasChildren = element->hasChildren;
    else if (children == 0) rc = AppendElementRecord(element, list);
  }
  return rc;
}

int32_t ElementHasChildren(AFCONNECTION* c, AFElementRecord* element, BridgeStatus status) {
  int32_t answer = 0;
  return probeChildren(c, element, &answer, status) == 0 ? answer : -1;
}

namespace {

// 1 when an item of the list at link is named value (ignoring case); else 0 with a message.
int32_t checkNamed(AFActionRecord* record, const char16_t* link, const char16_t* maxCount,
                   const char16_t* kind, const char16_t* value, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(record);
  HeldEnumerator items{c};
  if (OpenAFJsonEnumeratorOnLink(c, link, maxCount, &items.list, status) != 0) return 0;
  for (;;) {
    JsonNode* item = nullptr;
    const uint32_t rc = NextEnumeratorItem(items.list, &item, status);
    if (rc == restStatusNoMoreItems) break;
    if (rc != 0) return 0;
    const char16_t* name = nullptr;
    if (jsonGetStringRef(item, u"{Name}", &name) != 0) return 0;
    if (!name ? !given(value)
              : given(value) && wideEqualIgnoringCase(name, wideLength(name), value,
                                                      wideLength(value)))
      return 1;
  }
  setErrorMessage(status, textNamedNotFound, kind, value ? value : u"", c->databaseName);
  return 0;
}

}  // namespace

int32_t CheckElementCategory(AFActionRecord* record, BridgeStatus status) {
  return checkNamed(record, actionConnection(record)->elementCategoriesLink, nullptr,
                    u"category", record->category, status);
}

int32_t CheckElementTemplate(AFActionRecord* record, BridgeStatus status) {
  // The template list takes maxCount but no startIndex and names no Next page: one page of the
  // server's ceiling holds them all.
  return checkNamed(record, actionConnection(record)->elementTemplatesLink, u"150000",
                    u"template", record->templateName, status);
}
