// The AF bridge contract: the bridgeVector of operations an AF bridge module hands to the PIAF
// engine, and the records that cross it. Text that crosses is UTF-16, NUL-terminated. The
// engine, the web bridge zovafnet and the native bridge all keep this layout.
//
//   char16_t status[bridgeStatusUnits];
//   record->action = GET_NEXT_ROW;
//   int32_t row = vector->ExecuteAFAction(record, status);
//   if (!row) ...                        // end of rows when status[0] is 0, else a failure
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/bridgestatus.h"

// ---- sizes ---------------------------------------------------------------------------------

// Buffers the engine hands over, in UTF-16 units with the NUL (host/bridgestatus.h): the host
// text hostTextUnits with the csrfMarker unit after its NUL, the server name serverTextUnits,
// the database name, domain, user and password memberTextUnits each.

// Longest texts of the table options, in characters without the NUL.
inline constexpr size_t afNameMaxChars = 259;  // NAME, CATEGORY, TEMPLATE, ATTRIBUTE
inline constexpr size_t afGuidMaxChars = 36;   // GUID or ID: the bare form only
inline constexpr size_t afPathMaxChars = 1024;
inline constexpr size_t afFilterMaxChars = 976;
inline constexpr size_t afTimeMaxChars = 128;  // START, END, INTERVAL

// maxTextLength: the open's DBMAX_TEXT, 1 to afMaxTextLengthLimit.
inline constexpr int32_t afDefaultMaxTextLength = 256;
inline constexpr int32_t afMaxTextLengthLimit = 4000;

// Column lengths the bridge gives at GET_VARS besides character columns.
inline constexpr int32_t afGuidColumnLength = 36;
inline constexpr int32_t afValueColumnLength = 8;  // numeric and datetime
// Bytes of the text buffer the engine gives a character or GUID column.
constexpr size_t afColumnTextBytes(int32_t length) { return static_cast<size_t>(length) * 2 + 20; }

// httpMaxCount: what TEST_HTTP_MAXCOUNT may store, and the page size 0 stands for.
inline constexpr uint32_t afHttpMaxCountLimit = 10000;
inline constexpr uint32_t afDefaultPageSize = 1000;

// ---- enumerations --------------------------------------------------------------------------

using AFServerHandle = void*;    // opaque; the bridge owns what it points to
using AFDatabaseHandle = void*;  // opaque; the web bridge hands out its connection for both

enum AFTableKind : uint32_t {
  ELEMENT = 1,
  ELEMENT_ATTRIBUTE = 2,
  TSDATA_ATTRIBUTE = 3,
  TSDATA_PIPOINT = 4,
  TSDATA_SUMMARY = 5,
  EVENTFRAME = 6,
  EVENTFRAME_ATTRIBUTE = 7,
  EVENTFRAME_TSDATA = 8,
};

enum AFActionCode : uint32_t {
  OPEN_TABLE = 1,
  CLOSE_TABLE = 2,
  GET_NVARS = 3,
  GET_VARS = 4,
  RESET_TABLE = 5,
  GET_NEXT_ROW = 6,
};
// By AFActionCode: the message argument of a failed action.
inline constexpr const char* afActionName[] = {
    nullptr, "OPEN_TABLE", "CLOSE_TABLE", "GET_NVARS", "GET_VARS", "RESET_TABLE", "GET_NEXT_ROW"};

enum AFActionFlags : uint32_t {
  AF_DEFAULT_COLUMNS_ONLY = 0x1,  // HIDEOPTVARS=YES
  AF_TIMES_GMT = 0x4,             // TIMEZONE=GMT or UTC
};

enum AFDataModel : uint32_t {
  AF_MODEL_NONE = 0,  // kinds without a data model
  AF_MODEL_ARCHIVE = 1,
  AF_MODEL_COUNT = 2,
  AF_MODEL_PLOT = 3,
  AF_MODEL_INTERPOLATE = 4,
  AF_MODEL_SUMMARY = 5,  // written by the bridge only, for TSDATA_SUMMARY
};

