// The host's write drive: a CSV file written into a member of an engine's library through the
// engine's write routines, as the statement
//
//   load ref.member from 'values.csv';          or   load ref.member(descriptor='x') from ...
//
// runs it. A member the library does not have is opened for creation, an existing one for
// appending; the variables are defined from the header line (yvedefi, yvedefd per column,
// yvedefe), the table is loaded (yoeload) and every line is added (yoeaddl), then the table is
// closed (yoeclos).
//
//   zov::EngineDriver pi(host);  pi.start("zovpeng");  pi.assign("pi", "PISRV01", "", &shown);
//   zov::LoadSummary summary;
//   uint32_t rc = zov::loadMember(pi, host, "pi", "NEW.POINT", "", "values.csv", std::cerr,
//                                 std::cerr, &summary);
//
// The file is read as the table statement reads its CSV (zov::readCsvTable), so what print
// writes loads back: a header line of names, "$" after a name for a character column, ":FORMAT"
// for a format (Timestamp:DATE9., Status$), or no marks and the type taken from the values. A
// Timestamp or Timestamp_GMT column without marks is a datetime (DATETIME22.3). Times are
// ISO-8601 texts (2026-01-01T10:00:00.5, 2026-01-01T09:00:00Z, 2026-01-01), other numeric
// values plain numbers; an empty field or "." is missing.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zov {

class EngineDriver;
class Host;

// Statuses of the write drive itself. Our choice: the stand-in's own codes.
inline constexpr uint32_t statusLoadFileUnreadable = 0x80000830u;  // no such file, or no header
inline constexpr uint32_t statusLoadFileMalformed = 0x80000831u;   // a line that cannot be read
inline constexpr uint32_t statusLoadNotStarted = 0x80000832u;      // the engine is not started

struct LoadSummary {
  bool created = false;    // the member was opened for creation
  uint64_t lines = 0;      // data lines of the file
  uint64_t written = 0;    // lines the engine took
  uint64_t refused = 0;    // lines the engine refused (each issued, the load goes on)
};

// Writes the file into libref.member, options being the data-set options text inside the
// member's parentheses ("" for none). Notes and complaints go to err, the closing note
// ("NOTE: 3 rows written to PI.NEW.POINT (created)") to notes. Returns 0, the drive's own status, the
// engine's code that ended the load, or the code of the first line the engine refused: refused
// lines do not end the load. Codes the engine answers with are issued as the host issues them.
// text: the file's contents when the caller read them already (as readCsvTable takes them).
uint32_t loadMember(EngineDriver& engine, Host& host, const std::string& libref,
                    const std::string& member, const std::string& options, const std::string& path,
                    std::ostream& notes, std::ostream& err, LoadSummary* summary = nullptr,
                    const std::string* text = nullptr);

}  // namespace zov
