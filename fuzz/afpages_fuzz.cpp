// Server pages of the AF bridge: list replies handed out by a stand-in transport, one a
// request, through the paged reader (Next links or startIndex pages, an item limit) and through
// the element searches (NAME with its count probe, PATH with each CHILDREN mode, CATEGORY and
// TEMPLATE checks). Every item handed out must be a node, the reader must end (no page read
// twice, no more requests than replies), a search must end with a sorted list that holds what
// its count says or with nothing, and every page, URL and pool must be gone after.
// Input: one flag byte (bits 0-2 what runs: the reader by Next links or by startIndex, a NAME,
// PATH, CATEGORY or TEMPLATE search; bits 3-4 the page size, bit 5 an item limit, bits 6-7 the
// CHILDREN mode), then the replies, each after a line "\n#<digit>" that picks its HTTP
// status (0 200, 1 404, 2 409, 3 502, 4 500, else 200).
#include <cstdarg>
#include <cstring>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "afweb/bridge.h"
#include "afweb/elements.h"
#include "afweb/search.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "fuzz/fuzz_host.h"
#include "host/extensions.h"
#include "rest/chars.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

struct Reply {
  uint32_t http;
  std::string body;
};

// A REST instance whose requests take the next canned reply; URLs are built by the real one.
struct CannedInstance {
  void* words[16];
  RestInstance* real = nullptr;
  const std::vector<Reply>* replies = nullptr;
  size_t next = 0;
  uint32_t lastHttp = 0;
  bool answered = false;
};
void* cannedTable[hostMethodTableEntries];

template <class M>
void setMethod(typename M::Fn fn) {
  static_assert(M::word == qkerestSubmitRequest::word, "one table for every method");
  cannedTable[M::entry] = reinterpret_cast<void*>(fn);
}

CannedInstance* canned(RestInstance* instance) { return reinterpret_cast<CannedInstance*>(instance); }

uint32_t cannedBuildUrl(RestInstance* self, const char16_t* scheme, const char16_t* host, uint32_t port,
                        char16_t* out, uint64_t capacity, uint64_t* units, const char16_t* path, int32_t zero,
                        HostJournal* journal, va_list pairs) {
  return tableCall<qkerestBuildUrl>(canned(self)->real, scheme, host, port, out, capacity, units, path, zero,
                                    journal, pairs);
}

uint32_t cannedSubmit(RestInstance* self, RestRequest* request) {
  CannedInstance* c = canned(self);
  if (c->next >= c->replies->size()) {
    c->answered = false;
    return restStatusNoAnswer;
  }
  const Reply& r = (*c->replies)[c->next++];
  c->lastHttp = r.http;
  c->answered = true;
  if (request->sink && !r.body.empty()) return request->sink(request->sinkContext, r.body.data(), r.body.size());
  return 0;
}

uint32_t cannedLastHttpStatus(RestInstance* self, uint32_t* status) {
  CannedInstance* c = canned(self);
  *status = c->answered ? c->lastHttp : 0;
  return c->answered ? 0 : restStatusNoAnswer;
}

uint32_t cannedAddHeader(RestInstance*, const char16_t*) { return 0; }

HostJournal* journal = nullptr;
QkejsonExtension* qkejson = nullptr;
QkerestExtension* rest = nullptr;
CannedInstance instance{};

std::vector<Reply> splitReplies(const uint8_t* data, size_t size) {
  static const uint32_t statuses[] = {200, 404, 409, 502, 500};
  std::vector<Reply> out;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t http = 200;
  size_t from = 0;
  for (;;) {
    size_t mark = text.find("\n#", from);
    std::string_view body = text.substr(from, mark == std::string_view::npos ? std::string_view::npos : mark - from);
    if (mark != 0 || !body.empty()) out.push_back({http, std::string(body)});
    if (mark == std::string_view::npos || out.size() >= 64) break;
    size_t digitAt = mark + 2;
    uint32_t pick = digitAt < text.size() && text[digitAt] >= '0' && text[digitAt] <= '9' ? text[digitAt] - '0' : 0;
    http = pick < 5 ? statuses[pick] : 200;
    from = std::min(text.size(), digitAt + 1);
  }
  return out;
}

