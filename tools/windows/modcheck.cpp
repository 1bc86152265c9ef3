// zovmodcheck: loads the built modules by name from one module directory, the way the host
// does, and checks what the host reads of them. Built for Linux and for Windows from this one
// source, so that the two builds' version records can be compared line by line:
//   zovmodcheck MODULEDIR > records.txt      (exit status 1 when a check failed)
// For each engine and web bridge it prints the version record that qkvercn1 copies out, calls
// mcn_main with a minimal host context and checks the image record and the module record; for
// each native stand-in bridge it looks up INIT_bridgeVector.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/context.h"
#include "host/module.h"

namespace {

using McnMainFn = ImageInformation* (*)(HostContext*, void*);
using QkvercnFn = void (*)(void*);

struct ModuleExpectation {
  const char* name;   // file name without suffix
  const char* name8;  // module record name, blank-padded to 8
  uint32_t kind;      // ModuleKind
};

const ModuleExpectation hostModules[] = {
    {"zovpeng", "zovpeng ", moduleKindEngine},
    {"zovaeng", "zovaeng ", moduleKindEngine},
    {"zovpinet", "zovpinet", moduleKindBridge},
    {"zovafnet", "zovafnet", moduleKindBridge},
};
const char* const nativeBridges[] = {"zovpinat", "zovafnat"};

int failures = 0;

void fail(const char* module, const std::string& what) {
  std::fprintf(stderr, "zovmodcheck: %s: %s\n", module, what.c_str());
  ++failures;
}

// The library handle, or nullptr with the loader's reason in `why`.
#ifdef _WIN32
void* openModule(const std::string& directory, const char* name, std::string& why) {
  // By name, searched in the module directory and System32 only, never the current directory.
  static bool searchSet = false;
  if (!searchSet) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::wstring wide(directory.begin(), directory.end());
    if (!AddDllDirectory(wide.c_str())) why = "the module directory cannot be searched";
    searchSet = true;
  }
  HMODULE library = LoadLibraryExA((std::string(name) + ".dll").c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) why = "LoadLibraryEx failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
}
void* findSymbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}
#else
void* openModule(const std::string& directory, const char* name, std::string& why) {
  void* library = dlopen((directory + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) why = dlerror();
  return library;
}
void* findSymbol(void* library, const char* symbol) { return dlsym(library, symbol); }
#endif

std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "NULL"; }

// The version record as text, one line a word, the texts it points to written out.
void printVersion(const char* module, const VersionRecord& v) {
  const char* const texts[] = {v.productVersion, v.buildPath, v.empty2};
  for (int word = 0; word < 3; ++word)
    std::printf("%s version word %d: %s\n", module, word, quoted(texts[word]).c_str());
  std::printf("%s version word 3: %llu\n", module, static_cast<unsigned long long>(v.buildTime));
  for (int i = 0; i < 4; ++i)
    std::printf("%s version word %d: %s\n", module, 4 + i, quoted(v.ident[i]).c_str());
  const char* const later[] = {v.empty8,  v.versionWord, v.separator,   v.empty11, v.hotfix,
                               v.empty13, v.description, v.platform, v.buildDateTime};
  for (int i = 0; i < 9; ++i)
    std::printf("%s version word %d: %s\n", module, 8 + i, quoted(later[i]).c_str());
  for (int i = 0; i < 9; ++i)
    if (v.zero[i] != 0) fail(module, "version word " + std::to_string(17 + i) + " is not 0");
}

void checkImage(const ModuleExpectation& m, const ImageInformation* image) {
  if (!image) return fail(m.name, "mcn_main returned NULL");
  if (std::memcmp(image->eyecatcher, "ZOV_Image_Information=\0\0", 24) != 0)
    fail(m.name, "image record eyecatcher");
  if (image->magic != imageMagic || image->eight != 8) fail(m.name, "image record magic or 8");
  if (image->modules != &image->moduleList[0]) fail(m.name, "image record module list address");
  if (!image->notice || !*image->notice) fail(m.name, "image record notice text");
  if (std::memcmp(image->level, "001\0\0\0\0\0", 8) != 0) fail(m.name, "image record level");
  const ModuleRecord* record = image->moduleList[0];
  if (!record) return fail(m.name, "image record lists no module record");
  if (image->moduleList[1]) fail(m.name, "module list not ended by NULL");
  if (std::memcmp(record->name, m.name8, 8) != 0)
    fail(m.name, "module record name \"" + std::string(record->name, 8) + "\"");
  if (record->kind != m.kind) fail(m.name, "module record kind " + std::to_string(record->kind));
  if (record->zero != 0 || record->allOnes != 0xFFFF || record->size1 != 1024 ||
      record->size2 != 1024 || record->reserved != 0 || record->level != 9683 ||
      record->tail != 15)
    fail(m.name, "module record fixed numbers");
  if (!record->entry) fail(m.name, "module record names no entry");
  std::printf("%s module record: \"%.8s\" kind %u value 0x%X\n", m.name, record->name,
              record->kind, record->moduleValue);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zovmodcheck MODULEDIR\n");
    return 2;
  }
  const std::string directory = argv[1];
  for (const ModuleExpectation& m : hostModules) {
    std::string why;
    void* library = openModule(directory, m.name, why);
    if (!library) {
      fail(m.name, "not loaded: " + why);
      continue;
    }
    auto version = reinterpret_cast<QkvercnFn>(findSymbol(library, "qkvercn1"));
    auto start = reinterpret_cast<McnMainFn>(findSymbol(library, "mcn_main"));
    if (!version || !start) {
      fail(m.name, "qkvercn1 or mcn_main not exported");
      continue;
    }
    VersionRecord record;
    std::memset(&record, 0xCD, sizeof record);
    version(&record);
    printVersion(m.name, record);
    // Only the kernel word: the frame reads nothing else at start.
    static HostContext context{};
    static int kernelStandIn = 0;
    context.words[ctxKernel] = &kernelStandIn;
    checkImage(m, start(&context, &context));
  }
  for (const char* name : nativeBridges) {
    std::string why;
    void* library = openModule(directory, name, why);
    if (!library) {
      fail(name, "not loaded: " + why);
      continue;
    }
    if (findSymbol(library, "INIT_bridgeVector"))
      std::printf("%s INIT_bridgeVector found\n", name);
    else
      fail(name, "INIT_bridgeVector not found");
  }
  return failures == 0 ? 0 : 1;
}
