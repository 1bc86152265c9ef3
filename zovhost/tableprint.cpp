// CSV text of table columns and rows.
#include "zovhost/tableprint.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/civil.h"
#include "zovhost/decimal.h"
#include "zovhost/widebytes.h"

namespace zov {
namespace {

constexpr int64_t secondsPerDay = 86400;
constexpr int64_t daysFrom1960To1970 = 3653;
// Beyond this a datetime is no calendar time (about the year 11,000): shown as a number.
constexpr double calendarLimitSeconds = 3e11;

// llround within the calendar's range (|x| < 2^53), without the call: the truncation is exact
// there, and so is the fraction it leaves.
int64_t roundHalfAway(double x) {
  int64_t whole = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  else if (fraction <= -0.5) --whole;
  return whole;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "00" to "99", two characters each.
constexpr std::array<char, 200> digitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

char* twoDigits(char* at, unsigned value) {
  std::memcpy(at, &digitPairs[2 * (value % 100)], 2);
  return at + 2;
}

// "YYYY-MM-DD"; years outside 0..9999 keep their sign and all their digits. A long read's rows
// share their day: the last one is kept.
char* appendDay(char* at, int64_t daysFrom1960) {
  static thread_local int64_t lastDays = INT64_MIN;
  static thread_local char lastText[32];
  static thread_local size_t lastLength = 0;
  if (daysFrom1960 == lastDays) {
    std::memcpy(at, lastText, lastLength);
    return at + lastLength;
  }
  char* const start = at;
  CivilDate d = civilFromDays(daysFrom1960 - daysFrom1960To1970);
  if (d.year >= 0 && d.year <= 9999) {
    at = twoDigits(at, static_cast<unsigned>(d.year / 100));
    at = twoDigits(at, static_cast<unsigned>(d.year % 100));
  } else {
    at += std::snprintf(at, 24, "%04lld", static_cast<long long>(d.year));
  }
  *at++ = '-';
  at = twoDigits(at, d.month);
  *at++ = '-';
  at = twoDigits(at, d.day);
  lastDays = daysFrom1960;
  lastLength = static_cast<size_t>(at - start);
  std::memcpy(lastText, start, lastLength);
  return at;
}

// Flags and counts are small whole numbers: their digits directly, as the shortest form would
// give them (below 10,000 the plain digits are shorter than any exponent form).
char* appendNumber(char* at, double value) {
  // In that range the cast is exact and truncates, as trunc would, without its call.
  if (value >= 0 && value < 10000 && value == static_cast<double>(static_cast<unsigned>(value)) &&
      !std::signbit(value)) {
    unsigned n = static_cast<unsigned>(value);
    if (n < 10) {  // flags
      *at++ = static_cast<char>('0' + n);
      return at;
    }
    char digits[4];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + n % 10); while ((n /= 10) != 0);
    while (k > 0) *at++ = digits[--k];
    return at;
  }
  return appendShortest(at, value);
}

// At most 40 characters of a number by the column's time class.
char* appendNumeric(char* at, uint8_t timeClass, double value) {
  switch (timeClass) {
    case timeClassDatetime: {
      if (!(std::fabs(value) < calendarLimitSeconds)) return appendNumber(at, value);
      const int64_t ms = roundHalfAway(value * 1000.0);
      const int64_t days = floorDiv(ms, secondsPerDay * 1000);
      const int64_t inDay = ms - days * secondsPerDay * 1000;
      at = appendDay(at, days);
      *at++ = 'T';
      at = twoDigits(at, static_cast<unsigned>(inDay / 3600000));
      *at++ = ':';
      at = twoDigits(at, static_cast<unsigned>(inDay / 60000 % 60));
      *at++ = ':';
      at = twoDigits(at, static_cast<unsigned>(inDay / 1000 % 60));
      *at++ = '.';
      *at++ = static_cast<char>('0' + inDay % 1000 / 100);
      return twoDigits(at, static_cast<unsigned>(inDay % 100));
    }
    case timeClassDate:
      if (!(std::fabs(value) < calendarLimitSeconds / secondsPerDay)) return appendNumber(at, value);
      return appendDay(at, static_cast<int64_t>(std::floor(value)));
    case timeClassTime: {
      if (!(std::fabs(value) < calendarLimitSeconds)) return appendNumber(at, value);
      int64_t s = roundHalfAway(value);
      if (s < 0) *at++ = '-';
      s = s < 0 ? -s : s;
      const int64_t hours = s / 3600;
      if (hours < 100)
        at = twoDigits(at, static_cast<unsigned>(hours));
      else
        at = std::to_chars(at, at + 24, hours).ptr;
      *at++ = ':';
      at = twoDigits(at, static_cast<unsigned>(s / 60 % 60));
      *at++ = ':';
      return twoDigits(at, static_cast<unsigned>(s % 60));
    }
    default:
      return appendNumber(at, value);
  }
}

std::string numericText(uint8_t timeClass, double value) {
  char text[48];
  return std::string(text, appendNumeric(text, timeClass, value));
}

bool needsQuotes(std::string_view text) {
  for (char c : text)
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

void appendCsvField(std::string& out, std::string_view text) {
  if (!needsQuotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string csvField(std::string_view text) {
  std::string out;
  appendCsvField(out, text);
  return out;
}

std::string formatText(const TableColumn& c) {
  if (c.format.empty() && c.formatWidth == 0) return "";
  std::string text = c.format;
  if (c.formatWidth) text += std::to_string(c.formatWidth);
  text += '.';
  if (c.formatDecimals) text += std::to_string(c.formatDecimals);
  return text;
}

std::string numberText(double value) { return numericText(timeClassNone, value); }
std::string datetimeText(double seconds) { return numericText(timeClassDatetime, seconds); }
std::string dateText(double days) { return numericText(timeClassDate, days); }
std::string timeText(double seconds) { return numericText(timeClassTime, seconds); }

std::string valueText(const TableColumn& column, const TableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const auto* number = std::get_if<double>(&value);
  return number ? numericText(column.timeClass, *number) : "";
}

void writeColumns(std::ostream& out, const std::vector<TableColumn>& columns) {
  out << "Number,Name,Type,Length,Format,Label\n";
  for (const TableColumn& c : columns) {
    if (!c.wanted) continue;
    out << c.number << ',' << csvField(c.name) << ',' << (c.type == nameTypeNumeric ? "Num" : "Char")
        << ',' << c.length << ',' << csvField(formatText(c)) << ',' << csvField(c.label) << '\n';
  }
}

void writeHeader(std::ostream& out, const std::vector<TableColumn>& columns) {
  const char* separator = "";
  for (const TableColumn& c : columns) {
    if (!c.wanted) continue;
    out << separator << csvField(c.name);
    separator = ",";
  }
  out << '\n';
}

void appendRow(std::string& out, const std::vector<TableColumn>& columns, const TableRow& row) {
  bool first = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].wanted) continue;
    if (!first) out += ',';
    first = false;
    if (i >= row.size()) continue;
    if (const auto* text = std::get_if<std::string>(&row[i])) {
      appendCsvField(out, *text);
    } else if (const auto* number = std::get_if<double>(&row[i])) {
      char digits[48];  // no number text needs quoting
      out.append(digits, appendNumeric(digits, columns[i].timeClass, *number));
    }
  }
  out += '\n';
}

size_t observationBound(const std::vector<TableColumn>& columns) {
  size_t bound = 1;  // the line end
  for (const TableColumn& c : columns) {
    if (!c.wanted) continue;
    // A separator, then at most 40 characters of a number, or a text quoted with every
    // character a quote.
    bound += 1 + (c.type == nameTypeNumeric
                      ? 48
                      : 2 * static_cast<size_t>(std::max(c.length, c.longBytes)) + 2);
  }
  return bound;
}

namespace {
// The characters that make a CSV field quoted.
constexpr std::array<bool, 256> quotedBy = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {',', '"', '\n', '\r'}) table[c] = true;
  return table;
}();

char* appendCsvText(char* at, const char* text, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time up to the block that holds one of them; the loop below finds it.
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i lineFeed = _mm_set1_epi8('\n'), carriageReturn = _mm_set1_epi8('\r');
  auto anyIn16 = [&](const char* at16) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at16));
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(units, comma), _mm_cmpeq_epi8(units, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(units, lineFeed),
                                  _mm_cmpeq_epi8(units, carriageReturn)));
    return _mm_movemask_epi8(found) != 0;
  };
  bool seen = false;
  for (; i + 16 <= length; i += 16)
    if ((seen = anyIn16(text + i))) break;
  // The last bytes of a text of sixteen or more: its last sixteen, read over again.
  if (!seen && i < length && length >= 16 && !anyIn16(text + length - 16)) i = length;
