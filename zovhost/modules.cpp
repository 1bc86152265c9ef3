// Module loading for the stand-in host: modules come from the one module directory only, by a
// plain name (letters, digits, '_'), never from the current directory or a path.
#include <dlfcn.h>

#include <cstring>

#include "host/services.h"
#include "zovhost/state.h"

namespace zov {
namespace {

// Length is 1 to 8, so "ABCDEFGH" passes and a ninth character fails. Since '/' and '.' are
// refused, a name such as "../x" cannot lead modulePath out of the module directory.
bool plainModuleName(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// The slash makes dlopen take the result as a path instead of searching the library directories:
// "/m" and "abc" give "/m/abc.so".
std::string modulePath(const Host::State& s, const std::string& name) {
  return s.moduleDirectory + "/" + name + ".so";
}

// The handle serves only as a map key and is not dereferenced here, so null or an unloaded handle
// gives nullptr instead of a bad read.
ModuleImpl* moduleOf(const Host::State& s, void* module) {
  auto it = s.modules.find(module);
  return it == s.modules.end() ? nullptr : it->second.get();
}

uint32_t loadModuleService(void** module, const char* name, int32_t nameCapacity, int32_t kind,
                           int32_t, void* loadingContext) {
  enterService(hostLoadModule::vector, "hostLoadModule");
  if (module) *module = nullptr;
  Host::State& s = hostState();
  // A mismatch is only recorded; the load still goes on.
  if (loadingContext != s.loadingRecord[4]) s.violations.push_back("foreign module-loading context");
  if (!name || nameCapacity <= 0 || !module) return statusModuleNotFound;
  // The name may fill its field with no terminator: with a capacity of 8, strnlen stops after
  // eight characters.
  return s.host->loadModule(std::string(name, strnlen(name, static_cast<size_t>(nameCapacity))),
                            kind, module);
}

uint32_t moduleEntryService(void* module, void** entry) {
  enterService(hostModuleEntry::vector, "hostModuleEntry");
  return hostState().host->moduleEntry(module, entry);
}

uint32_t findSymbolService(void* module, const char* symbol, void** address) {
  enterService(hostFindSymbol::vector, "hostFindSymbol");
  return hostState().host->findSymbol(module, symbol ? symbol : "", address);
}

uint32_t unloadModuleService(void* module, int32_t) {
  enterService(hostUnloadModule::vector, "hostUnloadModule");
  return hostState().host->unloadModule(module);
}

}  // namespace

uint32_t Host::loadModule(const std::string& name, int32_t kind, void** module) {
  State& s = *state_;
  *module = nullptr;
  // Kind 1 is started through mcn_main and yields an image; kind 5 is only opened, and its symbols
  // are looked up later by findSymbol.
  if (!plainModuleName(name) || (kind != 1 && kind != 5)) return statusModuleNotFound;
  // RTLD_LOCAL keeps each module's globals its own.
  void* library = dlopen(modulePath(s, name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    s.addLog(1, std::string("module ") + name + " could not be loaded: " + dlerror());
    return statusModuleNotFound;
  }
  // The address of this object becomes the handle, so loading one name twice gives two handles,
  // each holding its own dlopen reference.
  auto impl = std::make_unique<ModuleImpl>();
  impl->library = library;
  impl->name = name;
  impl->kind = kind;
  if (kind == 1) {
    auto start = reinterpret_cast<McnMainFn>(dlsym(library, "mcn_main"));
    if (!start) {
      dlclose(library);
      return statusSymbolNotFound;
    }
    // The handle enters s.modules only after this call returns, so a lookup by it from within
    // mcn_main finds nothing. A null image does not fail the load; moduleEntry reports it later.
    impl->image = start(&s.context, impl.get());
  }
  *module = impl.get();
  s.modules.emplace(impl.get(), std::move(impl));
  return 0;
}

ImageInformation* Host::moduleImage(void* module) const {
  ModuleImpl* impl = moduleOf(*state_, module);
  return impl ? impl->image : nullptr;
}

uint32_t Host::moduleEntry(void* module, void** entry) const {
  if (entry) *entry = nullptr;
  ModuleImpl* impl = moduleOf(*state_, module);
  // A kind 5 module ends here, as its image is not set by loadModule.
  if (!impl || !impl->image || !entry) return statusSymbolNotFound;
  const ImageInformation* image = impl->image;
  if (image->magic != imageMagic || !image->modules || !image->modules[0]) return statusSymbolNotFound;
  const ModuleRecord* record = image->modules[0];
  if (!record->entry) return statusSymbolNotFound;
  *entry = record->entry;
  return 0;
}

uint32_t Host::findSymbol(void* module, const std::string& symbol, void** address) const {
  if (address) *address = nullptr;
  ModuleImpl* impl = moduleOf(*state_, module);
  // Kind 1 modules are refused even if the library exports the symbol.
  if (!impl || impl->kind != 5 || !address) return statusSymbolNotFound;
  void* found = dlsym(impl->library, symbol.c_str());
  if (!found) return statusSymbolNotFound;
  *address = found;
  return 0;
}

uint32_t Host::unloadModule(void* module) {
  auto it = state_->modules.find(module);
  if (it == state_->modules.end()) return statusSymbolNotFound;
  // The library pointer lives in the map entry, so the close must come before the erase. Entry and
  // symbol addresses handed out earlier must not be used once the library is unmapped.
  dlclose(it->second->library);
  state_->modules.erase(it);
  return 0;
}

std::optional<VersionRecord> Host::readVersion(const std::string& name) {
  if (!plainModuleName(name)) return std::nullopt;
  void* library = dlopen(modulePath(*state_, name).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  std::optional<VersionRecord> record;
  if (auto version = reinterpret_cast<QkvercnFn>(dlsym(library, "qkvercn1"))) {
    // Zeroed first, so fields that qkvercn1 leaves alone read as zero.
    VersionRecord copy{};
    version(&copy);
    record = copy;
  }
  // The record's texts live in the module: keep it loaded for the host's lifetime.
  state_->versionLibraries.push_back(library);
  return record;
}

void installModuleServices(Host::State& s) {
  s.install<hostLoadModule>(&loadModuleService);
  s.install<hostModuleEntry>(&moduleEntryService);
  s.install<hostFindSymbol>(&findSymbolService);
  s.install<hostUnloadModule>(&unloadModuleService);
}

void releaseModules(Host::State& s) {
  // One dlclose for each successful dlopen still held; version libraries have their own
  // references, even where a loaded module has the same name.
  for (auto& [handle, module] : s.modules) dlclose(module->library);
  s.modules.clear();
  for (void* library : s.versionLibraries) dlclose(library);
  s.versionLibraries.clear();
}

}  // namespace zov
