// zovafnat, the stand-in for the native AF bridge: the AF bridgeVector over a small in-memory
// asset database, exported as INIT_bridgeVector. Two servers, AFSRV01 (the default) and
// AFSRV02, each with the databases Plant (the default) and Lab; every table kind has a few
// columns and rows. Every operation records its call and may be scripted to fail (afcontrol.h).
//
//   auto init = reinterpret_cast<InitAFBridgeVectorFn>(symbol);
//   AFBridgeVector* vector = init(status);
//   AFServerHandle s = vector->ConnectAFServer(host, 0, u"AFSRV01", u"", u"", u"", status);
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/afbridge.h"
#include "nativebridge/afcontrol.h"
#include "nativebridge/script.h"
#include "nativebridge/text.h"

// Answers the nine bridge operations from one in-memory state that the control functions edit
// directly, so a script or a new row takes effect at the next call that looks at it. An operation
// clears the status, records its arguments, consults its failure script and then does its work. A
// caller connects a server, passes that handle to connect a database, and puts the database handle
// into an action record. On that record OPEN_TABLE comes first, then GET_NVARS, GET_VARS and
// repeated GET_NEXT_ROW, and CLOSE_TABLE ends it. Handles and open tables are found by address in
// maps of the shared state.
#define NAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace nat {
namespace {

constexpr int32_t recordedCallLimit = 100000;  // later calls are not recorded
// Sizes the vector of kinds so that an AFTableKind is its own index; a kind is refused when it is
// 0 or not below this.
constexpr uint32_t kindCount = 9;              // AFTableKind 1..8; 0 unused
constexpr uint32_t actionCount = 7;            // AFActionCode 1..6; 0 unused

// ---- the database -------------------------------------------------------------------------

struct Column {
  std::u16string name;
  uint32_t type;
  int32_t length;
  uint32_t flags;
};

// Holds both forms of a value, and the column's type decides which one a row read delivers. A text
// cell keeps value 0 and a number cell keeps an empty text.
struct Cell {
  double value = 0;
  std::u16string text;
};

// A row has one cell per column, in column order. The first defaultCount columns are those
// reported when the action asks for default columns, so their position matters.
struct Kind {
  std::vector<Column> columns;
  size_t defaultCount = 0;
  std::vector<std::vector<Cell>> rows;
};

const std::vector<std::u16string> defaultServers = {u"AFSRV01", u"AFSRV02"};
const std::vector<std::u16string> databases = {u"Plant", u"Lab"};  // on every server, Plant the default

constexpr double t0 = 2'000'000'000.0;  // host datetime of the first value

// The exponent bits are all ones and the fraction is not zero, so the result is a NaN and compares
// unequal even to itself. The bits are copied with memcpy because a numeric conversion of the
// integer would give a different value.
double missingValue() {
  uint64_t bits = 0xFFFFD10000000000ull;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The pointer goes straight into a string constructor, so it must not be NULL; an empty text is
// passed as u"".
Cell text(const char16_t* t) { return {0, t}; }
Cell number(double v) { return {v, {}}; }

// Builds a fresh copy at each call, which lets reset discard whatever tests changed. In each kind
// the braces hold the columns, the default count and the rows; cells must follow the column order,
// with number for numeric and datetime columns and text for the others.
std::vector<Kind> defaultKinds() {
  std::vector<Kind> k(kindCount);
  const Column name{u"Name", AF_COLUMN_CHARACTER, 256, 0}, path{u"Path", AF_COLUMN_CHARACTER, 1024, 0},
      id{u"ID", AF_COLUMN_GUID, afGuidColumnLength, 0}, templ{u"Template", AF_COLUMN_CHARACTER, 256, 0},
      desc{u"Description", AF_COLUMN_CHARACTER, 256, 0}, element{u"Element", AF_COLUMN_CHARACTER, 256, 0},
      attribute{u"Attribute", AF_COLUMN_CHARACTER, 256, 0}, time{u"Timestamp", AF_COLUMN_DATETIME, 8, 0},
      value{u"Value", AF_COLUMN_NUMERIC, 8, 0}, text1{u"Value", AF_COLUMN_CHARACTER, 256, 0},
      start{u"Start", AF_COLUMN_DATETIME, 8, 0}, end{u"End", AF_COLUMN_DATETIME, 8, 0},
      average{u"Average", AF_COLUMN_NUMERIC, 8, 0}, tag{u"Tag", AF_COLUMN_CHARACTER, 256, 0},
      frame{u"EventFrame", AF_COLUMN_CHARACTER, 256, 0};
  // Five columns of which the first three are defaults: GET_NVARS answers 3 with
  // AF_DEFAULT_COLUMNS_ONLY set and 5 without it.
  k[ELEMENT] = {{name, path, id, templ, desc}, 3, {}};
  k[ELEMENT].rows = {
      {text(u"Pump01"), text(u"\\\\AFSRV01\\Plant\\Area1\\Pump01"), text(u"00000000-0000-0000-0000-000000000001"),
       text(u"Pump"), text(u"Feed pump")},
      {text(u"Pump02"), text(u"\\\\AFSRV01\\Plant\\Area1\\Pump02"), text(u"00000000-0000-0000-0000-000000000002"),
       text(u"Pump"), text(u"Spare pump")},
      {text(u"Tank01"), text(u"\\\\AFSRV01\\Plant\\Area1\\Tank01"), text(u"00000000-0000-0000-0000-000000000003"),
       text(u"Tank"), text(u"")}};
  k[ELEMENT_ATTRIBUTE] = {{element, attribute, text1}, 3, {}};
  k[ELEMENT_ATTRIBUTE].rows = {{text(u"Pump01"), text(u"Flow"), text(u"12.5")},
                               {text(u"Pump01"), text(u"Status"), text(u"Running")},
                               {text(u"Tank01"), text(u"Level"), text(u"3.2")}};
  k[TSDATA_ATTRIBUTE] = {{element, attribute, time, value}, 4, {}};
  k[TSDATA_PIPOINT] = {{tag, time, value}, 3, {}};
  // Gives both time series kinds the same three samples, 60 apart from t0, with the values 12.5,
  // 13.5 and 14.5.
  for (int i = 0; i < 3; ++i) {
    k[TSDATA_ATTRIBUTE].rows.push_back({text(u"Pump01"), text(u"Flow"), number(t0 + 60 * i), number(12.5 + i)});
    k[TSDATA_PIPOINT].rows.push_back({text(u"PUMP01.FLOW"), number(t0 + 60 * i), number(12.5 + i)});
  }
  k[TSDATA_SUMMARY] = {{element, attribute, start, end, average}, 5, {}};
  // The average 13.5 is the mean of the three samples above; change them together to keep the
  // kinds consistent.
  k[TSDATA_SUMMARY].rows = {{text(u"Pump01"), text(u"Flow"), number(t0), number(t0 + 3600), number(13.5)}};
  k[EVENTFRAME] = {{name, id, start, end}, 4, {}};
  // Batch002 starts where Batch001 ends and has a missing end time, which gives readers a row with
  // a missing datetime.
  k[EVENTFRAME].rows = {{text(u"Batch001"), text(u"10000000-0000-0000-0000-000000000001"), number(t0),
                         number(t0 + 1800)},
                        {text(u"Batch002"), text(u"10000000-0000-0000-0000-000000000002"), number(t0 + 1800),
                         number(missingValue())}};
  k[EVENTFRAME_ATTRIBUTE] = {{frame, attribute, text1}, 3, {}};
  k[EVENTFRAME_ATTRIBUTE].rows = {{text(u"Batch001"), text(u"Product"), text(u"A")}};
  k[EVENTFRAME_TSDATA] = {{frame, attribute, time, value}, 4, {}};
  k[EVENTFRAME_TSDATA].rows = {{text(u"Batch001"), text(u"Flow"), number(t0), number(12.5)},
                               {text(u"Batch001"), text(u"Flow"), number(t0 + 60), number(13.0)}};
  return k;
}

// ---- handles and tables -------------------------------------------------------------------

struct ServerConnection {
  std::u16string server;  // the listed spelling
};

struct DatabaseConnection {
  const ServerConnection* server;
  std::u16string name;    // the listed spelling
};

// Stores row indices rather than rows. The selection is made once at opening, so a row added later
// does not appear until the table is opened again.
struct OpenTable {
  uint32_t kind;
  std::vector<size_t> rows;  // the kind's rows the table shows, in order
  size_t next = 0;           // index into rows
};

// The base owns the text copies that the pointers in call refer to, so both live and die together.
struct RecordedCall : KeptTexts {
  NativeAFCall call{};
};

// The scripts, the data and everything callers hold live here together, but reset renews only the
// scripts, the data and the recorded calls.
struct ModuleState {
  std::vector<std::u16string> servers = defaultServers;
  std::vector<Kind> kinds = defaultKinds();
  InitScript init;
  FailureScript failures[afBridgeOperationWords];
  FailureScript actionFailures[actionCount];
  // A deque, because appending leaves existing elements in place: pointers handed out by call and
  // the one an operation is still filling survive further recording. A vector would move its
  // elements as it grows.
  std::deque<RecordedCall> calls;
  // The key is the address of the object the entry owns, and that address is also the handle given
  // to the caller. Erasing the entry frees the connection.
  std::map<const void*, std::unique_ptr<ServerConnection>> serverHandles;
  std::map<const void*, std::unique_ptr<DatabaseConnection>> databaseHandles;
  // Keyed by the address of the caller's action record, so the record must stay at the same
  // address from OPEN_TABLE to CLOSE_TABLE. A copy of the record counts as not open.
  std::map<const AFActionRecord*, OpenTable> tables;
  uint32_t unbounded = 0;  // AFUnbounded bits
  int64_t columnCountAnswer = -1;  // GET_NVARS's count for every kind; -1: the kind's own
};

// The state is built on first use, after which each caller gets the same object; as a local static
// it does not depend on the initialisation order of other source files.
ModuleState& state() {
  static ModuleState s;
  return s;
}

// Returns NULL once recordedCallLimit calls are kept, so callers must test the result before
// filling in arguments. The operation itself still runs then.
RecordedCall* record(int32_t word, const void* status) {
  ModuleState& m = state();
  if (m.calls.size() >= static_cast<size_t>(recordedCallLimit)) return nullptr;
  RecordedCall& r = m.calls.emplace_back();
  r.call.word = word;
  r.call.statusGiven = status != nullptr;
  return &r;
}

// True when the operation's script makes this call fail, in which case the script has dealt with
// the status. It uses up one count of a limited script, so an operation must ask once per call.
// The word indexes the array unchecked.
bool scripted(int32_t word, BridgeStatus status) { return state().failures[word].fire(status); }

// Returns a pointer into names, valid until that list changes, or NULL when nothing matches.
// Callers copy from it to get the listed spelling: a request for afsrv01 yields AFSRV01. With
// duplicates the first entry wins.
const std::u16string* listed(const std::vector<std::u16string>& names, std::u16string_view name) {
  for (const std::u16string& n : names)
    if (equalIgnoringCase(n, name)) return &n;
  return nullptr;
}

// Looks the handle up by value without following it, so NULL, foreign or already disconnected
// handles give NULL instead of a read through a bad pointer.
ServerConnection* serverOf(const void* handle) {
  auto it = state().serverHandles.find(handle);
  return it == state().serverHandles.end() ? nullptr : it->second.get();
}

DatabaseConnection* databaseOf(const void* handle) {
  auto it = state().databaseHandles.find(handle);
  return it == state().databaseHandles.end() ? nullptr : it->second.get();
}

constexpr const char16_t* invalidHandle = u"The handle is not one of this bridge's.";

// ---- the operations ------------------------------------------------------------------------

AFServerHandle ConnectAFServer(const char16_t* host, int32_t port, const char16_t* server, const char16_t* domain,
                               const char16_t* user, const char16_t* password, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(0, status)) {
    r->call.host = r->keep(host);
    // The marker lies behind the terminator, where a text copy stops, so it is read separately.
    // For the host text "ab" it is unit 3. A caller that passes a host must therefore provide one
    // readable unit after the NUL.
    if (host) r->call.csrfMarker = host[view(host).size() + 1];
    r->call.port = port;
    r->call.server = r->keep(server);
    r->call.domain = r->keep(domain);
    r->call.user = r->keep(user);
    // Only the length goes into the record; the password plays no part in whether the connection
    // succeeds.
    r->call.passwordUnits = static_cast<uint32_t>(view(password).size());
  }
  if (scripted(0, status)) return nullptr;
  ModuleState& m = state();
  std::u16string_view wanted = view(server);
  // An empty name means the first server in the list. If setServers emptied the list there is no
  // default, and the call fails like one with an unknown name.
  const std::u16string* found = wanted.empty() ? (m.servers.empty() ? nullptr : &m.servers.front())
                                               : listed(m.servers, wanted);
  if (!found) {
    writeStatus(status, u"AF server '" + std::u16string(wanted) + u"' is not known.");
    return nullptr;
  }
  auto c = std::make_unique<ServerConnection>(ServerConnection{*found});
  // The address is taken before ownership moves into the map, since c is NULL afterwards. The
  // object itself does not move, so the handle stays good.
  void* handle = c.get();
  m.serverHandles.emplace(handle, std::move(c));
  return handle;
}

void DisconnectAFServer(AFServerHandle server, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(1, status)) r->call.handleGiven = server != nullptr;
  // The script is asked first but does not stop the erase: a disconnect that is made to fail still
  // releases the handle. The flag keeps the scripted text from being overwritten when the handle
  // is also unknown.
  bool failed = scripted(1, status);
  if (!state().serverHandles.erase(server) && !failed) writeStatus(status, invalidHandle);
}

