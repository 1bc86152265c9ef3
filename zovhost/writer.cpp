// The host's write drive: a CSV file through an engine's write routines into a member.
#include "zovhost/writer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/services.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace zov {
namespace {

constexpr uint32_t failureBit = 0x80000000u;

// One column of the file as the variable the host defines for it.
struct LoadVariable {
  std::string name;
  bool character = false;
  uint32_t length = 8;       // bytes in the row: a character column's longest value, at least 1
  std::string formatName;    // upper case, without width; "" for none
  uint16_t formatWidth = 0;
  uint16_t formatDecimals = 0;
  TimeClass timeClass = timeClassNone;
  uint32_t rowOffset = 0;
};

using LoadValue = std::variant<double, std::string>;

struct LoadFile {
  std::vector<LoadVariable> variables;
  std::vector<std::vector<LoadValue>> rows;
  std::vector<size_t> rowLines;  // per row: its line in the file, from 1
  uint32_t rowLength = 0;        // bytes of a row laid out as the engine lays it
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "DATETIME22.3" -> DATETIME, 22, 3.
void takeFormat(const std::string& text, LoadVariable* v) {
  const ParsedFormat format = parseFormat(text);
  v->formatName = format.name;
  v->formatWidth = format.width;
  v->formatDecimals = format.decimals;
  v->timeClass = formatTimeClass(v->formatName);
}

// The file, or what is wrong with it. A Timestamp or Timestamp_GMT column without marks is a
// datetime, whatever its values.
std::string readLoadFile(const std::string& path, const std::string* text, LoadFile* file,
                         uint32_t* status) {
  CsvTable csv;
  std::string problem = readCsvTable(path, &csv, {"Timestamp", "Timestamp_GMT"}, text);
  if (!problem.empty()) {
    *status = csv.headerSeen ? statusLoadFileMalformed : statusLoadFileUnreadable;
    return problem;
  }
  for (CsvColumn& c : csv.columns) {
    LoadVariable v;
    v.name = std::move(c.name);
    v.character = c.character;
    v.length = c.length;
    if (!c.format.empty()) takeFormat(c.format, &v);
    file->variables.push_back(std::move(v));
  }
  file->rows = std::move(csv.rows);
  file->rowLines = std::move(csv.rowLines);
  // The engine lays the row out the same way: each variable in 8-byte steps, in order.
  for (LoadVariable& v : file->variables) {
    v.rowOffset = file->rowLength;
    file->rowLength += (v.length + 7) / 8 * 8;
  }
  *status = 0;
  return "";
}

NameDesc describe(const LoadVariable& v, uint32_t columnNumber) {
  NameDesc d{};
  std::memcpy(d.eyecatcher, "NAME", 4);
  d.name = v.name.data();
  d.nameLength = static_cast<uint16_t>(v.name.size());
  d.columnNumber = columnNumber;
  d.rowOffset = v.rowOffset;
  d.length = v.length;
  d.type = v.character ? nameTypeCharacter : nameTypeNumeric;
  d.plainNumeric = !v.character && v.formatName.empty();
  if (!v.formatName.empty()) {
    d.format = v.formatName.data();
    d.formatNameLength = static_cast<uint16_t>(v.formatName.size());
    d.formatWidth = v.formatWidth;
    d.formatDecimals = v.formatDecimals;
  }
  d.timeClass = v.timeClass;
  return d;
}

void fillRow(const LoadFile& file, const std::vector<LoadValue>& values, uint8_t* row) {
  std::memset(row, 0, file.rowLength);
  for (size_t i = 0; i < values.size(); ++i) {
    const LoadVariable& v = file.variables[i];
    if (const auto* number = std::get_if<double>(&values[i])) {
      double value = std::isnan(*number) ? std::bit_cast<double>(hostMissingBits) : *number;
      std::memcpy(row + v.rowOffset, &value, sizeof value);
    } else {
      const std::string& text = std::get<std::string>(values[i]);
      std::memset(row + v.rowOffset, ' ', v.length);
      std::memcpy(row + v.rowOffset, text.data(), std::min<size_t>(text.size(), v.length));
    }
  }
}

// The records the host keeps for one open: its pool, the member request, the open record and
// the descriptor list the engine fills.
class WriteOpen {
 public:
  WriteOpen(EngineDriver& engine, Host& host) : engine_(engine), host_(host) {}
  ~WriteOpen() {
    if (opened_) close(0);
    releaseOptions();
    if (pool_) callService<hostPoolDelete>(host_, pool_);
  }

  template <class Fn>
  Fn routine(EngineSlot slot) const {
    return reinterpret_cast<Fn>(engine_.vector()->slots[static_cast<int>(slot)]);
  }

  // A failure code is issued as the host issues it; answers and successes are not.
  uint32_t report(uint32_t code) {
    if (code & failureBit) callService<hostIssueStatus>(host_, 0, code);
    return code;
  }

