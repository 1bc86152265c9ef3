// Element records and lists of the AF web bridge (growth, copies, the parse of a reply item,
// the path order), the paged reader on the connection, and the texts the searches share: GUID
// forms, the path root, colon escaping and the digits of a paging link; and the bridge's WARNING
// lines.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "afweb/elements.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/context.h"
#include "host/objects.h"
#include "host/services.h"
#include "rest/chars.h"
#include "rest/jsonrecords.h"
#include "rest/rest.h"

AFBridgeVector afBridgeVector{};

int32_t afPageSize() {
  const uint32_t size = afBridgeVector.httpMaxCount;
  return size == 0 ? static_cast<int32_t>(afDefaultPageSize) : static_cast<int32_t>(size);
}

// ---- paged reader ---------------------------------------------------------------------------

uint32_t OpenAFJsonEnumerator(AFCONNECTION* c, const char16_t* url, AFJsonEnumerator** slot,
                              BridgeStatus status, WebPageFetch fetch) {
  const uint32_t rc =
      OpenWebJsonEnumeratorWith(c, url, linkPaging(afPageSize()), fetch, slot, status);
  // A request that runs out of memory has said so; the reader's own record has no text.
  if (rc == restStatusNoMemory && status && !status[0]) setErrorMessage(status, textNoEnumerator);
  return rc;
}

uint32_t OpenAFJsonEnumeratorOnLink(AFCONNECTION* c, const char16_t* link,
                                    const char16_t* maxCount, AFJsonEnumerator** slot,
                                    BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildWebLinkURL(c, link, url, status);
  if (rc == 0 && maxCount && wideFind(url, wideLength(url), u"maxCount=", 9) < 0)
    rc = appendWebQueryKey(url, restUrlUnits, u"maxCount", maxCount, status);
  if (rc == 0) return OpenAFJsonEnumerator(c, url, slot, status);
  ReleaseAFJsonEnumerator(c, slot);
  return rc;
}

void ReleaseAFJsonEnumerator(AFCONNECTION* c, AFJsonEnumerator** slot) {
  ReleaseWebJsonEnumerator(c, slot);
}

// ---- element lists --------------------------------------------------------------------------

uint32_t GrowElementList(AFElementList* list) {
  if (list->items && list->count < list->capacity) return 0;
  if (!list->pool) {
    const uint8_t zeroed[64] = {};
    list->pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
    if (!list->pool) return afStatusNoMemory;
  }
  // The expected count is the server's word: a hint for the first room, never trusted whole.
  // Once the server has filled a room, the room doubles toward the count (a count that lies
  // costs at most twice what was sent); past the count, or without one, it grows by half.
  int64_t room = list->capacity + std::max<int64_t>(100, list->capacity / 2);
  const int64_t expected = int64_t{list->expectedCount} + 1;
  if (list->capacity == 0 && list->expectedCount > 0)
    room = std::min<int64_t>(expected, afFirstListRoom);
  else if (list->expectedCount > 0 && expected > room)
    room = std::min<int64_t>(expected, 2 * int64_t{list->capacity});
  if (room > INT32_MAX) room = INT32_MAX;
  if (room <= list->capacity) return afStatusNoMemory;
  return growArray(list->pool, &list->items, &list->capacity, static_cast<int32_t>(room));
}

uint32_t AppendElementReference(const AFElementRecord* record, AFElementList* list) {
  if (uint32_t rc = GrowElementList(list)) return rc;
  list->items[list->count++] = *record;
  return 0;
}

namespace {

// Records' texts are carved from blocks of the list's pool: a block per record cost more than
// the copies, in time and in the memory of a large element index. A large list's texts take
// blocks of largeTextBlockUnits: page by page, the first touch of the texts cost more than
// their copy.
constexpr int64_t listTextBlockUnits = 32768;
constexpr int32_t largeTextListCount = 4096;

char16_t* listTextRoom(AFElementList* list, int64_t units) {
  if (list->textRoomUnits < units) {
    const int64_t least =
        list->count < largeTextListCount ? listTextBlockUnits : largeTextBlockUnits;
    const int64_t room = std::max(units, least);
    auto* block = static_cast<char16_t*>(
        objCall<kernelPoolAlloc>(list->pool, sizeof(char16_t) * static_cast<size_t>(room), 0u));
    if (!block) return nullptr;
    list->textRoom = block;
    list->textRoomUnits = room;
  }
  char16_t* at = list->textRoom;
  list->textRoom += units;
  list->textRoomUnits -= units;
  return at;
}

}  // namespace

