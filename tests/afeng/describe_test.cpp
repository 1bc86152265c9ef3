// The options metadata of the PIAF engine: counted, exported, refused; it needs no bridge.
#include <memory>

#include "tests/afeng/engine_fixture.h"

namespace {

// Asks the engine for its option metadata through the DescribeEngineOptions slot and checks what
// it writes back. The kind passed to describe decides what the untyped output pointer must be: a
// uint32_t for the count, an OptMeta with caller-owned entries for the export. Exported names and
// texts are blank-padded to a fixed width, so they are trimmed here before they are compared.
std::string field(const char* text, size_t width) {
  std::string s(text, width);
  // For an all-blank field the search returns npos, and adding 1 wraps to 0, which gives an empty
  // string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class AFDescribe : public AFEngineFixture {
 protected:
  void SetUp() override {
    AFEngineFixture::SetUp();
    ASSERT_EQ(start(engineStartNoBridge), statusOk);
  }
  StatusCode describe(int32_t kind, void* out) {
    return slot<DescribeEngineOptionsFn>(EngineSlot::DescribeEngineOptions)(nullptr, nullptr, kind, out);
  }
};

TEST_F(AFDescribe, CountsBothTables) {
  uint32_t count = 0;
  EXPECT_EQ(describe(describeOptionsCount, &count), statusOk);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(host.livePools(), 1u) << "the definition tables live for the call only";
}

TEST_F(AFDescribe, ExportsTheLibnameOptions) {
  auto meta = std::make_unique<OptMeta>();
  std::vector<OptMetaEntry> entries(40);
  // The caller supplies the entry array and states its room; 40 is ample for the 12 entries
  // expected back.
  meta->capacity = static_cast<int16_t>(entries.size());
  meta->entries = entries.data();
  ASSERT_EQ(describe(describeOptionsExport, meta.get()), statusOk);
  ASSERT_EQ(meta->count, 12);
  EXPECT_EQ(std::string(meta->description, meta->descriptionLength), "Vantrel to the PI System Asset Framework");
  std::vector<std::string> names;
  for (int i = 0; i < meta->count; ++i) names.push_back(field(entries[i].name, 32));
  EXPECT_EQ(names, (std::vector<std::string>{"SERVER", "DATABASE", "DOMAIN", "USERNAME", "PASSWORD", "HOST", "PORT",
                                             "DBPROMPT", "DEFER", "HIDEOPTVARS", "DBMAX_TEXT", "TIMEZONE"}));
  EXPECT_EQ(entries[1].aliasCount, 2);
  EXPECT_EQ(field(entries[1].aliases[1], 32), "SCHEMA");
  EXPECT_EQ(entries[0].firstNumber, 595u);
  EXPECT_EQ(entries[11].secondNumber, 629u);
  EXPECT_EQ(entries[4].flags & optMetaSecret, optMetaSecret) << "PASSWORD is secret";
  EXPECT_EQ(entries[3].flags & optMetaSecret, 0u);
  EXPECT_EQ(entries[6].defaultPresent, 1);
  EXPECT_EQ(entries[6].defaultValue.number, 443.0) << "PORT's default as a number";
  EXPECT_EQ(entries[10].defaultValue.number, 256.0) << "DBMAX_TEXT's";
  EXPECT_EQ(field(entries[11].defaultValue.text, 32), "Local");
}

TEST_F(AFDescribe, OtherKindsAreRefused) {
  uint32_t count = 99;
  for (int32_t kind : {13, 10, 0}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(describe(kind, &count), statusUnsupported);
  }
  // A refused kind must leave the output as it was, hence the start value of 99.
  EXPECT_EQ(count, 99u);
}

}  // namespace
