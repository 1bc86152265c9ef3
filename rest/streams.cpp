// The value streams of the web bridges: value objects read into pages of value records, the
// cursor's heap texts, the page growth and release, one stream page fetched and read, what
// a full page keeps under the bridge's paging, and summary replies read into a page per type.
#include "rest/streams.h"

#include <bit>
#include <iterator>

#include "frame/module.h"
#include "frame/unicase.h"
#include "rest/json.h"
#include "rest/web.h"

namespace {

constexpr int64_t pathUnits = 127;  // room of one item or member path
constexpr int64_t typeUnits = 127;  // room of a summary item's Type

// ---- value objects --------------------------------------------------------------------------

// The member paths of a value object inside one member format, read once for every value.
struct ValueMemberPaths {
  char16_t texts[7][pathUnits + 1];
  JsonCompiledPath timestamp, value, valueName, good, questionable, substituted, annotated;

  explicit ValueMemberPaths(const char16_t* memberFormat) {
    static constexpr const char16_t* members[7] = {u"{Timestamp}",    u"{Value}",
                                                   u"{Value{Name}}",  u"{Good}",
                                                   u"{Questionable}", u"{Substituted}",
                                                   u"{Annotated}"};
    JsonCompiledPath* compiled[7] = {&timestamp, &value,       &valueName, &good,
                                     &questionable, &substituted, &annotated};
    for (int i = 0; i < 7; ++i) {
      formatText(texts[i], pathUnits, memberFormat, members[i]);
      jsonCompilePath(texts[i], compiled[i]);
    }
  }
  ValueMemberPaths(const ValueMemberPaths&) = delete;
};

// The member's node, or NULL, for which every getter answers "not present".
JsonNode* memberOf(JsonNode* item, const JsonCompiledPath& path) {
  JsonNode* node = nullptr;
  return jsonFindCompiled(item, &path, &node) == 0 ? node : nullptr;
}

// One value object into record; false (traced under the routine's name) when a required
// member is missing.
bool readValueObject(JsonNode* item, const ValueMemberPaths& paths, uint32_t gmt,
                     WebValueRecord* record, const char* routine) {
  if (jsonGetStringCopy(memberOf(item, paths.timestamp), u"", record->rawTimestamp,
                        rawTimeUnits) != 0) {
    bridgeTrace("%s: Cannot find PI Point Timestamp", routine);
    return false;
  }
  record->datetime = parseIsoDateTime(record->rawTimestamp, gmt);
  record->number = hostMissingValue();
  record->text[0] = 0;
  record->stateName[0] = 0;
  record->failed = 0;
  JsonNode* value = memberOf(item, paths.value);
  if (jsonGetDouble(value, u"", &record->number) != 0) {
    record->number = hostMissingValue();
    if (jsonGetStringCopy(value, u"", record->text, valueTextUnits) != 0 &&
        jsonGetStringCopy(memberOf(item, paths.valueName), u"", record->stateName,
                          stateNameUnits - 1) != 0) {
      bridgeTrace("%s: Cannot find AFValue Value:", routine);
      return false;
    }
  }
  if (jsonGetBoolean(memberOf(item, paths.good), u"", &record->good) != 0) {
    bridgeTrace("%s: Cannot find AF Value Good:", routine);
    return false;
  }
  if (jsonGetBoolean(memberOf(item, paths.questionable), u"", &record->questionable) != 0) {
    bridgeTrace("%s: Cannot find AF Value Questionable:", routine);
    return false;
  }
  if (jsonGetBoolean(memberOf(item, paths.substituted), u"", &record->substituted) != 0) {
    bridgeTrace("%s: Cannot find AF Value Substituted:", routine);
    return false;
  }
  if (jsonGetBoolean(memberOf(item, paths.annotated), u"", &record->annotated) != 0)
    record->annotated = 0;
  return true;
}

// One summary item's value object ({Value}) into record; false (traced) when a required member
// is missing. A value that is no number is a digital state or the server's error: its text
// goes where a bad value's reason is read.
bool readSummaryValue(JsonNode* item, uint32_t gmt, WebValueRecord* record) {
  if (jsonGetStringCopy(item, u"{Value{Timestamp}}", record->rawTimestamp, rawTimeUnits) != 0) {
    bridgeTrace("ParseSummaryValues: Cannot find PI Point Timestamp");
    return false;
  }
  record->datetime = parseIsoDateTime(record->rawTimestamp, gmt);
  record->number = hostMissingValue();
  record->text[0] = 0;
  record->stateName[0] = 0;
  constexpr int64_t stateRoom = stateNameUnits - 1;
  if (jsonGetDouble(item, u"{Value{Value}}", &record->number) != 0) {
    record->number = hostMissingValue();
    if (jsonGetStringCopy(item, u"{Value{Value}}", record->stateName, stateRoom) != 0 &&
        jsonGetStringCopy(item, u"{Value{Value{Errors[0]}}}", record->stateName, stateRoom) != 0 &&
        jsonGetStringCopy(item, u"{Value{Value{Name}}}", record->stateName, stateRoom) != 0) {
      bridgeTrace("ParseSummaryValues: Cannot find AFValue Value:");
      return false;
    }
  }
  if (jsonGetBoolean(item, u"{Value{Good}}", &record->good) != 0) {
    bridgeTrace("ParseSummaryValues: Cannot find AF Value Good:");
    return false;
  }
  if (jsonGetBoolean(item, u"{Value{Questionable}}", &record->questionable) != 0) {
    bridgeTrace("ParseSummaryValues: Cannot find AF Value Questionable:");
    return false;
  }
  if (jsonGetBoolean(item, u"{Value{Substituted}}", &record->substituted) != 0) {
    bridgeTrace("ParseSummaryValues: Cannot find AF Value Substituted:");
    return false;
  }
  if (jsonGetBoolean(item, u"{Value{Annotated}}", &record->annotated) != 0) record->annotated = 0;
  return true;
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

void releaseValuePage(WebConnection* c, void** page, void** cursor) {
  heapFree(c, *page);
  *page = nullptr;
  if (auto* v = static_cast<ValueCursor*>(*cursor)) {
    heapFree(c, v->windowStart);
    heapFree(c, v->windowEnd);
    heapFree(c, v->nextStart);
    heapFree(c, v);
  }
  *cursor = nullptr;
}

// ---- value objects --------------------------------------------------------------------------

uint32_t ParseDataValues(WebConnection* c, JsonNode* document, uint32_t gmt,
                         WebValueRecord** page, int32_t* count, int32_t* capacity,
                         const char16_t* itemFormat, const char16_t* memberFormat) {
  bridgeTrace("ParseDataValues: Enter");
  char16_t itemPattern[pathUnits + 1], itemPath[pathUnits + 1];
  formatText(itemPattern, pathUnits, itemFormat, u"{Items[%d]}");
  const ValueMemberPaths paths(memberFormat);
  uint32_t rc = 0;
  JsonNode* previous = nullptr;
  for (int32_t i = 0;; ++i) {
    if (growValuePage(c, page, *count + 1, capacity, valuePageGrowth) != 0) {
      bridgeTrace("ParseDataValues: cannot allocate %d bytes for PI Point information",
                  static_cast<int>(sizeof(WebValueRecord) * valuePageGrowth));
      rc = restStatusNoMemory;
      break;
    }
    // Every pattern ends in the element index: item i + 1 follows item i in its array.
    JsonNode* item = nullptr;
    if (i == 0) {
      formatText(itemPath, pathUnits, itemPattern, i);
      if (jsonFindNode(document, itemPath, &item) != 0) item = document;  // a single-value reply
    } else {
      item = previous->next;
      if (!item) {
        bridgeTrace("ParseDataValues: Cannot find value element, assuming no more nodes exist");
        break;
      }
    }
    previous = item;
    if (!readValueObject(item, paths, gmt, &(*page)[*count], "ParseDataValues")) break;
    ++*count;
    if (item == document) break;
  }
  bridgeTrace("ParseDataValues: Exit, status=0x%x", rc);
  return rc;
}

uint32_t ParseSnapShotValue(WebConnection* c, JsonNode* document, uint32_t gmt,
                            WebValueRecord** page, int32_t* count, int32_t* capacity,
                            const char16_t* memberFormat) {
  bridgeTrace("ParseSnapShotValue: Enter");
  uint32_t rc = 0;
  if (growValuePage(c, page, *count + 1, capacity, 1) != 0) {
    bridgeTrace("ParseSnapShotValue: cannot allocate %d bytes for PI Point information",
                static_cast<int>(sizeof(WebValueRecord)));
    rc = restStatusNoMemory;
  } else if (readValueObject(document, ValueMemberPaths(memberFormat), gmt, &(*page)[*count],
                             "ParseSnapShotValue")) {
    ++*count;
  }
  bridgeTrace("ParseSnapShotValue: Exit, status=0x%x", rc);
  return rc;
}

uint32_t AppendFailedValue(WebConnection* c, const char16_t* text, WebValueRecord** page,
                           int32_t* count, int32_t* capacity) {
  if (growValuePage(c, page, *count + 1, capacity, valuePageGrowth) != 0) return restStatusNoMemory;
  WebValueRecord& record = (*page)[(*count)++];
  record = WebValueRecord{};
  record.datetime = hostMissingValue();
  record.number = hostMissingValue();
  record.failed = 1;
  copyTextBounded(text, record.stateName, stateNameUnits - 1);
  return 0;
}

// ---- stream pages -----------------------------------------------------------------------------

uint32_t readStreamPage(WebConnection* c, const char16_t* url, const char* routine, uint32_t gmt,
                        WebValueRecord** page, int32_t* capacity, int32_t* count,
                        const StreamFailureTexts& texts, BridgeStatus status) {
  *count = 0;
  JsonNode* document = nullptr;
  uint32_t rc = connectionGetTraced(c, url, &document, routine, status);
  if (rc != 0) return rc;
  rc = ParseDataValues(c, document, gmt, page, count, capacity, u"%s", u"%s");
  jsonFree(document);
  if (rc != 0) setErrorMessage(status, rc == restStatusNoMemory ? texts.noMemory : texts.parse);
  return rc;
}

int32_t keptOfFullPage(const WebValueRecord* page, int32_t count, const StreamPaging& paging) {
  if (!paging.dropsTrailingTimes || count != paging.pageValues || count == 0 ||
      isMissingNumber(page[count - 1].datetime))
    return count;
  const double last = page[count - 1].datetime;
  int32_t keep = count;
  while (keep > 0 && page[keep - 1].datetime == last) --keep;
  return keep;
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
  uint32_t rc = 0;
  for (int32_t i = 0;; ++i) {
    char16_t itemPath[pathUnits + 1];
    formatText(itemPath, pathUnits, u"{Items[%d]}", i);
    JsonNode* item = nullptr;
    if (jsonFindNode(document, itemPath, &item) != 0) {
      if (i > 0) {
        bridgeTrace(
            "ParseSummaryValues: Cannot find value element, assuming no more nodes exist");
        break;
      }
      item = document;
    }
    char16_t type[typeUnits + 1];
    if (jsonGetStringCopy(item, u"{Type}", type, typeUnits) != 0) {
      bridgeTrace("ParseSummaryValues: Cannot find PICOMP_SUMMARY Type");
      break;
    }
    const int32_t place = summaryTypeIndex(type);
    if (place < 0) {
      setErrorMessage(status, texts.parse);
      rc = restStatusNotPresent;
      break;
    }
    if (ValueCursor* cursor = pages.cursors[place]) {
      auto* page = static_cast<WebValueRecord*>(*pages.pages[place]);
      if (growValuePage(c, &page, cursor->count + 1, &cursor->capacity, valuePageGrowth) != 0) {
        bridgeTrace("ParseSummaryValues: cannot allocate %d bytes for PI Point information",
                    static_cast<int>(sizeof(WebValueRecord) * valuePageGrowth));
        setErrorMessage(status, texts.noMemory);
        rc = restStatusNoMemory;
        break;
      }
      *pages.pages[place] = page;
      WebValueRecord* record = &page[cursor->count];
      if (!readSummaryValue(item, gmt, record)) break;
      ++cursor->count;
      if (pages.appended) pages.appended(pages.context, place, *record, cursor->count);
    }
    if (item == document) break;
  }
  bridgeTrace("ParseSummaryValues: Exit, status=0x%x", rc);
  return rc;
}

uint32_t readSummaryPage(WebConnection* c, const char16_t* url, const char* routine,
                         uint32_t gmt, const SummaryPages& pages,
                         const StreamFailureTexts& texts, BridgeStatus status) {
  JsonNode* document = nullptr;
  uint32_t rc = connectionGetTraced(c, url, &document, routine, status);
  if (rc != 0) return rc;
  rc = ParseSummaryValues(c, document, gmt, pages, texts, status);
  jsonFree(document);
  return rc;
}
