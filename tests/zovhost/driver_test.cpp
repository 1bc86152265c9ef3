// The engine driver of the stand-in host against the real zovpeng module and the stand-in
// native bridge: the host's order of calls, the records it builds, the codes it issues, and
// nothing left behind once the engine is ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/engine.h"
#include "nativebridge/control.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

namespace {

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    host.unsetEnv("ZOV_PI_WEB_API");
    ASSERT_EQ(host.loadModule("zovpinat", 5, &bridge), 0u);
    void* symbol = nullptr;
    ASSERT_EQ(host.findSymbol(bridge, zovpinatControlSymbol, &symbol), 0u);
    control = reinterpret_cast<ZovpinatControlFn>(symbol)();
    control->reset();
  }
  void TearDown() override {
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    host.unloadModule(bridge);
  }
  bool issued(uint32_t code) const {
    return std::any_of(host.issued().begin(), host.issued().end(), [&](const auto& s) { return s.code == code; });
  }

  zov::Host host;
  void* bridge = nullptr;
  const ZovpinatControl* control = nullptr;
};

TEST_F(Driver, AssignListCheckAndEnd) {
  {
    zov::EngineDriver pi(host);
    ASSERT_EQ(pi.start("zovpeng"), 0u);
    std::string shown;
    ASSERT_EQ(pi.assign("x", "PISRV01", "", &shown), 0u);
    EXPECT_EQ(shown, "PISRV01");
    EXPECT_EQ(pi.assigned(), std::vector<std::string>{"x"});

    zov::Listing listing;
    ASSERT_EQ(pi.listDirectory("x", &listing), 0u);
    EXPECT_EQ(listing.labels, (std::vector<std::string>{"Data Type", "Point Class", "Tag"}));
    ASSERT_EQ(listing.members.size(), 6u);
    EXPECT_EQ(listing.members[4].name, "TAG_00000001_USE_TAGLIST_OPTION");
    EXPECT_EQ(listing.members[4].type, "DATA    ");
    EXPECT_EQ(listing.members[4].attributes, (std::vector<std::string>{"Float64", "base", "BA:TEMP.1"}));
    EXPECT_EQ(control->liveRequests(), 0) << "the listing was closed";

    EXPECT_EQ(pi.exists("x", "SINUSOID"), 0u);
    EXPECT_EQ(pi.exists("x", "NOSUCH"), statusMemberNotFound);
    EXPECT_FALSE(issued(statusMemberNotFound)) << "an answer, not a failure";
    EXPECT_EQ(pi.rename("x", "CDT158", "CDT159"), 0u);
    EXPECT_EQ(pi.exists("x", "CDT159"), 0u);
    EXPECT_EQ(pi.remove("x", "CDT159"), 0u);
    EXPECT_EQ(pi.exists("x", "CDT159"), statusMemberNotFound);
    // The driver's destructor deassigns and terminates.
  }
  EXPECT_EQ(host.livePools(), 0u);
  EXPECT_EQ(host.liveModules(), 1u) << "only the test's own handle of the bridge";
  EXPECT_EQ(control->liveConnections(), 0);
}

TEST_F(Driver, FailuresAreIssuedAsTheHostIssuesThem) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng"), 0u);
  std::string shown;
  EXPECT_EQ(pi.assign("x", "", "bogus=1", &shown), statusAssignFailed);
  EXPECT_TRUE(issued(0x80201015u));
  EXPECT_EQ(host.issued().back().code, statusAssignFailed);
  EXPECT_TRUE(pi.assigned().empty());
  EXPECT_EQ(host.livePools(), 1u) << "the engine's pool only";

  // A statement whose option the parser refuses still leaves no option list behind.
  std::string clause = "taglist=t(";
  for (int i = 0; i < 1000; ++i) clause += "'abcd' ";
  clause += ")";
  EXPECT_EQ(pi.assign("x", "", clause, &shown), 0x80201018u);
  EXPECT_EQ(host.livePools(), 1u);

  zov::Listing listing;
  EXPECT_EQ(pi.listDirectory("x", &listing), statusNotEngineLibrary);
  EXPECT_EQ(pi.terminate(), 0u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, StartWithoutBridge) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng", false), 0u);
  EXPECT_TRUE(control->callCount() == 0);
  std::string shown;
  EXPECT_EQ(pi.assign("x", "PISRV01", "", &shown), statusAssignFailed);
  EXPECT_TRUE(issued(0x80201011u));
  EXPECT_EQ(pi.terminate(), 0u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, FailedStartIsIssuedAndUnloads) {
  control->emptyWords(1u << 7);
  zov::EngineDriver pi(host);
  EXPECT_EQ(pi.start("zovpeng"), 0x80201004u);
  EXPECT_FALSE(pi.started());
  ASSERT_FALSE(host.issued().empty());
  EXPECT_EQ(host.issued().back().text, "The bridge module zovpinat could not be bound.");
  EXPECT_EQ(host.liveModules(), 1u);
  EXPECT_EQ(host.livePools(), 0u);
}

TEST_F(Driver, MemberRequestsCarryLongNames) {
  zov::EngineDriver pi(host);
  ASSERT_EQ(pi.start("zovpeng"), 0u);
  MemberRequest request;
  std::string name(40, 'L');
  pi.fillMemberRequest("x", name, &request);
  EXPECT_EQ(request.memberNameLength, 32);
  EXPECT_EQ(request.longNameLength, 40);
  EXPECT_EQ(request.longName, name.data());
  EXPECT_EQ(request.flags & memberHasLongName, memberHasLongName);
  EXPECT_EQ(std::string(request.librefName, 8), "x       ");
  EXPECT_EQ(request.librefId, host.defineLibrary("x")->identity);
  pi.fillMemberRequest("x", "SHORT", &request);
  EXPECT_EQ(request.flags & memberHasLongName, 0);
  EXPECT_EQ(std::string(request.memberName, 32), "SHORT" + std::string(27, ' '));
}

}  // namespace
