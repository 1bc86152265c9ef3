// The native PI bridge stand-in zovpinat as the engine meets it: loaded through the stand-in
// host as a kind-5 module, bound through INIT_bridgeVector, driven through the bridgeVector and
// scripted through its control table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/pibridge.h"
#include "nativebridge/control.h"
#include "zovhost/host.h"

namespace {

// Host datetimes count seconds from 1960-01-01. From there to 2026 are 66 years with 17 leap days,
// 24107 days, and 24107 * 86400 = 2082844800.
constexpr double day0 = 2082844800;  // 2026-01-01T00:00:00 as a host datetime
// Hours may be negative or lie past the day: at(-1) is 23:00 on the day before and at(11, 30) is
// half past eleven.
constexpr double at(int hour, int minute = 0) { return day0 + hour * 3600.0 + minute * 60.0; }
// The clock that control->reset() leaves in the bridge. The text "*" resolves to it until a test
// calls setNow().
constexpr double defaultNow = at(12);
constexpr double hour = 3600;

// Takes NaN and the infinities alike as a missing number, so a test does not depend on which of
// them the bridge uses.
bool missing(double value) { return !std::isfinite(value); }

// A status buffer of the engine's size; it starts with stale text so that emptying shows.
struct Status {
  char16_t units[bridgeStatusUnits];
  Status() { fill(u"stale"); }
  // The text must be shorter than the buffer, since the NUL is put right behind it and nothing
  // here checks the length.
  void fill(std::u16string_view text) {
    text.copy(units, text.size());
    units[text.size()] = 0;
  }
  operator char16_t*() { return units; }
  std::u16string text() const { return units; }
};

// One column of one row, with both forms the descriptor can hold. The type of the column decides
// which of the two means something.
struct Cell {
  std::u16string text;
  double number;
};
using Row = std::vector<Cell>;

// A request as the engine embeds it: zero, filled, executed, freed at the end.
class Request {
 public:
  Request(const PIBridgeVector* v, PIConnectionHandle c, uint32_t op, uint32_t flags = 0) : v_(v) {
    r_.op = op;
    r_.connection = c;
    r_.flags = flags;
  }
  // A copy would point its tagName at the other object's tag_ and would free the same block a
  // second time.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    // A set spare means the request still holds the bridge's block. A failed execution or an
    // explicit free zeroes the request, so this does not release anything twice. The status may be
    // null here.
    if (r_.spare) v_->FreePIRequest(&r_, nullptr);
  }
  Request& tag(std::u16string text) {
    // The request keeps its own writable copy, because the bridge writes the point's own spelling
    // back through tagName.
    tag_ = std::move(text);
    r_.tagName = tag_.data();
    return *this;
  }
  // Only the pointers are stored, so the texts must live until the request is executed. The tests
  // pass literals. A null end leaves that side of the window to the bridge's default.
  Request& window(const char16_t* start, const char16_t* end) {
    r_.startTime = start;
    r_.endTime = end;
    return *this;
  }
  PIRequest* operator->() { return &r_; }
  PIRequest* get() { return &r_; }
  // Runs the request with a fresh stale status and returns what the bridge left there: empty for
  // success, otherwise the message. After a failure the request is all zero and has no columns to
  // read.
  std::u16string execute() {
    Status status;
    v_->ExecutePIRequest(&r_, status);
    return status.text();
  }
  // Reads from the current position to the end and copies each row out before the next read
  // refills the same column descriptors. To read the rows again, reset the request first.
  std::vector<Row> rows() {
    std::vector<Row> rows;
    Status status;
    // The limit keeps a bridge that never reports the end from hanging the test run.
    while (v_->ReadFromPIRequest(&r_, status) == 1 && rows.size() < 10000) {
      Row row;
      // The text is copied for numeric columns too, so each descriptor needs a text pointer that
      // is not null.
      for (uint32_t i = 0; i < r_.columnCount; ++i)
        row.push_back({r_.columns[i].text, r_.columns[i].number});
      rows.push_back(std::move(row));
    }
    // A read answers 0 both at the end and on failure, so the empty status is what proves that the
    // rows really ended.
    EXPECT_EQ(status.text(), u"") << "the rows end without a message";
    return rows;
  }
  // Finds a column by its exact name, case included. A miss fails the test but still returns 0, so
  // that the caller does not index outside the row.
  int column(std::u16string_view name) const {
    for (uint32_t i = 0; i < r_.columnCount; ++i)
      if (name == r_.columns[i].name) return static_cast<int>(i);
    ADD_FAILURE() << "no column " << std::string(name.begin(), name.end());
    return 0;
  }
  std::vector<std::u16string> columnNames() const {
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < r_.columnCount; ++i) names.push_back(r_.columns[i].name);
    return names;
  }

 private:
  const PIBridgeVector* v_;
  PIRequest r_{};
  std::u16string tag_;
};

// Compares raw bytes instead of fields, so padding and reserved bytes have to be zero as well.
bool allZero(const PIRequest& r) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i)
    if (bytes[i]) return false;
  return true;
}

// One host and one loaded module serve the whole suite, and the bridge's state lives in that
// module. SetUp therefore resets it through the control table before each test, then binds the
// vector and opens the connection c.
class NativeBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = std::make_unique<zov::Host>();
    ASSERT_EQ(host->loadModule("zovpinat", 5, &module), 0u);
    void* symbol = nullptr;
    ASSERT_EQ(host->findSymbol(module, "INIT_bridgeVector", &symbol), 0u);
    init = reinterpret_cast<InitPIBridgeVectorFn>(symbol);
    ASSERT_EQ(host->findSymbol(module, zovpinatControlSymbol, &symbol), 0u);
    control = reinterpret_cast<ZovpinatControlFn>(symbol)();
  }
  static void TearDownTestSuite() {
    if (module) host->unloadModule(module);
    module = nullptr;
    host.reset();
  }

  void SetUp() override {
    // An ASSERT that fails in SetUpTestSuite leaves control null. Stopping here avoids a crash on
    // the next line.
    ASSERT_NE(control, nullptr);
    // The order matters: reset clears old scripts and points, init fills the vector, the connect
    // needs the vector, and clearCalls then removes the traces of this setup from the record.
    control->reset();
    v = init(status);
    ASSERT_NE(v, nullptr);
    c = connect(u"", u"");
    ASSERT_NE(c, nullptr);
    control->clearCalls();
  }
  // Requests declared in a test body are destroyed before this runs, so none may be left. A test
  // that releases c itself must set it to null, or it would be disconnected twice.
  void TearDown() override {
    if (c) v->DisconnectPIServer(c, status);
    EXPECT_EQ(control->liveRequests(), 0) << "every request was freed";
    EXPECT_EQ(control->liveConnections(), 0) << "every connection was released";
  }

  // Connects the way the engine lays out its arguments. The result text goes to the fixture's
  // status unless the caller passes its own buffer in into. An empty server or member leaves the
  // choice to the bridge.
  PIConnectionHandle connect(std::u16string_view server, std::u16string_view member,
                             char16_t marker = 0, char16_t* into = nullptr) {
    // The host text carries the marker behind its NUL, as in "pihost", NUL, marker. Both units are
    // pushed one by one, since a string built from a literal would end at the first NUL.
    std::u16string hostText = u"pihost";
    hostText.push_back(0);
    hostText.push_back(marker);
    // Zeroed buffers of the full size, so the copies below, which do not write a NUL themselves,
    // end in one.
    char16_t serverText[serverTextUnits] = {};
    char16_t memberText[memberTextUnits] = {};
    server.copy(serverText, server.size());
    member.copy(memberText, member.size());
    return v->ConnectPIServer(hostText.data(), 5450, serverText, memberText, u"", u"piuser",
                              u"secret", into ? into : status.units);
  }

  // Every recorded text of every call, for searching.
  std::vector<std::u16string> recordedTexts() const {
    // Gathers the texts of all calls recorded so far. A text that the engine passed as null is
    // skipped, since a string cannot be built from it.
    std::vector<std::u16string> texts;
    for (int i = 0; i < control->callCount(); ++i) {
      const NativeCall* k = control->call(i);
      for (const char16_t* t : {k->nameFilter, k->tagName, k->newTagName, k->startTime, k->endTime,
                                k->interval, k->filterExpression, k->descriptor, k->host, k->server,
                                k->collectiveMember, k->domain, k->user, k->piTime})
        if (t) texts.push_back(t);
    }
    return texts;
  }

  // Needs at least one recorded call, otherwise the index is -1.
  const NativeCall* lastCall() const { return control->call(control->callCount() - 1); }

  static std::unique_ptr<zov::Host> host;
  static void* module;
  static InitPIBridgeVectorFn init;
  static const ZovpinatControl* control;

  Status status;
  PIBridgeVector* v = nullptr;
  PIConnectionHandle c = nullptr;
};

std::unique_ptr<zov::Host> NativeBridge::host;
void* NativeBridge::module = nullptr;
InitPIBridgeVectorFn NativeBridge::init = nullptr;
const ZovpinatControl* NativeBridge::control = nullptr;

// Reads entry n of the vector as a bare pointer, at eight bytes per word, which lets the tests
// loop over operations of different signatures. memcpy avoids reading a function pointer through
// an unrelated type.
void* word(PIBridgeVector* vector, int n) {
  void* w;
  std::memcpy(&w, reinterpret_cast<char*>(vector) + n * 8, sizeof w);
  return w;
}

// Only its address matters: the init test puts it into the vector and looks for the same pointer
// after another init.
int32_t engineMessage(const char16_t*, ...) { return 0; }

// ---- binding ----------------------------------------------------------------------------

TEST_F(NativeBridge, InitFillsTheOperationWordsAndLeavesTheEngineWords) {
  for (int n = 0; n < bridgeOperationWords; ++n) EXPECT_NE(word(v, n), nullptr) << "word " << n;
  // These two words belong to the engine. They are set between two inits because a second init
  // refills the operation words of the same vector and must not touch these.
  v->bridgeMessage = engineMessage;
  v->maskFpe = 1;
  status.fill(u"stale");
  EXPECT_EQ(init(status), v) << "one static vector";
  EXPECT_EQ(status.text(), u"");
  EXPECT_EQ(v->bridgeMessage, engineMessage);
  EXPECT_EQ(v->maskFpe, 1u);
  EXPECT_EQ(lastCall()->word, initCallWord);
}

