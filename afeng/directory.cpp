// The directory of a PIAF library: always the same eight tables, whatever the database holds
// (ydedopn, ydedrd, ydedcls), and the member-exists query that never finds one (ydexist). The
// listing's handle is the library's record itself.
#include <cstring>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/session.h"
#include "support/trace.h"

namespace af {

const AFTableName afTables[afTableCount] = {
    {"ELEMENT", ELEMENT, u"Elements"},
    {"ELEMENT_ATTRIBUTE", ELEMENT_ATTRIBUTE, u"Element Attributes"},
    {"TSDATA_ATTRIBUTE", TSDATA_ATTRIBUTE, u"Time-Series Data Attributes"},
    {"TSDATA_PIPOINT", TSDATA_PIPOINT, u"Time-Series Data PI Points"},
    {"TSDATA_SUMMARY", TSDATA_SUMMARY, u"Time-Series Data Summaries"},
    {"EVENTFRAME", EVENTFRAME, u"Event Frames"},
    {"EVENTFRAME_ATTRIBUTE", EVENTFRAME_ATTRIBUTE, u"Event Frame Attributes"},
    {"EVENTFRAME_TSDATA", EVENTFRAME_TSDATA, u"Event Frame Time-Series Data"},
};

namespace {

constexpr char memberTypeVirtual[] = "VIRTUAL ";
constexpr char memberTypeData[] = "DATA    ";

// The library, connected: 0, or the failure of the lookup or the connect.
StatusCode connectedLibrary(EngineInstance* engine, const LibrefRequest* libref, LibrefConnection** out) {
  LibrefConnection* c = findConnection(engine, libref);
  if (!c) return statusNotEngineLibrary;
  if (StatusCode rc = ConnectAFLibref(c)) return rc;
  *out = c;
  return statusOk;
}

// The next table's name, or NULL at the end (the listing then starts again).
const char* nextTable(void* listing, char* memberType) {
  auto* c = static_cast<LibrefConnection*>(listing);
  if (c->directoryPosition >= afTableCount) {
    c->directoryPosition = 0;
    return nullptr;
  }
  std::memcpy(memberType, memberTypeVirtual, 8);
  return afTables[c->directoryPosition++].member;
}

}  // namespace

uint32_t ydedopn(void* instance, DirectoryRequest* request) {
  traceEnter("ydedopn - Directory open");
  if (datasetsProcFlag()) return afStatusDirectoryRefused;
  LibrefConnection* c = nullptr;
  if (StatusCode rc = connectedLibrary(static_cast<EngineInstance*>(instance), request->libref, &c)) return rc;
  c->directoryPosition = 0;
  *request->listing = c;
  return statusListingOpened;
}

uint32_t ydedrd(void* listing, MemberName* name, char* memberType, MemberAttribute**) {
  traceEnter("ydedrd - Directory read");
  const char* table = nextTable(listing, memberType);
  if (!table) return statusEndOfFile;
  name->length = static_cast<uint16_t>(std::strlen(table));
  std::memcpy(name->name, table, name->length);
  return statusOk;
}

uint32_t ydedrd2(void* listing, MemberNameRef* name, char* memberType, MemberAttribute**) {
  traceEnter("ydedrd - Directory read");
  const char* table = nextTable(listing, memberType);
  if (!table) return statusEndOfFile;
  name->length = static_cast<uint16_t>(std::strlen(table));
  std::memcpy(name->bytes, table, name->length);
  return statusOk;
}

uint32_t ydedcls(void*) {
  traceEnter("ydedcls - Directory close");
  return statusOk;
}

uint32_t ydexist(void* instance, MemberRequest* member) {
  traceEnter("ydexist");
  if (!equalIgnoringCase(member->memberType, 8, memberTypeData, 8)) return statusMemberNotFound;
  LibrefConnection* c = nullptr;
  if (StatusCode rc = connectedLibrary(static_cast<EngineInstance*>(instance),
                                       reinterpret_cast<const LibrefRequest*>(member), &c))
    return rc;
  // The tables are there only when opened: no member is found.
  hostCall<hostIssueStatus>(0, afStatusUnknownTable);
  return statusMemberNotFound;
}

}  // namespace af
