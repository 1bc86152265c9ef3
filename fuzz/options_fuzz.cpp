// LIBNAME and data-set option texts: the host's tokens through the engine's option syntax hook
// (yhelpar / yoepars), then the list into ParseLibnameOptions and ParseTableOptions. Every
// text kept must be within its limit and terminated, and each list's pool must be gone after.
// Input: one flag byte (bit 0 web mode, bits 1-3 the table kind, bit 4 an open for create,
// bit 5 a physical name), then the option text.
#include <cstring>
#include <string>

#include "frame/hostcall.h"
#include "fuzz/fuzz_host.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/table.h"
#include "support/optparse.h"
#include "support/transcode.h"

namespace {

// One static engine serves the whole run; webMode is written afresh for each input before either
// parser is called.
EngineInstance engine{};

// An empty list passes. Nodes must share one pool because a list is given up as a whole through
// its head's pool, as tableOptions does after a failed parse.
void checkList(const OptionNode* list) {
  for (const OptionNode* n = list; n; n = n->next) {
    fuzzCheck(n->pool == list->pool, "option nodes of one list in two pools");
    fuzzCheck(n->name != nullptr, "option node without a name");
  }
}

// A null text is an option that was not kept, and passes. The scan stops one byte past the limit,
// so with a limit of 8 a text of 8 gives 8 and passes, while a longer or unterminated one gives 9
// and fails without being read further.
void checkText(const char* text, size_t limit, const char* what) {
  if (text) fuzzCheck(strnlen(text, limit + 1) <= limit, what);
}

void libname(FuzzHost& f, const std::string& text, bool physical) {
  OptionNode* list = nullptr;
  StatusCode rc = parseOptionText(f, text, [&](void* optionText, uint32_t* used) {
    return yhelpar<piEngineSpec>(nullptr, nullptr, optionText, used, &list);
  });
  // Checked before the status is looked at, so that a list left by a failed parse has to keep the
  // same rules.
  checkList(list);
  if (rc != statusOk) {
    // After a failed parse the list is still this function's to release; after a good one it goes
    // to ParseLibnameOptions and is not released here again.
    releaseOptionList(list, secretOptionNames);
    return;
  }
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  auto* c = static_cast<LibrefConnection*>(objCall<poolAlloc>(pool, sizeof(LibrefConnection), poolZeroFill));
  c->engine = &engine;
  c->pool = pool;
  const char path[] = "PISRV01";
  if (ParseLibnameOptions(c, list, physical ? path : nullptr, physical ? 7 : 0) == statusOk) {
    checkText(c->host, hostTextMax, "HOST past its limit");
    for (const char* t : {c->server, c->collectiveMember, c->domain, c->user, c->password})
      checkText(t, nameTextMax, "a name option past its limit");
    checkText(c->datasetsTagFilter, tagFilterMax, "PROC_DATASETS_TAGFILTER past its limit");
    fuzzCheck(c->port <= 65535, "PORT out of range");
    // Unlike the table check further down, this one has a lower bound: an accepted LIBNAME may not
    // leave the length at 0.
    fuzzCheck(c->dbmaxText >= 1 && c->dbmaxText <= dbmaxTextMax, "DBMAX_TEXT out of range");
  }
  // Must come before the pool goes, since c itself lives in it. It runs for refused options too.
  wipeText(c->password);
  hostCall<hostPoolDelete>(pool);
}

void tableOptions(FuzzHost& f, const std::string& text, const char* memberName, uint32_t mode) {
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  MemberRequest request{};
  request.openMode = mode;
  request.pool = pool;
  // The initialiser left NULs in the label; the parser is to see a blank-filled field.
  std::memset(request.label, ' ', sizeof request.label);
  StatusCode rc = parseOptionText(f, text, [&](void* optionText, uint32_t* used) {
    return yoepars<piEngineSpec>(nullptr, nullptr, optionText, used, &request);
  });
  checkList(request.options);
  if (rc == statusOk) {
    auto* t = static_cast<PIOpenTable*>(objCall<poolAlloc>(pool, sizeof(PIOpenTable), poolZeroFill));
    t->pool = pool;
    t->traceOn = 1;
    t->memberName = poolStrDup(pool, memberName, static_cast<uint32_t>(std::strlen(memberName)));
    // The copy is taken after parsing, so request and memberCopy name the same option list from
    // here on.
    t->memberCopy = request;
    if (ParseTableOptions(t, &request) == statusOk) {
      const TableOptions& o = t->options;
      checkText(o.tagFilter, tagFilterMax, "TAGFILTER past its limit");
      for (const char* s : {o.tagListTable, o.description})
        checkText(s, tableTextMax, "a table text past its limit");
      for (const char* s : {o.startText, o.endText, o.intervalText})
        checkText(s, timeTextMax, "a time text past its limit");
      checkText(o.filterText, tableTextMax, "FILTER past its limit");
      fuzzCheck(o.dbmaxText <= dbmaxTextMax, "DBMAX_TEXT out of range");
    }
    // Holds whether or not the options were accepted: both names of the list must be cleared, or
    // one would point into a deleted pool.
    fuzzCheck(request.options == nullptr && t->memberCopy.options == nullptr, "option list still named");
  } else if (request.options) {
    // No table took the list over, so its own pool, a different one from the request's, is deleted
    // here.
    hostCall<hostPoolDelete>(request.options->pool);
  }
  hostCall<hostPoolDelete>(pool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost& h) { h.host.setSleepOnWait(false); });
  if (size < 1 || size > 8192) return 0;
  const uint8_t flags = data[0];
  const std::string text = optionTextFrom(data, size);
  static const char* const members[] = {"SINUSOID", "PIPOINT", "PICOMP", "PICOMP_SUMMARY",
                                        "PICONNECTION", "picomp", "CDT158", "BA:TEMP.1"};
  engine.webMode = flags & 1;
  libname(f, text, flags & 0x20);
  // The same text goes through both parsers. Flags 0x36, for example, mean a physical name, an
  // open for create and index 3, PICOMP_SUMMARY.
  tableOptions(f, text, members[(flags >> 1) & 7], (flags & 0x10) ? openCreate : openInput);
  f.endInput();
  return 0;
}
