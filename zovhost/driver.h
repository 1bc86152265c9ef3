// An engine module driven as the host drives it: started through its module record, libraries
// assigned with their LIBNAME options through the token services, directory listings, member
// requests, open tables (options, columns, rows, positioning, information requests, close),
// deassignment and termination. Codes the engine answers with are issued as the host issues
// them, so they reach the log with their messages.
//
//   zov::EngineDriver pi(host);
//   pi.start("zovpeng");
//   std::string shown;
//   pi.assign("x", "SRV1", "defer=yes", &shown);
//   zov::Listing listing;
//   pi.listDirectory("x", &listing);
//   std::unique_ptr<zov::OpenedTable> t;
//   pi.open("x", "SINUSOID", {"start='*-1h' end='*'"}, &t);
//   t->describe();
//   zov::TableRow row;
//   while (t->read(&row) == 0) ... t->columns()[i], row[i] ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/engine.h"

namespace zov {

class Host;

// One member of a directory listing.
struct ListedMember {
  std::string name;                     // as the engine handed it out
  std::string type;                     // 8 bytes, blank-padded
  std::vector<std::string> attributes;  // values without their padding, in description order
};

struct Listing {
  std::vector<std::string> labels;      // the attribute descriptions' labels
  std::vector<ListedMember> members;
};

// One column of an open table, from the engine's column descriptor.
struct TableColumn {
  uint32_t number = 0;          // from 1
  std::string name;
  uint8_t type = 0;             // NameDescType
  uint32_t length = 0;          // bytes in the row; for a long value its most characters
  std::string format;           // format name without width, "" for none
  uint16_t formatWidth = 0;     // characters
  uint16_t formatDecimals = 0;
  std::string label;            // "" for none
  uint8_t timeClass = 0;        // TimeClass
  uint32_t rowOffset = 0;       // bytes from the start of the row
  uint32_t longSlotOffset = 0;  // long value: where its length field lies in the row
  uint32_t longBytes = 0;       // long value: most bytes
  uint8_t longKind = 0;         // long value: width of its length field, bytes
  bool wanted = true;           // false when the variable map marks it unwanted
};

// A value of a row: missing, a number (dates in days, times and datetimes in seconds), or a text.
using TableValue = std::variant<std::monostate, double, std::string>;
using TableRow = std::vector<TableValue>;  // one per column, unwanted columns missing

// The value of one column in an observation: any NaN or infinity is missing, character values
// lose their trailing blanks, long values are read through their pointer and length field.
void decodeValue(const TableColumn& column, const unsigned char* row, TableValue* out);

// The same value where the observation holds it, for a reader that copies it once: a text
// points into the row (or to the engine's long value) and is good until the next read.
struct ValueView {
  enum Kind : uint8_t { isMissing, isNumber, isText };
  Kind kind = isMissing;
  double number = 0;
  const char* text = nullptr;
  size_t length = 0;  // bytes of text
};
ValueView viewValue(const TableColumn& column, const unsigned char* row);

// How a table is opened.
struct OpenRequest {
  std::string options;                // data-set option text, as inside member(...)
  uint32_t mode = openInput;          // OpenModeBits
  bool quiet = false;                 // adds openQuiet
  bool longCharColumns = false;       // asks for long character columns
  std::vector<std::string> deselect;  // column names the selection callback marks unwanted
};

class EngineDriver;

// One open table with the records the host owns for it: the open's pool, the 1024-byte open
// record, the member request and the variable map. Closed by close() or when destroyed.
class OpenedTable {
  class Key {  // only the driver makes open tables
    friend class EngineDriver;
    Key() = default;
  };

 public:
  OpenedTable(Key, EngineDriver& driver, std::string libref)
      : driver_(driver), libref_(std::move(libref)) {}
  ~OpenedTable();
  OpenedTable(const OpenedTable&) = delete;
  OpenedTable& operator=(const OpenedTable&) = delete;

  // yveprjl with the selection callback, yveprje, yveprjd; then columns() holds the columns.
  uint32_t describe();
  // yoeget: 0 with *row filled, 0x801 at the end, or the failure code.
  uint32_t read(TableRow* row);
  // The same read with the row left where the engine put it: observation() is the row and
  // inRow(i) says whether read() would decode column i (wanted, inside the row's length).
  uint32_t readInPlace();
  const unsigned char* observation() const { return observation_; }
  bool inRow(size_t column) const { return observation_ && inRow_[column]; }
  const std::vector<uint8_t>& rowColumns() const { return inRow_; }  // inRow with a row read
  uint32_t point(PointOp op);                      // yoepnt
  uint32_t info(int32_t op, void* buffer);         // yoeinfo, any XO_ op
  uint32_t infoSize(uint64_t* out);                // yoeinfs
  uint32_t infoRelease();                          // yoeinfr
  uint32_t close(uint32_t closeMode = 0);          // yoeclos, then the open's pool goes

