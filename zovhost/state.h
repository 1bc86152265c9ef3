// Inner state of the stand-in host, shared by its source files. Not for modules or tests.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/engine.h"
#include "host/objects.h"
#include "zovhost/host.h"
#include "zovhost/localetext.h"

namespace zov {

// A host object as the modules see it (its words), followed by the host's own pointer.
template <class Face>
struct Cell {
  Face face;   // the words the modules call
  void* impl;  // the host's record behind them
};

template <class Impl, class Face>
Impl* implOf(Face* face) {
  return face ? static_cast<Impl*>(reinterpret_cast<Cell<Face>*>(face)->impl) : nullptr;
}

// Debug and sanitizer builds give blocks asked for without zero fill the pattern 0xCD, so that
// code relying on zeros it did not ask for fails; release builds, which the benchmarks measure,
// leave them as they come.
#ifdef ZOV_FILL_FRESH_BLOCKS
inline constexpr bool fillsFreshBlocks = true;
#else
inline constexpr bool fillsFreshBlocks = false;
#endif

// The blocks of one pool.
struct BlockStore {
  struct Block {
    size_t size;    // bytes asked for
    size_t mapped;  // bytes of its own mapping; 0 for a block of the heap
  };
  std::unordered_map<void*, Block> blocks;  // live blocks

  BlockStore() = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;
  void* allocate(size_t size, bool zeroFill);
  bool release(void* block);  // false: not a block of this pool
  // NULL with *known false when block is not ours; NULL with *known true when out of memory.
  void* reallocate(void* block, size_t size, bool zeroFill, bool* known);
  ~BlockStore();

 private:
  static void free(void* block, const Block& b);
};

struct PoolImpl {
  Cell<HostPool> cell;
  BlockStore store;
};

struct KernelPoolImpl {
  Cell<KernelPool> cell;
  std::string name;
  BlockStore store;
};

struct JournalImpl {
  Cell<HostJournal> cell;
  std::string name;
  std::string source;     // set by hostJournalSetSource
  uint32_t lastStatus = 0;  // last status logged into it
  bool owned = true;      // false for the kernel's default journal
  // A refused HTTP status filed in a journal of its own: shown when its owner asks for the
  // status (to issue it), dropped with the journal when the owner takes the answer as data.
  std::string heldLine, heldSource;
  bool holdsLine = false;
};

struct TranscoderImpl {
  Cell<HostTranscoder> cell;
  std::unique_ptr<SessionCodec> codec;
  bool owned = false;  // made by createDecoder: the module destroys it
};

struct ThreadImpl {
  Cell<HostThread> cell;
};

// A module loaded through the module services.
struct ModuleImpl {
  void* library = nullptr;             // the dynamic loader's handle
  std::string name;
  int32_t kind = 0;
  ImageInformation* image = nullptr;  // kind 1: what mcn_main returned
};

struct Host::State {
  Host* host = nullptr;
  HostContext context{};
  std::vector<std::unique_ptr<void*[]>> vectors;  // vector number -> slots
  void** vectorTable[hostVectorCount] = {};
  uint8_t busy[hostVectorCount] = {};
  uint8_t traceFlags[256] = {};
  uint8_t caseFold[256] = {};
  uint32_t charClasses[256] = {};

  // Records the context words lead to.
  void* nlsState[8] = {};
  uint8_t nlsDetail[256] = {};
  std::vector<uint8_t> sessionRecord;  // sessionEncodingRecordSize bytes
  void* runtimeRecord[128] = {};
  uint32_t runtimeValue = 0x0904;
  void* moduleEnvRecord[8] = {};
  void* loadingRecord[8] = {};
  int loadingContext = 0;  // its address is the module-loading context
  std::vector<uint8_t> task;  // current task record
  int formatSystem = 0;
  void* windowSystem = nullptr;  // the task's window system (windows.cpp)
  std::shared_ptr<void> windows;  // the window system's own state (windows.cpp)  // its address stands for the task's format system
  std::vector<uint8_t> taskChain72, taskChain80, procedureRecord, procedureDescriptor;

  Encoding encoding = Encoding::latin1;
  std::unique_ptr<TranscoderImpl> toWide, toSession;
  std::string localeCodeset;           // the terminal's (setLocaleEncoding); "" shows session bytes
  std::unique_ptr<LocaleText> shown;   // session text to the terminal and typed answers back
  std::string shownLine;               // reused by echoLine

  // Kernel and its objects.
  Cell<HostKernel> kernel{};
  std::unique_ptr<JournalImpl> defaultJournal;
  Cell<HostNls> nls{};
  bool nlsPresent = true;
  HostNumberConverter numberConverter{};
  ThreadImpl currentThread{}, mainThread{};
  ThreadMode threadMode = ThreadMode::current;
  bool sleepOnWait = false;

