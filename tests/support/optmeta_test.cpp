// Option definition tables and the options metadata through the stand-in host: the list
// splitter, definitions and their defaults, the bytes of exported entries, the host's own
// DIRECT_SQL entry, a full buffer, and that the tables' pool goes away whole.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/services.h"
#include "support/options.h"
#include "tests/common/host_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Built at compile time from the engine catalog and a bare number. The export is expected to take
// the id apart again: msg(501) comes back as catalog engineCatalog and number 501.
constexpr MessageId msg(uint32_t number) { return messageId(engineCatalog, number); }
// Catalog texts of the stand-in host that the export splits into pieces.
constexpr MessageId portHelp = msg(78);     // "Port of the PI Web API host; empty for 443."
// Three bytes longer than a 32-byte piece, so the export test can see what happens to text that
// overruns one.
constexpr MessageId serverHelp = msg(89);   // "The Asset Framework server to read." (35)
// Used where a test wants no description: PASSWORD is defined with it and is expected to export a
// pieceCount of 0.
constexpr MessageId noText = msg(2047);     // not in the catalog

// Gives exactly width bytes for short and long input alike. padded("TZ", 32) is TZ and 30 blanks;
// a string of 40 bytes is cut to 32 and gets no blanks, because the min keeps the unsigned
// subtraction from going below zero.
std::string padded(const std::string& s, size_t width) {
  return s.substr(0, width) + std::string(width - std::min(width, s.size()), ' ');
}
// The array is taken by reference so that N is the whole field. Trailing blanks and NULs stay in
// the result, and a field filled to its last byte needs no terminator.
template <size_t N>
std::string field(const char (&f)[N]) { return std::string(f, N); }

// A host buffer of options metadata with one guard entry behind its capacity.
struct MetaBuffer {
  // One entry more is allocated than the exporter is told about through capacity, so a write
  // behind the last permitted entry lands in memory the test owns and can inspect.
  explicit MetaBuffer(int16_t capacity) : meta(std::make_unique<OptMeta>()), entries(capacity + 1) {
    std::memset(&entries.back(), 0xAB, sizeof(OptMetaEntry));
    meta->capacity = capacity;
    // The exporter writes through this raw pointer, so the vector must not be resized while meta
    // is in use.
    meta->entries = entries.data();
  }
  OptMetaEntry& operator[](size_t i) { return entries[i]; }
  // Compares the guard byte by byte, so even a partial overrun shows, unless it happens to write
  // 0xAB itself.
  bool guardIntact() const {
    // Read as unsigned char: with a signed plain char, 0xAB would come out negative and never
    // equal the constant.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&entries.back());
    for (size_t i = 0; i < sizeof(OptMetaEntry); ++i)
      if (bytes[i] != 0xAB) return false;
    return true;
  }
  // The record carries a description field of 32767 bytes, so it lives on the heap and not on the
  // test's stack.
  std::unique_ptr<OptMeta> meta;
  std::vector<OptMetaEntry> entries;
};

// Brackets each test with the host's pool and block counts. A test gets its tables from tables()
// and leaves freeing them to TearDown; tables a test makes for itself it must also free itself, or
// the final comparison fails.
class OptionTables : public HostFixture {
 protected:
  void SetUp() override {
    // The base set-up runs before the counts are taken, so whatever it allocates belongs to the
    // baseline and is not reported as left behind.
    HostFixture::SetUp();
    pools = host.livePools();
    blocks = host.liveBlocks();
  }
  // Compares with the baseline and not with zero, and holds only while no table is alive. Tests
  // also call it between rounds, which ties a leak to the round that caused it.
  void expectNothingLeft() {
    EXPECT_EQ(host.livePools(), pools);
    EXPECT_EQ(host.liveBlocks(), blocks);
    EXPECT_TRUE(host.violations().empty());
  }
  // Returns lib so that a test can write ASSERT_TRUE(tables()) and stop when no table was made.
  // Call it once per test: a second call would overwrite both pointers and TearDown could no
  // longer free the first pair.
  OptTable* tables() {
    EXPECT_EQ(newOptTables(&lib, &ds), statusOk);
    return lib;
  }
  void TearDown() override {
    // Both pointers are still null in tests that never call tables(), so freeOptTables has to
    // accept two nulls here.
    freeOptTables(lib, ds);
    expectNothingLeft();
  }
  size_t pools = 0, blocks = 0;
  OptTable* lib = nullptr;
  OptTable* ds = nullptr;
};

// Builds the strings from the pointer range, which relies on each item being terminated. With a
// count of 0 the list is not read at all, so an unfilled array may be passed.
Strings items(char* const* list, int32_t count) { return Strings(list, list + count); }

