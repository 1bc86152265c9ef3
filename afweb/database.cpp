// The connection to one asset database of the connected server: ConnectAFDatabase, which
// fills the connection's element index, its release and the database name.
#include "afweb/database.h"
#include "afweb/search.h"
#include "frame/module.h"
#include "rest/call.h"

namespace {

// Finds one asset database over REST, keeps its name, id and links on the server connection, and
// loads its elements into that connection's index. The database handle is the AFCONNECTION itself,
// so a connection holds one database at a time and must release it before connecting another.
// Connecting runs findDatabase, then fillElementIndex. A failure in either, like an explicit
// disconnect, ends in forgetDatabase, which empties the database fields but leaves the connection
// in place.
void forgetDatabase(AFCONNECTION* c) {
  if (c->elementIndex.pool) objCall<kernelPoolDestroy>(c->elementIndex.pool);
  // Clearing the list also drops its pool pointer, so a second release does not destroy the pool
  // again.
  c->elementIndex = AFElementList{};
  for (char16_t** text : {&c->databaseName, &c->databaseWebId, &c->elementTemplatesLink,
                          &c->elementCategoriesLink, &c->attributeCategoriesLink}) {
    heapFree(c, *text);
    *text = nullptr;
  }
}

void forgetDatabaseTraced(AFCONNECTION* c) {
  bridgeTrace("DisconnectAFDatabase: Enter");
  forgetDatabase(c);
  bridgeTrace("DisconnectAFDatabase: Exit, status=0x0");
}

// The database object of "\\server\database" and its five members.
uint32_t findDatabase(AFCONNECTION* c, char16_t* database, BridgeStatus status) {
  // Sized from its parts: a cut path could name another database.
  char16_t* path = heapPathText(c, u"\\\\", c->server, database, u"");
  if (!path) return restStatusNoMemory;
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildAFRequestURL(c, status, url, u"/piwebapi/assetdatabases", nullptr, u"path",
                                  path, nullptr);
  // The request URL is already built, so the path is freed before rc is checked and both outcomes
  // release it.
  heapFree(c, path);
  if (rc != 0) return rc;
  JsonNode* reply = nullptr;
  if ((rc = connectionGet(c, url, &reply, status)) != 0) {
    jsonFree(reply);
    return rc;
  }
  struct Member {
    const char16_t* path;
    char16_t** field;
    int64_t max;
  } members[] = {
      {u"{Name}", &c->databaseName, restUrlUnits},  // whole: the PATH root is built from it
      {u"{WebId}", &c->databaseWebId, restUrlUnits},
      {u"{Links{ElementTemplates}}", &c->elementTemplatesLink, restUrlUnits},
      {u"{Links{ElementCategories}}", &c->elementCategoriesLink, restUrlUnits},
      {u"{Links{AttributeCategories}}", &c->attributeCategoriesLink, restUrlUnits},
  };
  for (const Member& m : members) {
    const char16_t* text = nullptr;
    // A member that is found but yields no text counts as missing too.
    if (jsonGetStringRef(reply, m.path, &text) != 0 || !text) {
      setErrorMessage(status, textDatabaseNotFound, database, c->server);
      rc = restStatusNotPresent;
      // Leaves by break so that the reply is still freed below; fields filled so far stay set
      // until ConnectAFDatabase forgets them.
      break;
    }
    const int64_t n = wideLength(text);
    *m.field = poolTextDup(c->heap, text, n < m.max ? n : m.max);
    if (!*m.field) {
      rc = restStatusNoMemory;
      break;
    }
  }
  jsonFree(reply);
  // Writes the server's spelling back over the caller's text, so that buffer must be writable and
  // hold 138 units: 137 and the NUL. The connection keeps the longer form.
  if (rc == 0) copyTextBounded(c->databaseName, database, afDatabaseNameUnits);
  return rc;
}

// Every element of the database, sorted by path, into the index.
uint32_t fillElementIndex(AFCONNECTION* c, BridgeStatus status) {
  AFActionRecord scratch{};
  scratch.databaseHandle = c;
  scratch.searchBy = AF_SEARCH_NOT_SET;
  scratch.children = AF_CHILDREN_NO;
  return GetElementByGuid(&scratch, &c->elementIndex, status);
}

}  // namespace

// The handle must be a live connection, as it is used before the name is checked.
AFDatabaseHandle ConnectAFDatabase(AFServerHandle handle, char16_t* database,
                                   BridgeStatus status) {
  clearText(status);
  bridgeTrace("ConnectAFDatabase: Enter, database=%s", tracedText(database));
  auto* c = static_cast<AFCONNECTION*>(handle);
  // Keeps the caller's pointer, not a copy.
  c->databaseBuffer = database;
  // Stands as the reported status when the name is null or empty, since that branch assigns none.
  uint32_t rc = afStatusFailed;
  if (!database || !database[0]) {
    setErrorMessage(status, textDatabaseRequired);
  } else if ((rc = findDatabase(c, database, status)) == 0 &&
             (rc = fillElementIndex(c, status)) == 0) {
    bridgeTrace("ConnectAFDatabase: Exit, status=0x%x", 0u);
    return c;
  }
  reportAFFailure(rc, c->journal, status, textDatabaseUnspecified);
  forgetDatabaseTraced(c);
  bridgeTrace("ConnectAFDatabase: Exit, status=0x%x", rc);
  return nullptr;
}

void DisconnectAFDatabase(AFDatabaseHandle handle, BridgeStatus status) {
  clearText(status);
  if (handle) forgetDatabaseTraced(static_cast<AFCONNECTION*>(handle));
}

void GetAFDatabaseName(AFDatabaseHandle handle, char16_t* name, BridgeStatus status) {
  clearText(status);
  bridgeTrace("GetAFDatabaseName: Enter");
  const auto* c = static_cast<const AFCONNECTION*>(handle);
  const char16_t* databaseName = c ? c->databaseName : nullptr;
  // A null name skips the copy; otherwise it needs room for 138 units.
  if (name) copyTextBounded(databaseName, name, afDatabaseNameUnits);
  bridgeTrace("GetAFDatabaseName: Exit, status=0x0, name=%s", tracedText(databaseName));
}