// IDLIST, TIME, ANALYSIS and EXTPROP have message labels, but no option sets them.
enum AFSearchBy : int32_t {
  AF_SEARCH_NOT_SET = 0,
  AF_SEARCH_ID = 1,  // GUID
  AF_SEARCH_IDLIST = 2,
  AF_SEARCH_NAME = 3,
  AF_SEARCH_PATH = 4,
  AF_SEARCH_ATTRIBUTE = 5,
  AF_SEARCH_CATEGORY = 6,
  AF_SEARCH_TEMPLATE = 7,
  AF_SEARCH_TIME = 8,
  AF_SEARCH_ANALYSIS = 9,
  AF_SEARCH_EXTPROP = 10,
};

enum AFChildren : uint32_t {
  AF_CHILDREN_ALL = 1,  // also when not given
  AF_CHILDREN_NO = 2,
  AF_CHILDREN_IMMEDIATE = 3,
  AF_CHILDREN_LEAVES = 4,
};

enum AFBoundary : uint32_t {
  AF_BOUNDARY_NOT_GIVEN = 0,
  AF_BOUNDARY_INSIDE = 1,
  AF_BOUNDARY_OUTSIDE = 2,
  AF_BOUNDARY_INTERPOLATED = 3,
};

enum AFSummaryType : uint32_t {
  AF_SUMMARY_TOTAL = 1,
  AF_SUMMARY_AVERAGE = 2,
  AF_SUMMARY_MINIMUM = 4,
  AF_SUMMARY_MAXIMUM = 8,
  AF_SUMMARY_RANGE = 16,
  AF_SUMMARY_STDDEV = 32,
  AF_SUMMARY_POPULATION_STDDEV = 64,
  AF_SUMMARY_COUNT = 128,
  AF_SUMMARY_PERCENT_GOOD = 8192,
  AF_SUMMARY_ALL = 8447,                  // what the engine always sends
  AF_SUMMARY_ALL_FOR_NON_NUMERIC = 8320,  // COUNT and PERCENT_GOOD
};
static_assert(AF_SUMMARY_ALL == 255 + AF_SUMMARY_PERCENT_GOOD);
static_assert(AF_SUMMARY_ALL_FOR_NON_NUMERIC == (AF_SUMMARY_COUNT | AF_SUMMARY_PERCENT_GOOD));

enum AFCalculationBasis : uint32_t {
  AF_BASIS_TIME_WEIGHTED = 0,  // what the engine always sends
  AF_BASIS_EVENT_WEIGHTED = 1,
  AF_BASIS_TIME_WEIGHTED_CONTINUOUS = 2,
  AF_BASIS_TIME_WEIGHTED_DISCRETE = 3,
  AF_BASIS_EVENT_WEIGHTED_EXCLUDE_MOST_RECENT = 4,
  AF_BASIS_EVENT_WEIGHTED_EXCLUDE_EARLIEST = 5,
  AF_BASIS_EVENT_WEIGHTED_INCLUDE_BOTH_ENDS = 6,
};

enum AFColumnType : uint32_t {
  AF_COLUMN_NONE = 0,  // not filled, or set by the engine: nothing is written to the column
  AF_COLUMN_CHARACTER = 1,
  AF_COLUMN_NUMERIC = 2,
  AF_COLUMN_DATETIME = 3,
  AF_COLUMN_GUID = 4,  // text of afGuidColumnLength characters
};

enum AFColumnFlags : uint32_t {
  AF_COLUMN_UTC = 0x4,  // the datetime value is UTC
  // Bridge, each row: the text is the one it gave the row before, left in the buffer as it
  // was, so that the engine may keep what it made of it then. A text written afresh clears it.
  AF_COLUMN_TEXT_KEPT = 0x100,
};

