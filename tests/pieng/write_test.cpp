// Writing points through the engine's write routines against the stand-in native bridge:
// defining the variables, creating and appending, the values as the bridge receives them, the
// time limits, the close of a created table, and the refusals of variables and rows that would
// be read outside what was made for them.
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pieng/table.h"
#include "tests/pieng/engine_fixture.h"

namespace {

using Args = std::vector<std::string>;

// The engine's names for two codes this suite spells its own way.
constexpr StatusCode noteTruncated = noteTextsCut;
constexpr StatusCode noteAbandonedDeleted = noteDeletingAbandoned;

// Host datetimes count seconds from 1960-01-01, so this is 24107 days times 86400.
constexpr double day0 = 2082844800;  // 2026-01-01T00:00:00 as a host datetime
// Builds times on that one day, so at(11, 30) is day0 + 41400. Hours and minutes are not
// range-checked.
constexpr double at(int hour, int minute = 0) { return day0 + hour * 3600.0 + minute * 60.0; }
// Made from its bit pattern rather than a number, so a check that this value went through compares
// the bits.
const double missing = std::bit_cast<double>(hostMissingBits);

// A variable as the host defines it; offset -1 lays it out after the one before.
struct Var {
  std::string name;
  uint8_t type = nameTypeNumeric;
  uint32_t length = 8;
  std::string format;  // name without width, "" for none
  uint8_t timeClass = timeClassNone;
  std::string label;
  // An explicit offset is used as given and does not move the running offset that defineEach keeps
  // for the variables after it. Being 64 bits wide, the field can hold any 32-bit offset and still
  // tell it apart from -1.
  int64_t offset = -1;
};
Var num(std::string name, std::string format = "", uint8_t timeClass = timeClassNone) {
  return {std::move(name), nameTypeNumeric, 8, std::move(format), timeClass, "", -1};
}
Var chr(std::string name, uint32_t length) { return {std::move(name), nameTypeCharacter, length, "", timeClassNone, "", -1}; }
Var stamp() { return num("Timestamp", "DATETIME", timeClassDatetime); }

// One value of a row: a number or a text, by the variable's type.
struct Cell {
  double number = 0;
  std::string text;
  // The conversions are implicit so that a row can be written as a brace list. An integer such as
  // 1 converts to double, but a literal 0 would also convert to a null const char*, which is
  // ambiguous, so numeric zeros in cells are written 0.0.
  Cell(double n) : number(n) {}
  Cell(const char* t) : text(t) {}
  Cell(std::string t) : text(std::move(t)) {}
};

// One open of a member as the host holds it: the open's pool, the member request, the open
// record, the descriptors the host lays out and the list the engine fills.
class WriteOpen {
 public:
  // The order matters: the pool and mode go into the request first, the options are parsed into
  // that same request, and only then is the engine's open called with it. A failed open does not
  // throw; its status stays in opened.
  WriteOpen(zov::Host& host, EngineInstance* engine, const MemberRequest& member, uint32_t mode,
            const std::string& options = "") {
    pool_ = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
    request_ = member;
    request_.pool = pool_;
    request_.openMode = mode;
    if (!options.empty()) {
      void* text = host.makeOptionText(options);
      while (!host.optionTextAtEnd(text)) {
        uint32_t used = 0;
        // The engine parses one option at a time and reports how much text it used. A refusal or a
        // use of zero ends the loop, because without progress it would run forever.
        if (slot<YoeparsFn>(EngineSlot::yoepars)(nullptr, nullptr, text, &used, &request_) || !used) break;
        host.advanceOptionText(text, static_cast<int32_t>(used));
      }
    }
    opened = slot<YoeopenFn>(EngineSlot::yoeopen)(engine, &open_, &request_, nullptr);
  }
  // Closes only what was opened and what the test has not closed itself, so a test that returns
  // early on a failed ASSERT still closes its table. The pool goes last because the request of the
  // open refers to it.
  ~WriteOpen() {
    if (opened == statusOk && !closed_) close(0);
    hostCall<hostPoolDelete>(pool_);
  }

  // The handle is filled by the engine's open, so this has a table to return only after a
  // successful open, and the tests use it only before the close.
  PIOpenTable* table() const { return static_cast<PIOpenTable*>(open_.handle); }
  HostOpenRecord& record() { return open_; }

