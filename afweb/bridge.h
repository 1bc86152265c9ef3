// The AF Web API bridge's routines across its files: the operations of the bridge vector, the
// URL builder every request starts from, the bridge's part of an action record, the element
// search with its lists and paged reader. Texts are NUL-terminated UTF-16.
//
//   AFActionState* state = actionState(record);
//   uint32_t rc = GetElementByGuid(record, &list, status);   // 0, afStatusNoMatch, ...
//   for (int32_t i = 0; i < list.count; ++i) ... list.items[i].path ...
#pragma once

#include <cstdarg>
#include <cstdint>

#include "afeng/afbridge.h"
#include "afweb/connection.h"
#include "afweb/messages.h"
#include "frame/module.h"
#include "rest/pagedlist.h"
#include "rest/web.h"

// A trace argument of a whole UTF-16 text (traceText of rest/).
inline const char* tracedText(const char16_t* text) { return traceText(text, wideLength(text)); }

// ---- the vector -----------------------------------------------------------------------------

// The module's one vector; words 9 to 0x5C are the engine's.
extern AFBridgeVector afBridgeVector;
// The page size of a list request: httpMaxCount, afDefaultPageSize for 0.
int32_t afPageSize();

extern "C" AFBridgeVector* InitAFBridgeVector(BridgeStatus status);

AFServerHandle ConnectAFServer(const char16_t* host, int32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status);
void DisconnectAFServer(AFServerHandle server, BridgeStatus status);
void GetAFServerName(AFServerHandle server, char16_t* name, BridgeStatus status);
void GetAFServerList(char16_t* names, int32_t* count, int32_t* total, BridgeStatus status);
AFDatabaseHandle ConnectAFDatabase(AFServerHandle server, char16_t* database,
                                   BridgeStatus status);
void DisconnectAFDatabase(AFDatabaseHandle database, BridgeStatus status);
void GetAFDatabaseName(AFDatabaseHandle database, char16_t* name, BridgeStatus status);
int32_t ExecuteAFAction(AFActionRecord* record, BridgeStatus status);
void FreeAFAction(AFActionRecord* record, BridgeStatus status);

// Units the engine's name buffers hold without the NUL; longer names are cut there.
inline constexpr int64_t afServerNameUnits = 400;
inline constexpr int64_t afDatabaseNameUnits = 137;

// ---- URLs -----------------------------------------------------------------------------------

// "https://host[:port]" + pathFormat with its one argument (a WebId, checked) + the query
// pairs, each value encoded once; ended by a NULL name. url holds restUrlUnits + 1 units;
// status may be NULL.
uint32_t BuildAFRequestURL(AFCONNECTION* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...);

// ---- the bridge's part of an action record --------------------------------------------------

// Paged reader of one list reply: the shared one of rest/.
using AFJsonEnumerator = WebJsonEnumerator;

struct AFPIPointRecord;
struct AFPIPointList;
struct AFRecordedWalk;
struct AFValuePage;

// The members of currentAttribute that each time-series row shows, found once for the
// attribute (NULL: it has none).
struct AFAttributeMembers {
  JsonNode* id;                   // "{Id}"
  JsonNode* name;                 // "{Name}"
  JsonNode* dataReferencePlugIn;  // "{DataReferencePlugIn}"
  const char16_t* type;           // attributeType's text; NULL while no attribute is read
};