void GetAFServerName(AFServerHandle server, char16_t* name, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(2, status)) r->call.handleGiven = server != nullptr;
  if (scripted(2, status)) return;
  const ServerConnection* c = serverOf(server);
  if (!c) return writeStatus(status, invalidHandle);
  copyInto(name, serverTextUnits, c->server);
}

// Packs the names one after another, each with its NUL, and puts a newline before the first to
// mark the default. The default list gives "\nAFSRV01", NUL, "AFSRV02", NUL: 9 + 8 = 17 units in
// total and a count of 2. With names NULL it only measures, so a caller can size the buffer first;
// the capacity is not passed in and not checked.
void GetAFServerList(char16_t* names, int32_t* count, int32_t* total, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(3, status)) {
    r->call.namesGiven = names != nullptr;
    r->call.countGiven = count != nullptr && total != nullptr;
  }
  if (scripted(3, status)) return;
  const std::vector<std::u16string>& servers = state().servers;
  int32_t units = 0;
  for (size_t i = 0; i < servers.size(); ++i) {
    std::u16string shown = (i == 0 ? u"\n" : u"") + servers[i];
    if (names) {
      std::memcpy(names + units, shown.data(), shown.size() * 2);
      names[units + static_cast<int32_t>(shown.size())] = 0;
    }
    units += static_cast<int32_t>(shown.size()) + 1;  // every unit written, NULs included
  }
  if (count) *count = static_cast<int32_t>(servers.size());
  if (total) *total = units;
}

