// The PI points behind AF attributes: point paths of configuration strings, the order of a
// point list, and against the simulator the distinct points of an element (one per point,
// whatever its attributes' configuration strings say), the point one attribute resolves to,
// and failed requests that leave no list behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "afweb/points.h"
#include "frame/hostcall.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/web.h"
#include "tests/afweb/af_sim_fixture.h"

namespace {


// An id runs from a question mark to the next backslash or to the end. In
// \\srv?a1b2\Tank01.Level?1234 the server loses ?a1b2 and the point loses ?1234, which leaves
// \\srv\Tank01.Level. A string that does not begin with two backslashes, or whose plug-in is not
// PI Point in whatever case, is passed through unchanged, and a null string gives an empty one.
TEST(PointPathOfConfig, DropsTheIdsOfAPIPointReferenceOnly) {
  struct Case {
    const char16_t* config;
    const char16_t* plugIn;
    const char* path;
  } cases[] = {
      {u"\\\\srv?a1b2\\Tank01.Level?1234", u"PI Point", "\\\\srv\\Tank01.Level"},
      {u"\\\\srv\\Tank01.Level?1234", u"PI Point", "\\\\srv\\Tank01.Level"},
      {u"\\\\srv\\Tank01.Level", u"pi point", "\\\\srv\\Tank01.Level"},
      {u"\\\\srv?a1b2\\Tank01.Level", u"PI Point", "\\\\srv\\Tank01.Level"},
      {u"\\\\srv?a1b2", u"PI Point", "\\\\srv"},
      {u"\\\\%Server%\\%Element%.%Attribute%", u"PI Point", "\\\\%Server%\\%Element%.%Attribute%"},
      {u"Tank01.Level?1234", u"PI Point", "Tank01.Level?1234"},
      {u"\\\\srv\\Tank01.Level?1234", u"Formula", "\\\\srv\\Tank01.Level?1234"},
      {u"A=Level;[A*2]", nullptr, "A=Level;[A*2]"},
      {u"", u"PI Point", ""},
      {nullptr, u"PI Point", ""},
  };
  for (const Case& c : cases) {
    // The length passed below counts units without the terminator, hence the one extra unit here.
    char16_t out[restUrlUnits + 1];
    // A mark that must disappear: for the empty and null strings it proves that the function wrote
    // a terminator and did not leave the buffer as it was.
    out[0] = u'#';
    pointPathOfConfig(c.config, c.plugIn, out, restUrlUnits);
    EXPECT_EQ(narrowText(out), c.path) << narrowText(c.config);
  }
  // A path longer than the room is cut, still terminated.
  char16_t small[8];
  // Room for 7 units and the terminator: \\serve is exactly 7 units, so the cut falls inside the
  // server name.
  pointPathOfConfig(u"\\\\server?id\\Tank01.Level?1", u"PI Point", small, 7);
  EXPECT_EQ(narrowText(small), "\\\\serve");
  // The dropped ?id takes up no room: the 7 units are \\srv\T, so the cut is counted on the units
  // written, not on those read.
  pointPathOfConfig(u"\\\\srv?id\\Tank01.Level?1", u"PI Point", small, 7);
  EXPECT_EQ(narrowText(small), "\\\\srv\\T");
}

TEST(ComparePointName, NamelessFirstThenNamesIgnoringCase) {
  char16_t a[] = u"Tank1.Level", b[] = u"tank1.level", c[] = u"Line1.Speed";
  // The record points at the caller's array and does not copy it, so the arrays above must outlive
  // the records. The other fields are zeroed.
  auto named = [](char16_t* name) {
    AFPIPointRecord p{};
    p.name = name;
    return p;
  };
  const AFPIPointRecord none{}, tank = named(a), tankLower = named(b), line = named(c);
  EXPECT_EQ(ComparePointName(&none, &none), 0);
  EXPECT_LT(ComparePointName(&none, &line), 0);
  EXPECT_GT(ComparePointName(&line, &none), 0);
  EXPECT_LT(ComparePointName(&line, &tank), 0);
  EXPECT_GT(ComparePointName(&tank, &line), 0);
  // Names alike but for case are ordered, not equal, so that a sort is stable in its answer.
  EXPECT_NE(ComparePointName(&tank, &tankLower), 0);
  // Swapping the arguments must exactly negate the answer; a sort given two contradictory answers
  // for one pair has no defined order to produce.
  EXPECT_EQ(ComparePointName(&tank, &tankLower), -ComparePointName(&tankLower, &tank));
}

// Pump1: two attributes on one point in other case, two points behind one unresolved
// configuration string, a point attribute whose point is gone, a formula and a static value.
const std::string pumpScenario = R"({
  "auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "dataServers": [{"name": "PISRV01.plant.local", "points": [
    {"name": "Tank1.Level", "pointType": "Float64", "pointClass": "classic"},
    {"name": "Line1.Speed", "pointType": "Int16"},
    {"name": "Line1.Count", "pointType": "Int32"}]}],
  "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant", "elements": [
    {"name": "Pump1", "attributes": [
      {"name": "Level", "point": "\\\\PISRV01.plant.local\\Tank1.Level"},
      {"name": "Level Copy", "point": "\\\\PISRV01.plant.local\\Tank1.Level",
       "configString": "\\\\pisrv01.plant.local\\TANK1.LEVEL"},
      {"name": "Speed", "point": "\\\\PISRV01.plant.local\\Line1.Speed",
       "configString": "\\\\%Server%\\%Element%.%Attribute%",
       "attributes": [{"name": "Count", "point": "\\\\PISRV01.plant.local\\Line1.Count",
                       "configString": "\\\\%Server%\\%Element%.%Attribute%"}]},
      {"name": "Flow", "point": "\\\\PISRV01.plant.local\\NoSuch"},
      {"name": "Scaled", "formula": {"input": "Level", "scale": 2}},
      {"name": "Model", "value": "CP-200"}]},
    {"name": "Empty"}]}]}]})";