TEST_F(NativeBridge, EmptyWordsAppearInTheNextInitOnly) {
  // Bit n stands for word n: two words together, the first alone, the last alone, and 0x1FFFF for
  // words 0 to 16 at once.
  const uint32_t masks[] = {1u << 3 | 1u << 9, 1u << 0, 1u << 16, 0x1FFFF};
  for (uint32_t mask : masks) {
    control->emptyWords(mask);
    PIBridgeVector* scripted = init(status);
    ASSERT_EQ(scripted, v);
    for (int n = 0; n < bridgeOperationWords; ++n)
      EXPECT_EQ(word(scripted, n) == nullptr, (mask >> n & 1) != 0)
          << "mask " << mask << " word " << n;
    // A mask holds for one init, so this one must fill the words again. After the last mask it
    // also gives TearDown back a usable vector.
    init(status);
    for (int n = 0; n < bridgeOperationWords; ++n)
      EXPECT_NE(word(v, n), nullptr) << "refilled, mask " << mask << " word " << n;
  }
}

TEST_F(NativeBridge, FailedInitReturnsNullWithOrWithoutText) {
  struct Case {
    const char16_t* text;
    std::u16string status;
  };
  // A null text and an empty one both leave the status empty, so the null return alone has to tell
  // the engine that the init failed.
  const Case cases[] = {{u"licence expired", u"licence expired"}, {nullptr, u""}, {u"", u""}};
  for (const auto& k : cases) {
    control->failInit(k.text);
    // The previous round left the status empty, and without new stale text a bridge that ignored
    // the status would pass the cases with no message.
    status.fill(u"stale");
    EXPECT_EQ(init(status), nullptr);
    EXPECT_EQ(status.text(), k.status);
    EXPECT_EQ(init(status), v) << "the next init works again";
  }
}

// ---- status discipline and scripted failures ----------------------------------------------

TEST_F(NativeBridge, EveryOperationEmptiesTheStatusOnEntry) {
  // The three requests are prepared in advance, so that the calls in the table work on valid input
  // and an untouched status is the only thing that can leave text behind.
  Request list(v, c, LIST_POINTS, REQ_SHORT_COLUMNS);
  ASSERT_EQ(list.execute(), u"");
  Request read(v, c, READ_VALUES);
  read.tag(u"SINUSOID");
  ASSERT_EQ(read.execute(), u"");
  Request write(v, c, WRITE_VALUES);
  write.tag(u"SINUSOID");
  ASSERT_EQ(write.execute(), u"");
  // Gives the write request a complete row, time and value and write code, since word 6 would
  // otherwise report an error instead of an empty status.
  write->columns[1].number = at(13);
  write->columns[2].number = 1;
  write->writeCode = 5;
  char16_t text[bridgeStatusUnits];
  char16_t server[serverTextUnits], member[memberTextUnits], role[roleTextUnits];
  int32_t count = 0, units = 0;
  // Each entry pairs a word number with a call of that word, and they run in this order. The order
  // counts: ReadFromPIRequest needs the executed list, and word 15 renames CDT158 before word 14
  // deletes it under the new name. Word 16, TagExists, is left out because it takes no status.
  const std::vector<std::pair<int, std::function<void(char16_t*)>>> operations = {
      {0, [&](char16_t* s) { v->GetPIServerList(nullptr, &count, &units, s); }},
      {1,
       [&](char16_t* s) {
         // Builds the host text "h" with its NUL and a zero marker.
         std::u16string h = u"h";
         h.push_back(0);
         h.push_back(0);
         char16_t none[serverTextUnits] = {};
         // The disconnect gets a null status so that s keeps what the connect wrote.
         v->DisconnectPIServer(v->ConnectPIServer(h.data(), 0, none, none, u"", u"", u"", s),
                               nullptr);
       }},
      {2, [&](char16_t* s) { v->DisconnectPIServer(nullptr, s); }},
      {3, [&](char16_t* s) { v->GetPIServerName(c, server, member, role, s); }},
      {4, [&](char16_t* s) { v->ExecutePIRequest(list.get(), s); }},
      {5, [&](char16_t* s) { v->ReadFromPIRequest(list.get(), s); }},
      {6, [&](char16_t* s) { v->WriteToPIRequest(write.get(), s); }},
      {7, [&](char16_t* s) { v->ResetPIRequest(list.get(), s); }},
      {8,
       [&](char16_t* s) {
         // Freed by the call under test, after which its destructor finds no block and does
         // nothing.
         Request scratch(v, c, LIST_POINTS, REQ_SHORT_COLUMNS);
         scratch.execute();
         v->FreePIRequest(scratch.get(), s);
       }},
      {9, [&](char16_t* s) { v->GetMaxColumnLengths(list.get(), 1, 3, s); }},
      {10, [&](char16_t* s) { v->GetTagDescriptor(read.get(), text, s); }},
      {11, [&](char16_t* s) { v->SetTagDescriptor(read.get(), u"sine", s); }},
      {12, [&](char16_t* s) { v->PITimeToZOVTime(u"*", s); }},
      {13, [&](char16_t* s) { v->ZOVTimeToPITime(day0, text, timeTextUnits, s); }},
      {15, [&](char16_t* s) { v->RenameTag(c, u"CDT158", u"CDT158.NEW", s); }},
      {14, [&](char16_t* s) { v->DeleteTag(c, u"CDT158.NEW", s); }},
  };
  for (const auto& [n, call] : operations) {
    // A new buffer for each call, so the stale text is there again and an earlier call cannot have
    // emptied it.
    Status s;
    call(s);
    EXPECT_EQ(s.text(), u"") << "word " << n;
  }
}

TEST_F(NativeBridge, AFailingOperationAnswersAsTheEngineTestsIt) {
  struct Case {
    int word;
    // Performs the operation and answers true if the engine would take the result for a failure.
    // It runs twice per case, first under a scripted failure and then without one, so it must
    // clean up after itself on both paths.
    std::function<bool(char16_t*)> failedAsTheEngineSees;  // the engine's success test fails
  };
  const std::vector<Case> cases = {
      {1,
       [&](char16_t* s) {
         PIConnectionHandle h = connect(u"", u"", 0, s);
         // On the failing pass h is null, which the bridge accepts as no connection. On the other
         // pass this releases the handle that was opened.
         v->DisconnectPIServer(h, nullptr);
         return h == nullptr;
       }},
      {3,
       [&](char16_t* s) {
         char16_t server[serverTextUnits], member[memberTextUnits], role[roleTextUnits];
         v->GetPIServerName(c, server, member, role, s);
         // GetPIServerName returns nothing, so the engine has to see the failure from an empty
         // server name together with a message.
         return server[0] == 0 && s[0] != 0;
       }},
      {4,
       [&](char16_t* s) {
         Request r(v, c, READ_VALUES);
         r.tag(u"SINUSOID");
         v->ExecutePIRequest(r.get(), s);
         return s[0] != 0 && allZero(*r.get());  // released, as the engine expects
       }},
      {5,
       [&](char16_t* s) {
         Request r(v, c, READ_VALUES);
         r.tag(u"SINUSOID");
         // Executes normally, since the script is for word 5 only and must hit the read that
         // follows.
         r.execute();
         return v->ReadFromPIRequest(r.get(), s) == 0 && s[0] != 0;
       }},
      {8,
       [&](char16_t* s) {
         Request r(v, c, LIST_POINTS);
         r.execute();
         v->FreePIRequest(r.get(), s);
         // Even a free that reports an error has to zero the request and give back its block.
         return s[0] != 0 && allZero(*r.get()) && control->liveRequests() == 0;
       }},
      {12, [&](char16_t* s) { return missing(v->PITimeToZOVTime(u"*", s)) && s[0] != 0; }},
      {16, [&](char16_t*) { return v->TagExists(c, u"SINUSOID") == 0; }},
  };
  for (const auto& k : cases) {
    control->failOperation(k.word, u"PI archive offline", 1);
    Status s;
    EXPECT_TRUE(k.failedAsTheEngineSees(s)) << "word " << k.word;
    // TagExists has no status to write to, so s still holds its stale text there.
    if (k.word != 16) {
      EXPECT_EQ(s.text(), u"PI archive offline") << "word " << k.word;
    }
    Status again;
    EXPECT_FALSE(k.failedAsTheEngineSees(again)) << "only once, word " << k.word;
  }
  // A failed disconnect still releases the connection.
  control->failOperation(2, u"gone", 1);
  v->DisconnectPIServer(c, status);
  EXPECT_EQ(status.text(), u"gone");
  EXPECT_EQ(control->liveConnections(), 0);
  // The handle is gone despite the reported failure, so TearDown must not disconnect it again.
  c = nullptr;
}

TEST_F(NativeBridge, ScriptedFailuresCountDownOrLast) {
  struct Case {
    int32_t count;
    // One entry per call in sequence. A positive count fails that many calls, -1 fails each call
    // until the script is replaced, and 0 fails none.
    std::vector<bool> fails;  // per call
  };
  const Case cases[] = {
      {1, {true, false}}, {2, {true, true, false}}, {-1, {true, true, true, true}}, {0, {false}}};
  for (const auto& k : cases) {
    control->failOperation(12, u"no clock", k.count);
    for (size_t i = 0; i < k.fails.size(); ++i) {
      double value = v->PITimeToZOVTime(u"*", status);
      EXPECT_EQ(status.text() == u"no clock", k.fails[i]) << "count " << k.count << " call " << i;
      EXPECT_EQ(missing(value), k.fails[i]);
    }
    // Cancels the script, because the one with count -1 would otherwise outlive its case.
    control->failOperation(12, nullptr, 0);
  }
}

TEST_F(NativeBridge, FailureTextsAreCutTo4096Units) {
  std::u16string longText(5000, u'x');
  control->failOperation(12, longText.c_str(), 1);
  // Fills the whole buffer with a marker, so that a unit written behind the message becomes
  // visible.
  std::fill(std::begin(status.units), std::end(status.units), u'#');
  v->PITimeToZOVTime(u"*", status);
  EXPECT_EQ(status.text(), longText.substr(0, bridgeMessageUnits));
  // The message takes units 0 to bridgeMessageUnits - 1 and the NUL the next one, so this is the
  // first unit that has to be untouched.
  EXPECT_EQ(status.units[bridgeMessageUnits + 1], u'#') << "nothing past the NUL";
}