// ---- splitList -----------------------------------------------------------------------------

TEST_F(OptionTables, SplitListTrimsAndSkipsEmptyItems) {
  struct Case {
    const char* text;
    int32_t max;
    Strings expected;
  };
  // Commas and semicolons both separate, and blanks around an item go while blanks inside it stay:
  // "  a  , b ;; ,c  " gives a, b and c, but "two words , x" keeps its first item whole.
  const std::vector<Case> cases = {
      {"a,b;c", 6, {"a", "b", "c"}},
      {"  a  , b ;; ,c  ", 6, {"a", "b", "c"}},
      {"two words , x", 6, {"two words", "x"}},
      {"a,", 6, {"a"}},
      {",a", 6, {"a"}},
      {" , ; ", 6, {}},
      {"", 6, {}},
      {"a,b,c", 2, {"a", "b"}},    // the rest after max items is ignored
      {"a,,  ,b,c", 2, {"a", "b"}}, // empty items do not count toward max
      {"a,b", 1, {"a"}},
      {"a", 0, {}},
      {"1,2,3,4,5,6,7,8", 6, {"1", "2", "3", "4", "5", "6"}},
  };
  // One pool serves all cases; the copies made in it pile up until the pool is deleted at the end
  // of the test.
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char* found[8];
    // Not a valid count, so the comparison below also proves that splitList set it, even when
    // there are no items.
    int32_t count = -1;
    // In place: the items are cut out of the text itself.
    std::string inPlace = c.text;
    // Splitting in place writes into the text, so it needs a writable copy of the literal, and the
    // 0 pushed on behind it ends the last item.
    std::vector<char> buffer(inPlace.begin(), inPlace.end());
    buffer.push_back(0);
    EXPECT_EQ(splitList(buffer.data(), found, c.max, &count, nullptr), statusOk);
    EXPECT_EQ(items(found, count), c.expected);
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_GE(found[i], buffer.data());
      EXPECT_LT(found[i], buffer.data() + buffer.size());
    }
    // With a pool: a copy is split and the text stays as it was.
    std::vector<char> kept(buffer.size());
    // kept has the size of buffer, the text's length plus one, so the terminator is copied along.
    std::memcpy(kept.data(), c.text, kept.size());
    count = -1;
    EXPECT_EQ(splitList(kept.data(), found, c.max, &count, pool), statusOk);
    EXPECT_EQ(items(found, count), c.expected);
    // Reading up to the first NUL is enough to expose a write into the text: had "a,b;c" been cut
    // in place, only "a" would come back here.
    EXPECT_EQ(std::string(kept.data()), c.text);
    for (int32_t i = 0; i < count; ++i)
      EXPECT_TRUE(found[i] < kept.data() || found[i] >= kept.data() + kept.size());
  }
  int32_t count = -1;
  // A null text counts as an empty list and is no error. Nothing is stored, so the array for the
  // items may be null as well.
  EXPECT_EQ(splitList(nullptr, nullptr, 6, &count, pool), statusOk);
  EXPECT_EQ(count, 0);
  char text[] = "a,b";
  char* found[2];
  // Makes the next pool allocation fail, which is the copy of the text. With count at 0, a caller
  // looping over the result touches none of the pointers.
  host.failPoolAlloc(1);
  EXPECT_EQ(splitList(text, found, 2, &count, pool), statusOutOfMemory);
  EXPECT_EQ(count, 0);
  // Has to happen before TearDown, which compares the host's pool and block counts with the
  // baseline.
  hostCall<hostPoolDelete>(pool);
}

// ---- tables --------------------------------------------------------------------------------

TEST_F(OptionTables, BothTablesShareOnePoolThatGoesWhole) {
  ASSERT_TRUE(tables());
  ASSERT_TRUE(ds);
  EXPECT_EQ(lib->pool, ds->pool);
  EXPECT_EQ(host.livePools(), pools + 1);
  EXPECT_EQ(lib->count, 0);
  // A new table has no array yet; the first defineOpt allocates it. That is why the array is the
  // first allocation to fail in DefineOptWithoutMemory.
  EXPECT_EQ(lib->capacity, 0);
  // Past the first step of 32 the array grows and keeps what it held.
  for (int i = 0; i < 70; ++i) {
    // This string dies at the end of each round, so the checks after the loop also prove that the
    // table holds its own copy of the names.
    std::string names = "OPT" + std::to_string(i) + ",ALIAS" + std::to_string(i);
    ASSERT_EQ(defineOpt(lib, names.c_str(), 1, optTypeText, 0, "A;B", "dflt", portHelp,
                        msg(500 + i), msg(501)), statusOk);
  }
  ASSERT_EQ(defineOpt(ds, "DSOPT", 1, optTypeInteger, 0, nullptr, "5", 0, msg(1), 0), statusOk);
  EXPECT_EQ(lib->count, 70);
  // Capacity grows by a fixed step and does not double: 32, 64, then 96 for 70 entries, where
  // doubling would have reached 128.
  EXPECT_EQ(lib->capacity, 96);
  EXPECT_EQ(ds->count, 1);
  for (int i = 0; i < 70; ++i) {
    const OptDef& d = lib->items[i];
    EXPECT_EQ(std::string(d.names[0]), "OPT" + std::to_string(i));
    EXPECT_EQ(d.firstMessage, msg(500 + i));
  }
  // TearDown frees both and finds nothing left behind.
}