namespace {

char16_t noText[] = u"";
char noKey[] = "";
char16_t yesText[] = u"1";
char16_t noneText[] = u"0";

// The shared text of a HasChildren answer ("1", "0"; anything else is not known).
char16_t* childrenText(const char16_t* text, int64_t units) {
  if (units == 1 && text[0] == u'1') return yesText;
  if (units == 1 && text[0] == u'0') return noneText;
  return noText;
}

bool allAscii(const char16_t* text, int64_t n) {
  char16_t seen = 0;
  for (int64_t i = 0; i < n; ++i) seen |= text[i];
  return seen < 0x80;
}

// A WebId or Id to copy: bytes, or UTF-16 units; ascii says that the units can go in bytes.
struct KeyText {
  const char* bytes;
  const char16_t* units;
  int64_t n;
  bool ascii;
  // Units of the pool's text room it takes, its NUL included.
  int64_t room() const { return n <= 0 ? 0 : (units && !ascii ? n + 1 : (n + 2) / 2); }
  // Into the room at block: the record's field and its flag when kept wide.
  char* copy(char16_t* block, uint32_t wideFlag, uint32_t* flags) const {
    if (n <= 0) return noKey;
    if (units && !ascii) {
      std::memcpy(block, units, sizeof(char16_t) * static_cast<size_t>(n));
      block[n] = 0;
      *flags |= wideFlag;
      return reinterpret_cast<char*>(block);
    }
    char* to = reinterpret_cast<char*>(block);
    if (bytes) {
      std::memcpy(to, bytes, static_cast<size_t>(n));
    } else {
      for (int64_t i = 0; i < n; ++i) to[i] = static_cast<char>(units[i]);
    }
    to[n] = 0;
    return to;
  }
};

KeyText keyOfUnits(const char16_t* text, int64_t n) {
  return KeyText{nullptr, text, n, n > 0 && allAscii(text, n)};
}

KeyText keyOfRecord(const char* text, bool wide) {
  if (wide) {
    const auto* units = reinterpret_cast<const char16_t*>(text);
    return KeyText{nullptr, units, wideLength(units), false};
  }
  return KeyText{text, nullptr, text ? static_cast<int64_t>(std::strlen(text)) : 0, true};
}

// The list's next record: the UTF-16 texts of `texts` (its WebId and Id slots unread) and the
// two keys.
uint32_t appendElement(const ElementTexts& texts, const KeyText& webId, const KeyText& id,
                       AFElementList* list) {
  if (uint32_t rc = GrowElementList(list)) return rc;
  // The elements link is what the WebId gives, and the children answer one of three: neither
  // is copied; nor is an empty text (descriptions, templates and categories mostly are).
  // The name is mostly the path's last part: then it is the tail of the path's copy.
  constexpr size_t name = 0, path = 4;
  constexpr size_t wideSlots[] = {name, 3, path, 5, 6};
  const int64_t nameUnits = texts.lengths[name], pathUnits = texts.lengths[path];
  const bool nameInPath = nameUnits > 0 && pathUnits > nameUnits &&
                          std::memcmp(texts.texts[path] + (pathUnits - nameUnits),
                                      texts.texts[name],
                                      sizeof(char16_t) * static_cast<size_t>(nameUnits)) == 0;
  int64_t units = webId.room() + id.room();
  for (size_t i : wideSlots)
    if (texts.lengths[i] > 0 && !(i == name && nameInPath)) units += texts.lengths[i] + 1;
  char16_t* block = units > 0 ? listTextRoom(list, units) : noText;
  if (!block) return afStatusNoMemory;
  AFElementRecord& to = list->items[list->count];
  char16_t** into[] = {&to.name, nullptr, nullptr, &to.description, &to.path,
                       &to.templateName, &to.categories};
  for (size_t i : wideSlots) {
    const int64_t n = texts.lengths[i];
    if (n <= 0 || (i == name && nameInPath)) {
      *into[i] = noText;
      continue;
    }
    std::memcpy(block, texts.texts[i], sizeof(char16_t) * static_cast<size_t>(n));
    block[n] = 0;
    *into[i] = block;
    block += n + 1;
  }
  if (nameInPath) to.name = to.path + (pathUnits - nameUnits);
  to.wideTexts = 0;
  to.webId = webId.copy(block, elementWideWebId, &to.wideTexts);
  block += webId.room();
  to.id = id.copy(block, elementWideId, &to.wideTexts);
  to.hasChildren = childrenText(texts.texts[8], texts.lengths[8]);
  to.pathUnits = static_cast<int32_t>(pathUnits);
  ++list->count;
  return 0;
}

}  // namespace

char16_t* elementChildrenText(int32_t answer) {
  return answer < 0 ? noText : (answer ? yesText : noneText);
}

uint32_t AppendElementTexts(const ElementTexts& texts, AFElementList* list) {
  return appendElement(texts, keyOfUnits(texts.texts[1], texts.lengths[1]),
                       keyOfUnits(texts.texts[2], texts.lengths[2]), list);
}

uint32_t AppendElementRecord(const AFElementRecord* record, AFElementList* list) {
  if (!record) return GrowElementList(list);
  ElementTexts texts{{record->name, nullptr, nullptr, record->description, record->path,
                      record->templateName, record->categories, nullptr, record->hasChildren},
                     {}};
  for (size_t i = 0; i < elementTextCount; ++i) texts.lengths[i] = wideLength(texts.texts[i]);
  return appendElement(texts, keyOfRecord(record->webId, record->wideTexts & elementWideWebId),
                       keyOfRecord(record->id, record->wideTexts & elementWideId), list);
}

