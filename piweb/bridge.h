// The PI Web API bridge's shared records and the routines its files call across each other: the
// connection behind a PIConnectionHandle, the data servers it lists, a request's point list,
// the point searches, point attributes and the column tables. Texts are NUL-terminated UTF-16.
//
//   PIWebConnection* c = requestConnection(request);
//   int32_t position = -1;
//   int32_t found = PointSearch(request, request->tagName, &position, status);
//   if (found == 1) request->currentPoint = &pointList(request)->entries[position];
//   ...
//   BuildPIColumnDescriptors(request, status);     // last step of a successful ExecutePIRequest
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/pibridge.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/streams.h"
#include "rest/web.h"

struct DataServerEntry;
struct PointAttributeStore;

// ---- connection -----------------------------------------------------------------------------

// One connected library: the web connection, then the data-server fields. Allocated from its
// own heap, which goes whole in DisconnectPIServer; its journal ("zovpinet") is never destroyed.
struct PIWebConnection : WebConnection {
  PIRequest* currentRequest;        // the request last given to ExecutePIRequest, or NULL
  uint32_t batchCapable;            // 1 when the server runs batch requests
  DataServerEntry* server;          // the chosen data server
  DataServerEntry* servers;         // every data server listed, in the reply's order
  int32_t serverCount;              // complete entries in servers
  WebValueRecord* scratchValues;     // one-off value page of a time resolution; NULL between
  int32_t serverCapacity;           // entries allocated in servers
};

// One data server of the web API's list; texts in the connection's heap.
struct DataServerEntry {
  PIWebConnection* connection;  // the owner; the point searches reach it through here
  char16_t* Name;               // server name; used in point paths "\\Name\tag"
  char16_t* WebId;              // used in the point search URLs
  char16_t* Id;
  char16_t* ServerVersion;
};
static_assert(sizeof(DataServerEntry) * 10 == 400);  // the list grows by 400 bytes

// The connection a request names (its PIConnectionHandle).
inline PIWebConnection* requestConnection(const PIRequest* request) {
  return static_cast<PIWebConnection*>(request->connection);
}

// "https://host[:port]" + pathFormat with its one argument + the query keys: the URL builder
// of rest/web.h with the WebId check (isWebIdText) on the path argument.
uint32_t BuildPIRequestURL(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...);
uint32_t BuildPIRequestURLV(PIWebConnection* connection, BridgeStatus status, char16_t* url,
                            const char16_t* pathFormat, const char16_t* pathArgument,
                            va_list pairs);

// The bridge operations of the connection (words 0 to 3 of the vector).
void GetPIServerList(char16_t* names, int32_t* count, int32_t* textUnits, BridgeStatus status);
PIConnectionHandle ConnectPIServer(const char16_t* host, uint32_t port, char16_t* server,
                                   char16_t* collectiveMember, const char16_t* domain,
                                   const char16_t* user, const char16_t* password,
                                   BridgeStatus status);
void DisconnectPIServer(PIConnectionHandle connection, BridgeStatus status);
void GetPIServerName(PIConnectionHandle connection, char16_t* server, char16_t* collectiveMember,
                     char16_t* role, BridgeStatus status);

// Fills words 0 to 16 of the module's vector and answers it; never fails.
PIBridgeVector* InitPIBridgeVector(BridgeStatus status);
// The vector InitPIBridgeVector handed out, whose word 17 (bridgeMessage, the engine's log
// callback) the engine fills when it binds the bridge; NULL before.
inline PIBridgeVector* handedVector = nullptr;

// ---- point list -------------------------------------------------------------------------------

// One PI point found by a search; texts in the connection's heap.
struct PIPointEntry {
  char16_t* Name;
  char16_t* WebId;
  char16_t* PointClass;
  char16_t* PointType;
};

