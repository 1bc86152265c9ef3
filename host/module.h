// Records through which the host learns about a loaded module: the image record that mcn_main
// returns, the module record it leads to, and the version record that qkvercn1 copies out.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostContext;

inline constexpr uint32_t imageMagic = 0xB0BDEBEDu;

// Module kinds in ModuleRecord::kind.
enum ModuleKind : uint32_t {
  moduleKindBridge = 1,
  moduleKindEngine = 2,
};

struct ModuleRecord {
  uint16_t zero;        // 0
  uint16_t allOnes;     // 0xFFFF
  uint32_t size1;       // 1024
  uint32_t size2;       // 1024
  char name[8];         // module name, blank-padded
  uint32_t reserved;    // 0
  void* entry;          // engine entry or bridge initialiser, by kind
  uint32_t kind;        // ModuleKind
  uint32_t level;       // 9683
  uint32_t moduleValue; // a value of the module's own, different in each module
  uint32_t tail;        // 15
};
static_assert(sizeof(ModuleRecord) == 48);
static_assert(offsetof(ModuleRecord, name) == 12);
static_assert(offsetof(ModuleRecord, entry) == 24);
static_assert(offsetof(ModuleRecord, kind) == 32);
static_assert(offsetof(ModuleRecord, level) == 36);
static_assert(offsetof(ModuleRecord, moduleValue) == 40);
static_assert(offsetof(ModuleRecord, tail) == 44);

struct ImageInformation {
  char eyecatcher[24];             // "ZOV_Image_Information=" and two NULs
  uint32_t magic;                  // imageMagic
  uint32_t eight;                  // 8
  char shortRelease[6];            // NUL-padded
  char release[20];                // release and maintenance text, NUL-padded
  char buildDate[30];              // "Mmm dd yyyy", NUL-padded
  const ModuleRecord* const* modules;  // address of moduleList below
  const char* notice;              // notice text
  char level[8];                   // "001", NUL-padded
  const ModuleRecord* moduleList[2];   // this module's record, then NULL
};
static_assert(sizeof(ImageInformation) == 128);
static_assert(offsetof(ImageInformation, magic) == 24);
static_assert(offsetof(ImageInformation, eight) == 28);
static_assert(offsetof(ImageInformation, shortRelease) == 32);
static_assert(offsetof(ImageInformation, release) == 38);
static_assert(offsetof(ImageInformation, buildDate) == 58);
static_assert(offsetof(ImageInformation, modules) == 88);
static_assert(offsetof(ImageInformation, notice) == 96);
static_assert(offsetof(ImageInformation, level) == 104);
static_assert(offsetof(ImageInformation, moduleList) == 112);

struct VersionRecord {
  const char* productVersion;     // 0
  const char* buildPath;          // 1
  const char* empty2;             // 2
  uint64_t buildTime;             // 3: seconds since 1970 UTC, a 32-bit value
  const char* ident[4];           // 4..7: 7, 7 or 8 (module name), 3 and 19 characters
  const char* empty8;             // 8
  const char* versionWord;        // 9: "version"
  const char* separator;          // 10: "::"
  const char* empty11;            // 11
  const char* hotfix;             // 12: "ZOV_VERSION_HOTFIX_NUMBER=" blank-padded to 65
  const char* empty13;            // 13
  const char* description;        // 14: "VERCON_IMAGE_DESCRIPTION=" blank-padded to 65
  const char* platform;           // 15: 5 characters
  const char* buildDateTime;      // 16: 28 characters
  uint64_t zero[9];               // 17..25
};
static_assert(sizeof(VersionRecord) == 208);
static_assert(offsetof(VersionRecord, buildTime) == 3 * 8);
static_assert(offsetof(VersionRecord, ident) == 4 * 8);
static_assert(offsetof(VersionRecord, hotfix) == 12 * 8);
static_assert(offsetof(VersionRecord, buildDateTime) == 16 * 8);

// The two exports of every module.
extern "C" {
using McnMainFn = ImageInformation* (*)(HostContext* context, void* moduleHandle);
using QkvercnFn = void (*)(void* buffer);
}
