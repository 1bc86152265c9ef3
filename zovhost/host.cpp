// The stand-in host object: the host context and its records, configuration and recordings.
#include "zovhost/host.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "host/engine.h"
#include "zovhost/state.h"

#ifndef ZOV_DEFAULT_MODULE_DIR
#define ZOV_DEFAULT_MODULE_DIR "modules"
#endif

namespace zov {
namespace {

// Set by the constructor and cleared at the end of the destructor. hostState() reaches the host
// through it, which lets plain service functions find the state without being handed a pointer.
Host* liveHost = nullptr;

// A value outside the three listed ends at the last return and is given the Latin-1 id.
uint32_t encodingId(Encoding encoding) {
  switch (encoding) {
    case Encoding::latin1: return encodingLatin1;
    case Encoding::utf8: return encodingUtf8;
    case Encoding::shiftJis: return encodingShiftJis;
  }
  return encodingLatin1;
}

// Character classes of single bytes in the host's table (HostContext word 8). Our choice:
// bit 0 upper-case letter, bit 1 lower-case letter, bit 2 digit or one of "-._~" (a byte
// with any of bits 0-2 needs no escaping in a URL), bit 3 blank, bit 4 punctuation,
// bit 5 control.
void fillCharClasses(uint32_t* table) {
  for (int c = 0; c < 256; ++c) {
    uint32_t bits = 0;
    if (c >= 'A' && c <= 'Z') bits |= 1;
    if (c >= 'a' && c <= 'z') bits |= 2;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') bits |= 4;
    if (c == ' ' || c == '\t') bits |= 8;
    // Punctuation is what is left over: '%' gets 16, but '-' already has bit 2 and stays 4. A tab
    // carries both blank and control, 8 + 32 = 40, and bytes from 128 up stay 0.
    if (c > 32 && c < 127 && !(bits & 7)) bits |= 16;
    if (c < 32 || c == 127) bits |= 32;
    table[c] = bits;
  }
}

}  // namespace

// Returns a reference to the slot so that callers can both read and fill it. A vector's array is
// made on first use with its slots null. The array lies on the heap and is not resized, so the
// reference and the pointer in vectorTable stay good when vectors grows.
void*& Host::State::slot(int vector, int slotNumber) {
  if (vector < 0 || vector >= hostVectorCount || slotNumber < 0 || slotNumber >= hostVectorSlots)
    throw std::out_of_range("service slot outside the host's vectors");
  if (!vectorTable[vector]) {
    vectors.emplace_back(new void*[hostVectorSlots]());
    vectorTable[vector] = vectors.back().get();
  }
  return vectorTable[vector][slotNumber];
}

// The log as a user reads it: one line per line of text, each with its class prefix; who wrote
// it only under --trace. The REST probe files its expected misses (a 401 before the mode that
// works) in a journal it names "null journal"; they stay in the recordings but out of sight.
void Host::State::addLog(int kind, std::string text, std::string_view source) {
  if (echo && source.rfind("null journal: ", 0) != 0) {
    static const char* prefixes[] = {"", "ERROR: ", "WARNING: ", "NOTE: "};
    // The mask keeps the index within the four prefixes whatever other bits kind carries; the
    // recording below keeps kind unmasked.
    const char* prefix = prefixes[kind & 3];
    // The place is shown once, ahead of the first echoed error, and then dropped. Without echo
    // this branch is not reached and the place stays set.
    if ((kind & 3) == 1 && !logPlace.empty()) {
      echoLine("", logPlace);
      logPlace.clear();
    }
    bool traced = std::any_of(std::begin(traceFlags), std::end(traceFlags), [](uint8_t f) { return f; });
    std::string whole = traced ? std::string(source) + text : text;
    // Runs of line ends count as one break, so "a\r\n\r\nb" gives two lines and a final newline
    // adds no empty one. An empty text still shows one line with its prefix. When no line end is
    // left, end is npos and substr cuts the oversized count at the end of the text.
    size_t from = 0;
    do {
      size_t end = whole.find_first_of("\r\n", from);
      echoLine(prefix, std::string_view(whole).substr(from, end - from));
      from = end == std::string::npos ? end : whole.find_first_not_of("\r\n", end);
    } while (from != std::string::npos);
  }
  // Recorded whether or not echo is on, with the source in front, and as one entry even when the
  // text has several lines.
  log.push_back({kind, std::string(source) + text});
}

// Builds the line in the shared buffer shownLine, which each call overwrites. Without a LocaleText
// the session bytes go out unchanged. While holding is set the finished line is added to held,
// which holdEcho(false) writes out.
void Host::State::echoLine(std::string_view prefix, std::string_view text) {
  shownLine.assign(prefix);
  if (shown) shown->appendLocale(text, &shownLine);
  else shownLine.append(text);
  shownLine += '\n';
  if (holding) held += shownLine;
  else std::fwrite(shownLine.data(), 1, shownLine.size(), stderr);
}

// Counts a failure injection down and says whether this call is the one to fail. Starting from 3
// it answers false, false, true; at then rests at 0, so later calls succeed until it is set again.
bool Host::State::countdown(int& at) {
  if (at <= 0) return false;
  return --at == 0;
}

// Brings everything that depends on the session encoding into line with it: the case table, both
// transcoders, the session record, the multibyte flag and the terminal's LocaleText. Since the old
// transcoder objects are replaced here, the words that point to them have to be filled again.
// Throws when a codec cannot be opened.
void Host::State::applyEncoding() {
  caseFoldTable(encoding, caseFold);
  toWide = std::make_unique<TranscoderImpl>();
  toWide->codec = SessionCodec::open(encoding, Direction::sessionToWide);
  toSession = std::make_unique<TranscoderImpl>();
  toSession->codec = SessionCodec::open(encoding, Direction::wideToSession);
  if (!toWide->codec || !toSession->codec) throw std::runtime_error("session codec not available");
  installObjects(*this);  // fills the transcoder words again
  uint32_t id = encodingId(encoding);
  std::memcpy(sessionRecord.data() + sessionEncodingIdOffset, &id, sizeof id);
  HostTranscoder* in = &toWide->cell.face;
  HostTranscoder* out = &toSession->cell.face;
  std::memcpy(sessionRecord.data() + sessionToWideOffset, &in, sizeof in);
  std::memcpy(sessionRecord.data() + wideToSessionOffset, &out, sizeof out);
  nlsDetail[nlsMultibyteOffset] = encoding == Encoding::latin1 ? 0 : 1;
  // Opened again because a LocaleText is made for a pair of encodings, and the session's half may
  // have changed.
  shown = localeCodeset.empty() ? nullptr : LocaleText::open(localeCodeset, encoding);
}

namespace {
// Stores the pointer itself, not what it points to. memcpy is used because the record is a plain
// byte vector with no pointer type at the offset.
void putWord(std::vector<uint8_t>& record, size_t offset, const void* value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}
}  // namespace

// The current task and the chain that leads from it to the running procedure's descriptor.
void Host::State::buildTask(const std::string& procedure, uint8_t flags) {
  // The records are cleared and linked anew, so whatever was written into them for the previous
  // procedure is gone.
  task.assign(1024, 0);
  taskChain72.assign(256, 0);
  taskChain80.assign(256, 0);
  procedureRecord.assign(64, 0);
  procedureDescriptor.assign(64, 0);
  putWord(task, taskProcChainOffset, taskChain72.data());
  putWord(taskChain72, procChainSecondOffset, taskChain80.data());
  putWord(taskChain80, procChainRecordOffset, procedureRecord.data());
  putWord(procedureRecord, procRecordDescriptorOffset, procedureDescriptor.data());
  // The name field is 8 bytes, blank-padded and without a terminator: "SORT" is stored with four
  // blanks behind it, and a longer name is cut to its first 8 bytes.
  std::memset(procedureDescriptor.data() + procDescriptorNameOffset, ' ', 8);
  std::memcpy(procedureDescriptor.data() + procDescriptorNameOffset, procedure.data(),
              std::min<size_t>(procedure.size(), 8));
  procedureDescriptor[procDescriptorFlagsOffset] = flags;
  putWord(task, taskFormatSystemOffset, &formatSystem);
  putWord(task, taskWindowSystemOffset, windowSystem);
  // The no-task setting lives in the context word itself, so changing the procedure while it is on
  // does not bring the current task back.
  bool noTask = context.words[ctxNoTaskMode] != nullptr;
  context.words[ctxCurrentTask] = noTask ? nullptr : task.data();
}

Host::Host() : state_(std::make_unique<State>()) {
  if (liveHost) throw std::logic_error("one zov::Host per process");
  liveHost = this;
  State& s = *state_;
  s.host = this;
  s.moduleDirectory = ZOV_DEFAULT_MODULE_DIR;
  // A set but empty variable counts as unset and leaves the built-in directory in place.
  if (const char* dir = std::getenv("ZOV_MODULE_PATH"); dir && *dir) s.moduleDirectory = dir;

  // Sized before its address goes into the context below and before applyEncoding writes into it.
  // A later resize could move the bytes and leave that context word pointing at the old ones.
  s.sessionRecord.assign(sessionEncodingRecordSize, 0);
  fillCharClasses(s.charClasses);
  s.nlsState[nlsStateDetailWord] = s.nlsDetail;
  s.runtimeRecord[runtimeInfoValueWord] = &s.runtimeValue;
  s.moduleEnvRecord[3] = s.loadingRecord;
  s.loadingRecord[4] = &s.loadingContext;

  void** w = s.context.words;
  w[ctxServiceVectors] = s.vectorTable;
  w[ctxBusyBytes] = s.busy;
  w[ctxCaseFoldTable] = s.caseFold;
  w[ctxCharClassTable] = s.charClasses;
  w[ctxNlsState] = s.nlsState;
  w[ctxModuleEnv] = s.moduleEnvRecord;
  w[ctxSessionEncoding] = s.sessionRecord.data();
  w[ctxTraceFlags] = s.traceFlags;
  w[ctxRuntimeInfo] = s.runtimeRecord;
  w[ctxKernel] = &s.kernel.face;

  loadCatalog(s);
  installServices(s);
  installModuleServices(s);
  installTokenServices(s);
  installLibraryServices(s);
  installHostTableServices(s);
  installWindowServices(s);
  // These two write into the session record and the context words prepared above, so they have to
  // follow them. The empty procedure name gives a descriptor of eight blanks.
  s.applyEncoding();
  s.buildTask("", 0);
}

// The releases run while the state is still whole, since state_ itself is destroyed after this
// body. liveHost is cleared last so that code running during a release can still reach the host
// through hostState().
Host::~Host() {
  releaseModules(*state_);
  releaseExtensions(*state_);
  releaseWindows(*state_);
  releaseObjects(*state_);
  liveHost = nullptr;
}

Host& Host::current() {
  if (!liveHost) throw std::logic_error("no zov::Host");
  return *liveHost;
}
bool Host::exists() { return liveHost != nullptr; }
Host::State& Host::state() { return *state_; }
Host::State& hostState() { return Host::current().state(); }

// Notes a call made without the vector's busy byte set to 1 and then lets the service go on; the
// tests read the note through violations().
void enterService(int vector, const char* name) {
  Host::State& s = hostState();
  if (s.busy[vector] != 1)
    s.violations.push_back(std::string("busy byte not set for ") + name);
}

HostContext* Host::context() { return &state_->context; }
HostKernel* Host::kernel() { return &state_->kernel.face; }

void Host::setSessionEncoding(Encoding encoding) {
  state_->encoding = encoding;
  state_->applyEncoding();
}
Encoding Host::sessionEncoding() const { return state_->encoding; }

// Only the terminal's side changes: the transcoders the modules hold stay as they are.
bool Host::setLocaleEncoding(const std::string& codeset) {
  // The new LocaleText is opened before anything is stored, which is what leaves the old setting
  // whole on failure. An empty codeset leaves shown null, and echoLine then passes bytes through.
  std::unique_ptr<LocaleText> shown;
  if (!codeset.empty() && !(shown = LocaleText::open(codeset, state_->encoding))) return false;
  state_->localeCodeset = codeset;
  state_->shown = std::move(shown);
  return true;
}

const std::string& Host::localeEncoding() const { return state_->localeCodeset; }

void Host::setTrace(bool routines, bool bridgeCalls) {
  state_->traceFlags[traceRoutinesByte] = routines;
  state_->traceFlags[traceBridgeCallsByte] = bridgeCalls;
}

void Host::setEnv(const std::string& name, const std::string& value) {
  state_->envOverrides[name] = value;
}
// An entry without a value differs from no entry: it hides the process's variable, while
// clearEnvOverrides removes hidden and replaced names alike.
void Host::unsetEnv(const std::string& name) { state_->envOverrides[name] = std::nullopt; }
void Host::clearEnvOverrides() { state_->envOverrides.clear(); }

void Host::setProcedure(const std::string& name, uint8_t flags) { state_->buildTask(name, flags); }

void Host::setNoTask(bool noTask) {
  state_->context.words[ctxNoTaskMode] = reinterpret_cast<void*>(uintptr_t{noTask});
  // The task record is kept while the mode is on, so turning it off restores the same task with
  // its procedure.
  state_->context.words[ctxCurrentTask] = noTask ? nullptr : state_->task.data();
}

void Host::setNls(bool present) {
  state_->nlsPresent = present;
  installObjects(*state_);
}

void Host::setRuntimeInfo(bool present) {
  state_->context.words[ctxRuntimeInfo] = present ? state_->runtimeRecord : nullptr;
}

void Host::setThreads(ThreadMode mode) { state_->threadMode = mode; installObjects(*state_); }
void Host::setSleepOnWait(bool sleep) { state_->sleepOnWait = sleep; }
void Host::setModuleDirectory(const std::string& directory) { state_->moduleDirectory = directory; }
const std::string& Host::moduleDirectory() const { return state_->moduleDirectory; }
void Host::setHostOption(const std::string& name, const std::string& value) {
  state_->hostOptions[name] = value;
}
void Host::clearHostOptions() { state_->hostOptions.clear(); }
void Host::failPoolCreate(int nth) { state_->failPoolCreateAt = nth; }
void Host::failKernelPoolCreate(int nth) { state_->failKernelPoolCreateAt = nth; }
void Host::failDecoderCreate(int nth) { state_->failDecoderCreateAt = nth; }
void Host::failPoolAlloc(int nth) { state_->failPoolAllocAt = nth; }
void Host::failTranscoder(int nth) { state_->failTranscoderAt = nth; }
void Host::failExtension(const std::string& name) { state_->failingExtensions.push_back(name); }

const std::vector<std::string>& Host::traceLines() const { return state_->trace; }
const std::vector<LogLine>& Host::logLines() const { return state_->log; }
const std::vector<IssuedStatus>& Host::issued() const { return state_->issued; }
const std::vector<PrintedMessage>& Host::printed() const { return state_->printed; }
const std::vector<JournalEntry>& Host::journalEntries() const { return state_->journalEntries; }
const std::vector<ThreadWaitCall>& Host::threadWaits() const { return state_->waits; }
const std::vector<std::string>& Host::violations() const { return state_->violations; }
void Host::setEcho(bool echo) { state_->echo = echo; }
void Host::setLogPlace(std::string place) { state_->logPlace = std::move(place); }
// Holding again keeps what is already waiting. Releasing writes the waiting lines in one piece and
// empties the buffer, so a second release writes nothing.
void Host::holdEcho(bool hold) {
  State& s = *state_;
  s.holding = hold;
  if (hold || s.held.empty()) return;
  std::fwrite(s.held.data(), 1, s.held.size(), stderr);
  s.held.clear();
}

void Host::clearRecordings() {
  State& s = *state_;
  s.trace.clear();
  s.log.clear();
  s.issued.clear();
  s.printed.clear();
  s.journalEntries.clear();
  s.waits.clear();
  s.violations.clear();
  // Arguments set for a status that has not been issued yet are dropped too, so they cannot turn
  // up in the first status recorded afterwards.
  s.pendingArgs.clear();
}

size_t Host::livePools() const { return state_->pools.size(); }
size_t Host::liveBlocks() const {
  size_t n = 0;
  for (const auto& [face, pool] : state_->pools) n += pool->store.blocks.size();
  for (const auto& [face, pool] : state_->kernelPools) n += pool->store.blocks.size();
  return n;
}
size_t Host::liveKernelPools() const { return state_->kernelPools.size(); }
size_t Host::liveJournals() const { return state_->journals.size(); }
size_t Host::liveExtensions() const { return state_->extensionCount + state_->decoders.size(); }
size_t Host::liveModules() const { return state_->modules.size(); }

// A number the catalog lacks gives an empty string, the same answer as an entry whose text is
// empty.
std::string Host::messageText(uint32_t catalog, uint32_t number) const {
  auto it = state_->catalog.find({catalog, number});
  return it == state_->catalog.end() ? std::string() : it->second;
}

}  // namespace zov
