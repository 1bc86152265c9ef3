// The native AF bridge stand-in zovafnat as the engine meets it: loaded through the stand-in
// host as a kind-5 module, bound through INIT_bridgeVector, driven through the AF bridgeVector
// and scripted through its control table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/afbridge.h"
#include "nativebridge/afcontrol.h"
#include "zovhost/host.h"

namespace {

// A status buffer that converts to char16_t*, so it can be handed straight to the bridge. It
// starts with text, which lets a test tell a status the bridge emptied from one it never touched.
struct Status {
  char16_t units[bridgeStatusUnits];
  // Twelve bytes are five letters and the NUL at two bytes each. The units behind them stay
  // uninitialized, which text() never reaches because it stops at the NUL.
  Status() { std::memcpy(units, u"stale", 12); }
  operator char16_t*() { return units; }
  std::u16string text() const { return units; }
};

// An action record as the engine holds it, with its column descriptors and text buffers.
struct Table {
  std::unique_ptr<AFActionRecord> record = std::make_unique<AFActionRecord>();
  // The record points into columns and each character column points into one of texts, so both
  // must outlive the record's use. Growing texts moves the inner vectors but not their heap
  // buffers, so text pointers handed out earlier stay valid.
  std::vector<AFColumnDesc> columns;
  std::vector<std::vector<char16_t>> texts;

  // Needs the columnCount that GET_NVARS left in the record, so open() comes first. GET_VARS fills
  // the descriptors, and only then are the lengths known from which the text buffers are sized.
  void describe(const AFBridgeVector* v, BridgeStatus status) {
    columns.assign(record->columnCount, AFColumnDesc{});
    record->columns = columns.data();
    record->action = GET_VARS;
    ASSERT_EQ(v->ExecuteAFAction(record.get(), status), 1);
    for (AFColumnDesc& c : columns)
      if (c.type == AF_COLUMN_CHARACTER || c.type == AF_COLUMN_GUID) {
        // afColumnTextBytes answers in bytes, so half of it is the number of char16_t units.
        texts.emplace_back(afColumnTextBytes(c.length) / 2);
        c.text = texts.back().data();
      }
  }
};

// The host and module are loaded once for the suite, while each test gets its own server and
// database connection. Tables are the test's own business: one left open fails the count in
// TearDown.
class AFNative : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = std::make_unique<zov::Host>();
    ASSERT_EQ(host->loadModule("zovafnat", 5, &module), 0u);
    void* symbol = nullptr;
    ASSERT_EQ(host->findSymbol(module, "INIT_bridgeVector", &symbol), 0u);
    init = reinterpret_cast<InitAFBridgeVectorFn>(symbol);
    ASSERT_EQ(host->findSymbol(module, zovafnatControlSymbol, &symbol), 0u);
    control = reinterpret_cast<ZovafnatControlFn>(symbol)();
  }
  static void TearDownTestSuite() {
    if (module) host->unloadModule(module);
    module = nullptr;
    host.reset();
  }
  void SetUp() override {
    // Reset comes before init because a script left by the previous test would otherwise act on
    // this very init.
    control->reset();
    v = init(status);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(status.text(), u"");
    // A writable buffer, not a literal, because the connect replaces the caller's spelling in
    // place.
    char16_t database[memberTextUnits] = u"plant";
    // The host text is followed by its NUL and then one marker unit, here C, which the bridge
    // reads from behind the terminator.
    server = v->ConnectAFServer(u"afhost\0C", 0, u"", u"", u"", u"", status);
    ASSERT_NE(server, nullptr);
    db = v->ConnectAFDatabase(server, database, status);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(std::u16string(database), u"Plant") << "the canonical name written back";
    // Drops the calls made by this setup, so call(0) in a test is the first call of the test
    // itself.
    control->clearCalls();
  }
  // The database goes before the server it was opened on. The live counts then show whether the
  // test released everything it opened.
  void TearDown() override {
    if (db) v->DisconnectAFDatabase(db, status);
    if (server) v->DisconnectAFServer(server, status);
    EXPECT_EQ(control->liveServers(), 0);
    EXPECT_EQ(control->liveDatabases(), 0);
    EXPECT_EQ(control->liveTables(), 0);
  }
  // Returns the bridge's answer: 1 for success or a row, 0 for a failure or the end of the rows.
  // Only the status text tells those two zeros apart.
  int32_t act(Table& t, AFActionCode action) {
    t.record->action = action;
    return v->ExecuteAFAction(t.record.get(), status);
  }
  // Name filter, flags and maxTextLength must be in the record before this call. OPEN_TABLE opens
  // the table and GET_NVARS then sets columnCount. A failed ASSERT leaves only this helper, not
  // the calling test.
  void open(Table& t, AFTableKind kind) {
    t.record->table = kind;
    t.record->searchBy = AF_SEARCH_NAME;
    t.record->serverHandle = server;
    t.record->databaseHandle = db;
    ASSERT_EQ(act(t, OPEN_TABLE), 1) << std::string(status.text().begin(), status.text().end());
    ASSERT_EQ(act(t, GET_NVARS), 1);
  }

  static inline std::unique_ptr<zov::Host> host;
  static inline void* module = nullptr;
  static inline InitAFBridgeVectorFn init = nullptr;
  static inline const ZovafnatControl* control = nullptr;
  AFBridgeVector* v = nullptr;
  AFServerHandle server = nullptr;
  AFDatabaseHandle db = nullptr;
  Status status;
};