  // yvedefi with the host's count (the number of variables unless given), then yvedefd each.
  StatusCode defineEach(const std::vector<Var>& vars, int64_t announced = -1, std::vector<StatusCode>* each = nullptr) {
    // The descriptors below point into the strings of this copy, not into the caller's list, which
    // may be a temporary that is gone before the load or the first row.
    vars_ = vars;
    // Sized in one step before any address is taken. Growing it later would move the descriptors
    // already passed to yvedefd.
    descs_.assign(vars.size(), NameDesc{});
    // Eight null entries past the variables mean that an entry written a little beyond the
    // announced count still lands in this vector.
    list_.assign(vars.size() + 8, nullptr);
    // Only a negative count means the number of variables. 0xFFFFFFFF arrives as a positive 64-bit
    // number and reaches the engine as all ones, which is how a test passes a count the host did
    // not set.
    open_.variableCount = announced < 0 ? static_cast<uint32_t>(vars.size()) : static_cast<uint32_t>(announced);
    open_.descriptors = list_.data();
    // A refused start returns before any variable is defined, leaving the caller's list of
    // statuses empty.
    if (StatusCode rc = slot<YvedefiFn>(EngineSlot::yvedefi)(&open_, 0)) return rc;
    uint32_t offset = 0;
    StatusCode first = statusOk;
    for (size_t i = 0; i < vars.size(); ++i) {
      const Var& v = vars[i];
      NameDesc& d = descs_[i];
      std::memcpy(d.eyecatcher, "NAME", 4);
      d.name = vars_[i].name.data();
      d.nameLength = static_cast<uint16_t>(v.name.size());
      if (!v.label.empty()) {
        d.label = vars_[i].label.data();
        d.labelLength = static_cast<uint16_t>(v.label.size());
      }
      if (!v.format.empty()) {
        d.format = vars_[i].format.data();
        d.formatNameLength = static_cast<uint16_t>(v.format.size());
      }
      d.type = v.type;
      d.length = v.length;
      d.timeClass = v.timeClass;
      // Column numbers start at 1 while the descriptors are indexed from 0.
      d.columnNumber = static_cast<uint32_t>(i + 1);
      d.rowOffset = v.offset < 0 ? offset : static_cast<uint32_t>(v.offset);
      // Each variable takes a multiple of eight bytes, which keeps the numbers after it aligned:
      // length 12 gives (12 + 7) / 8 * 8 = 16. A variable of the long type takes 16 whatever its
      // length. A length of 0 adds nothing here.
      offset += v.type == nameTypeLong ? 16 : (v.length + 7) / 8 * 8;
      // A refused variable does not stop the loop. The later ones are still offered, each status
      // is collected, and the first refusal becomes the result.
      StatusCode rc = slot<YvedefdFn>(EngineSlot::yvedefd)(&open_, &d);
      if (each) each->push_back(rc);
      if (rc && !first) first = rc;
    }
    return first;
  }
  // Ends the definition only when every variable was accepted. A test that wants the end after a
  // refusal calls defineEach and then yvedefe itself.
  StatusCode define(const std::vector<Var>& vars) {
    if (StatusCode rc = defineEach(vars)) return rc;
    return slot<YvedefeFn>(EngineSlot::yvedefe)(&open_);
  }
  StatusCode load() { return slot<YoeloadFn>(EngineSlot::yoeload)(&open_); }
  // define and load in one, for the tests about rows.
  StatusCode prepare(const std::vector<Var>& vars) {
    if (StatusCode rc = define(vars)) return rc;
    return load();
  }

  // Lays the cells out as the host would and hands the row to one of the engine's add routines,
  // which share one signature. Cells follow the order of definition, not of the row, and there may
  // be no more of them than defined variables. Variables without a cell keep what the row held
  // before.
  StatusCode add(const std::vector<Cell>& cells, EngineSlot routine = EngineSlot::yoeaddl) {
    // There is no row buffer until a load has succeeded. The cells are then skipped but the
    // routine is still called, so its own refusal can be checked.
    auto* row = static_cast<uint8_t*>(open_.observation);
    for (size_t i = 0; i < cells.size() && row; ++i) {
      const NameDesc& d = descs_[i];
      // The variable's type picks the member of the cell, not the way the cell was built: a text
      // given for a numeric variable would write 0.
      if (d.type == nameTypeNumeric) {
        // Copies eight bytes whatever length the descriptor states, so the offset must leave room
        // for a whole double.
        std::memcpy(row + d.rowOffset, &cells[i].number, sizeof(double));
      } else {
        // Host texts are padded with blanks and have no terminator. The buffer is reused from row
        // to row, so without the fill a "short" after a row of 40 letters would keep the end of
        // the longer text. A text longer than the variable is cut to its length.
        std::memset(row + d.rowOffset, ' ', d.length);
        std::memcpy(row + d.rowOffset, cells[i].text.data(), std::min<size_t>(cells[i].text.size(), d.length));
      }
    }
    HostAddRequest request{};
    request.open = &open_;
    return slot<YoeaddlFn>(routine)(&request);
  }

  // Sends the host's request to go back to the beginning of the data, which a test makes between
  // writing rows and closing.
  StatusCode rewind() {
    HostPointRequest request{};
    request.open = &open_;
    request.op = XO_BOD;
    return slot<YoepntFn>(EngineSlot::yoepnt)(&request);
  }

  StatusCode close(uint32_t mode) {
    // Set before the call and whatever it returns, since a close that answers with a refusal, as
    // the abandoned creation does, must not be repeated by the destructor.
    closed_ = true;
    return slot<YoeclosFn>(EngineSlot::yoeclos)(&open_, mode);
  }

  StatusCode opened = statusOk;

 private:
  // The engine's routines are stored without their types. The cast checks nothing, so Fn has to be
  // the signature of the routine in that slot.
  template <class Fn>
  Fn slot(EngineSlot s) {
    return reinterpret_cast<Fn>(engineVector.slots[static_cast<int>(s)]);
  }

  HostPool* pool_ = nullptr;
  MemberRequest request_{};
  // The engine works on this record across calls by its address. The tests hold the object through
  // a unique_ptr, so handing it on leaves the record where it is.
  HostOpenRecord open_{};
  std::vector<Var> vars_;
  std::vector<NameDesc> descs_;
  // Storage for the descriptor list of the open record. After the definitions its entries point at
  // the table's own descriptors, not at descs_.
  std::vector<NameDesc*> list_;
  bool closed_ = false;
};

// A value as the archive recorded it.
struct Stored {
  double time;
  double number;
  std::u16string text;
  std::u16string status;
  uint32_t questionable, annotated, substituted;
};

class WriteTest : public EngineFixture {
 protected:
  // Each test begins with a started engine and the library "pi" assigned. The ASSERTs stop the
  // setup at the first failure, since nothing after it could work.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(), statusOk);
    ASSERT_EQ(assign("pi", "server='PISRV01'"), statusOk);
  }

