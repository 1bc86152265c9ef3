// The web connection's objects: each bridge's disconnect destroys them in its own order, each
// through its own destroy method, only those that were made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/extensions.h"
#include "rest/web.h"

namespace {

std::vector<std::string> destroyed;

// An object whose destroy word records its name.
struct Recorded {
  void* words[hostObjectWords] = {};
  const char* name;
  explicit Recorded(const char* n) : name(n) { words[2] = reinterpret_cast<void*>(&destroy); }
  static void destroy(void* self) { destroyed.push_back(static_cast<Recorded*>(self)->name); }
};

TEST(WebObjects, EachBridgeDestroysTheConnectionsObjectsInItsOrder) {
  struct Case {
    WebObjectOrder order;
    std::vector<std::string> expected;
  } cases[] = {
      {WebObjectOrder::restFirst, {"restRequest", "qkerest", "qkejson", "qkhttp", "qketz"}},
      {WebObjectOrder::timeParserFirst, {"qkhttp", "restRequest", "qkerest", "qkejson", "qketz"}},
  };
  for (const Case& c : cases) {
    Recorded http("qkhttp"), rest("qkerest"), instance("restRequest"), json("qkejson"), tz("qketz");
    WebConnection connection{};
    connection.qkhttp = reinterpret_cast<QkhttpExtension*>(&http);
    connection.qkerest = reinterpret_cast<QkerestExtension*>(&rest);
    connection.restRequest = reinterpret_cast<RestInstance*>(&instance);
    connection.qkejson = reinterpret_cast<QkejsonExtension*>(&json);
    connection.qketz = reinterpret_cast<QketzExtension*>(&tz);
    destroyed.clear();
    releaseWebObjects(&connection, c.order);
    EXPECT_EQ(destroyed, c.expected);
  }
  // A connect that failed half-way made only some of them.
  Recorded http("qkhttp"), rest("qkerest");
  WebConnection partial{};
  partial.qkhttp = reinterpret_cast<QkhttpExtension*>(&http);
  partial.qkerest = reinterpret_cast<QkerestExtension*>(&rest);
  destroyed.clear();
  releaseWebObjects(&partial, WebObjectOrder::timeParserFirst);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"qkhttp", "qkerest"}));
}

}  // namespace