// A request's point list (its pointList word), zero-filled from the heap on first need.
// A search appends behind every entry it holds (`stored`); `count` says how many belong to the
// list (the rows of a listing, the points of a TAGLIST) and is the caller's to move; entries
// between count and stored are search results that did not join.
struct PointListState {
  PIPointEntry* entries;   // the points found so far
  int32_t count;           // entries that belong to the list
  int32_t index;           // the entry the last lookup found; for a listing, the next row
  JsonNode* batchReply;    // whole batch reply of a LIST_POINTS search, kept for its attributes;
                           // NULL on a batch-capable connection when the server had more points
                           // than one batch lists: the rows then read attributes point by point
  JsonNode* attributeItem; // GETATTRS item of the current row of a batch listing
  PointAttributeStore* attributes;  // the GETATTRS items of batchReply, read as it came (the
                           // reply keeps empty stand-ins of them); NULL when none were kept
  int32_t stored;          // entries filled in the array (count <= stored)
  int32_t capacity;        // entries allocated
  // The entries by Name, case ignored, so that a search of the list takes about one step:
  // open addressing over a power of two of slots in heap, each 0 or one more than the place of
  // the first entry of its name. Entries of one name are one point (names are unique on a
  // server, case ignored), so any of them serves.
  uint32_t* nameSlots;     // NULL until the first search of the list, or when the heap had none
  uint32_t nameMask;       // slots - 1
  int32_t named;           // entries from the first that the slots hold
  // The columns of a listing by the attribute name each takes (case ignored, "_GMT" not
  // counted under REQ_GMT), made on its first attribute row: slots 0 or one more than a column.
  uint16_t* columnSlots;   // NULL until then, or when the heap had none
  uint32_t columnMask;     // slots - 1
  const void* slotColumns; // the request's columns the slots were made for
};

// ---- attributes of a batch listing ---------------------------------------------------------

// One attribute of a point as its row reads it: its Name, and its Value told apart by the kind
// a column can take.
enum PointAttributeKind : uint8_t {
  ATTRIBUTE_NUMBER = 1,      // a number
  ATTRIBUTE_FLAG = 2,        // true or false
  ATTRIBUTE_TEXT = 3,        // a string, a null (""), or the Name of an object Value
  ATTRIBUTE_UNREADABLE = 4,  // no Value of a kind any column takes
};
inline constexpr int64_t attributeNameUnits = 32;        // a Name is read as far as this
inline constexpr int64_t attributeTextUnits = columnTextUnits - 1;  // a text value, the same
inline constexpr uint32_t attributeUnnamed = 0xFFFFFFFFu; // the attribute had no Name text
struct PointAttribute {
  uint32_t name;    // in a store: place in its names; attributeUnnamed when no Name was read
  uint8_t kind;     // PointAttributeKind
  uint8_t flag;     // ATTRIBUTE_FLAG: 0 or 1
  uint16_t length;  // ATTRIBUTE_TEXT: units of text, at most attributeTextUnits
  union {
    double number;         // ATTRIBUTE_NUMBER
    const char16_t* text;  // ATTRIBUTE_TEXT: NUL-terminated
  };
};
static_assert(sizeof(PointAttribute) == 16);
static_assert(attributeTextUnits <= 0xFFFF);

// The attribute object's Name (at most attributeNameUnits units and a NUL into name) and its
// Value; a text value points into the document. False, with name empty, when it has no Name
// text (a null Name reads as ""), the value then unread.
bool ParsePointAttribute(JsonNode* attribute, char16_t name[attributeNameUnits + 1],
                         PointAttribute* value);

enum PointAttributeSetState : uint32_t {
  SET_READ = 0,     // attributes holds the item's Content.Items
  SET_MISSING = 1,  // the item holds no Content.Items element
  SET_AS_NEXT = 2,  // no object: the item reads as the next item that is one
};
// The attributes of one point of a batch listing: one GETATTRS item.
struct PointAttributeSet {
  PointAttribute* attributes;  // in the reply's order; NULL unless SET_READ
  uint32_t count;              // attributes
  uint32_t state;              // PointAttributeSetState
  const char16_t* message;     // SET_MISSING: the item's own error text; NULL when it has none
};

// The texts of one GETPIPTS item of a batch listing that the point search reads: each NULL
// when the item has no such member of text (a null member reads as "").
struct PointObjectRecord {
  const char16_t* Name;
  const char16_t* WebId;
  const char16_t* PointClass;
  const char16_t* PointType;
  uint32_t asNext;  // 1: no object, the item reads as the next item that is one
};

