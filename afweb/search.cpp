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
      if (elementIdIs(index.items[i], dashed)) found = &index.items[i];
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
    if (elementIdIs(e, dashed) && (rc = AppendElementRecord(&e, target)) != 0)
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
  return BuildAFElementURL(c, status, url, u"/piwebapi/elements/%s/attributes", entry,
                           u"searchFullHierarchy", u"true", u"nameFilter", filter, u"maxCount",
                           u"1", u"selectedFields", u"Items.WebId", nullptr);
}

// The URL of one element's request, built by a builder once and then for each other element by
// putting its web id where the first one's stands: the query of a batch's sub-requests is the
// same for all, and encoding it again for each was most of a batch's own cost. Only web ids of
// unreserved characters, which a URL carries as they are, are put in; others are built.
struct ElementUrls {
  char16_t first[restUrlUnits + 1];
  int64_t at = -1;       // where the first's web id stands in it; -1 none yet
  int64_t idUnits = 0;   // of that web id
  int64_t units = 0;     // of the whole

  static bool unreserved(const char16_t* text, int64_t* units) {
    int64_t n = 0;
    for (; text[n]; ++n) {
      const char16_t u = text[n];
      if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
            u == u'-' || u == u'.' || u == u'_' || u == u'~'))
        return false;
    }
    *units = n;
    return true;
  }

  // build(element, url) writes the element's URL as the builder would.
  template <class Build>
  uint32_t url(const AFElementRecord* element, char16_t* url, Build&& build) {
    char16_t wide[restUrlUnits + 1];
    const char16_t* webId = elementWebId(*element, wide);
    int64_t n = 0;
    const bool plain = unreserved(webId, &n) && n > 0;
    if (plain && at >= 0 && units - idUnits + n <= restUrlUnits) {
      std::memcpy(url, first, sizeof(char16_t) * static_cast<size_t>(at));
      std::memcpy(url + at, webId, sizeof(char16_t) * static_cast<size_t>(n));
      const int64_t tail = units - at - idUnits;
      std::memcpy(url + at + n, first + at + idUnits, sizeof(char16_t) * static_cast<size_t>(tail));
      url[at + n + tail] = 0;
      return 0;
    }
    if (uint32_t rc = build(element, url)) return rc;
    if (plain && at < 0) {
      // The web id is the path's last segment but one: the last "/<id>/" before the query.
      units = wideLength(url);
      int64_t query = 0;
      while (query < units && url[query] != u'?') ++query;
      for (int64_t i = query - n - 1; i >= 1 && at < 0; --i)
        if (url[i - 1] == u'/' && url[i + n] == u'/' &&
            std::memcmp(url + i, webId, sizeof(char16_t) * static_cast<size_t>(n)) == 0)
          at = i;
      if (at >= 0) {
        idUnits = n;
        std::memcpy(first, url, sizeof(char16_t) * static_cast<size_t>(units + 1));
      }
    }
    return 0;
  }
};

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

// Whether the server takes batch requests: asked once per connection.
bool batchesTaken(AFCONNECTION* c) {
  if (c->batchCheck == afBatchNotAsked)
    c->batchCheck = restBatchCheck(c->restRequest, c->qkejson, c->journal, c->host,
                                   static_cast<int32_t>(c->port), c->authMode, c->user,
                                   c->password)
                        ? afBatchTaken
                        : afBatchRefused;
  return c->batchCheck == afBatchTaken;
}

// One posted batch of GETs: sub-request k is named by its decimal digits, and response[k] is
// the reply's first member of that name (NULL when the reply has none).
struct BatchReply {
  HeldPool held;
  JsonNode* reply = nullptr;
  JsonNode** response = nullptr;
  ~BatchReply() { jsonFree(reply); }
};

// k when the member name is the decimal k below count (no sign, no leading zero), else -1.
int32_t batchMemberIndex(const JsonNode* member, int32_t count) {
  const int64_t n = static_cast<int64_t>(member->keyLength);
  if (!member->key || n < 1 || n > 10 || (n > 1 && member->key[0] == u'0')) return -1;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i) {
    const char16_t u = member->key[i];
    if (u < u'0' || u > u'9') return -1;
    k = k * 10 + (u - u'0');
  }
  return k < count ? static_cast<int32_t>(k) : -1;
}