// ---- servers and connections ------------------------------------------------------------

TEST_F(NativeBridge, ServerListMarksTheDefaultWithALeadingLineFeed) {
  int32_t count = 0, units = 0;
  v->GetPIServerList(nullptr, &count, &units, status);
  ASSERT_EQ(status.text(), u"");
  EXPECT_EQ(count, 3);
  // The line feed, two names of seven units and one of four, each name with its NUL: 1 + 8 + 8 + 5
  // = 22.
  EXPECT_EQ(units, 22);
  // For 22 units this gives (44 + 20) / 2 = 32, ten more than needed, and the second call gets no
  // size to check against.
  std::vector<char16_t> names((2 * units + 20) / 2, u'#');  // what the engine allocates
  v->GetPIServerList(names.data(), nullptr, nullptr, status);
  // Both strings are built with an explicit length, because the NULs between the names would end
  // them early.
  EXPECT_EQ(std::u16string(names.data(), units), std::u16string(u"\nPISRV01\0PISRV02\0SRV1\0", 22));
}

TEST_F(NativeBridge, ConnectChoosesServerAndCollectiveMember) {
  struct Case {
    std::u16string server, member;
    std::u16string error, name = {}, memberName = {}, role = {};
  };
  // Empty texts choose the default server and its primary member. Names match without regard to
  // case and come back in the server's own spelling. A server that is no collective reports an
  // empty member and role, and refuses any member asked for.
  const Case cases[] = {
      {u"", u"", u"", u"PISRV01", u"PISRV01A", u"Primary"},
      {u"pisrv02", u"", u"", u"PISRV02", u"", u""},
      {u"PISRV01", u"pisrv01b", u"", u"PISRV01", u"PISRV01B", u"Secondary"},
      {u"NOSUCH", u"", u"PI Server 'NOSUCH' not found."},
      {u"PISRV02", u"X", u"PI Server 'PISRV02' is not a collective."},
      {u"PISRV01", u"PISRV01C", u"Collective member 'PISRV01C' not found in 'PISRV01'."},
  };
  for (const auto& k : cases) {
    PIConnectionHandle h = connect(k.server, k.member);
    EXPECT_EQ(status.text(), k.error);
    // A handle and a message exclude each other: it is null exactly in the cases that expect an
    // error.
    EXPECT_EQ(h == nullptr, !k.error.empty());
    if (!h) continue;
    char16_t server[serverTextUnits], member[memberTextUnits], role[roleTextUnits];
    v->GetPIServerName(h, server, member, role, status);
    EXPECT_EQ(std::u16string(server), k.name);
    EXPECT_EQ(std::u16string(member), k.memberName);
    EXPECT_EQ(std::u16string(role), k.role);
    v->DisconnectPIServer(h, status);
    EXPECT_EQ(status.text(), u"");
  }
}

TEST_F(NativeBridge, ConnectRecordsTheCsrfMarkerButNeverThePassword) {
  for (char16_t marker : {csrfMarker, char16_t(0)}) {
    // Makes the connect call(0) again in the second round too.
    control->clearCalls();
    PIConnectionHandle h = connect(u"PISRV02", u"", marker);
    ASSERT_NE(h, nullptr);
    const NativeCall* k = control->call(0);
    EXPECT_EQ(k->word, 1);
    EXPECT_EQ(k->csrfMarker, marker);
    EXPECT_EQ(std::u16string(k->host), u"pihost");
    EXPECT_EQ(k->port, 5450u);
    EXPECT_EQ(std::u16string(k->server), u"PISRV02");
    EXPECT_EQ(std::u16string(k->user), u"piuser");
    EXPECT_EQ(k->passwordGiven, 1u);
    // The length of "secret" is recorded but not its text. The loop below searches the recorded
    // texts of each call, so the password would also be found in the wrong field.
    EXPECT_EQ(k->passwordUnits, 6u);
    for (const auto& text : recordedTexts()) EXPECT_EQ(text.find(u"secret"), std::u16string::npos);
    v->DisconnectPIServer(h, status);
  }
}

TEST_F(NativeBridge, AReleasedConnectionIsRefused) {
  // c keeps its old value on purpose: the bridge must recognise the released handle by itself and
  // refuse it in each operation that follows.
  v->DisconnectPIServer(c, status);
  ASSERT_EQ(status.text(), u"");
  char16_t server[serverTextUnits], member[memberTextUnits], role[roleTextUnits];
  v->GetPIServerName(c, server, member, role, status);
  EXPECT_EQ(status.text(), u"Invalid PI connection handle.");
  EXPECT_EQ(server[0], 0);
  // There is no status here, so a dead connection and an unknown tag give the same 0.
  EXPECT_EQ(v->TagExists(c, u"SINUSOID"), 0);
  Request r(v, c, LIST_POINTS);
  EXPECT_EQ(r.execute(), u"Invalid PI connection handle.");
  v->DisconnectPIServer(nullptr, status);
  EXPECT_EQ(status.text(), u"") << "NULL is no connection";
  c = nullptr;
}

TEST_F(NativeBridge, ConnectionTableDescribesTheConnection) {
  std::u16string hostText = u"pihost";
  // Two zero units: the NUL of the host text and an empty marker behind it.
  hostText.append(2, 0);
  char16_t server[serverTextUnits] = {}, member[memberTextUnits] = {};
  PIConnectionHandle h =
      v->ConnectPIServer(hostText.data(), 0, server, member, u"PLANT", u"ops", u"", status);
  ASSERT_NE(h, nullptr);
  // With REQ_GMT the name of the time column ends in _GMT, just as Timestamp becomes Timestamp_GMT
  // when values are read.
  Request r(v, h, CONNECTION_INFO, REQ_GMT);
  ASSERT_EQ(r.execute(), u"");
  EXPECT_EQ(r.columnNames(), (std::vector<std::u16string>{
                                 u"Server", u"CollectiveMember", u"MemberRole", u"Host", u"Port",
                                 u"User", u"ServerVersion", u"ConnectTime_GMT", u"PointCount"}));
  v->GetMaxColumnLengths(r.get(), 1, 3, status);
  // Domain, backslash and user make 5 + 1 + 3 = 9 units, at one byte for each ASCII unit.
  EXPECT_EQ(r->columns[r.column(u"User")].number, 9) << "PLANT\\ops";
  EXPECT_EQ(r->columns[r.column(u"Port")].number, 0) << "not a character column";
  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][r.column(u"Server")].text, u"PISRV01");
  EXPECT_EQ(rows[0][r.column(u"MemberRole")].text, u"Primary");
  EXPECT_EQ(rows[0][r.column(u"User")].text, u"PLANT\\ops");
  EXPECT_EQ(rows[0][r.column(u"ConnectTime_GMT")].number, defaultNow);
  EXPECT_EQ(rows[0][r.column(u"PointCount")].number, 6);
  // The request is freed by hand so that it goes before its connection. The destructor of r runs
  // only after the disconnect and then has nothing left to free.
  v->FreePIRequest(r.get(), status);
  v->DisconnectPIServer(h, status);
}

// ---- the directory of points ------------------------------------------------------------

std::vector<std::u16string> listed(const PIBridgeVector* v, PIConnectionHandle c,
                                   const char16_t* filter) {
  // The short columns are enough, since only the tag in column 0 is used. The filter goes through
  // as it is, so null and empty texts can be tried as well.
  Request r(v, c, LIST_POINTS, REQ_SHORT_COLUMNS);
  r->nameFilter = filter;
  EXPECT_EQ(r.execute(), u"");
  std::vector<std::u16string> names;
  for (const auto& row : r.rows()) names.push_back(row[0].text);
  return names;
}

TEST_F(NativeBridge, ListingHonoursTheNameFilter) {
  using Names = std::vector<std::u16string>;
  // The order is that of the directory, not of the alphabet: CDT158 stands before CDM158.
  const Names all = {u"SINUSOID", u"SINUSOIDU", u"CDT158", u"CDM158", u"BA:TEMP.1", u"BA:LEVEL.1"};
  struct Case {
    const char16_t* filter;
    Names names;
  };
  // A null, an empty and a "*" filter each give all points. "?" stands for exactly one unit, so
  // "CD?158" takes CDT158 and CDM158 while "?" alone finds nothing. "*u" finds SINUSOIDU because
  // case is ignored.
  const Case cases[] = {
      {nullptr, all},
      {u"", all},
      {u"*", all},
      {u"SINUSOID", {u"SINUSOID"}},
      {u"sin*", {u"SINUSOID", u"SINUSOIDU"}},
      {u"CD?158", {u"CDT158", u"CDM158"}},
      {u"ba:*.1", {u"BA:TEMP.1", u"BA:LEVEL.1"}},
      {u"*u", {u"SINUSOIDU"}},
      {u"*1*5*", {u"CDT158", u"CDM158"}},
      {u"?", {}},
      {u"X*", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(listed(v, c, k.filter), k.names);
}

TEST_F(NativeBridge, ShortListingGivesTagDatatypeAndPointClass) {
  Request r(v, c, LIST_POINTS, REQ_SHORT_COLUMNS);
  // Two points match, so the rows also show the filter and the short columns working together.
  r->nameFilter = u"BA:*";
  ASSERT_EQ(r.execute(), u"");
  EXPECT_EQ(r.columnNames(), (std::vector<std::u16string>{u"Tag", u"Datatype", u"PointClass"}));
  EXPECT_EQ(r->currentPoint, nullptr) << "a listing stands on no point";
  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].text, u"Float64");
  EXPECT_EQ(rows[0][2].text, u"base");
  EXPECT_EQ(rows[1][1].text, u"Int32");
  EXPECT_EQ(r->rowCount, 2u);
}

