// The value streams both web bridges read from /streams/: the value record of a page, the
// cursor over a page, the reading of value objects into a page, one stream page fetched and
// read, the paging of recorded values as a parameter (PI Web API caps a page at maxCount
// values; a bridge that walks a window page by page drops a full page's trailing values of
// one time, which the next page starts at), and summaries: their type and calculation-basis
// names and the reading of a summary reply into one page per type.
//
//   uint32_t rc = readStreamPage(c, url, "RecordedValues", gmt, &page, cursor,
//                                &count, status);
//   int32_t keep = keptOfFullPage(page, count, piRecordedPaging);
//   rc = readSummaryPage(c, url, "SummaryValues", gmt, pages, texts, status);
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bridgestatus.h"

struct JsonNode;
struct WebConnection;

inline constexpr size_t valueTextUnits = 1024;   // WebValueRecord::text, without the NUL
inline constexpr size_t rawTimeUnits = 63;       // WebValueRecord::rawTimestamp, without the NUL
inline constexpr size_t stateNameUnits = 976;    // WebValueRecord::stateName, the NUL included
inline constexpr int32_t valuePageGrowth = 1000; // records a page grows by

// One value of a page. Its texts lie in the page's texts (the cursor's), each at its own
// length and NUL-ended; NULL reads as an empty text.
struct WebValueRecord {
  double datetime;                 // host datetime of rawTimestamp (GMT or local)
  double number;                   // numeric value; the host missing value otherwise
  const char16_t* text;            // value given as a JSON string, at most valueTextUnits
  uint32_t good;                   // "Good" flag
  uint32_t questionable;           // "Questionable" flag
  uint32_t substituted;            // "Substituted" flag
  uint32_t annotated;              // "Annotated" flag; 0 when the reply has none
  const char16_t* rawTimestamp;    // the time text as the server sent it, at most rawTimeUnits
  const char16_t* stateName;       // digital state name, or a summary's text or error, at most
                                   // stateNameUnits - 1
  uint32_t failed;                 // 1: the server failed this value; stateName says why
  uint32_t readStatus;             // the AF reading: the status a row of this value answers (its
                                   // Good or Timestamp member missing or of another type); 0 none
};
static_assert(sizeof(WebValueRecord) == 64);

// The window of a query whose start or end is not given.
inline constexpr char16_t windowOpenStart[] = u"1970-01-01T00:00:01Z";
inline constexpr char16_t windowOpenEnd[] = u"9999-12-31T23:59:59Z";

// A record's text, "" for none.
inline const char16_t* recordText(const char16_t* text) { return text ? text : u""; }

// Blocks of the heap that hold the texts of one page's values.
struct ValueTextBlock;

enum ValueCursorState : uint32_t {
  CURSOR_RECORDED = 1,
  CURSOR_INTERPOLATED = 2,
  CURSOR_SNAPSHOT = 4,
  CURSOR_BATCH_SNAPSHOT = 8,  // one snapshot per point of a list; the range picks the current one
  CURSOR_SUMMARY = 16,        // a summary column
};

// Position in one page.
struct ValueCursor {
  int32_t index;       // the current value
  int32_t count;       // values in the page
  uint32_t state;      // ValueCursorState
  int32_t rangeStart;  // batch snapshot: first value of the current point
  int32_t rangeEnd;    // batch snapshot: one past it
  int32_t capacity;    // records allocated in the page
  ValueTextBlock* texts;  // the page's texts, newest block first; NULL before the first text
  // Recorded values only: the point's window and where the walk stands in it.
  int32_t fullPage;       // 1 when the page came back with a full page of values
  int32_t firstPage;      // 1 while the page in memory is the window's first page
  char16_t* windowStart;  // start of the current point's window, in heap
  char16_t* windowEnd;    // end of the window, in heap
  char16_t* nextStart;    // time text the next page starts at, in heap; NULL when none
};

// How a bridge pages recorded values.
struct StreamPaging {
  const char16_t* maxCount;  // the maxCount text of a page request
  int32_t pageValues;        // the same as a number: a page with this many values is full
  bool dropsTrailingTimes;   // a full page gives up its trailing values of one time
};
// PI pages 3,000 values and walks on from the last time of a full page.
inline constexpr StreamPaging piRecordedPaging{u"3000", 3000, true};
// AF asks for up to 150,000 values at once; the server cuts a recorded reply there without a
// Next link, so a full page is walked on from its last time as PI's are.
inline constexpr StreamPaging afStreamPaging{u"150000", 150000, true};

