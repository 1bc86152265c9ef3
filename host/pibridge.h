// The PI bridge contract: the bridgeVector of operations a bridge module hands to the PISYSTEM
// engine, and the records that cross it. Text that crosses is UTF-16, NUL-terminated unless a
// length is given. Both the engine and the bridges include this header.
//
//   char16_t status[bridgeStatusUnits];
//   vector->ExecutePIRequest(&request, status);
//   if (status[0]) ...                          // text means failure
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bridgestatus.h"

// ---- records -----------------------------------------------------------------------------

// A caller-owned UTF-16 buffer of bridgeStatusUnits is passed last to every operation but
// TagExists: empty after the call means success; a failure leaves one message of at most
// bridgeMessageUnits units. The host, server and member buffers are host/bridgestatus.h's.
inline constexpr size_t roleTextUnits = 35;
inline constexpr size_t descriptorTextUnits = 256;  // GetTagDescriptor writes this and a NUL
inline constexpr size_t timeTextUnits = 64;         // ZOVTimeToPITime's capacity

using PIConnectionHandle = void*;  // opaque; the bridge owns what it points to

enum PIRequestOp : uint32_t {
  CONNECTION_INFO = 1,
  LIST_POINTS = 2,
  READ_VALUES = 3,
  READ_SUMMARIES = 4,
  CREATE_TAG = 5,
  WRITE_VALUES = 6,
  DELETE_TAG = 7,
  RENAME_TAG = 8,
  TAG_EXISTS = 9,
};

enum PIRequestFlags : uint32_t {
  REQ_SHORT_COLUMNS = 0x1,
  REQ_BRIDGE_STATE_2 = 0x2,  // the bridge's own
  REQ_BRIDGE_STATE_4 = 0x4,  // the bridge's own
  REQ_SNAPSHOT = 0x8,
  REQ_GMT = 0x10,
  REQ_MIXED = 0x20,
  REQ_VALUE_AS_TEXT = 0x40,
  REQ_DELETE_ALL = 0x80,
  REQ_NO_DATA = 0x100,
};

enum PIColumnType : int32_t {
  PI_COLUMN_UNWANTED = -1,  // set by the engine: nothing is read from the column
  PI_COLUMN_CLASS = 0,      // only in a bridge's own column tables: the points' value class
  PI_COLUMN_NUMERIC = 1,
  PI_COLUMN_TIMESTAMP = 2,
  PI_COLUMN_STRING = 3,
};

enum PIValueClass : uint32_t {
  PI_CLASS_UNKNOWN = 0,
  PI_CLASS_NUMERIC = 1,
  PI_CLASS_TIMESTAMP = 2,
  PI_CLASS_STRING = 3,
};

// One entry of a TAGLIST; an array ended by an entry whose tag is NULL.
struct TagListEntry {
  char16_t* tag;              // the bridge may overwrite it with the point's own spelling
  uint64_t reserved8;         // 0
  const char16_t* startTime;  // the entry's own START, or NULL
  const char16_t* endTime;    // the entry's own END, or NULL
  const char16_t* interval;   // the entry's own INTERVAL, or NULL
  uint32_t intervalCount;     // the entry's own COUNT
  uint32_t reserved2c;
};
static_assert(sizeof(TagListEntry) == 48);
static_assert(offsetof(TagListEntry, startTime) == 0x10);
static_assert(offsetof(TagListEntry, endTime) == 0x18);
static_assert(offsetof(TagListEntry, interval) == 0x20);
static_assert(offsetof(TagListEntry, intervalCount) == 0x28);

inline constexpr size_t columnTextUnits = 32768;

// One column of a request's current row; an array of columnCount owned by the bridge.
struct PIColumnDesc {
  char16_t name[columnNameUnits];  // NUL-terminated
  int32_t type;                    // PIColumnType
  double number;                   // number or host datetime; after GetMaxColumnLengths, for a
                                   // character column, its longest value in bytes
  char16_t text[columnTextUnits];  // text value, NUL-terminated
};
static_assert(sizeof(PIColumnDesc) == 65616);
static_assert(offsetof(PIColumnDesc, type) == 0x44);
static_assert(offsetof(PIColumnDesc, number) == 0x48);
static_assert(offsetof(PIColumnDesc, text) == 0x50);

