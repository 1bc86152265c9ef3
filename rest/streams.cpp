// The value streams of the web bridges: value objects read into pages of value records, the
// cursor's heap texts, the page growth and release, one stream page fetched and read, what
// a full page keeps under the bridge's paging, and summary replies read into a page per type.
#include "rest/streams.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "frame/civil.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "rest/json.h"
#include "rest/web.h"

// The texts of a page: blocks in the heap, newest first, each text at its own length. A new
// page reuses the blocks of the one before: heap memory given back and taken again costs a
// page fault for every page of it.
struct ValueTextBlock {
  ValueTextBlock* next;   // the block filled before this one; in spares, the next spare
  ValueTextBlock* spare;  // the newest block only: emptied blocks waiting to be filled
  int64_t used;           // units taken
  int64_t room;           // units the block holds after its header
  int64_t chained;        // room of this block and of those filled before it
  char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

constexpr int64_t pathUnits = 127;  // room of one item or member path
constexpr int64_t typeUnits = 127;  // room of a summary item's Type

// ---- value objects --------------------------------------------------------------------------

constexpr int64_t textBlockUnits = 16384;  // a block's room unless one text needs more
// Past this, a page of many values takes blocks of largeTextBlockUnits; a PI page of 3,000
// values stays below it.
constexpr int64_t largeTextsFrom = 16 * textBlockUnits;

// A copy of at most max units of text (NULL: none) among the cursor's texts, *units its
// length; "" for an empty text, NULL when the heap has no room.
const char16_t* keepText(WebConnection* c, ValueCursor* cursor, const char16_t* text,
                         int64_t max, int64_t* units = nullptr) {
  if (units) *units = 0;
  if (!text || !*text) return u"";
  const int64_t n = boundedUnits(text, max);
  ValueTextBlock* block = cursor->texts;
  if (!block || block->room - block->used < n + 1) {
    ValueTextBlock* spares = block ? block->spare : nullptr;
    ValueTextBlock* fresh = spares;
    if (fresh && fresh->room >= n + 1) {
      spares = fresh->next;
    } else {
      const int64_t least =
          block && block->chained >= largeTextsFrom ? largeTextBlockUnits : textBlockUnits;
      const int64_t room = n + 1 > least ? n + 1 : least;
      // Texts need no zero fill: each is written whole with its NUL.
      fresh = static_cast<ValueTextBlock*>(objCall<kernelPoolAlloc>(
          c->heap, sizeof(ValueTextBlock) + static_cast<size_t>(room) * 2, 0u));
      if (!fresh) return nullptr;
      fresh->room = room;
    }
    if (block) block->spare = nullptr;
    fresh->next = block;
    fresh->spare = spares;
    fresh->used = 0;
    fresh->chained = fresh->room + (block ? block->chained : 0);
    cursor->texts = block = fresh;
  }
  char16_t* out = block->units() + block->used;
  std::memcpy(out, text, static_cast<size_t>(n) * 2);
  out[n] = 0;
  block->used += n + 1;
  if (units) *units = n;
  return out;
}

// A page appended to from its first record gives up its earlier texts; their blocks are kept
// for the new ones, the newest first in line.
void startTexts(ValueCursor* cursor, int32_t count) {
  ValueTextBlock* block = cursor->texts;
  if (count != 0 || !block) return;
  ValueTextBlock* spares = block->spare;
  for (ValueTextBlock* older = block->next; older;) {
    ValueTextBlock* next = older->next;
    older->next = spares;
    spares = older;
    older = next;
  }
  block->next = nullptr;
  block->spare = spares;
  block->used = 0;
  block->chained = block->room;
}

// How reading one value object ended.
enum class ValueRead { ok, missing, noMemory, noTime };

// Units of a time that is no time kept for its message.
constexpr int64_t badTimeUnits = 100;

// The members a value object is read from; a summary item's Type last, outside the member
// format.
enum ValueMember : uint32_t {
  memberTimestamp,
  memberValue,
  memberValueName,
  memberGood,
  memberQuestionable,
  memberSubstituted,
  memberAnnotated,
  memberValueErrors,
  memberType,
  valueMemberCount
};
inline constexpr uint32_t dataMemberCount = memberType;  // a data value has no Type

// The member paths of a value object inside one member format, read once for every value.
struct ValueMemberPaths {
  char16_t texts[valueMemberCount][pathUnits + 1];
  JsonCompiledPath paths[valueMemberCount];