// The host missing value test of the engines: any double whose exponent bits are all ones.
bool isMissingNumber(double value);

// A zero-filled cursor of state in the connection's heap; NULL when no memory.
ValueCursor* newCursor(WebConnection* connection, uint32_t state);
// The heap copy of text (NULL none) in *slot, the former one released.
void replaceText(WebConnection* connection, char16_t** slot, const char16_t* text);
// Makes room for needed records in *page, growing by `growth` records (zero-filled); non-zero
// when the heap has none (page and capacity unchanged).
uint32_t growValuePage(WebConnection* connection, WebValueRecord** page, int32_t needed,
                       int32_t* capacity, int32_t growth);
// Releases a page and its cursor (with the cursor's texts and the page's) and clears both words.
void releaseValuePage(WebConnection* connection, void** page, void** cursor);
// Releases the texts of the page that cursor is over (its records then hold none).
void releaseValueTexts(WebConnection* connection, ValueCursor* cursor);
// Starts the cursor's texts over for a new page, which reuses the blocks of the old one's.
void restartValueTexts(WebConnection* connection, ValueCursor* cursor);
// A whole copy of text among the cursor's texts; "" for an empty one, NULL when the heap has
// no room.
const char16_t* keepValueText(WebConnection* connection, ValueCursor* cursor,
                              const char16_t* text);

// The value readers below append to *page (*count records of it in use; the cursor holds its
// capacity and its texts). Appending to a page whose *count is 0 starts it over: the texts of
// its earlier values are given up.

// Value objects of a reply appended to *page (grown by valuePageGrowth records). itemFormat holds one %s where "{Items[%d]}" goes, memberFormat one %s for the members; a
// reply without items is read as one value object.
uint32_t ParseDataValues(WebConnection* connection, JsonNode* document, uint32_t gmt,
                         WebValueRecord** page, int32_t* count, ValueCursor* cursor,
                         const char16_t* itemFormat, const char16_t* memberFormat);
// A record for a value the server failed, with its text, appended to *page.
uint32_t AppendFailedValue(WebConnection* connection, const char16_t* text,
                           WebValueRecord** page, int32_t* count, ValueCursor* cursor);
// One value object at the document root appended as one new record.
uint32_t ParseSnapShotValue(WebConnection* connection, JsonNode* document, uint32_t gmt,
                            WebValueRecord** page, int32_t* count, ValueCursor* cursor,
                            const char16_t* memberFormat);

// What a stream page reader writes when the values of a reply cannot be read.
struct StreamFailureTexts {
  const char16_t* noMemory;  // the page cannot grow
  const char16_t* parse;     // any other failure
};
// GET url and its values into *page from record 0 (*count of them; cursor as above). A failed request is traced
// as "<routine>: Parsing response failed" and answers its status, its text in status; values
// that cannot be read answer the parse's status with the caller's text for it.
uint32_t readStreamPage(WebConnection* connection, const char16_t* url, const char* routine,
                        uint32_t gmt, WebValueRecord** page, ValueCursor* cursor, int32_t* count,
                        const StreamFailureTexts& texts, BridgeStatus status);
// The values of a page to keep under paging, value i's host datetime being timeAt(i): all of
// a page that is not full (or when paging keeps full pages whole, or the last time is none);
// of a full page those before the trailing run of its last time, 0 when every value shares it
// (the caller then steps past that time with timeTextPast).
template <typename TimeAt>
int32_t keptOfPage(int32_t count, const StreamPaging& paging, TimeAt timeAt) {
  if (!paging.dropsTrailingTimes || count != paging.pageValues || count == 0) return count;
  const double last = timeAt(count - 1);
  if (isMissingNumber(last)) return count;
  int32_t keep = count - 1;
  while (keep > 0 && timeAt(keep - 1) == last) --keep;
  return keep;
}
// keptOfPage over a page of records.
inline int32_t keptOfFullPage(const WebValueRecord* page, int32_t count,
                              const StreamPaging& paging) {
  return keptOfPage(count, paging, [page](int32_t i) { return page[i].datetime; });
}
// The UTC time one millisecond past (or before, when backward) the time text, as ISO-8601
// with milliseconds, into out: where a walk goes on after a full page whose values all share
// one time. False when the text is no time.
bool timeTextPast(const char16_t* text, bool backward, char16_t out[rawTimeUnits + 1]);