TEST_F(OptionTables, FreeingThroughEitherTable) {
  // Round 0 frees with both pointers, round 1 with the second alone, and round 2 frees a second
  // table that was made without a first.
  for (int through = 0; through < 3; ++through) {
    OptTable* a = nullptr;
    OptTable* b = nullptr;
    ASSERT_EQ(newOptTables(through == 2 ? nullptr : &a, &b), statusOk);
    // The definition puts names, values and a default into the pool, so more than the bare tables
    // has to disappear.
    ASSERT_EQ(defineOpt(b, "X,Y", 1, optTypeText, 0, "P,Q", "d", 0, msg(1), msg(2)), statusOk);
    if (through == 0) freeOptTables(a, b);
    // The table behind a goes too, since it lives in the shared pool; a must not be used after
    // this.
    if (through == 1) freeOptTables(nullptr, b);
    if (through == 2) freeOptTables(a, b);  // a was never made
    expectNothingLeft();
  }
  // An address that is only compared and never followed. It marks the output as not yet written,
  // so the test can see that newOptTables replaces it.
  OptTable* sentinel = reinterpret_cast<OptTable*>(this);
  OptTable* a = sentinel;
  EXPECT_EQ(newOptTables(&a, nullptr), statusOk);
  EXPECT_NE(a, sentinel);
  freeOptTables(a, nullptr);
  EXPECT_EQ(newOptTables(nullptr, nullptr), statusOk);  // no table, so no pool either
  expectNothingLeft();
}

TEST_F(OptionTables, NewOptTablesWithoutMemoryLeavesNothing) {
  // Step 0 fails the pool itself, steps 1 and 2 the allocation of that number. In step 2 the first
  // table already exists and has to be given up again.
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 0) host.failPoolCreate(1);
    else host.failPoolAlloc(step);  // the first or the second table
    // Both outputs start non-null, so the nulls checked below can only come from newOptTables.
    OptTable* a = reinterpret_cast<OptTable*>(this);
    OptTable* b = a;
    EXPECT_EQ(newOptTables(&a, &b), statusOutOfMemory);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    expectNothingLeft();
  }
}

// ---- definitions ---------------------------------------------------------------------------

TEST_F(OptionTables, DefineOptRecordsNamesValuesAndMessages) {
  ASSERT_TRUE(tables());
  ASSERT_EQ(defineOpt(lib, " N1 ,N2;N3,N4,N5,N6,N7,N8", 0x21, optTypeText, 7, "LOCAL, GMT ,UTC",
                      nullptr, msg(534), msg(535), msg(536)), statusOk);
  ASSERT_EQ(defineOpt(lib, "PLAIN", 1, optTypeYesNo, 0, "  ", nullptr, 0, 0, 0), statusOk);
  // References into items are taken after the last defineOpt on the table, because a growing array
  // may move its entries.
  const OptDef& d = lib->items[0];
  // Eight names go in and six are kept; N7 and N8 are dropped while the call still succeeds.
  EXPECT_EQ(items(d.names, d.nameCount), (Strings{"N1", "N2", "N3", "N4", "N5", "N6"}));
  EXPECT_EQ(items(d.values, d.valueCount), (Strings{"LOCAL", "GMT", "UTC"}));
  // defineOpt adds optFlagHasValues to the caller's flags by itself once at least one value was
  // kept.
  EXPECT_EQ(d.flags, 0x21u | optFlagHasValues);
  EXPECT_EQ(d.type, optTypeText);
  EXPECT_EQ(d.reserved, 7);
  EXPECT_EQ(d.textMessage, msg(534));
  EXPECT_EQ(d.firstMessage, msg(535));
  EXPECT_EQ(d.secondMessage, msg(536));
  EXPECT_EQ(d.defaultValue, nullptr);
  EXPECT_EQ(d.defaultCount, 0);
  const OptDef& plain = lib->items[1];
  EXPECT_EQ(plain.valueCount, 0);
  EXPECT_EQ(plain.flags, 1u) << "blank values are no values";
}