// ---- records -------------------------------------------------------------------------------

// One column of the current row; an array of columnCount that the engine allocates zero-filled
// before GET_VARS.
struct AFColumnDesc {
  char16_t name[columnNameUnits];  // bridge at GET_VARS, NUL-terminated
  uint32_t type;                   // AFColumnType; the engine sets 0 for a column it drops
  int32_t length;                  // characters of character and GUID columns, else 8
  uint32_t flags;                  // AFColumnFlags
  double value;                    // number or host datetime; missing: hostMissingBits
  char16_t* text;                  // engine's buffer of afColumnTextBytes(length) for types 1, 4
  void* connection;                // the bridge's; the engine never reads it
};
static_assert(sizeof(AFColumnDesc) == 104);
static_assert(offsetof(AFColumnDesc, type) == 68);
static_assert(offsetof(AFColumnDesc, length) == 72);
static_assert(offsetof(AFColumnDesc, flags) == 76);
static_assert(offsetof(AFColumnDesc, value) == 80);
static_assert(offsetof(AFColumnDesc, text) == 88);
static_assert(offsetof(AFColumnDesc, connection) == 96);

inline constexpr size_t afActionRecordBytes = 6600;
inline constexpr size_t afBridgeStateOffset = 240;  // the bridge's state for the open table

// One open table, zero when the engine first sends OPEN_TABLE. Texts are the engine's, empty
// when the option was not given. Fields marked "bridge" are the bridge's to write.
struct AFActionRecord {
  uint32_t table;                   // AFTableKind
  uint32_t action;                  // AFActionCode, set before each ExecuteAFAction
  uint32_t flags;                   // AFActionFlags
  uint32_t dataModel;               // AFDataModel; the web bridge writes 5 for TSDATA_SUMMARY
  int32_t searchBy;                 // AFSearchBy; never 0 at OPEN_TABLE
  uint32_t children;                // AFChildren
  uint32_t boundary;                // AFBoundary
  uint32_t summaryTypes;            // AFSummaryType mask
  uint32_t calculationBasis;        // AFCalculationBasis
  uint32_t bridge36[9];             // bridge: reserved; the web bridge zeroes [0..3] on reset
  double createdTime;               // host datetime; the engine sets the missing value
  double modifiedTime;              // host datetime; the engine sets the missing value
  uint32_t columnCount;             // bridge at GET_NVARS
  uint32_t rowsDelivered;           // bridge: since OPEN_TABLE or RESET_TABLE
  void* bridge96;                   // bridge: not used by the engine
  AFColumnDesc* columns;            // engine before GET_VARS: columnCount descriptors
  void* bridge112;                  // bridge: not used by the engine
  const char16_t* name;             // NAME
  const char16_t* guid;             // GUID or ID
  const char16_t* path;             // PATH, one trailing backslash removed
  const char16_t* category;         // CATEGORY
  const char16_t* templateName;     // TEMPLATE (the field `template`, a keyword in C++)
  const char16_t* attribute;        // ATTRIBUTE
  const char16_t* description;      // DESC or the host's label; after GET_NVARS the table's
  const char16_t* filter;           // FILTER
  const char16_t* startTime;        // START
  const char16_t* endTime;          // END
  const char16_t* interval;         // INTERVAL
  uint32_t count;                   // COUNT, 1 to 2147483647; 0 when not given
  int32_t maxTextLength;            // engine before GET_VARS: the open's DBMAX_TEXT
  uint32_t limitTsData;             // LIMIT_TSDATA: 1 YES, 0 NO or not given
  uint32_t reserved220;
  AFServerHandle serverHandle;      // the library's server
  AFDatabaseHandle databaseHandle;  // the library's database: every action works on it
  alignas(8) uint8_t bridgeState[afActionRecordBytes - afBridgeStateOffset];  // bridge
};
static_assert(sizeof(AFActionRecord) == afActionRecordBytes);
static_assert(offsetof(AFActionRecord, action) == 4);
static_assert(offsetof(AFActionRecord, flags) == 8);
static_assert(offsetof(AFActionRecord, dataModel) == 12);
static_assert(offsetof(AFActionRecord, searchBy) == 16);
static_assert(offsetof(AFActionRecord, children) == 20);
static_assert(offsetof(AFActionRecord, boundary) == 24);
static_assert(offsetof(AFActionRecord, summaryTypes) == 28);
static_assert(offsetof(AFActionRecord, calculationBasis) == 32);
static_assert(offsetof(AFActionRecord, bridge36) == 36);
static_assert(offsetof(AFActionRecord, createdTime) == 72);
static_assert(offsetof(AFActionRecord, modifiedTime) == 80);
static_assert(offsetof(AFActionRecord, columnCount) == 88);
static_assert(offsetof(AFActionRecord, rowsDelivered) == 92);
static_assert(offsetof(AFActionRecord, bridge96) == 96);
static_assert(offsetof(AFActionRecord, columns) == 104);
static_assert(offsetof(AFActionRecord, bridge112) == 112);
static_assert(offsetof(AFActionRecord, name) == 120);
static_assert(offsetof(AFActionRecord, guid) == 128);
static_assert(offsetof(AFActionRecord, path) == 136);
static_assert(offsetof(AFActionRecord, category) == 144);
static_assert(offsetof(AFActionRecord, templateName) == 152);
static_assert(offsetof(AFActionRecord, attribute) == 160);
static_assert(offsetof(AFActionRecord, description) == 168);
static_assert(offsetof(AFActionRecord, filter) == 176);
static_assert(offsetof(AFActionRecord, startTime) == 184);
static_assert(offsetof(AFActionRecord, endTime) == 192);
static_assert(offsetof(AFActionRecord, interval) == 200);
static_assert(offsetof(AFActionRecord, count) == 208);
static_assert(offsetof(AFActionRecord, maxTextLength) == 212);
static_assert(offsetof(AFActionRecord, limitTsData) == 216);
static_assert(offsetof(AFActionRecord, serverHandle) == 224);
static_assert(offsetof(AFActionRecord, databaseHandle) == 232);
static_assert(offsetof(AFActionRecord, bridgeState) == afBridgeStateOffset);