// The request of one open table or directory listing; zero before first use and after
// FreePIRequest. Fields marked "bridge" belong to the bridge between Execute and Free.
struct PIRequest {
  uint32_t op;                       // PIRequestOp
  uint32_t reserved04;
  PIConnectionHandle connection;     // the library's connection
  uint32_t flags;                    // PIRequestFlags; the bridge adds its bits
  uint32_t writeCode;                // 5 before every WriteToPIRequest
  const char16_t* nameFilter;        // LIST_POINTS filter; NULL means "*"
  char16_t* tagName;                 // one-tag requests; the bridge rewrites the spelling
  const char16_t* newTagName;        // RENAME_TAG
  TagListEntry* tagList;             // TAGLIST entries, or NULL
  int32_t tagListIndex;              // bridge: entries positioned so far
  uint32_t reserved3c;
  const char16_t* startTime;         // START, or NULL
  const char16_t* endTime;           // END, or NULL
  const char16_t* interval;          // INTERVAL, or NULL
  uint32_t intervalCount;            // COUNT; 0 when not given
  uint32_t reserved5c;
  const char16_t* filterExpression;  // FILTER or the expression from SELECT/MINVAL/MAXVAL
  const char16_t* descriptor;        // CREATE_TAG
  uint32_t calculationBasis;         // 0 TimeWeighted ... 6 EventWeightedIncludeBothEnds
  uint32_t timeType;                 // 0 Auto, 1 EarliestTime, 2 MostRecentTime
  uint32_t median;                   // 1 YES, 0 NO, or a count
  uint32_t columnCount;              // bridge: entries in columns
  PIColumnDesc* columns;             // bridge: the column descriptors
  double creationDate;               // bridge: host datetime, or the missing value
  double changeDate;                 // bridge: host datetime, or the missing value
  uint32_t rowCount;                 // bridge: rows delivered
  uint32_t valueClass;               // PIValueClass; the engine sets it for CREATE_TAG
  uint32_t ownPointSource;           // bridge state
  uint8_t reserved_a4[28];
  void* pointList;                   // bridge state
  void* spare;                       // a bridge block that FreePIRequest releases
  void* currentPoint;                // bridge: the point the request stands on
  void* values;                      // bridge state
  void* cursor;                      // bridge state
  uint8_t reserved_e8[32];
  // An 8-byte pointer: a 16-byte field here would overlap columnValues.
  void* summaryDuration;             // bridge state
  void* columnValues[16];            // bridge state
  void* columnCursors[16];           // bridge state
};
static_assert(sizeof(PIRequest) == 528);
static_assert(offsetof(PIRequest, connection) == 0x008);
static_assert(offsetof(PIRequest, flags) == 0x010);
static_assert(offsetof(PIRequest, writeCode) == 0x014);
static_assert(offsetof(PIRequest, nameFilter) == 0x018);
static_assert(offsetof(PIRequest, tagName) == 0x020);
static_assert(offsetof(PIRequest, newTagName) == 0x028);
static_assert(offsetof(PIRequest, tagList) == 0x030);
static_assert(offsetof(PIRequest, tagListIndex) == 0x038);
static_assert(offsetof(PIRequest, startTime) == 0x040);
static_assert(offsetof(PIRequest, endTime) == 0x048);
static_assert(offsetof(PIRequest, interval) == 0x050);
static_assert(offsetof(PIRequest, intervalCount) == 0x058);
static_assert(offsetof(PIRequest, filterExpression) == 0x060);
static_assert(offsetof(PIRequest, descriptor) == 0x068);
static_assert(offsetof(PIRequest, calculationBasis) == 0x070);
static_assert(offsetof(PIRequest, timeType) == 0x074);
static_assert(offsetof(PIRequest, median) == 0x078);
static_assert(offsetof(PIRequest, columnCount) == 0x07C);
static_assert(offsetof(PIRequest, columns) == 0x080);
static_assert(offsetof(PIRequest, creationDate) == 0x088);
static_assert(offsetof(PIRequest, changeDate) == 0x090);
static_assert(offsetof(PIRequest, rowCount) == 0x098);
static_assert(offsetof(PIRequest, valueClass) == 0x09C);
static_assert(offsetof(PIRequest, ownPointSource) == 0x0A0);
static_assert(offsetof(PIRequest, pointList) == 0x0C0);
static_assert(offsetof(PIRequest, spare) == 0x0C8);
static_assert(offsetof(PIRequest, currentPoint) == 0x0D0);
static_assert(offsetof(PIRequest, values) == 0x0D8);
static_assert(offsetof(PIRequest, cursor) == 0x0E0);
static_assert(offsetof(PIRequest, summaryDuration) == 0x108);
static_assert(offsetof(PIRequest, columnValues) == 0x110);
static_assert(offsetof(PIRequest, columnCursors) == 0x190);