namespace {
// Up to limit units of a key widened into into; a wide one as it is kept.
const char16_t* widenKey(const char* key, bool wide, char16_t* into, int64_t limit) {
  if (wide) return reinterpret_cast<const char16_t*>(key);
  int64_t n = 0;
  for (; key && key[n] && n < limit; ++n) into[n] = static_cast<unsigned char>(key[n]);
  into[n] = 0;
  return into;
}
}  // namespace

const char16_t* elementWebId(const AFElementRecord& e, char16_t* into) {
  return widenKey(e.webId, e.wideTexts & elementWideWebId, into, restUrlUnits);
}

const char16_t* elementIdText(const AFElementRecord& e, char16_t* into) {
  return widenKey(e.id, e.wideTexts & elementWideId, into, elementIdRoomUnits - 1);
}

bool elementIdIs(const AFElementRecord& e, const char16_t* dashed) {
  char16_t room[elementIdRoomUnits];
  const char16_t* id = elementIdText(e, room);
  return wideEqualIgnoringCase(id, wideLength(id), dashed, afGuidUnits) != 0;
}

uint32_t BuildAFElementURL(AFCONNECTION* c, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const AFElementRecord* element, ...) {
  char16_t webId[restUrlUnits + 1];
  va_list pairs;
  va_start(pairs, element);
  const uint32_t rc = BuildWebRequestURLV(c, isWebIdText, status, url, pathFormat,
                                          elementWebId(*element, webId), pairs);
  va_end(pairs);
  return rc;
}

namespace {

// The members of an element item, compiled once: the index fill reads them for every element.
struct ElementPaths {
  JsonCompiledPath name, webId, id, description, path, templateName, elementsLink, hasChildren;
  JsonCompiledPath category;  // "{CategoryNames[0]}": each lookup sets the index of its last step
  ElementPaths() {
    jsonCompilePath(u"{Name}", &name);
    jsonCompilePath(u"{WebId}", &webId);
    jsonCompilePath(u"{Id}", &id);
    jsonCompilePath(u"{Description}", &description);
    jsonCompilePath(u"{Path}", &path);
    jsonCompilePath(u"{TemplateName}", &templateName);
    jsonCompilePath(u"{Links{Elements}}", &elementsLink);
    jsonCompilePath(u"{HasChildren}", &hasChildren);
    jsonCompilePath(u"{CategoryNames[0]}", &category);
  }
};
const ElementPaths& elementPaths() {
  static const ElementPaths paths;
  return paths;
}

// jsonGetStringRef by a compiled path, with the statuses of the lookup by its text.
uint32_t stringAt(JsonNode* item, const JsonCompiledPath& path, const char16_t** text) {
  *text = nullptr;
  JsonNode* node = nullptr;
  if (uint32_t rc = jsonFindCompiled(item, &path, &node)) return rc;
  return node ? jsonGetStringRef(node, u"", text) : jsonStatusNotPresent;
}

}  // namespace

void joinCategoryNames(JsonNode* item, char16_t* categories) {
  int64_t used = 0;
  categories[0] = 0;
  JsonCompiledPath category = elementPaths().category;
  for (int32_t i = 0;; ++i) {
    category.steps[category.count - 1].index = static_cast<uint64_t>(i);
    const char16_t* name = nullptr;
    if (stringAt(item, category, &name) != 0) break;
    const int64_t n = wideLength(name);
    if (used + n + 1 > afCategoriesUnits) break;  // only whole "name;" entries
    copyTextN(name, categories + used, n);
    used += n;
    categories[used++] = u';';
    categories[used] = 0;
  }
}

uint32_t ParseElementTexts(JsonNode* item, ElementTexts* texts, char16_t* categories) {
  const ElementPaths& paths = elementPaths();
  // In the order of the record's fields; the categories and the children after them.
  const JsonCompiledPath* members[] = {&paths.name, &paths.webId,        &paths.id,
                                       &paths.description, &paths.path, &paths.templateName};
  *texts = ElementTexts{};
  for (size_t i = 0; i < std::size(members); ++i)
    if (uint32_t rc = stringAt(item, *members[i], &texts->texts[i])) return rc;
  if (uint32_t rc = stringAt(item, paths.elementsLink, &texts->texts[7])) return rc;
  joinCategoryNames(item, categories);
  texts->texts[6] = categories;
  // The element's own word on its children, when it gives one: no probe is then needed.
  JsonNode* children = nullptr;
  const bool known = jsonFindCompiled(item, &paths.hasChildren, &children) == 0 && children &&
                     children->type == JSON_BOOLEAN;
  texts->texts[8] = elementChildrenText(known ? children->value.boolean != 0 : -1);
  for (size_t i = 0; i < elementTextCount; ++i) texts->lengths[i] = wideLength(texts->texts[i]);
  return 0;
}

// ---- element pages as records ----------------------------------------------------------------

