// The PISYSTEM engine's own records and the routines its sources share: one record per
// assigned library and one per open table or directory listing (each beginning with the
// engine core's front, support/engine.h), the module globals set at start, and the codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine.h"
#include "host/objects.h"
#include "host/pibridge.h"
#include "host/status.h"
#include "support/engine.h"
#include "support/prompt.h"
#include "support/shell.h"
#include "support/trace.h"

struct LibraryAssignment;
struct LibrefConnection;
struct OpenTable;
struct OptSpec;

// ---- codes of the engine (catalog 1026) --------------------------------------------------
inline constexpr StatusCode statusPathTooLong = 0x80201014u;        // the limit (128)
inline constexpr StatusCode statusUnknownLibnameOption = 0x80201015u; // option name
inline constexpr StatusCode statusTestOptionInWebMode = 0x80201016u;  // option name
inline constexpr StatusCode statusNoHost = 0x80201033u;
inline constexpr StatusCode statusMemberOptionInWebMode = 0x80201038u;
inline constexpr StatusCode statusHashLibref = 0x80201064u;
inline constexpr StatusCode statusListingUnderCopy = 0x80201065u;
inline constexpr StatusCode statusListingRefused = 0x80201066u;
inline constexpr StatusCode statusListingReadFailed = 0x80201067u;
inline constexpr StatusCode statusMemberNotListed = 0x80201068u;    // member name
inline constexpr StatusCode statusDeleteRefused = 0x8020106Eu;
inline constexpr StatusCode statusRenameRefused = 0x8020106Fu;
inline constexpr StatusCode statusTestOptionsDone = 0x80201078u;
inline constexpr StatusCode noteHostIgnored = 0x201093u;
inline constexpr StatusCode notePortIgnored = 0x201094u;
// Our choice: a routine that needs the bridge in an engine started without one.
inline constexpr StatusCode statusNoBridge = 0x80201011u;

// Messages of catalog 1026 the engine prints or reads (the prompt's codes and message 8 are
// support/prompt.h's).
inline constexpr uint32_t msgPromptTitle = 70;
inline constexpr uint32_t msgDatasetsDeleteAll = 105;
inline constexpr uint32_t msgDeferredConnected = 106;
inline constexpr uint32_t msgDeferredName = 107;
inline constexpr uint32_t msgTestTime = 118;
inline constexpr uint32_t msgTestsDone = 119;
inline constexpr uint32_t msgWebHost = 139;

// ---- limits of the library options, bytes ------------------------------------------------
inline constexpr int32_t hostTextMax = 253;
inline constexpr int32_t nameTextMax = 128;    // server, collective member, domain, user, password
inline constexpr int32_t tagFilterMax = 1024;
inline constexpr int32_t dbmaxTextMax = 976;
inline constexpr uint32_t dbmaxTextDefault = 32;

// ---- records -----------------------------------------------------------------------------

inline constexpr uint32_t deferNotGiven = 0xFFFFFFFFu;  // LibrefConnection::deferOption

// One assigned library: the shared front, then the LIBNAME option values.
struct LibrefConnection : LibraryBase {
  char* host;                     // HOST, at most 253 bytes
  uint32_t port;                  // PORT 1 to 65535; 0 = not given
  char* server;                   // SERVER, at most 128 bytes
  char* collectiveMember;         // COLLECTIVE_MEMBER, at most 128 bytes
  char* domain;                   // DOMAIN, at most 128 bytes
  char* user;                     // USERNAME, at most 128 bytes
  char* password;                 // PASSWORD as given (maybe encoded), at most 128 bytes
  uint32_t dbPrompt;              // DBPROMPT: 1 prompt once before connecting
  uint32_t defer;                 // 1: connect at the first directory or table operation
  uint32_t hideFlags;             // default of the tables' short-column choice
  uint32_t dbmaxText;             // DBMAX_TEXT, 1 to 976
  char* datasetsTagFilter;        // PROC_DATASETS_TAGFILTER, at most 1024 bytes; NULL lists all
  uint32_t gmt;                   // TIMEZONE: 1 GMT or UTC
  uint32_t csrfHeader;            // bit 0: ADD_HTTP_HEADER CSRF
  uint32_t deferOption;           // DEFER of the last LIBNAME, deferNotGiven when absent
  uint32_t maskFpeOption;         // MASKFPE of the last LIBNAME: 0 absent, 1 AUTO, 2 YES, 3 NO
};

// One listed point: the name shown to the host and the point it stands for.
struct MemberAlias {
  MemberAlias* next;
  char* memberName;               // shown member name, terminated
  char* pointName;                // the point's name as the bridge spelled it, terminated
  uint32_t memberLength;          // bytes
  uint32_t pointLength;           // bytes
};

// Attribute values of one directory row. Our choice: one block per listing, overwritten by the
// next row, so a long listing does not grow by a kilobyte a point; the host reads the values
// of a row before it asks for the next.
struct ListingValues {
  MemberAttribute attributes[3];  // DATATYPE, POINTCLASS, TAG
  char dataType[32];              // blank-padded
  char pointClass[32];            // blank-padded
  char tag[1024];                 // blank-padded
};

