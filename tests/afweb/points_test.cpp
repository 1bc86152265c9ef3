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
#include "tests/rest/rest_fixture.h"

namespace {

// A logged request's decoded query as key=value&...
std::string queryOf(const piwebsim::LoggedRequest& r) {
  std::string out;
  for (const auto& [k, v] : r.query) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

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
    char16_t out[restUrlUnits + 1];
    out[0] = u'#';
    pointPathOfConfig(c.config, c.plugIn, out, restUrlUnits);
    EXPECT_EQ(narrowText(out), c.path) << narrowText(c.config);
  }
  // A path longer than the room is cut, still terminated.
  char16_t small[8];
  pointPathOfConfig(u"\\\\server?id\\Tank01.Level?1", u"PI Point", small, 7);
  EXPECT_EQ(narrowText(small), "\\\\serve");
  pointPathOfConfig(u"\\\\srv?id\\Tank01.Level?1", u"PI Point", small, 7);
  EXPECT_EQ(narrowText(small), "\\\\srv\\T");
}

TEST(ComparePointName, NamelessFirstThenNamesIgnoringCase) {
  char16_t a[] = u"Tank1.Level", b[] = u"tank1.level", c[] = u"Line1.Speed";
  const AFPIPointRecord none{}, tank{.name = a}, tankLower{.name = b}, line{.name = c};
  EXPECT_EQ(ComparePointName(&none, &none), 0);
  EXPECT_LT(ComparePointName(&none, &line), 0);
  EXPECT_GT(ComparePointName(&line, &none), 0);
  EXPECT_LT(ComparePointName(&line, &tank), 0);
  EXPECT_GT(ComparePointName(&tank, &line), 0);
  // Names alike but for case are ordered, not equal, so that a sort is stable in its answer.
  EXPECT_NE(ComparePointName(&tank, &tankLower), 0);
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

class PointListTest : public RestSimFixture {
 protected:
  void TearDown() override {
    releasePIPointList(&connection, &list);
    jsonFree(attributeDocument);
    if (connection.heap) objCall<kernelPoolDestroy>(connection.heap);
    RestSimFixture::TearDown();
  }
  void start(const std::string& faults = "") {
    std::string scenario = pumpScenario;
    if (!faults.empty()) scenario.insert(scenario.size() - 1, R"(, "faults": )" + faults);
    simulator(scenario);
    const uint8_t zeroed[40] = {};
    connection.kernel = kernel;
    connection.journal = journal;
    connection.heap = objCall<kernelCreatePool>(kernel, zeroed, journal, nullptr);
    connection.host = hostText.data();
    connection.port = port;
    connection.qkerest = rest;
    connection.restRequest = instance;
    connection.qkejson = qkejson;
    connection.authMode = RestAuthMode::BASIC;
    connection.user = const_cast<char16_t*>(user.c_str());
    connection.password = const_cast<char16_t*>(password.c_str());
  }
  // The WebId of the element at path, read once.
  std::u16string elementWebId(const std::u16string& path) {
    char16_t url[restUrlUnits + 1];
    JsonNode* element = nullptr;
    EXPECT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/elements", nullptr,
                                 u"path", path.c_str(), nullptr), 0u);
    EXPECT_EQ(connectionGet(&connection, url, &element, status), 0u) << narrowText(status);
    const char16_t* webId = nullptr;
    jsonGetStringRef(element, u"{WebId}", &webId);
    std::u16string out = webId ? webId : u"";
    jsonFree(element);
    return out;
  }
  // The attribute item of Pump1 with this name, in a document the fixture frees.
  JsonNode* attribute(const std::u16string& name) {
    jsonFree(attributeDocument);
    attributeDocument = nullptr;
    char16_t url[restUrlUnits + 1];
    const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
    EXPECT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/elements/%s/attributes",
                                 pump.c_str(), u"nameFilter", name.c_str(), nullptr), 0u);
    EXPECT_EQ(connectionGet(&connection, url, &attributeDocument, status), 0u)
        << narrowText(status);
    JsonNode* item = nullptr;
    EXPECT_EQ(jsonFindNode(attributeDocument, u"{Items[0]}", &item), 0u) << narrowText(name.c_str());
    return item;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (int32_t i = 0; list && i < list->count; ++i) {
      const AFPIPointRecord& p = list->items[i];
      out.push_back(narrowText(p.name) + " " + narrowText(p.path) + " " +
                    narrowText(p.pointClass) + " " + narrowText(p.pointType));
    }
    return out;
  }

  AFCONNECTION connection{};
  AFPIPointList* list = nullptr;
  JsonNode* attributeDocument = nullptr;
  char16_t status[bridgeMessageUnits + 1] = {};
};