#endif
  while (i < length && !quotedBy[static_cast<unsigned char>(text[i])]) ++i;
  if (i == length) {
    std::memcpy(at, text, length);
    return at + length;
  }
  *at++ = '"';
  for (i = 0; i < length; ++i) {
    if (text[i] == '"') *at++ = '"';
    *at++ = text[i];
  }
  *at++ = '"';
  return at;
}

// One field of a row's line: a number read in line as viewValue reads it, any other field
// through viewValue.
inline char* appendValue(char* at, const TableColumn& c, const unsigned char* row) {
  if (c.type == nameTypeNumeric) {
    double number;
    std::memcpy(&number, row + c.rowOffset, sizeof number);
    return std::isfinite(number) ? appendNumeric(at, c.timeClass, number) : at;
  }
  const ValueView value = viewValue(c, row);
  if (value.kind == ValueView::isText) return appendCsvText(at, value.text, value.length);
  if (value.kind == ValueView::isNumber) return appendNumeric(at, c.timeClass, value.number);
  return at;
}
}  // namespace

#if defined(ZOV_WIDE_BYTES)
namespace {
// A text of up to 64 bytes looked at for what quotes it, and copied, under one mask.
ZOV_WIDE_BYTES_TARGET inline char* appendCsvText64(char* at, const char* text, size_t length) {
  if (length > 64) return appendCsvText(at, text, length);
  const __mmask64 inside = firstBytes(length);
  const __m512i units = _mm512_maskz_loadu_epi8(inside, text);
  const __mmask64 quoted = _mm512_mask_cmpeq_epi8_mask(inside, units, _mm512_set1_epi8(',')) |
                           _mm512_mask_cmpeq_epi8_mask(inside, units, _mm512_set1_epi8('"')) |
                           _mm512_mask_cmpeq_epi8_mask(inside, units, _mm512_set1_epi8('\n')) |
                           _mm512_mask_cmpeq_epi8_mask(inside, units, _mm512_set1_epi8('\r'));
  if (quoted) return appendCsvText(at, text, length);
  _mm512_mask_storeu_epi8(at, inside, units);
  return at + length;
}

// The line with a character field's scans in line; other fields as appendValue writes them.
ZOV_WIDE_BYTES_TARGET char* appendObservation64(char* at, const std::vector<TableColumn>& columns,
                                                const std::vector<uint8_t>& inRow,
                                                const unsigned char* row) {
  bool first = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& c = columns[i];
    if (!c.wanted) continue;
    if (!first) *at++ = ',';
    first = false;
    if (!row || !inRow[i]) continue;
    if (c.type == nameTypeCharacter) {
      const char* text = reinterpret_cast<const char*>(row + c.rowOffset);
      at = appendCsvText64(at, text, unpaddedLength64(text, c.length));
      continue;
    }
    at = appendValue(at, c, row);
  }
  *at++ = '\n';
  return at;
}
}  // namespace
#endif

