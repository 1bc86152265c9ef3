// The module state: recording of calls and the failure scripts.
#include "nativebridge/state.h"

#include "nativebridge/text.h"

namespace nat {

// Holds the one state object that the functions here work on, built with the default archive on
// first use. A call is first given a record by recordCall, and keepRequest then copies the request
// into it, so the record stays readable after the caller's request is gone. resetModule returns
// archive, time and scripts to their defaults and drops the records, which ends every pointer
// recordCall gave out.
ModuleState& moduleState() {
  // Destroyed with the module, so that nothing it holds outlives an unload.
  static ModuleState state = [] {
    ModuleState s;
    s.archive.loadDefaults();
    return s;
  }();
  return state;
}

void resetModule() {
  ModuleState& m = moduleState();
  m.archive.loadDefaults();
  m.now = defaultNow();
  m.init = InitScript{};
  for (auto& f : m.failures) f = FailureScript{};
  m.calls.clear();
}

void RecordedCall::keepRequest(const PIRequest* r) {
  call.requestGiven = r != nullptr;
  if (!r) return;
  call.op = r->op;
  call.flags = r->flags;
  call.writeCode = r->writeCode;
  call.intervalCount = r->intervalCount;
  call.calculationBasis = r->calculationBasis;
  call.timeType = r->timeType;
  call.median = r->median;
  call.valueClass = r->valueClass;
  call.connectionGiven = r->connection != nullptr;
  call.nameFilter = keep(r->nameFilter);
  call.tagName = keep(r->tagName);
  call.newTagName = keep(r->newTagName);
  call.startTime = keep(r->startTime);
  call.endTime = keep(r->endTime);
  call.interval = keep(r->interval);
  call.filterExpression = keep(r->filterExpression);
  call.descriptor = keep(r->descriptor);
  // -1 stands for no list at all, while a list without entries ends up as 0.
  call.tagListCount = -1;
  if (!r->tagList) return;
  for (const TagListEntry* e = r->tagList; e->tag; ++e)
    tagList.push_back(
        {keep(e->tag), keep(e->startTime), keep(e->endTime), keep(e->interval), e->intervalCount});
  call.tagListCount = static_cast<int32_t>(tagList.size());
  // Taken only after the last push_back, because a growing vector moves its entries.
  call.tagList = tagList.data();
}

RecordedCall* recordCall(int32_t word, const void* status) {
  ModuleState& m = moduleState();
  if (m.calls.size() >= static_cast<size_t>(recordedCallLimit)) return nullptr;
  // Adding at the end of a deque leaves the other records in place, so pointers returned earlier
  // stay valid.
  RecordedCall& r = m.calls.emplace_back();
  r.call.word = word;
  r.call.statusGiven = status != nullptr;
  r.call.tagListCount = -1;
  return &r;
}

bool scriptedFailure(int32_t word, BridgeStatus status) {
  // The word indexes the failures array, so one outside it simply never fails.
  if (word < 0 || word >= bridgeOperationWords) return false;
  return moduleState().failures[word].fire(status);
}

}  // namespace nat
