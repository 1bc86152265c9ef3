// The four module files as the host sees them: exactly two exports in the dynamic symbol
// table, the image, module and version records, the entry found through the module record,
// the version before start, and globals that stay each module's own.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/services.h"
#include "zovhost/host.h"

namespace {

// Loads the modules through zov::Host and compares what comes back with one table row per module.
// The parameterised tests read the symbol table from the file on disk, the version without a load,
// and the image and entry after one. Single tests then cover distinct module values, refused names
// and kinds, and lookup without a start. The last test runs two engines side by side, one under
// the host's context and one under a patched copy, and tells them apart by the module names in
// their recorded lines.
struct ModuleCase {
  const char* name;      // file name without ".so"
  const char* name8;     // the module record's blank-padded name
  uint32_t kind;         // module kind in the record
};
// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

// name8 is exactly eight characters: "zovpeng" gets one blank, "zovpinet" none.
const ModuleCase modules[] = {
    {"zovpeng", "zovpeng ", moduleKindEngine},
    {"zovaeng", "zovaeng ", moduleKindEngine},
    {"zovpinet", "zovpinet", moduleKindBridge},
    {"zovafnet", "zovafnet", moduleKindBridge},
};

// Names of the symbols a shared object defines and exports, read from its .dynsym.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that can't be opened leaves no bytes, so the result is an empty set and the caller's
  // comparison fails instead of the header copy reading past the vector.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const auto& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // In ELF, sh_link of a dynamic symbol section is the index of the string table its st_name
    // offsets point into.
    const char* strings = bytes.data() + sections[section.sh_link].sh_offset;
    for (size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym symbol;
      // Copied out because the byte vector promises no alignment for an Elf64_Sym.
      std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof symbol, sizeof symbol);
      int binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined entries are imports, and local ones can't be bound from outside. The null symbol
      // at index 0 is undefined too and drops out here.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(strings + symbol.st_name);
    }
  }
  return names;
}

class Modules : public ::testing::TestWithParam<ModuleCase> {
 protected:
  // GoogleTest builds a new fixture for each test, so a module loaded in one test is not in the
  // host of the next.
  zov::Host host;
};

TEST_P(Modules, ExportsExactlyTheTwoEntryPoints) {
  EXPECT_EQ(exportedSymbols(host.moduleDirectory() + "/" + GetParam().name + ".so"),
            (std::set<std::string>{"mcn_main", "qkvercn1"}));
}

TEST_P(Modules, VersionRecordBeforeStart) {
  auto version = host.readVersion(GetParam().name);
  ASSERT_TRUE(version.has_value());
  EXPECT_STREQ(version->ident[1], GetParam().name);
  EXPECT_EQ(std::strlen(version->ident[0]), 7u);
  EXPECT_EQ(std::strlen(version->ident[2]), 3u);
  EXPECT_EQ(std::strlen(version->ident[3]), 19u);
  EXPECT_STREQ(version->versionWord, "version");
  EXPECT_STREQ(version->separator, "::");
  EXPECT_EQ(std::strlen(version->hotfix), 65u);
  // The prefix is 26 characters long, which leaves 39 of the 65 for the value.
  EXPECT_EQ(std::strncmp(version->hotfix, "ZOV_VERSION_HOTFIX_NUMBER=", 26), 0);
  EXPECT_EQ(std::strlen(version->description), 65u);
  EXPECT_EQ(std::strlen(version->platform), 5u);
  EXPECT_EQ(std::strlen(version->buildDateTime), 28u);
  EXPECT_GT(version->buildTime, 0u);
  // The field is 64 bits wide, but its upper half must be zero.
  EXPECT_LE(version->buildTime, 0xFFFFFFFFull);
  for (uint64_t word : version->zero) EXPECT_EQ(word, 0u);
}