  // The point does not exist yet when this returns: the bridge is asked to create it at the load.
  // A failed open is reported but the object is still returned.
  std::unique_ptr<WriteOpen> create(const std::string& name, const std::string& options = "") {
    auto w = std::make_unique<WriteOpen>(host, engine, member("pi", name), openCreate, options);
    EXPECT_EQ(w->opened, statusOk);
    return w;
  }
  std::unique_ptr<WriteOpen> append(const std::string& name) {
    auto w = std::make_unique<WriteOpen>(host, engine, member("pi", name), openWrite);
    EXPECT_EQ(w->opened, statusOk);
    return w;
  }

  // Reads from the bridge directly, not through the engine's read side, so a mistake made alike in
  // writing and reading cannot hide. A negative count gives an empty list.
  std::vector<Stored> stored(const char16_t* tag) const {
    std::vector<Stored> values;
    for (int32_t i = 0; i < std::max(control->valueCount(tag), 0); ++i) {
      NativeValue v{};
      control->getValue(tag, i, &v);
      values.push_back({v.datetime, v.number, wide(v.text), wide(v.status), v.questionable, v.annotated,
                        v.substituted});
    }
    return values;
  }
  bool pointExists(const char16_t* tag) const {
    NativePoint p{};
    return control->getPoint(tag, &p) == 0;
  }
};

// ---- defining the variables ----------------------------------------------------------------

TEST_F(WriteTest, VariablesAreMatchedToTheWriteColumnsByName) {
  // The names differ in case from the columns and stand in another order, timestamp_gmt is taken
  // for the time column, and Comment fits no column.
  auto w = create("ZOV.MATCH");
  ASSERT_EQ(w->define({num("timestamp_gmt", "DATETIME", timeClassDatetime), num("VALUE"), chr("Status", 12),
                       num("Comment"), num("questionable"), num("Annotated"), num("SUBSTITUTED"), chr("tag", 8)}),
            statusOk);
  NameDesc** columns = w->table()->hostColumnList;
  const char* expected[] = {"tag", "timestamp_gmt", "VALUE", "Status", "questionable", "Annotated", "SUBSTITUTED"};
  for (int j = 0; j < 7; ++j) {
    ASSERT_NE(columns[j], nullptr) << j;
    // The list is in column order, but each entry keeps the host's own spelling of the name.
    EXPECT_EQ(std::string(columns[j]->name, columns[j]->nameLength), expected[j]);
  }
  EXPECT_EQ(w->table()->definedCount, 8u) << "a variable of no write column is defined all the same";
  EXPECT_EQ(w->record().observationLength, 9u * 8) << "Status takes 16 bytes, tag 8";
  // The eighth variable, tag, was defined last, so its entry in the host's list is the table's
  // eighth descriptor, although it is write column 0.
  EXPECT_EQ(w->record().descriptors[7], &w->table()->hostColumns[7]);
}

TEST_F(WriteTest, TheDefinitionIsCheckedAtItsEnd) {
  struct Case {
    const char* what;
    std::vector<Var> vars;
    StatusCode rc;
    uint32_t valueClass;
    bool noteNoTimeFormat;
  };
  Var shortStamp = stamp();
  // A numeric variable of four bytes cannot hold the whole double that a time is read as.
  shortStamp.length = 4;
  Var charQuestionable = chr("Questionable", 8);
  const Case cases[] = {
      {"numeric value", {stamp(), num("Value")}, statusOk, PI_CLASS_NUMERIC, false},
      {"text value", {stamp(), chr("Value", 12)}, statusOk, PI_CLASS_STRING, false},
      {"datetime value", {stamp(), num("Value", "DATETIME", timeClassDatetime)}, statusOk, PI_CLASS_TIMESTAMP, false},
      {"time class from the format name", {num("Timestamp", "DATE"), num("Value", "TIME")}, statusOk,
       PI_CLASS_TIMESTAMP, false},
      {"timestamp without time format", {num("Timestamp"), num("Value")}, statusOk, PI_CLASS_NUMERIC, true},
      {"unknown column instead of Timestamp", {num("Time", "DATETIME", timeClassDatetime), num("Value")},
       statusNotWritable, 0, false},
      {"no Value", {stamp(), num("Status")}, statusNotWritable, 0, false},
      {"character Timestamp", {chr("Timestamp", 8), num("Value")}, statusNotWritable, 0, false},
      {"short Timestamp", {shortStamp, num("Value")}, statusNotWritable, 0, false},
      {"character Questionable", {stamp(), num("Value"), charQuestionable}, statusNotWritable, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Cleared for each case, or a refusal issued for an earlier one would be found again by the
    // checks below.
    host.clearRecordings();
    auto w = create("ZOV.DEFINE");
    EXPECT_EQ(w->define(k.vars), k.rc);
    // The class follows the type and time class of Value, and stays 0 when the definition is
    // refused.
    EXPECT_EQ(w->table()->writeValueClass, k.valueClass);
    std::vector<uint32_t> issued = issuedCodes();
    auto has = [&](uint32_t code) { return std::find(issued.begin(), issued.end(), code) != issued.end(); };
    EXPECT_EQ(has(statusVariablesNotWritable), k.rc != statusOk);
    EXPECT_EQ(has(noteTimestampWithoutTimeFormat), k.noteNoTimeFormat);
  }
  EXPECT_EQ(calls(4).size(), 0u) << "nothing is created before the load";
}

TEST_F(WriteTest, ALabelIsNotedAndModeBit3Answered) {
  auto w = create("ZOV.LABEL");
  Var labelled = num("Value");
  labelled.label = "Reading";
  ASSERT_EQ(w->define({stamp(), labelled}), statusOk);
  const zov::IssuedStatus* note = issuedStatus(noteLabelIgnored);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->args, std::vector<std::string>{text("Value")});
  // The start of a definition is called again on the same open with the mode bit set, and answers
  // with a status of its own instead of plain success.
  EXPECT_EQ(slot<YvedefiFn>(EngineSlot::yvedefi)(&w->record(), defineModeBit3), statusDefineModeBit3);
}

