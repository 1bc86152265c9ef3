// The AF bridge's routines against the PI Web API simulator: an AF connection to a simulator
// child (Basic as the planted user), and the look-ups of the elements and attributes the tests
// start from.
//
//   start(scenario, R"([{"kind": "error", "status": 502, ...}])");
//   JsonNode* level = attribute(u"\\\\AFSRV01\\Plant\\Pump1", u"Level");
#pragma once

#include <string>

#include "afweb/connection.h"
#include "frame/hostcall.h"
#include "rest/json.h"
#include "rest/web.h"
#include "tests/rest/rest_fixture.h"

// A logged request's decoded query as key=value&...
inline std::string queryOf(const piwebsim::LoggedRequest& r) {
  std::string out;
  for (const auto& [k, v] : r.query) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

class AFSimFixture : public RestSimFixture {
 protected:
  void TearDown() override {
    jsonFree(attributeDocument);
    if (connection.heap) objCall<kernelPoolDestroy>(connection.heap);
    RestSimFixture::TearDown();
  }
  // A simulator of scenario (a JSON object) with these faults; a connection to it.
  void start(const std::string& scenario, const std::string& faults = "") {
    std::string text = scenario;
    if (!faults.empty()) text.insert(text.rfind('}'), R"(, "faults": )" + faults);
    simulator(text);
    if (connection.heap) objCall<kernelPoolDestroy>(connection.heap);
    connection = AFCONNECTION{};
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
  // The WebId of the element at path.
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
  // The attribute item with this name of the element at path, in a document the fixture
  // frees (the one of the last call).
  JsonNode* attribute(const std::u16string& element, const std::u16string& name) {
    jsonFree(attributeDocument);
    attributeDocument = nullptr;
    char16_t url[restUrlUnits + 1];
    const std::u16string webId = elementWebId(element);
    EXPECT_EQ(BuildWebRequestURL(&connection, status, url, u"/piwebapi/elements/%s/attributes",
                                 webId.c_str(), u"nameFilter", name.c_str(), nullptr), 0u);
    EXPECT_EQ(connectionGet(&connection, url, &attributeDocument, status), 0u)
        << narrowText(status);
    JsonNode* item = nullptr;
    EXPECT_EQ(jsonFindNode(attributeDocument, u"{Items[0]}", &item), 0u)
        << narrowText(name.c_str());
    return item;
  }
  std::u16string attributeWebId(const std::u16string& element, const std::u16string& name) {
    const char16_t* webId = nullptr;
    jsonGetStringRef(attribute(element, name), u"{WebId}", &webId);
    return webId ? webId : u"";
  }

  AFCONNECTION connection{};
  JsonNode* attributeDocument = nullptr;
  char16_t status[bridgeStatusUnits] = {};
};