TEST_F(PointListTest, OneEntryPerPointSortedByName) {
  start();
  const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
  const size_t before = requestsLogged();
  ASSERT_EQ(buildPIPointList(&connection, pump.c_str(), nullptr, linkPaging(2), &list, status), 0u)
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
  for (size_t i = before; i < log.size(); ++i) paths.push_back(log[i].path.substr(0, 19));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/piwebapi/points/F1"), 4);
  EXPECT_EQ(queryOf(log[before]), "searchFullHierarchy=true&maxCount=2");
}

TEST_F(PointListTest, TheNameFilterIsSentAndAnElementWithoutPointsGivesAnEmptyList) {
  start();
  const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
  ASSERT_EQ(buildPIPointList(&connection, pump.c_str(), u"Level*", linkPaging(1000), &list,
                             status), 0u) << narrowText(status);
  EXPECT_EQ(entries().size(), 1u);
  const auto log = sim->requestLog();
  const auto walk = std::find_if(log.begin(), log.end(), [](const piwebsim::LoggedRequest& r) {
    return r.path.ends_with("/attributes");
  });
  ASSERT_NE(walk, log.end());
  EXPECT_EQ(queryOf(*walk), "searchFullHierarchy=true&nameFilter=Level*&maxCount=1000");
  releasePIPointList(&connection, &list);

  const std::u16string empty = elementWebId(u"\\\\AFSRV01\\Plant\\Empty");
  ASSERT_EQ(buildPIPointList(&connection, empty.c_str(), nullptr, linkPaging(1000), &list,
                             status), 0u) << narrowText(status);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
}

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
    if (connection.heap) objCall<kernelPoolDestroy>(connection.heap);
    start(c.faults);
    const std::u16string pump = elementWebId(u"\\\\AFSRV01\\Plant\\Pump1");
    const size_t pools = host.liveKernelPools();
    EXPECT_NE(buildPIPointList(&connection, pump.c_str(), nullptr, linkPaging(2), &list, status),
              0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(narrowText(status).find("unavailable."), std::string::npos) << narrowText(status);
    EXPECT_EQ(host.liveKernelPools(), pools);
  }
}

TEST_F(PointListTest, AnAttributeResolvesToItsPointOrToNone) {
  start();
  AFPointFacts facts;
  ASSERT_EQ(resolvePIPoint(&connection, attribute(u"Level Copy"), &facts, status), 0u)
      << narrowText(status);
  // The data server's name is cut at its first '.'.
  EXPECT_EQ(narrowText(facts.path), "\\\\PISRV01\\Tank1.Level");
  EXPECT_EQ(narrowText(facts.pointClass), "classic");
  EXPECT_EQ(narrowText(facts.pointType), "Float64");
  EXPECT_GT(facts.id, 0);

  for (const char16_t* none : {u"Scaled", u"Model", u"Flow"}) {
    JsonNode* item = attribute(none);
    const size_t before = requestsLogged();
    ASSERT_EQ(resolvePIPoint(&connection, item, &facts, status), 0u) << narrowText(none);
    EXPECT_TRUE(isHostMissing(facts.id));
    EXPECT_EQ(narrowText(facts.path), "");
    EXPECT_EQ(requestsLogged(), before) << "no request for an attribute without a point";
  }
}

TEST_F(PointListTest, APointWhoseDataServerCannotBeReadGetsALocalPathAndFails) {
  start(R"([{"path": "/piwebapi/dataservers/{webId}", "kind": "error", "status": 500,
             "errors": ["Data server unavailable."]}])");
  AFPointFacts facts;
  EXPECT_NE(resolvePIPoint(&connection, attribute(u"Level"), &facts, status), 0u);
  EXPECT_EQ(narrowText(facts.path), "\\\\.\\Tank1.Level");
  EXPECT_EQ(narrowText(status), "Data server unavailable.");
}

}  // namespace