TEST_P(Modules, StartGivesImageModuleRecordAndEntry) {
  void* module = nullptr;
  ASSERT_EQ(host.loadModule(GetParam().name, 1, &module), 0u);
  const ImageInformation* image = host.moduleImage(module);
  ASSERT_NE(image, nullptr);
  // Comparing 24 bytes covers the 22 characters and both zero bytes after them, which a string
  // compare would not reach.
  EXPECT_EQ(std::memcmp(image->eyecatcher, "ZOV_Image_Information=\0\0", 24), 0);
  EXPECT_EQ(image->magic, imageMagic);
  EXPECT_EQ(image->eight, 8u);
  // The pointer must lead to the image's own list, which holds one record and then a null.
  EXPECT_EQ(image->modules, &image->moduleList[0]);
  EXPECT_EQ(image->moduleList[1], nullptr);
  EXPECT_STREQ(image->level, "001");
  EXPECT_EQ(std::strlen(image->buildDate), 11u);  // "Mmm dd yyyy"

  const ModuleRecord* record = image->modules[0];
  // The name fills its eight bytes and is read by length, without relying on a terminator.
  EXPECT_EQ(std::string(record->name, 8), GetParam().name8);
  EXPECT_EQ(record->kind, GetParam().kind);
  EXPECT_EQ(record->zero, 0);
  EXPECT_EQ(record->allOnes, 0xFFFF);
  EXPECT_EQ(record->size1, 1024u);
  EXPECT_EQ(record->level, 9683u);
  EXPECT_EQ(record->tail, 15u);

  void* entry = nullptr;
  EXPECT_EQ(host.moduleEntry(module, &entry), 0u);
  EXPECT_EQ(entry, record->entry);
  void* symbol = nullptr;
  EXPECT_NE(host.findSymbol(module, "mcn_main", &symbol), 0u) << "kind 1 has no symbol lookup";
  EXPECT_EQ(host.unloadModule(module), 0u);
  EXPECT_EQ(host.liveModules(), 0u);
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// so a new row's name must meet that as well.
INSTANTIATE_TEST_SUITE_P(AllFour, Modules, ::testing::ValuesIn(modules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleValues, EachModuleHasItsOwnValue) {
  zov::Host host;
  std::set<uint32_t> values;
  for (const auto& m : modules) {
    void* module = nullptr;
    ASSERT_EQ(host.loadModule(m.name, 1, &module), 0u);
    values.insert(host.moduleImage(module)->modules[0]->moduleValue);
  }
  // A set drops duplicates, so four entries means that no two modules share a value.
  EXPECT_EQ(values.size(), 4u);
}

TEST(ModuleLoading, OnlyPlainNamesFromTheModuleDirectory) {
  zov::Host host;
  // Starts as non-null so that the first refused load shows the pointer being cleared.
  void* module = reinterpret_cast<void*>(1);
  for (const char* name : {"../modules/zovpeng", "/tmp/zovpeng", "zovpeng.so", "", "zovpengXX",
                           "nosuchmod"}) {
    EXPECT_EQ(host.loadModule(name, 1, &module), statusModuleNotFound) << name;
    EXPECT_EQ(module, nullptr);
  }
  EXPECT_EQ(host.loadModule("zovpeng", 3, &module), statusModuleNotFound) << "unknown kind";
}

TEST(ModuleLoading, KindFiveFindsExportsOnly) {
  zov::Host host;
  void* module = nullptr;
  ASSERT_EQ(host.loadModule("zovpinet", 5, &module), 0u);
  EXPECT_EQ(host.moduleImage(module), nullptr) << "a kind-5 module is not started";
  void* address = nullptr;
  EXPECT_EQ(host.findSymbol(module, "qkvercn1", &address), 0u);
  EXPECT_NE(address, nullptr);
  // address still holds the qkvercn1 result here, so the null check that follows proves a failed
  // lookup clears it.
  EXPECT_EQ(host.findSymbol(module, "moduleRecord", &address), statusSymbolNotFound)
      << "hidden symbols stay hidden";
  EXPECT_EQ(address, nullptr);
  void* entry = nullptr;
  EXPECT_NE(host.moduleEntry(module, &entry), 0u);
  EXPECT_EQ(host.unloadModule(module), 0u);
}

// Log and trace lines recorded by a second, private context.
std::vector<std::string> privateLines;
void privateLineService(const char* format, ...) {
  // Drops the three-character mark before the text reaches vsnprintf, which would otherwise parse
  // it as a conversion.
  if (std::strncmp(format, "%1z", 3) == 0) format += 3;
  va_list args;
  va_start(args, format);
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  privateLines.emplace_back(line);
}

bool mentions(const std::vector<std::string>& lines, const char* word) {
  for (const auto& line : lines)
    if (line.find(word) != std::string::npos) return true;
  return false;
}

// A module started with one context must keep using it after another module was started
// with a different one: the module globals are not shared between modules.
TEST(ModuleGlobals, TwoModulesKeepTheirOwnContexts) {
  zov::Host host;
  host.setTrace(true, true);
  void* engine = nullptr;
  ASSERT_EQ(host.loadModule("zovpeng", 1, &engine), 0u);

  // A copy of the host's context whose trace and log go to privateLines.
  HostContext other = *host.context();
  auto** hostVectors = static_cast<void***>(host.context()->words[ctxServiceVectors]);
  // The outer table and the two changed vectors are copied before patching. Writing into the
  // host's own vectors would redirect zovpeng's lines too. These locals must outlive the second
  // engine's calls, since its context points into them.
  std::vector<void**> vectors(hostVectors, hostVectors + hostVectorCount);
  std::vector<void*> vector0(hostVectors[0], hostVectors[0] + hostVectorSlots);
  std::vector<void*> vector39(hostVectors[39], hostVectors[39] + hostVectorSlots);
  vector0[hostTrace::slot] = reinterpret_cast<void*>(&privateLineService);
  vector39[hostLog::slot] = reinterpret_cast<void*>(&privateLineService);
  vectors[0] = vector0.data();
  vectors[39] = vector39.data();
  other.words[ctxServiceVectors] = vectors.data();

  // Opened directly because host.loadModule takes no context to pass on. RTLD_LOCAL keeps this
  // library's mcn_main out of the global scope, as zovpeng exports the same name.
  void* library = dlopen((host.moduleDirectory() + "/zovaeng.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto start = reinterpret_cast<McnMainFn>(dlsym(library, "mcn_main"));
  ImageInformation* otherImage = start(&other, library);

  // Both engines start without a bridge and stop again.
  auto startEngine = [](void* entry) {
    // The registration carries a pointer to this variable, so it must stay alive while the entry
    // runs.
    int32_t status = engineStartNoBridge;
    EngineRegistration registration{};
    registration.status = &status;
    reinterpret_cast<EngineEntryFn>(entry)(nullptr, &registration);
    // The engine is stopped only if the entry filled in a vector with that slot.
    if (registration.vector && registration.vector->slots[static_cast<int>(EngineSlot::yheterm)])
      reinterpret_cast<YhetermFn>(registration.vector->slots[static_cast<int>(EngineSlot::yheterm)])(
          registration.instance);
  };
  startEngine(otherImage->modules[0]->entry);
  void* engineEntry = nullptr;
  ASSERT_EQ(host.moduleEntry(engine, &engineEntry), 0u);
  // zovpeng was loaded first but its engine starts last. If the modules shared their globals,
  // zovaeng's later mcn_main call would have replaced the context, and these lines would land in
  // privateLines.
  startEngine(engineEntry);

  // Trace and log lines are merged because the private side also collects both in one list.
  std::vector<std::string> hostLines = host.traceLines();
  for (const auto& line : host.logLines()) hostLines.push_back(line.text);
  EXPECT_TRUE(mentions(hostLines, "zovpeng"));
  EXPECT_FALSE(mentions(hostLines, "zovaeng"));
  EXPECT_TRUE(mentions(privateLines, "zovaeng"));
  EXPECT_FALSE(mentions(privateLines, "zovpeng"));
  // Comes last, since otherImage and the engine's code belong to this library.
  dlclose(library);
}

}  // namespace