// What a batch listing keeps of its reply's GETPIPTS and GETATTRS items, read as the reply is
// parsed instead of kept as its tree: in a pool of their own, texts at their own length, each
// attribute name held once.
struct PointAttributeStore {
  KernelPool* pool;          // holds the store and everything it points to
  const JsonNode* source;    // the GETATTRS Items array of the reply the sets came from
  PointAttributeSet* sets;   // one per item, in the reply's order
  uint32_t setCount;
  uint32_t setCapacity;
  const char16_t** names;    // the distinct Names read, NUL-terminated
  uint32_t nameCount;
  uint32_t nameCapacity;
  uint32_t* nameSlots;       // open addressing over names: 0 or one more than a place
  uint32_t nameMask;         // slots - 1
  uint32_t failed;           // 1 once the pool had no room: the sets are incomplete
  char* slabNext;            // room left in the slab being filled
  char* slabEnd;
  // The column each name fills, made on the first row for the request's columns.
  PIColumnDesc** nameColumns;  // per name: the column, or NULL; NULL until made
  const void* mappedColumns;   // the request's columns then
  uint32_t mappedFlags;        // the request's REQ_GMT then
  uint32_t mappedNames;        // names covered
  const JsonNode* objectSource;  // the GETPIPTS Items array the point objects came from
  PointObjectRecord* objects;    // one per item, in the reply's order
  uint32_t objectCount;
  uint32_t objectCapacity;
};

// An empty store in a new pool of the connection's kernel; NULL when no memory.
PointAttributeStore* CreatePointAttributes(PIWebConnection* connection);
void FreePointAttributes(PointAttributeStore* store);  // NULL does nothing
// Drops the sets and point objects read so far (a further reply replaces them); the names stay.
void ForgetPointItems(PointAttributeStore* store);
// One GETATTRS item into the store as a new set (a JsonItemReader's item; the context is the
// store). Answers 1, marking the store failed, when the pool has no room.
uint32_t TakePointAttributeItem(void* store, JsonNode* item);
// One GETPIPTS item of a name search into the store's objects (a JsonItemReader's item, the
// same way).
uint32_t TakePointObjectItem(void* store, JsonNode* item);
// The record item stands for, the way the point search reads an item of objectSource: an item
// that is no object as the next that is one; NULL when none is left.
const PointObjectRecord* PointObjectAt(const PointAttributeStore* store, uint32_t item);

// The request's point list, allocated when it has none; NULL when no memory.
PointListState* pointList(PIRequest* request);
// Releases every stored entry's texts, the array and the batch reply; the list stays, empty.
void ClearPointList(PIWebConnection* connection, PointListState* list);
// Swaps two entries of the list (its name slots follow them).
void SwapPointEntries(PIWebConnection* connection, PointListState* list, int32_t a, int32_t b);
// ClearPointList, then the list itself; the request's pointList becomes NULL.
void FreePointList(PIRequest* request);

// Value class of a PointType text: 1 NUMERIC, 2 TIMESTAMP, 3 STRING, 0 unknown or NULL.
int32_t PointTypeToColumnType(const char16_t* pointType);
// "NUMERIC", "TIMESTAMP", "STRING" or "*UNKNOWN*" for the data-type message.
const char16_t* ValueClassWord(int32_t valueClass);

// Reads the point objects of a reply and appends them at *count of *entries (grown by 10
// or more at a time; *capacity is what is allocated). itemFormat holds one %s where
// "{Items[%d]}" goes; memberFormat one %s for "{Name}", "{WebId}", ... A missing member ends the
// list without failure; restStatusNoMemory when the array cannot grow (count unchanged). Items
// of the array that store's objects were read from (the document keeps their stand-ins) are
// read from those records; store may be NULL.
uint32_t ParsePIPtInfo(PIWebConnection* connection, JsonNode* document, PIPointEntry** entries,
                       int32_t* count, int32_t* capacity, const char16_t* itemFormat,
                       const char16_t* memberFormat, const PointAttributeStore* store = nullptr);

