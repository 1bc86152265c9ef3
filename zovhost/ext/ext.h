// What the host extensions share inside the stand-in host: the registry of live extension
// objects (what Host::liveExtensions() counts), journal entries and the makers of each
// extension. Not for modules or tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "host/extensions.h"
#include "zovhost/state.h"

namespace zov::ext {

// An extension object or an object it made. face is what the modules hold.
struct Object {
  virtual ~Object() = default;
};
template <class Face>
struct Faced : Object {
  Face face{};
};

struct Registry {
  std::unordered_map<const void*, std::unique_ptr<Object>> live;  // face -> object
};

Registry& registry(Host::State& state);

// Takes ownership; the face becomes a live extension object.
template <class T>
T* adopt(Host::State& state, std::unique_ptr<T> object) {
  T* raw = object.get();
  registry(state).live.emplace(&raw->face, std::move(object));
  state.extensionCount = registry(state).live.size();
  return raw;
}

// The live object behind a face, or NULL when the face is not one of T.
template <class T>
T* find(Host::State& state, const void* face) {
  auto& live = registry(state).live;
  auto it = live.find(face);
  return it == live.end() ? nullptr : dynamic_cast<T*>(it->second.get());
}

// Word 2 of every object.
void destroyFace(const void* face);
template <class Face>
void destroyImpl(Face* face) {
  destroyFace(face);
}

// Sets entry M::entry of a method table, with the signature M declares.
template <class M, class Fn>
void setTableMethod(void** table, Fn fn) {
  static_assert(std::is_same_v<Fn, typename M::Fn>, "method signature differs");
  table[M::entry] = reinterpret_cast<void*>(fn);
}

// Records a failure in a host journal as its logStatus would, with our own text.
void journalReport(Host::State& state, HostJournal* journal, uint32_t status,
                   const std::string& text);
// A host trace line when ZOV_QKEREST_TRACE is YES: the modules' own trace lines stay as they are
// unless a test asks for the extension's.
void traceLine(Host::State& state, const std::string& text);
// The process environment as the host's hostGetEnv sees it (overrides first).
std::string environment(Host::State& state, const std::string& name, bool* set = nullptr);

std::string toUtf8(std::u16string_view text, bool* valid = nullptr);

// Makers, one per extension (each in its own source).
void* makeQkerest(Host::State& state, HostJournal* journal);   // rest.cpp
void* makeQkejson(Host::State& state, HostJournal* journal);   // json.cpp
void* makeQkhttp(Host::State& state, HostJournal* journal);    // text.cpp
void* makeQketz(Host::State& state, HostJournal* journal);     // text.cpp
void* makeQkstring(Host::State& state, HostJournal* journal);  // text.cpp
void* makeQknlsudb(Host::State& state, HostJournal* journal);  // text.cpp

}  // namespace zov::ext