TEST_F(OptionTables, DefineOptDefaults) {
  // At most one of number and kept is set in a case. When both are empty, the definition is
  // expected to hold no default at all.
  struct Case {
    int32_t type;
    std::optional<std::string> text;     // nullopt: no default text given
    std::optional<int32_t> number;       // numeric default kept
    std::optional<std::string> kept;     // text default kept
  };
  // The cut to 255 bytes comes before the trimming: 250 blanks and "abcdefgh" leave five letters,
  // "abcde", while 260 blanks and "abc" leave nothing but blanks and so no default.
  const std::vector<Case> cases = {
      {optTypeInteger, "443", 443, {}},
      {optTypeInteger, "  -7  ", -7, {}},
      {optTypeNumber, "12", 12, {}},
      {4, "3", 3, {}},
      {optTypeText, "  Local  ", {}, "Local"},
      {optTypeYesNo, "No", {}, "No"},
      {optTypeText, "   ", {}, {}},
      {optTypeInteger, "   ", {}, {}},
      {optTypeText, "", {}, {}},
      {optTypeText, std::nullopt, {}, {}},
      {optTypeText, std::string(300, 'x'), {}, std::string(255, 'x')},  // cut to 255
      {optTypeText, std::string(260, ' ') + "abc", {}, {}},           // cut before trimming
      {optTypeText, std::string(250, ' ') + "abcdefgh", {}, "abcde"},
  };
  ASSERT_TRUE(tables());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(defineOpt(lib, "OPT", 1, c.type, 0, nullptr, c.text ? c.text->c_str() : nullptr,
                        0, msg(1), 0), statusOk);
    // Each round appends one definition, so index i is the one just made; it is fetched anew
    // because the array may have moved.
    const OptDef& d = lib->items[i];
    bool present = c.number || c.kept;
    EXPECT_EQ(d.defaultFlag, present ? 1 : 0);
    EXPECT_EQ(d.defaultCount, present ? 1 : 0);
    // Fatal on failure, since the checks below follow the pointer.
    ASSERT_EQ(d.defaultValue != nullptr, present);
    if (c.number) {
      EXPECT_EQ(d.defaultValue->number, *c.number);
    }
    if (c.kept) {
      EXPECT_EQ(d.defaultValue->length, c.kept->size());
      // size is one more than length: "Local" has length 5 and size 6.
      EXPECT_EQ(d.defaultValue->size, c.kept->size() + 1);
      EXPECT_EQ(std::string(d.defaultValue->text, d.defaultValue->length), *c.kept);
      // The default belongs to the table's pool, so it goes when the tables are freed.
      EXPECT_EQ(d.defaultValue->pool, lib->pool);
    }
  }
  // A numeric option refuses a default that is no number, although a blank default for the same
  // type was accepted above as no default.
  EXPECT_EQ(defineOpt(lib, "PORT", 1, optTypeInteger, 0, nullptr, "many", 0, msg(1), 0),
            statusNotANumber);
}

TEST_F(OptionTables, DefineOptWithoutMemory) {
  // Allocations in order: the grown array, the names, the values, the default, its text.
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    OptTable* a = nullptr;
    ASSERT_EQ(newOptTables(&a, nullptr), statusOk);
    // Counting starts here, after newOptTables has made its own allocations, so nth refers to
    // those of defineOpt alone.
    host.failPoolAlloc(nth);
    EXPECT_EQ(defineOpt(a, "TIMEZONE,TZ", 1, optTypeText, 0, "LOCAL,GMT", "Local", 0, msg(1), 0),
              statusOutOfMemory);
    // Disarms the failure so that nothing of it carries over into the next round.
    host.failPoolAlloc(0);
    // After a failed defineOpt the table still belongs to the caller, and freeing it takes the
    // half-made definition along.
    freeOptTables(a, nullptr);
    expectNothingLeft();
  }
}

// ---- export --------------------------------------------------------------------------------

