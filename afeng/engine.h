// The PIAF engine's own records and the routines its sources share: one record per assigned
// library and one per open table (each beginning with the engine core's front,
// support/engine.h), the global AF bridge pointer, the codes, and the engine's EngineSpec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/afbridge.h"
#include "host/engine.h"
#include "host/objects.h"
#include "host/status.h"
#include "support/engine.h"
#include "support/opentable.h"
#include "support/prompt.h"
#include "support/shell.h"

struct LibraryAssignment;
struct OptSpec;

// The engine lives in its own namespace: its routines carry the names both engines use.
namespace af {

// ---- codes of the engine (catalog 1026) --------------------------------------------------
inline constexpr StatusCode afStatusNoBridge = 0x80201011u;        // started without a bridge
inline constexpr StatusCode afStatusUnknownLibnameOption = 0x80201015u;  // option name
inline constexpr StatusCode afStatusUnknownTableOption = 0x80201017u;    // option name
inline constexpr StatusCode afStatusNoHost = 0x80201033u;
inline constexpr StatusCode afNoteHostOrPortIgnored = 0x201034u;
// The prompt's codes are the shared dialog's.
inline constexpr StatusCode afStatusPromptFailed = statusPromptFailedCode;
inline constexpr StatusCode afStatusPromptCancelled = statusPromptCancelled;
inline constexpr StatusCode afStatusPortNotNumber = statusPortNotNumber;
inline constexpr StatusCode afStatusPortOutOfRange = statusPortOutOfRange;
inline constexpr StatusCode afStatusHashLibref = 0x80201064u;
inline constexpr StatusCode afStatusDuplicateOption = 0x80201104u;   // option name
inline constexpr StatusCode afStatusPathTooLong = 0x80201113u;       // the limit
inline constexpr StatusCode afStatusDirectoryRefused = 0x80201114u;  // DATASETS delete-all
inline constexpr StatusCode afStatusUnknownTable = 0x80201115u;

// Messages of catalog 1026 the engine prints or reads.
inline constexpr uint32_t afMsgDefaultServer = 8;
inline constexpr uint32_t afMsgPromptTitle = 87;
inline constexpr uint32_t afMsgDeferredConnected = 106;
inline constexpr uint32_t afMsgDeferredName = 107;
inline constexpr uint32_t afMsgWebHost = 139;
inline constexpr uint32_t afMsgOptionRequired = 261;     // option name
inline constexpr uint32_t afMsgOptionNotAllowed = 262;   // option name, context
inline constexpr uint32_t afMsgDefaultDataModel = 264;   // "DATAMODEL", "ARCHIVE"

// ---- limits of the library options, bytes ------------------------------------------------
inline constexpr int32_t afHostTextMax = 253;
inline constexpr int32_t afNameTextMax = 128;  // server, database, domain, user, password
inline constexpr uint32_t afDbmaxTextDefault = 256;
inline constexpr uint32_t afDeferNotGiven = 0xFFFFFFFFu;  // LibrefConnection::deferOption

// ---- records -----------------------------------------------------------------------------

// One assigned library: the shared front, then the connection and the LIBNAME option values.
// Connected means both handles and the display name; a failed connect leaves none of them.
struct LibrefConnection : LibraryBase {
  uint32_t directoryPosition;     // next table the listing returns, 0 to 8
  AFServerHandle serverHandle;    // NULL while not connected
  AFDatabaseHandle databaseHandle;  // NULL while not connected
  char* host;                     // HOST, at most 253 bytes
  uint32_t port;                  // PORT 1 to 65535; 0 = not given
  char* server;                   // SERVER, at most 128 bytes
  char* database;                 // DATABASE, at most 128 bytes
  char* domain;                   // DOMAIN, at most 128 bytes
  char* user;                     // USERNAME, at most 128 bytes
  char* password;                 // PASSWORD as given (maybe encoded), at most 128 bytes
  uint32_t dbPrompt;              // DBPROMPT: 1 prompt once before connecting
  uint32_t defer;                 // 1: connect at the first directory or table operation
  uint32_t hideOptVars;           // default of the tables' HIDEOPTVARS
  uint32_t dbmaxText;             // default of the tables' DBMAX_TEXT, 1 to 4000
  uint32_t gmt;                   // TIMEZONE: 1 GMT or UTC
  uint32_t csrfHeader;            // bit 0: ADD_HTTP_HEADER CSRF
  uint32_t deferOption;           // DEFER of the last LIBNAME, afDeferNotGiven when absent
  uint32_t maskFpeOption;         // MASKFPE of the last LIBNAME: 0 absent, 1 AUTO, 2 YES, 3 NO
};

// The data-set options, one bit each in AFOpenTable::given.
enum AFTableOption : uint32_t {
  afOptSearchBy, afOptName, afOptGuid, afOptPath, afOptTemplate, afOptCategory, afOptAttribute,
  afOptChild, afOptModel, afOptStart, afOptEnd, afOptLimitTsData, afOptInterval, afOptCount,
  afOptBoundary, afOptHideOptVars, afOptDbmaxText, afOptTimeZone, afOptDesc, afOptFilter,
};
constexpr uint32_t givenBit(AFTableOption option) { return 1u << option; }

// What yveprjl settled for one bridge column; the rows read by it, not by what the bridge may
// have written into the descriptor since.
struct AFColumnPlan {
  uint32_t type;                  // AFColumnType filled into the row; AF_COLUMN_NONE: left out
  uint32_t textUnits;             // units of text (types 1 and 4), NUL included
  char16_t* text;                 // the engine's text buffer of the column, or NULL
  RepeatedText repeated;          // what the row's field holds from the row before (textUnits)
};

// One open table: the shared front, then the action record the bridge works on and the
// open's own option values and column plan.
struct AFOpenTable : OpenTableBase {
  LibrefConnection* libref;       // the library; NULL once it was released with the table open
  AFActionRecord action;          // what crosses to the bridge; zero before OPEN_TABLE
  uint32_t given;                 // givenBit of every data-set option given
  uint32_t hideOptVars;           // HIDEOPTVARS of the open (library's when not given)
  uint32_t dbmaxText;             // DBMAX_TEXT of the open (library's when not given)
  uint32_t gmt;                   // TIMEZONE of the open: 1 GMT or UTC
  uint32_t bridgeOpen;            // 1 from a successful OPEN_TABLE until CLOSE_TABLE
  uint32_t columnsReady;          // 1 after a successful yveprjl: columns, row and texts exist
  uint32_t columnCount;           // columns GET_NVARS gave; the bridge's word is not reread
  uint32_t kindIndex;             // afTables index of the table
  uint32_t rewindOwed;            // 1 after a RESET_TABLE failed, until one succeeds
  AFColumnPlan* columnPlan;       // columnCount entries, made by each yveprjl
};

// ---- module globals ----------------------------------------------------------------------
extern AFBridgeVector* boundAFBridgeVector;  // NULL until a bind succeeds, and after yheterm
extern EngineVector afEngineVector;
extern const EngineAttributes* afEngineAttributes;
extern const EngineSpec afEngineSpec;

// ---- routines shared by the engine's sources ---------------------------------------------
uint32_t EngineEntry(void* unused, EngineRegistration* registration);  // the module entry

// Library records.
LibrefConnection* findConnection(EngineInstance* engine, const LibrefRequest* libref);
StatusCode ParseLibnameOptions(LibrefConnection* connection, OptionNode* options, const char* path,
                               uint32_t pathLength);
extern const LibraryAssignment libnameAssignment;  // yhelasg's steps for this engine
// Connects unless connected; a failure issues its codes and answers statusAssignFailed.
StatusCode ConnectAFLibref(LibrefConnection* connection);
// Both handles released (database first), whatever the bridge says; the display name goes.
void disconnectLibrary(LibrefConnection* connection);
// Disconnects, wipes the secret and deletes the record.
void releaseLibrary(EngineInstance* engine, LibrefConnection* connection);
size_t libnameOptionSpecs(OptSpec* out, size_t max);
size_t datasetOptionSpecs(OptSpec* out, size_t max);

// Data-set options (afeng/tableoptions.cpp).
StatusCode getOptStringWide(HostPool* pool, const char* optionName, const char* value,
                            const char16_t** out, int32_t maxLength);
// The member request's options into the open; its list is released and both list words
// (member's and the open's copy) cleared, also on failure.
StatusCode ParseTableOptions(AFOpenTable* table, MemberRequest* member);
StatusCode CheckDuplicateOptions(const OptionNode* list);
int32_t CheckSearchByOptions(const AFActionRecord* action, uint32_t given, int32_t ok,
                             int32_t attributeAllowed);
int32_t CheckDataModelOptions(AFActionRecord* action, uint32_t given, int32_t ok,
                              int32_t dataModelAllowed, int32_t timeAllowed,
                              int32_t limitTsDataAllowed, int32_t filterAllowed);
// Every check of the table kind in the action record, as the open runs them; 0 when any failed
// (its messages are printed).
int32_t checkTableOptions(AFOpenTable* table);

// Tables of the directory: name, kind and label by position.
struct AFTableName {
  const char* member;             // as listed and opened
  AFTableKind kind;
  const char16_t* label;          // what an open table reports
};
inline constexpr size_t afTableCount = 8;
extern const AFTableName afTables[afTableCount];

// Routines of the engine vector (the LIBNAME ones and the end are support/shell.h's).
uint32_t ydedcls(void* listing);
uint32_t ydedopn(void* instance, DirectoryRequest* request);
uint32_t ydedrd(void* listing, MemberName* name, char* memberType, MemberAttribute** values);
uint32_t ydedrd2(void* listing, MemberNameRef* name, char* memberType, MemberAttribute** values);
uint32_t ydexist(void* instance, MemberRequest* member);
// Table routines (afeng/tables.cpp, columns.cpp, rows.cpp).
extern const TableSpec afTableSpec;
inline constexpr uint32_t afMsgColumnTypeUnknown = 266;  // column name
// The open tables of a library are closed at the bridge and forgotten by it, before its
// handles go; each table's own memory stays until its yoeclos.
void closeLibraryTables(LibrefConnection* connection);
// One action on the table's record, with its "PICall" line when traced and the open is not
// quiet; true when the bridge answered 1 with an empty status, else 0x80201101 is issued with
// the action's name and the bridge's text.
bool runAction(AFOpenTable* table, AFActionCode action, bool traced);
inline AFOpenTable* tableOf(const HostOpenRecord* open) {
  return open ? static_cast<AFOpenTable*>(open->handle) : nullptr;
}
uint32_t yoeopen(void* instance, HostOpenRecord* open, MemberRequest* member, void* unused);
uint32_t yoeclos(HostOpenRecord* open, uint32_t closeMode);
uint32_t yoeropn(HostOpenRecord* open, uint32_t mode);
uint32_t yveprjl(HostOpenRecord* open, SelectionCallbackFn select, void* context);
uint32_t yveprjd(void* unused);
uint32_t yveprje(HostOpenRecord* open, uint32_t* rowLength);
uint32_t yvenamf(void* unused);
uint32_t yoeget(HostGetRequest* request);
uint32_t yoeinfo(HostOpenRecord* open, int32_t op, void* buffer);
uint32_t yoenote(HostGetRequest* unused);
uint32_t yoepnt(HostPointRequest* request);

}  // namespace af

using af::afEngineSpec;
