// The host's libraries as the engines see them: library records found by identity, and the
// member-name check.
#include <cstring>
#include <memory>
#include <string>

#include "host/engine.h"
#include "host/services.h"
#include "zovhost/state.h"

namespace zov {
namespace {

std::string blankPadded8(const std::string& name) {
  std::string padded = name.substr(0, 8);
  padded.resize(8, ' ');
  return padded;
}

void* findLibraryService(uint64_t librefId, const void* request, int32_t) {
  enterService(hostFindLibrary::vector, "hostFindLibrary");
  Host::State& s = hostState();
  for (auto& library : s.libraries)
    if (library->identity == librefId) return library.get();
  // A request whose identity the host does not know: look the name up.
  if (request) {
    const auto* libref = static_cast<const LibrefRequest*>(request);
    for (auto& library : s.libraries)
      if (std::memcmp(library->librefName, libref->librefName, 8) == 0) return library.get();
  }
  return nullptr;
}

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A member name: 1 to 32 bytes. Under VALIDMEMNAME=EXTEND any printable byte but / \ * ? " < >
// | : . and a leading blank; otherwise a letter or '_' and then letters, digits and '_'.
uint32_t checkNameService(void* request) {
  enterService(hostCheckName::vector, "hostCheckName");
  auto* check = static_cast<HostNameCheck*>(request);
  if (!check || std::memcmp(check->code, nameCheckMemberCode, 8) != 0 || !check->name)
    return statusUnsupported;
  const MemberName& name = *check->name;
  if (name.length == 0 || name.length > 32) return statusBadName;
  Host::State& s = hostState();
  auto option = s.hostOptions.find("VALIDMEMNAME");
  bool extend = option != s.hostOptions.end() &&
                (option->second == "EXTEND" || option->second == "extend");
  for (uint16_t i = 0; i < name.length; ++i) {
    auto c = static_cast<unsigned char>(name.name[i]);
    if (extend) {
      if (c < 32 || std::strchr("/\\*?\"<>|:.", c) || (i == 0 && c == ' ')) return statusBadName;
    } else if (!(letter(c) || c == '_' || (i > 0 && digit(c)))) {
      return statusBadName;
    }
  }
  return 0;
}

}  // namespace

HostLibrary* Host::defineLibrary(const std::string& libref) {
  std::string name = blankPadded8(libref);
  for (auto& library : state_->libraries)
    if (std::memcmp(library->librefName, name.data(), 8) == 0) return library.get();
  auto library = std::make_unique<HostLibrary>();
  std::memcpy(library->librefName, name.data(), 8);
  library->identity = ++state_->lastLibraryIdentity;
  state_->libraries.push_back(std::move(library));
  return state_->libraries.back().get();
}

void Host::dropLibrary(const std::string& libref) {
  std::string name = blankPadded8(libref);
  auto& list = state_->libraries;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (std::memcmp((*it)->librefName, name.data(), 8) == 0) {
      list.erase(it);
      return;
    }
}

void installLibraryServices(Host::State& s) {
  s.install<hostFindLibrary>(&findLibraryService);
  s.install<hostCheckName>(&checkNameService);
}

}  // namespace zov
