// Column descriptions: each table kind -> its host columns (type, length, format, time class,
// row offset), long character layouts, measured lengths, the median pair, the selection
// callback and the bridge columns it drops, a second description, _index and joined variables.
#include <map>

#include "tests/pieng/engine_fixture.h"
#include "zovhost/hosttables.h"

namespace {

// "name type length format t<class> @offset", long values with " long <chars>/<bytes> at <offset>".
std::string render(const NameDesc& d) {
  std::string s = std::string(d.name, d.nameLength) + " " + std::to_string(d.type) + " " + std::to_string(d.length);
  if (d.format) {
    s += " " + std::string(d.format, d.formatNameLength) + std::to_string(d.formatWidth);
    if (d.formatDecimals) s += "." + std::to_string(d.formatDecimals);
  }
  if (d.timeClass) s += " t" + std::to_string(d.timeClass);
  s += " @" + std::to_string(d.rowOffset);
  if (d.type == nameTypeLong)
    s += " long " + std::to_string(d.longMaxChars) + "/" + std::to_string(d.longBytes) + " at " +
         std::to_string(d.longOffset);
  return s;
}

class Columns : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    zov::defineTable(host, "WORK", "TAGS",
                     {{"TAG", zov::charType, 32}, {"SITE", zov::charType, 8, "$8.", "Site"},
                      {"WEIGHT", zov::numType, 8, "BEST12."}},
                     {{std::string("SINUSOID"), std::string("north"), 1.5},
                      {std::string("CDT158"), std::string("south"), 2.0}});
  }
  std::vector<std::string> columns() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < o.map.size(); ++i) out.push_back(render(o.column(i)));
    return out;
  }
  std::map<std::string, std::string> byName() const {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < o.map.size(); ++i)
      out[std::string(o.column(i).name, o.column(i).nameLength)] = render(o.column(i));
    return out;
  }
  uint32_t rowLength() {
    uint32_t n = 0;
    EXPECT_EQ(slot<YveprjeFn>(EngineSlot::yveprje)(&o.record, &n), 0u);
    EXPECT_EQ(o.record.observationLength, n);
    return n;
  }
};

struct LayoutCase {
  std::string name, options;
  bool longCharacters;
  std::vector<std::string> columns;
  uint32_t rowLength;
};

TEST_F(Columns, EachTableKindIsLaidOutInItsRow) {
  const std::string stamp = "DATETIME22.3 t18";
  const LayoutCase cases[] = {
      {"SINUSOID", "", false,
       {"Tag 2 8 $8 @0", "Timestamp 1 8 " + stamp + " @8", "Value 1 8 @16", "Status 2 32 $32 @24",
        "Questionable 1 8 @56", "Annotated 1 8 @64", "Substituted 1 8 @72"},
       80},
      {"CDM158", "hideflags=yes dbmax_text=12", false,
       {"Tag 2 6 $6 @0", "Timestamp 1 8 " + stamp + " @8", "Value 2 12 $12 @16", "Status 2 12 $12 @32"}, 48},
      {"SINUSOID", "hideflags=yes tz=gmt", false,
       {"Tag 2 8 $8 @0", "Timestamp_GMT 1 8 " + stamp + " @8", "Value 1 8 @16", "Status 2 32 $32 @24"}, 56},
      {"SINUSOID", "hideflags=yes", true,
       {"Tag 6 8 $8 @0 long 8/32 at 0", "Timestamp 1 8 " + stamp + " @16", "Value 1 8 @24",
        "Status 6 8 $32 @32 long 32/128 at 33"},
       48},
      {"PICONNECTION", "", false,
       {"Server 2 7 $7 @0", "CollectiveMember 2 8 $8 @8", "MemberRole 2 7 $7 @16", "Host 2 1 $1 @24",
        "Port 1 8 @32", "User 2 1 $1 @40", "ServerVersion 2 14 $14 @48", "ConnectTime 1 8 " + stamp + " @64",
        "PointCount 1 8 @72"},
       80},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name + "(" + c.options + ")");
    ASSERT_EQ(openTable(o, "pi", c.name, c.options), 0u);
    ASSERT_EQ(describe(o, c.longCharacters), 0u);
    EXPECT_EQ(columns(), c.columns);
    EXPECT_EQ(rowLength(), c.rowLength);
    for (size_t i = 0; i < o.map.size(); ++i) {
      const NameDesc& d = o.column(i);
      EXPECT_EQ(o.map[i].rowOffset, d.rowOffset);
      EXPECT_EQ(o.map[i].length, d.type == nameTypeLong ? d.longBytes : d.length);
      EXPECT_EQ(o.map[i].type, d.type);
      EXPECT_TRUE(o.map[i].flags & varMapDescribed);
      EXPECT_EQ(d.columnNumber, i + 1);
    }
    EXPECT_EQ(closeTable(o), 0u);
  }
}