TEST_F(AFNative, ServersDatabasesAndTheirNames) {
  char16_t name[serverTextUnits] = {};
  v->GetAFServerName(server, name, status);
  EXPECT_EQ(std::u16string(name), u"AFSRV01") << "the default server";
  char16_t database[memberTextUnits] = {};
  v->GetAFDatabaseName(db, database, status);
  EXPECT_EQ(std::u16string(database), u"Plant");

  int32_t count = 0, total = 0;
  v->GetAFServerList(nullptr, &count, &total, status);
  EXPECT_EQ(count, 2);
  // One line feed and two names of seven units, each with its NUL: 1 + 8 + 8 = 17.
  EXPECT_EQ(total, 17) << "every unit written, the line feed and NULs included";
  std::vector<char16_t> names(static_cast<size_t>(total) + 10, u'#');
  v->GetAFServerList(names.data(), nullptr, nullptr, status);
  EXPECT_EQ(std::u16string(names.data(), 17), std::u16string(u"\nAFSRV01\0AFSRV02\0", 17));

  char16_t unknown[memberTextUnits] = u"Nowhere";
  EXPECT_EQ(v->ConnectAFDatabase(server, unknown, status), nullptr);
  EXPECT_EQ(status.text(), u"AF database 'Nowhere' is not on AFSRV01.");
  EXPECT_EQ(v->ConnectAFServer(u"h\0", 0, u"AFSRV09", u"", u"", u"", status), nullptr);
  EXPECT_EQ(status.text(), u"AF server 'AFSRV09' is not known.");
}

TEST_F(AFNative, CallsAreRecordedWithoutThePassword) {
  AFServerHandle s = v->ConnectAFServer(u"h\0C", 5460, u"afsrv02", u"corp", u"bob", u"secret", status);
  ASSERT_NE(s, nullptr);
  v->DisconnectAFServer(s, status);
  // Connect and disconnect are the only calls since setup cleared the record. Of the password only
  // its length is kept, 6 for "secret".
  ASSERT_EQ(control->callCount(), 2);
  const NativeAFCall& c = *control->call(0);
  EXPECT_EQ(c.word, 0);
  EXPECT_EQ(std::u16string(c.host), u"h");
  EXPECT_EQ(c.csrfMarker, u'C');
  EXPECT_EQ(c.port, 5460);
  EXPECT_EQ(std::u16string(c.server), u"afsrv02");
  EXPECT_EQ(std::u16string(c.domain), u"corp");
  EXPECT_EQ(c.passwordUnits, 6u);
  EXPECT_EQ(control->call(1)->word, 1);
  EXPECT_EQ(control->call(1)->handleGiven, 1u);
}