// The database argument is read and then written: it names the wanted database and receives the
// listed spelling, so it must be a buffer of memberTextUnits units. An empty name selects Plant,
// and the caller learns that from the buffer.
AFDatabaseHandle ConnectAFDatabase(AFServerHandle server, char16_t* database, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(4, status)) {
    r->call.handleGiven = server != nullptr;
    r->call.database = r->keep(database);
  }
  if (scripted(4, status)) return nullptr;
  const ServerConnection* c = serverOf(server);
  if (!c) {
    writeStatus(status, invalidHandle);
    return nullptr;
  }
  std::u16string_view wanted = view(database);
  const std::u16string* found = wanted.empty() ? &databases.front() : listed(databases, wanted);
  if (!found) {
    writeStatus(status, u"AF database '" + std::u16string(wanted) + u"' is not on " + c->server + u".");
    return nullptr;
  }
  // The request is recorded and matched before this point because wanted refers to the same buffer
  // that is overwritten here.
  if (database) copyInto(database, memberTextUnits, *found);
  auto d = std::make_unique<DatabaseConnection>(DatabaseConnection{c, *found});
  void* handle = d.get();
  state().databaseHandles.emplace(handle, std::move(d));
  return handle;
}

void DisconnectAFDatabase(AFDatabaseHandle database, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(5, status)) r->call.handleGiven = database != nullptr;
  // As for servers, a scripted failure still releases the handle and keeps its own text.
  bool failed = scripted(5, status);
  if (!state().databaseHandles.erase(database) && !failed) writeStatus(status, invalidHandle);
}