// Paged name search: GET dataservers/{WebId}/points 1000 at a time from startIndex 0, the
// points appended behind list->stored. Answers the points added (0 also for a failure, whose
// text is in status).
int32_t FindPIPointPaged(DataServerEntry* server, const char16_t* name, PointListState* list,
                         BridgeStatus status);
// The batch search (one POST of GETPIPTS and GETATTRS): by name filter, or by the paths of the
// current request's TAGLIST in points/multiple form, in as many batches as the URL limit needs.
// The points are appended behind list->stored; *reply receives the reply of the last batch,
// which the caller owns (NULL when none came). A name-filter batch that comes back with its
// maxCount of points may not hold them all: the points are then read by the paged search
// instead, and *reply is NULL. Answers the points added.
// The GETATTRS items go to attributes as the reply is parsed (NULL: they are dropped unread),
// and stay in the reply as empty stand-ins.
int32_t FindPIPointBulkRead(DataServerEntry* server, const char16_t* name, PointListState* list,
                            JsonNode** reply, PointAttributeStore* attributes,
                            BridgeStatus status);
// The URL of GET points/multiple with selectedFields and one "path" key "\\server\tag" per
// TAGLIST entry from *next on, until the URL reaches 40,960 units; *next moves behind the last
// tag added, so a caller sends the rest in a further batch. The URL is a block of pool (NULL
// gives restStatusNoMemory, without a message); a path that cannot go in fails with a message.
uint32_t BuildPointsMultipleURL(DataServerEntry* server, KernelPool* pool,
                                const TagListEntry* tags, int32_t* next,
                                const char16_t* selectedFields, char16_t** url,
                                BridgeStatus status);
// The point search for one name: a stored entry whose Name equals it ignoring case is found
// without a request (answer 1, *position its place); otherwise one batch search when the
// connection runs batches, the list is empty and the current request has a TAGLIST or is a
// LIST_POINTS; otherwise the paged search. Then the answer is the points added and *position
// the first of them (stored before the search). A one-point search releases its batch reply.
// 0: not found (an HTTP failure leaves its text in status).
int32_t PointSearch(PIRequest* request, const char16_t* name, int32_t* position,
                    BridgeStatus status);
// FindPIPoint of the point search, for callers that hold the server and list themselves.
int32_t FindPIPoint(DataServerEntry* server, const char16_t* name, PointListState* list,
                    int32_t* position, JsonNode** reply, BridgeStatus status);
// LIST_POINTS: the list becomes the points matching filter (NULL or "" means "*"): batch search
// on a batch-capable connection (the reply kept as batchReply), else the paged search; count
// the points found, index 0. Previous entries are dropped. Answers the count.
int32_t ListPIPoints(PIRequest* request, const char16_t* filter, BridgeStatus status);

// Writes the point's Name over the tag text only where it fits the tag's own room (its
// length): the caller's buffer is never written past its NUL.
void AdoptPointSpelling(char16_t* tag, const char16_t* name);

// One attribute of the request's current point: out (attributeValueUnits + 1 units) gets its
// text value; a number leaves out empty. Non-zero status on failure, with its message.
inline constexpr int64_t attributeValueUnits = 1024;
uint32_t ParsePtAttribute(PIRequest* request, const char16_t* attributeName, char16_t* out,
                          BridgeStatus status);

// ---- column tables ----------------------------------------------------------------------------

struct PIColumnTableRow {
  const char16_t* name;  // NULL ends a table
  int32_t type;          // PIColumnType; 0 the points' value class
};

enum PIColumnTableId : int32_t {
  PointListColumnsTable,
  PointAttributeColumnsTable,
  ValueColumnsShortTable,
  ValueColumnsTable,
  SummaryColumnsTable,
};
// The five tables, each ended by a row without name.
const PIColumnTableRow* PIColumnTable(PIColumnTableId which);

// The request's column descriptors from its table (by op and flags), "_GMT" names for datetime
// columns under REQ_GMT, Value typed by valueClass, attribute columns after Tag sorted by name.
// Non-zero status, with a message, when the heap has no room.
uint32_t BuildPIColumnDescriptors(PIRequest* request, BridgeStatus status);
// qsort order of descriptors: NULL (empty) names first, else case-insensitive with padding.
int CompareColumnNames(const void* a, const void* b);