// ---- summaries --------------------------------------------------------------------------------

// summaryType bits of a summary request's mask.
enum SummaryTypeBit : uint32_t {
  SUMMARY_TYPE_TOTAL = 1,
  SUMMARY_TYPE_AVERAGE = 2,
  SUMMARY_TYPE_MINIMUM = 4,
  SUMMARY_TYPE_MAXIMUM = 8,
  SUMMARY_TYPE_RANGE = 16,
  SUMMARY_TYPE_STDDEV = 32,
  SUMMARY_TYPE_POPULATION_STDDEV = 64,
  SUMMARY_TYPE_COUNT = 128,
  SUMMARY_TYPE_PERCENT_GOOD = 8192,
  SUMMARY_TYPE_ALL_FOR_NON_NUMERIC = SUMMARY_TYPE_COUNT | SUMMARY_TYPE_PERCENT_GOOD,
  SUMMARY_TYPE_ALL = 8447,  // every bit above
};

// One summary type: the reply's Type text, which is also its summaryType key, and its bit.
struct SummaryTypeName {
  const char16_t* type;
  uint32_t bit;
};
inline constexpr int32_t summaryTypeCount = 9;
// In the order a mask's summaryType keys are sent; the index is a summary page's place.
inline constexpr SummaryTypeName summaryTypeNames[summaryTypeCount] = {
    {u"Total", SUMMARY_TYPE_TOTAL},
    {u"Average", SUMMARY_TYPE_AVERAGE},
    {u"Minimum", SUMMARY_TYPE_MINIMUM},
    {u"Maximum", SUMMARY_TYPE_MAXIMUM},
    {u"Range", SUMMARY_TYPE_RANGE},
    {u"StdDev", SUMMARY_TYPE_STDDEV},
    {u"PopulationStdDev", SUMMARY_TYPE_POPULATION_STDDEV},
    {u"Count", SUMMARY_TYPE_COUNT},
    {u"PercentGood", SUMMARY_TYPE_PERCENT_GOOD},
};

// The place of a Type text in summaryTypeNames, case ignored; -1 when it names none.
int32_t summaryTypeIndex(const char16_t* type);
// The one summaryType key a summaryTypes value asks for: a single type's name, "None" for 0,
// "AllForNonNumeric" and "All" for those masks; "Total" for any other value.
const char16_t* summaryTypeText(uint32_t summaryTypes);
// The calculationBasis key of a basis 0 to 6; "TimeWeighted" for any other.
const char16_t* calculationBasisText(uint32_t basis);

// Where a summary reply's values go: for each type of summaryTypeNames the page word and its
// cursor (count, capacity and texts); a type without a cursor is not read. `appended`, when given,
// sees each record once it has joined its page (count the page's values with it).
struct SummaryPages {
  void** pages[summaryTypeCount];
  ValueCursor* cursors[summaryTypeCount];
  void (*appended)(void* context, int32_t type, const WebValueRecord& record, int32_t count);
  void* context;
};

// The summary items of a reply ({Type} and a {Value} object each; a reply without items is
// read as one item) appended to their type's page. A Type no summary has fails with the parse
// text and restStatusNotPresent; a page that cannot grow with the no-memory text; an item
// without Type, or whose value lacks a required member, ends the reading without failure.
uint32_t ParseSummaryValues(WebConnection* connection, JsonNode* document, uint32_t gmt,
                            const SummaryPages& pages, const StreamFailureTexts& texts,
                            BridgeStatus status);
// GET url (traced under routine as readStreamPage's request) and its summaries read by
// ParseSummaryValues.
uint32_t readSummaryPage(WebConnection* connection, const char16_t* url, const char* routine,
                         uint32_t gmt, const SummaryPages& pages,
                         const StreamFailureTexts& texts, BridgeStatus status);