void GetAFDatabaseName(AFDatabaseHandle database, char16_t* name, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(6, status)) r->call.handleGiven = database != nullptr;
  if (scripted(6, status)) return;
  const DatabaseConnection* d = databaseOf(database);
  if (!d) return writeStatus(status, invalidHandle);
  copyInto(name, memberTextUnits, d->name);
}

// Copies the record as it stands on entry, so it must run before an action changes columnCount or
// rowsDelivered and before FreeAFAction clears the fields. Texts are kept as copies because the
// caller may reuse its buffers; handles are kept as bare values for comparison.
void keepAction(RecordedCall* r, const AFActionRecord* a) {
  NativeAFCall& c = r->call;
  c.action = a->action;
  c.table = a->table;
  c.flags = a->flags;
  c.dataModel = a->dataModel;
  c.searchBy = a->searchBy;
  c.children = a->children;
  c.boundary = a->boundary;
  c.summaryTypes = a->summaryTypes;
  c.calculationBasis = a->calculationBasis;
  c.count = a->count;
  c.maxTextLength = a->maxTextLength;
  c.limitTsData = a->limitTsData;
  c.columnsGiven = a->columns != nullptr;
  c.serverHandleGiven = a->serverHandle != nullptr;
  c.databaseHandleGiven = a->databaseHandle != nullptr;
  c.serverHandle = a->serverHandle;
  c.databaseHandle = a->databaseHandle;
  c.createdTime = a->createdTime;
  c.modifiedTime = a->modifiedTime;
  c.name = r->keep(a->name);
  c.guid = r->keep(a->guid);
  c.path = r->keep(a->path);
  c.category = r->keep(a->category);
  c.templateName = r->keep(a->templateName);
  c.attribute = r->keep(a->attribute);
  c.description = r->keep(a->description);
  c.filter = r->keep(a->filter);
  c.startTime = r->keep(a->startTime);
  c.endTime = r->keep(a->endTime);
  c.interval = r->keep(a->interval);
}

