// In-memory host tables, read by the engines through the host table services (vector 48,
// slots 40 to 51) as a TAGLIST table, and the C++ face tests and the command line fill them by.
//
//   zov::defineTable(host, "WORK", "TAGS",
//                    {{"TAG", zov::charType, 32}, {"START", zov::numType, 8, "DATETIME20."}},
//                    {{std::string("SINUSOID"), 2.0512e9}});
//   ... engine opens TAGLIST=WORK.TAGS ...;  zov::liveHostTables(host) == 0 after its close
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/engine.h"
#include "host/status.h"

namespace zov {

class Host;

enum class HostVarType : uint8_t {
  numeric = nameTypeNumeric,
  character = nameTypeCharacter,
  longCharacter = nameTypeLong,
};
inline constexpr HostVarType numType = HostVarType::numeric;
inline constexpr HostVarType charType = HostVarType::character;
inline constexpr HostVarType longCharType = HostVarType::longCharacter;

struct HostTableVariable {
  HostTableVariable(std::string name, HostVarType type = numType, uint32_t length = 8,
                    std::string format = "", std::string label = "")
      : name(std::move(name)), type(type), length(length), format(std::move(format)),
        label(std::move(label)) {}

  std::string name;
  HostVarType type = numType;
  uint32_t length = 8;  // bytes: a character value's width, most bytes of a long value; 8 for numbers
  std::string format;   // as written, e.g. "DATETIME20." or "8.2"; "" for none
  std::string label;    // "" for none
};

// A number (NaN for the host's missing value) or a text; one per variable, in order.
using HostTableValue = std::variant<double, std::string>;
using HostTableRow = std::vector<HostTableValue>;

inline const double hostMissing = std::numeric_limits<double>::quiet_NaN();

// Faults a table can be made to show, so that the callers' failure paths can run.
struct HostTableFaults {
  bool refuseVariableCount = false;  // hostTableInfo(XO_NUMVARS) fails
  StatusCode checkStatus = 0;        // what hostTableCheck answers
  uint64_t failReadAtRow = 0;        // the read of this row (from 1 since the rewind) fails
  StatusCode readFailure = 0x80000827u;
};

// A live table record, as the host sees it.
struct OpenedHostTable {
  std::string libref, member;  // upper case
  std::string where;           // the text hostParseTableSpec took, "" when none
  bool closed = false;         // hostTableClose ran, hostTableFree not yet
};

// Statuses of the host table services. Our choice: the stand-in's own codes.
inline constexpr StatusCode statusTableNotFound = 0x80000820u;    // no such libref.member
inline constexpr StatusCode statusVariableNotFound = 0x80000821u; // hostFindVar: no such name
inline constexpr StatusCode statusVariableType = 0x80000822u;     // char read of a number or back
inline constexpr StatusCode statusNoCurrentRow = 0x80000823u;     // a value read without a row
inline constexpr StatusCode statusBadTableSpec = 0x80000824u;     // unbalanced parentheses or quotes
inline constexpr StatusCode statusNotATable = 0x80000825u;        // not a live table, or closed
inline constexpr StatusCode statusBadVariable = 0x80000826u;      // variable number out of range

// Defines (or replaces) a table; tables already open keep reading what they opened. Throws
// std::invalid_argument when a row does not fit the variables.
void defineTable(Host& host, const std::string& libref, const std::string& member,
                 std::vector<HostTableVariable> variables, std::vector<HostTableRow> rows,
                 HostTableFaults faults = {});
bool dropTable(Host& host, const std::string& libref, const std::string& member);

// Accounting: table records made by hostTableOpen and not yet freed by hostTableFree.
size_t liveHostTables(Host& host);
std::vector<OpenedHostTable> openedHostTables(Host& host);

// One column of a CSV file as the host reads it.
struct CsvColumn {
  std::string name;
  bool character = false;  // marked "$", or holding a value that is no number or time
  std::string format;      // as written after ":", or chosen from the values; "" for none
  TimeClass timeClass = timeClassNone;
  uint32_t length = 8;     // bytes: a character column's longest value (at least 1), 8 for numbers
};

// A CSV file read whole: its columns and one value per column in each row.
struct CsvTable {
  std::vector<CsvColumn> columns;
  std::vector<HostTableRow> rows;
  std::vector<size_t> rowLines;  // per row: the line of the file it starts on, from 1
  bool headerSeen = false;       // the file had a first line to read as the header
};

// Reads a CSV file as print writes one, or as a user writes it: an optional UTF-8 byte order
// mark, a header line of names, then one line per row (a quoted field may hold commas, quotes
// and line breaks). A name may carry "$" for a character column and ":FORMAT" for a format
// (tag$,start:DATETIME20.,count); an unmarked column is numeric when every value is a number or
// an empty field or ".", a datetime (DATETIME22.3), date (DATE9.) or time (TIME8.) column when
// every value is an ISO-8601 text of that kind, and character otherwise. A datetime may end in
// Z or an offset (+01:00, -0500): it is taken to the zovhost process's local time, as the
// libraries show times by default. datetimeNames are column names (any case) that are datetimes
// when unmarked. text: the file's contents when the caller read them already (turned into the
// session encoding), path then only naming the file. Returns "" or what is wrong, naming the
// file and the line.
std::string readCsvTable(const std::string& path, CsvTable* table,
                         const std::vector<std::string>& datetimeNames = {},
                         const std::string* text = nullptr);
// The bytes of a CSV file; "" or what is wrong ("'x' is not a plain file").
std::string readCsvBytes(const std::string& path, std::string* bytes);

// Loads a table from a CSV file read as readCsvTable reads it (text as there). name is
// libref.member or member (library WORK). Returns "" or what was wrong.
std::string loadTableFromCsv(Host& host, const std::string& name, const std::string& path,
                             const std::string* text = nullptr);

// Host time values: seconds since 1960-01-01 for a datetime or time class, days for a date. A
// datetime may end in Z or an offset, taken to local time as readCsvTable says.
std::optional<double> parseHostTime(const std::string& text, TimeClass timeClass);
// The date, time or datetime class of a format name without width ("DATETIME", "date").
TimeClass formatTimeClass(const std::string& formatName);

// A format as written: name, width and decimals ("DATETIME20." -> DATETIME, 20, 0).
struct ParsedFormat {
  std::string name;  // upper case, no width
  uint16_t width = 0;
  uint16_t decimals = 0;
};
ParsedFormat parseFormat(const std::string& text);

// The fields of one CSV line; "" inside quotes is one quote. No value when a quote stays open.
std::optional<std::vector<std::string>> csvFields(const std::string& line);
// The whole text as a number; no value for anything else, also for "nan".
std::optional<double> plainNumber(const std::string& text);

}  // namespace zov