// Holds the one list a test builds and releases it at the end. A test that builds a second list
// has to release the first itself, since the member keeps a single pointer.
class PointListTest : public AFSimFixture {
 protected:
  void TearDown() override {
    // Runs while the connection still exists, because the release goes through it. The list may be
    // null here: the tests that resolve single attributes do not build one.
    releasePIPointList(&connection, &list);
    AFSimFixture::TearDown();
  }
  void start(const std::string& faults = "") { AFSimFixture::start(pumpScenario, faults); }
  JsonNode* attribute(const std::u16string& name) {
    return AFSimFixture::attribute(u"\\\\AFSRV01\\Plant\\Pump1", name);
  }
  // One text per point: name, path, class and type. A null list gives no entries, just as an empty
  // one does, so tests that must tell the two apart look at the pointer.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (int32_t i = 0; list && i < list->count; ++i) {
      const AFPIPointRecord& p = list->items[i];
      out.push_back(narrowText(p.name) + " " + narrowText(p.path) + " " +
                    narrowText(p.pointClass) + " " + narrowText(p.pointType));
    }
    return out;
  }

  AFPIPointList* list = nullptr;
};

TEST_F(PointListTest, OneEntryPerPointSortedByName) {
  start();
  const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
  // Taken after the element's WebId was looked up, so that the log entry at this index is the
  // first attribute page and not a request of the lookup.
  const size_t before = requestsLogged();
  // Pump1 has seven attributes with the child Count, so a page size of 2 forces the walk over
  // several pages. Four of them have a point, and two of those share Tank1.Level, which leaves
  // three entries. Its path is spelled as Level has it, not as in Level Copy's configuration
  // string.
  ASSERT_EQ(pointListOfElement(&connection, pump.c_str(), nullptr, linkPaging(2), &list, status),
            0u)
      << narrowText(status);
  // Level and Level Copy are one point; Speed and Count are two, though their configuration
  // strings read alike.
  EXPECT_EQ(entries(), (std::vector<std::string>{
                           "Line1.Count \\\\%Server%\\%Element%.%Attribute% classic Int32",
                           "Line1.Speed \\\\%Server%\\%Element%.%Attribute% classic Int16",
                           "Tank1.Level \\\\PISRV01.plant.local\\Tank1.Level classic Float64"}));
  for (int32_t i = 0; i < list->count; ++i) {
    EXPECT_TRUE(isWebIdText(list->items[i].webId));
    EXPECT_GT(list->items[i].id, 0);
  }
  // Attribute pages of 2 (a child attribute included), then one point request per attribute
  // that has a point link: Flow's point is gone and has none.
  const auto log = sim->requestLog();
  std::vector<std::string> paths;
  // The first 19 units are exactly the length of /piwebapi/points/F1, so requests for a point by
  // WebId become equal texts that can be counted, whichever point they name.
  for (size_t i = before; i < log.size(); ++i) paths.push_back(log[i].path.substr(0, 19));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/piwebapi/points/F1"), 4);
  EXPECT_EQ(queryOf(log[before]), "searchFullHierarchy=true&maxCount=2");
}