namespace {

// The members ParseElementTexts reads, in its order; the categories last. The elements link
// is read for its type alone: a list keeps none.
const JsonRecordMember elementMembers[] = {
    {u"Name"},         {u"WebId"},        {u"Id"},
    {u"Description"},  {u"Path"},         {u"TemplateName"},
    {u"Links", u"Elements", 0, 1},        {u"CategoryNames", nullptr, 1},
    {u"HasChildren"},
};
constexpr size_t categoryMember = 7;
constexpr size_t hasChildrenMember = 8;
// Where each text member goes among a record's texts.
constexpr size_t memberSlot[categoryMember] = {0, 1, 2, 3, 4, 5, 7};
constexpr size_t categoriesSlot = 6;
constexpr size_t hasChildrenSlot = 8;


uint32_t takeElement(void* context, const JsonRecordField* fields) {
  auto* page = static_cast<AFElementPage*>(context);
  ++page->records;
  ElementTexts texts{};
  for (size_t i = 0; i < categoryMember; ++i) {
    const JsonRecordField& f = fields[i];
    // The statuses of jsonGetStringRef by each member's path.
    if (f.type != JSON_STRING && f.type != JSON_NULL) {
      page->rc = f.type == 0 ? jsonStatusNotPresent : jsonStatusBadPath;
      return 1;
    }
    texts.texts[memberSlot[i]] = f.text;
    texts.lengths[memberSlot[i]] = static_cast<int64_t>(f.units);
  }
  char16_t categories[afCategoriesUnits + 1];
  int64_t used = 0;
  const JsonRecordField& names = fields[categoryMember];
  for (uint32_t k = 0; k < names.listCount; ++k) {
    const int64_t n = static_cast<int64_t>(names.list[k].units);
    if (used + n + 1 > afCategoriesUnits) break;  // only whole "name;" entries
    if (n > 0) std::memcpy(categories + used, names.list[k].text, sizeof(char16_t) * n);
    used += n;
    categories[used++] = u';';
  }
  texts.texts[categoriesSlot] = categories;
  texts.lengths[categoriesSlot] = used;
  const JsonRecordField& children = fields[hasChildrenMember];
  const bool known = children.type == JSON_BOOLEAN;
  texts.texts[hasChildrenSlot] = elementChildrenText(known ? children.boolean : -1);
  texts.lengths[hasChildrenSlot] = known ? 1 : 0;
  if (uint32_t rc = AppendElementTexts(texts, page->list)) {
    page->rc = rc;
    return 1;
  }
  return 0;
}

uint32_t parseElementPage(void* context, QkejsonExtension* qkejson, HostJournal* journal,
                          const char16_t* text, uint64_t units, JsonNode** document) {
  return ParseElementPage(qkejson, journal, text, units, static_cast<AFElementPage*>(context),
                          document);
}

uint32_t fetchElementPage(void* context, WebConnection* c, const char16_t* url,
                          JsonNode** document, BridgeStatus status) {
  auto* page = static_cast<AFElementPage*>(context);
  if (page->ownList) releaseElementPage(page);
  page->records = 0;
  page->rc = 0;
  return SubmitUrlAndParseWith(c->restRequest, c->qkejson, c->journal, c->authMode, c->user,
                               c->password, url, &parseElementPage, page, document, status);
}

}  // namespace

uint32_t ParseElementPage(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                          uint64_t units, AFElementPage* page, JsonNode** document) {
  JsonRecordReader reader{elementMembers, static_cast<uint32_t>(std::size(elementMembers)),
                          &takeElement, page};
  return jsonParseRecords(qkejson, journal, text, units, &reader, document);
}

WebPageFetch elementPageFetch(AFElementPage* page) { return WebPageFetch{&fetchElementPage, page}; }

void releaseElementPage(AFElementPage* page) {
  if (!page->ownList || !page->list) return;
  if (page->list->pool) objCall<kernelPoolDestroy>(page->list->pool);
  *page->list = AFElementList{};
}

int32_t CompareElementPath(const AFElementRecord* a, const AFElementRecord* b) {
  const bool hasA = a->path && a->path[0], hasB = b->path && b->path[0];
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  return wideCompareIgnoringCase(a->path, wideLength(a->path), b->path, wideLength(b->path));
}