// The connection a bridge makes at connect, with the canned instance and a database named.
AFCONNECTION* makeConnection() {
  const uint8_t zeroed[40] = {};
  KernelPool* heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
  auto* c = static_cast<AFCONNECTION*>(objCall<kernelPoolAlloc>(heap, sizeof(AFCONNECTION), kernelPoolZeroFill));
  c->kernel = kernel;
  c->journal = journal;
  c->heap = heap;
  c->authMode = RestAuthMode::NONE;
  c->host = heapTextDup(c, u"127.0.0.1");
  c->port = 8443;
  c->qkerest = rest;
  c->restRequest = reinterpret_cast<RestInstance*>(&instance);
  c->qkejson = qkejson;
  c->server = heapTextDup(c, u"AFSRV01");
  c->serverName = heapTextDup(c, u"AFSRV01");
  c->databaseName = heapTextDup(c, u"Plant");
  c->databaseWebId = heapTextDup(c, u"F1RDdatabase");
  c->elementCategoriesLink = heapTextDup(c, u"https://127.0.0.1:8443/piwebapi/assetdatabases/F1RDdatabase/elementcategories");
  c->elementTemplatesLink = heapTextDup(c, u"https://127.0.0.1:8443/piwebapi/assetdatabases/F1RDdatabase/elementtemplates");
  return c;
}

void checkList(const AFElementList& list, size_t requestsAllowed) {
  fuzzCheck(list.count <= list.capacity, "list count past its capacity");
  fuzzCheck(list.count == 0 || list.items, "a counted list without items");
  for (int32_t i = 1; i < list.count; ++i)
    fuzzCheck(CompareElementPath(&list.items[i - 1], &list.items[i]) <= 0, "list not sorted by path");
  for (int32_t i = 0; i < list.count; ++i) {
    const AFElementRecord& e = list.items[i];
    for (const char16_t* t : {e.name, e.path, e.categories, e.hasChildren})
      fuzzCheck(t != nullptr, "a record text left NULL");
    fuzzCheck(e.webId != nullptr && e.id != nullptr, "a record key left NULL");
    // A key in bytes holds ASCII alone; one beyond it is kept in UTF-16.
    for (const auto& [key, wide] : {std::pair{e.webId, elementWideWebId}, std::pair{e.id, elementWideId}})
      if (key && !(e.wideTexts & wide))
        for (const char* k = key; *k; ++k) fuzzCheck((*k & 0x80) == 0, "a key in bytes beyond ASCII");
    fuzzCheck(wideLength(e.categories) <= afCategoriesUnits, "categories past their buffer");
  }
  fuzzCheck(instance.next <= requestsAllowed, "more requests than replies");
}

// The shared reader over the replies: items are nodes, limits hold, and it ends.
void readPages(AFCONNECTION* c, uint8_t flags) {
  const int32_t pageSize = 1 + ((flags >> 3) & 3);
  const WebPageRule rule = (flags & 1) ? startIndexPaging(pageSize) : linkPaging(pageSize);
  char16_t status[bridgeStatusUnits + 1] = {};
  WebJsonEnumerator* list = nullptr;
  uint32_t rc = OpenWebJsonEnumerator(c, u"https://127.0.0.1:8443/piwebapi/assetdatabases/F1RDdatabase/elements", rule,
                                      &list, status);
  if (rc != 0) {
    fuzzCheck(list == nullptr, "a failed open left its reader");
    return;
  }
  fuzzCheck(list != nullptr, "an open without a reader");
  const int32_t limit = (flags & 0x20) ? 3 : 0;
  list->itemLimit = limit;
  int32_t items = 0;
  for (int guard = 0;; ++guard) {
    fuzzCheck(guard < 100000, "the reader does not end");
    JsonNode* item = nullptr;
    rc = NextEnumeratorItem(list, &item, status);
    if (rc != 0) {
      fuzzCheck(item == nullptr, "a failed step handed out an item");
      break;
    }
    fuzzCheck(item != nullptr, "a step without its item");
    ++items;
    // What the element searches read of an item.
    ElementTexts texts{};
    char16_t categories[afCategoriesUnits + 1];
    if (ParseElementTexts(item, &texts, categories) == 0)
      fuzzCheck(wideLength(categories) <= afCategoriesUnits, "categories past their buffer");
  }
  fuzzCheck(limit == 0 || items <= limit, "items past the limit");
  fuzzCheck(list->itemsRead == items, "items read miscounted");
  ReleaseWebJsonEnumerator(c, &list);
  fuzzCheck(list == nullptr, "release left the reader");
}

