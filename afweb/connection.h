// The AF web bridge's connection: the web connection of rest/ and the asset server and
// database fields behind it, with the element records its index keeps.
//
//   uint32_t rc = 0;
//   AFCONNECTION* c = OpenAFConnection(host, port, server, domain, user, password, status, &rc);
//   ...
//   ReleaseAFConnection(c);
#pragma once

#include <cstdint>

#include "frame/module.h"
#include "host/afbridge.h"
#include "host/bridgestatus.h"
#include "host/objects.h"
#include "rest/rest.h"
#include "rest/web.h"

// A trace argument of a whole UTF-16 text (traceText of rest/).
inline const char* tracedText(const char16_t* text) { return traceText(text, wideLength(text)); }

// One AF element; texts in the pool of the list that holds it. The WebId and the Id are kept
// in bytes: an index holds a million of them, and neither has other than ASCII units from a
// server; one that has is kept in UTF-16, its flag set (elementWebId and elementIdText of
// afweb/elements.h read both).
struct AFElementRecord {
  char16_t* name;          // "{Name}"
  char* webId;             // "{WebId}": used in URLs
  char* id;                // "{Id}": the element's GUID text
  char16_t* description;   // "{Description}"
  char16_t* path;          // "{Path}": \\server\database\element...
  char16_t* templateName;  // "{TemplateName}"
  char16_t* categories;    // each "{CategoryNames[%d]}" followed by ";"; empty for none
  char16_t* hasChildren;   // "1", "0", or empty while not known
  int32_t pathUnits;       // of path, without the NUL: set by AppendElementTexts
  uint32_t wideTexts;      // elementWideWebId, elementWideId: that text is UTF-16
};
inline constexpr uint32_t elementWideWebId = 1;
inline constexpr uint32_t elementWideId = 2;

// A growable array of element records in a pool of its own, made when the list first grows.
struct AFElementList {
  KernelPool* pool;          // holds items and their texts; NULL before the first growth
  AFElementRecord* items;    // a list whose items exist counts as filled
  int32_t expectedCount;     // the count probe's result; -1 when it could not count
  int32_t position;          // reading cursor of the row readers
  int32_t capacity;          // records allocated
  int32_t count;             // records filled
  char16_t* textRoom;        // where the next record's texts go, in a block of the pool
  int64_t textRoomUnits;     // units left there
};

// Whether the server takes batch requests: asked once, by the first search that would send one.
enum AFBatchCheck : uint32_t { afBatchNotAsked = 0, afBatchTaken = 1, afBatchRefused = 2 };

// The record behind both the server and the database handle (AFServerHandle and
// AFDatabaseHandle of host/afbridge.h); allocated zero-filled from its own heap (the shared
// record's `heap` is this connection's pool).
struct AFCONNECTION : WebConnection {
  char16_t* server;                   // the server looked up; after connect its canonical Name
  const char16_t* databaseBuffer;     // the engine's database text of the last database connect
  char16_t* serverName;               // "{Name}" of the asset server reply
  char16_t* serverWebId;              // "{WebId}" of the asset server reply
  char16_t* databaseName;             // "{Name}" of the database reply; NULL while none
  char16_t* databaseWebId;            // "{WebId}" of the database reply
  char16_t* elementTemplatesLink;     // "{Links{ElementTemplates}}"
  char16_t* elementCategoriesLink;    // "{Links{ElementCategories}}"
  char16_t* attributeCategoriesLink;  // "{Links{AttributeCategories}}" (kept, never read)
  AFElementList elementIndex;         // every element of the connected database, by Path
  uint32_t batchCheck;                // AFBatchCheck: whether the server takes batches
};

// The connection's journal ("zovafnet"), heap and record, the copies of host, port, server
// and credentials, the four extensions, the REST instance and, when the host text asks for it,
// the CSRF header: the connect up to its first request. NULL on failure, with the step's
// status in *rc and its text in status; what was made is released (the journal too), through
// the traced work of DisconnectAFServer once the record exists.
AFCONNECTION* OpenAFConnection(const char16_t* host, uint32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status, uint32_t* rc);
// Every object of the connection, the journal and the element index's pool, then its heap.
// NULL does nothing.
void ReleaseAFConnection(AFCONNECTION* connection);
// ReleaseAFConnection between the trace lines of DisconnectAFServer.
void ReleaseAFConnectionTraced(AFCONNECTION* connection);

// The report of a failed operation: the text in status (the bridge's or the server's) stands
// alone for it; only a failure without one raises the journal's status (raiseJournalStatus
// with rc) and writes the unspecified text.
void reportAFFailure(uint32_t rc, HostJournal* journal, BridgeStatus status,
                     const char16_t* unspecified);

// ---- the server operations of the vector ----------------------------------------------------

AFServerHandle ConnectAFServer(const char16_t* host, int32_t port, const char16_t* server,
                               const char16_t* domain, const char16_t* user,
                               const char16_t* password, BridgeStatus status);
void DisconnectAFServer(AFServerHandle server, BridgeStatus status);
void GetAFServerName(AFServerHandle server, char16_t* name, BridgeStatus status);
void GetAFServerList(char16_t* names, int32_t* count, int32_t* total, BridgeStatus status);

// Units the engine's server name buffer holds without the NUL; longer names are cut there.
inline constexpr int64_t afServerNameUnits = 400;

// ---- URLs -----------------------------------------------------------------------------------

// "https://host[:port]" + pathFormat with its one argument (a WebId, checked) + the query
// pairs, each value encoded once; ended by a NULL name. url holds restUrlUnits + 1 units;
// status may be NULL.
uint32_t BuildAFRequestURL(AFCONNECTION* connection, BridgeStatus status, char16_t* url,
                           const char16_t* pathFormat, const char16_t* pathArgument, ...);