TEST_F(OptionTables, ExportedEntryBytes) {
  ASSERT_TRUE(tables());
  // HIDDEN is left out for its flag and UNDESCRIBED for its first message of 0, so seven of the
  // nine are exported. The later ones close up: MARKED lands in entry 5 and LONGTEXT in entry 6.
  const OptSpec libSpecs[] = {
      {"SERVER,DATASOURCE,DATASRC", 1, optTypeText, nullptr, nullptr, serverHelp, msg(501), msg(502)},
      {"PASSWORD,PASS,PWD", 0x21, optTypeText, nullptr, nullptr, noText, msg(510), msg(511)},
      {"PORT", 1, optTypeInteger, nullptr, "443", portHelp, msg(516), 0},
      {"DEFER", 1, optTypeYesNo, nullptr, "No", noText, msg(522), msg(523)},
      {"TIMEZONE,TZ", 1, optTypeText, "LOCAL,GMT,UTC", "Local", noText, msg(534), msg(535)},
      {"HIDDEN", 1 | optFlagHidden, optTypeText, nullptr, nullptr, noText, msg(540), msg(541)},
      {"UNDESCRIBED", 1, optTypeText, nullptr, nullptr, noText, 0, msg(542)},
      {"MARKED", 1 | optFlagMarked, optTypeNumber, nullptr, "12", noText, msg(543), msg(544)},
      {"LONGTEXT", 1, optTypeText, nullptr, "A default longer than thirty-two bytes", noText,
       msg(545), msg(546)},
  };
  ASSERT_EQ(defineOpts(lib, libSpecs, std::size(libSpecs)), statusOk);
  // Defined in the second table to show that it is not exported: the count stays at 7 although the
  // buffer has room for 10.
  ASSERT_EQ(defineOpt(ds, "TAGFILTER", 1, optTypeText, 0, nullptr, "*", noText, msg(537), 0),
            statusOk);
  MetaBuffer buffer(10);
  ASSERT_EQ(addAllOpts2meta("Vantrel to the PI System", lib, ds, buffer.meta.get()), statusOk);

  OptMeta& meta = *buffer.meta;
  ASSERT_EQ(meta.count, 7);
  EXPECT_EQ(meta.descriptionLength, 24u);
  // The stored length covers the text alone, while the field is filled with blanks to its very
  // end.
  EXPECT_EQ(field(meta.description), padded("Vantrel to the PI System", 32767));
  // One exported secret option, here PASSWORD, is enough to mark the whole record.
  EXPECT_EQ(meta.flags, optMetaHasSecret);

  const OptMetaEntry& server = buffer[0];
  EXPECT_EQ(field(server.name), padded("SERVER", 32));
  // The first name becomes the entry's name and the others its aliases, so three names give two.
  EXPECT_EQ(server.aliasCount, 2);
  EXPECT_EQ(field(server.aliases[0]), padded("DATASOURCE", 32));
  EXPECT_EQ(field(server.aliases[1]), padded("DATASRC", 32));
  EXPECT_EQ(field(server.typeWord), "String  ");
  EXPECT_EQ(server.pieceCount, 1);
  // A text without a break point gets a single piece, and what exceeds 32 bytes is lost: the
  // closing "ad." does not move into a second piece.
  EXPECT_EQ(field(server.pieces[0]), "The Asset Framework server to re");
  EXPECT_EQ(server.flags, 0u);
  EXPECT_EQ(server.valueCount, 0);
  EXPECT_EQ(server.defaultPresent, 0);
  EXPECT_EQ(server.firstCatalog, engineCatalog);
  EXPECT_EQ(server.firstNumber, 501u);
  EXPECT_EQ(server.secondCatalog, engineCatalog);
  EXPECT_EQ(server.secondNumber, 502u);

  const OptMetaEntry& password = buffer[1];
  EXPECT_EQ(field(password.name), padded("PASSWORD", 32));
  EXPECT_EQ(password.flags, optMetaSecret);
  EXPECT_EQ(password.pieceCount, 0);

  const OptMetaEntry& port = buffer[2];
  EXPECT_EQ(field(port.typeWord), "integer ");
  EXPECT_EQ(port.aliasCount, 0);
  EXPECT_EQ(port.defaultPresent, 1);
  EXPECT_EQ(port.defaultValue.number, 443.0);
  double atOffset;
  // Reads the default at its raw byte offset and not through the member, so a shift in the entry's
  // layout fails the test even if exporter and test were compiled with the same changed struct.
  std::memcpy(&atOffset, reinterpret_cast<const char*>(&port) + 1352, sizeof atOffset);
  EXPECT_EQ(atOffset, 443.0);
  EXPECT_EQ(port.pieceCount, 2);
  // The text is split at the semicolon; the semicolon and the blank after it belong to neither
  // piece.
  EXPECT_EQ(field(port.pieces[0]), padded("Port of the PI Web API host", 32));
  EXPECT_EQ(field(port.pieces[1]), padded("empty for 443.", 32));
  // A message id of 0 is exported as catalog 0 and number 0, not as number 0 of the engine's
  // catalog.
  EXPECT_EQ(port.secondCatalog, 0u);
  EXPECT_EQ(port.secondNumber, 0u);

  const OptMetaEntry& defer = buffer[3];
  EXPECT_EQ(field(defer.typeWord), "String  ");
  // DEFER was defined without values; the export supplies NO and YES for this type. The default
  // keeps its own spelling, "No".
  EXPECT_EQ(defer.valueCount, 2);
  EXPECT_EQ(field(defer.values[0]), padded("NO", 32));
  EXPECT_EQ(field(defer.values[1]), padded("YES", 32));
  EXPECT_EQ(defer.defaultPresent, 1);
  EXPECT_EQ(field(defer.defaultValue.text), padded("No", 32));

  const OptMetaEntry& zone = buffer[4];
  EXPECT_EQ(zone.aliasCount, 1);
  EXPECT_EQ(field(zone.aliases[0]), padded("TZ", 32));
  EXPECT_EQ(zone.valueCount, 3);
  EXPECT_EQ(field(zone.values[2]), padded("UTC", 32));
  EXPECT_EQ(field(zone.defaultValue.text), padded("Local", 32));

  const OptMetaEntry& marked = buffer[5];
  EXPECT_EQ(field(marked.name), padded("MARKED", 32));
  EXPECT_EQ(marked.flags, optMetaMarked);
  // The capital letter matters: optTypeNumber and optTypeInteger export words that differ only in
  // case.
  EXPECT_EQ(field(marked.typeWord), "Integer ");
  EXPECT_EQ(marked.defaultValue.number, 12.0);

  const OptMetaEntry& longText = buffer[6];
  // A text default is cut at the field's 32 bytes without failing the export.
  EXPECT_EQ(field(longText.defaultValue.text), "A default longer than thirty-two");
  EXPECT_TRUE(buffer.guardIntact());
}