// ---- the vector of operations --------------------------------------------------------------
extern "C" {
// The server text is read only (our choice): the canonical name comes from GetAFServerName.
using ConnectAFServerFn = AFServerHandle (*)(const char16_t* host, int32_t port,
                                             const char16_t* server, const char16_t* domain,
                                             const char16_t* user, const char16_t* password,
                                             BridgeStatus status);
using DisconnectAFServerFn = void (*)(AFServerHandle server, BridgeStatus status);
using GetAFServerNameFn = void (*)(AFServerHandle server, char16_t* name, BridgeStatus status);
// names NULL: count and total only. Each name NUL-terminated, back to back; a leading line feed
// marks the default server. total counts every unit written, NULs included (our choice).
using GetAFServerListFn = void (*)(char16_t* names, int32_t* count, int32_t* total,
                                   BridgeStatus status);
// database: in and out; the bridge may write the canonical name back (memberTextUnits).
using ConnectAFDatabaseFn = AFDatabaseHandle (*)(AFServerHandle server, char16_t* database,
                                                 BridgeStatus status);
using DisconnectAFDatabaseFn = void (*)(AFDatabaseHandle database, BridgeStatus status);
using GetAFDatabaseNameFn = void (*)(AFDatabaseHandle database, char16_t* name,
                                     BridgeStatus status);
// 1: success or a row; 0: failure or, with an empty status, no row left.
using ExecuteAFActionFn = int32_t (*)(AFActionRecord* record, BridgeStatus status);
using FreeAFActionFn = void (*)(AFActionRecord* record, BridgeStatus status);  // zero-fills it
// The initialising function: the module entry of zovafnet, INIT_bridgeVector of the native one.
struct AFBridgeVector;
using InitAFBridgeVectorFn = AFBridgeVector* (*)(BridgeStatus status);
}