  explicit ValueMemberPaths(const char16_t* memberFormat) {
    static constexpr const char16_t* members[valueMemberCount] = {
        u"{Timestamp}",    u"{Value}",       u"{Value{Name}}", u"{Good}",
        u"{Questionable}", u"{Substituted}", u"{Annotated}",   u"{Value{Errors[0]}}",
        u"{Type}"};
    for (uint32_t i = 0; i < valueMemberCount; ++i) {
      formatText(texts[i], pathUnits, i == memberType ? u"%s" : memberFormat, members[i]);
      jsonCompilePath(texts[i], &paths[i]);
    }
  }
  ValueMemberPaths(const ValueMemberPaths&) = delete;
};

// What each member path finds in one value object; NULL none.
struct ValueMembers {
  JsonNode* nodes[valueMemberCount];
  JsonNode* operator[](ValueMember m) const { return nodes[m]; }
};

ValueMembers findMembers(JsonNode* item, const ValueMemberPaths& paths) {
  ValueMembers found{};
  for (uint32_t i = 0; i < valueMemberCount; ++i)
    found.nodes[i] = jsonCompiledMember(item, paths.paths[i]);
  return found;
}

// What the getters read from a found node with an empty path, without their path walk.
bool booleanOf(const JsonNode* node, uint32_t* value) {
  if (!node || node->type != JSON_BOOLEAN) return false;
  *value = node->value.boolean ? 1 : 0;
  return true;
}
bool numberOf(const JsonNode* node, double* value) {
  if (!node) return false;
  if (node->type == JSON_DOUBLE)
    *value = node->value.number;
  else if (node->type == JSON_INTEGER)
    *value = static_cast<double>(node->value.integer);
  else
    return false;
  return true;
}

// The string of node (a JSON null reads as ""), kept among the page's texts; false when node
// is no string or null.
bool keepString(WebConnection* c, ValueCursor* cursor, JsonNode* node, int64_t max,
                const char16_t** slot, bool* noMemory, int64_t* units = nullptr) {
  if (!node || (node->type != JSON_STRING && node->type != JSON_NULL)) return false;
  *slot = keepText(c, cursor, node->type == JSON_STRING ? node->value.text : nullptr, max, units);
  if (!*slot) {
    *slot = u"";
    *noMemory = true;
  }
  return true;
}

// The flags of a value object; false when a required one is missing, *why then the trace
// line of it (its one %s the routine's name).
bool readFlags(const ValueMembers& members, WebValueRecord* record, const char** why) {
  if (!booleanOf(members[memberGood], &record->good)) {
    *why = "%s: Cannot find AF Value Good:";
    return false;
  }
  if (!booleanOf(members[memberQuestionable], &record->questionable)) {
    *why = "%s: Cannot find AF Value Questionable:";
    return false;
  }
  if (!booleanOf(members[memberSubstituted], &record->substituted)) {
    *why = "%s: Cannot find AF Value Substituted:";
    return false;
  }
  if (!booleanOf(members[memberAnnotated], &record->annotated))
    record->annotated = 0;
  return true;
}

// The time of a value object into record, its other members emptied. A Timestamp that is no
// time (or too long to be one) is ValueRead::noTime, its text in badTime. times: as
// readServerTime's cache.
ValueRead readTimestamp(WebConnection* c, ValueCursor* cursor, const ValueMembers& members,
                        uint32_t gmt, WebValueRecord* record, const char** why, bool* noMemory,
                        char16_t* badTime, ServerTimeCache* times) {
  record->text = u"";
  record->stateName = u"";
  record->rawTimestamp = u"";
  record->failed = 0;
  int64_t units = 0;
  JsonNode* stamp = members[memberTimestamp];
  if (!keepString(c, cursor, stamp, rawTimeUnits, &record->rawTimestamp, noMemory, &units)) {
    *why = "%s: Cannot find PI Point Timestamp";
    return ValueRead::missing;
  }
  const bool whole = stamp->type != JSON_STRING || wideLength(stamp->value.text) == units;
  record->number = hostMissingValue();
  if (!whole || !readServerTime(record->rawTimestamp, units, gmt, &record->datetime, times)) {
    copyTextBounded(stamp->type == JSON_STRING ? stamp->value.text : u"", badTime, badTimeUnits);
    return ValueRead::noTime;
  }
  return ValueRead::ok;
}

// One value object into record, its texts among the cursor's; *why as readFlags gives it,
// badTime and times as readTimestamp.
ValueRead readValueObject(WebConnection* c, ValueCursor* cursor, const ValueMembers& members,
                          uint32_t gmt, WebValueRecord* record, const char** why,
                          char16_t* badTime, ServerTimeCache* times = nullptr) {
  bool noMemory = false;
  const ValueRead time =
      readTimestamp(c, cursor, members, gmt, record, why, &noMemory, badTime, times);
  if (time != ValueRead::ok) return time;
  JsonNode* value = members[memberValue];
  if (!numberOf(value, &record->number)) {
    record->number = hostMissingValue();
    if (!keepString(c, cursor, value, valueTextUnits, &record->text, &noMemory) &&
        !keepString(c, cursor, members[memberValueName], stateNameUnits - 1, &record->stateName,
                    &noMemory)) {
      *why = "%s: Cannot find AFValue Value:";
      return ValueRead::missing;
    }
  }
  if (!readFlags(members, record, why)) return ValueRead::missing;
  return noMemory ? ValueRead::noMemory : ValueRead::ok;
}

// One summary item's value object (its {Value}, paths inside "{Value%s}") into record.
// A value that is no number is a digital state or the server's error: its text goes where a
// bad value's reason is read.
ValueRead readSummaryValue(WebConnection* c, ValueCursor* cursor, const ValueMembers& members,
                           uint32_t gmt, WebValueRecord* record, const char** why,
                           char16_t* badTime) {
  bool noMemory = false;
  const ValueRead time =
      readTimestamp(c, cursor, members, gmt, record, why, &noMemory, badTime, nullptr);
  if (time != ValueRead::ok) return time;
  constexpr int64_t stateRoom = stateNameUnits - 1;
  JsonNode* value = members[memberValue];
  if (!numberOf(value, &record->number)) {
    record->number = hostMissingValue();
    if (!keepString(c, cursor, value, stateRoom, &record->stateName, &noMemory) &&
        !keepString(c, cursor, members[memberValueErrors], stateRoom, &record->stateName,
                    &noMemory) &&
        !keepString(c, cursor, members[memberValueName], stateRoom, &record->stateName,
                    &noMemory)) {
      *why = "%s: Cannot find AFValue Value:";
      return ValueRead::missing;
    }
  }
  if (!readFlags(members, record, why)) return ValueRead::missing;
  return noMemory ? ValueRead::noMemory : ValueRead::ok;
}

// How the reading of a reply's values ended, traced once it is over.
enum class ReadEnd {
  running, noItem, noType, missing, recordsFull, textsFull, failed, noTime, notList
};

// The trace line of an end under routine; *why for a missing member.
void traceEnd(const char* routine, ReadEnd end, const char* why) {
  switch (end) {
    case ReadEnd::noItem:
      bridgeTrace("%s: Cannot find value element, assuming no more nodes exist", routine);
      break;
    case ReadEnd::noType:
      bridgeTrace("%s: Cannot find PICOMP_SUMMARY Type", routine);
      break;
    case ReadEnd::missing:
      bridgeTrace(why, routine);
      break;
    case ReadEnd::recordsFull:
      bridgeTrace("%s: cannot allocate %d bytes for PI Point information", routine,
                  static_cast<int>(sizeof(WebValueRecord) * valuePageGrowth));
      break;
    case ReadEnd::textsFull:
      bridgeTrace("%s: cannot allocate %d bytes for PI Point information", routine,
                  static_cast<int>(textBlockUnits * 2));
      break;
    default:
      break;
  }
}

// The value objects of one reply, taken one item at a time into a page.
struct DataValueReading {
  WebConnection* c;
  uint32_t gmt;
  WebValueRecord** page;
  int32_t* count;
  ValueCursor* cursor;
  const ValueMemberPaths& paths;
  uint32_t rc = 0;
  ReadEnd end = ReadEnd::running;
  const char* why = nullptr;
  bool streamed = false;  // an element came while the reply was parsed
  ValueMembers found{};   // the streamed element's members, as the parse found them
  char16_t badTime[badTimeUnits + 1] = {};  // ReadEnd::noTime: the text
  ServerTimeCache times{};                  // the minute of the last value's time
};

// The reader that hands over each element of a reply's Items with its members found.
JsonItemReader memberReader(uint32_t (*take)(void*, JsonNode*), void* context,
                            const ValueMemberPaths& paths, uint32_t count, ValueMembers& found) {
  JsonItemReader items{take, context};
  items.paths = paths.paths;
  items.pathCount = count;
  items.found = found.nodes;
  return items;
}

// One item (NULL: the items are over) with its members, found in it when members is NULL;
// false once the reading has ended.
bool takeDataValue(DataValueReading& r, JsonNode* item, const ValueMembers* members = nullptr) {
  if (growValuePage(r.c, r.page, *r.count + 1, &r.cursor->capacity, valuePageGrowth) != 0) {
    r.end = ReadEnd::recordsFull;
    r.rc = restStatusNoMemory;
    return false;
  }
  if (!item) {
    r.end = ReadEnd::noItem;
    return false;
  }
  const ValueRead read =
      readValueObject(r.c, r.cursor, members ? *members : findMembers(item, r.paths), r.gmt,
                      &(*r.page)[*r.count], &r.why, r.badTime, &r.times);
  if (read == ValueRead::noMemory) {
    r.end = ReadEnd::textsFull;
    r.rc = restStatusNoMemory;
    return false;
  }
  // An item without the members of a value, or with a time that is no time, is no value:
  // ending the page there would deliver the values before it as if they were all.
  if (read != ValueRead::ok) {
    r.end = read == ValueRead::noTime ? ReadEnd::noTime : ReadEnd::missing;
    r.rc = read == ValueRead::noTime ? restStatusBadValue : restStatusNotPresent;
    return false;
  }
  ++*r.count;
  return true;
}

uint32_t takeStreamedValue(void* context, JsonNode* element) {
  auto& reading = *static_cast<DataValueReading*>(context);
  reading.streamed = true;
  return takeDataValue(reading, element, &reading.found) ? 0 : 1;
}

// What a reply's root holds where its items go: a list of items, an empty list (also an empty
// root), one item that is the root itself, or Items that are no list.
enum class ReplyItems { list, empty, one, notList };
ReplyItems replyItems(JsonNode* document, const char16_t* itemFormat, JsonNode** first) {
  char16_t path[pathUnits + 1];
  formatText(path, pathUnits, itemFormat, u"{Items}");
  JsonNode* items = nullptr;
  *first = nullptr;
  if (jsonFindNode(document, path, &items) == 0) {
    if (items->type == JSON_EMPTY_ARRAY) return ReplyItems::empty;
    if (items->type != JSON_ARRAY) return ReplyItems::notList;
    *first = items->value.child;
    return ReplyItems::list;
  }
  if (!document || document->type != JSON_OBJECT) return ReplyItems::empty;
  *first = document;
  return ReplyItems::one;
}

// The value objects of a tree into the reading: Items of another type fail it.
void readDataValues(DataValueReading& r, JsonNode* document, const char16_t* itemFormat) {
  JsonNode* item = nullptr;
  const ReplyItems shape = replyItems(document, itemFormat, &item);
  if (shape == ReplyItems::notList) {
    r.end = ReadEnd::notList;
    r.rc = restStatusBadListPage;
    return;
  }
  if (shape == ReplyItems::one) {
    takeDataValue(r, item);  // a single-value reply
    return;
  }
  if (shape == ReplyItems::empty) {
    r.end = ReadEnd::noItem;  // no value, rather than a value without its time
    return;
  }
  // Item i + 1 follows item i in its array.
  while (takeDataValue(r, item)) item = item->next;
}

// The message of a reading that failed, the caller's texts for its own failures.
void writeReadFailure(BridgeStatus status, ReadEnd end, uint32_t rc, const char16_t* badTime,
                      const StreamFailureTexts& texts) {
  if (end == ReadEnd::noTime)
    setErrorMessage(status, textNoTime, badTime);
  else if (end == ReadEnd::notList)
    setErrorMessage(status, textItemsNotList);
  else if (end == ReadEnd::missing || end == ReadEnd::noType)
    setErrorMessage(status, textValueMembersMissing);
  else
    setErrorMessage(status, rc == restStatusNoMemory ? texts.noMemory : texts.parse);
}

// The summary items of one reply, taken one at a time into their type's page.
struct SummaryReading {
  WebConnection* c;
  uint32_t gmt;
  const SummaryPages& pages;
  const StreamFailureTexts& texts;
  BridgeStatus status;
  const ValueMemberPaths& paths;
  bool appendedNow;  // false: `appended` runs once the reply is read
  uint32_t rc = 0;
  ReadEnd end = ReadEnd::running;
  const char* why = nullptr;
  bool streamed = false;  // an element came while the reply was parsed
  ValueMembers found{};   // the streamed element's members, as the parse found them
  char16_t badTime[badTimeUnits + 1] = {};  // ReadEnd::noTime: the text
};

// One item (NULL: the items are over) with its members, found in it when members is NULL.
bool takeSummary(SummaryReading& r, JsonNode* item, const ValueMembers* members = nullptr) {
  if (!item) {
    r.end = ReadEnd::noItem;
    return false;
  }
  const ValueMembers found = members ? *members : findMembers(item, r.paths);
  // An item without its Type, or a value without its members, is no summary: ending there
  // would deliver the summaries before it as if they were all.
  const char16_t* type = nullptr;
  if (jsonGetStringRef(found[memberType], u"", &type) != 0) {
    r.end = ReadEnd::noType;
    r.rc = restStatusNotPresent;
    writeReadFailure(r.status, r.end, r.rc, nullptr, r.texts);
    return false;
  }
  const int32_t place = summaryTypeIndex(type ? type : u"");
  if (place < 0) {
    setErrorMessage(r.status, r.texts.parse);
    r.rc = restStatusNotPresent;
    r.end = ReadEnd::failed;
    return false;
  }
  ValueCursor* cursor = r.pages.cursors[place];
  if (!cursor) return true;
  auto* page = static_cast<WebValueRecord*>(*r.pages.pages[place]);
  if (growValuePage(r.c, &page, cursor->count + 1, &cursor->capacity, valuePageGrowth) != 0) {
    setErrorMessage(r.status, r.texts.noMemory);
    r.rc = restStatusNoMemory;
    r.end = ReadEnd::recordsFull;
    return false;
  }
  *r.pages.pages[place] = page;
  WebValueRecord* record = &page[cursor->count];
  const ValueRead read = readSummaryValue(r.c, cursor, found, r.gmt, record, &r.why, r.badTime);
  if (read == ValueRead::noMemory) {
    setErrorMessage(r.status, r.texts.noMemory);
    r.rc = restStatusNoMemory;
    r.end = ReadEnd::textsFull;
    return false;
  }
  if (read != ValueRead::ok) {
    r.end = read == ValueRead::noTime ? ReadEnd::noTime : ReadEnd::missing;
    r.rc = read == ValueRead::noTime ? restStatusBadValue : restStatusNotPresent;
    writeReadFailure(r.status, r.end, r.rc, r.badTime, r.texts);
    return false;
  }
  ++cursor->count;
  if (r.appendedNow && r.pages.appended)
    r.pages.appended(r.pages.context, place, *record, cursor->count);
  return true;
}

uint32_t takeStreamedSummary(void* context, JsonNode* element) {
  auto& reading = *static_cast<SummaryReading*>(context);
  reading.streamed = true;
  return takeSummary(reading, element, &reading.found) ? 0 : 1;
}

}  // namespace