// Variables that would be copied past the descriptors made for them, or read past the row once
// its length is known.
TEST_F(WriteTest, VariablesOutsideWhatWasMadeForThemAreRefused) {
  struct Case {
    const char* what;
    std::vector<Var> vars;
    int64_t announced;
    std::vector<StatusCode> each;
    uint32_t rowLength;  // of the variables accepted
    StatusCode end;      // yvedefe
    Args args;           // of a refusal at the end
  };
  Var noLength = num("Value");
  noLength.length = 0;  // read as a double all the same
  // The engine counts eight bytes for a number of length 0, so the two numbers make a row of 16
  // and this one just fits.
  noLength.offset = 8;
  Var far = num("Value");
  far.offset = 16;  // the row of two numbers ends at 16
  Var huge = num("Value");
  // Adding the eight bytes of the number to this offset gives 0 in 32 bits, so a bounds check done
  // in that width would accept it. The refusal reports the offset as INT32_MAX, the largest value
  // its argument can hold.
  huge.offset = 0xFFFFFFF8;
  Var overlapping = chr("Status", 10);
  // The ten characters alone would end at 30, inside the row of 32. It is the slot rounded up to
  // 16 bytes that reaches 36 and is refused.
  overlapping.offset = 20;  // 16 bytes from 20 end past 8 + 8 + 16
  // Seven are accepted and make a row of 7 * 8 = 56. None of them is a Timestamp or a Value, so
  // the end of the definition refuses them as not writable.
  const std::vector<Var> eight(8, num("Extra"));
  const Case cases[] = {
      {"an offset past the row", {stamp(), far}, -1, {statusOk, statusOk}, 16, statusVariableOutsideRow,
       {text("Value"), integer(16), integer(16)}},
      {"an offset that wraps", {stamp(), huge}, -1, {statusOk, statusOk}, 16, statusVariableOutsideRow,
       {text("Value"), integer(INT32_MAX), integer(16)}},
      {"a slot reaching past the row", {stamp(), num("Value"), overlapping}, -1, {statusOk, statusOk, statusOk}, 32,
       statusVariableOutsideRow, {text("Status"), integer(20), integer(32)}},
      {"a number without length", {stamp(), noLength}, -1, {statusOk, statusOk}, 16, statusOk, {}},
      {"more variables than announced", {stamp(), num("Value"), num("Status")}, 2,
       {statusOk, statusOk, statusTooManyVariables}, 16, statusOk, {}},
      {"a count the host never set: room for seven", eight, 0xFFFFFFFF,
       {statusOk, statusOk, statusOk, statusOk, statusOk, statusOk, statusOk, statusTooManyVariables}, 56,
       statusNotWritable, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto w = create("ZOV.BOUNDS");
    std::vector<StatusCode> each;
    // The combined result is not needed here, as each holds the status of every variable.
    w->defineEach(k.vars, k.announced, &each);
    EXPECT_EQ(each, k.each);
    uint32_t accepted = static_cast<uint32_t>(std::count(each.begin(), each.end(), statusOk));
    EXPECT_EQ(w->table()->definedCount, accepted);
    EXPECT_EQ(w->record().observationLength, k.rowLength);
    host.clearRecordings();
    StatusCode end = slot<YvedefeFn>(EngineSlot::yvedefe)(&w->record());
    EXPECT_EQ(end, k.end);
    if (end == statusVariableOutsideRow) {
      // The engine only returns this status. Issuing it through the host, as the host itself
      // would, is what brings out the variable's name, its offset and the row length.
      hostCall<hostIssueStatus>(0, end);
      EXPECT_EQ(host.issued().back().args, k.args);
      EXPECT_EQ(w->load(), statusVariableOutsideRow) << "nor is such a row loaded";
      EXPECT_EQ(w->record().observation, nullptr);
    }
  }
  EXPECT_EQ(calls(4).size(), 0u) << "no refused definition creates a point";
}

// The row is the host's to lay out: the engine reads each variable where the host put it.
TEST_F(WriteTest, VariablesMayLieInTheRowInAnyOrder) {
  // The row runs Status at 0, Timestamp at 8, Value at 16 and Tag at 24, which makes 32 bytes,
  // while the definitions come in the order Tag, Status, Value, Timestamp.
  Var tag = chr("Tag", 8);
  tag.offset = 24;
  Var status = chr("Status", 8);
  status.offset = 0;
  Var value = num("Value");
  value.offset = 16;
  Var timestamp = stamp();
  timestamp.offset = 8;
  auto w = create("ZOV.ORDER");
  std::vector<StatusCode> each;
  ASSERT_EQ(w->defineEach({tag, status, value, timestamp}, -1, &each), statusOk);
  EXPECT_EQ(each, std::vector<StatusCode>(4, statusOk));
  ASSERT_EQ(slot<YvedefeFn>(EngineSlot::yvedefe)(&w->record()), statusOk);
  ASSERT_EQ(w->load(), statusOk);
  EXPECT_EQ(w->table()->info.rowLength, 32u);
  // The Tag cell does not choose the point: the value is found under the name the table was opened
  // with.
  ASSERT_EQ(w->add({"ignored", "Manual", 6.5, at(7)}), statusOk);
  std::vector<Stored> values = stored(u"ZOV.ORDER");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].time, at(7));
  EXPECT_EQ(values[0].number, 6.5);
  EXPECT_EQ(values[0].status, u"Manual");

  // A row the host shortened after the definition is refused at the load.
  w->record().observationLength = 24;
  // Tag begins at 24 and needs eight bytes, so a row of 24 ends where it starts. The load checks
  // the layout again and does not rely on the earlier definition having passed.
  EXPECT_EQ(w->load(), statusVariableOutsideRow);
  hostCall<hostIssueStatus>(0, statusVariableOutsideRow);
  EXPECT_EQ(host.issued().back().args, (Args{text("Tag"), integer(24), integer(24)}));
}