TEST_F(AFNative, RowsOfAKindUntilTheEndThenAgainAfterAReset) {
  Table t;
  t.record->maxTextLength = 4;
  t.record->name = u"Pump*";
  open(t, ELEMENT);
  EXPECT_EQ(t.record->columnCount, 5u);
  t.describe(v, status);
  EXPECT_EQ(std::u16string(t.columns[0].name), u"Name");
  EXPECT_EQ(t.columns[0].length, 4) << "cut to maxTextLength";
  EXPECT_EQ(t.columns[2].type, uint32_t{AF_COLUMN_GUID});
  EXPECT_EQ(t.columns[2].length, 36);
  // Changed after describe(), when the column already had its descriptor. The null text pointer
  // would expose a bridge that wrote to the column anyway.
  t.columns[4].type = AF_COLUMN_NONE;  // dropped by the engine: never written
  t.columns[4].text = nullptr;
  std::vector<std::u16string> names;
  while (act(t, GET_NEXT_ROW) == 1) names.push_back(t.columns[0].text);
  EXPECT_EQ(status.text(), u"") << "the end is 0 with an empty status";
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Pump", u"Pump"})) << "two pumps, their names cut to 4";
  // Word 7 is the slot of ExecuteAFAction, which serves each action, so the action has to be
  // compared as well to pick out the row reads.
  std::vector<uint64_t> filled;
  for (int32_t i = 0; i < control->callCount(); ++i)
    if (control->call(i)->word == 7 && control->call(i)->action == GET_NEXT_ROW)
      filled.push_back(control->call(i)->filledColumns);
  EXPECT_EQ(filled, (std::vector<uint64_t>{0b01111, 0b01111, 0})) << "column 4 (type 0) never; the end nothing";
  EXPECT_EQ(t.record->rowsDelivered, 2u);
  EXPECT_EQ(act(t, RESET_TABLE), 1);
  EXPECT_EQ(t.record->rowsDelivered, 0u);
  EXPECT_EQ(act(t, GET_NEXT_ROW), 1);
  // Still one table after the reset: it rewinds the open table instead of opening another.
  EXPECT_EQ(control->liveTables(), 1);
  EXPECT_EQ(act(t, CLOSE_TABLE), 1);

  Table defaults;
  defaults.record->flags = AF_DEFAULT_COLUMNS_ONLY;
  open(defaults, ELEMENT);
  EXPECT_EQ(defaults.record->columnCount, 3u);
  EXPECT_EQ(act(defaults, CLOSE_TABLE), 1);
  v->FreeAFAction(defaults.record.get(), status);
  // Counts zero bytes over the whole record, so a field that the free forgot shows up without
  // being named here.
  const auto* bytes = reinterpret_cast<const unsigned char*>(defaults.record.get());
  EXPECT_EQ(std::count(bytes, bytes + sizeof(AFActionRecord), 0), static_cast<long>(sizeof(AFActionRecord)));
}

TEST_F(AFNative, ScriptedColumnsRowsAndFailures) {
  const NativeAFColumn columns[] = {{u"Tag", AF_COLUMN_CHARACTER, 12, 0}, {u"Value", AF_COLUMN_NUMERIC, 8, 0}};
  control->setColumns(TSDATA_PIPOINT, columns, 2, 1);
  const NativeAFCell row[] = {{0, u"T1"}, {42.5, nullptr}};
  ASSERT_EQ(control->addRow(TSDATA_PIPOINT, row), 0);
  EXPECT_EQ(control->rowCount(TSDATA_PIPOINT), 1);

  Table t;
  open(t, TSDATA_PIPOINT);
  t.describe(v, status);
  // A scripted failure does not use up a row: the read after it still delivers T1, the only row
  // added.
  control->failAction(GET_NEXT_ROW, u"archive offline", 1);
  EXPECT_EQ(act(t, GET_NEXT_ROW), 0);
  EXPECT_EQ(status.text(), u"archive offline");
  ASSERT_EQ(act(t, GET_NEXT_ROW), 1);
  EXPECT_EQ(std::u16string(t.columns[0].text), u"T1");
  EXPECT_EQ(t.columns[1].value, 42.5);
  const NativeAFCall* last = control->call(control->callCount() - 1);
  EXPECT_EQ(last->action, uint32_t{GET_NEXT_ROW});
  EXPECT_EQ(last->table, uint32_t{TSDATA_PIPOINT});
  control->failAction(CLOSE_TABLE, u"gone", 1);
  EXPECT_EQ(act(t, CLOSE_TABLE), 0) << "a failed close still releases the table";

  // Word 4 is ConnectAFDatabase. The count of 2 fails two calls, so the third one connects and has
  // to be released here.
  control->failOperation(4, u"database offline", 2);
  char16_t database[memberTextUnits] = {};
  EXPECT_EQ(v->ConnectAFDatabase(server, database, status), nullptr);
  EXPECT_EQ(v->ConnectAFDatabase(server, database, status), nullptr);
  AFDatabaseHandle third = v->ConnectAFDatabase(server, database, status);
  ASSERT_NE(third, nullptr) << "the script ran out";
  v->DisconnectAFDatabase(third, status);

  // Bit 8 of the mask empties word 8, FreeAFAction, in the next init.
  control->emptyWords(1u << 8);
  EXPECT_EQ(init(status)->FreeAFAction, nullptr);
  control->failInit(u"no SDK");
  EXPECT_EQ(init(status), nullptr);
  EXPECT_EQ(status.text(), u"no SDK");
  // This init refills the vector, which TearDown needs for its disconnects.
  v = init(status);
  EXPECT_NE(v->FreeAFAction, nullptr) << "scripts hold for one init";
}

}  // namespace
