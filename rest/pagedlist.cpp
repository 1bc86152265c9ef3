// The paged list reader: one page of a list reply in memory, its items handed out in order,
// the next page fetched by the server's Links.Next or by startIndex.
#include "rest/pagedlist.h"

#include <algorithm>

#include "frame/module.h"
#include "rest/json.h"
#include "rest/web.h"

namespace {

// "{Items}" and "{Items[n]}", read once: a page of values asks for each of its items.
struct ItemPaths {
  JsonCompiledPath items;
  JsonCompiledPath element;  // "{Items[0]}": each lookup sets the index of its last step
  ItemPaths() {
    jsonCompilePath(u"{Items}", &items);
    jsonCompilePath(u"{Items[0]}", &element);
  }
};
const ItemPaths& itemPaths() {
  static const ItemPaths paths;
  return paths;
}

// The URL of the page at pageStart: the list's URL with its startIndex, in url.
uint32_t startIndexUrl(const WebJsonEnumerator* list, char16_t* url, BridgeStatus status) {
  copyTextBounded(list->url, url, restUrlUnits);
  char16_t start[16];
  intToText(list->pageStart, start);
  return appendWebQueryKey(url, restUrlUnits, u"startIndex", start, status);
}

uint32_t fetchPage(WebJsonEnumerator* list, const char16_t* url, BridgeStatus status) {
  jsonFree(list->document);
  list->document = nullptr;
  list->pageIndex = 0;
  list->pageRecords = 0;
  const WebPageFetch& fetch = list->fetch;
  const uint32_t rc = fetch.page
                          ? fetch.page(fetch.context, list->connection, url, &list->document, status)
                          : connectionGet(list->connection, url, &list->document, status);
  if (rc != 0) {
    jsonFree(list->document);
    list->document = nullptr;
  } else if (fetch.records) {
    list->pageRecords = fetch.records(fetch.context);
  }
  return rc;
}

uint32_t fetchStartIndexPage(WebJsonEnumerator* list, BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  const uint32_t rc = startIndexUrl(list, url, status);
  return rc != 0 ? rc : fetchPage(list, url, status);
}

// The URL's hash as the set keeps it: FNV-1a over the units, never 0 (a free slot).
uint64_t urlHash(const char16_t* url) {
  uint64_t hash = 14695981039346656037ull;
  for (; *url; ++url) hash = (hash ^ *url) * 1099511628211ull;
  return hash ? hash : 1;
}

// Puts hash into the set of capacity slots (a power of two, never full); false when it is
// there already.
bool insertHash(uint64_t* set, int32_t capacity, uint64_t hash) {
  const uint64_t mask = static_cast<uint64_t>(capacity) - 1;
  for (uint64_t at = hash & mask;; at = (at + 1) & mask) {
    if (set[at] == hash) return false;
    if (set[at] == 0) {
      set[at] = hash;
      return true;
    }
  }
}

// Doubles the set (16 slots at first), its hashes placed again; the set stays at most half full.
uint32_t growPageSet(WebJsonEnumerator* list) {
  const int32_t capacity = list->pagesReadCapacity ? list->pagesReadCapacity * 2 : 16;
  auto* set = static_cast<uint64_t*>(
      heapAlloc(list->connection, sizeof(uint64_t) * static_cast<size_t>(capacity)));
  if (!set) return restStatusNoMemory;
  for (int32_t i = 0; i < list->pagesReadCapacity; ++i)
    if (list->pagesRead[i]) insertHash(set, capacity, list->pagesRead[i]);
  heapFree(list->connection, list->pagesRead);
  list->pagesRead = set;
  list->pagesReadCapacity = capacity;
  return 0;
}

// "{Links{Next}}" and "{Items}", read once: every page asks for them.
struct PagePaths {
  JsonCompiledPath next;
  PagePaths() { jsonCompilePath(u"{Links{Next}}", &next); }
};
const PagePaths& pagePaths() {
  static const PagePaths paths;
  return paths;
}

bool hasMaxCount(const char16_t* url) {
  return wideFind(url, wideLength(url), u"maxCount=", 9) >= 0;
}

}  // namespace

