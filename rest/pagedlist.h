// The paged list reader of the web bridges: a list reply of PI Web API read item by item,
// fetching further pages as the server pages them (its Links.Next, or startIndex for a server
// list that is read in fixed pages), with at most one page in memory.
//
//   WebJsonEnumerator* list = nullptr;
//   if (OpenWebJsonEnumerator(c, url, linkPaging(1000), &list, status) == 0) {
//     JsonNode* item = nullptr;
//     while (NextEnumeratorItem(list, &item, status) == 0) ...   // restStatusNoMoreItems ends
//   }
//   ReleaseWebJsonEnumerator(c, &list);
#pragma once

#include <cstdint>

#include "host/bridgestatus.h"

struct JsonNode;
struct WebConnection;

// How the server hands out the pages of a list.
enum class WebPaging : uint32_t {
  NextLink = 1,    // each page names the next in "{Links{Next}}"; the page size goes in maxCount
  StartIndex = 2,  // pages of pageSize items at startIndex 0, pageSize, ...; a page that holds
                   // fewer items is the last
};

struct WebPageRule {
  WebPaging paging;
  int32_t pageSize;  // items of one page; NextLink: the maxCount sent when the URL has none
};
inline constexpr WebPageRule linkPaging(int32_t pageSize) {
  return {WebPaging::NextLink, pageSize};
}
inline constexpr WebPageRule startIndexPaging(int32_t pageSize) {
  return {WebPaging::StartIndex, pageSize};
}

// How a list's pages are fetched when not by connectionGet: `page` GETs url into *document as
// connectionGet does (its statuses; a failure may leave a document, which is released).
// `records`, when given, tells after each page how many of its items `page` kept as records of
// its own instead of in the document: the list hands those out first, as NULL items.
struct WebPageFetch {
  uint32_t (*page)(void* context, WebConnection* connection, const char16_t* url,
                   JsonNode** document, BridgeStatus status);
  void* context;
  int32_t (*records)(void* context) = nullptr;
};

// One open list; allocated from the connection's heap.
struct WebJsonEnumerator {
  WebConnection* connection;  // the requests go through it
  char16_t* url;              // heap copy of the first page's URL, page size included
  JsonNode* document;         // root of the current page; NULL when none came
  int32_t itemLimit;          // items handed out at most; 0 no limit
  int32_t pageIndex;          // the next item of the current page
  int32_t itemsRead;          // items handed out since the list was opened
  WebPageRule rule;           // how the pages follow each other
  int32_t pageStart;          // StartIndex: the startIndex of the current page
  uint64_t* pagesRead;        // NextLink: hashes of the URLs of the pages fetched, an open-
                              // addressed set in the heap (0 marks a free slot)
  int32_t pagesReadCount;     // NextLink: pages fetched, each one's hash in the set
  int32_t pagesReadCapacity;  // slots of the set, a power of two
  WebPageFetch fetch;         // NULL page: connectionGet
  int32_t pageLimit;          // NextLink: pages read at most; 0 webPageChainLimit
  int32_t pageRecords;        // items of the current page the fetch kept as its records: the
                              // page's first pageRecords items, before the document's
};

// Pages a list follows by Next links at most: far above any real listing (at the server's
// default page of 1000 items, a hundred million items), so that a server naming a new page
// for ever ends the read with a message instead of holding it.
inline constexpr int32_t webPageChainLimit = 100000;

// Records that `url` (the link as sent in `link`) is fetched as the list's next page: fails
// with its message when the list read it already or has read its page limit, so that a Next
// chain ends; restStatusNoMemory when the set cannot grow. Constant time.
uint32_t noteWebPageRead(WebJsonEnumerator* list, const char16_t* url, const char16_t* link,
                         BridgeStatus status);
// Bounds the list's Next chain by the items the server said it holds (a count probe's), with
// room for a list that grows while it is read; never above webPageChainLimit.
void boundWebPages(WebJsonEnumerator* list, int64_t items);
// True when the page is a list page: its "{Items}" an array, maybe empty.
bool isListPage(JsonNode* document);
// 0 when the page is a list page or, as the first page, a reply without "{Items}" (one object
// that is its own item, or an empty root); restStatusBadListPage with its message otherwise: a
// page whose Items is another type, or a page a Next link led to that is no list.
uint32_t checkListPage(JsonNode* document, bool firstPage, BridgeStatus status);

// Opens the list at url and fetches its first page. An enumerator already in *slot is reused
// (its page released, its counters zeroed, its URL replaced); otherwise one is allocated.
// restStatusNoMemory, without a message (the caller names what it could not list), when the
// record or the URL copy cannot be made.
// NextLink adds maxCount = pageSize when the URL carries no "maxCount="; StartIndex adds
// startIndex = 0. A failed first page releases the enumerator (*slot NULL) and answers the
// request's status, its text in status.
uint32_t OpenWebJsonEnumerator(WebConnection* connection, const char16_t* url, WebPageRule rule,
                               WebJsonEnumerator** slot, BridgeStatus status);
// The same with every page of the list fetched by fetch.
uint32_t OpenWebJsonEnumeratorWith(WebConnection* connection, const char16_t* url,
                                   WebPageRule rule, WebPageFetch fetch, WebJsonEnumerator** slot,
                                   BridgeStatus status);
// The next item into *item: one of the page's records (*item NULL; the record at pageIndex - 1
// of the fetch's), else an element of "{Items}", fetching the next page when the current
// one is used up (an empty NextLink page that names a Next is followed); a first page without
// "{Items}" whose root has members is its one item, an empty root an empty list.
// restStatusNoMoreItems (no message) when none is left or itemLimit is reached; a failed page
// answers its request's status with *item NULL, as does a page whose Items is no array, or a
// later page without Items (restStatusBadListPage, with its message).
uint32_t NextEnumeratorItem(WebJsonEnumerator* list, JsonNode** item, BridgeStatus status);
// Replaces the current page by the next one (the caller judges whether a StartIndex list has
// one); restStatusNoMoreItems when a NextLink page names none. A Next link is followed through
// BuildWebLinkURL (on the connection's own host); one that leads to a page this list has read
// already fails with restStatusRepeatedLink and its message rather than reading it forever, and
// so do a link that is no text or longer than restUrlUnits, and a link past the page limit
// (restStatusBadListPage): a cut or dropped link would read a page twice or end the list short.
uint32_t NextEnumeratorPage(WebJsonEnumerator* list, BridgeStatus status);
// Releases the page, the URL and the enumerator; *slot becomes NULL. NULL does nothing.
void ReleaseWebJsonEnumerator(WebConnection* connection, WebJsonEnumerator** slot);