// Checks the database handle and the kind, then collects the matching row indices. The name
// pattern applies only with AF_SEARCH_NAME and a name that is set; the recorded filters, times and
// other criteria do not narrow the rows. Answers 1, or 0 with a status text.
int32_t openTable(AFActionRecord* a, BridgeStatus status) {
  ModuleState& m = state();
  if (!databaseOf(a->databaseHandle)) return writeStatus(status, invalidHandle), 0;
  if (a->table == 0 || a->table >= kindCount) return writeStatus(status, u"The table kind is not known."), 0;
  OpenTable t{a->table, {}, 0};
  const Kind& kind = m.kinds[a->table];
  // A name pattern selects by the first column; everything else shows every row.
  for (size_t i = 0; i < kind.rows.size(); ++i)
    if (a->searchBy != AF_SEARCH_NAME || !a->name || kind.rows[i].empty() ||
        wildcardMatch(view(a->name), kind.rows[i][0].text))
      t.rows.push_back(i);
  // Opening a record that is already open replaces its table and starts again at the first row,
  // and the number of live tables stays the same.
  m.tables[a] = std::move(t);
  a->rowsDelivered = 0;
  return 1;
}

// Fills as many descriptors as both the caller's columnCount and the kind's columns allow, so
// GET_NVARS has to come first to set columnCount. If answerColumnCount made that larger than the
// kind, the surplus descriptors are left untouched.
int32_t describeColumns(AFActionRecord* a, const Kind& kind, BridgeStatus status) {
  const ModuleState& m = state();
  if (!a->columns) return writeStatus(status, u"GET_VARS needs the column descriptors."), 0;
  for (uint32_t i = 0; i < a->columnCount && i < kind.columns.size(); ++i) {
    const Column& c = kind.columns[i];
    AFColumnDesc& d = a->columns[i];
    copyInto(d.name, columnNameUnits, c.name);
    // Filling starts at the name's end and so overwrites its NUL: a reader that does not stop at
    // columnNameUnits would run on.
    if (m.unbounded & afUnboundedNames)
      for (size_t u = c.name.size(); u < columnNameUnits; ++u) d.name[u] = u'N';
    d.type = c.type;
    // maxTextLength shortens character columns only, and zero or less means no limit. With 100, a
    // Name of 256 is described as 100, while a GUID column keeps its length and a column shorter
    // than 100 is unchanged.
    d.length = c.type == AF_COLUMN_CHARACTER && a->maxTextLength > 0 && c.length > a->maxTextLength
                   ? a->maxTextLength : c.length;
    d.flags = c.flags;
  }
  return 1;
}