  bool isOpen() const { return pool_ != nullptr; }
  const std::string& libref() const { return libref_; }
  const std::vector<TableColumn>& columns() const { return columns_; }
  uint32_t variableCount() const;                  // from the open, 0 when unknown
  uint32_t rowLength() const { return rowLength_; }  // yveprje's answer
  std::string dataSetType() const;                 // 8 bytes as the open wrote them
  std::string label() const;                       // the open's label, without padding
  const std::vector<std::string>& offered() const { return offered_; }  // names the callback saw
  const HostOpenRecord& record() const { return record_; }
  const MemberRequest& member() const { return member_; }

 private:
  friend class EngineDriver;
  static int32_t selectColumn(void* context, const char* name, int32_t nameLength,
                              VariableMapEntry* map, int32_t columnNumber);

  EngineDriver& driver_;
  std::string libref_;                   // as the open was asked for
  std::string memberName_;               // backs a long member name
  HostPool* pool_ = nullptr;             // the open's pool; NULL once closed
  MemberRequest member_{};
  HostOpenRecord record_{};
  std::vector<VariableMapEntry> map_;    // one entry per column
  std::vector<std::string> deselect_;    // upper case
  std::vector<std::string> offered_;     // column names offered to the callback, in order
  std::vector<TableColumn> columns_;
  uint32_t rowLength_ = 0;               // bytes
  std::vector<uint8_t> inRow_;           // per column: wanted and inside rowLength_
  const unsigned char* observation_ = nullptr;  // the row readInPlace() read last
};

class EngineDriver {
 public:
  explicit EngineDriver(Host& host);
  ~EngineDriver();  // deassigns what is still assigned, terminates, unloads
  EngineDriver(const EngineDriver&) = delete;
  EngineDriver& operator=(const EngineDriver&) = delete;

  // Loads the engine module and calls the entry its module record names; withBridge false
  // asks for a start without bridge.
  uint32_t start(const std::string& module, bool withBridge = true);
  // Drives an engine already started by other means (one linked into the caller): its vector
  // and instance are used as a started module's; terminate() ends it without unloading.
  void attach(EngineVector* vector, void* instance);
  uint32_t terminate();
  bool started() const { return instance_ != nullptr; }
  // The longest member name the engine's attribute record takes in this session: its name limit
  // when long names are off, else what a request's long name can hold.
  size_t memberNameLimit() const;
  const EngineVector* vector() const { return vector_; }
  void* instance() const { return instance_; }

  // The LIBNAME statement: each option through yhelpar, then yhelasg with the path (empty for
  // none). *shown receives the physical name the engine hands back.
  uint32_t assign(const std::string& libref, const std::string& path, const std::string& options,
                  std::string* shown);
  uint32_t deassign(const std::string& libref);
  const std::vector<std::string>& assigned() const { return assigned_; }

  // ydedopn, ydedrd until the end, ydedcls.
  uint32_t listDirectory(const std::string& libref, Listing* listing);
  // ydexist: 0 when the member exists, 0x403809 when not.
  uint32_t exists(const std::string& libref, const std::string& member);
  uint32_t remove(const std::string& libref, const std::string& member);
  uint32_t rename(const std::string& libref, const std::string& member, const std::string& newName);

  // yoepars for each data-set option into the member request, then yoeopen. On success
  // *table is the open table; it must not outlive the driver. Deassigning its library or
  // terminating the engine closes it first, as the host does.
  uint32_t open(const std::string& libref, const std::string& member, const OpenRequest& how,
                std::unique_ptr<OpenedTable>* table);

  // The host's libref request of a library, and a member request of it; a long member name
  // points into member, which must outlive the request.
  LibrefRequest librefRequest(const std::string& libref);
  void fillMemberRequest(const std::string& libref, const std::string& member, MemberRequest* out);

 private:
  friend class OpenedTable;
  template <class Fn>
  Fn routine(EngineSlot slot) const;
  // A failure code is issued; answers and successes are not.
  uint32_t report(uint32_t code);
  void closeTables(const std::string* libref);  // those of one library, or all

  Host& host_;
  std::vector<OpenedTable*> tables_;    // open tables, in the order they were opened
  void* module_ = nullptr;
  EngineVector* vector_ = nullptr;
  void* instance_ = nullptr;
  const EngineAttributes* attributes_ = nullptr;  // the engine's, from its registration
  std::vector<std::string> assigned_;   // librefs in the order they were assigned
};

// The function in a slot of the host's service vectors; *busy its vector's busy byte.
void* hostServiceFunction(Host& host, uint32_t vector, uint32_t slot, uint8_t** busy);

// A service of the host called from the host's own side, with its busy byte as a module sets it.
//
//   callService<hostIssueStatus>(host, 0, code);
template <class Service, class... Args>
auto callService(Host& host, Args... args) {
  uint8_t* busy = nullptr;
  auto fn = reinterpret_cast<typename Service::Fn>(
      hostServiceFunction(host, Service::vector, Service::slot, &busy));
  *busy = 1;
  if constexpr (std::is_void_v<decltype(fn(args...))>) {
    fn(args...);
    *busy = 0;
  } else {
    auto result = fn(args...);
    *busy = 0;
    return result;
  }
}

}  // namespace zov