TEST_F(NativeBridge, AttributeListingHasTheWebBridgesColumns) {
  Request r(v, c, LIST_POINTS, REQ_GMT);
  r->nameFilter = u"CDT158";
  ASSERT_EQ(r.execute(), u"");
  auto names = r.columnNames();
  ASSERT_EQ(names.size(), 128u);
  EXPECT_EQ(names[0], u"Tag");
  // Starts at 2 because each name is compared with the one before it, and Tag at index 0 stands
  // outside the sorted part.
  for (size_t i = 2; i < names.size(); ++i) {
    std::u16string a = names[i - 1], b = names[i];
    // Only ASCII units go through tolower, which is not defined for values that do not fit an
    // unsigned char.
    for (auto& u : a) u = u < 0x80 ? std::tolower(u) : u;
    for (auto& u : b) u = u < 0x80 ? std::tolower(u) : u;
    EXPECT_LT(a, b) << "sorted after Tag, case ignored, at " << i;
  }
  struct Expected {
    const char16_t* column;
    int32_t type;
  };
  // The type numbers are 1 for the numeric columns, 2 for the dates and 3 for the texts.
  for (const auto& e : {Expected{u"creationdate_GMT", 2}, Expected{u"changedate_GMT", 2},
                        Expected{u"descriptor", 3}, Expected{u"pointid", 1},
                        Expected{u"zerobias", 1}, Expected{u"schedtype", 3}})
    EXPECT_EQ(r->columns[r.column(e.column)].type, e.type) << std::string(e.column, e.column + 4);
  auto rows = r.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text, u"CDT158");
  EXPECT_EQ(rows[0][r.column(u"descriptor")].text, u"Light Naphtha End Point");
  EXPECT_EQ(rows[0][r.column(u"engunits")].text, u"DEG. C");
  EXPECT_EQ(rows[0][r.column(u"pointtype")].text, u"Float32");
  EXPECT_EQ(rows[0][r.column(u"creationdate_GMT")].number, 1947765600);  // 2021-09-20T14:00
  EXPECT_EQ(rows[0][r.column(u"changedate_GMT")].number, 2046158100);    // 2024-11-02T09:15
  EXPECT_EQ(rows[0][r.column(u"pointid")].number, 3);
  EXPECT_EQ(rows[0][r.column(u"zero")].number, 150);
  // An attribute the point has no value for gives a missing number in a numeric column and an
  // empty text in a character column, so the row stays complete.
  EXPECT_TRUE(missing(rows[0][r.column(u"userreal1")].number)) << "unknown attributes are empty";
  EXPECT_EQ(rows[0][r.column(u"exdesc")].text, u"");
}

TEST_F(NativeBridge, MaxColumnLengthsCountBytesPerUnitAndKeepThePosition) {
  // 21 ASCII units and 2 others in the first descriptor, 25 ASCII units in the second; 10 and 1
  // in the first tag, 9 in the second.
  NativePoint zurich{u"ZÜRICH.TEMP", u"Float32", nullptr, u"Température du réacteur",
                     nullptr,        nullptr,    NAN,     NAN};
  NativePoint zug{u"ZUG.LEVEL", u"Float32", nullptr, u"Tank level in the big pit",
                  nullptr,      nullptr,    NAN,     NAN};
  ASSERT_EQ(control->addPoint(&zurich), 0);
  ASSERT_EQ(control->addPoint(&zug), 0);
  struct Case {
    uint32_t ascii, max;
    double descriptor, tag;
  };
  // ASCII units count the first number of bytes and others the second, and the longest row wins.
  // With 1 and 3 the descriptors take 21 + 2 * 3 = 27 and 25 bytes, so 27. With 1 and 1 they take
  // 23 and 25, so 25. With 2 and 4 both take 50, and the first tag takes 10 * 2 + 4 = 24.
  for (const auto& k : {Case{1, 3, 27, 13}, Case{1, 1, 25, 11}, Case{2, 4, 50, 24}}) {
    Request r(v, c, LIST_POINTS);
    r->nameFilter = u"Z*";
    ASSERT_EQ(r.execute(), u"");
    r->columns[r.column(u"creator")].type = PI_COLUMN_UNWANTED;  // as the engine deselects
    v->GetMaxColumnLengths(r.get(), k.ascii, k.max, status);
    ASSERT_EQ(status.text(), u"");
    EXPECT_EQ(r->columns[r.column(u"descriptor")].number, k.descriptor);
    EXPECT_EQ(r->columns[0].number, k.tag);
    // This minimum is not scaled: it stays 1 in the case where an ASCII unit counts two bytes.
    EXPECT_EQ(r->columns[r.column(u"exdesc")].number, 1) << "an empty column is 1 byte";
    EXPECT_EQ(r->columns[r.column(u"creator")].number, 0) << "unwanted";
    EXPECT_EQ(r->columns[r.column(u"pointid")].number, 0) << "not a character column";
    auto rows = r.rows();
    // Measuring has to run over the rows. Without the rewind the engine would find none left to
    // read afterwards.
    ASSERT_EQ(rows.size(), 2u) << "the pass rewinds";
    EXPECT_EQ(rows[0][0].text, u"ZÜRICH.TEMP");
  }
}

// ---- values -----------------------------------------------------------------------------

TEST_F(NativeBridge, RecordedValuesFollowTheWindow) {
  struct Case {
    const char16_t* tag;
    const char16_t* start;
    const char16_t* end;
    size_t count;
    double first, last;
  };
  // Both ends belong to the window: SINUSOID has a value each hour from 00:00 to 12:00, so "*-1h"
  // to "*" gives 11:00 and 12:00. A start after the end reads backward, 12:00 down to 09:00. With
  // no window at all the 13 values of the day come back. "y+12h" is noon of the day before, when
  // BA:LEVEL.1 had no value yet.
  const Case cases[] = {
      {u"SINUSOID", u"*-1h", u"*", 2, at(11), at(12)},
      {u"SINUSOID", u"*-2d", u"*", 13, at(0), at(12)},
      {u"SINUSOID", nullptr, nullptr, 13, at(0), at(12)},
      {u"SINUSOID", u"2026-01-01T02:00:00Z", u"2026-01-01T04:00:00Z", 3, at(2), at(4)},
      {u"SINUSOID", u"*", u"*-3h", 4, at(12), at(9)},  // backward
      {u"CDT158", u"t", u"*", 6, at(0), at(10)},
      {u"BA:LEVEL.1", u"y+12h", u"t+1h", 1, at(0), at(0)},
      {u"CDM158", u"2026-01-01T11:00:00", u"2026-01-01T11:30:00", 1, at(11, 30), at(11, 30)},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_VALUES);
    r.tag(k.tag).window(k.start, k.end);
    ASSERT_EQ(r.execute(), u"");
    auto rows = r.rows();
    ASSERT_EQ(rows.size(), k.count) << std::string(k.tag, k.tag + 3);
    EXPECT_EQ(rows.front()[1].number, k.first);
    EXPECT_EQ(rows.back()[1].number, k.last);
    // Checked after reading, when it has to agree with the rows that were delivered.
    EXPECT_EQ(r->rowCount, k.count);
  }
}

TEST_F(NativeBridge, ValueRowsCarryValueStatusAndFlags) {
  struct Expected {
    const char16_t* tag;
    double time;
    double value;  // NaN: missing
    std::u16string status;
    double questionable, annotated, substituted;
  };
  // A bad value such as the I/O Timeout has a status but no number. The three marks are
  // independent columns, and each of them is set in one of these rows.
  const Expected cases[] = {
      {u"SINUSOID", at(6), 100, u"OK", 0, 0, 0},
      {u"CDT158", at(4), NAN, u"I/O Timeout", 0, 0, 0},
      {u"CDT158", at(10), 183.5, u"OK", 0, 0, 0},
      {u"BA:TEMP.1", at(6), 23, u"OK", 1, 0, 0},
      {u"BA:TEMP.1", at(9), 22.75, u"OK", 0, 0, 1},
      {u"BA:LEVEL.1", at(6), 55, u"OK", 0, 1, 0},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_VALUES);
    r.tag(k.tag);
    ASSERT_EQ(r.execute(), u"");
    // Without this flag a row that is not there at all would pass, since the checks below run only
    // for the matching time.
    bool found = false;
    for (const auto& row : r.rows()) {
      if (row[1].number != k.time) continue;
      found = true;
      EXPECT_EQ(row[0].text, k.tag);
      if (std::isnan(k.value))
        EXPECT_TRUE(missing(row[2].number));
      else
        EXPECT_DOUBLE_EQ(row[2].number, k.value);
      EXPECT_EQ(row[3].text, k.status);
      EXPECT_EQ(row[4].number, k.questionable);
      EXPECT_EQ(row[5].number, k.annotated);
      EXPECT_EQ(row[6].number, k.substituted);
    }
    EXPECT_TRUE(found) << std::string(k.tag, k.tag + 3);
  }
}

TEST_F(NativeBridge, ValueColumnsFollowTheFlagsAndTheValueClass) {
  using Names = std::vector<std::u16string>;
  struct Case {
    const char16_t* tag;
    uint32_t flags;
    Names names;
    int32_t valueType;
  };
  const Names full = {u"Tag",          u"Timestamp", u"Value",      u"Status",
                      u"Questionable", u"Annotated", u"Substituted"};
  // REQ_SHORT_COLUMNS drops the three marks at the end and REQ_GMT renames the time column.
  // Neither changes the place of the value at index 2, whose type follows the point.
  const Case cases[] = {
      {u"SINUSOID", 0, full, PI_COLUMN_NUMERIC},
      {u"SINUSOID",
       REQ_SHORT_COLUMNS,
       {u"Tag", u"Timestamp", u"Value", u"Status"},
       PI_COLUMN_NUMERIC},
      {u"CDM158", 0, full, PI_COLUMN_STRING},
      {u"SINUSOID",
       REQ_GMT | REQ_SHORT_COLUMNS,
       {u"Tag", u"Timestamp_GMT", u"Value", u"Status"},
       PI_COLUMN_NUMERIC},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_VALUES, k.flags);
    r.tag(k.tag);
    ASSERT_EQ(r.execute(), u"");
    EXPECT_EQ(r.columnNames(), k.names);
    EXPECT_EQ(r->columns[2].type, k.valueType);
    // The class of the point and the type of its value column use the same numbers for numeric and
    // string points.
    EXPECT_EQ(r->valueClass, static_cast<uint32_t>(k.valueType));
    EXPECT_NE(r->currentPoint, nullptr);
  }
}

TEST_F(NativeBridge, TextPointsDeliverText) {
  Request r(v, c, READ_VALUES);
  r.tag(u"CDM158");
  ASSERT_EQ(r.execute(), u"");
  std::vector<std::u16string> texts;
  for (const auto& row : r.rows()) texts.push_back(row[2].text);
  // In order of time. "Auto" comes twice because equal values are not merged.
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Manual", u"Auto", u"Cascade", u"Auto"}));
}