namespace {

// Units the two texts share from the start, four at a time: where their compare begins.
int64_t sharedUnits(const char16_t* a, const char16_t* b, int64_t limit) {
  int64_t i = 0;
  for (; i + 4 <= limit; i += 4) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    if (x != y) break;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// The path order of two records: no path first, then the case-ignoring compare from `from`,
// where both paths are known to agree before it.
bool pathBefore(const AFElementRecord& a, const AFElementRecord& b, int64_t from) {
  const bool hasA = a.pathUnits > 0, hasB = b.pathUnits > 0;
  if (!hasA || !hasB) return !hasA && hasB;
  from += sharedUnits(a.path + from, b.path + from, std::min(a.pathUnits, b.pathUnits) - from);
  return wideCompareIgnoringCase(a.path + from, a.pathUnits - from, b.path + from,
                                 b.pathUnits - from) < 0;
}

// A record's place in the sort by keys: the lowered units of its path from the current offset,
// as many as one number holds, so that most decisions are one compare in a small array, not two
// fetches of texts spread over the pool. Eight bytes: at a million elements the array is the
// peak's margin.
struct SortEntry {
  uint32_t key;
  uint32_t item;  // index in the list; entryControl set when the path has a control unit
};
static_assert(sizeof(SortEntry) == 8);
constexpr uint32_t entryControl = 0x80000000u;
constexpr uint32_t entryPlaced = 0xFFFFFFFFu;  // no index reaches it: INT32_MAX entries at most

int32_t indexOf(const SortEntry& e) { return static_cast<int32_t>(e.item & ~entryControl); }

// Positions a key looks at, and the runs sorted by the compare itself.
constexpr int keyWindow = 32;
constexpr ptrdiff_t shortRun = 16;
// Units of each path the first pass, which finds what all paths share, gathers as well: the
// first window mostly lies among them, and each path is read once for both.
constexpr int64_t frontUnits = 64;

// What the keys of one run are made of. A key is a number in mixed radix: each position of the
// window counts only the lowered units some path of the run holds there (the blank's, which an
// ended path holds, lowest), so that a position of ten digits costs a factor of eleven, not
// 65,536, and a hierarchy's "\A0001\U0001" past the shared root fits one key. Units below 128
// are kept by position; the rest, rare in paths and 8 KiB as a set, pooled over the window.
struct SortKeys {
  const AFElementRecord* items;         // the list's records, in the order they came
  int64_t shared;                       // units every path has alike: where the compare begins
  char16_t lowAscii[128];               // simpleLowerUnit of the units below 128
  uint64_t ascii[keyWindow][2];         // lowered units below 128 at each position of the window
  bool wide[keyWindow];                 // a unit of 128 or more at the position
  uint64_t others[1024];                // lowered units of 128 or more at any position, a bit each
  uint16_t othersBefore[1024];          // units of others in the words before each
  bool othersUsed;                      // others holds units (cleared before the next run)
  int positions;                        // of the window in the key
  uint32_t weight[keyWindow];           // of a digit at each position in the key
  uint8_t asciiDigit[keyWindow][128];   // the digit of each lowered unit below 128
  uint32_t wideBase[keyWindow];         // the digit of the lowest unit of 128 or more
  uint64_t front[frontUnits][2];        // the first pass's ascii, by position in the path
  bool frontWide[frontUnits];           // the first pass's wide, by position in the path
};

char16_t lowered(const SortKeys& k, char16_t unit) {
  return unit < 128 ? k.lowAscii[unit] : simpleLowerUnit(unit);
}

// Where keys stop: at the path's end or its first unit that lowers below a blank. Past it every
// key unit is a blank's, so that a key decides only where the compare would decide the same
// (an end, a blank and a control unit weigh the same in a key; the full compare tells them
// apart).
int64_t keyUnits(const SortKeys& k, const AFElementRecord& e) {
  for (int64_t i = 0; i < e.pathUnits; ++i)
    if (lowered(k, e.path[i]) < u' ') return i;
  return e.pathUnits;
}

// The paths of a run lie apart in the pool, one miss each: asked for some entries ahead, their
// misses overlap. The records come first, as their paths' addresses are in them.
constexpr ptrdiff_t pathsAhead = 8;
void prefetchPath(const SortKeys& k, const SortEntry* e, const SortEntry* end, int64_t at) {
  if (end - e > 2 * pathsAhead) __builtin_prefetch(&k.items[indexOf(e[2 * pathsAhead])]);
  if (end - e > pathsAhead) __builtin_prefetch(k.items[indexOf(e[pathsAhead])].path + at);
}

uint32_t bitCount(uint64_t word) { return static_cast<uint32_t>(__builtin_popcountll(word)); }

// A lowered unit of a blank or above at one position: its bit among the position's units below
// 128, or among the others, the position then marked wide.
void noteUnit(SortKeys& k, uint64_t (&ascii)[2], bool* wide, char16_t l) {
  if (l < 128) {
    ascii[l >> 6] |= uint64_t{1} << (l & 63);
    return;
  }
  *wide = true;
  k.others[l >> 6] |= uint64_t{1} << (l & 63);
  k.othersUsed = true;
}

void chooseKeys(SortKeys& k, int64_t firstEnd);

// The units of the run's paths in the window at `at`, and the positions one key takes; false
// when every path's keys end before `at`. An entry's control unit is found here, in the window
// that first reaches it (those before the first window are every path's): its entry is marked.
bool gatherUnits(SortKeys& k, SortEntry* begin, SortEntry* end, int64_t at) {
  std::memset(k.ascii, 0, sizeof k.ascii);
  std::memset(k.wide, 0, sizeof k.wide);
  if (k.othersUsed) std::memset(k.others, 0, sizeof k.others);
  k.othersUsed = false;
  int64_t firstEnd = keyWindow;  // the first position where some path has ended
  int64_t longest = 0;
  for (SortEntry* e = begin; e != end; ++e) {
    prefetchPath(k, e, end, at);
    const AFElementRecord& r = k.items[indexOf(*e)];
    const bool control = e->item & entryControl;
    const int64_t stop = control ? keyUnits(k, r) : r.pathUnits;
    const int64_t units = std::clamp<int64_t>(stop - at, 0, keyWindow);
    int64_t p = 0;
    for (; p < units; ++p) {
      const char16_t l = lowered(k, r.path[at + p]);
      if (l < u' ') {
        e->item |= entryControl;
        break;
      }
      noteUnit(k, k.ascii[p], &k.wide[p], l);
    }
    firstEnd = std::min(firstEnd, p);
    longest = std::max(longest, p);
  }
  chooseKeys(k, firstEnd);
  return longest > 0;
}

// The positions one key takes, their weights and digits, from the units of the window; no
// position before firstEnd holds an ended path.
void chooseKeys(SortKeys& k, int64_t firstEnd) {
  uint32_t othersCount = 0;
  if (k.othersUsed)
    for (size_t w = 0; w < std::size(k.others); ++w) {
      k.othersBefore[w] = static_cast<uint16_t>(othersCount);
      othersCount += bitCount(k.others[w]);
    }
  uint32_t radix[keyWindow];
  uint64_t product = 1;
  k.positions = 0;
  for (int p = 0; p < keyWindow; ++p) {
    if (p >= firstEnd) k.ascii[p][0] |= uint64_t{1} << u' ';  // an ended path's blank
    const uint32_t ascii = bitCount(k.ascii[p][0]) + bitCount(k.ascii[p][1]);
    const uint64_t choices = ascii + (k.wide[p] ? othersCount : 0);
    if (product * choices > (uint64_t{1} << 32)) break;
    product *= choices;
    radix[p] = static_cast<uint32_t>(choices);
    k.wideBase[p] = ascii;
    k.positions = p + 1;
  }
  uint64_t weight = 1;
  for (int p = k.positions - 1; p >= 0; --p) {
    k.weight[p] = static_cast<uint32_t>(weight);
    weight *= radix[p];
    uint8_t digit = 0;
    for (uint32_t l = 0; l < 128; ++l) {
      k.asciiDigit[p][l] = digit;
      if (k.ascii[p][l >> 6] >> (l & 63) & 1) ++digit;
    }
  }
}

// The run's keys at `at`, after gatherUnits.
void fillKeys(const SortKeys& k, SortEntry* begin, SortEntry* end, int64_t at) {
  for (SortEntry* e = begin; e != end; ++e) {
    prefetchPath(k, e, end, at);
    const AFElementRecord& r = k.items[indexOf(*e)];
    const int64_t stop = e->item & entryControl ? keyUnits(k, r) : r.pathUnits;
    const int64_t units = std::min<int64_t>(stop - at, k.positions);
    uint32_t key = 0;
    for (int64_t p = 0; p < units; ++p) {
      const char16_t l = lowered(k, r.path[at + p]);
      const uint32_t digit =
          l < 128 ? k.asciiDigit[p][l]
                  : k.wideBase[p] + k.othersBefore[l >> 6] +
                        bitCount(k.others[l >> 6] & ((uint64_t{1} << (l & 63)) - 1));
      key += digit * k.weight[p];
    }
    e->key = key;
  }
}

// The compare itself, equal paths in the order they came. Paths with control units may order
// in a circle (one before a blank, the blank equal to the end, the end before the control
// unit): the sorts used here stay within the run whatever the answers.
void sortByCompare(const SortKeys& k, SortEntry* begin, SortEntry* end) {
  const auto before = [&k](const SortEntry& a, const SortEntry& b) {
    const AFElementRecord &x = k.items[indexOf(a)], &y = k.items[indexOf(b)];
    if (pathBefore(x, y, k.shared)) return true;
    if (pathBefore(y, x, k.shared)) return false;
    return indexOf(a) < indexOf(b);
  };
  if (end - begin > shortRun) {
    std::stable_sort(begin, end, before);
    return;
  }
  for (SortEntry* i = begin + 1; i < end; ++i)
    for (SortEntry* j = i; j != begin && before(*j, j[-1]); --j) std::swap(*j, j[-1]);
}

// Sorts the entries of [begin, end), which agree in every key before `at`: by the key at `at`,
// then each run of equal keys from the key's end on, until the paths run out of keys. Equal
// keys are equal lowered units, so the compare still begins at the shared units: case decides
// a tie from the first unit that differs.
void sortByKeys(SortKeys& k, SortEntry* begin, SortEntry* end, int64_t at);

// sortByKeys once the window's units are gathered.
void sortGathered(SortKeys& k, SortEntry* begin, SortEntry* end, int64_t at) {
  fillKeys(k, begin, end, at);
  const int64_t next = at + k.positions;
  std::sort(begin, end, [](const SortEntry& a, const SortEntry& b) { return a.key < b.key; });
  for (SortEntry* run = begin; run != end;) {
    SortEntry* after = run + 1;
    while (after != end && after->key == run->key) ++after;
    if (after - run > 1) sortByKeys(k, run, after, next);
    run = after;
  }
}

void sortByKeys(SortKeys& k, SortEntry* begin, SortEntry* end, int64_t at) {
  if (end - begin <= shortRun || !gatherUnits(k, begin, end, at)) {
    sortByCompare(k, begin, end);
    return;
  }
  sortGathered(k, begin, end, at);
}

}  // namespace

void SortElementList(AFElementList* list) {
  if (!list->items || list->count < 2) return;
  AFElementRecord* items = list->items;
  const size_t count = static_cast<size_t>(list->count);
  // The compare from 0 decides as from any units both paths share.
  const auto before = [](const AFElementRecord& a, const AFElementRecord& b) {
    return pathBefore(a, b, 0);
  };
  // Server lists and copies of the index mostly come in path order already: one pass says so.
  if (std::is_sorted(items, items + count, before)) return;
  auto* entries =
      static_cast<SortEntry*>(objCall<kernelPoolAlloc>(list->pool, sizeof(SortEntry) * count, 0u));
  // 17 KiB of scratch: the module runs on the stack of the host's thread.
  auto* keys = entries ? static_cast<SortKeys*>(
                             objCall<kernelPoolAlloc>(list->pool, sizeof(SortKeys), 0u))
                       : nullptr;
  if (!keys) {  // no room for keys: the compare alone gives the same order
    if (entries) objCall<kernelPoolFree>(list->pool, entries);
    std::stable_sort(items, items + count, before);
    return;
  }
  SortKeys& k = *keys;
  k.items = items;
  for (char16_t u = 0; u < 128; ++u) k.lowAscii[u] = simpleLowerUnit(u);
  std::memset(k.front, 0, sizeof k.front);
  std::memset(k.frontWide, 0, sizeof k.frontWide);
  std::memset(k.others, 0, sizeof k.others);
  k.othersUsed = false;
  // One pass: the units all paths share (in a hierarchy their root and common parents, which
  // decide nothing, so keys begin after them), the units of each path's front, and its control
  // unit there. Entries of records with a path fill the array from the start, the others from
  // its end.
  int64_t common = 0, minStop = frontUnits, maxStop = 0;
  int64_t firstControl = INT64_MAX;  // where the first path meets a control unit in its front
  const AFElementRecord* first = nullptr;
  size_t named = 0, unnamed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + pathsAhead < count) __builtin_prefetch(items[i + pathsAhead].path);
    const AFElementRecord& r = items[i];
    if (r.pathUnits <= 0) {
      entries[count - ++unnamed] = SortEntry{0, uint32_t(i)};
      continue;
    }
    // The units this path shares with the first are the first's, gathered with it already.
    int64_t p = 0;
    if (!first) first = &r, common = r.pathUnits;
    else p = common = sharedUnits(first->path, r.path, std::min<int64_t>(common, r.pathUnits));
    SortEntry& e = entries[named++];
    e = SortEntry{0, uint32_t(i)};
    if (firstControl < p) {
      e.item |= entryControl;
      p = firstControl;
    }
    const int64_t units = std::min<int64_t>(r.pathUnits, frontUnits);
    for (; p < units; ++p) {
      const char16_t l = lowered(k, r.path[p]);
      if (l < u' ') {
        e.item |= entryControl;
        if (&r == first) firstControl = p;
        break;
      }
      noteUnit(k, k.front[p], &k.frontWide[p], l);
    }
    minStop = std::min(minStop, p);
    maxStop = std::max(maxStop, p);
  }
  // Records without a path come first, in the order they came.
  std::reverse(entries + named, entries + count);
  std::rotate(entries, entries + named, entries + count);
  SortEntry* begin = entries + unnamed;
  SortEntry* end = entries + count;
  k.shared = common;
  // A control unit among the shared units is in every path.
  if (first && common > frontUnits && keyUnits(k, *first) < common)
    for (SortEntry* e = begin; e != end; ++e) e->item |= entryControl;
  if (named <= static_cast<size_t>(shortRun)) {
    sortByCompare(k, begin, end);
  } else if (common + keyWindow <= frontUnits) {
    // The first window's units are the front's; minStop and maxStop stay below frontUnits only
    // for paths that end or meet a control unit there.
    std::memcpy(k.ascii, k.front + common, sizeof k.ascii);
    std::memcpy(k.wide, k.frontWide + common, sizeof k.wide);
    chooseKeys(k, std::clamp<int64_t>(minStop - common, 0, keyWindow));
    if (maxStop > common) sortGathered(k, begin, end, common);
    else sortByCompare(k, begin, end);
  } else {
    sortByKeys(k, begin, end, common);
  }
  objCall<kernelPoolFree>(list->pool, keys);
  // Records move along the cycles of the order: entry k names the record that goes to k.
  for (size_t k = 0; k < count; ++k) {
    if (entries[k].item == entryPlaced || static_cast<size_t>(indexOf(entries[k])) == k) continue;
    const AFElementRecord held = list->items[k];
    size_t to = k;
    for (;;) {
      const size_t from = static_cast<size_t>(indexOf(entries[to]));
      entries[to].item = entryPlaced;
      if (from == k) {
        list->items[to] = held;
        break;
      }
      list->items[to] = list->items[from];
      to = from;
    }
  }
  objCall<kernelPoolFree>(list->pool, entries);
}

