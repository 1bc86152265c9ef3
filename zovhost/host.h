// The stand-in host: one zov::Host per process builds the HostContext with every service the
// modules call, loads modules from one module directory, and records what they did.
//
//   zov::Host host;
//   host.setSessionEncoding(zov::Encoding::utf8);
//   void* module = nullptr;
//   host.loadModule("zovpeng", 1, &module);
//   ... host.issued(), host.traceLines(), host.livePools() ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/context.h"
#include "host/engine.h"
#include "host/module.h"
#include "host/objects.h"
#include "zovhost/codec.h"

namespace zov {

// One status issued through hostIssueStatus, with the arguments set before it.
struct IssuedStatus {
  uint32_t code;                  // the status code
  std::vector<std::string> args;  // raw argument bytes (a text without its terminator)
  std::string text;               // the catalog text with the arguments filled in
};

// One message printed through hostPrintMessage.
struct PrintedMessage {
  uint32_t catalog;
  uint32_t number;
  std::vector<std::string> args;
  std::string text;
};

// One line of the host's log: hostLog, issued statuses and printed messages, in order.
struct LogLine {
  int kind;          // 0 plain, 1 error, 2 warning, 3 note
  std::string text;  // without the class prefix
};

// One status logged into a journal (HostJournal logStatus).
struct JournalEntry {
  std::string journal;  // the journal's name
  int32_t severity;
  uint32_t status;
};

// One wait asked of a host thread.
struct ThreadWaitCall {
  uint8_t flag;
  int32_t milliseconds;
};

// Which threads the kernel offers to threadWait.
enum class ThreadMode { current, mainOnly, none };

// The stand-in decoding service's encoded form of a secret.
std::string encodeSecret(const std::string& plain);

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host& current();  // the live host; there is at most one per process
  static bool exists();

  HostContext* context();
  HostKernel* kernel();

  // ---- configuration ----
  void setSessionEncoding(Encoding encoding);
  Encoding sessionEncoding() const;
  // The terminal's encoding, as nl_langinfo(CODESET) names it: the echoed log and prompts are
  // shown in it and typed answers read from it. "" (the start) leaves session bytes as they are.
  // False, and nothing changed, when ICU does not know it.
  bool setLocaleEncoding(const std::string& codeset);
  const std::string& localeEncoding() const;
  void setTrace(bool routines, bool bridgeCalls);
  void setEnv(const std::string& name, const std::string& value);
  void unsetEnv(const std::string& name);  // hides a variable of the process environment
  void clearEnvOverrides();
  void setProcedure(const std::string& name, uint8_t flags = 0);  // the running procedure
  void setNoTask(bool noTask);      // run without a current task
  void setNls(bool present);        // the kernel's national-language object
  void setRuntimeInfo(bool present);
  void setThreads(ThreadMode mode);
  void setSleepOnWait(bool sleep);  // the command line really waits; tests only record
  void setModuleDirectory(const std::string& directory);
  const std::string& moduleDirectory() const;
  void setHostOption(const std::string& name, const std::string& value);  // hostGetOption
  void clearHostOptions();
  // Failure injection: the nth next call fails (1 = the very next one); 0 turns it off.
  void failPoolCreate(int nth);        // HostPools
  void failKernelPoolCreate(int nth);  // KernelPools
  void failDecoderCreate(int nth);
  void failPoolAlloc(int nth);
  void failTranscoder(int nth);
  void failExtension(const std::string& name);
  void setDecodeService(bool present);  // whether "ZOVXOMI " can be bound

  // ---- recordings ----
  const std::vector<std::string>& traceLines() const;
  const std::vector<LogLine>& logLines() const;
  const std::vector<IssuedStatus>& issued() const;
  const std::vector<PrintedMessage>& printed() const;
  const std::vector<JournalEntry>& journalEntries() const;
  const std::vector<ThreadWaitCall>& threadWaits() const;
  const std::vector<std::string>& violations() const;  // calls without the busy byte, bad frees
  void clearRecordings();
  void setEcho(bool echo);  // copy log lines to standard error as they come
  // A line shown before the next ERROR line that is echoed (a statement's place); "" drops it.
  void setLogPlace(std::string place);
  // While held, echoed log lines wait; releasing shows them. A print holds its open's lines so
  // that they follow the line introducing its table.
  void holdEcho(bool hold);

  // ---- accounting of what the modules hold ----
  size_t livePools() const;        // HostPools
  size_t liveBlocks() const;       // blocks in HostPools and KernelPools
  size_t liveKernelPools() const;
  size_t liveJournals() const;     // journals made by createJournal
  size_t liveExtensions() const;   // extension objects and the objects they made
  size_t liveModules() const;

  // ---- option texts (the handle the engines' option parsers read tokens from) ----
  void* makeOptionText(const std::string& text);  // lives as long as the host
  void advanceOptionText(void* handle, int32_t tokens);
  bool optionTextAtEnd(void* handle) const;

  // ---- libraries the host knows (hostFindLibrary) ----
  HostLibrary* defineLibrary(const std::string& libref);  // the record; a new identity once
  void dropLibrary(const std::string& libref);

  // ---- messages ----
  std::string messageText(uint32_t catalog, uint32_t number) const;  // raw catalog text

  // ---- modules (the same work as the module services) ----
  uint32_t loadModule(const std::string& name, int32_t kind, void** module);
  ImageInformation* moduleImage(void* module) const;
  uint32_t moduleEntry(void* module, void** entry) const;
  uint32_t findSymbol(void* module, const std::string& symbol, void** address) const;
  uint32_t unloadModule(void* module);
  // Reads a module's version record without starting the module (no mcn_main).
  std::optional<VersionRecord> readVersion(const std::string& name);

  struct State;
  State& state();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zov