  uint32_t open(const std::string& libref, const std::string& name, const std::string& options,
                uint32_t mode) {
    memberName_ = name;
    engine_.fillMemberRequest(libref, memberName_, &member_);
    pool_ = callService<hostPoolCreate>(host_, 0, 1024, 0x8002);
    if (!pool_) return report(statusOutOfMemory);
    member_.pool = pool_;
    member_.openMode = mode;
    void* text = host_.makeOptionText(options);
    auto yoepars = routine<YoeparsFn>(EngineSlot::yoepars);
    while (!options.empty() && !host_.optionTextAtEnd(text)) {
      uint32_t used = 0;
      if (uint32_t rc = yoepars(nullptr, nullptr, text, &used, &member_)) return report(rc);
      if (used == 0) break;
      host_.advanceOptionText(text, static_cast<int32_t>(used));
    }
    openCalled_ = true;
    uint32_t rc = routine<YoeopenFn>(EngineSlot::yoeopen)(engine_.instance(), &open_, &member_, nullptr);
    if (rc & failureBit) return report(rc);
    opened_ = true;
    return rc;
  }

  uint32_t define(const LoadFile& file) {
    descriptors_.assign(file.variables.size(), nullptr);
    open_.variableCount = static_cast<uint32_t>(file.variables.size());
    open_.descriptors = descriptors_.data();
    if (uint32_t rc = report(routine<YvedefiFn>(EngineSlot::yvedefi)(&open_, 0)); rc & failureBit) return rc;
    auto yvedefd = routine<YvedefdFn>(EngineSlot::yvedefd);
    for (size_t i = 0; i < file.variables.size(); ++i) {
      NameDesc d = describe(file.variables[i], static_cast<uint32_t>(i + 1));
      if (uint32_t rc = report(yvedefd(&open_, &d)); rc & failureBit) return rc;
    }
    uint32_t rc = report(routine<YvedefeFn>(EngineSlot::yvedefe)(&open_));
    return rc & failureBit ? rc : 0;
  }

  uint32_t load() { return report(routine<YoeloadFn>(EngineSlot::yoeload)(&open_)); }

  uint8_t* row() const { return static_cast<uint8_t*>(open_.observation); }
  uint32_t rowLength() const { return open_.observationLength; }

  uint32_t add() {
    HostAddRequest request{};
    request.open = &open_;
    return report(routine<YoeaddlFn>(EngineSlot::yoeaddl)(&request));
  }

  uint32_t close(uint32_t mode) {
    opened_ = false;
    return report(routine<YoeclosFn>(EngineSlot::yoeclos)(&open_, mode));
  }

 private:
  // The engine releases the option list it was given; one it never saw is the host's.
  void releaseOptions() {
    if (member_.options && !openCalled_) callService<hostPoolDelete>(host_, member_.options->pool);
    member_.options = nullptr;
  }

  EngineDriver& engine_;
  Host& host_;
  std::string memberName_;  // the member request's long name points into it
  MemberRequest member_{};
  HostOpenRecord open_{};
  HostPool* pool_ = nullptr;
  std::vector<NameDesc*> descriptors_;
  bool openCalled_ = false;  // from then on the option list is the engine's
  bool opened_ = false;
};

}  // namespace

uint32_t loadMember(EngineDriver& engine, Host& host, const std::string& libref,
                    const std::string& member, const std::string& options, const std::string& path,
                    std::ostream& notes, std::ostream& err, LoadSummary* summary,
                    const std::string* text) {
  LoadSummary local;
  LoadSummary& s = summary ? *summary : local;
  s = LoadSummary{};
  if (!engine.started()) return statusLoadNotStarted;
  LoadFile file;
  uint32_t status = 0;
  std::string problem = readLoadFile(path, text, &file, &status);
  if (status) {
    err << "load: " << problem << "\n";
    return status;
  }
  s.lines = file.rows.size();

  std::string shown = upper(libref) + "." + member;
  s.created = engine.exists(libref, member) != 0;
  WriteOpen table(engine, host);
  uint32_t rc = table.open(libref, member, options, s.created ? openCreate : openWrite);
  if (rc & failureBit) return rc;
  if ((rc = table.define(file)) == 0) {
    uint32_t loaded = table.load();
    rc = loaded & failureBit ? loaded : 0;
  }
  if (rc == 0 && table.rowLength() < file.rowLength) rc = statusLoadFileMalformed;
  uint32_t firstRefusal = 0;
  if (rc == 0) {
    for (size_t i = 0; i < file.rows.size(); ++i) {
      fillRow(file, file.rows[i], table.row());
      if (uint32_t refused = table.add(); refused & failureBit) {
        if (s.refused++ == 0) firstRefusal = refused;
        err << "load: line " << file.rowLines[i] << " of '" << path << "' was not written\n";
      } else {
        ++s.written;
      }
    }
  }
  // A creation that wrote nothing is abandoned: the engine removes the point it made.
  bool abandoned = s.created && s.written == 0;
  uint32_t closed = table.close(abandoned ? closeAbandonedCreate : 0);
  if (rc == 0) rc = firstRefusal;
  if (rc == 0 && !abandoned && (closed & failureBit)) rc = closed;
  // A load that failed before any row was taken says so on err only: no "written" line.
  if (rc == 0 || s.written > 0)
    notes << "NOTE: " << s.written << (s.written == 1 ? " row" : " rows") << " written to " << shown
        << (s.created && !abandoned ? " (created)" : "") << "\n";
  return rc;
}

}  // namespace zov