TEST_F(NativeBridge, SnapshotIsTheLatestValue) {
  struct Case {
    const char16_t* tag;
    double time, value;
  };
  // For CDT158 the snapshot carries 10:00, the time of its last recorded value, and is not carried
  // forward to the current 12:00.
  for (const auto& k : {Case{u"SINUSOID", at(12), 50}, Case{u"CDT158", at(10), 183.5}}) {
    Request r(v, c, READ_VALUES, REQ_SNAPSHOT);
    r.tag(k.tag);
    ASSERT_EQ(r.execute(), u"");
    auto rows = r.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1].number, k.time);
    EXPECT_EQ(rows[0][2].number, k.value);
  }
}

TEST_F(NativeBridge, InterpolatedValuesByIntervalOrCount) {
  struct Value {
    double time;
    double number;             // numeric points
    std::u16string text = {};  // text points and bad values' status
  };
  struct Case {
    const char16_t* tag;
    const char16_t* start;
    const char16_t* end;
    const char16_t* interval;
    uint32_t count;
    std::vector<Value> values;
  };
  // Numbers are interpolated on a straight line: 00:30 lies between 50 and 62.941 and gives
  // 56.4705. Three values over two hours include both ends, so they are an hour apart. A start
  // after the end steps backward. Text is not interpolated but keeps the last value, and a time
  // before the first value gives "No Data".
  const Case cases[] = {
      {u"SINUSOID",
       u"t+30m",
       u"t+2h30m",
       u"1h",
       0,
       {{at(0, 30), 56.4705}, {at(1, 30), 68.9705}, {at(2, 30), 80.17765}}},
      {u"SINUSOID", u"t+2h", u"t", u"1h", 0, {{at(2), 75}, {at(1), 62.941}, {at(0), 50}}},
      {u"SINUSOID", u"t", u"t+2h", nullptr, 3, {{at(0), 50}, {at(1), 62.941}, {at(2), 75}}},
      {u"CDM158",
       u"t+1h",
       u"t+5h",
       u"2h",
       0,
       {{at(1), 0, u"Manual"}, {at(3), 0, u"Manual"}, {at(5), 0, u"Auto"}}},
      {u"SINUSOID", u"y+23h", u"y+23h", u"1h", 0, {{at(-1), NAN, u"No Data"}}},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_VALUES);
    r.tag(k.tag).window(k.start, k.end);
    r->interval = k.interval;
    r->intervalCount = k.count;
    ASSERT_EQ(r.execute(), u"");
    auto rows = r.rows();
    ASSERT_EQ(rows.size(), k.values.size()) << std::string(k.start, k.start + 3);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Value& e = k.values[i];
      EXPECT_EQ(rows[i][1].number, e.time);
      // NaN marks a bad value, whose text is looked up in the status column. Otherwise an empty
      // text means a number is expected, and any other text is the value itself.
      if (std::isnan(e.number)) {
        EXPECT_TRUE(missing(rows[i][2].number));
        EXPECT_EQ(rows[i][3].text, e.text);
      } else if (e.text.empty()) {
        // The bridge computes these numbers, so they are compared with a small tolerance. The
        // times above must match exactly.
        EXPECT_NEAR(rows[i][2].number, e.number, 1e-9) << "row " << i;
      } else {
        EXPECT_EQ(rows[i][2].text, e.text);
      }
    }
  }
}

TEST_F(NativeBridge, TheTagTakesThePointsOwnSpelling) {
  Request r(v, c, READ_VALUES);
  r.tag(u"sinusoid");
  ASSERT_EQ(r.execute(), u"");
  // The bridge wrote through tagName into the request's own text. That fits because the two
  // spellings differ only in case and so have the same length.
  EXPECT_EQ(std::u16string(r->tagName), u"SINUSOID");
  EXPECT_EQ(r.rows().front()[0].text, u"SINUSOID");
  EXPECT_EQ(r->creationDate, 1898668800) << "2020-03-01T08:00";
}

TEST_F(NativeBridge, AFailedExecutionComesBackReleased) {
  struct Case {
    uint32_t op;
    const char16_t* tag;
    const char16_t* start;
    const char16_t* filter;
    std::u16string error;
  };
  // Each case fails at another stage: the point, the time, the filter or the operation code
  // itself. Even so, all must come back in the same state, with the message as the only result.
  const Case cases[] = {
      {READ_VALUES, u"NOSUCH", nullptr, nullptr, u"PI Point not found '\\\\PISRV01\\NOSUCH'."},
      {READ_VALUES, u"SINUSOID", u"yesterday-ish", nullptr, u"Invalid timestamp 'yesterday-ish'."},
      {READ_SUMMARIES, u"SINUSOID", u"2026-02-30", nullptr, u"Invalid timestamp '2026-02-30'."},
      {READ_VALUES, u"SINUSOID", nullptr, u"'.' >",
       u"Invalid filter expression ''.' >': operand expected."},
      {WRITE_VALUES, u"NOSUCH", nullptr, nullptr, u"PI Point not found '\\\\PISRV01\\NOSUCH'."},
      {10, u"SINUSOID", nullptr, nullptr, u"Bad request sent to ExecutePIRequest: 10."},
  };
  for (const auto& k : cases) {
    Request r(v, c, k.op);
    r.tag(k.tag).window(k.start, nullptr);
    r->filterExpression = k.filter;
    EXPECT_EQ(r.execute(), k.error);
    // The engine may drop such a request without freeing it, so no block can be left in it and no
    // pointer to the caller's texts either.
    EXPECT_TRUE(allZero(*r.get()));
    EXPECT_EQ(control->liveRequests(), 0);
  }
}

TEST_F(NativeBridge, TagListReadsEachPointInItsOwnWindow) {
  std::u16string first = u"sinusoidu", second = u"CDT158";
  // One entry more than there are tags: the zeroed last one, with its null tag, ends the list.
  TagListEntry entries[3] = {};
  entries[0] = {first.data(), 0, u"*-4h", nullptr, nullptr, 0, 0};
  entries[1] = {second.data(), 0, nullptr, u"2026-01-01T02:00:00Z", nullptr, 0, 0};
  Request r(v, c, READ_VALUES);
  // The request's window fills what an entry leaves null. SINUSOIDU takes its own start and the
  // common end, 08:00 to 12:00. CDT158 takes the common start and its own end, 00:00 to 02:00.
  r.window(u"t", u"*");
  r->tagList = entries;
  ASSERT_EQ(r.execute(), u"");
  EXPECT_EQ(first, u"SINUSOIDU") << "respelled in place";
  // The index stands one past the point being read: 1 after execution, while the request is on the
  // first entry, and 2 once the second has been read.
  EXPECT_EQ(r->tagListIndex, 1);
  auto rows = r.rows();
  std::vector<std::pair<std::u16string, double>> seen;
  for (const auto& row : rows) seen.push_back({row[0].text, row[1].number});
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, double>>{{u"SINUSOIDU", at(8)},
                                                                  {u"SINUSOIDU", at(10)},
                                                                  {u"SINUSOIDU", at(12)},
                                                                  {u"CDT158", at(0)},
                                                                  {u"CDT158", at(2)}}));
  EXPECT_EQ(r->tagListIndex, 2);

  v->ResetPIRequest(r.get(), status);
  EXPECT_EQ(status.text(), u"");
  EXPECT_EQ(r->tagListIndex, 1) << "back on the first point";
  // All five rows come again, so the reset rewinds the whole list and not just the point it stood
  // on.
  EXPECT_EQ(r.rows().size(), 5u);
}

TEST_F(NativeBridge, TagListClassesMixOnlyWhenAsked) {
  std::u16string first = u"SINUSOID", second = u"CDM158";
  TagListEntry entries[3] = {};
  entries[0].tag = first.data();
  entries[1].tag = second.data();
  // Without REQ_MIXED the first point fixes the class, and the execution already fails at the
  // second one, before any row is read.
  Request plain(v, c, READ_VALUES);
  plain->tagList = entries;
  EXPECT_EQ(
      plain.execute(),
      u"The data type of PI Point CDM158 (STRING) differs from previous PI Points (NUMERIC).");

  Request mixed(v, c, READ_VALUES, REQ_MIXED);
  mixed->tagList = entries;
  ASSERT_EQ(mixed.execute(), u"");
  // The bridge sets this bit in the request itself, which tells the engine that numbers now arrive
  // as text too.
  EXPECT_TRUE(mixed->flags & REQ_VALUE_AS_TEXT);
  EXPECT_EQ(mixed->valueClass, uint32_t(PI_CLASS_STRING));
  EXPECT_EQ(mixed->columns[2].type, PI_COLUMN_STRING);
  auto rows = mixed.rows();
  // 13 values of SINUSOID and then 4 of CDM158, so row 13 is the first one of the text point.
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[1][2].text, u"62.941");
  EXPECT_EQ(rows[13][2].text, u"Manual");
}

TEST_F(NativeBridge, FilterExpressionsSelectValues) {
  struct Case {
    const char16_t* tag;
    const char16_t* filter;
    size_t count;
  };
  // '.' stands for the point being read and a quoted name for any point. The curve rises from 50
  // to 100 at 06:00 and falls again, so "> 90" keeps the five values from 04:00 to 08:00, and "<
  // 51 or = 100" keeps both ends and the peak. A bad value has no number, so it cannot also be >=
  // 10.
  const Case cases[] = {
      {u"SINUSOID", u"", 13},
      {u"SINUSOID", u"'.' > 90", 5},
      {u"SINUSOID", u"('.' >= 75) AND ('.' <= 93.3013)", 6},
      {u"SINUSOID", u"(Badval('.') = 0)", 13},
      {u"SINUSOID", u"(Badval('.') = 1)", 0},
      {u"SINUSOID", u"NOT ('.' < 100)", 1},
      {u"SINUSOID", u"'.' < 51 or '.' = 100", 3},
      {u"SINUSOID", u"'SINUSOID' >= -1e3", 13},
      {u"SINUSOID", u"'CDT158' > 181", 5},  // CDT158's value at each time
      {u"CDT158", u"(Badval('.') = 1) AND ('.' >= 10)", 0},
      {u"CDT158", u"Badval('.') = 1", 1},
      {u"CDM158", u"'.' = \"Auto\"", 2},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_VALUES);
    r.tag(k.tag);
    r->filterExpression = k.filter;
    ASSERT_EQ(r.execute(), u"");
    EXPECT_EQ(r.rows().size(), k.count)
        << std::string(k.filter, k.filter + std::char_traits<char16_t>::length(k.filter));
  }
}