// An append has no layout but its definitions: the load of an undefined one takes no row.
TEST_F(WriteTest, AnAppendIsDefinedBeforeItsLoad) {
  auto w = append("SINUSOID");
  ASSERT_EQ(w->load(), statusOk);
  // The load of the undefined append succeeds, so the refusal comes with the row. The table can
  // still be defined and loaded afterwards.
  EXPECT_EQ(w->add({}), statusNotWritable);
  ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
  EXPECT_EQ(w->add({at(14), 1.0}), statusOk);
  EXPECT_EQ(calls(6).size(), 1u) << "only the defined row reached the bridge";
}

// ---- creating, appending, reading back ------------------------------------------------------

TEST_F(WriteTest, CreateThenAppendThenReadBack) {
  {
    auto w = create("ZOV.NEW.1", "descriptor='Made by a test' timezone=gmt");
    ASSERT_EQ(w->prepare({stamp(), num("Value"), num("Status")}), statusOk);
    // The create reaches the bridge during the load, carrying what the options and the definition
    // gathered: the description, the class of Value and the time zone flag.
    std::vector<NativeCall> created = calls(4);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].op, uint32_t{CREATE_TAG});
    EXPECT_EQ(wide(created[0].tagName), u"ZOV.NEW.1");
    EXPECT_EQ(wide(created[0].descriptor), u"Made by a test");
    EXPECT_EQ(created[0].valueClass, uint32_t{PI_CLASS_NUMERIC});
    EXPECT_EQ(created[0].flags, uint32_t{REQ_GMT});
    EXPECT_EQ(w->table()->info.observations, 0);
    EXPECT_EQ(w->add({at(10), 1.25, 1}), statusOk);
    EXPECT_EQ(w->add({at(9), -3.5, missing}), statusOk) << "out of time order";
    EXPECT_EQ(w->add({at(11, 30), 1e-7, 1}, EngineSlot::yoeupd), statusOk);
    EXPECT_EQ(w->add({at(11, 30), 1e10, 1}, EngineSlot::yoeaddl2), statusOk) << "replaces the value at that time";
    // Counts the rows added, so the two at 11:30 both count although the archive keeps one value
    // for that time.
    EXPECT_EQ(w->table()->info.observations, 4);
    EXPECT_EQ(w->close(0), statusOk);
  }
  NativePoint made{};
  ASSERT_EQ(control->getPoint(u"ZOV.NEW.1", &made), 0);
  EXPECT_EQ(wide(made.descriptor), u"Made by a test");
  EXPECT_EQ(wide(made.pointType), u"Float64");
  {
    // The name in lower case opens the point that was created in upper case.
    auto w = append("zov.new.1");
    // Four rows were added, but the second at 11:30 replaced the first, which leaves three values.
    EXPECT_EQ(w->table()->info.observations, 3) << "the point's values so far";
    ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
    // The recorded calls are not cleared between the two opens, so this is one from the creation
    // and one from the append.
    EXPECT_EQ(calls(4).size(), 2u) << "the append runs no create";
    EXPECT_EQ(w->add({at(11, 59), 42.0}), statusOk);
    EXPECT_EQ(w->close(0), statusOk);
  }
  // Read back through the engine: the open, its columns and its rows.
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  MemberRequest m = member("pi", "ZOV.NEW.1");
  m.pool = pool;
  m.openMode = openInput;
  HostOpenRecord open{};
  ASSERT_EQ(slot<YoeopenFn>(EngineSlot::yoeopen)(engine, &open, &m, nullptr), statusOk);
  ASSERT_EQ(slot<YveprjlFn>(EngineSlot::yveprjl)(&open, nullptr, nullptr), statusOk);
  NameDesc* const* d = open.descriptors;
  struct Row {
    double time, value;
    std::string status;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  HostGetRequest get{};
  get.open = &open;
  // The limit of ten rows ends the loop even if the engine kept answering with rows.
  while (slot<YoegetFn>(EngineSlot::yoeget)(&get) == statusOk && rows.size() < 10) {
    auto* row = static_cast<const char*>(get.observation);
    Row r{};
    std::memcpy(&r.time, row + d[1]->rowOffset, 8);
    std::memcpy(&r.value, row + d[2]->rowOffset, 8);
    r.status = std::string(row + d[3]->rowOffset, d[3]->length);
    // For a text of blanks alone the search returns npos, and npos + 1 is 0, so the whole text is
    // erased.
    r.status.erase(r.status.find_last_not_of(' ') + 1);
    rows.push_back(r);
  }
  EXPECT_EQ(slot<YoeclosFn>(EngineSlot::yoeclos)(&open, 0), statusOk);
  hostCall<hostPoolDelete>(pool);
  ASSERT_EQ(rows.size(), 4u);
  // Rows come back in time order, so the row for 9:00, written second, is the first one read.
  EXPECT_EQ(rows[0], (Row{at(9), -3.5, "OK"})) << "a missing Status leaves OK";
  EXPECT_EQ(rows[1], (Row{at(10), 1.25, "OK"}));
  EXPECT_EQ(rows[2], (Row{at(11, 30), 1e10, "OK"}));
  EXPECT_EQ(rows[3], (Row{at(11, 59), 42.0, "OK"}));
}