uint32_t OpenWebJsonEnumerator(WebConnection* c, const char16_t* url, WebPageRule rule,
                               WebJsonEnumerator** slot, BridgeStatus status) {
  return OpenWebJsonEnumeratorWith(c, url, rule, WebPageFetch{}, slot, status);
}

uint32_t OpenWebJsonEnumeratorWith(WebConnection* c, const char16_t* url, WebPageRule rule,
                                   WebPageFetch fetch, WebJsonEnumerator** slot,
                                   BridgeStatus status) {
  char16_t first[restUrlUnits + 1];
  copyTextBounded(url, first, restUrlUnits);
  if (rule.paging == WebPaging::NextLink && !hasMaxCount(first)) {
    char16_t size[16];
    intToText(rule.pageSize, size);
    if (uint32_t rc = appendWebQueryKey(first, restUrlUnits, u"maxCount", size, status)) {
      ReleaseWebJsonEnumerator(c, slot);
      return rc;
    }
  }
  WebJsonEnumerator* list = *slot;
  if (list) {
    jsonFree(list->document);
    heapFree(c, list->url);
    heapFree(c, list->pagesRead);
    *list = WebJsonEnumerator{};
  } else {
    list = static_cast<WebJsonEnumerator*>(heapAlloc(c, sizeof(WebJsonEnumerator)));
    if (!list) return restStatusNoMemory;
  }
  *slot = list;
  list->connection = c;
  list->rule = rule;
  list->fetch = fetch;
  list->url = heapTextDup(c, first);
  if (!list->url) {
    ReleaseWebJsonEnumerator(c, slot);
    return restStatusNoMemory;
  }
  uint32_t rc = 0;
  if (rule.paging == WebPaging::StartIndex) {
    rc = fetchStartIndexPage(list, status);
  } else {
    rc = noteWebPageRead(list, list->url, list->url, status);
    if (rc == 0) rc = fetchPage(list, list->url, status);
  }
  if (rc != 0) ReleaseWebJsonEnumerator(c, slot);
  return rc;
}

uint32_t noteWebPageRead(WebJsonEnumerator* list, const char16_t* url, const char16_t* link,
                         BridgeStatus status) {
  const int32_t limit = list->pageLimit > 0 ? list->pageLimit : webPageChainLimit;
  if (list->pagesReadCount >= limit) {
    setErrorMessage(status, textTooManyPages, limit);
    return restStatusBadListPage;
  }
  if ((list->pagesReadCount + 1) * 2 > list->pagesReadCapacity)
    if (uint32_t rc = growPageSet(list)) return rc;
  if (!insertHash(list->pagesRead, list->pagesReadCapacity, urlHash(url))) {
    setErrorMessage(status, textRepeatedLink, link);
    return restStatusRepeatedLink;
  }
  ++list->pagesReadCount;
  return 0;
}

void boundWebPages(WebJsonEnumerator* list, int64_t items) {
  if (items < 0) return;
  const int64_t size = list->rule.pageSize > 0 ? list->rule.pageSize : 1;
  // Twice the pages the count fills, and a few more: a list may grow while it is read.
  const int64_t pages = 2 * (items / size + 1) + 8;
  list->pageLimit = static_cast<int32_t>(std::min<int64_t>(pages, webPageChainLimit));
}

bool isListPage(JsonNode* document) {
  JsonNode* items = nullptr;
  return document && jsonFindCompiled(document, &itemPaths().items, &items) == 0 &&
         (items->type == JSON_ARRAY || items->type == JSON_EMPTY_ARRAY);
}

uint32_t checkListPage(JsonNode* document, bool firstPage, BridgeStatus status) {
  JsonNode* items = nullptr;
  const bool hasItems = document && jsonFindCompiled(document, &itemPaths().items, &items) == 0;
  if (hasItems ? items->type == JSON_ARRAY || items->type == JSON_EMPTY_ARRAY : firstPage)
    return 0;
  setErrorMessage(status, textItemsNotList);
  return restStatusBadListPage;
}