inline constexpr int32_t afBridgeOperationWords = 9;  // words 0..8, the bridge fills them
inline constexpr int32_t afCallbackWord = 9;          // the engine's, checked with the rest

// A static of the bridge module, shared by every library of the process.
struct AFBridgeVector {
  ConnectAFServerFn ConnectAFServer;            // 0
  DisconnectAFServerFn DisconnectAFServer;      // 1
  GetAFServerNameFn GetAFServerName;            // 2
  GetAFServerListFn GetAFServerList;            // 3
  ConnectAFDatabaseFn ConnectAFDatabase;        // 4
  DisconnectAFDatabaseFn DisconnectAFDatabase;  // 5
  GetAFDatabaseNameFn GetAFDatabaseName;        // 6
  ExecuteAFActionFn ExecuteAFAction;            // 7
  FreeAFActionFn FreeAFAction;                  // 8: must be there; the engine never calls it
  BridgeMessageFn bridgeMessage;                // 9: written by the engine at binding
  void* reserved10;                             // 10: neither side uses it
  uint32_t maskFpe;                             // 0x58: 0 after binding; MASKFPE sets it
  uint32_t httpMaxCount;                        // 0x5C: TEST_HTTP_MAXCOUNT; not set by the engine
};
static_assert(sizeof(AFBridgeVector) == 96);
static_assert(offsetof(AFBridgeVector, bridgeMessage) == afCallbackWord * 8);
static_assert(offsetof(AFBridgeVector, FreeAFAction) == (afBridgeOperationWords - 1) * 8);
static_assert(offsetof(AFBridgeVector, reserved10) == 0x50);
static_assert(offsetof(AFBridgeVector, maskFpe) == 0x58);
static_assert(offsetof(AFBridgeVector, httpMaxCount) == 0x5C);

inline constexpr size_t afMaskFpeOffset = offsetof(AFBridgeVector, maskFpe);
inline constexpr size_t afBridgeVectorBytes = sizeof(AFBridgeVector);

// ---- codes ---------------------------------------------------------------------------------

// Engine codes for a failed operation.
inline constexpr uint32_t afServerListFailed = 0x802010FAu;
inline constexpr uint32_t afServerConnectFailed = 0x802010FBu;
inline constexpr uint32_t afServerDisconnectFailed = 0x802010FCu;
inline constexpr uint32_t afServerNameFailed = 0x802010FDu;  // also for an empty name
inline constexpr uint32_t afDatabaseConnectFailed = 0x802010FEu;
inline constexpr uint32_t afDatabaseDisconnectFailed = 0x802010FFu;
inline constexpr uint32_t afDatabaseNameFailed = 0x80201100u;  // also for an empty name
inline constexpr uint32_t afActionFailed = 0x80201101u;        // argument: afActionName
// By word; FreeAFAction is never called.
inline constexpr uint32_t afOperationFailureCode[afBridgeOperationWords] = {
    afServerConnectFailed,   afServerDisconnectFailed,   afServerNameFailed,
    afServerListFailed,      afDatabaseConnectFailed,    afDatabaseDisconnectFailed,
    afDatabaseNameFailed,    afActionFailed,             0u};

// What the engine returns after a failed action, besides host/engine.h's statusAssignFailed
// (a failed connection) and statusRewindFailed (RESET_TABLE).
inline constexpr uint32_t afStatusChecksFailed = 0x80201103u;  // options, checks, GET_VARS
inline constexpr uint32_t afStatusOpenFailed = 0x8020110Bu;
inline constexpr uint32_t afStatusReadFailed = 0x80201112u;    // GET_NEXT_ROW
