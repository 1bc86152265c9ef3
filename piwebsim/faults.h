// Fault injection: which scenario fault a request triggers, and the reply a fault sends.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "piwebsim/routes.h"
#include "piwebsim/scenario.h"

namespace piwebsim {

class FaultTable {
 public:
  explicit FaultTable(std::vector<Fault> faults);

  // Counts the request against every fault it matches and returns the index of the first one
  // that is due, or -1. Safe to call from several threads.
  int next(std::string_view method, std::string_view path, const Pairs& query);
  const Fault& at(int index) const { return faults_[index]; }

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

}  // namespace piwebsim