int32_t ParseWideInt(const char16_t* digits, int64_t count) {
  // Checked here first: the converter's answer for a number past the i32 range is its own.
  int64_t value = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (digits[i] < u'0' || digits[i] > u'9') return -1;
    value = value * 10 + (digits[i] - u'0');
    if (value > INT32_MAX) return -1;
  }
  int32_t number = 0;
  uint64_t aux = 0;
  if (count <= 0 || textToNumber(digits, static_cast<uint64_t>(count), 1, &aux, &number) != 0)
    return -1;
  return number;
}

// ---- GUID forms ------------------------------------------------------------------------------

namespace {

// '0' takes any hexadecimal digit; the digits of the GUID are the '0's not followed by 'x'.
constexpr const char16_t* guidForms[] = {
    u"00000000000000000000000000000000",
    u"00000000-0000-0000-0000-000000000000",
    u"{00000000-0000-0000-0000-000000000000}",
    u"(00000000-0000-0000-0000-000000000000)",
    u"{0x00000000,0x0000,0x0000,{0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}}",
};

// The ASCII form of a hexadecimal digit; full-width digits and letters fold to ASCII. Digits of
// other scripts stay as they are (no id of the server holds them).
char16_t asciiHexDigit(char16_t u) {
  if (u >= 0xFF10 && u <= 0xFF19) return static_cast<char16_t>(u'0' + (u - 0xFF10));
  if (u >= 0xFF21 && u <= 0xFF26) return static_cast<char16_t>(u'A' + (u - 0xFF21));
  if (u >= 0xFF41 && u <= 0xFF46) return static_cast<char16_t>(u'a' + (u - 0xFF41));
  return u;
}

bool matchesForm(const char16_t* text, int64_t length, const char16_t* form) {
  if (length != wideLength(form)) return false;
  for (int64_t i = 0; i < length; ++i) {
    if (form[i] == u'0' ? !isHexDigitChar(text[i]) : text[i] != form[i]) return false;
  }
  return true;
}

}  // namespace

