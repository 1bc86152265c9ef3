// Fault injection: which scenario fault a request (or one item of its reply) triggers, and what
// a fault sends.
//
//   FaultTarget target{"GET", request.path, request.query};
//   target.point = requestPoint(scenario, request.path, request.query);
//   if (int i = faults.next(target); i >= 0) return faultReply(faults.at(i));
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "piwebsim/points.h"
#include "piwebsim/routes.h"
#include "piwebsim/scenario.h"

namespace piwebsim {

// What a fault is matched against: a request, or one item of a reply about one point.
enum class FaultLevel {
  Request,      // the whole request
  PointItem,    // one item of points/multiple
  SummaryItem,  // the items of one summary type
};

struct FaultTarget {
  std::string_view method;
  std::string_view path;                  // decoded, without the query
  const Pairs& query;
  bool subRequest = false;                // a batch sub-request or a run of its template
  const Point* point = nullptr;           // the one point it is about; null: none or several
  FaultLevel level = FaultLevel::Request;
  std::uint32_t summaryType = 0;          // SummaryItem: the one type
  // Paths of the objects the request names by web id or ?path=; null: none known.
  const std::vector<std::string>* objects = nullptr;
};

// The one point a request is about, named by web id in its path or by path in its query; null
// for requests about none or several (points/multiple).
const Point* requestPoint(const Scenario& scenario, std::string_view path, const Pairs& query);

class FaultTable {
 public:
  explicit FaultTable(std::vector<Fault> faults);

  // Counts the target against every fault it matches and returns the index of the first one
  // that is due, or -1. Safe to call from several threads.
  int next(const FaultTarget& target);
  const Fault& at(int index) const { return faults_[index]; }
  // No fault can hit a request: the targeting of one need not be worked out.
  bool empty() const { return faults_.empty(); }

 private:
  struct Counter {
    int seen = 0;   // matching requests so far
    int fired = 0;  // times the fault answered
  };
  std::vector<Fault> faults_;
  std::vector<Counter> counters_;
  std::mutex mutex_;
};

// The reply of a fault of kind error, empty, text or invalidUtf8.
Reply faultReply(const Fault& fault);

// The fault's errors as a JSON array, for an item's Exception or WebException: "errors" as
// given, else "message", else "Simulated failure.".
void writeFaultErrors(JsonWriter& w, const Fault& fault);

}  // namespace piwebsim