// A multibyte session hands the web bridge the name's bytes as units, untranslated.
TEST_F(WriteTest, TheNewPointsTextsFollowTheSessionAndTheBridge) {
  host.setSessionEncoding(zov::Encoding::shiftJis);
  struct Case {
    uint32_t web;
    std::u16string tag, descriptor;
  };
  const Case cases[] = {
      {0, u"ZOV.\u3042", u"\u3044"},
      {1, u"ZOV.\u0082\u00A0", u"\u0082\u00A2"},
  };
  for (const Case& k : cases) {
    // Set directly on the engine, so both ways of passing texts are tried in one session with the
    // same bytes.
    engine->webMode = k.web;
    control->clearCalls();
    // In Shift-JIS the bytes 82 A0 are U+3042 and 82 A2 are U+3044. The first case expects these
    // characters, the second one unit for each byte.
    auto w = create("ZOV.\x82\xA0", "descriptor='\x82\xA2'");
    ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
    std::vector<NativeCall> created = calls(4);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(wide(created[0].tagName), k.tag);
    EXPECT_EQ(wide(created[0].descriptor), k.descriptor);
    w->close(closeAbandonedCreate);
  }
  engine->webMode = 0;
}

TEST_F(WriteTest, ACreateTheBridgeRefusesIsNotWritable) {
  auto w = create("SINUSOID");
  // SINUSOID exists already. The open for creation still succeeds, and the refusal comes at the
  // load, where the bridge is asked to create the point.
  EXPECT_EQ(w->prepare({stamp(), num("Value")}), statusNotWritable);
  const zov::IssuedStatus* refused = issuedStatus(statusCreateText);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(control->valueCount(u"SINUSOID"), 13) << "the existing point is left alone";
}

// ---- the values of a row ---------------------------------------------------------------------

TEST_F(WriteTest, TimesAreKeptInsideTheArchivesRange) {
  // 3653 days of 86400 seconds plus a millisecond. This limit is itself refused, while the upper
  // one is still accepted.
  constexpr double earliest = 315619200.001;  // 1970-01-01T00:00:00.001
  // Doubles of this size lie about 0.00003 apart, so adding 0.001 does give a later time.
  constexpr double latest = 253717919999.0;   // 9999-12-31T23:59:59
  struct Case {
    const char* what;
    Var timestamp;
    double value;
    StatusCode rc;
    double written;
  };
  // A date counts days and is scaled to seconds before the limits apply: 21000 * 86400 =
  // 1814400000. Day 3652 is 1969-12-31 and falls below the lower limit.
  const Var date = num("Timestamp", "DATE", timeClassDate);
  const Case cases[] = {
      {"at the lower limit", stamp(), earliest, statusTimeTooEarly, 0},
      {"just above it", stamp(), earliest + 0.001, statusOk, earliest + 0.001},
      {"at the upper limit", stamp(), latest, statusOk, latest},
      {"just above it", stamp(), latest + 0.001, statusTimeTooLate, 0},
      {"missing", stamp(), missing, statusTimestampMissing, 0},
      {"not a number", stamp(), std::nan(""), statusTimestampMissing, 0},
      {"infinite", stamp(), INFINITY, statusTimestampMissing, 0},
      {"a date in days", date, 21000, statusOk, 1814400000.0},
      {"a date before 1970", date, 3652, statusTimeTooEarly, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + " " + std::to_string(k.value));
    control->clearCalls();
    auto w = create("ZOV.TIMES");
    ASSERT_EQ(w->prepare({k.timestamp, num("Value")}), statusOk);
    EXPECT_EQ(w->add({k.value, 1.0}), k.rc);
    std::vector<Stored> values = stored(u"ZOV.TIMES");
    ASSERT_EQ(values.size(), k.rc == statusOk ? 1u : 0u);
    if (k.rc == statusOk) {
      EXPECT_EQ(values[0].time, k.written);
    }
    EXPECT_EQ(calls(6).size(), k.rc == statusOk ? 1u : 0u) << "a refused row reaches no bridge";
    w->close(0);
    // A normal close keeps the point even without rows, and the next case creates the same name,
    // which the bridge would refuse if the point were still there.
    control->clearPoints();
  }
}

TEST_F(WriteTest, ATimestampValueIsScaledAndLimitedLikeTheTime) {
  struct Case {
    Var value;
    double given;
    StatusCode rc;
    double written;  // NaN: the host's missing value went through
  };
  // The limits apply only when Value has a time class: 100 is too early as a datetime and an
  // ordinary value as a plain number. Unlike a missing Timestamp, a missing Value is written.
  const Case cases[] = {
      {num("Value", "DATE", timeClassDate), 21000, statusOk, 1814400000.0},
      {num("Value", "DATETIME", timeClassDatetime), at(1), statusOk, at(1)},
      {num("Value", "DATETIME", timeClassDatetime), 100, statusTimeTooEarly, 0},
      {num("Value", "DATETIME", timeClassDatetime), 3e11, statusTimeTooLate, 0},
      {num("Value", "DATETIME", timeClassDatetime), missing, statusOk, NAN},
      {num("Value"), 100, statusOk, 100},  // a plain number is no time
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.given);
    auto w = create("ZOV.TSVALUE");
    ASSERT_EQ(w->prepare({stamp(), k.value}), statusOk);
    EXPECT_EQ(w->add({at(2), k.given}), k.rc);
    std::vector<Stored> values = stored(u"ZOV.TSVALUE");
    ASSERT_EQ(values.size(), k.rc == statusOk ? 1u : 0u);
    // NAN in the table only marks the case. The stored value is compared by its bits, since a NaN
    // equals nothing, not even itself.
    if (k.rc == statusOk && std::isnan(k.written)) {
      EXPECT_EQ(std::bit_cast<uint64_t>(values[0].number), hostMissingBits);
    } else if (k.rc == statusOk) {
      EXPECT_EQ(values[0].number, k.written);
    }
    w->close(0);
    control->clearPoints();
  }
}