int NormalizeGuidText(const char16_t* text, char16_t* dashed) {
  if (!text) return 0;
  const int64_t length = wideLength(text);
  for (const char16_t* form : guidForms) {
    if (!matchesForm(text, length, form)) continue;
    int64_t at = 0;
    for (int64_t i = 0; i < length; ++i) {
      if (form[i] != u'0' || form[i + 1] == u'x') continue;
      if (at == 8 || at == 13 || at == 18 || at == 23) dashed[at++] = u'-';
      dashed[at++] = asciiHexDigit(text[i]);
    }
    dashed[at] = 0;
    return 1;
  }
  return 0;
}

// ---- warnings --------------------------------------------------------------------------------

void bridgeWarning(const char16_t* format, ...) {
  char16_t line[bridgeStatusUnits + 1];
  uint64_t units = 0;
  va_list args;
  va_start(args, format);
  formatTextV(nullptr, format, static_cast<uint64_t>(wideLength(format)), line,
              bridgeStatusUnits, &units, args);
  va_end(args);
  units = std::min<uint64_t>(units, bridgeStatusUnits);
  // Into the session's encoding through its transcoder; without one, each unit's low byte.
  char text[4 * bridgeStatusUnits + 1];
  size_t written = 0;
  HostTranscoder* toSession = nullptr;
  if (const auto* session = contextWord<const uint8_t*>(ctxSessionEncoding))
    std::memcpy(&toSession, session + wideToSessionOffset, sizeof toSession);
  ConversionState state{{conversionStateTag}};
  const uint32_t rc = toSession ? objCall<transcoderConvert>(toSession, line, units * 2, text,
                                                             sizeof text - 1, &written, &state)
                                : 1u;
  if (rc != 0 && written == 0) {
    for (uint64_t i = 0; i < units; ++i) text[i] = line[i] > 255 ? '?' : static_cast<char>(line[i]);
    written = units;
  }
  text[written] = 0;
  hostCall<hostLog>("%2z%s", text);
}

// ---- paths and filters ----------------------------------------------------------------------

char16_t* PathRootText(AFCONNECTION* c) {
  return heapPathText(c, u"\\\\", c->serverName, c->databaseName, u"\\");
}

char16_t* EscapeColons(AFCONNECTION* c, const char16_t* value, uint32_t* rc) {
  *rc = 0;
  if (!value) return nullptr;
  char flag[9] = {};
  int32_t length = 0;
  bool escape = true;
  if (hostCall<hostGetEnv>("ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS", 32, flag, 8, &length) == 0) {
    length = std::clamp(length, 0, 8);
    escape = !(length == 3 && equalIgnoringCase(flag, 3, "YES", 3));
  }
  const int64_t n = wideLength(value);
  auto* out = static_cast<char16_t*>(heapAlloc(c, sizeof(char16_t) * (2 * n + 1)));
  if (!out) {
    *rc = afStatusNoMemory;
    return nullptr;
  }
  int64_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (escape && value[i] == u':' && (i == 0 || value[i - 1] != u'\\')) out[at++] = u'\\';
    out[at++] = value[i];
  }
  out[at] = 0;
  return out;
}