TEST_F(OptionTables, TypeWordsAndValues) {
  struct Case {
    int32_t type;
    const char* values;
    const char* typeWord;
    Strings exportedValues;
  };
  // Types 0, 1 and 9 have no word and export eight blanks, yet type 0 still passes its value on.
  // Type -1 falls back to NO and YES only when the definition brings no values of its own.
  const std::vector<Case> cases = {
      {-2, nullptr, "integer ", {}},
      {-1, nullptr, "String  ", {"NO", "YES"}},
      {-1, "Y,N", "String  ", {"Y", "N"}},
      {0, "A", "        ", {"A"}},
      {1, nullptr, "        ", {}},
      {2, nullptr, "String  ", {}},
      {3, "A,B", "String  ", {"A", "B"}},
      {4, nullptr, "integer ", {}},
      {5, nullptr, "Integer ", {}},
      {9, nullptr, "        ", {}},
  };
  ASSERT_TRUE(tables());
  MetaBuffer buffer(static_cast<int16_t>(cases.size()));
  for (const auto& c : cases)
    ASSERT_EQ(defineOpt(lib, "OPT", 1, c.type, 0, c.values, nullptr, noText, msg(1), 0),
              statusOk);
  ASSERT_EQ(addAllOpts2meta("", lib, ds, buffer.meta.get()), statusOk);
  ASSERT_EQ(buffer.meta->count, static_cast<int16_t>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(field(buffer[i].typeWord), cases[i].typeWord);
    // Each exported value is cut at its first blank to remove the padding. That works because no
    // value in these cases contains a blank.
    Strings values;
    for (int v = 0; v < buffer[i].valueCount; ++v)
      values.push_back(field(buffer[i].values[v]).substr(0, field(buffer[i].values[v]).find(' ')));
    EXPECT_EQ(values, cases[i].exportedValues);
  }
}

TEST_F(OptionTables, TextDefaultsOfBlanksOrNulsAreNotExported) {
  ASSERT_TRUE(tables());
  ASSERT_EQ(defineOpt(lib, "A", 1, optTypeText, 0, nullptr, "x", noText, msg(1), 0), statusOk);
  ASSERT_EQ(defineOpt(lib, "B", 1, optTypeText, 0, nullptr, "y", noText, msg(1), 0), statusOk);
  // The stored text is overwritten directly, because defineOpt drops blank defaults and could not
  // produce this state. The recorded length stays 1, so the exporter has to look at the bytes.
  std::memset(lib->items[0].defaultValue->text, ' ', 1);
  std::memset(lib->items[1].defaultValue->text, 0, 1);
  MetaBuffer buffer(2);
  ASSERT_EQ(addAllOpts2meta("d", lib, ds, buffer.meta.get()), statusOk);
  EXPECT_EQ(buffer[0].defaultPresent, 0);
  EXPECT_EQ(buffer[1].defaultPresent, 0);
}