// ---- the vector of operations ------------------------------------------------------------
extern "C" {
using GetPIServerListFn = void (*)(char16_t* names, int32_t* count, int32_t* textUnits,
                                   BridgeStatus status);
using ConnectPIServerFn = PIConnectionHandle (*)(const char16_t* host, uint32_t port,
                                                 char16_t* server, char16_t* collectiveMember,
                                                 const char16_t* domain, const char16_t* user,
                                                 const char16_t* password, BridgeStatus status);
using DisconnectPIServerFn = void (*)(PIConnectionHandle connection, BridgeStatus status);
using GetPIServerNameFn = void (*)(PIConnectionHandle connection, char16_t* server,
                                   char16_t* collectiveMember, char16_t* role,
                                   BridgeStatus status);
using ExecutePIRequestFn = void (*)(PIRequest* request, BridgeStatus status);
using ReadFromPIRequestFn = int32_t (*)(PIRequest* request, BridgeStatus status);
using WriteToPIRequestFn = void (*)(PIRequest* request, BridgeStatus status);
using ResetPIRequestFn = void (*)(PIRequest* request, BridgeStatus status);
using FreePIRequestFn = void (*)(PIRequest* request, BridgeStatus status);
using GetMaxColumnLengthsFn = void (*)(PIRequest* request, uint32_t asciiCharBytes,
                                       uint32_t maxCharBytes, BridgeStatus status);
using GetTagDescriptorFn = void (*)(PIRequest* request, char16_t* descriptor, BridgeStatus status);
using SetTagDescriptorFn = void (*)(PIRequest* request, const char16_t* descriptor,
                                    BridgeStatus status);
using PITimeToZOVTimeFn = double (*)(const char16_t* piTime, BridgeStatus status);
using ZOVTimeToPITimeFn = int32_t (*)(double datetime, char16_t* out, int32_t capacity,
                                      BridgeStatus status);
using DeleteTagFn = void (*)(PIConnectionHandle connection, const char16_t* tag,
                             BridgeStatus status);
using RenameTagFn = void (*)(PIConnectionHandle connection, const char16_t* oldTag,
                             const char16_t* newTag, BridgeStatus status);
using TagExistsFn = int32_t (*)(PIConnectionHandle connection, const char16_t* tag);
// The initialising function: the module entry of a kind-1 bridge, INIT_bridgeVector of a
// kind-5 one.
struct PIBridgeVector;
using InitPIBridgeVectorFn = PIBridgeVector* (*)(BridgeStatus status);
}

inline constexpr int bridgeOperationWords = 17;  // words 0..16; word 17 is the engine's

struct PIBridgeVector {
  GetPIServerListFn GetPIServerList;          // 0
  ConnectPIServerFn ConnectPIServer;          // 1
  DisconnectPIServerFn DisconnectPIServer;    // 2
  GetPIServerNameFn GetPIServerName;          // 3
  ExecutePIRequestFn ExecutePIRequest;        // 4
  ReadFromPIRequestFn ReadFromPIRequest;      // 5
  WriteToPIRequestFn WriteToPIRequest;        // 6
  ResetPIRequestFn ResetPIRequest;            // 7
  FreePIRequestFn FreePIRequest;              // 8
  GetMaxColumnLengthsFn GetMaxColumnLengths;  // 9
  GetTagDescriptorFn GetTagDescriptor;        // 10
  SetTagDescriptorFn SetTagDescriptor;        // 11
  PITimeToZOVTimeFn PITimeToZOVTime;          // 12
  ZOVTimeToPITimeFn ZOVTimeToPITime;          // 13
  DeleteTagFn DeleteTag;                      // 14
  RenameTagFn RenameTag;                      // 15
  TagExistsFn TagExists;                      // 16
  BridgeMessageFn bridgeMessage;              // 17: written by the engine at binding
  void* reserved18;                           // 18: neither side uses it
  uint32_t maskFpe;                           // 19: first half of the word
  uint32_t reserved19;
};
static_assert(sizeof(PIBridgeVector) == 160);
static_assert(offsetof(PIBridgeVector, bridgeMessage) == 17 * 8);
static_assert(offsetof(PIBridgeVector, maskFpe) == 152);

// Engine codes for a failed operation, by word.
inline constexpr uint32_t piOperationFailureCode[bridgeOperationWords] = {
    0x802010C8u, 0x802010C9u, 0x802010CAu, 0x802010CBu, 0x802010CCu, 0x802010CEu,
    0x802010CFu, 0x802010D0u, 0x802010CDu, 0x802010CEu, 0x802010D4u, 0x802010D5u,
    0x802010D7u, 0x802010D6u, 0x802010D2u, 0x802010D3u, 0u};
inline constexpr uint32_t createTagFailureCode = 0x802010D1u;  // ExecutePIRequest of CREATE_TAG
