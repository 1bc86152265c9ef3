// The paged list reader: one page of a list reply in memory, its items handed out in order,
// the next page fetched by the server's Links.Next or by startIndex.
#include "rest/pagedlist.h"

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
  const WebPageFetch& fetch = list->fetch;
  const uint32_t rc = fetch.page
                          ? fetch.page(fetch.context, list->connection, url, &list->document, status)
                          : connectionGet(list->connection, url, &list->document, status);
  if (rc != 0) {
    jsonFree(list->document);
    list->document = nullptr;
  }
  return rc;
}

uint32_t fetchStartIndexPage(WebJsonEnumerator* list, BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  const uint32_t rc = startIndexUrl(list, url, status);
  return rc != 0 ? rc : fetchPage(list, url, status);
}

uint64_t urlHash(const char16_t* url) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the units
  for (; *url; ++url) hash = (hash ^ *url) * 1099511628211ull;
  return hash;
}

bool pageWasRead(const WebJsonEnumerator* list, uint64_t hash) {
  for (int32_t i = 0; i < list->pagesReadCount; ++i)
    if (list->pagesRead[i] == hash) return true;
  return false;
}

uint32_t notePageRead(WebJsonEnumerator* list, uint64_t hash) {
  if (list->pagesReadCount == list->pagesReadCapacity &&
      growArray(list->connection->heap, &list->pagesRead, &list->pagesReadCapacity,
                list->pagesReadCapacity + 16) != 0)
    return restStatusNoMemory;
  list->pagesRead[list->pagesReadCount++] = hash;
  return 0;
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
    rc = notePageRead(list, urlHash(list->url));
    if (rc == 0) rc = fetchPage(list, list->url, status);
  }
  if (rc != 0) ReleaseWebJsonEnumerator(c, slot);
  return rc;
}

uint32_t NextEnumeratorPage(WebJsonEnumerator* list, BridgeStatus status) {
  if (list->rule.paging == WebPaging::StartIndex) {
    list->pageStart += list->rule.pageSize;
    return fetchStartIndexPage(list, status);
  }
  char16_t next[restUrlUnits + 1];
  if (!list->document || jsonGetStringCopy(list->document, u"{Links{Next}}", next, restUrlUnits) != 0 ||
      !next[0])
    return restStatusNoMoreItems;
  char16_t url[restUrlUnits + 1];
  if (uint32_t rc = BuildWebLinkURL(list->connection, next, url, status)) return rc;
  const uint64_t hash = urlHash(url);
  if (pageWasRead(list, hash)) {
    setErrorMessage(status, textRepeatedLink, next);
    return restStatusRepeatedLink;
  }
  if (uint32_t rc = notePageRead(list, hash)) return rc;
  return fetchPage(list, url, status);
}

uint32_t NextEnumeratorItem(WebJsonEnumerator* list, JsonNode** item, BridgeStatus status) {
  *item = nullptr;
  if (!list || !list->document) return restStatusNoMoreItems;
  const ItemPaths& paths = itemPaths();
  JsonNode* items = nullptr;
  if (jsonFindCompiled(list->document, &paths.items, &items) != 0) {
    // A reply that is one object rather than a list.
    if (list->pageIndex != 0 || list->document->type != JSON_OBJECT) return restStatusNoMoreItems;
    ++list->pageIndex;
    ++list->itemsRead;
    *item = list->document;
    return 0;
  }
  if (list->itemLimit != 0 && list->itemsRead >= list->itemLimit) return restStatusNoMoreItems;
  for (;;) {
    JsonCompiledPath element = paths.element;
    element.steps[element.count - 1].index = static_cast<uint64_t>(list->pageIndex);
    const uint32_t rc = jsonFindCompiled(list->document, &element, item);
    if (rc == 0) {
      ++list->pageIndex;
      ++list->itemsRead;
      return 0;
    }
    *item = nullptr;
    if (rc != jsonStatusNotPresent) return rc;
    // A page that is not full ends a StartIndex list; an empty one ends any list.
    if (list->pageIndex == 0) return restStatusNoMoreItems;
    if (list->rule.paging == WebPaging::StartIndex && list->pageIndex != list->rule.pageSize)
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