TEST_F(NativeBridge, ResetStartsThePointAgain) {
  Request r(v, c, READ_VALUES);
  r.tag(u"SINUSOID");
  ASSERT_EQ(r.execute(), u"");
  // Two reads move past the first row, so that a reset which did nothing would show 02:00 below
  // instead of 00:00.
  ASSERT_EQ(v->ReadFromPIRequest(r.get(), status), 1);
  ASSERT_EQ(v->ReadFromPIRequest(r.get(), status), 1);
  v->ResetPIRequest(r.get(), status);
  EXPECT_EQ(status.text(), u"");
  ASSERT_EQ(v->ReadFromPIRequest(r.get(), status), 1);
  EXPECT_EQ(r->columns[1].number, at(0));

  // A zeroed request holds no block of the bridge, which is how one that was never executed looks.
  PIRequest never{};
  v->ResetPIRequest(&never, status);
  EXPECT_EQ(status.text(), u"The request was not executed by this bridge.");
  EXPECT_EQ(v->ReadFromPIRequest(&never, status), 0);
  EXPECT_NE(status.text(), u"") << "a failure, not the end of rows";
}

// ---- summaries --------------------------------------------------------------------------

TEST_F(NativeBridge, SummaryOfAWindow) {
  // The recorded curve, one value an hour from 00:00 to 12:00. It is symmetric, so apart from the
  // peak each value occurs twice.
  const double sine[13] = {50,      62.941,  75,      85.3553, 93.3013, 98.2963, 100,
                           98.2963, 93.3013, 85.3553, 75,      62.941,  50};
  double total = 0;
  for (double x : sine) total += x;
  struct Case {
    uint32_t timeType, median;
    double minimumTime, maximumTime, medianValue;
  };
  // The minimum of 50 is there at 00:00 and at 12:00: timeType 0 reports the first of the two
  // times and 2 the last. The median is filled only on request. The seventh of the 13 sorted
  // values is 85.3553.
  for (const auto& k : {Case{0, 0, at(0), at(6), NAN}, Case{2, 1, at(12), at(6), 85.3553}}) {
    Request r(v, c, READ_SUMMARIES);
    r.tag(u"SINUSOID").window(u"t", u"*");
    r->timeType = k.timeType;
    r->median = k.median;
    ASSERT_EQ(r.execute(), u"");
    ASSERT_EQ(r->columnCount, 17u);
    auto rows = r.rows();
    ASSERT_EQ(rows.size(), 1u);
    auto number = [&](const char16_t* name) { return rows[0][r.column(name)].number; };
    EXPECT_EQ(rows[0][0].text, u"SINUSOID");
    EXPECT_EQ(number(u"StartTime"), at(0));
    EXPECT_EQ(number(u"EndTime"), at(12));
    EXPECT_EQ(number(u"Count"), 13);
    EXPECT_NEAR(number(u"Total"), total, 1e-9);
    EXPECT_NEAR(number(u"Average"), total / 13, 1e-9);
    EXPECT_EQ(number(u"Minimum"), 50);
    EXPECT_EQ(number(u"Maximum"), 100);
    EXPECT_EQ(number(u"Range"), 50);
    EXPECT_EQ(number(u"MinimumTime"), k.minimumTime);
    EXPECT_EQ(number(u"MaximumTime"), k.maximumTime);
    EXPECT_EQ(number(u"PercentGood"), 100);
    if (std::isnan(k.medianValue)) {
      EXPECT_TRUE(missing(number(u"Median")));
    } else {
      EXPECT_EQ(number(u"Median"), k.medianValue);
      EXPECT_EQ(number(u"MedianCount"), 13);
    }
    EXPECT_EQ(rows[0][r.column(u"Status")].text, u"OK");
  }
}

TEST_F(NativeBridge, SummaryIntervalsAndClasses) {
  struct Case {
    const char16_t* tag;
    const char16_t* interval;
    uint32_t count;
    std::vector<double> counts;
    std::vector<double> percentGood;
    bool averaged;
  };
  // An interval holds its start but not its end, except the last, which holds both. Two halves of
  // 00:00 to 12:00 therefore count 6 and 7 values, and 4h steps count 4, 4 and 5. One of CDT158's
  // six values is bad, so it counts 5 and is 5 / 6 good. Text has no average.
  const Case cases[] = {
      {u"SINUSOID", nullptr, 2, {6, 7}, {100, 100}, true},
      {u"SINUSOID", u"4h", 0, {4, 4, 5}, {100, 100, 100}, true},
      {u"CDT158", nullptr, 0, {5}, {500.0 / 6}, true},
      {u"CDM158", nullptr, 0, {4}, {100}, false},
  };
  for (const auto& k : cases) {
    Request r(v, c, READ_SUMMARIES);
    r.tag(k.tag).window(u"t", u"*");
    r->interval = k.interval;
    r->intervalCount = k.count;
    ASSERT_EQ(r.execute(), u"");
    std::vector<double> counts, percentGood;
    for (const auto& row : r.rows()) {
      // Columns are taken by position here: 3 is the count, 10 the average and 15 the percentage
      // of good values.
      counts.push_back(row[3].number);
      percentGood.push_back(row[15].number);
      EXPECT_EQ(!missing(row[10].number), k.averaged);
    }
    EXPECT_EQ(counts, k.counts) << std::string(k.tag, k.tag + 3);
    EXPECT_EQ(percentGood, k.percentGood);
  }
}

// ---- the write side ---------------------------------------------------------------------

// Fills the seven write columns the way the engine does before WriteToPIRequest.
void writeRow(const PIBridgeVector* v, PIRequest* r, double time, double number,
              std::u16string_view text, std::u16string_view state, double questionable,
              char16_t* status) {
  // The request must have been executed for writing, because the descriptors and their text
  // buffers come from the bridge. The copies below do not check a length, so texts must fit their
  // columns.
  PIColumnDesc* c = r->columns;
  // The tag stays empty, since the row goes to the point the request stands on.
  c[0].text[0] = 0;
  c[1].number = time;
  c[2].number = number;
  text.copy(c[2].text, text.size());
  c[2].text[text.size()] = 0;
  state.copy(c[3].text, state.size());
  c[3].text[state.size()] = 0;
  c[4].number = questionable;
  c[5].number = c[6].number = 0;
  // Set for each row, because the bridge refuses a write whose code it does not support, 0 for
  // example.
  r->writeCode = 5;
  v->WriteToPIRequest(r, status);
}

TEST_F(NativeBridge, CreateWriteAndReadBack) {
  // Moves the clock before the point is created, so its creation date can be told from the default
  // noon. It also puts the end of the window used for reading back after the last written value.
  control->setNow(at(14));
  Request create(v, c, CREATE_TAG);
  create.tag(u"ZOV.NEW.1");
  create->descriptor = u"Made by a test";
  // The class decides the type of the new point: numeric becomes Float64, as read back below.
  create->valueClass = PI_CLASS_NUMERIC;
  ASSERT_EQ(create.execute(), u"");
  EXPECT_EQ(create.columnNames(),
            (std::vector<std::u16string>{u"Tag", u"Timestamp", u"Value", u"Status", u"Questionable",
                                         u"Annotated", u"Substituted"}));
  EXPECT_NE(create->currentPoint, nullptr);
  EXPECT_EQ(create->creationDate, at(14));
  // Set to 1 because a point created through the bridge gets the bridge's own point source. Points
  // from elsewhere show 0.
  EXPECT_EQ(create->ownPointSource, 1u);
  char16_t descriptor[descriptorTextUnits + 1];
  v->GetTagDescriptor(create.get(), descriptor, status);
  EXPECT_EQ(std::u16string(descriptor), u"Made by a test");
  // Out of time order, as a host table may hold them.
  writeRow(v, create.get(), at(12), 7.5, u"", u"OK", 0, status);
  EXPECT_EQ(status.text(), u"");
  writeRow(v, create.get(), at(10), 2.25, u"", u"Bad", 0, status);
  EXPECT_EQ(status.text(), u"");
  writeRow(v, create.get(), at(11), -1, u"", u"OK", 1, status);
  EXPECT_EQ(status.text(), u"");
  EXPECT_EQ(create->rowCount, 3u);
  v->FreePIRequest(create.get(), status);

  NativePoint made{};
  ASSERT_EQ(control->getPoint(u"zov.new.1", &made), 0);
  EXPECT_EQ(std::u16string(made.pointType), u"Float64");
  EXPECT_EQ(std::u16string(made.pointSource), u"Vantrel");
  EXPECT_EQ(made.creationDate, at(14));

  Request read(v, c, READ_VALUES);
  read.tag(u"zov.new.1").window(u"t", u"*");
  // The window from 00:00 to the new current time 14:00 covers the three writes, which come back
  // sorted by time and not in the order written.
  ASSERT_EQ(read.execute(), u"");
  EXPECT_EQ(read->ownPointSource, 1u);
  auto rows = read.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1].number, at(10));
  // The row was written with the number 2.25, but its "Bad" status keeps a read from showing it.
  EXPECT_TRUE(missing(rows[0][2].number)) << "a bad value has no number";
  EXPECT_EQ(rows[0][3].text, u"Bad");
  EXPECT_EQ(rows[1][2].number, -1);
  EXPECT_EQ(rows[1][4].number, 1) << "questionable";
  EXPECT_EQ(rows[2][2].number, 7.5);
  EXPECT_EQ(rows[2][3].text, u"OK");
}