// One open table or directory listing: the shared front, then the PI request and the
// listing's state. The table routines add their own fields in PIOpenTable.
struct OpenTable : OpenTableBase {
  LibrefConnection* libref;       // the library; NULL once it was released under the open
  PIRequest request;              // zero before execution and after FreePIRequest
  uint32_t aliasCount;            // made-up member names handed out
  MemberAlias* aliasHead;         // listed points in listing order
  MemberAlias* aliasTail;
  // Directory listings.
  EngineInstance* engine;         // the engine the listing belongs to
  uint32_t requestLive;           // 1 between ExecutePIRequest and FreePIRequest
  uint32_t atEnd;                 // 1 once the bridge said there are no more rows
  ListingValues* values;          // attribute values of the last row, made at the first
};

// The engine's typed views of the core's links.
inline LibrefConnection* firstLibrary(const EngineInstance* engine) {
  return static_cast<LibrefConnection*>(engine->connections);
}
inline OpenTable* asOpen(OpenTableBase* open) { return static_cast<OpenTable*>(open); }
inline const OpenTable* asOpen(const OpenTableBase* open) { return static_cast<const OpenTable*>(open); }

// ---- module globals (set at start) -------------------------------------------------------
extern PIBridgeVector* boundBridgeVector;  // NULL until a bind succeeds, and after yheterm
extern uint32_t longMemberNames;           // 0 when the host allows no long names
extern EngineVector engineVector;
extern const EngineAttributes* engineAttributes;
extern const EngineSpec piEngineSpec;      // what the engine core needs to know of this engine

// ---- routines shared by the engine's sources ---------------------------------------------
extern "C" uint32_t EngineEntry(void* unused, EngineRegistration* registration);

// Library records.
LibrefConnection* findConnection(EngineInstance* engine, const LibrefRequest* libref);
StatusCode ConnectPILibref(LibrefConnection* connection);
StatusCode ParseLibnameOptions(LibrefConnection* connection, OptionNode* options,
                               const char* path, uint32_t pathLength);
extern const LibraryAssignment libnameAssignment;  // yhelasg's steps for this engine
// The exported columns of the LIBNAME and data-set option tables, in export order; how many
// were written, at most max.
size_t libnameOptionSpecs(OptSpec* out, size_t max);
size_t datasetOptionSpecs(OptSpec* out, size_t max);
// Ends every open listing of the library, disconnects it and deletes its record.
void releaseLibrary(EngineInstance* engine, LibrefConnection* connection);
// While a listing of the library shows made-up names, a member name must be one it showed:
// *name and *length become the point it stands for, or statusMemberNotListed with the name
// as argument. Without such a listing the name stands for itself.
StatusCode mapAlias(const LibrefConnection* connection, const char** name, uint32_t* length);
// Ends a listing's bridge request, and with it the alias mapping.
void endListingRequest(OpenTable* listing);
// Ends the bridge requests of the library's open tables and leaves them closed, so that
// their later yoeclos touches neither the library nor its connection.
void detachTables(LibrefConnection* connection);


// Routines of the engine vector (the LIBNAME ones and the end are support/shell.h's).
uint32_t ydedcls(void* listing);
uint32_t ydedel(void* instance, MemberDeleteRequest* request);
uint32_t ydedopn(void* instance, DirectoryRequest* request);
uint32_t ydedrd(void* listing, MemberName* name, char* memberType, MemberAttribute** values);
uint32_t ydernm(void* instance, MemberRenameRequest* request);
uint32_t ydexist(void* instance, MemberRequest* member);
uint32_t ydedrd2(void* listing, MemberNameRef* name, char* memberType, MemberAttribute** values);
// Open tables (pieng/open.cpp, columns.cpp, rows.cpp, info.cpp).
uint32_t yoeopen(void* instance, HostOpenRecord* open, MemberRequest* member, void* unused);
uint32_t yveprjl(HostOpenRecord* open, SelectionCallbackFn select, void* context);
uint32_t yveprjd(void* unused);
uint32_t yveprje(HostOpenRecord* open, uint32_t* rowLength);
uint32_t yoeget(HostGetRequest* request);
uint32_t yoepnt(HostPointRequest* request);
uint32_t yoeclos(HostOpenRecord* open, uint32_t closeMode);
uint32_t yoeropn(HostOpenRecord* open, uint32_t mode);
uint32_t yoenote(HostGetRequest* unused);
uint32_t yoeinfo(HostOpenRecord* open, int32_t op, void* buffer);
// Writes (pieng/write.cpp).
uint32_t yvedefi(HostOpenRecord* open, uint32_t mode);
uint32_t yvedefd(HostOpenRecord* open, const NameDesc* variable);
uint32_t yvedefe(HostOpenRecord* open);
uint32_t yvenamf(void* unused);
uint32_t yoeload(HostOpenRecord* open);
uint32_t yoeaddl(HostAddRequest* request);
uint32_t yoeupd(HostAddRequest* request);