TEST_F(Columns, PointAttributesAreAsLongAsTheLongestValue) {
  ASSERT_EQ(openTable(o, "pi", "PIPOINT"), 0u);
  ASSERT_EQ(describe(o), 0u);
  auto columns = byName();
  EXPECT_EQ(columns["Tag"], "Tag 2 10 $10 @0") << "BA:LEVEL.1";
  EXPECT_EQ(columns["descriptor"].substr(0, 18), "descriptor 2 31 $3") << "12 Hour Sine Wave, uncompressed";
  EXPECT_EQ(columns["exdesc"].substr(0, 11), "exdesc 2 1 ") << "empty everywhere";
  EXPECT_EQ(columns["creationdate"].substr(0, 35), "creationdate 1 8 DATETIME22.3 t18 @");
  auto measured = calls(9);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].asciiCharBytes, 1u);
  EXPECT_EQ(measured[0].maxCharBytes, engine->maxCharBytes);
  EXPECT_EQ(closeTable(o), 0u);

  control->clearCalls();
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(calls(9).size(), 0u) << "value tables are never measured";
}

TEST_F(Columns, MeasuredLengthsStopAt32767) {
  NativePoint p{};
  std::u16string wideText(30000, u'\u00E9');  // two bytes each in UTF-8
  p.name = u"WIDE";
  p.pointType = u"String";
  p.descriptor = wideText.c_str();
  ASSERT_EQ(control->addPoint(&p), 0);
  EXPECT_EQ(deassign("pi"), 0u);
  EXPECT_EQ(slot<YhetermFn>(EngineSlot::yheterm)(engine), 0u);
  host.setSessionEncoding(zov::Encoding::utf8);
  ASSERT_EQ(start(), 0u);
  ASSERT_EQ(assign("pi", ""), 0u);
  ASSERT_EQ(openTable(o, "pi", "PIPOINT", "tagfilter='WIDE'"), 0u);
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(byName()["descriptor"].substr(0, 26), "descriptor 2 32767 $32767 ");
}

TEST_F(Columns, MeasuringFailureIsReported) {
  ASSERT_EQ(openTable(o, "pi", "PICONNECTION"), 0u);
  control->failOperation(9, u"cannot measure", 1);
  EXPECT_EQ(describe(o), statusRowsFailed);
  EXPECT_EQ(issuedCodes(), (std::vector<uint32_t>{0x802010CEu, 0x8020100Au}));
}

struct MedianCase {
  std::string options;
  std::vector<std::string> deselect;
  bool kept;
};

TEST_F(Columns, MedianPairIsKeptOrDroppedTogether) {
  const MedianCase cases[] = {
      {"", {}, false},
      {"median=yes", {}, true},
      {"median=3", {}, true},
      {"median=yes", {"MedianCount"}, false},
      {"median=yes", {"Median"}, false},
  };
  for (const MedianCase& c : cases) {
    SCOPED_TRACE(c.options + (c.deselect.empty() ? "" : " -" + c.deselect[0]));
    ASSERT_EQ(openTable(o, "pi", "PICOMP_SUMMARY", "taglist=work.tags " + c.options), 0u);
    o.deselect = c.deselect;
    ASSERT_EQ(describe(o), 0u);
    ASSERT_EQ(o.map.size(), 17u);
    for (size_t i : {11u, 12u}) {
      EXPECT_EQ(!(o.map[i].flags & varMapUnwanted), c.kept) << i;
      EXPECT_EQ(o.bridgeColumn(i).type, c.kept ? PI_COLUMN_NUMERIC : PI_COLUMN_UNWANTED) << i;
    }
    EXPECT_EQ(o.bridgeColumn(10).type, PI_COLUMN_NUMERIC) << "Average stays";
    EXPECT_EQ(closeTable(o), 0u);
  }
}

