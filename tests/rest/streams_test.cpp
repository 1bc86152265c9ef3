// What a full page of recorded values keeps under each bridge's paging: PI gives up the
// trailing values of the last time (the next page starts there), AF keeps its page whole.
#include <gtest/gtest.h>

#include <vector>

#include "rest/call.h"
#include "rest/streams.h"

namespace {

std::vector<WebValueRecord> pageOf(const std::vector<double>& times) {
  std::vector<WebValueRecord> page(times.size());
  for (size_t i = 0; i < times.size(); ++i) page[i].datetime = times[i];
  return page;
}

TEST(StreamPagingTest, AFullPageDropsItsTrailingRunOfOneTimeUnderPIPaging) {
  constexpr StreamPaging small{u"4", 4, true};
  const double missing = hostMissingValue();
  struct Case {
    const char* name;
    StreamPaging paging;
    std::vector<double> times;
    int32_t kept;
  } cases[] = {
      {"short page", small, {1, 2, 2}, 3},
      {"full, distinct times", small, {1, 2, 3, 4}, 3},
      {"full, trailing run", small, {1, 2, 2, 2}, 1},
      {"full, one time", small, {5, 5, 5, 5}, 0},
      {"full, last time missing", small, {1, 2, 3, missing}, 4},
      {"AF keeps full pages", {u"4", 4, false}, {1, 2, 2, 2}, 4},
      {"empty", small, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WebValueRecord> page = pageOf(c.times);
    EXPECT_EQ(keptOfFullPage(page.data(), static_cast<int32_t>(page.size()), c.paging), c.kept);
  }
}

}  // namespace
