// The host's side of the engine interface: the records it builds for each engine routine and
// the order in which it calls them.
#include "zovhost/driver.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "host/services.h"
#include "zovhost/host.h"

namespace zov {
namespace {

constexpr uint32_t noteFlag = 0x80000000u;

// A service of the host called from the host's own side, with its busy byte as a module sets it.
template <class Service, class... Args>
auto callService(Host& host, Args... args) {
  auto* vectors = static_cast<void***>(host.context()->words[ctxServiceVectors]);
  auto* busy = static_cast<uint8_t*>(host.context()->words[ctxBusyBytes]);
  auto fn = reinterpret_cast<typename Service::Fn>(vectors[Service::vector][Service::slot]);
  busy[Service::vector] = 1;
  if constexpr (std::is_void_v<decltype(fn(args...))>) {
    fn(args...);
    busy[Service::vector] = 0;
  } else {
    auto result = fn(args...);
    busy[Service::vector] = 0;
    return result;
  }
}

void blankPadded(const std::string& text, char* field, size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

std::string trimmed(const char* text, size_t length) {
  std::string s(text ? text : "", text ? length : 0);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace

EngineDriver::EngineDriver(Host& host) : host_(host) {}

EngineDriver::~EngineDriver() { terminate(); }

template <class Fn>
Fn EngineDriver::routine(EngineSlot slot) const {
  return vector_ ? reinterpret_cast<Fn>(vector_->slots[static_cast<int>(slot)]) : nullptr;
}

uint32_t EngineDriver::report(uint32_t code) {
  if (code & noteFlag) callService<hostIssueStatus>(host_, 0, code);
  return code;
}

uint32_t EngineDriver::start(const std::string& module, bool withBridge) {
  if (started()) return 0;
  uint32_t rc = host_.loadModule(module, 1, &module_);
  if (rc != 0) return rc;
  void* entry = nullptr;
  rc = host_.moduleEntry(module_, &entry);
  if (rc == 0) {
    EngineRegistration registration{};
    int32_t status = withBridge ? 0 : engineStartNoBridge;
    registration.status = &status;
    rc = reinterpret_cast<EngineEntryFn>(entry)(nullptr, &registration);
    vector_ = registration.vector;
    instance_ = rc == 0 ? registration.instance : nullptr;
  }
  if (rc != 0) {
    host_.unloadModule(module_);
    module_ = nullptr;
    vector_ = nullptr;
    return report(rc);
  }
  return 0;
}

uint32_t EngineDriver::terminate() {
  if (!started()) return 0;
  // The host deassigns its libraries before it ends the engine.
  while (!assigned_.empty()) deassign(assigned_.back());
  uint32_t rc = routine<YhetermFn>(EngineSlot::yheterm)(instance_);
  instance_ = nullptr;
  vector_ = nullptr;
  host_.unloadModule(module_);
  module_ = nullptr;
  return report(rc);
}

LibrefRequest EngineDriver::librefRequest(const std::string& libref) {
  LibrefRequest request{};
  blankPadded(libref, request.librefName, sizeof request.librefName);
  request.librefId = host_.defineLibrary(libref)->identity;
  return request;
}

void EngineDriver::fillMemberRequest(const std::string& libref, const std::string& member,
                                     MemberRequest* out) {
  *out = MemberRequest{};
  LibrefRequest request = librefRequest(libref);
  std::memcpy(out->librefName, request.librefName, 8);
  out->librefId = request.librefId;
  size_t shortLength = std::min<size_t>(member.size(), sizeof out->memberName);
  out->memberNameLength = static_cast<int16_t>(shortLength);
  blankPadded(member, out->memberName, sizeof out->memberName);
  if (member.size() > sizeof out->memberName) {
    out->longName = member.data();
    out->longNameLength = static_cast<int16_t>(std::min<size_t>(member.size(), 32767));
    out->flags |= memberHasLongName;
  }
  std::memcpy(out->memberType, "DATA    ", 8);
}

uint32_t EngineDriver::assign(const std::string& libref, const std::string& path,
                              const std::string& options, std::string* shown) {
  if (!started()) return statusAssignFailed;
  OptionNode* list = nullptr;
  void* text = host_.makeOptionText(options);
  auto yhelpar = routine<YhelparFn>(EngineSlot::yhelpar);
  while (!host_.optionTextAtEnd(text)) {
    uint32_t used = 0;
    uint32_t rc = yhelpar(nullptr, nullptr, text, &used, &list);
    if (rc != 0) {
      // The list is the host's: it goes with the statement.
      if (list) callService<hostPoolDelete>(host_, list->pool);
      return report(rc);
    }
    if (used == 0) break;
    host_.advanceOptionText(text, static_cast<int32_t>(used));
  }

  bool known = std::find(assigned_.begin(), assigned_.end(), libref) != assigned_.end();
  LibrefRequest request = librefRequest(libref);
  const char* physical = path.empty() ? nullptr : path.c_str();
  uint32_t length = static_cast<uint32_t>(path.size());
  uint32_t flags = 0;
  uint32_t rc = routine<YhelasgFn>(EngineSlot::yhelasg)(instance_, &request, nullptr, &physical, &length,
                                                       list, &flags);
  if (rc != 0) {
    // A failed assignment releases the library, a reused one too.
    assigned_.erase(std::remove(assigned_.begin(), assigned_.end(), libref), assigned_.end());
    host_.dropLibrary(libref);
    return report(rc);
  }
  if (shown) *shown = physical ? std::string(physical, length) : std::string();
  if (!known) assigned_.push_back(libref);
  return 0;
}

uint32_t EngineDriver::deassign(const std::string& libref) {
  if (!started()) return statusAssignFailed;
  LibrefRequest request = librefRequest(libref);
  uint32_t rc = routine<YheldasFn>(EngineSlot::yheldas)(instance_, &request);
  assigned_.erase(std::remove(assigned_.begin(), assigned_.end(), libref), assigned_.end());
  host_.dropLibrary(libref);
  return report(rc);
}

uint32_t EngineDriver::listDirectory(const std::string& libref, Listing* listing) {
  *listing = Listing{};
  if (!started()) return statusNotEngineLibrary;
  LibrefRequest request = librefRequest(libref);
  void* handle = nullptr;
  MemberAttribute* descriptions = nullptr;
  DirectoryRequest directory{&request, &handle, &descriptions};
  uint32_t rc = routine<YdedopnFn>(EngineSlot::ydedopn)(instance_, &directory);
  if (rc != statusListingOpened) return report(rc);
  for (const MemberAttribute* d = descriptions; d; d = d->next)
    listing->labels.push_back(trimmed(d->text, d->textLength));

  auto ydedrd = routine<YdedrdFn>(EngineSlot::ydedrd);
  for (;;) {
    MemberName name{};
    char type[8];
    MemberAttribute* values = nullptr;
    rc = ydedrd(handle, &name, type, &values);
    if (rc != 0) break;
    ListedMember member;
    member.name.assign(name.name, std::min<size_t>(name.length, sizeof name.name));
    member.type.assign(type, 8);
    for (const MemberAttribute* v = values; v; v = v->next)
      member.attributes.push_back(trimmed(v->text, v->textLength));
    listing->members.push_back(std::move(member));
  }
  if (rc == statusEndOfFile) rc = 0;
  report(rc);
  routine<YdedclsFn>(EngineSlot::ydedcls)(handle);
  return rc;
}

uint32_t EngineDriver::exists(const std::string& libref, const std::string& member) {
  if (!started()) return statusNotEngineLibrary;
  MemberRequest request;
  fillMemberRequest(libref, member, &request);
  return report(routine<YdexistFn>(EngineSlot::ydexist)(instance_, &request));
}

uint32_t EngineDriver::remove(const std::string& libref, const std::string& member) {
  if (!started()) return statusNoConnection;
  MemberRequest request;
  fillMemberRequest(libref, member, &request);
  MemberDeleteRequest del{&request};
  return report(routine<YdedelFn>(EngineSlot::ydedel)(instance_, &del));
}

uint32_t EngineDriver::rename(const std::string& libref, const std::string& member,
                              const std::string& newName) {
  if (!started()) return statusNoConnection;
  MemberRequest oldRequest, newRequest;
  fillMemberRequest(libref, member, &oldRequest);
  fillMemberRequest(libref, newName, &newRequest);
  MemberRenameRequest request{&oldRequest, &newRequest};
  return report(routine<YdernmFn>(EngineSlot::ydernm)(instance_, &request));
}

}  // namespace zov
