// The read-only bridge's refusals and point operations through its vector: the exact texts,
// what each returns, that nothing but GET reaches the server, and that the local request of
// DeleteTag, RenameTag and TagExists leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "piweb/bridge.h"
#include "tests/piweb/request_fixture.h"

namespace {

// OURS carries the point source "vantrel" and THEIRS carries none, which is what separates "does
// not support" from "was not created by ZOV" in the expected texts. The two TWIN points let one
// mask match more than one point.
const std::string points =
    R"({"name": "OURS", "attributes": {"pointsource": "vantrel"}},
       {"name": "THEIRS"}, {"name": "TWIN1"}, {"name": "TWIN2"})";

class RefusalsTest : public RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    simulator(plant(points), simulatorClock);
    ASSERT_NE(connect(), nullptr) << statusText();
    // Taken after the connect so that sent() leaves out the connect's own requests. Tests that
    // call the vector directly rely on this mark; open() moves it forward on each call, so after
    // several opens sent() covers only the last one.
    connectRequests = requests().size();
  }
  void TearDown() override {
    // Runs before the base TearDown, because the connection is still needed for the check of
    // currentRequest below. The batch path is exempt from the GET rule as its requests are sent by
    // POST.
    for (const auto& r : sent())
      EXPECT_TRUE(r.method == "GET" || r.path == "/piwebapi/batch")
          << r.method << " " << r.path << ": nothing is ever written";
    EXPECT_EQ(static_cast<PIWebConnection*>(connection)->currentRequest, nullptr)
        << "no request outlives its operation";
    RequestFixture::TearDown();
  }
  std::string refusal(const std::string& what) const {
    return "Vantrel does not support " + what + " using PI Web API.";
  }
};

TEST_F(RefusalsTest, WriteSideOperationsAreRefused) {
  PIRequest r{};
  r.connection = connection;
  r.columnCount = 7;
  // The '#' fill shows whether the bridge wrote a text at all, and the final 0 keeps narrowText
  // inside the buffer if it did not.
  std::vector<char16_t> s(bridgeStatusUnits, u'#');
  s.back() = 0;
  vector->WriteToPIRequest(&r, s.data());
  EXPECT_EQ(narrowText(s.data()), refusal("writing"));
  EXPECT_EQ(r.columnCount, 7u) << "the request is not touched";

  vector->SetTagDescriptor(&r, u"new text", s.data());
  EXPECT_EQ(narrowText(s.data()), refusal("changing a tag descriptor"));

  const double t = vector->PITimeToZOVTime(u"*-1d", s.data());
  EXPECT_EQ(narrowText(s.data()), refusal("PITimeToZOVTime"));
  // The exponent bits are all ones and the fraction is not zero, so this is a NaN. It equals
  // nothing, itself included, hence the comparison of bits.
  EXPECT_EQ(std::bit_cast<uint64_t>(t), 0xFFFFD10000000000ull);

  std::vector<char16_t> out(timeTextUnits, u'#');
  EXPECT_EQ(vector->ZOVTimeToPITime(0.0, out.data(), timeTextUnits, s.data()), 0);
  EXPECT_EQ(narrowText(s.data()), refusal("ZOVTimeToPITime"));
  EXPECT_EQ(out[0], u'#') << "out is left untouched";
  EXPECT_TRUE(sent().empty()) << "refusals never reach the network";
}

TEST_F(RefusalsTest, WriteOpensEndWithTheOwnershipMessage) {
  struct Case {
    uint32_t op;
    uint32_t flags;
    std::u16string tag;
    std::string message;
  } cases[] = {
      {CREATE_TAG, 0, u"NEWONE", refusal("tag creation")},
      {CREATE_TAG, 0, u"theirs",
       "PI Point \\\\PISRV01\\theirs already exists. New PI Point not created."},
      {WRITE_VALUES, 0, u"OURS", refusal("tag append")},
      {WRITE_VALUES, 0, u"THEIRS",
       "PI Point \\\\PISRV01\\THEIRS was not created by ZOV and cannot be updated."},
      {WRITE_VALUES, 0, u"NEWONE", "PI Point not found '\\\\PISRV01\\NEWONE'."},
      {LIST_POINTS, REQ_DELETE_ALL, u"", refusal("PROC DATASETS KILL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A refused open leaves request.connection null, so the fixture does not mark it opened and
    // the next close() frees nothing.
    EXPECT_FALSE(open({.op = c.op, .flags = c.flags, .tag = c.tag}));
    EXPECT_EQ(statusText(), c.message);
    EXPECT_EQ(request.connection, nullptr) << "released with its message kept";
  }
}

TEST_F(RefusalsTest, PointOperationsOnOursTheirsAndMissingPoints) {
  struct Case {
    const char* operation;
    std::u16string tag;
    std::string message;
  } cases[] = {
      {"delete", u"NEWONE", ""},  // a missing point counts as deleted
      {"delete", u"OURS", refusal("tag delete")},
      {"delete", u"THEIRS",
       "PI Point \\\\PISRV01\\THEIRS was not created by ZOV and cannot be deleted."},
      {"rename", u"NEWONE", "PI Point not found '\\\\PISRV01\\NEWONE'."},
      {"rename", u"OURS", refusal("tag rename")},
      {"rename", u"THEIRS",
       "PI Point \\\\PISRV01\\THEIRS was not created by ZOV and cannot be renamed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + narrowText(c.tag.c_str()));
    // The missing point's delete expects an empty status, which this fill proves the bridge writes
    // itself: an untouched buffer would read as a run of '#'.
    status.assign(bridgeStatusUnits, u'#');
    status.back() = 0;
    if (std::string(c.operation) == "delete")
      vector->DeleteTag(connection, c.tag.c_str(), status.data());
    else
      vector->RenameTag(connection, c.tag.c_str(), u"RENAMED", status.data());
    EXPECT_EQ(statusText(), c.message);
  }
  // The new name appears in no request target, so a rename is settled from the old name alone.
  for (const auto& r : sent()) EXPECT_EQ(r.target.find("RENAMED"), std::string::npos);
}

TEST_F(RefusalsTest, TagExistsOnlyForExactlyOnePoint) {
  // Case does not matter, and a mask counts by its matches: TWIN* finds two points and gives 0,
  // TWIN1* finds one and gives 1.
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"THEIRS", 1}, {u"theirs", 1}, {u"NEWONE", 0}, {u"TWIN*", 0}, {u"TWIN1*", 1}};
  for (const auto& [tag, exists] : cases) {
    SCOPED_TRACE(narrowText(tag.c_str()));
    EXPECT_EQ(vector->TagExists(connection, tag.c_str()), exists);
  }
  EXPECT_EQ(vector->TagExists(nullptr, u"THEIRS"), 0);
}

}  // namespace
