// URLs: arbitrary UTF-16 (lone surrogates, NULs, blanks, non-BMP) through restUrlEncode at
// several capacities, restAddQueryParam onto URLs of any length, and restBuildUrl with a
// path argument and a query pair. Every buffer carries guard units past its capacity.
// Input: two capacity bytes, then UTF-16LE units; the unit 0 separates value, name, path
// argument and host.
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "fuzz/fuzz_host.h"
#include "rest/call.h"
#include "rest/rest.h"

namespace {

// Loaded once at setup and used again for each input.
QkerestExtension* rest = nullptr;
RestInstance* instance = nullptr;
// This unit is neither unreserved nor part of a %XX group, so correct encoder output written past
// the capacity cannot be mistaken for an untouched guard.
constexpr char16_t guard = u'#';
constexpr size_t guardUnits = 16;

bool unreserved(char16_t u) {
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
         u == u'.' || u == u'_' || u == u'~';
}
// Takes both cases of hex digit. A NUL gives -1, which checkEncoded relies on to stop at the end
// of the text.
int hexValue(char16_t u) {
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

// UTF-8 of text, or false when it holds a lone surrogate.
bool utf8Of(const std::u16string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; the bound is tested first so that
      // the last unit does not look past the text.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Joins the pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// An encoded value must be unreserved units and %XX only and give back the value's bytes.
void checkEncoded(const char16_t* encoded, const std::u16string& value) {
  std::string bytes;
  for (const char16_t* p = encoded; *p; ++p) {
    if (unreserved(*p)) {
      bytes.push_back(static_cast<char>(*p));
      continue;
    }
    // The order of the tests matters: for a percent sign at the very end, p[1] is the NUL, its
    // value is -1 and p[2] is not read.
    fuzzCheck(*p == u'%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0, "encoded text has a raw unit");
    bytes.push_back(static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2])));
    p += 2;
  }
  std::string expected;
  // A value with a lone surrogate has no UTF-8 form to compare with, so only the shape of its
  // encoding is checked.
  if (utf8Of(value, &expected)) fuzzCheck(bytes == expected, "encoding does not give the value back");
}

void checkGuard(const std::vector<char16_t>& buffer, size_t from, const char* what) {
  for (size_t i = from; i < buffer.size(); ++i) fuzzCheck(buffer[i] == guard, what);
}

// The capacity counts the NUL here, so the guards start right at index capacity.
void encode(const std::u16string& value, int64_t capacity) {
  std::vector<char16_t> out(static_cast<size_t>(capacity) + guardUnits, guard);
  uint32_t rc = restUrlEncode(out.data(), capacity, value.c_str());
  checkGuard(out, static_cast<size_t>(capacity), "restUrlEncode wrote past its capacity");
  if (rc == 0) {
    size_t n = std::char_traits<char16_t>::length(out.data());
    fuzzCheck(n < static_cast<size_t>(capacity), "restUrlEncode left no room for the NUL");
    checkEncoded(out.data(), value);
  } else {
    fuzzCheck(rc == restStatusEncodedTooLong || rc == restStatusNoMemory, "restUrlEncode status");
    // Only the too-long status promises an untouched buffer; after restStatusNoMemory the contents
    // are not tested.
    if (rc == restStatusEncodedTooLong)
      for (int64_t i = 0; i < capacity; ++i) fuzzCheck(out[i] == guard, "restUrlEncode changed out on failure");
  }
}

// The capacity leaves out the NUL here, unlike in encode, hence the extra unit in the buffer and
// in the guard check.
void addQuery(const std::u16string& name, const std::u16string& value, size_t baseLength, int64_t capacity) {
  std::vector<char16_t> url(static_cast<size_t>(capacity) + 1 + guardUnits, guard);
  std::u16string base = u"https://h:1/piwebapi/points";
  while (base.size() < baseLength) base += u"?a=b";
  // The loop grows the text four units at a time and may overshoot; this cuts it to the exact
  // length, or shortens the starting URL when less is asked for.
  base.resize(std::min<size_t>(baseLength, static_cast<size_t>(capacity)));
  // Copies the NUL too, at two bytes a unit; the units after it stay guards.
  std::memcpy(url.data(), base.c_str(), 2 * (base.size() + 1));
  int64_t length = restAddQueryParam(url.data(), capacity, name.c_str(), value.c_str());
  checkGuard(url, static_cast<size_t>(capacity) + 1, "restAddQueryParam wrote past its capacity");
  size_t n = std::char_traits<char16_t>::length(url.data());
  fuzzCheck(n <= static_cast<size_t>(capacity), "URL longer than its capacity");
  // Taking the smaller length keeps the comparison inside the text; a URL that came back shorter
  // than the base still fails.
  fuzzCheck(std::u16string(url.data(), std::min(n, base.size())) == base, "restAddQueryParam changed the URL");
  if (length < 0) {
    // With the prefix already compared, an equal length proves the URL is wholly unchanged.
    fuzzCheck(n == base.size(), "a refused parameter changed the URL");
  } else {
    fuzzCheck(static_cast<size_t>(length) == n, "restAddQueryParam answered a wrong length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost&) {
    rest = static_cast<QkerestExtension*>(objCall<kernelLoadExtension>(kernel, qkerestName, 7, nullptr));
    if (!rest) fuzzFail("qkerest did not load");
    instance = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
  });
  if (size < 2) return 0;
  const int64_t encodeCapacity = 1 + data[0] * 9;  // 1 to 2296, around restEncodedUnits
  const int64_t queryCapacity = 8 + data[1] * 9;
  std::u16string units = unitsFromBytes(data + 2, size - 2);
  std::vector<std::u16string> parts(4);
  size_t part = 0;
  for (char16_t u : units) {
    // Only the first three zeros separate; later ones are dropped, so no part holds a NUL that
    // would cut its c_str() short. The units a, 0, 0, c give value "a", an empty name and path
    // argument "c".
    if (u == 0 && part + 1 < parts.size()) {
      ++part;
      continue;
    }
    if (u != 0) parts[part].push_back(u);
  }
  const std::u16string& value = parts[0];
  const std::u16string& name = parts[1];
  const std::u16string& pathArgument = parts[2];
  const std::u16string host = parts[3].empty() ? u"127.0.0.1" : parts[3];

  encode(value, encodeCapacity);
  encode(value, restEncodedUnits);
  // The base is 8 units per step and the capacity 8 + 9 per step, so the free room grows with the
  // byte: 10 gives a base of 80, a capacity of 98 and 18 units left.
  addQuery(name.empty() ? u"nameFilter" : name, value, static_cast<size_t>(data[1]) * 8, queryCapacity);
  addQuery(u"selectedFields", value, 40, restUrlUnits);

  std::vector<char16_t> url(restUrlUnits + 1 + guardUnits, guard);
  std::vector<char16_t> status(restStatusUnits + 1 + guardUnits, guard);
  // Makes the status an empty text while the units after it remain guards.
  status[0] = 0;
  // The factor 257 spreads one byte over 0 to 65535. The name and value pairs end with the null
  // pointer.
  uint32_t rc = restBuildUrl(instance, nullptr, status.data(), url.data(), host.c_str(), data[0] * 257u,
                             u"/piwebapi/points/%s", pathArgument.c_str(), u"nameFilter", value.c_str(),
                             nullptr);
  checkGuard(url, restUrlUnits + 1, "restBuildUrl wrote past the URL buffer");
  checkGuard(status, restStatusUnits + 1, "restBuildUrl wrote past the status buffer");
  if (rc == 0) {
    std::u16string built(url.data());
    // A bare IPv6 address goes in brackets.
    bool bare = host.find(u':') != std::u16string::npos && host.front() != u'[';
    std::u16string origin = u"https://" + (bare ? u"[" + host + u"]" : host);
    fuzzCheck(built.rfind(origin, 0) == 0, "built URL does not start with its host");
  }
  f.endInput();
  return 0;
}