char* appendObservation(char* at, const std::vector<TableColumn>& columns,
                        const std::vector<uint8_t>& inRow, const unsigned char* row) {
#if defined(ZOV_WIDE_BYTES)
  if (haveWideBytes()) return appendObservation64(at, columns, inRow, row);
#endif
  bool first = true;
  for (size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& c = columns[i];
    if (!c.wanted) continue;
    if (!first) *at++ = ',';
    first = false;
    if (!row || !inRow[i]) continue;
    at = appendValue(at, c, row);
  }
  *at++ = '\n';
  return at;
}

char* appendObservation(char* at, const OpenedTable& table) {
  return appendObservation(at, table.columns(), table.rowColumns(), table.observation());
}

LineWriter::LineWriter(std::ostream& out, size_t bufferBytes) : out_(out) {
  for (auto& buffer : ring_) buffer.reset(new char[bufferBytes]);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {  // no thread to be had: put writes
  }
}

LineWriter::~LineWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  given_.notify_one();
  thread_.join();
}

void LineWriter::put(size_t length) {
  if (!thread_.joinable()) {
    out_.write(buffer(), static_cast<std::streamsize>(length));
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  lengths_[put_ % ringSize] = length;
  ++put_;
  given_.notify_one();
  written_.wait(lock, [this] { return put_ - done_ < ringSize; });
}

void LineWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    given_.wait(lock, [this] { return done_ < put_ || ending_; });
    if (done_ == put_) return;  // ending, and all written
    const size_t at = done_ % ringSize;
    lock.unlock();
    out_.write(ring_[at].get(), static_cast<std::streamsize>(lengths_[at]));
    lock.lock();
    ++done_;
    written_.notify_one();
  }
}

void writeRow(std::ostream& out, const std::vector<TableColumn>& columns, const TableRow& row) {
  std::string line;
  appendRow(line, columns, row);
  out << line;
}

}  // namespace zov