  // Live objects made for the modules.
  std::unordered_map<HostPool*, std::unique_ptr<PoolImpl>> pools;
  std::unordered_map<KernelPool*, std::unique_ptr<KernelPoolImpl>> kernelPools;
  std::unordered_map<HostJournal*, std::unique_ptr<JournalImpl>> journals;
  std::unordered_map<HostTranscoder*, std::unique_ptr<TranscoderImpl>> decoders;
  std::unordered_map<void*, std::unique_ptr<ModuleImpl>> modules;
  size_t extensionCount = 0;
  std::vector<void*> versionLibraries;
  std::vector<std::shared_ptr<void>> optionTexts;  // tokens.cpp
  std::vector<std::unique_ptr<HostLibrary>> libraries;  // libraries.cpp
  uint64_t lastLibraryIdentity = 0x1000;  // opened by readVersion only

  // Configuration.
  std::map<std::string, std::optional<std::string>> envOverrides;
  std::map<std::string, std::string> hostOptions;
  std::string moduleDirectory;
  int failPoolCreateAt = 0, failPoolAllocAt = 0, failTranscoderAt = 0;
  int failKernelPoolCreateAt = 0, failDecoderCreateAt = 0;
  std::shared_ptr<void> extensions;  // the extensions' own state (ext/)
  std::vector<std::string> failingExtensions;
  bool echo = false;
  std::string logPlace;  // shown before the next ERROR line, then cleared
  bool holding = false;  // echoed lines go into held until released
  std::string held;      // echoed lines not shown yet, as they will be written
  bool decodeServicePresent = true;

  // Pending message arguments (hostSetMessageArgs).
  std::vector<std::string> pendingArgs;

  // Recordings.
  std::vector<std::string> trace;
  std::vector<LogLine> log;
  std::vector<IssuedStatus> issued;
  std::vector<PrintedMessage> printed;
  std::vector<JournalEntry> journalEntries;
  std::vector<ThreadWaitCall> waits;
  std::vector<std::string> violations;

  // Message catalogs: (catalog, number) -> text.
  std::map<std::pair<uint32_t, uint32_t>, std::string> catalog;

  template <class Service>
  void install(typename Service::Fn fn) {
    slot(Service::vector, Service::slot) = reinterpret_cast<void*>(fn);
  }
  void*& slot(int vector, int slot);
  // source: who wrote it (a journal's name, a module's routine), recorded in front of the text
  // and shown only under --trace.
  void addLog(int kind, std::string text, std::string_view source = {});
  // One line of session text on standard error, in the locale's encoding.
  void echoLine(std::string_view prefix, std::string_view text);
  bool countdown(int& at);  // failure injection: true when this call is the one to fail
  void applyEncoding();
  void buildTask(const std::string& procedure, uint8_t flags);
};

Host::State& hostState();  // the live host's state
// Checks that the caller set the busy byte of the vector it calls.
void enterService(int vector, const char* name);

// ---- pieces of the host, each in its own source -----------------------------------------
void installServices(Host::State& state);     // services.cpp
void installObjects(Host::State& state);      // objects.cpp: kernel, journals, NLS, threads
void releaseObjects(Host::State& state);
void installModuleServices(Host::State& state);  // modules.cpp
void installTokenServices(Host::State& state);   // tokens.cpp
void installLibraryServices(Host::State& state); // libraries.cpp
void installHostTableServices(Host::State& state);  // hosttables.cpp
void installWindowServices(Host::State& state);  // windows.cpp: sets windowSystem
void releaseWindows(Host::State& state);
void releaseModules(Host::State& state);
void loadCatalog(Host::State& state);         // catalog.cpp
// ext/: the host extension of that name, or NULL (kernel loadExtension).
void* loadHostExtension(Host::State& state, const char16_t* name, int32_t length,
                        HostJournal* journal);
void releaseExtensions(Host::State& state);

// Message formatting shared by the services.
std::string vformat(const char* format, va_list args);
std::vector<std::string> readMessageArgs(int32_t count, va_list args);
std::string fillMessage(const std::string& text, const std::vector<std::string>& args);
std::string statusMessage(const Host::State& state, uint32_t code,
                          const std::vector<std::string>& args);
// UTF-16 printf (kernelFormat, journal formatMessage): %s is UTF-16, %hs 8-bit.
uint32_t formatWide(const char16_t* format, uint64_t formatLength, char16_t* out,
                    uint64_t capacity, uint64_t* units, va_list args);

}  // namespace zov

namespace zov {
// Calls a method of a host object from inside the host (the modules use frame/hostcall.h).
template <class Method, class... Args>
inline auto objCallHost(typename Method::Object* object, Args&&... args) {
  auto fn = reinterpret_cast<typename Method::Fn>(reinterpret_cast<void**>(object)[Method::word]);
  return fn(object, std::forward<Args>(args)...);
}
template <class Method, class Face, class Fn>
inline void setMethod(Face& face, Fn fn) {
  static_assert(std::is_same_v<Fn, typename Method::Fn>, "method signature differs");
  face.words[Method::word] = reinterpret_cast<void*>(fn);
}
template <class Word, class Face>
inline void setWord(Face& face, typename Word::Value value) {
  if constexpr (std::is_pointer_v<typename Word::Value>)
    face.words[Word::word] = reinterpret_cast<void*>(value);
  else
    face.words[Word::word] = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}
}  // namespace zov