TEST_F(WriteTest, StatusAndFlagsFollowTheirRules) {
  struct Case {
    const char* what;
    Var status;
    Cell given;
    double questionable;
    std::u16string written;
    uint32_t writtenQuestionable;
  };
  // A numeric Status of 0 is written as Bad and 1 as OK, and a missing or blank one leaves OK. A
  // nonzero Questionable, such as 5 or -2, becomes 1, and a missing one becomes 0. The status text
  // "Questionable" does not set the flag.
  const Case cases[] = {
      {"numeric 0", num("Status"), 0.0, 0, u"Bad", 0},
      {"numeric 1", num("Status"), 1.0, 5, u"OK", 1},
      {"numeric missing", num("Status"), missing, missing, u"OK", 0},
      {"text", chr("Status", 16), "Questionable", 0, u"Questionable", 0},
      {"blank text", chr("Status", 16), "", -2, u"OK", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto w = create("ZOV.STATUS");
    ASSERT_EQ(w->prepare({stamp(), num("Value"), k.status, num("Questionable"), num("Annotated"), num("Substituted")}),
              statusOk);
    // Annotated and Substituted are given as 1 so that the zeros expected below show the row's
    // values were passed over.
    ASSERT_EQ(w->add({at(3), 7.0, k.given, k.questionable, 1.0, 1.0}), statusOk);
    std::vector<Stored> values = stored(u"ZOV.STATUS");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].status, k.written);
    EXPECT_EQ(values[0].questionable, k.writtenQuestionable);
    EXPECT_EQ(values[0].annotated, 0u) << "never taken from the row";
    EXPECT_EQ(values[0].substituted, 0u);
    w->close(0);
    control->clearPoints();
  }
}

// The cut is counted in UTF-16 units, as the read side counts it, not in session bytes.
TEST_F(WriteTest, ACutTextIsCountedInUtf16Units) {
  host.setSessionEncoding(zov::Encoding::utf8);
  struct Case {
    std::string value;
    std::u16string written;
    std::string longest;  // the note's third argument
  };
  std::string accents;  // 40 units, 80 bytes
  // Each letter takes two bytes in UTF-8 and one UTF-16 unit. The text fills the 80-byte variable
  // exactly, is cut to 32 units, and is reported with a longest length of 40, not 80.
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  const Case cases[] = {
      {std::string(40, 'x'), std::u16string(32, u'x'), "40"},
      {accents, std::u16string(32, u'\u00e9'), "40"},
  };
  for (const Case& k : cases) {
    host.clearRecordings();
    auto w = create("ZOV.TEXT");
    ASSERT_EQ(w->prepare({stamp(), chr("Value", 80)}), statusOk);
    ASSERT_EQ(w->add({at(4), k.value}), statusOk);
    ASSERT_EQ(w->add({at(5), "short"}), statusOk);
    std::vector<Stored> values = stored(u"ZOV.TEXT");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].text, k.written);
    EXPECT_EQ(values[1].text, u"short");
    EXPECT_EQ(w->close(0), statusOk);
    // One note sums up the cuts of the whole table and is looked for after the close. Only the
    // first of the two rows was cut, so both the count and the number of the first cut row are 1.
    const zov::IssuedStatus* note = issuedStatus(noteTruncated);
    ASSERT_NE(note, nullptr);
    int64_t count = 0, first = 0;
    int32_t longest = 0;
    ASSERT_EQ(note->args.size(), 3u);
    // The arguments are recorded as raw bytes: two 64-bit integers and a 32-bit one, copied out
    // because a string's buffer promises no alignment for them.
    std::memcpy(&count, note->args[0].data(), 8);
    std::memcpy(&first, note->args[1].data(), 8);
    std::memcpy(&longest, note->args[2].data(), 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(std::to_string(longest), k.longest);
    control->clearPoints();
  }
}

// ---- the bridge's answers -----------------------------------------------------------------

TEST_F(WriteTest, TheBridgesRefusalsOfARow) {
  struct Case {
    const char16_t* text;
    StatusCode rc;
    bool issued;
  };
  // The text @MIN is turned into the status for a time that is too early and is not shown. Another
  // text fails the write and is issued, so that the user sees what the bridge said.
  const Case cases[] = {
      {u"@MIN", statusTimeTooEarly, false},
      {u"archive offline", statusWriteFailed, true},
  };
  auto w = append("SINUSOID");
  ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
  for (const Case& k : cases) {
    host.clearRecordings();
    // The failure is set for a single call, which is why the row after the loop goes through on
    // the same table.
    control->failOperation(6, k.text, 1);
    EXPECT_EQ(w->add({at(13), 1.0}), k.rc);
    EXPECT_EQ(issuedStatus(statusWriteText) != nullptr, k.issued);
  }
  EXPECT_EQ(w->add({at(13), 1.0}), statusOk) << "the table stays open";
  EXPECT_EQ(w->table()->rowsWritten, 1u) << "refused rows are not counted";
}