uint32_t NextEnumeratorPage(WebJsonEnumerator* list, BridgeStatus status) {
  if (list->rule.paging == WebPaging::StartIndex) {
    list->pageStart += list->rule.pageSize;
    return fetchStartIndexPage(list, status);
  }
  JsonNode* next = list->document ? jsonCompiledMember(list->document, pagePaths().next) : nullptr;
  if (!next || next->type == JSON_NULL) return restStatusNoMoreItems;  // null, or ""
  if (next->type != JSON_STRING) {
    setErrorMessage(status, textLinkNotText);
    return restStatusBadListPage;
  }
  // A cut link names another page: one read twice, or startIndex=2000 read as 200.
  const char16_t* link = next->value.text;
  if (wideLength(link) > restUrlUnits) {
    setErrorMessage(status, textLinkTooLong, static_cast<int>(restUrlUnits));
    return restStatusBadListPage;
  }
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = BuildWebLinkURL(list->connection, link, url, status)) return rc;
  if (uint32_t rc = noteWebPageRead(list, url, link, status)) return rc;
  return fetchPage(list, url, status);
}

uint32_t NextEnumeratorItem(WebJsonEnumerator* list, JsonNode** item, BridgeStatus status) {
  *item = nullptr;
  if (!list || !list->document) return restStatusNoMoreItems;
  const ItemPaths& paths = itemPaths();
  for (;;) {
    if (list->pageIndex < list->pageRecords) {
      if (list->itemLimit != 0 && list->itemsRead >= list->itemLimit) return restStatusNoMoreItems;
      ++list->pageIndex;
      ++list->itemsRead;
      return 0;
    }
    // The document's items follow the page's records.
    const int32_t documentIndex = list->pageIndex - list->pageRecords;
    JsonNode* items = nullptr;
    const bool hasItems = jsonFindCompiled(list->document, &paths.items, &items) == 0;
    if (!hasItems || (items->type != JSON_ARRAY && items->type != JSON_EMPTY_ARRAY)) {
      // Items of another type, or a page a Next link led to that is no list, are not what
      // the server listed.
      const bool firstPage = list->rule.paging == WebPaging::StartIndex
                                 ? list->pageStart == 0
                                 : list->pagesReadCount <= 1;
      if (hasItems || !firstPage) return checkListPage(list->document, firstPage, status);
      // A reply that is one object rather than a list; an empty one is an empty list.
      if (documentIndex != 0 || list->document->type != JSON_OBJECT) return restStatusNoMoreItems;
      ++list->pageIndex;
      ++list->itemsRead;
      *item = list->document;
      return 0;
    }
    if (list->itemLimit != 0 && list->itemsRead >= list->itemLimit) return restStatusNoMoreItems;
    JsonCompiledPath element = paths.element;
    element.steps[element.count - 1].index = static_cast<uint64_t>(documentIndex);
    const uint32_t rc = jsonFindCompiled(list->document, &element, item);
    if (rc == 0) {
      ++list->pageIndex;
      ++list->itemsRead;
      return 0;
    }
    *item = nullptr;
    if (rc != jsonStatusNotPresent) return rc;
    // A page that is not full ends a StartIndex list, an empty one too; a NextLink list goes
    // on while its pages name a Next, empty pages included.
    if (list->rule.paging == WebPaging::StartIndex &&
        (list->pageIndex == 0 || list->pageIndex != list->rule.pageSize))
      return restStatusNoMoreItems;
    if (uint32_t next = NextEnumeratorPage(list, status)) return next;
  }
}

void ReleaseWebJsonEnumerator(WebConnection* c, WebJsonEnumerator** slot) {
  WebJsonEnumerator* list = slot ? *slot : nullptr;
  if (!list) return;
  jsonFree(list->document);
  heapFree(c, list->url);
  heapFree(c, list->pagesRead);
  heapFree(c, list);
  *slot = nullptr;
}