TEST_F(Columns, SelectionCallbackDropsBridgeColumnsUnlessItDeclines) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  o.deselect = {"Status"};
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(o.bridgeColumn(3).type, PI_COLUMN_UNWANTED);
  EXPECT_EQ(o.bridgeColumn(2).type, PI_COLUMN_NUMERIC);
  EXPECT_EQ(closeTable(o), 0u);

  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  o.answer = -1;
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(o.bridgeColumn(3).type, PI_COLUMN_STRING) << "a negative answer leaves the column";
}

TEST_F(Columns, SecondDescriptionStartsFromTheBridgesTypes) {
  ASSERT_EQ(openTable(o, "pi", "SINUSOID"), 0u);
  o.deselect = {"Value", "Timestamp"};
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(o.bridgeColumn(2).type, PI_COLUMN_UNWANTED);
  o.deselect = {};
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(render(o.column(2)), "Value 1 8 @16") << "still numeric";
  EXPECT_EQ(render(o.column(1)), "Timestamp 1 8 DATETIME22.3 t18 @8");
  EXPECT_EQ(o.bridgeColumn(2).type, PI_COLUMN_NUMERIC);
  EXPECT_EQ(o.bridgeColumn(1).type, PI_COLUMN_TIMESTAMP);
  EXPECT_EQ(rowLength(), 80u);
}

TEST_F(Columns, IndexAndJoinedVariablesFollowTheBridgeColumns) {
  ASSERT_EQ(openTable(o, "pi", "PICOMP", "taglist=work.tags taglist_join=yes showindex=yes hideflags=yes"), 0u);
  EXPECT_EQ(o.record.variableCount, 7u) << "four bridge columns, _index, SITE, WEIGHT";
  ASSERT_EQ(describe(o), 0u);
  EXPECT_EQ(columns(), (std::vector<std::string>{"Tag 2 8 $8 @0", "Timestamp 1 8 DATETIME22.3 t18 @8",
                                                 "Value 1 8 @16", "Status 2 32 $32 @24", "_index 1 8 @56",
                                                 "SITE 2 8 $8 @64", "WEIGHT 1 8 BEST12 @72"}));
  EXPECT_EQ(std::string(o.column(5).label, o.column(5).labelLength), "Site");
  EXPECT_EQ(o.column(4).plainNumeric, 1u);
  EXPECT_EQ(rowLength(), 80u);
}

// A create open has no column count before the bridge answered: the arrays hold what is
// described, here _index alone.
TEST_F(Columns, ACreateOpenDescribesIntoArraysOfWhatItDescribes) {
  ASSERT_EQ(openTable(o, "pi", "ZOV.NEW", "showindex=yes", openCreate), 0u);
  EXPECT_EQ(o.record.variableCount, 0xFFFFFFFFu);
  ASSERT_EQ(describe(o), 0u);
  ASSERT_NE(o.record.descriptors, nullptr);
  EXPECT_EQ(render(*o.record.descriptors[0]), "_index 1 8 @0");
  EXPECT_EQ(rowLength(), 8u);
  ASSERT_EQ(describe(o), 0u) << "a second description reuses the arrays";
  EXPECT_EQ(render(*o.record.descriptors[0]), "_index 1 8 @0");
}

TEST_F(Columns, TagAndTimestampTheEngineNeedsStayFilledWhenDeselected) {
  ASSERT_EQ(openTable(o, "pi", "PICOMP", "taglist=work.tags taglist_join=yes showindex=yes"), 0u);
  o.deselect = {"Tag", "Timestamp", "Status"};
  ASSERT_EQ(describe(o), 0u);
  EXPECT_TRUE(o.map[0].flags & varMapUnwanted);
  EXPECT_TRUE(o.map[1].flags & varMapUnwanted);
  EXPECT_EQ(o.bridgeColumn(0).type, PI_COLUMN_STRING) << "the join and _index read the tag";
  EXPECT_EQ(o.bridgeColumn(1).type, PI_COLUMN_TIMESTAMP) << "_index reads the time";
  EXPECT_EQ(o.bridgeColumn(3).type, PI_COLUMN_UNWANTED);
}

}  // namespace