// filled: bit i for each column written (i < 64), for the recorded call.
int32_t nextRow(AFActionRecord* a, OpenTable& t, const Kind& kind, uint64_t* filled) {
  // The end of the rows answers 0 with the status left empty, which is how a caller tells it from
  // a failure that carries a text.
  if (t.next >= t.rows.size()) return 0;
  const std::vector<Cell>& row = kind.rows[t.rows[t.next++]];
  const uint32_t unbounded = state().unbounded;
  // Type, length and buffer come from the caller's descriptors, not from the kind. A column with
  // type AF_COLUMN_NONE or without a text buffer is thus skipped, while the row still counts as
  // delivered.
  for (uint32_t i = 0; i < a->columnCount && i < row.size() && a->columns; ++i) {
    AFColumnDesc& d = a->columns[i];
    bool wrote = false;
    if (d.type == AF_COLUMN_CHARACTER || d.type == AF_COLUMN_GUID) {
      // The buffer may be larger than the column's length needs. Normally the copy gets length + 1
      // units, the extra one for the NUL; with afWholeTexts it may use the entire buffer, so a
      // text longer than the described length can arrive.
      const size_t bufferUnits = afColumnTextBytes(d.length) / 2;
      if (d.text) copyInto(d.text, (unbounded & afWholeTexts) ? bufferUnits : static_cast<size_t>(d.length) + 1,
                           row[i].text);
      // Runs after the normal copy and replaces it, NUL included, up to the last unit of the
      // buffer.
      if (d.text && (unbounded & afUnboundedTexts))
        for (size_t u = 0; u < bufferUnits; ++u) d.text[u] = u'T';
      wrote = d.text != nullptr;
    } else if (d.type != AF_COLUMN_NONE) {
      d.value = row[i].value;
      wrote = true;
    }
    // With three columns written the mask is 7; if the middle one is skipped it is 5. Columns from
    // 64 on are still delivered but have no bit, and the test also avoids an undefined shift.
    if (wrote && i < 64) *filled |= uint64_t{1} << i;
  }
  ++a->rowsDelivered;
  return 1;
}

