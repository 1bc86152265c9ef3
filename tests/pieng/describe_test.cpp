// The options metadata of the PISYSTEM engine: counted, exported, refused; it needs no bridge.
#include <memory>

#include "tests/pieng/engine_fixture.h"

namespace {

// Reads exactly width bytes, so the field needs no terminator, and cuts the trailing blanks: "UTC"
// in 32 bytes gives 3 characters. For an all-blank field the search returns npos, and npos + 1
// wraps to 0, giving an empty string.
std::string field(const char* text, size_t width) {
  std::string s(text, width);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The engine is started without a bridge, which is all these queries need.
class DescribeOptions : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(start(engineStartNoBridge), statusOk);
  }
  // What out points to depends on kind: a uint32_t for the count, an OptMeta for the export.
  StatusCode describe(int32_t kind, void* out) {
    return slot<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions)(nullptr, nullptr, kind, out);
  }
};

TEST_F(DescribeOptions, CountsBothTables) {
  uint32_t count = 0;
  EXPECT_EQ(describe(describeOptionsCount, &count), statusOk);
  // More than the 13 exported below, since the export covers the libname options only.
  EXPECT_EQ(count, 35u);
  EXPECT_EQ(host.livePools(), 1u) << "the definition tables live for the call only";
}

TEST_F(DescribeOptions, ExportsTheLibnameOptions) {
  auto meta = std::make_unique<OptMeta>();
  // The caller owns the entry array and states its room in capacity; 40 is ample for 13. The
  // vector must not grow after data() is taken.
  std::vector<OptMetaEntry> entries(40);
  meta->capacity = static_cast<int16_t>(entries.size());
  meta->entries = entries.data();
  ASSERT_EQ(describe(describeOptionsExport, meta.get()), statusOk);
  ASSERT_EQ(meta->count, 13);
  EXPECT_EQ(std::string(meta->description, meta->descriptionLength), "Vantrel to the PI System");

  std::vector<std::string> names;
  for (int i = 0; i < meta->count; ++i) names.push_back(field(entries[i].name, 32));
  EXPECT_EQ(names, (std::vector<std::string>{"SERVER", "COLLECTIVE_MEMBER", "DOMAIN", "USERNAME", "PASSWORD",
                                             "HOST", "PORT", "DBPROMPT", "DEFER", "HIDEFLAGS", "DBMAX_TEXT",
                                             "PROC_DATASETS_TAGFILTER", "TIMEZONE"}));
  const OptMetaEntry& server = entries[0];
  const OptMetaEntry& member = entries[1];
  EXPECT_EQ(server.aliasCount, 2);
  EXPECT_EQ(field(server.aliases[1], 32), "DATASRC");
  EXPECT_EQ(member.firstNumber, server.firstNumber) << "COLLECTIVE_MEMBER shares SERVER's messages";
  EXPECT_EQ(member.secondNumber, server.secondNumber);
  EXPECT_EQ(server.firstCatalog, engineCatalog);
  EXPECT_EQ(server.firstNumber, 502u);
  // COLLECTIVE_MEMBER lies between the two but uses up no numbers, so the step from 502 to 505 is
  // SERVER's alone.
  EXPECT_EQ(entries[2].firstNumber, 505u) << "DOMAIN takes the numbers after SERVER's";

  EXPECT_EQ(entries[4].flags & optMetaSecret, optMetaSecret) << "PASSWORD is secret";
  EXPECT_EQ(entries[3].flags & optMetaSecret, 0u);
  // One secret option is enough to mark the whole table, so a reader need not search the entries.
  EXPECT_EQ(meta->flags & optMetaHasSecret, optMetaHasSecret);

  EXPECT_EQ(entries[6].defaultPresent, 1);
  // Numeric defaults are read from number, text defaults from text.
  EXPECT_EQ(entries[6].defaultValue.number, 443.0) << "PORT's default as a number";
  EXPECT_EQ(entries[10].defaultValue.number, 32.0) << "DBMAX_TEXT's";
  EXPECT_EQ(entries[12].valueCount, 3);
  EXPECT_EQ(field(entries[12].values[2], 32), "UTC");
  EXPECT_EQ(field(entries[12].defaultValue.text, 32), "Local");
}

TEST_F(DescribeOptions, OtherKindsAreRefused) {
  // A value no query would give: it must still be there after every refused kind.
  uint32_t count = 99;
  for (int32_t kind : {13, 10, 0, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(describe(kind, &count), statusUnsupported);
  }
  EXPECT_EQ(count, 99u);
}

}  // namespace