void search(AFCONNECTION* c, uint8_t flags, size_t replies) {
  static const uint32_t children[] = {AF_CHILDREN_ALL, AF_CHILDREN_NO, AF_CHILDREN_IMMEDIATE, AF_CHILDREN_LEAVES};
  AFActionRecord record{};
  record.databaseHandle = c;
  switch (flags & 7) {
    case 2:
    case 6:
      record.searchBy = AF_SEARCH_NAME;
      record.name = u"Pump*";
      break;
    case 3:
    case 7:
      record.searchBy = AF_SEARCH_PATH;
      record.path = u"\\\\AFSRV01\\Plant\\Area1";
      record.children = children[flags >> 6];
      break;
    case 4:
      record.searchBy = AF_SEARCH_CATEGORY;
      record.category = u"Pumps";
      break;
    default:
      record.searchBy = AF_SEARCH_TEMPLATE;
      record.templateName = u"Pump";
      break;
  }
  AFElementList target{};
  char16_t status[bridgeStatusUnits + 1] = {};
  uint32_t rc = GetElementByGuid(&record, &target, status);
  if (rc == 0) {
    fuzzCheck(target.items != nullptr, "a search that succeeded left the list unfilled");
    checkList(target, replies);
  } else {
    fuzzCheck(target.pool == nullptr && target.items == nullptr && target.count == 0,
              "a failed search kept part of its list");
  }
  if (target.pool) objCall<kernelPoolDestroy>(target.pool);
  AFActionState* state = actionState(&record);
  fuzzCheck(state->attributeEnumerator == nullptr && state->currentElement == nullptr, "the search left its state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) {
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "fuzz afpages");
    qkejson = static_cast<QkejsonExtension*>(objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    rest = static_cast<QkerestExtension*>(objCall<kernelLoadExtension>(kernel, qkerestName, 7, journal));
    if (!qkejson || !rest) fuzzFail("qkejson or qkerest did not load");
    instance.real = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
    if (!instance.real) fuzzFail("no REST instance");
    setMethod<qkerestBuildUrl>(&cannedBuildUrl);
    setMethod<qkerestSubmitRequest>(&cannedSubmit);
    setMethod<qkerestLastHttpStatus>(&cannedLastHttpStatus);
    setMethod<qkerestAddHeader>(&cannedAddHeader);
    instance.words[qkerestSubmitRequest::word] = cannedTable;
    parseIsoDateTime(u"2024-03-01T12:00:00Z", 0);  // its extensions stay loaded for the run
    isDigitChar(u'\u0660');
  });
  if (size < 1 || size > 16384) return 0;
  const uint8_t flags = data[0];
  const std::vector<Reply> replies = splitReplies(data + 1, size - 1);
  instance.replies = &replies;
  instance.next = 0;
  instance.answered = false;
  afBridgeVector.httpMaxCount = 1 + ((flags >> 3) & 3);

  AFCONNECTION* c = makeConnection();
  if ((flags & 7) < 2)
    readPages(c, flags);
  else
    search(c, flags, replies.size());
  fuzzCheck(instance.next <= replies.size(), "more requests than replies");
  objCall<kernelPoolDestroy>(c->heap);
  f.endInput();
  return 0;
}