// Columns 0 to 6 are written: a request with fewer, or none yet, takes no row.
TEST_F(WriteTest, ARowNeedsTheSevenWriteColumns) {
  auto w = create("ZOV.COLUMNS");
  ASSERT_EQ(w->define({stamp(), num("Value")}), statusOk);
  // The request has no columns before the load and there is no row buffer either, so the refusal
  // has to come before anything is read from the row.
  EXPECT_EQ(w->add({at(1), 1.0}), statusNoWriteColumns) << "before the load";
  ASSERT_EQ(w->load(), statusOk);
  PIRequest& r = w->table()->request;
  uint32_t made = r.columnCount;
  // With six columns, column 6 is outside the request, although the definition and the load were
  // in order. The true count is put back before the last row, which then has to succeed.
  r.columnCount = 6;
  EXPECT_EQ(w->add({at(1), 1.0}), statusNoWriteColumns);
  r.columnCount = made;
  EXPECT_EQ(calls(6).size(), 0u);
  EXPECT_EQ(w->add({at(1), 1.0}), statusOk);
}

// ---- closing a created table ------------------------------------------------------------------

TEST_F(WriteTest, AnAbandonedCreationRemovesOnlyAnEmptyPoint) {
  struct Case {
    const char* what;
    int rows;
    bool rewind;
    uint32_t closeMode;
    StatusCode rc;
    bool kept;  // and the close pauses, as after every write open that ends normally
  };
  const Case cases[] = {
      {"abandoned before any row", 0, false, closeAbandonedCreate, statusNotWritable, false},
      {"abandoned after a row and a rewind", 1, true, closeAbandonedCreate, statusOk, true},
      {"closed normally without a row", 0, false, 0, statusOk, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host.clearRecordings();
    control->clearCalls();
    auto w = create("ZOV.ABANDON");
    ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
    for (int i = 0; i < k.rows; ++i) ASSERT_EQ(w->add({at(1 + i), 1.0 * i}), statusOk);
    if (k.rewind) {
      EXPECT_EQ(w->rewind(), statusOk);
      EXPECT_EQ(w->table()->rowsRead, 0u);
    }
    EXPECT_EQ(w->close(k.closeMode), k.rc);
    // A deleted point goes with statusNotWritable from the close, a single delete call, the note
    // and no pause. A kept one goes with none of the first three and one pause of 2000
    // milliseconds.
    EXPECT_EQ(pointExists(u"ZOV.ABANDON"), k.kept);
    EXPECT_EQ(calls(14).size(), k.kept ? 0u : 1u) << "DeleteTag";
    EXPECT_EQ(issuedStatus(noteAbandonedDeleted) != nullptr, !k.kept);
    std::vector<int32_t> pauses;
    for (const zov::ThreadWaitCall& wait : host.threadWaits()) pauses.push_back(wait.milliseconds);
    EXPECT_EQ(pauses, k.kept ? std::vector<int32_t>{2000} : std::vector<int32_t>{});
    if (k.kept) {
      EXPECT_EQ(control->valueCount(u"ZOV.ABANDON"), k.rows);
    }
    control->clearPoints();
  }
}

// A library released before its created table closes ends the table's request first; the close
// then neither deletes nor pauses.
TEST_F(WriteTest, ReleasingTheLibraryEndsAnOpenWriteTable) {
  auto w = create("ZOV.RELEASED");
  ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
  // Cleared after the load, so the calls listed below are those of the release alone.
  control->clearCalls();
  ASSERT_EQ(deassign("pi"), statusOk);
  std::vector<int32_t> words;
  for (int32_t i = 0; i < control->callCount(); ++i) words.push_back(control->call(i)->word);
  // The order matters: the request is freed while its connection still exists, and the server is
  // disconnected after it.
  EXPECT_EQ(words, (std::vector<int32_t>{8, 2})) << "FreePIRequest, then DisconnectPIServer";
  EXPECT_EQ(control->liveRequests(), 0);
  EXPECT_EQ(w->add({at(1), 1.0}), statusNoWriteColumns) << "the request is gone";
  control->clearCalls();
  // An abandoned close without rows would otherwise delete the point and answer statusNotWritable.
  // With the request and the connection gone it makes no call to the bridge and succeeds.
  EXPECT_EQ(w->close(closeAbandonedCreate), statusOk);
  EXPECT_EQ(control->callCount(), 0);
  EXPECT_TRUE(host.threadWaits().empty());
  EXPECT_TRUE(pointExists(u"ZOV.RELEASED")) << "nothing is deleted without the connection";
}

// ---- trace lines ----------------------------------------------------------------------------

TEST_F(WriteTest, RowTracesStopAfterTwoCalls) {
  host.setTrace(true, true);
  auto w = create("ZOV.TRACE");
  ASSERT_EQ(w->prepare({stamp(), num("Value")}), statusOk);
  // Drops the lines traced by the open, the definition and the load, leaving those of the rows.
  host.clearRecordings();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(w->add({at(1 + i), 1.0}), statusOk);
  // Four rows give three pairs of lines: two plain ones, a third that announces the suspension,
  // and nothing for the fourth. The routine and the bridge call each carry their own announcement.
  EXPECT_EQ(host.traceLines(),
            (std::vector<std::string>{
                "PISYSTEM: Enter  yoeaddl",
                "PISYSTEM: PICall WriteToPIRequest, rc: OK",
                "PISYSTEM: Enter  yoeaddl",
                "PISYSTEM: PICall WriteToPIRequest, rc: OK",
                "PISYSTEM: Enter  yoeaddl (suspending further traces for yoeaddl)",
                "PISYSTEM: PICall WriteToPIRequest (suspending further traces for WriteToPIRequest), rc: OK",
            }));
}

}  // namespace