TEST_F(PointListTest, TheNameFilterIsSentAndAnElementWithoutPointsGivesAnEmptyList) {
  start();
  const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
  // The filter matches Level and Level Copy, which lie on the same point, so two attributes give
  // one entry.
  ASSERT_EQ(pointListOfElement(&connection, pump.c_str(), u"Level*", linkPaging(1000), &list,
                             status), 0u) << narrowText(status);
  EXPECT_EQ(entries().size(), 1u);
  const auto log = sim->requestLog();
  const auto walk = std::find_if(log.begin(), log.end(), [](const piwebsim::LoggedRequest& r) {
    return r.path.ends_with("/attributes");
  });
  ASSERT_NE(walk, log.end());
  EXPECT_EQ(queryOf(*walk), "searchFullHierarchy=true&nameFilter=Level*&maxCount=1000");
  // The second build below stores its list in the same pointer, so the first one has to be
  // released before its address is lost.
  releasePIPointList(&connection, &list);

  const std::u16string empty = elementWebId(u"\\\\AFSRV01\\Plant\\Empty");
  ASSERT_EQ(pointListOfElement(&connection, empty.c_str(), nullptr, linkPaging(1000), &list,
                             status), 0u) << narrowText(status);
  // An element without points succeeds with a list of count 0. A null pointer is what a failed
  // build leaves, so the two outcomes stay distinct.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
}

// The faults strike at different depths: before anything was read, after a first page of two
// attributes, and at one point's own request. In the later cases there is already something to
// release.
TEST_F(PointListTest, AFailedRequestEndsTheBuildWithItsTextAndNoList) {
  struct Case {
    const char* name;
    std::string faults;
  } cases[] = {
      {"attribute page", R"([{"path": "/piwebapi/elements/{webId}/attributes", "kind": "error",
                             "status": 500, "errors": ["Attributes unavailable."]}])"},
      {"second page", R"([{"path": "/piwebapi/elements/{webId}/attributes",
                          "query": {"startIndex": "2"}, "kind": "error", "status": 500,
                          "errors": ["Attributes unavailable."]}])"},
      {"point", R"([{"path": "/piwebapi/points/{webId}", "point": "Line1.Speed",
                   "kind": "error", "status": 500, "errors": ["Point unavailable."]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.faults);
    const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
    // Counted once the simulator is connected, so that an equal count afterwards shows the
    // abandoned build gave back what it had taken.
    const size_t pools = host.liveKernelPools();
    EXPECT_NE(pointListOfElement(&connection, pump.c_str(), nullptr, linkPaging(2), &list, status),
              0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(narrowText(status).find("unavailable."), std::string::npos) << narrowText(status);
    EXPECT_EQ(host.liveKernelPools(), pools);
  }
}

TEST_F(PointListTest, AnAttributeResolvesToItsPointOrToNone) {
  start();
  AFPointFacts facts;
  // The name in the path comes from the point, Tank1.Level, and not from this attribute's
  // configuration string, which spells it TANK1.LEVEL.
  ASSERT_EQ(pointFactsOfAttribute(&connection, attribute(u"Level Copy"), &facts, status), 0u)
      << narrowText(status);
  // The data server's name is cut at its first '.'.
  EXPECT_EQ(narrowText(facts.path), "\\\\PISRV01\\Tank1.Level");
  EXPECT_EQ(narrowText(facts.pointClass), "classic");
  EXPECT_EQ(narrowText(facts.pointType), "Float64");
  EXPECT_GT(facts.id, 0);

  // A formula, a static value and an attribute whose point is gone. The facts still hold Level
  // Copy's answer when the loop begins, so the missing id and empty path also show that the call
  // clears what it was given.
  for (const char16_t* none : {u"Scaled", u"Model", u"Flow"}) {
    JsonNode* item = attribute(none);
    // Counted after the attribute was fetched, since that fetch may send requests of its own.
    const size_t before = requestsLogged();
    ASSERT_EQ(pointFactsOfAttribute(&connection, item, &facts, status), 0u) << narrowText(none);
    EXPECT_TRUE(isHostMissing(facts.id));
    EXPECT_EQ(narrowText(facts.path), "");
    EXPECT_EQ(requestsLogged(), before) << "no request for an attribute without a point";
  }
}

TEST_F(PointListTest, APointWhoseDataServerCannotBeReadGetsALocalPathAndFails) {
  start(R"([{"path": "/piwebapi/dataservers/{webId}", "kind": "error", "status": 500,
             "errors": ["Data server unavailable."]}])");
  AFPointFacts facts;
  // The call fails, yet the path is filled in: a dot stands where the server name would be. A
  // filled path is therefore no sign of success; the return value is.
  EXPECT_NE(pointFactsOfAttribute(&connection, attribute(u"Level"), &facts, status), 0u);
  EXPECT_EQ(narrowText(facts.path), "\\\\.\\Tank1.Level");
  EXPECT_EQ(narrowText(status), "Data server unavailable.");
}

}  // namespace