// Bytes 240 onward of an AFActionRecord; zero at the first OPEN_TABLE.
struct AFActionState {
  AFElementRecord* currentElement;          // element the row readers work on
  AFElementList* elementList;               // element set of an element table
  JsonNode* currentAttribute;               // attribute item being read
  AFJsonEnumerator* attributeEnumerator;    // attributes of the current element or frame
  JsonNode* currentSummary;                 // summary item being read
  AFJsonEnumerator* summaryEnumerator;      // summary reply of the current attribute
  AFPIPointRecord* currentPoint;            // PI point being read
  AFPIPointList* piPointList;               // PI points of the current element
  JsonNode* currentValue;                   // value object of the current row
  AFJsonEnumerator* streamEnumerator;       // stream reply being read
  JsonNode* currentEventFrame;              // event frame of the current row
  JsonNode* pathEventFrame;                 // frame a PATH search found; 1 once handled
  AFJsonEnumerator* eventFrameEnumerator;   // event-frame list reply
  double piPointId;                         // "{Id}" of the point behind the attribute
  char16_t piPointPath[1155];               // \\server\point of that point; empty when none
  char16_t pointClass[268];                 // its "{PointClass}"
  char16_t pointType[268];                  // its "{PointType}"
  char16_t primaryElementId[45];            // "{Id}" of the frame's first referenced element
  char16_t primaryElementName[268];         // its "{Name}"
  char16_t primaryElementPath[1033];        // its "{Path}"
  char16_t windowStart[30];                 // the frame's start text under LIMIT_TSDATA
  char16_t windowEnd[30];                   // the frame's end text
  uint16_t childrenWarned;                  // 1 once a failed children probe was reported
  AFRecordedWalk* recordedWalk;             // the pages of a recorded streamEnumerator
  AFAttributeMembers attributeMembers;      // of currentAttribute, set by nextAttributeStream
  AFValuePage* valuePage;                   // the records of streamEnumerator's page, its room
};
static_assert(sizeof(AFActionState) <= afActionRecordBytes - afBridgeStateOffset);

inline AFActionState* actionState(AFActionRecord* record) {
  return reinterpret_cast<AFActionState*>(record->bridgeState);
}
inline AFCONNECTION* actionConnection(const AFActionRecord* record) {
  return static_cast<AFCONNECTION*>(record->databaseHandle);
}

// ---- paged reader ---------------------------------------------------------------------------

// OpenWebJsonEnumerator with the page size of afPageSize() (a URL with its own maxCount keeps
// it); a record or copy that cannot be made writes textNoEnumerator. A failed (re)open leaves
// *slot NULL.
uint32_t OpenAFJsonEnumerator(AFCONNECTION* connection, const char16_t* url,
                              AFJsonEnumerator** slot, BridgeStatus status,
                              WebPageFetch fetch = WebPageFetch{});
// The same on a link the server sent, followed on the connection's own host.
uint32_t OpenAFJsonEnumeratorOnLink(AFCONNECTION* connection, const char16_t* link,
                                    const char16_t* maxCount, AFJsonEnumerator** slot,
                                    BridgeStatus status);
void ReleaseAFJsonEnumerator(AFCONNECTION* connection, AFJsonEnumerator** slot);

// ---- element records and lists --------------------------------------------------------------

// Units of the categories text of one record, without the NUL.
inline constexpr int64_t afCategoriesUnits = 512;

// Grows the list when it is full (its pool made first); the first growth of a list with an
// expected count makes room for it and one more, at most afFirstListRoom entries; later ones
// double the room while the expected count lies beyond it (up to that count and one), else
// add half the room.
uint32_t GrowElementList(AFElementList* list);
inline constexpr int32_t afFirstListRoom = 100001;
// A copy of the record's texts into the list's pool (NULL texts as empty ones); the elements
// link is not kept (its WebId gives it) and hasChildren becomes its shared text. NULL record
// only grows.
uint32_t AppendElementRecord(const AFElementRecord* record, AFElementList* list);
// The record itself, its texts shared with the list that holds them (the element index, which
// outlives every list made from it).
uint32_t AppendElementReference(const AFElementRecord* record, AFElementList* list);
// The shared hasChildren text of an answer: 1 "1", 0 "0", -1 "" (not known).
char16_t* elementChildrenText(int32_t answer);
// The nine texts of a record in the order of AFElementRecord's fields, with their lengths.
inline constexpr size_t elementTextCount = 9;
struct ElementTexts {
  const char16_t* texts[elementTextCount];  // NULL as empty
  int64_t lengths[elementTextCount];        // units, without the NUL
};
// AppendElementRecord of texts whose lengths are known.
uint32_t AppendElementTexts(const ElementTexts& texts, AFElementList* list);

