// Element records and lists of the AF web bridge, the paged reader on the connection, the texts
// the searches share (GUID forms, the path root, colon escaping) and the bridge's WARNING lines;
// the module's one vector lives here too (filled by afweb/vector.cpp).
//
//   AFJsonEnumerator* list = nullptr;
//   uint32_t rc = OpenAFJsonEnumerator(connection, url, &list, status);
//   rc = AppendElementRecord(&record, &elementList);
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/afbridge.h"
#include "afweb/bridge.h"
#include "afweb/connection.h"
#include "afweb/messages.h"
#include "frame/module.h"
#include "rest/pagedlist.h"
#include "rest/web.h"

// The module's one vector; words 9 to 0x5C are the engine's.
extern AFBridgeVector afBridgeVector;
// The page size of a list request: httpMaxCount, afDefaultPageSize for 0.
int32_t afPageSize();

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
// A copy of the record's texts into the list's pool (the WebId and Id as they stand, bytes or
// UTF-16); the elements link is not kept (its WebId gives it). NULL record only grows.
uint32_t AppendElementRecord(const AFElementRecord* record, AFElementList* list);
// The record itself, its texts shared with the list that holds them (the element index, which
// outlives every list made from it).
uint32_t AppendElementReference(const AFElementRecord* record, AFElementList* list);
// The shared hasChildren text of an answer: 1 "1", 0 "0", -1 "" (not known).
char16_t* elementChildrenText(int32_t answer);
// The nine texts of an element, with their lengths, all UTF-16: an item of a reply, before its
// copy into a list. In the order of AFElementRecord's fields, its "{Links{Elements}}" before
// hasChildren (read for the lookup's status: the WebId gives the link, and a list keeps none).
inline constexpr size_t elementTextCount = 9;
struct ElementTexts {
  const char16_t* texts[elementTextCount];  // NULL as empty
  int64_t lengths[elementTextCount];        // units, without the NUL
};
// A copy of the texts into the list's pool (NULL texts as empty ones): the WebId and Id in
// bytes when they are ASCII, the elements link not kept, hasChildren as its shared text.
uint32_t AppendElementTexts(const ElementTexts& texts, AFElementList* list);

// The record's WebId in UTF-16: a wide one as it is kept, bytes widened into into (restUrlUnits
// + 1 units), cut there (a URL could not hold more of it and still fails).
const char16_t* elementWebId(const AFElementRecord& element, char16_t* into);
// Units of a dashed GUID, without the NUL.
inline constexpr int64_t afGuidUnits = 36;
// Units of the buffer elementIdText widens into.
inline constexpr int64_t elementIdRoomUnits = afGuidUnits + 2;
// The record's Id in UTF-16: a wide one as it is kept, bytes widened into into (its first
// afGuidUnits + 1: one past a GUID's, so that a longer one is still longer).
const char16_t* elementIdText(const AFElementRecord& element, char16_t* into);
// Whether the record's Id is the dashed GUID text (afGuidUnits units), case ignored.
bool elementIdIs(const AFElementRecord& element, const char16_t* dashed);
// BuildAFRequestURL with the element's WebId as the path's argument.
uint32_t BuildAFElementURL(AFCONNECTION* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const AFElementRecord* element, ...);

// A page of an element list read as records while it is parsed: each item becomes a record of
// list as ParseElementTexts reads it (texts copied once, into the list's pool). Items are
// read until the first that ParseElementTexts would refuse, whose status rc keeps; a page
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
uint32_t ParseElementTexts(JsonNode* item, ElementTexts* texts, char16_t* categories);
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

// The dashed form (ASCII digits, case kept) of a GUID in any of the five accepted forms, into
// dashed (afGuidUnits + 1 units); 0 when the text has none of them.
int NormalizeGuidText(const char16_t* text, char16_t* dashed);
// The root a PATH must begin with: "\\server\database\" sized from its parts, in the heap.
char16_t* PathRootText(AFCONNECTION* connection);
// The value with a '\' before every ':' that has none, unless ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS
// is YES; a heap copy sized for it (NULL gives NULL, no memory gives NULL with *rc set).
char16_t* EscapeColons(AFCONNECTION* connection, const char16_t* value, uint32_t* rc);

