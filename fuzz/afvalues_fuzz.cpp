// Value objects of the AF bridge's stream replies: any JSON text parsed, then each item the
// time-series readers would take (the root, "{Items[n]}", a summary's "{Items[n]}{Value}")
// through readValueObject, UTC and local, every output asked for or none; and the value of a
// failed request (NULL) with a status text from the input. Texts must end within their buffers
// and never on half a surrogate pair, the status text is Good or Bad, a bad value has no number.
// Input: the JSON text, then optionally a 0 byte and the failed request's status text (UTF-8).
#include <bit>
#include <cstring>
#include <string>

#include "afweb/values.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "fuzz/fuzz_host.h"
#include "rest/call.h"
#include "rest/chars.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

HostJournal* journal = nullptr;
QkejsonExtension* qkejson = nullptr;

bool missing(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

size_t unitsWithin(const char16_t* text, size_t room) {
  size_t n = 0;
  while (n < room && text[n]) ++n;
  return n;
}

void readOne(JsonNode* value, const char16_t* status) {
  static char16_t text[afValueTextUnits + 9];
  char16_t statusText[afStatusTextUnits + 9];
  for (uint32_t gmt : {0u, 1u}) {
    for (char16_t& u : text) u = u'#';
    for (char16_t& u : statusText) u = u'#';
    double time = 0, number = 0;
    int32_t questionable = 7, substituted = 7, annotated = 7;
    AFValueParts parts{text, &number, statusText, &questionable, &substituted, &annotated};
    char16_t statusCopy[bridgeStatusUnits];
    copyTextBounded(status, statusCopy, bridgeStatusUnits - 1);
    const uint32_t rc = readValueObject(value, gmt, &time, parts, statusCopy);
    const size_t n = unitsWithin(text, afValueTextUnits + 1);
    fuzzCheck(n <= afValueTextUnits, "value text past its buffer");
    for (size_t i = afValueTextUnits + 1; i < std::size(text); ++i) fuzzCheck(text[i] == u'#', "wrote past the value text");
    for (size_t i = afStatusTextUnits + 1; i < std::size(statusText); ++i)
      fuzzCheck(statusText[i] == u'#', "wrote past the status text");
    if (n > 0 && n == static_cast<size_t>(afValueTextUnits))
      fuzzCheck(text[n - 1] < 0xD800 || text[n - 1] > 0xDBFF, "value text cut inside a surrogate pair");
    if (rc != 0) continue;
    fuzzCheck(questionable == 0 || questionable == 1, "Questionable not a flag");
    fuzzCheck(substituted == 0 || substituted == 1, "Substituted not a flag");
    fuzzCheck(annotated == 0 || annotated == 1, "Annotated not a flag");
    if (!value) {
      fuzzCheck(missing(time) && missing(number), "a failed request with a time or number");
      continue;
    }
    const std::u16string s(statusText, unitsWithin(statusText, afStatusTextUnits + 1));
    fuzzCheck(s == u"Good" || s == u"Bad", "status text neither Good nor Bad");
    if (s == u"Bad") fuzzCheck(missing(number), "a bad value with a number");
    // Without outputs nothing is written and the answer is the same.
    double bare = 0;
    fuzzCheck(readValueObject(value, gmt, &bare, AFValueParts{}, statusCopy) == rc, "outputs change the answer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) {
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "fuzz afvalues");
    qkejson = static_cast<QkejsonExtension*>(objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    if (!qkejson) fuzzFail("qkejson did not load");
    parseIsoDateTime(u"2024-03-01T12:00:00Z", 0);  // its extensions stay loaded for the run
    isDigitChar(u'\u0660');
  });
  if (size > 65536) return 0;
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textBytes = end ? static_cast<size_t>(end - data) : size;
  const std::u16string text = utf16FromBytes(data, textBytes);
  const std::u16string status =
      end ? utf16FromBytes(end + 1, size - textBytes - 1).substr(0, bridgeStatusUnits - 1) : std::u16string(u"");

  readOne(nullptr, status.c_str());
  JsonNode* root = nullptr;
  if (jsonParse(qkejson, journal, text.data(), text.size(), &root) == 0 && root) {
    readOne(root, status.c_str());
    for (int i = 0; i < 4; ++i) {
      char16_t path[40];
      JsonNode* item = nullptr;
      formatText(path, 39, u"{Items[%d]}", i);
      if (jsonFindNode(root, path, &item) != 0) break;
      readOne(item, status.c_str());
      JsonNode* inner = nullptr;
      if (jsonFindNode(item, u"{Value}", &inner) == 0 && inner->type == JSON_OBJECT) readOne(inner, status.c_str());
    }
    jsonFree(root);
  }
  f.endInput();
  return 0;
}
