// CSV text of table columns and rows.
#include "zovhost/tableprint.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zov {
namespace {

constexpr int64_t secondsPerDay = 86400;
constexpr int64_t daysFrom1960To1970 = 3653;
// Beyond this a datetime is no calendar time (about the year 11,000): shown as a number.
constexpr double calendarLimitSeconds = 3e11;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct CivilDate {
  int64_t year;
  unsigned month, day;
};

// Days from 1970-01-01 to the proleptic Gregorian date.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

std::string dayText(int64_t daysFrom1960) {
  CivilDate d = civilFromDays(daysFrom1960 - daysFrom1960To1970);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  return text;
}

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string formatText(const TableColumn& c) {
  if (c.format.empty() && c.formatWidth == 0) return "";
  std::string text = c.format;
  if (c.formatWidth) text += std::to_string(c.formatWidth);
  text += '.';
  if (c.formatDecimals) text += std::to_string(c.formatDecimals);
  return text;
}

std::string numberText(double value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string datetimeText(double seconds) {
  if (!(std::fabs(seconds) < calendarLimitSeconds)) return numberText(seconds);
  const int64_t ms = std::llround(seconds * 1000.0);
  const int64_t days = floorDiv(ms, secondsPerDay * 1000);
  const int64_t inDay = ms - days * secondsPerDay * 1000;
  char text[32];
  std::snprintf(text, sizeof text, "T%02d:%02d:%02d.%03d", static_cast<int>(inDay / 3600000),
                static_cast<int>(inDay / 60000 % 60), static_cast<int>(inDay / 1000 % 60),
                static_cast<int>(inDay % 1000));
  return dayText(days) + text;
}

std::string dateText(double days) {
  if (!(std::fabs(days) < calendarLimitSeconds / secondsPerDay)) return numberText(days);
  return dayText(static_cast<int64_t>(std::floor(days)));
}

std::string timeText(double seconds) {
  if (!(std::fabs(seconds) < calendarLimitSeconds)) return numberText(seconds);
  int64_t s = std::llround(seconds);
  const char* sign = s < 0 ? "-" : "";
  s = s < 0 ? -s : s;
  char text[40];
  std::snprintf(text, sizeof text, "%s%02lld:%02d:%02d", sign, static_cast<long long>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return text;
}

std::string valueText(const TableColumn& column, const TableValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const auto* number = std::get_if<double>(&value);
  if (!number) return "";
  switch (column.timeClass) {
    case timeClassDatetime:
      return datetimeText(*number);
    case timeClassDate:
      return dateText(*number);
    case timeClassTime:
      return timeText(*number);
    default:
      return numberText(*number);
  }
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

void writeRow(std::ostream& out, const std::vector<TableColumn>& columns, const TableRow& row) {
  const char* separator = "";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].wanted) continue;
    out << separator << csvField(i < row.size() ? valueText(columns[i], row[i]) : "");
    separator = ",";
  }
  out << '\n';
}

}  // namespace zov