TEST_F(NativeBridge, TextAndTimestampPointsTakeTheirOwnValueForm) {
  struct Case {
    uint32_t valueClass;
    const char16_t* type;
    double number;
    std::u16string text;
  };
  // A string point takes its value from the text and a timestamp point from the number. Each case
  // leaves the other form empty, so a value taken from the wrong one would show.
  for (const auto& k : {Case{PI_CLASS_STRING, u"String", NAN, u"Cascade"},
                        Case{PI_CLASS_TIMESTAMP, u"Timestamp", at(3), u""}}) {
    Request create(v, c, CREATE_TAG);
    create.tag(u"ZOV.TEXT");
    create->valueClass = k.valueClass;
    ASSERT_EQ(create.execute(), u"");
    writeRow(v, create.get(), at(1), k.number, k.text, u"OK", 0, status);
    ASSERT_EQ(status.text(), u"");
    // Releases the request before the point under it is deleted.
    v->FreePIRequest(create.get(), status);
    NativeValue value{};
    ASSERT_EQ(control->getValue(u"ZOV.TEXT", 0, &value), 0);
    EXPECT_EQ(std::u16string(value.text), k.text);
    if (!std::isnan(k.number)) {
      EXPECT_EQ(value.number, k.number);
    }
    NativePoint p{};
    control->getPoint(u"ZOV.TEXT", &p);
    EXPECT_EQ(std::u16string(p.pointType), k.type);
    // Both cases create the same name, and the second would be refused if the point still existed.
    v->DeleteTag(c, u"ZOV.TEXT", status);
    ASSERT_EQ(status.text(), u"");
  }
}

TEST_F(NativeBridge, AppendingStandsOnTheExistingPoint) {
  Request write(v, c, WRITE_VALUES);
  write.tag(u"sinusoid");
  ASSERT_EQ(write.execute(), u"");
  EXPECT_EQ(write->rowCount, 13u) << "the point's values so far";
  EXPECT_EQ(std::u16string(write->tagName), u"SINUSOID");
  EXPECT_EQ(write->ownPointSource, 0u);
  writeRow(v, write.get(), at(13), 62.941, u"", u"OK", 0, status);
  EXPECT_EQ(status.text(), u"");
  // The 13 values from before and the new one at 13:00, which no recorded value had yet.
  EXPECT_EQ(control->valueCount(u"SINUSOID"), 14);
}


TEST_F(NativeBridge, AWriteAtARecordedTimeReplacesThatValue) {
  Request write(v, c, WRITE_VALUES);
  write.tag(u"SINUSOID");
  ASSERT_EQ(write.execute(), u"");
  struct Case {
    double time;
    double number;
    std::u16string state;
    int32_t count;  // values of the point afterwards
    int32_t index;  // where the written value lies
  };
  // The hourly values lie at the index of their hour, so 05:00 is index 5 and replacing it keeps
  // 13 values. 05:30 is a new time: it goes in at index 6, shifts the later values and makes 14.
  const Case cases[] = {
      {at(5), 99, u"OK", 13, 5},
      {at(5), 98, u"Bad", 13, 5},  // again at that time: still one value there
      {at(5, 30), 97, u"OK", 14, 6},
  };
  for (const auto& k : cases) {
    writeRow(v, write.get(), k.time, k.number, u"", k.state, 0, status);
    ASSERT_EQ(status.text(), u"");
    EXPECT_EQ(control->valueCount(u"SINUSOID"), k.count);
    NativeValue value{};
    ASSERT_EQ(control->getValue(u"SINUSOID", k.index, &value), 0);
    EXPECT_EQ(value.datetime, k.time);
    // Holds for the "Bad" case as well: the control table shows the stored number, which a read
    // through the bridge would report as missing.
    EXPECT_EQ(value.number, k.number);
    EXPECT_EQ(std::u16string(value.status), k.state);
  }
}
TEST_F(NativeBridge, RefusedWritesLeaveThePointAlone) {
  struct Case {
    uint32_t writeCode;
    double time;
    std::u16string error;
  };
  // The request is executed anew for each case, so a refused row cannot influence the next. The
  // last time is 3653 days after 1960-01-01, and 3653 * 86400 = 315619200. Its answer is the short
  // code @MIN instead of a sentence.
  const Case cases[] = {
      {0, at(13), u"Unsupported write code 0."},
      {5, NAN, u"A value needs a timestamp."},
      {5, 315619200, u"@MIN"},  // 1970-01-01T00:00:00
  };
  for (const auto& k : cases) {
    Request write(v, c, WRITE_VALUES);
    write.tag(u"SINUSOID");
    ASSERT_EQ(write.execute(), u"");
    write->columns[1].number = k.time;
    write->columns[2].number = 1;
    write->writeCode = k.writeCode;
    v->WriteToPIRequest(write.get(), status);
    EXPECT_EQ(status.text(), k.error);
    EXPECT_EQ(control->valueCount(u"SINUSOID"), 13);
  }
  Request read(v, c, READ_VALUES);
  read.tag(u"SINUSOID");
  ASSERT_EQ(read.execute(), u"");
  // The request has a point and columns, yet it was opened for reading, and that alone must make
  // the write fail.
  v->WriteToPIRequest(read.get(), status);
  EXPECT_EQ(status.text(), u"The request is not open for writing.");
}

TEST_F(NativeBridge, CreateRefusesTakenAndInvalidNames) {
  struct Case {
    std::u16string name;
    std::u16string error;
  };
  // Names are compared without regard to case, so "sinusoid" is taken, and the message repeats the
  // caller's spelling. A wildcard, an apostrophe and an empty name are each refused, before a
  // point is made.
  const Case cases[] = {
      {u"sinusoid", u"PI Point \\\\PISRV01\\sinusoid already exists. New PI Point not created."},
      {u"BAD*NAME", u"Invalid PI Point name 'BAD*NAME'."},
      {u"it's", u"Invalid PI Point name 'it's'."},
      {u"", u"Invalid PI Point name ''."},
  };
  for (const auto& k : cases) {
    Request create(v, c, CREATE_TAG);
    create.tag(k.name);
    create->valueClass = PI_CLASS_NUMERIC;
    EXPECT_EQ(create.execute(), k.error);
    EXPECT_TRUE(allZero(*create.get()));
  }
  // The refusals left nothing behind: the six points from the reset are still all there are.
  EXPECT_EQ(listed(v, c, nullptr).size(), 6u);
}

// ---- point operations -------------------------------------------------------------------

TEST_F(NativeBridge, RenameKeepsTheValues) {
  struct Case {
    const char16_t* from;
    const char16_t* to;
    std::u16string error;
  };
  // The cases build on each other. The first moves the point away and the second brings it back
  // under a new spelling. That the new name equals the old one except for case must not count as
  // taken. The last two therefore start from an existing SINUSOID.
  const Case cases[] = {
      {u"SINUSOID", u"SINUSOID.RENAMED", u""},
      {u"sinusoid.renamed", u"SinusoiD", u""},  // only the spelling changes
      {u"NOSUCH", u"X", u"PI Point not found '\\\\PISRV01\\NOSUCH'."},
      {u"SINUSOID", u"cdt158", u"PI Point \\\\PISRV01\\cdt158 already exists."},
      {u"SINUSOID", u"a*b", u"Invalid PI Point name 'a*b'."},
  };
  for (const auto& k : cases) {
    v->RenameTag(c, k.from, k.to, status);
    EXPECT_EQ(status.text(), k.error);
  }
  NativePoint p{};
  // The lookup ignores case, while the name it returns shows the spelling that the second rename
  // left.
  ASSERT_EQ(control->getPoint(u"SINUSOID", &p), 0);
  EXPECT_EQ(std::u16string(p.name), u"SinusoiD");
  EXPECT_EQ(control->valueCount(u"SINUSOID"), 13);
  EXPECT_EQ(v->TagExists(c, u"SINUSOID.RENAMED"), 0);
}

TEST_F(NativeBridge, DeleteRemovesThePoint) {
  struct Case {
    const char16_t* tag;
    std::u16string error;
  };
  // The first case finds the point in spite of the lower case, and the second then fails because
  // the point is gone.
  const Case cases[] = {
      {u"cdt158", u""},
      {u"CDT158", u"PI Point not found '\\\\PISRV01\\CDT158'."},
      {u"NOSUCH", u"PI Point not found '\\\\PISRV01\\NOSUCH'."},
  };
  for (const auto& k : cases) {
    v->DeleteTag(c, k.tag, status);
    EXPECT_EQ(status.text(), k.error);
  }
  // A count of -1 means there is no such point, which differs from a point without values.
  EXPECT_EQ(control->valueCount(u"CDT158"), -1);
  EXPECT_EQ(listed(v, c, u"CD*"), (std::vector<std::u16string>{u"CDM158"}));
}

TEST_F(NativeBridge, TagExistsMatchesWholeNamesIgnoringCase) {
  struct Case {
    const char16_t* tag;
    int32_t exists;
  };
  // Unlike the filter of a listing, the tag is no pattern: "SINUSOID*" is looked up literally and
  // not found. An empty and a null tag simply do not exist.
  for (const auto& k : {Case{u"SINUSOID", 1}, Case{u"sinusoid", 1}, Case{u"BA:TEMP.1", 1},
                        Case{u"SINUSOI", 0}, Case{u"SINUSOID*", 0}, Case{u"", 0}, Case{nullptr, 0}})
    EXPECT_EQ(v->TagExists(c, k.tag), k.exists);
  EXPECT_EQ(lastCall()->statusGiven, 0u) << "TagExists takes no status";
}

TEST_F(NativeBridge, DescriptorsAreReadAndWrittenOnTheRequestsPoint) {
  Request r(v, c, READ_VALUES);
  r.tag(u"CDT158");
  ASSERT_EQ(r.execute(), u"");
  // Room for the longest descriptor, its NUL and one marker unit behind them.
  char16_t descriptor[descriptorTextUnits + 2];
  v->GetTagDescriptor(r.get(), descriptor, status);
  EXPECT_EQ(std::u16string(descriptor), u"Light Naphtha End Point");

  // 300 units are more than the read hands out, so the point keeps all of them while the read cuts
  // its copy to 256.
  std::u16string longText(300, u'd');
  v->SetTagDescriptor(r.get(), longText.c_str(), status);
  ASSERT_EQ(status.text(), u"");
  descriptor[descriptorTextUnits + 1] = u'#';
  v->GetTagDescriptor(r.get(), descriptor, status);
  EXPECT_EQ(std::u16string(descriptor), longText.substr(0, descriptorTextUnits));
  EXPECT_EQ(descriptor[descriptorTextUnits + 1], u'#') << "256 units and the NUL";
  NativePoint p{};
  control->getPoint(u"CDT158", &p);
  EXPECT_EQ(std::u16string(p.descriptor), longText) << "the point keeps the whole text";
  // Setting the descriptor counts as a change, so the date takes the bridge's current time.
  EXPECT_EQ(p.changeDate, defaultNow);

  Request list(v, c, LIST_POINTS, REQ_SHORT_COLUMNS);
  ASSERT_EQ(list.execute(), u"");
  // A listing has no current point. The buffer still holds the long text from before, so the empty
  // result shows that the bridge clears it on failure too.
  v->GetTagDescriptor(list.get(), descriptor, status);
  EXPECT_EQ(status.text(), u"The request does not stand on a PI Point.");
  EXPECT_EQ(descriptor[0], 0);
}

