// Calls into the host objects that the REST library uses beyond frame/hostcall.h: entries of
// method tables reached through a data word, trace switches, and the host missing value.
//
//   uint32_t rc = tableCall<qkerestSubmitRequest>(instance, &request);
//   if (traceOn(traceRoutinesByte)) hostCall<hostTrace>("restApiGet: Enter, URL=%s", url8);
#pragma once

#include <bit>
#include <cstdint>

#include "frame/hostcall.h"
#include "host/engine.h"

// Entry M::entry of the table at word M::word, called with the object (not the table) first.
template <class M, class... Args>
inline auto tableCall(typename M::Object* object, Args&&... args) {
  auto* table = static_cast<void**>(reinterpret_cast<void**>(object)[M::word]);
  auto fn = reinterpret_cast<typename M::Fn>(table[M::entry]);
  return fn(object, std::forward<Args>(args)...);
}

// The host's trace switch at byte `which` of HostContext word 40.
inline bool traceOn(int which) {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[which];
}

inline double hostMissingValue() { return std::bit_cast<double>(hostMissingBits); }
inline bool isHostMissing(double value) {
  return std::bit_cast<uint64_t>(value) == hostMissingBits;
}