// ---- cursors --------------------------------------------------------------------------------

ValueCursor* newCursor(WebConnection* c, uint32_t state) {
  auto* cursor = static_cast<ValueCursor*>(heapAlloc(c, sizeof(ValueCursor)));
  if (cursor) cursor->state = state;
  return cursor;
}

void replaceText(WebConnection* c, char16_t** slot, const char16_t* text) {
  heapFree(c, *slot);
  *slot = text ? heapTextDup(c, text) : nullptr;
}

// ---- pages ----------------------------------------------------------------------------------

bool isMissingNumber(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

uint32_t growValuePage(WebConnection* c, WebValueRecord** page, int32_t needed,
                       int32_t* capacity, int32_t growth) {
  if (needed <= *capacity && *page) return 0;
  int32_t room = *capacity;
  while (room < needed) room += growth;
  return growArray(c->heap, page, capacity, room);
}

void releaseValueTexts(WebConnection* c, ValueCursor* cursor) {
  ValueTextBlock* spares = cursor->texts ? cursor->texts->spare : nullptr;
  for (ValueTextBlock* list : {cursor->texts, spares})
    for (ValueTextBlock* block = list; block;) {
      ValueTextBlock* next = block->next;
      heapFree(c, block);
      block = next;
    }
  cursor->texts = nullptr;
}

void releaseValuePage(WebConnection* c, void** page, void** cursor) {
  heapFree(c, *page);
  *page = nullptr;
  if (auto* v = static_cast<ValueCursor*>(*cursor)) {
    releaseValueTexts(c, v);
    heapFree(c, v->windowStart);
    heapFree(c, v->windowEnd);
    heapFree(c, v->nextStart);
    heapFree(c, v);
  }
  *cursor = nullptr;
}

void restartValueTexts(WebConnection*, ValueCursor* cursor) { startTexts(cursor, 0); }

const char16_t* keepValueText(WebConnection* c, ValueCursor* cursor, const char16_t* text) {
  return keepText(c, cursor, text, INT64_MAX);
}

// ---- value objects --------------------------------------------------------------------------

uint32_t ParseDataValues(WebConnection* c, JsonNode* document, uint32_t gmt,
                         WebValueRecord** page, int32_t* count, ValueCursor* cursor,
                         const char16_t* itemFormat, const char16_t* memberFormat) {
  bridgeTrace("ParseDataValues: Enter");
  startTexts(cursor, *count);
  const ValueMemberPaths paths(memberFormat);
  DataValueReading reading{c, gmt, page, count, cursor, paths};
  readDataValues(reading, document, itemFormat);
  traceEnd("ParseDataValues", reading.end, reading.why);
  bridgeTrace("ParseDataValues: Exit, status=0x%x", reading.rc);
  return reading.rc;
}

uint32_t ParseSnapShotValue(WebConnection* c, JsonNode* document, uint32_t gmt,
                            WebValueRecord** page, int32_t* count, ValueCursor* cursor,
                            const char16_t* memberFormat) {
  bridgeTrace("ParseSnapShotValue: Enter");
  startTexts(cursor, *count);
  uint32_t rc = 0;
  if (growValuePage(c, page, *count + 1, &cursor->capacity, 1) != 0) {
    bridgeTrace("ParseSnapShotValue: cannot allocate %d bytes for PI Point information",
                static_cast<int>(sizeof(WebValueRecord)));
    rc = restStatusNoMemory;
  } else {
    const char* why = nullptr;
    char16_t badTime[badTimeUnits + 1];
    const ValueMemberPaths paths(memberFormat);
    const ValueRead read = readValueObject(c, cursor, findMembers(document, paths), gmt,
                                           &(*page)[*count], &why, badTime);
    if (read == ValueRead::ok) ++*count;
    // A snapshot without its members, or at no time, is no value: not an empty point.
    if (read == ValueRead::missing) {
      bridgeTrace(why, "ParseSnapShotValue");
      rc = restStatusNotPresent;
    }
    if (read == ValueRead::noTime) rc = restStatusBadValue;
    if (read == ValueRead::noMemory) {
      bridgeTrace("ParseSnapShotValue: cannot allocate %d bytes for PI Point information",
                  static_cast<int>(textBlockUnits * 2));
      rc = restStatusNoMemory;
    }
  }
  bridgeTrace("ParseSnapShotValue: Exit, status=0x%x", rc);
  return rc;
}

uint32_t AppendFailedValue(WebConnection* c, const char16_t* text, WebValueRecord** page,
                           int32_t* count, ValueCursor* cursor) {
  startTexts(cursor, *count);
  if (growValuePage(c, page, *count + 1, &cursor->capacity, valuePageGrowth) != 0)
    return restStatusNoMemory;
  const char16_t* kept = keepText(c, cursor, text, stateNameUnits - 1);
  if (!kept) return restStatusNoMemory;
  WebValueRecord& record = (*page)[(*count)++];
  record = WebValueRecord{};
  record.datetime = hostMissingValue();
  record.number = hostMissingValue();
  record.text = u"";
  record.rawTimestamp = u"";
  record.stateName = kept;
  record.failed = 1;
  return 0;
}

// ---- stream pages -----------------------------------------------------------------------------

uint32_t readStreamPage(WebConnection* c, const char16_t* url, const char* routine, uint32_t gmt,
                        WebValueRecord** page, ValueCursor* cursor, int32_t* count,
                        const StreamFailureTexts& texts, BridgeStatus status) {
  *count = 0;
  // The values are read as the reply is parsed, so a long page is never held as a tree; what
  // the reading traces waits until the reply has been read, where the tree's reading traced.
  startTexts(cursor, 0);
  const ValueMemberPaths paths(u"%s");
  DataValueReading reading{c, gmt, page, count, cursor, paths};
  const JsonItemReader items =
      memberReader(&takeStreamedValue, &reading, paths, dataMemberCount, reading.found);
  JsonNode* document = nullptr;
  uint32_t rc = connectionGetItemsTraced(c, url, items, &document, routine, status);
  if (rc != 0) {
    *count = 0;  // a reply that is no JSON has no values, even those read before the fault
    return rc;
  }
  bridgeTrace("ParseDataValues: Enter");
  if (!reading.streamed)
    readDataValues(reading, document, u"%s");
  else if (reading.end == ReadEnd::running)
    takeDataValue(reading, nullptr);
  traceEnd("ParseDataValues", reading.end, reading.why);
  rc = reading.rc;
  bridgeTrace("ParseDataValues: Exit, status=0x%x", rc);
  jsonFree(document);
  if (rc != 0) writeReadFailure(status, reading.end, rc, reading.badTime, texts);
  return rc;
}

bool timeTextPast(const char16_t* text, bool backward, char16_t out[rawTimeUnits + 1]) {
  const double utc = parseIsoDateTime(text, 1);
  if (isMissingNumber(utc)) return false;
  const double fromEpoch = utc - 315619200.0;  // host datetimes count from 1960
  int64_t ms = static_cast<int64_t>(std::floor(fromEpoch * 1000.0));
  ms = backward ? ms - 1 : ms + 1;
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t inDay = ms - days * 86400000;
  const CivilDate date = civilFromDays(days);
  const int64_t y = date.year, m = date.month, d = date.day;
  char16_t digits[rawTimeUnits + 1];
  formatText(digits, rawTimeUnits, u"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(y),
             static_cast<int>(m), static_cast<int>(d), static_cast<int>(inDay / 3600000),
             static_cast<int>(inDay / 60000 % 60), static_cast<int>(inDay / 1000 % 60),
             static_cast<int>(inDay % 1000));
  copyTextBounded(digits, out, rawTimeUnits);
  return true;
}

// ---- summaries --------------------------------------------------------------------------------

int32_t summaryTypeIndex(const char16_t* type) {
  const int64_t length = wideLength(type);
  for (int32_t i = 0; i < summaryTypeCount; ++i)
    if (wideEqualIgnoringCase(type, length, summaryTypeNames[i].type,
                              wideLength(summaryTypeNames[i].type)))
      return i;
  return -1;
}

const char16_t* summaryTypeText(uint32_t summaryTypes) {
  if (summaryTypes == 0) return u"None";
  if (summaryTypes == SUMMARY_TYPE_ALL_FOR_NON_NUMERIC) return u"AllForNonNumeric";
  if (summaryTypes == SUMMARY_TYPE_ALL) return u"All";
  for (const SummaryTypeName& t : summaryTypeNames)
    if (t.bit == summaryTypes) return t.type;
  return summaryTypeNames[0].type;
}

const char16_t* calculationBasisText(uint32_t basis) {
  static constexpr const char16_t* bases[] = {
      u"TimeWeighted",           u"EventWeighted",
      u"TimeWeightedContinuous", u"TimeWeightedDiscrete",
      u"EventWeightedExcludeMostRecentEvent", u"EventWeightedExcludeEarliestEvent",
      u"EventWeightedIncludeBothEnds",
  };
  return basis < std::size(bases) ? bases[basis] : bases[0];
}

uint32_t ParseSummaryValues(WebConnection* c, JsonNode* document, uint32_t gmt,
                            const SummaryPages& pages, const StreamFailureTexts& texts,
                            BridgeStatus status) {
  bridgeTrace("ParseSummaryValues: Enter");
  const ValueMemberPaths paths(u"{Value%s}");
  SummaryReading reading{c, gmt, pages, texts, status, paths, true};
  for (ValueCursor* cursor : pages.cursors)
    if (cursor) startTexts(cursor, cursor->count);
  JsonNode* item = nullptr;
  const ReplyItems shape = replyItems(document, u"%s", &item);
  if (shape == ReplyItems::notList) {
    reading.end = ReadEnd::notList;
    reading.rc = restStatusBadListPage;
    writeReadFailure(status, reading.end, reading.rc, nullptr, texts);
  } else if (shape == ReplyItems::one) {
    takeSummary(reading, item);  // a reply that is one item
  } else {
    // Item i + 1 follows item i in the Items array.
    while (takeSummary(reading, item)) item = item->next;
  }
  traceEnd("ParseSummaryValues", reading.end, reading.why);
  bridgeTrace("ParseSummaryValues: Exit, status=0x%x", reading.rc);
  return reading.rc;
}

uint32_t readSummaryPage(WebConnection* c, const char16_t* url, const char* routine,
                         uint32_t gmt, const SummaryPages& pages,
                         const StreamFailureTexts& texts, BridgeStatus status) {
  // Read as the reply is parsed (see readStreamPage); `appended` sees the new records once
  // the reply has been read whole, type by type.
  int32_t before[summaryTypeCount] = {};
  for (int32_t i = 0; i < summaryTypeCount; ++i)
    if (ValueCursor* cursor = pages.cursors[i]) {
      startTexts(cursor, cursor->count);
      before[i] = cursor->count;
    }
  const ValueMemberPaths paths(u"{Value%s}");
  SummaryReading reading{c, gmt, pages, texts, status, paths, false};
  const JsonItemReader items =
      memberReader(&takeStreamedSummary, &reading, paths, valueMemberCount, reading.found);
  JsonNode* document = nullptr;
  uint32_t rc = connectionGetItemsTraced(c, url, items, &document, routine, status);
  if (rc != 0) {
    for (int32_t i = 0; i < summaryTypeCount; ++i)
      if (ValueCursor* cursor = pages.cursors[i]) cursor->count = before[i];
    return rc;
  }
  if (!reading.streamed) {
    // No item went by: the tree is whole.
    rc = ParseSummaryValues(c, document, gmt, pages, texts, status);
  } else {
    bridgeTrace("ParseSummaryValues: Enter");
    if (reading.end == ReadEnd::running) takeSummary(reading, nullptr);
    if (pages.appended)
      for (int32_t i = 0; i < summaryTypeCount; ++i)
        if (ValueCursor* cursor = pages.cursors[i])
          for (int32_t n = before[i]; n < cursor->count; ++n)
            pages.appended(pages.context, i,
                           static_cast<const WebValueRecord*>(*pages.pages[i])[n], n + 1);
    traceEnd("ParseSummaryValues", reading.end, reading.why);
    rc = reading.rc;
    bridgeTrace("ParseSummaryValues: Exit, status=0x%x", rc);
  }
  jsonFree(document);
  return rc;
}