// The bytes the sub-request GET k of url adds to a batch body, at most: the URL as UTF-8
// (escaped where JSON escapes), the name's digits and the members around them.
int64_t batchGetBytes(const char16_t* url, int32_t k) {
  int64_t bytes = 40;  // ,"":{"Method":"GET","Resource":""}
  do ++bytes;
  while (k /= 10);
  for (const char16_t* u = url; *u; ++u)
    bytes += *u >= 0x80 ? 3 : *u < 0x20 ? 6 : *u == u'"' || *u == u'\\' ? 2 : 1;
  return bytes;
}

// Posts up to count GETs, the k-th to the URL urlOf(k, url) writes, as many as fit in
// afBatchBodyBytes (one at least), and finds their responses; *posted says how many went.
template <class UrlOf>
uint32_t postBatch(AFCONNECTION* c, int32_t count, UrlOf&& urlOf, BatchReply* batch,
                   int32_t* posted, BridgeStatus status) {
  const uint8_t zeroed[64] = {};
  *posted = 0;
  batch->held.pool = objCall<kernelCreatePool>(c->kernel, zeroed, nullptr, nullptr);
  if (!batch->held.pool) return afStatusNoMemory;
  JsonWriterHandle* w = nullptr;
  uint32_t rc = beginBatchBody(c->qkejson, c->journal, batch->held.pool, &w);
  char16_t url[restUrlUnits + 1];
  char16_t name[12];
  int64_t bytes = 2;
  for (int32_t k = 0; k < count && rc == 0; ++k) {
    rc = urlOf(k, url);
    if (rc != 0) break;
    bytes += batchGetBytes(url, k);
    if (k > 0 && bytes > afBatchBodyBytes) break;
    formatText(name, 11, u"%d", k);
    writeBatchGet(w, name, url, nullptr);
    ++*posted;
  }
  count = *posted;
  JsonWriterHandle* body = nullptr;
  if (rc == 0) rc = endBatchBody(w, &body);
  char16_t batchUrl[restUrlUnits + 1];
  if (rc == 0) rc = BuildAFRequestURL(c, status, batchUrl, u"/piwebapi/batch", nullptr, nullptr);
  if (rc == 0)
    rc = connectionPost(c, batchUrl, body->output, body->outputLength, &batch->reply, status);
  if (rc != 0) return rc;
  batch->response = static_cast<JsonNode**>(objCall<kernelPoolAlloc>(
      batch->held.pool, sizeof(JsonNode*) * static_cast<size_t>(count), kernelPoolZeroFill));
  if (!batch->response) return afStatusNoMemory;
  // One pass over the reply's members: a look-up by name for each would cost count squared.
  if (batch->reply && batch->reply->type == JSON_OBJECT)
    for (JsonNode* m = batch->reply->value.child; m; m = m->next) {
      const int32_t k = batchMemberIndex(m, count);
      if (k >= 0 && !batch->response[k]) batch->response[k] = m;
    }
  return 0;
}

// The first member of the object named name, of that type unless it is 0; NULL when none. A
// response is a member of the reply, not a root, so the path look-ups do not start from it.
JsonNode* memberOf(JsonNode* object, const char16_t* name, uint32_t type = 0) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  const int64_t n = wideLength(name);
  for (JsonNode* m = object->value.child; m; m = m->next)
    if (static_cast<int64_t>(m->keyLength) == n && m->key &&
        std::memcmp(m->key, name, sizeof(char16_t) * static_cast<size_t>(n)) == 0 &&
        (type == 0 || m->type == type))
      return m;
  return nullptr;
}

// Whether sub-request k succeeded; else the search fails with its text.
uint32_t batchResponseOk(const BatchReply& batch, int32_t k, BridgeStatus status) {
  char16_t name[12];
  formatText(name, 11, u"%d", k);
  return restBatchResponseOk(batch.response[k], name, status) ? 0u : afStatusFailed;
}

