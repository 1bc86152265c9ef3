// Calling the host: a service slot through the module's host context, with the vector's busy
// byte set for the length of the call, and a method or data word of a host object.
//
//   hostCall<hostTrace>("PISYSTEM: Enter  %s", "yhelasg");
//   HostJournal* j = objCall<kernelCreateJournal>(kernel, attrs, 0, "name");
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "host/context.h"

extern HostContext* hostContext;

template <class Service, class... Args>
inline auto hostCall(Args&&... args) {
  void*** vectors = static_cast<void***>(hostContext->words[ctxServiceVectors]);
  auto* busy = static_cast<volatile uint8_t*>(hostContext->words[ctxBusyBytes]);
  auto fn = reinterpret_cast<typename Service::Fn>(vectors[Service::vector][Service::slot]);
  busy[Service::vector] = 1;
  if constexpr (std::is_void_v<decltype(fn(std::forward<Args>(args)...))>) {
    fn(std::forward<Args>(args)...);
    busy[Service::vector] = 0;
  } else {
    auto result = fn(std::forward<Args>(args)...);
    busy[Service::vector] = 0;
    return result;
  }
}

// True when the host fills the service's slot (some vectors are optional, e.g. windows).
template <class Service>
inline bool hostHas() {
  void*** vectors = static_cast<void***>(hostContext->words[ctxServiceVectors]);
  return vectors && vectors[Service::vector] && vectors[Service::vector][Service::slot];
}

template <class Method, class... Args>
inline auto objCall(typename Method::Object* object, Args&&... args) {
  auto fn = reinterpret_cast<typename Method::Fn>(reinterpret_cast<void**>(object)[Method::word]);
  return fn(object, std::forward<Args>(args)...);
}

// Entry M::entry of the table at word M::word, called with the object (not the table) first.
template <class M, class... Args>
inline auto tableCall(typename M::Object* object, Args&&... args) {
  auto* table = static_cast<void**>(reinterpret_cast<void**>(object)[M::word]);
  auto fn = reinterpret_cast<typename M::Fn>(table[M::entry]);
  return fn(object, std::forward<Args>(args)...);
}

template <class Word>
inline typename Word::Value objWord(const typename Word::Object* object) {
  void* raw = reinterpret_cast<void* const*>(object)[Word::word];
  if constexpr (std::is_pointer_v<typename Word::Value>)
    return reinterpret_cast<typename Word::Value>(raw);
  else
    return static_cast<typename Word::Value>(reinterpret_cast<uintptr_t>(raw));
}

// A word of the host context, as the type the caller expects.
template <class T>
inline T contextWord(HostContextWord word) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(hostContext->words[word]);
  else
    return static_cast<T>(reinterpret_cast<uintptr_t>(hostContext->words[word]));
}

// ---- message arguments -------------------------------------------------------------------
// One argument of the next issued status: a text with its length plus one, or an integer by
// address (size 4, or 8 for a 64-bit value).
struct MessageArg {
  const void* data;
  uint64_t size;
};
inline MessageArg textArg(const char* text, size_t length) { return {text, length + 1}; }
MessageArg textArg(const char* text);  // NUL-terminated
inline MessageArg intArg(const int32_t& value) { return {&value, 4}; }
inline MessageArg int64Arg(const int64_t& value) { return {&value, 8}; }

// Sets the arguments of the next status (hostSetMessageArgs); at most six.
void setMessageArgs(std::initializer_list<MessageArg> args);