// ---- the host's buffer ---------------------------------------------------------------------

TEST_F(OptionTables, FullBufferStopsAfterTheLastEntryThatFits) {
  ASSERT_TRUE(tables());
  for (const char* name : {"ONE", "TWO", "THREE", "FOUR"})
    ASSERT_EQ(defineOpt(lib, name, 1, optTypeText, 0, nullptr, nullptr, noText, msg(1), 0),
              statusOk);
  host.setTrace(true, false);
  MetaBuffer buffer(3);
  buffer.meta->count = 1;  // the host filled one entry itself
  std::memcpy(buffer[0].name, padded("HOSTOPT", 32).data(), 32);
  // With the host's own entry, ONE and TWO fill the three places, and THREE and FOUR are left out.
  // The caller still gets statusOk; the shortage shows in the log and in the trace's return code
  // only.
  EXPECT_EQ(addAllOpts2meta("Engine", lib, ds, buffer.meta.get()), statusOk);
  EXPECT_EQ(buffer.meta->count, 3);
  EXPECT_EQ(field(buffer[0].name), padded("HOSTOPT", 32));
  EXPECT_EQ(field(buffer[1].name), padded("ONE", 32));
  EXPECT_EQ(field(buffer[2].name), padded("TWO", 32));
  EXPECT_TRUE(buffer.guardIntact());
  EXPECT_EQ(buffer.meta->descriptionLength, 6u) << "the description is stored all the same";
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_EQ(host.logLines().back().text,
            "Internal error: Not enough memory allocated for returning the engine's options "
            "metadata");
  EXPECT_EQ(host.traceLines(),
            (Strings{"VANTREL ENGINE: Entering addAllOpts2meta",
                     "VANTREL ENGINE: Exiting addAllOpts2meta with rc=0x80000803"}));

  // addOpt2meta itself reports the full buffer.
  EXPECT_EQ(addOpt2meta(buffer.meta.get(), &lib->items[3]), statusOutOfMemory);
  EXPECT_EQ(buffer.meta->count, 3);
}

TEST_F(OptionTables, NoBufferFromTheHost) {
  ASSERT_TRUE(tables());
  ASSERT_EQ(defineOpt(lib, "ONE", 1, optTypeText, 0, nullptr, nullptr, noText, msg(1), 0),
            statusOk);
  const std::string line =
      "Internal error: Memory not allocated for returning the engine's options metadata";
  EXPECT_EQ(addAllOpts2meta("Engine", lib, ds, nullptr), statusOk);
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_EQ(host.logLines().back().text, line);

  // With capacity 0 the guard is the only entry there is, so any entry written at all would show.
  MetaBuffer buffer(0);
  // A stale count that the call has to reset, since no entry can stand behind it.
  buffer.meta->count = 5;
  // Drops the line logged by the first call, which would otherwise satisfy the check below.
  host.clearRecordings();
  EXPECT_EQ(addAllOpts2meta("Engine", lib, ds, buffer.meta.get()), statusOk);
  EXPECT_EQ(buffer.meta->count, 0);
  // Unlike the full buffer, a buffer without capacity does not even get the description.
  EXPECT_EQ(buffer.meta->descriptionLength, 0u);
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_EQ(host.logLines().back().text, line);
  EXPECT_TRUE(buffer.guardIntact());
}

TEST_F(OptionTables, DirectSqlLosesOnceAmongTheHostsEntries) {
  struct Case {
    std::string name;
    Strings values;
    Strings kept;
  };
  // Option name and value are both compared without regard to case but as whole words, so
  // DIRECT_SQLX keeps its ONCE and ONCEMORE stays. The rest close up in order: Always, once,
  // NEVER, Once becomes Always, NEVER.
  const std::vector<Case> cases = {
      {"DIRECT_SQL", {"ONCE", "ONCE", "NEVER"}, {"NEVER"}},
      {"direct_sql", {"Always", "once", "NEVER", "Once"}, {"Always", "NEVER"}},
      {"DIRECT_SQL", {"ONCE"}, {}},
      {"DIRECT_SQL", {"ONCEMORE", "YES"}, {"ONCEMORE", "YES"}},
      {"DIRECT_SQLX", {"ONCE", "NO"}, {"ONCE", "NO"}},
      {"OTHER", {"ONCE"}, {"ONCE"}},
  };
  ASSERT_TRUE(tables());
  // lib stays empty, so the export adds nothing and only its changes to the host's entries are
  // seen.
  MetaBuffer buffer(static_cast<int16_t>(cases.size() + 1));
  for (size_t i = 0; i < cases.size(); ++i) {
    OptMetaEntry& e = buffer[i];
    std::memcpy(e.name, padded(cases[i].name, 32).data(), 32);
    for (size_t v = 0; v < cases[i].values.size(); ++v)
      std::memcpy(e.values[v], padded(cases[i].values[v], 32).data(), 32);
    e.valueCount = static_cast<int16_t>(cases[i].values.size());
  }
  buffer.meta->count = static_cast<int16_t>(cases.size());
  ASSERT_EQ(addAllOpts2meta("Engine", lib, ds, buffer.meta.get()), statusOk);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const OptMetaEntry& e = buffer[i];
    ASSERT_EQ(e.valueCount, static_cast<int16_t>(cases[i].kept.size()));
    for (size_t v = 0; v < cases[i].kept.size(); ++v)
      EXPECT_EQ(field(e.values[v]), padded(cases[i].kept[v], 32));
    for (size_t v = cases[i].kept.size(); v < cases[i].values.size(); ++v)
      EXPECT_EQ(field(e.values[v]), std::string(32, '\0')) << "freed slots are cleared";
  }
}

