// Column descriptors and the session queries: the running procedure (also when a record on
// the way to it is missing) and whether long names are allowed.
#include <gtest/gtest.h>

#include <cstring>

#include "support/session.h"
#include "tests/common/host_fixture.h"

namespace {

using Session = HostFixture;

// The lengths are derived from the texts and leave out the terminator: "Timestamp" gives 9 and
// "DATETIME" gives 8. An absent label stays a null pointer with length 0 rather than becoming an
// empty string.
TEST(NameDescs, FillSetsEveryFieldAndKeepsAbsentTexts) {
  NameDesc d{};
  fillNameDesc(&d, "Timestamp", nullptr, 2, 8, nameTypeNumeric, 18, 8, "DATETIME", 22, 3, 0,
               "DATETIME", 22, 3);
  EXPECT_EQ(std::memcmp(d.eyecatcher, "NAME", 4), 0);
  EXPECT_EQ(d.nameLength, 9);
  EXPECT_EQ(d.label, nullptr);
  EXPECT_EQ(d.labelLength, 0);
  EXPECT_EQ(d.columnNumber, 2u);
  EXPECT_EQ(d.rowOffset, 8u);
  EXPECT_EQ(d.timeClass, 18);
  EXPECT_EQ(d.formatNameLength, 8);
  EXPECT_EQ(d.formatWidth, 22);
  EXPECT_EQ(d.informatDecimals, 3);
}

// The area counter carries over from one call to the next, so the order of the calls decides the
// offsets. Each long value takes four bytes per character plus one: 10 characters take 41 bytes,
// 20 take 81, and the area ends at 122.
TEST(NameDescs, LongValueLayout) {
  NameDesc first{}, second{};
  first.rowOffset = 16;
  uint32_t area = 0;
  layoutNameDesc(&first, 10, &area);
  layoutNameDesc(&second, 20, &area);
  EXPECT_EQ(first.longOffset, 0u);
  EXPECT_EQ(second.longOffset, 41u);
  EXPECT_EQ(area, 122u);
  EXPECT_EQ(first.length, 8u);
  EXPECT_EQ(first.longKind, 4);
  // The row offset 16 plus the length 8 gives 24.
  EXPECT_EQ(first.longSlotOffset, 24u);
  EXPECT_EQ(first.longBytes, 40u);

  NameDesc kept{};
  kept.longMaxChars = 7;
  layoutNameDesc(&kept, -1, nullptr);
  EXPECT_EQ(kept.longMaxChars, 7u) << "a negative count keeps the old one";
}

TEST_F(Session, RunningProcedure) {
  // Names are compared blank-padded to eight characters, and with no procedure set the answer is
  // 0.
  EXPECT_EQ(isCurrentProc("COPY    "), 0);
  host.setProcedure("COPY");
  EXPECT_EQ(isCurrentProc("COPY    "), 1);
  EXPECT_EQ(isCurrentProc("METALIB "), 0);
  EXPECT_EQ(datasetsProcFlag(), 0u);

  host.setProcedure("DATASETS", procFlagDeleteAll);
  EXPECT_EQ(datasetsProcFlag(), 1u);
  // The procedure name alone is not enough; a flag byte without the delete-all bit must give 0.
  host.setProcedure("DATASETS", 0x04);
  EXPECT_EQ(datasetsProcFlag(), 0u);

  host.setNoTask(true);
  EXPECT_EQ(isCurrentProc("DATASETS"), 0);
  host.setNoTask(false);
  host.setProcedure("DATASETS", procFlagDeleteAll);
  EXPECT_EQ(datasetsProcFlag(), 1u);
}

// Cuts the chain from the task to the procedure at each of its hops in turn.
TEST_F(Session, MissingRecordOnTheWayIsNoProcedure) {
  const size_t hops[] = {taskProcChainOffset, procChainSecondOffset, procChainRecordOffset,
                         procRecordDescriptorOffset};
  for (size_t cut = 0; cut < 4; ++cut) {
    // Rebuilds the whole chain, since the previous pass left a null link that the walk below would
    // otherwise follow.
    host.setProcedure("DATASETS", procFlagDeleteAll);
    auto* record = static_cast<uint8_t*>(host.context()->words[ctxCurrentTask]);
    // Follows the links before the cut: with cut 2 it loads two pointers, then the third is
    // zeroed.
    for (size_t hop = 0; hop < cut; ++hop) std::memcpy(&record, record + hops[hop], sizeof record);
    std::memset(record + hops[cut], 0, sizeof(void*));
    EXPECT_EQ(datasetsProcFlag(), 0u) << "cut at hop " << cut;
    EXPECT_EQ(isCurrentProc("DATASETS"), 0);
  }
}

TEST_F(Session, LongNamesAllowed) {
  struct Case { const char* memname; const char* varname; int expected; };
  // Either option suffices, in any letter case shown, but "EXTEND" and "LONGER" must not pass as
  // near matches.
  const std::vector<Case> cases = {
      {nullptr, nullptr, 0},      {"extendlong", nullptr, 1}, {"EXTENDLONG", "V7", 1},
      {"COMPAT", "AnyLong", 1},   {nullptr, "LONG", 1},       {nullptr, "V7", 0},
      {"EXTEND", "LONGER", 0},
  };
  for (const auto& c : cases) {
    // A null entry means the option is unset, so values from the previous case must go first.
    host.clearHostOptions();
    if (c.memname) host.setHostOption("VALIDMEMNAME", c.memname);
    if (c.varname) host.setHostOption("VALIDVARNAME", c.varname);
    EXPECT_EQ(longNamesAllowed(), c.expected)
        << (c.memname ? c.memname : "-") << " " << (c.varname ? c.varname : "-");
  }
}

}  // namespace