// Two scripts apply in order: the one for the whole operation, then the one for the action. If the
// first fires, the action's script keeps its count and nothing is done, not even the release of a
// table by CLOSE_TABLE. The action's script is consulted before the table lookup, so its text wins
// over the one for a table that is not open.
int32_t ExecuteAFAction(AFActionRecord* a, BridgeStatus status) {
  clearStatus(status);
  RecordedCall* r = record(7, status);
  if (r && a) keepAction(r, a);
  if (scripted(7, status) || !a) return 0;
  ModuleState& m = state();
  uint32_t action = a->action;
  bool actionFails = action < actionCount && m.actionFailures[action].fire(status);
  auto it = m.tables.find(a);
  // Handled before the failure answer so that a close made to fail by failAction still releases
  // the table. Closing a record that is not open succeeds.
  if (action == CLOSE_TABLE) {
    if (it != m.tables.end()) m.tables.erase(it);
    return actionFails ? 0 : 1;
  }
  if (actionFails) return 0;
  // Must precede the check for an open table, since this is the action that creates the entry.
  if (action == OPEN_TABLE) return openTable(a, status);
  if (it == m.tables.end()) return writeStatus(status, u"The table is not open."), 0;
  const Kind& kind = m.kinds[it->second.kind];
  switch (action) {
    case GET_NVARS:
      // A scripted answer takes precedence over the kind and the flag, and 0 counts as an answer.
      // The result is stored in the record, where it bounds GET_VARS and GET_NEXT_ROW.
      a->columnCount = static_cast<uint32_t>(m.columnCountAnswer >= 0 ? static_cast<size_t>(m.columnCountAnswer)
                                             : (a->flags & AF_DEFAULT_COLUMNS_ONLY) ? kind.defaultCount
                                                                                   : kind.columns.size());
      return 1;
    case GET_VARS: return describeColumns(a, kind, status);
    case GET_NEXT_ROW: {
      uint64_t filled = 0;
      int32_t answer = nextRow(a, it->second, kind, &filled);
      // The other fields were recorded on entry; this one is known only after the row was written.
      // r is NULL when the call was not recorded.
      if (r) r->call.filledColumns = filled;
      return answer;
    }
    // Rewinds over the selection made at opening; the name pattern is not applied again.
    case RESET_TABLE:
      it->second.next = 0;
      a->rowsDelivered = 0;
      return 1;
    default: return writeStatus(status, u"The action is not known."), 0;
  }
}

// Zeroes the whole record, which a scripted failure prevents. It does not close a table: without
// an earlier CLOSE_TABLE the entry stays and liveTables goes on counting it.
void FreeAFAction(AFActionRecord* a, BridgeStatus status) {
  clearStatus(status);
  if (RecordedCall* r = record(8, status)) {
    if (a) keepAction(r, a);
  }
  if (scripted(8, status) || !a) return;
  std::memset(a, 0, sizeof *a);
}

// One vector serves every INIT_bridgeVector call, so callers share it. Words that the initialiser
// does not assign keep their zero.
AFBridgeVector bridgeVector{};

// ---- the control table ---------------------------------------------------------------------

void reset() {
  ModuleState& m = state();
  m.servers = defaultServers;
  m.kinds = defaultKinds();
  m.init = InitScript{};
  for (auto& f : m.failures) f = FailureScript{};
  for (auto& f : m.actionFailures) f = FailureScript{};
  m.calls.clear();
  m.unbounded = 0;
  m.columnCountAnswer = -1;
}

// Replaces the bits rather than adding to them: 1 followed by 2 leaves only 2 in force.
void writeUnbounded(uint32_t bits) { state().unbounded = bits; }
void answerColumnCount(int64_t count) { state().columnCountAnswer = count < 0 ? -1 : count; }

void emptyWords(uint32_t mask) { state().init.emptyWordsMask = mask; }

void failInit(const char16_t* text) {
  // The failure has its own flag because a NULL or empty text is a valid script too.
  state().init.fails = true;
  state().init.text = view(text);
}

void failOperation(int32_t word, const char16_t* text, int32_t count) {
  // A word outside the range is ignored without an answer, so a wrong number shows up as a failure
  // that does not happen.
  if (word >= 0 && word < afBridgeOperationWords) state().failures[word].set(text, count);
}

void failAction(uint32_t action, const char16_t* text, int32_t count) {
  if (action > 0 && action < actionCount) state().actionFailures[action].set(text, count);
}

void setServers(const char16_t* const* names, int32_t count) {
  std::vector<std::u16string>& servers = state().servers;
  servers.clear();
  for (int32_t i = 0; names && i < count; ++i) servers.emplace_back(view(names[i]));
}

