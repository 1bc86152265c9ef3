// Data-set option texts of PIAF tables: the host's tokens through the engine's option syntax
// hook (yoepars), the list into ParseTableOptions, then the consistency checks of the table
// kind. Every text kept must be within its limit, a PATH must not end in the backslash that was
// removed, the list's pool must be gone, and a table that passes the checks must hold a
// consistent request: a SEARCHBY with its own value, CHILD only with PATH, no data-model option
// on a table without one, and on one with a data model that model set with what it requires.
// Input: one flag byte (bits 0-2 the table kind, 1 to 8 with 0 as 8; bit 3 library texts in
// UTC; bit 4 a data set label), then the option text.
#include <cstring>
#include <string>

#include "afeng/engine.h"
#include "frame/hostcall.h"
#include "fuzz/fuzz_host.h"
#include "host/services.h"
#include "support/optparse.h"

namespace {

using namespace af;

LibrefConnection library{};

size_t units(const char16_t* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

// A text given is never empty, but PATH='\' loses its one backslash.
void checkText(const char16_t* text, size_t limit, const char* what, bool mayBeEmpty = false) {
  if (text) fuzzCheck((mayBeEmpty || units(text) > 0) && units(text) <= limit, what);
}

bool given(const AFOpenTable* t, AFTableOption o) { return (t->given & givenBit(o)) != 0; }

// What a table that passed its checks must hold.
void checkConsistent(const AFOpenTable* t) {
  const AFActionRecord& a = t->action;
  static constexpr struct {
    int32_t searchBy;
    AFTableOption option;
  } own[] = {{AF_SEARCH_NAME, afOptName},         {AF_SEARCH_ID, afOptGuid},
             {AF_SEARCH_PATH, afOptPath},         {AF_SEARCH_CATEGORY, afOptCategory},
             {AF_SEARCH_TEMPLATE, afOptTemplate}, {AF_SEARCH_ATTRIBUTE, afOptAttribute}};
  fuzzCheck(a.searchBy >= AF_SEARCH_ID && a.searchBy <= AF_SEARCH_TEMPLATE && a.searchBy != 2,
            "passed without a SEARCHBY");
  for (const auto& o : own) {
    if (a.searchBy == o.searchBy) fuzzCheck(given(t, o.option), "passed without the searched value");
    else if (o.option != afOptAttribute) fuzzCheck(!given(t, o.option), "passed with another search's value");
  }
  if (a.searchBy != AF_SEARCH_PATH) fuzzCheck(!given(t, afOptChild), "passed with CHILD but not by PATH");
  const bool model = a.table == TSDATA_ATTRIBUTE || a.table == TSDATA_PIPOINT || a.table == EVENTFRAME_TSDATA;
  if (a.table != EVENTFRAME_TSDATA) fuzzCheck(!given(t, afOptLimitTsData), "passed with LIMIT_TSDATA");
  if (!model) {
    for (AFTableOption o : {afOptModel, afOptInterval, afOptCount, afOptBoundary, afOptFilter})
      fuzzCheck(!given(t, o), "passed with a data-model option on a table without one");
    if (a.table == ELEMENT || a.table == ELEMENT_ATTRIBUTE)
      fuzzCheck(!given(t, afOptStart) && !given(t, afOptEnd), "passed with a time window");
    return;
  }
  switch (a.dataModel) {
    case AF_MODEL_ARCHIVE:
      fuzzCheck(given(t, afOptStart) && given(t, afOptEnd), "ARCHIVE passed without START and END");
      fuzzCheck(!given(t, afOptInterval) && !given(t, afOptCount), "ARCHIVE passed with INTERVAL or COUNT");
      break;
    case AF_MODEL_COUNT:
      fuzzCheck(given(t, afOptStart) && given(t, afOptCount) && a.count >= 1, "COUNT passed without START and COUNT");
      fuzzCheck(a.table == EVENTFRAME_TSDATA || !given(t, afOptEnd), "COUNT passed with END");
      break;
    case AF_MODEL_PLOT:
      fuzzCheck(given(t, afOptStart) && given(t, afOptEnd) && given(t, afOptCount), "PLOT passed without its window");
      fuzzCheck(!given(t, afOptFilter) && !given(t, afOptBoundary), "PLOT passed with FILTER or BOUNDARY");
      break;
    case AF_MODEL_INTERPOLATE:
      fuzzCheck(given(t, afOptStart) && given(t, afOptEnd) && given(t, afOptInterval),
                "INTERPOLATE passed without its window");
      fuzzCheck(!given(t, afOptCount) && !given(t, afOptFilter), "INTERPOLATE passed with COUNT or FILTER");
      break;
    default:
      fuzzFail("a data-model table passed without a data model");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost& h) { h.host.setSleepOnWait(false); });
  if (size < 1 || size > 8192) return 0;
  const uint8_t flags = data[0];
  const std::string text = optionTextFrom(data, size);
  library.dbmaxText = 256;
  library.gmt = (flags >> 3) & 1;

  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  MemberRequest request{};
  request.openMode = openInput | ((flags & 0x10) ? 2u : 0u);
  request.pool = pool;
  std::memset(request.label, ' ', sizeof request.label);
  if (flags & 0x10) {
    std::memcpy(request.label, "Pumps of area one", 17);
    request.labelLength = 17;
  }
  const StatusCode rc = parseOptionText(f, text, [&](void* optionText, uint32_t* used) {
    return yoepars<afEngineSpec>(nullptr, nullptr, optionText, used, &request);
  });
  if (rc == statusOk) {
    auto* t = static_cast<AFOpenTable*>(objCall<poolAlloc>(pool, sizeof(AFOpenTable), poolZeroFill));
    t->pool = pool;
    t->libref = &library;
    t->memberCopy = request;
    const uint32_t kind = flags & 7;
    t->action.table = kind == 0 ? EVENTFRAME_TSDATA : kind;
    if (ParseTableOptions(t, &request) == statusOk) {
      const AFActionRecord& a = t->action;
      for (const char16_t* s : {a.name, a.category, a.templateName, a.attribute})
        checkText(s, afNameMaxChars, "a name past its limit");
      checkText(a.guid, afGuidMaxChars, "GUID past its limit");
      checkText(a.path, afPathMaxChars, "PATH past its limit", true);
      for (const char16_t* s : {a.startTime, a.endTime, a.interval}) checkText(s, afTimeMaxChars, "a time past its limit");
      checkText(a.filter, afFilterMaxChars, "FILTER past its limit");
      if (!(flags & 0x10)) checkText(a.description, afFilterMaxChars, "DESC past its limit");
      fuzzCheck(t->dbmaxText >= 1 && t->dbmaxText <= static_cast<uint32_t>(afMaxTextLengthLimit),
                "DBMAX_TEXT out of range");
      fuzzCheck(given(t, afOptCount) ? a.count >= 1 : a.count == 0, "COUNT out of range");
      if (checkTableOptions(t)) checkConsistent(t);
    }
    fuzzCheck(request.options == nullptr && t->memberCopy.options == nullptr, "option list still named");
  } else if (request.options) {
    hostCall<hostPoolDelete>(request.options->pool);
  }
  hostCall<hostPoolDelete>(pool);
  f.endInput();
  return 0;
}