// The same question for the entries from first, as many in one batch as it carries (*asked); a
// sub-request that failed fails the search with its text.
uint32_t withAttributeBatch(AFCONNECTION* c, const char16_t* filter, int32_t first,
                            ElementUrls* urls, AFElementList* target, int32_t* asked,
                            BridgeStatus status) {
  const AFElementList& index = c->elementIndex;
  BatchReply batch;
  uint32_t rc = postBatch(
      c, index.count - first,
      [&](int32_t k, char16_t* url) {
        return urls->url(&index.items[first + k], url,
                         [&](const AFElementRecord* e, char16_t* into) {
                           return attributeUrl(c, e, filter, into, status);
                         });
      },
      &batch, asked, status);
  for (int32_t k = 0; k < *asked && rc == 0; ++k) {
    if ((rc = batchResponseOk(batch, k, status)) != 0) break;
    JsonNode* items =
        memberOf(memberOf(batch.response[k], u"Content", JSON_OBJECT), u"Items", JSON_ARRAY);
    if (items && items->value.child) rc = AppendElementReference(&index.items[first + k], target);
  }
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
  if (!batchesTaken(c)) return withAttributeEach(record, c, filter.text, target, status);
  ElementUrls urls;
  for (int32_t first = 0, asked = 0; first < c->elementIndex.count && rc == 0; first += asked)
    rc = withAttributeBatch(c, filter.text, first, &urls, target, &asked, status);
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
    ElementTexts element{};
    char16_t categories[afCategoriesUnits + 1];
    rc = ParseElementTexts(item, &element, categories);
    if (rc == 0 && !expand) rc = AppendElementTexts(element, target);
    if (rc == 0 && expand) {
      // The walk starts from a record: the element's copy, in a list of its own.
      AFElementList own{};
      rc = AppendElementTexts(element, &own);
      if (rc == 0) rc = CollectElementHierarchy(c, &own.items[0], target, children, status);
      if (own.pool) objCall<kernelPoolDestroy>(own.pool);
    }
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
  return BuildAFElementURL(c, status, url, u"/piwebapi/elements/%s/elements", element,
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
  uint32_t rc = BuildAFElementURL(c, status, url, u"/piwebapi/elements/%s/elements",
                                  element, u"searchFullHierarchy", u"false", u"maxCount",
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

// ---- the walk in batches ---------------------------------------------------------------------

// Where a walked element's children lie in the walk's list; count -1 while not listed.
struct WalkLinks {
  int32_t first;
  int32_t count;
};

// The subtree of an element read level by level, the children lists of a level asked in
// batches; then put out in the order of the walk one list at a time would give.
struct Walk {
  AFElementList nodes{};  // the element, then each level's children, parents in order
  WalkLinks* links = nullptr;
  int32_t linkCapacity = 0;
  ~Walk() {
    if (nodes.pool) objCall<kernelPoolDestroy>(nodes.pool);
  }
};

// Room in walk.links for every node.
uint32_t linkNodes(Walk* walk) {
  if (walk->linkCapacity < walk->nodes.capacity &&
      growArray(walk->nodes.pool, &walk->links, &walk->linkCapacity, walk->nodes.capacity) != 0)
    return afStatusNoMemory;
  return 0;
}

// What ParseElementTexts reads of a listed element, and the list's Next link: about half of an
// element's reply, and the batch's reply is read as a tree.
constexpr char16_t walkedFields[] =
    u"Items.WebId;Items.Id;Items.Name;Items.Description;Items.Path;Items.TemplateName;"
    u"Items.CategoryNames;Items.HasChildren;Items.Links.Elements;Links.Next";

// The lists of a level in one batch: as many as afWalkBatchItems holds at perList items each
// (one, afPageSize() at most), but no more than afWalkBatchGrowth times the lists of full pages
// it holds, which bounds a batch whose lists outgrow the estimate.
int32_t walkGroup(int32_t pageSize, int32_t perList) {
  const int32_t full = std::max<int32_t>(1, afWalkBatchItems / pageSize);
  const int32_t estimated = afWalkBatchItems / std::clamp<int32_t>(perList, 1, pageSize);
  return std::clamp<int32_t>(estimated, 1, std::min(afWalkBatchItems, full * afWalkBatchGrowth));
}

// The children of the nodes [first, end) of the walk that have or may have some, listed in
// batches of walkGroup lists (*listed: the lists asked); a list that goes on past its first
// page, or that the reply holds in another shape, is read again by itself.
uint32_t listLevel(AFCONNECTION* c, Walk* walk, int32_t first, int32_t end, int32_t perList,
                   int32_t* listed, BridgeStatus status) {
  const int32_t pageSize = std::max<int32_t>(afPageSize(), 1);
  const int32_t group = walkGroup(pageSize, perList);
  char16_t pageText[12];
  formatText(pageText, 11, u"%d", pageSize);
  int32_t parents[afWalkBatchItems];
  *listed = 0;
  for (int32_t at = first; at < end;) {
    int32_t count = 0;
    for (; at < end && count < group; ++at)
      if (knownChildren(&walk->nodes.items[at]) != 0) parents[count++] = at;
    if (count == 0) continue;
    BatchReply batch;
    ElementUrls urls;
    int32_t posted = 0;
    uint32_t rc = postBatch(
        c, count,
        [&](int32_t k, char16_t* url) {
          return urls.url(&walk->nodes.items[parents[k]], url,
                          [&](const AFElementRecord* e, char16_t* into) {
                            return BuildAFElementURL(c, status, into,
                                                     u"/piwebapi/elements/%s/elements", e,
                                                     u"searchFullHierarchy", u"false",
                                                     u"maxCount", pageText, u"selectedFields",
                                                     walkedFields, nullptr);
                          });
        },
        &batch, &posted, status);
    // The parents whose lists did not fit in the body go in the next batch.
    if (rc == 0 && posted < count) at = parents[posted];
    *listed += posted;
    for (int32_t k = 0; k < posted && rc == 0; ++k) {
      if ((rc = batchResponseOk(batch, k, status)) != 0) break;
      const int32_t from = walk->nodes.count;
      JsonNode* page = memberOf(batch.response[k], u"Content");
      JsonNode* items = memberOf(page, u"Items");
      const bool list = items && (items->type == JSON_ARRAY || items->type == JSON_EMPTY_ARRAY);
      if (list && !memberOf(memberOf(page, u"Links", JSON_OBJECT), u"Next")) {
        for (JsonNode* item = items->type == JSON_ARRAY ? items->value.child : nullptr;
             item && rc == 0;
             item = item->next) {
          ElementTexts element{};
          char16_t categories[afCategoriesUnits + 1];
          rc = ParseElementTexts(item, &element, categories);
          if (rc == 0) rc = AppendElementTexts(element, &walk->nodes);
        }
      } else {
        char16_t url[restUrlUnits + 1];
        int32_t read = 0;
        rc = childrenUrl(c, &walk->nodes.items[parents[k]], url, status);
        if (rc == 0) rc = readElements(c, url, &walk->nodes, false, AF_CHILDREN_NO, &read, status);
      }
      if (rc == 0) rc = linkNodes(walk);
      if (rc == 0) walk->links[parents[k]] = WalkLinks{from, walk->nodes.count - from};
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Node i and what the walk found below it into list, as CollectElementHierarchy puts them.
uint32_t putWalked(Walk* walk, int32_t i, AFElementList* list, uint32_t mode) {
  AFElementRecord* element = &walk->nodes.items[i];
  const int32_t known = knownChildren(element);
  const int32_t at = list->count;
  uint32_t rc = 0;
  if (!(mode == AF_CHILDREN_LEAVES && known != 0) && (rc = AppendElementRecord(element, list)))
    return rc;
  if (known == 0) return 0;
  const WalkLinks links = walk->links[i];
  for (int32_t k = 0; k < links.count && rc == 0; ++k)
    rc = putWalked(walk, links.first + k, list, mode);
  if (rc == 0 && known < 0) {
    element = &walk->nodes.items[i];
    element->hasChildren = elementChildrenText(links.count > 0);
    if (mode != AF_CHILDREN_LEAVES) list->items[at].hasChildren = element->hasChildren;
    else if (links.count == 0) rc = AppendElementRecord(element, list);
  }
  return rc;
}

// CollectElementHierarchy for ALL and LEAVES with a server that takes batches.
uint32_t collectInBatches(AFCONNECTION* c, AFElementRecord* element, AFElementList* list,
                          uint32_t mode, BridgeStatus status) {
  Walk walk;
  uint32_t rc = AppendElementRecord(element, &walk.nodes);
  if (rc == 0) rc = linkNodes(&walk);
  // A level's lists are expected to hold what the level above held a list on average.
  int32_t perList = afPageSize();
  for (int32_t first = 0, end = walk.nodes.count; rc == 0 && first < end;) {
    int32_t listed = 0;
    rc = listLevel(c, &walk, first, end, perList, &listed, status);
    const int64_t found = walk.nodes.count - end;
    if (listed > 0) perList = static_cast<int32_t>((found + listed - 1) / listed);
    first = end;
    end = walk.nodes.count;
  }
  if (rc == 0) rc = putWalked(&walk, 0, list, mode);
  if (rc == 0) element->hasChildren = walk.nodes.items[0].hasChildren;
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
  // A subtree is listed a level at a time, its lists in batches, where the server takes them.
  if (known != 0 && mode != AF_CHILDREN_IMMEDIATE && batchesTaken(c))
    return collectInBatches(c, element, list, mode, status);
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