// Rows are dropped with the columns because their cells match the old layout by position. A
// default count outside the range is clamped: with 3 columns, 5 becomes 3 and -1 becomes 0.
void setColumns(uint32_t kind, const NativeAFColumn* columns, int32_t count, int32_t defaultCount) {
  if (kind == 0 || kind >= kindCount) return;
  Kind& k = state().kinds[kind];
  k.columns.clear();
  k.rows.clear();
  for (int32_t i = 0; columns && i < count; ++i)
    k.columns.push_back({std::u16string(view(columns[i].name)), columns[i].type, columns[i].length, columns[i].flags});
  k.defaultCount = static_cast<size_t>(defaultCount < 0 ? 0 : defaultCount > count ? count : defaultCount);
}

// Reads as many cells as the kind has columns at that moment, so setColumns must come first and
// the array must be at least that long. Values and texts are copied, and the caller may free them
// afterwards.
int32_t addRow(uint32_t kind, const NativeAFCell* cells) {
  if (kind == 0 || kind >= kindCount || !cells) return -1;
  Kind& k = state().kinds[kind];
  std::vector<Cell> row;
  for (size_t i = 0; i < k.columns.size(); ++i) row.push_back({cells[i].value, std::u16string(view(cells[i].text))});
  k.rows.push_back(std::move(row));
  return 0;
}

int32_t rowCount(uint32_t kind) {
  return kind == 0 || kind >= kindCount ? -1 : static_cast<int32_t>(state().kinds[kind].rows.size());
}

int32_t callCount() { return static_cast<int32_t>(state().calls.size()); }

// The pointer leads into the stored record itself, so it stays good while more calls are recorded.
const NativeAFCall* call(int32_t index) {
  auto& calls = state().calls;
  if (index < 0 || static_cast<size_t>(index) >= calls.size()) return nullptr;
  return &calls[static_cast<size_t>(index)].call;
}

void clearCalls() { state().calls.clear(); }
int32_t liveServers() { return static_cast<int32_t>(state().serverHandles.size()); }
int32_t liveDatabases() { return static_cast<int32_t>(state().databaseHandles.size()); }
int32_t liveTables() { return static_cast<int32_t>(state().tables.size()); }

// Initialised by position, so the order must be that of the struct's members. Several functions
// share a signature, callCount and liveServers for example, and swapping those would compile
// without a complaint.
constexpr ZovafnatControl controlTable = {
    reset,          emptyWords,        failInit,    failOperation, failAction, setServers,
    setColumns,     addRow,            rowCount,    callCount,     call,       clearCalls,
    writeUnbounded, answerColumnCount, liveServers, liveDatabases, liveTables,
};

}  // namespace
}  // namespace nat

// The initialising function of a kind-5 bridge module. Word 9 and the two words after 10 are
// the engine's.
NAT_EXPORT AFBridgeVector* INIT_bridgeVector(BridgeStatus status) {
  using namespace nat;
  clearStatus(status);
  // Recorded before the script is consulted, so an initialisation that is made to fail still
  // appears among the calls.
  record(afInitCallWord, status);
  ModuleState& m = state();
  if (m.init.fail(status)) return nullptr;
  AFBridgeVector& v = bridgeVector;
  // The words are assigned anew at each call, which brings back those that an earlier emptyWords
  // script left NULL.
  v.ConnectAFServer = ConnectAFServer;
  v.DisconnectAFServer = DisconnectAFServer;
  v.GetAFServerName = GetAFServerName;
  v.GetAFServerList = GetAFServerList;
  v.ConnectAFDatabase = ConnectAFDatabase;
  v.DisconnectAFDatabase = DisconnectAFDatabase;
  v.GetAFDatabaseName = GetAFDatabaseName;
  v.ExecuteAFAction = ExecuteAFAction;
  v.FreeAFAction = FreeAFAction;
  // Has to follow the assignments, which would otherwise fill the emptied words again. The vector
  // is treated as an array of words here, and the bound keeps the script to the operations.
  m.init.blank(&v, afBridgeOperationWords);
  return &v;
}

// The table is static data of the module, so the pointer is good for as long as the module stays
// loaded and the caller has nothing to free.
NAT_EXPORT const ZovafnatControl* zovafnatControl() { return &nat::controlTable; }