// A page of an element list read as records while it is parsed: each item becomes a record of
// list as ParseElementRecord reads it (texts copied once, into the list's pool). Items are
// read until the first that ParseElementRecord would refuse, whose status rc keeps; a page
// without items is left as the tree NextEnumeratorItem reads.
struct AFElementPage {
  AFElementList* list;  // where the records go
  bool ownList;         // list holds this page's records alone: emptied before each page
  int32_t records;      // items of the current page read, the refused one included
  uint32_t rc;          // the refused item's status; 0 none
};
// A page's text parsed as jsonParse parses it, its items read into page.
uint32_t ParseElementPage(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                          uint64_t units, AFElementPage* page, JsonNode** document);
// The fetcher of an enumerator whose pages are read into page.
WebPageFetch elementPageFetch(AFElementPage* page);
// Empties an own list of the page (its pool released).
void releaseElementPage(AFElementPage* page);
// The item's texts as references into its reply (a JSON null gives NULL); the categories joined
// into categories (afCategoriesUnits + 1 units), cut after the last whole "name;"; hasChildren
// from its "HasChildren" when that is a boolean, else empty. The first absent key answers its
// lookup status.
uint32_t ParseElementRecord(JsonNode* item, AFElementRecord* record, char16_t* categories);
// Sort order of element lists: by path, case ignored first, then by case; no path first.
// Each "{CategoryNames[%d]}" of item followed by ";" into categories (afCategoriesUnits + 1
// units), cut after the last whole "name;".
void joinCategoryNames(JsonNode* item, char16_t* categories);
int32_t CompareElementPath(const AFElementRecord* a, const AFElementRecord* b);
void SortElementList(AFElementList* list);
// The value of count digits, or -1 when they are no number that an i32 holds.
int32_t ParseWideInt(const char16_t* digits, int64_t count);

// ---- warnings --------------------------------------------------------------------------------

// One WARNING line in the host's log: format (a text of messages.h) with its arguments as
// setErrorMessage takes them, in the session's encoding.
void bridgeWarning(const char16_t* format, ...);

// ---- shared texts of the searches -----------------------------------------------------------

// Units of a dashed GUID, without the NUL.
inline constexpr int64_t afGuidUnits = 36;
// The dashed form (ASCII digits, case kept) of a GUID in any of the five accepted forms, into
// dashed (afGuidUnits + 1 units); 0 when the text has none of them.
int NormalizeGuidText(const char16_t* text, char16_t* dashed);
// The root a PATH must begin with: "\\server\database\" sized from its parts, in the heap.
char16_t* PathRootText(AFCONNECTION* connection);
// The value with a '\' before every ':' that has none, unless ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS
// is YES; a heap copy sized for it (NULL gives NULL, no memory gives NULL with *rc set).
char16_t* EscapeColons(AFCONNECTION* connection, const char16_t* value, uint32_t* rc);

// ---- element searches -----------------------------------------------------------------------

// Elements an ATTRIBUTE search asks about in one batch: each answer is one WebId at most, and
// servers are commonly set to take 500 sub-requests in a batch.
inline constexpr int32_t afAttributeBatchSize = 500;
// Elements the children lists of one batch of a walk may hold at most (page size each): the
// reply is read as a tree, so it stays near a few pages of a plain list.
inline constexpr int32_t afWalkBatchItems = 20000;

// Fills target for the record's searchBy (0 as NAME); 0 at once when target has items.
uint32_t GetElementByGuid(AFActionRecord* record, AFElementList* target, BridgeStatus status);
// E (unless LEAVES and it has children), then by mode its children or its subtree, depth first.
uint32_t CollectElementHierarchy(AFCONNECTION* connection, AFElementRecord* element,
                                 AFElementList* list, uint32_t mode, BridgeStatus status);
// 1 or 0, cached in hasChildren; -1 when the request failed, its text in status.
int32_t ElementHasChildren(AFCONNECTION* connection, AFElementRecord* element,
                           BridgeStatus status);
// 1 when the record's category (template) names one of the database's; else 0 with a message.
int32_t CheckElementCategory(AFActionRecord* record, BridgeStatus status);
int32_t CheckElementTemplate(AFActionRecord* record, BridgeStatus status);