TEST_F(OptionTables, DirectSqlWithABadValueCountStaysInItsEntry) {
  ASSERT_TRUE(tables());
  MetaBuffer buffer(1);
  OptMetaEntry& e = buffer[0];
  std::memcpy(e.name, padded("DIRECT_SQL", 32).data(), 32);
  // With ONCE in every slot, each value the export looks at must go, so the count has to end at 0.
  for (auto& value : e.values) std::memcpy(value, padded("ONCE", 32).data(), 32);
  e.valueCount = 31;  // more than the entry has room for
  // A mark elsewhere in the same entry: moving or clearing values by the stated count of 31 would
  // run past the values and could overwrite it.
  std::memset(e.defaultValue.text, 'K', 32);
  buffer.meta->count = 1;
  ASSERT_EQ(addAllOpts2meta("Engine", lib, ds, buffer.meta.get()), statusOk);
  EXPECT_EQ(e.valueCount, 0);
  EXPECT_EQ(field(e.defaultValue.text), std::string(32, 'K'));
}

// ---- one description request -------------------------------------------------------------

TEST_F(OptionTables, CountCoversBothTablesAndTheExportOnlyLibname) {
  const OptSpec libSpecs[] = {
      {"SERVER", 1, optTypeText, nullptr, nullptr, noText, msg(501), msg(502)},
      {"PORT", 1, optTypeInteger, nullptr, "443", noText, msg(516), msg(517)},
  };
  const OptSpec dsSpecs[] = {
      {"TAGFILTER", 1, optTypeText, nullptr, "*", noText, msg(537), msg(538)},
      {"MEDIAN", 1, optTypeYesNo, nullptr, "No", noText, msg(588), msg(589)},
      {"MEDIAN", 1, optTypeInteger, nullptr, "0", noText, msg(591), msg(592)},
  };
  uint32_t count = 0;
  EXPECT_EQ(describeOptions(describeOptionsCount, &count, "Engine", libSpecs, 2, dsSpecs, 3),
            statusOk);
  // Two from the first list and three from the second; the two MEDIAN rows are counted separately.
  EXPECT_EQ(count, 5u);
  // This test never calls tables(), so describeOptions has to build its tables and drop them again
  // within each request.
  expectNothingLeft();

  MetaBuffer buffer(static_cast<int16_t>(count));
  EXPECT_EQ(describeOptions(describeOptionsExport, buffer.meta.get(), "Engine", libSpecs, 2,
                            dsSpecs, 3), statusOk);
  EXPECT_EQ(buffer.meta->count, 2) << "room to spare: only LIBNAME options are exported";
  EXPECT_EQ(field(buffer[1].name), padded("PORT", 32));
  EXPECT_EQ(buffer[2].name[0], '\0');
  expectNothingLeft();

  // A request code that is neither count nor export.
  EXPECT_EQ(describeOptions(13, &count, "Engine", libSpecs, 2, dsSpecs, 3), statusUnsupported);
  expectNothingLeft();

  MetaBuffer untouched(5);
  // In the order the earlier tests establish, two tables, then the array, then the names, the
  // fourth allocation is the first option's names. The failure comes before anything is written to
  // the host's buffer.
  host.failPoolAlloc(4);
  EXPECT_EQ(describeOptions(describeOptionsExport, untouched.meta.get(), "Engine", libSpecs, 2,
                            dsSpecs, 3), statusOutOfMemory);
  EXPECT_EQ(untouched.meta->count, 0);
  EXPECT_EQ(untouched.meta->descriptionLength, 0u);
  expectNothingLeft();
}

}  // namespace