// ---- times ------------------------------------------------------------------------------

TEST_F(NativeBridge, PITimesBecomeHostDatetimes) {
  struct Case {
    const char16_t* text;
    double value;  // NaN: refused
  };
  // "t" and "y" are midnight today and yesterday, so "y+6h" is 18 hours before day0. One sign
  // covers all parts of an offset: "*-1h30m" goes back 5400 seconds. A zone is taken off, so
  // 08:00+01:00 is 07:00. Dates outside the calendar and the hour 24 are refused instead of being
  // carried over.
  const Case cases[] = {
      {u"*", defaultNow},
      {u" * ", defaultNow},
      {u"*-1h", defaultNow - hour},
      {u"*-2d", defaultNow - 2 * 86400},
      {u"*+30m", defaultNow + 1800},
      {u"*-1h30m", defaultNow - 5400},
      {u"-1h", defaultNow - hour},
      {u"t", day0},
      {u"y+6h", day0 - 18 * hour},
      {u"2026-01-01T00:00:00Z", day0},
      {u"2026-01-01", day0},
      {u"2026-01-01 08:30:00.250", at(8, 30) + 0.25},
      {u"2026-01-01T08:00:00+01:00", at(7)},
      {u"1970-01-01T00:00:01Z", 315619201},
      {u"", NAN},
      {u"2026-13-01", NAN},
      {u"2026-02-30", NAN},
      {u"2026-01-01T24:00:00", NAN},
      {u"*-1x", NAN},
      {u"tomorrow", NAN},
      {nullptr, NAN},
  };
  for (const auto& k : cases) {
    double value = v->PITimeToZOVTime(k.text, status);
    if (std::isnan(k.value)) {
      EXPECT_TRUE(missing(value));
      EXPECT_NE(status.text().find(u"Invalid timestamp"), std::u16string::npos);
    } else {
      EXPECT_EQ(value, k.value);
      EXPECT_EQ(status.text(), u"");
    }
  }
  // The current time is looked up at each call: after the clock moves to 20:00, the same text
  // gives 19:00.
  control->setNow(at(20));
  EXPECT_EQ(v->PITimeToZOVTime(u"*-1h", status), at(19));
}

TEST_F(NativeBridge, HostDatetimesBecomePITimes) {
  struct Case {
    double datetime;
    int32_t capacity;
    std::u16string text;  // empty: refused
  };
  // The text of a full second has 19 units, so a capacity of 20 just holds it with its NUL and 19
  // is refused, not cut. A negative value is an interval and becomes seconds: -90.5 gives "90.5s".
  // NaN has no date, and 1e12 seconds lie some 31,700 years past 1960.
  const Case cases[] = {
      {day0, timeTextUnits, u"2026-01-01T00:00:00"},
      {at(8, 30) + 0.25, timeTextUnits, u"2026-01-01T08:30:00.250"},
      {0, timeTextUnits, u"1960-01-01T00:00:00"},
      {-3600, timeTextUnits, u"3600s"},  // an interval, handed over negated
      {-90.5, timeTextUnits, u"90.5s"},
      {day0, 20, u"2026-01-01T00:00:00"},
      {day0, 19, u""},
      {NAN, timeTextUnits, u""},
      {1e12, timeTextUnits, u""},
  };
  for (const auto& k : cases) {
    char16_t out[timeTextUnits];
    std::fill(std::begin(out), std::end(out), u'#');
    int32_t units = v->ZOVTimeToPITime(k.datetime, out, k.capacity, status);
    EXPECT_EQ(status.text().empty(), !k.text.empty());
    if (k.text.empty()) {
      EXPECT_EQ(units, 0);
      continue;
    }
    EXPECT_EQ(std::u16string(out), k.text);
    // The returned length leaves out the NUL.
    EXPECT_EQ(units, static_cast<int32_t>(k.text.size()));
    // A negative value came out as an interval and not as a point in time, so it has no way back.
    if (k.datetime >= 0) {
      EXPECT_EQ(v->PITimeToZOVTime(out, status), k.datetime) << "round trip";
    }
  }
}

// ---- request release --------------------------------------------------------------------

TEST_F(NativeBridge, FreeZeroesTheWholeRequestAndReleasesItsBlock) {
  // Each operation is tried with and without a status buffer, because the engine frees with a null
  // status as well and the release must not depend on it.
  for (uint32_t op : {LIST_POINTS, READ_VALUES, READ_SUMMARIES, CONNECTION_INFO, WRITE_VALUES}) {
    for (bool withStatus : {true, false}) {
      Request r(v, c, op, op == LIST_POINTS ? 0u : uint32_t(REQ_GMT));
      r.tag(u"SINUSOID").window(u"t", u"*");
      // The request is filled with pointers to the caller's texts beforehand, so that the free has
      // something to clear beyond what the execution set.
      r->filterExpression = u"'.' > 0";
      r->reserved_a4[3] = 0x5A;  // even bytes neither side uses
      ASSERT_EQ(r.execute(), u"");
      EXPECT_EQ(control->liveRequests(), 1);
      v->FreePIRequest(r.get(), withStatus ? status.units : nullptr);
      EXPECT_EQ(status.text(), u"");
      EXPECT_TRUE(allZero(*r.get())) << "op " << op;
      EXPECT_EQ(control->liveRequests(), 0);
      // The request is all zero by now and holds no block, so a second free has nothing to do and
      // must not complain.
      v->FreePIRequest(r.get(), status);
      EXPECT_EQ(status.text(), u"") << "a second free is harmless";
    }
  }
}

TEST_F(NativeBridge, FreeReportsABlockItDidNotMake) {
  // A bare PIRequest and not a Request, whose destructor is not wanted for a block that the bridge
  // never made.
  PIRequest r{};
  int foreign = 0;
  r.op = LIST_POINTS;
  r.spare = &foreign;
  v->FreePIRequest(&r, status);
  EXPECT_EQ(status.text(),
            u"FreePIRequest: the request holds a block that this bridge did not make.");
  // The request is cleared although the block was refused, so the engine gets back the same empty
  // state as after any other free.
  EXPECT_TRUE(allZero(r));
}

// ---- recorded calls ---------------------------------------------------------------------

TEST_F(NativeBridge, CallsAreRecordedAsTheEnginePassedThem) {
  std::u16string tag = u"CDT158";
  // The second entry stays zero and ends the list, so one entry is to be recorded.
  TagListEntry entries[2] = {};
  entries[0] = {tag.data(), 0, u"*-1d", nullptr, u"1h", 4, 0};
  Request r(v, c, READ_VALUES, REQ_SHORT_COLUMNS | REQ_GMT);
  r->tagList = entries;
  r->startTime = u"t";
  r->filterExpression = u"'.' > 1";
  // The values 7 and 3 are chosen to be recognised in the record.
  r->median = 7;
  r->calculationBasis = 3;
  ASSERT_EQ(r.execute(), u"");
  const NativeCall* k = lastCall();
  EXPECT_EQ(k->word, 4);
  EXPECT_EQ(k->op, uint32_t(READ_VALUES));
  // The request's own flags may have changed during execution, so the record has to be taken on
  // entry.
  EXPECT_EQ(k->flags, uint32_t(REQ_SHORT_COLUMNS | REQ_GMT))
      << "as passed, before the bridge's bits";
  EXPECT_EQ(std::u16string(k->startTime), u"t");
  EXPECT_EQ(k->endTime, nullptr);
  EXPECT_EQ(std::u16string(k->filterExpression), u"'.' > 1");
  EXPECT_EQ(k->median, 7u);
  EXPECT_EQ(k->calculationBasis, 3u);
  ASSERT_EQ(k->tagListCount, 1);
  EXPECT_EQ(std::u16string(k->tagList[0].tag), u"CDT158");
  EXPECT_EQ(std::u16string(k->tagList[0].startTime), u"*-1d");
  EXPECT_EQ(k->tagList[0].endTime, nullptr);
  EXPECT_EQ(std::u16string(k->tagList[0].interval), u"1h");
  EXPECT_EQ(k->tagList[0].intervalCount, 4u);

  Request list(v, c, LIST_POINTS, REQ_DELETE_ALL | REQ_SHORT_COLUMNS);
  ASSERT_EQ(list.execute(), u"");
  EXPECT_EQ(lastCall()->nameFilter, nullptr) << "NULL stays NULL";
  EXPECT_EQ(lastCall()->flags, uint32_t(REQ_DELETE_ALL | REQ_SHORT_COLUMNS));
  // -1 says that no list was passed at all.
  EXPECT_EQ(lastCall()->tagListCount, -1);
  v->GetMaxColumnLengths(list.get(), 1, 4, status);
  EXPECT_EQ(lastCall()->word, 9);
  EXPECT_EQ(lastCall()->maxCharBytes, 4u);
  char16_t out[timeTextUnits];
  v->ZOVTimeToPITime(day0, out, timeTextUnits, status);
  EXPECT_EQ(lastCall()->datetime, day0);
  EXPECT_EQ(lastCall()->capacity, timeTextUnits);
  // Frees with a null status, which the record has to show. Nothing is left for the destructor of
  // list after this.
  v->FreePIRequest(list.get(), nullptr);
  EXPECT_EQ(lastCall()->word, 8);
  EXPECT_EQ(lastCall()->statusGiven, 0u);
  v->RenameTag(c, u"CDT158", u"CDT159", status);
  EXPECT_EQ(std::u16string(lastCall()->tagName), u"CDT158");
  EXPECT_EQ(std::u16string(lastCall()->newTagName), u"CDT159");
}

}  // namespace
