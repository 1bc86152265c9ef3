// The host table services of vector 48 (slots 40 to 51) over in-memory tables, the read
// function behind a table record, and the CSV loader of the command line's table statement.
//
// The where-clause that hostParseTableSpec takes is kept with the open table but not applied:
// every row of the table is read. The engines pass the text on and never see its effect.
#include "zovhost/hosttables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "host/services.h"
#include "zovhost/state.h"

namespace zov {
namespace {

// Format names of the host by family, as the engines' catalogue has them.
constexpr const char* dateFormats =
    "$ANYDTIF $N8601B $N8601BA $N8601E $N8601EA $N8601EH $N8601EX $N8601H $N8601X AFRDFDD "
    "AFRDFDE AFRDFDN AFRDFDWN AFRDFMN AFRDFMY AFRDFWDX AFRDFWKX ANYDTDTE B8601CI B8601DA "
    "B8601DJ CATDFDD CATDFDE CATDFDN CATDFDWN CATDFMN CATDFMY CATDFWDX CATDFWKX CRODFDD "
    "CRODFDE CRODFDN CRODFDWN CRODFMN CRODFMY CRODFWDX CRODFWKX CSYDFDD CSYDFDE CSYDFDN "
    "CSYDFDWN CSYDFMN CSYDFMY CSYDFWDX CSYDFWKX DANDFDD DANDFDE DANDFDN DANDFDWN DANDFMN "
    "DANDFMY DANDFWDX DANDFWKX DATE DAY DDMMYY DDMMYYB DDMMYYC DDMMYYD DDMMYYN DDMMYYP "
    "DDMMYYS DESDFDD DESDFDE DESDFDN DESDFDWN DESDFMN DESDFMY DESDFWDX DESDFWKX DEUDFDD "
    "DEUDFDE DEUDFDN DEUDFDWN DEUDFMN DEUDFMY DEUDFWDX DEUDFWKX DOWNAME E8601DA ENGDFDD "
    "ENGDFDE ENGDFDN ENGDFDWN ENGDFMN ENGDFMY ENGDFWDX ENGDFWKX ESPDFDD ESPDFDE ESPDFDN "
    "ESPDFDWN ESPDFMN ESPDFMY ESPDFWDX ESPDFWKX EURDFDD EURDFDE EURDFDN EURDFDWN EURDFMN "
    "EURDFMY EURDFWDX EURDFWKX FINDFDD FINDFDE FINDFDN FINDFDWN FINDFMN FINDFMY FINDFWDX "
    "FINDFWKX FRADFDD FRADFDE FRADFDN FRADFDWN FRADFMN FRADFMY FRADFWDX FRADFWKX FRSDFDD "
    "FRSDFDE FRSDFDN FRSDFDWN FRSDFMN FRSDFMY FRSDFWDX FRSDFWKX HDATE HEBDATE HUNDFDD HUNDFDE "
    "HUNDFDN HUNDFDWN HUNDFMN HUNDFMY HUNDFWDX HUNDFWKX IS8601DA ITADFDD ITADFDE ITADFDN "
    "ITADFDWN ITADFMN ITADFMY ITADFWDX ITADFWKX JDATEMD JDATEMDW JDATEMNW JDATEMON JDATEQRW "
    "JDATEQTR JDATESEM JDATESMW JDATEWK JDATEYDW JDATEYM JDATEYMD JDATEYMW JNENGO JNENGOW "
    "JULDATE JULDAY JULIAN MACDFDD MACDFDE MACDFDN MACDFDWN MACDFMN MACDFMY MACDFWDX MACDFWKX "
    "MINGUO MMDDYY MMDDYYB MMDDYYC MMDDYYD MMDDYYN MMDDYYP MMDDYYS MMYY MMYYC MMYYD MMYYN "
    "MMYYP MMYYS MONNAME MONTH MONYY ND8601DA NENGO NLDATE NLDATEL NLDATEM NLDATEMD NLDATEMDL "
    "NLDATEMDM NLDATEMDS NLDATEMN NLDATES NLDATEW NLDATEWN NLDATEYM NLDATEYML NLDATEYMM "
    "NLDATEYMS NLDATEYQ NLDATEYQL NLDATEYQM NLDATEYQS NLDATEYR NLDATEYW NLDDFDD NLDDFDE "
    "NLDDFDN NLDDFDWN NLDDFMN NLDDFMY NLDDFWDX NLDDFWKX NORDFDD NORDFDE NORDFDN NORDFDWN "
    "NORDFMN NORDFMY NORDFWDX NORDFWKX POLDFDD POLDFDE POLDFDN POLDFDWN POLDFMN POLDFMY "
    "POLDFWDX POLDFWKX PTGDFDD PTGDFDE PTGDFDN PTGDFDWN PTGDFMN PTGDFMY PTGDFWDX PTGDFWKX QTR "
    "QTRR RSTDODB RSTDODS RSTDOMN RSTDOMY RUSDFDD RUSDFDE RUSDFDN RUSDFDWN RUSDFMN RUSDFMY "
    "RUSDFWDX RUSDFWKX SLODFDD SLODFDE SLODFDN SLODFDWN SLODFMN SLODFMY SLODFWDX SLODFWKX "
    "SVEDFDD SVEDFDE SVEDFDN SVEDFDWN SVEDFMN SVEDFMY SVEDFWDX SVEDFWKX WEEKDATE WEEKDATX "
    "WEEKDAY WEEKU WEEKV WEEKW WORDDATE WORDDATX XYYMMDD YEAR YYMM YYMMC YYMMD YYMMDD YYMMDDB "
    "YYMMDDC YYMMDDD YYMMDDN YYMMDDP YYMMDDS YYMMN YYMMP YYMMS YYMON YYQ YYQC YYQD YYQN YYQP "
    "YYQR YYQRC YYQRD YYQRN YYQRP YYQRS YYQS YYQZ YYWEEKU YYWEEKV YYWEEKW";
constexpr const char* timeFormats =
    "ANYDTTME B8601LX B8601LZ B8601TM B8601TX B8601TZ E8601LX E8601LZ E8601TM E8601TX E8601TZ "
    "HHMM HHMMSS HOUR IS8601LZ IS8601TM IS8601TZ JTIMEH JTIMEHM JTIMEHMS JTIMEHW JTIMEMW "
    "JTIMESW MMSS ND8601TM ND8601TZ NLTIMAP NLTIME STIMER TIME TIMEAMPM TOD";
constexpr const char* datetimeFormats =
    "AFRDFDT ANYDTDTM B8601DN B8601DT B8601DX B8601DZ CATDFDT CRODFDT CSYDFDT DANDFDT "
    "DATEAMPM DATETIME DESDFDT DEUDFDT DTDATE DTMONYY DTWKDATX DTYEAR DTYYQC E8601DN E8601DT "
    "E8601DX E8601DZ ENGDFDT ESPDFDT EURDFDT FINDFDT FRADFDT FRSDFDT HUNDFDT IS8601DN "
    "IS8601DT IS8601DZ ITADFDT JDATEYT JDATEYTW JNENGOT JNENGOTW MACDFDT MDYAMPM ND8601DN "
    "ND8601DT ND8601DZ NLDATM NLDATMAP NLDATMDT NLDATML NLDATMM NLDATMMD NLDATMMDL NLDATMMDM "
    "NLDATMMDS NLDATMMN NLDATMS NLDATMTM NLDATMTZ NLDATMW NLDATMWN NLDATMWZ NLDATMYM "
    "NLDATMYML NLDATMYMM NLDATMYMS NLDATMYQ NLDATMYQL NLDATMYQM NLDATMYQS NLDATMYR NLDATMYW "
    "NLDATMZ NLDDFDT NORDFDT POLDFDT PTGDFDT RUSDFDT SLODFDT SVEDFDT TWMDY UNXEPOCH YMDDTTM";

// The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
// 127 have where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmedBlanks(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// An empty run counts as all digits, so callers have to rule out empty text themselves, as
// parseFormat and clockSeconds do.
bool allDigits(const std::string& s, size_t from = 0) {
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Compares whole blank-separated words, so DATE does not match inside DATETIME. The name has to be
// in upper case already, as the lists are.
bool listed(const char* names, const std::string& name) {
  std::istringstream words(names);
  std::string word;
  while (words >> word)
    if (word == name) return true;
  return false;
}

// ---- tables and their records ------------------------------------------------------------

// A defined table, immutable once built: open records share it.
struct TableData {
  std::string libref, member;             // upper case
  std::vector<HostTableVariable> variables;
  std::vector<HostTableRow> rows;
  HostTableFaults faults;
  std::vector<std::string> formatNames;   // per variable, NUL-terminated for NameDesc::format
  std::vector<NameDesc> descriptors;      // per variable: what hostVarInfo hands out
  std::vector<std::vector<uint8_t>> rowBytes;  // per row: values at the descriptors' offsets
};

// One opening of a table. The engines hold the address of face, which is also the key in
// TableStore::records. Sharing data keeps the rows alive for an open record after the table is
// dropped or defined again.
struct TableRecord {
  HostTable face{};                        // the words the engines read and write
  std::shared_ptr<const TableData> data;
  std::string where;                       // as hostParseTableSpec took it
  size_t next = 0;                         // rows delivered since the last rewind
  bool closed = false;                     // hostTableClose ran
};

// One method table shared by all records; installHostTableServices fills in its read function.
HostTableMethods tableMethods{};

// The defined tables, the where texts waiting for their open, and the records handed out. Records
// are held by pointer so that a face's address stays put while others come and go.
struct TableStore {
  std::map<std::string, std::shared_ptr<const TableData>> tables;  // by "LIBREF.MEMBER"
  std::unordered_map<const void*, std::string> pendingWhere;       // MemberRequest -> text
  std::map<const HostTable*, std::unique_ptr<TableRecord>> records;
};

// One store per host; a host built where an earlier one lay starts afresh (install).
std::map<const Host::State*, std::unique_ptr<TableStore>>& stores() {
  static std::map<const Host::State*, std::unique_ptr<TableStore>> all;
  return all;
}

// Makes an empty store on first use, so callers need not check for one.
TableStore& storeOf(Host::State& s) {
  auto& slot = stores()[&s];
  if (!slot) slot = std::make_unique<TableStore>();
  return *slot;
}

// Gives defining, dropping and opening the same spelling of a name: " work " with "class" becomes
// "WORK.CLASS", and a blank libref stands for WORK.
std::string tableKey(const std::string& libref, const std::string& member) {
  std::string lib = upper(trimmedBlanks(libref));
  return (lib.empty() ? "WORK" : lib) + "." + upper(trimmedBlanks(member));
}

// Looks the address up without reading through it, so a pointer that is no live record yields null
// instead of being dereferenced. A closed record is still found until it is freed.
TableRecord* recordOf(const void* table) {
  auto& records = storeOf(hostState()).records;
  auto it = records.find(static_cast<const HostTable*>(table));
  return it == records.end() ? nullptr : it->second.get();
}

// A record open for reading, or NULL.
TableRecord* openRecord(const void* table) {
  TableRecord* r = recordOf(table);
  return r && !r->closed ? r : nullptr;
}

// The row the last read delivered, or NULL.
const HostTableRow* currentRow(const TableRecord& r) {
  // Both tests are needed. After a rewind next is 0, while after the end of the table or a failed
  // read next still counts the earlier rows and the flag alone says that none is current.
  if (r.next == 0 || (r.face.flags & hostTableNoRow)) return nullptr;
  return &r.data->rows[r.next - 1];
}

// Checks the definition and lays the table out once, for all later openings: a descriptor per
// variable and a byte image per row. Any mismatch throws std::invalid_argument, whose text
// loadTableFromCsv passes on to the user.
std::shared_ptr<TableData> buildTable(const std::string& libref, const std::string& member,
                                      std::vector<HostTableVariable> variables,
                                      std::vector<HostTableRow> rows, HostTableFaults faults) {
  auto t = std::make_shared<TableData>();
  std::string key = tableKey(libref, member);
  t->libref = key.substr(0, key.find('.'));
  t->member = key.substr(key.find('.') + 1);
  if (t->libref.size() > 8 || t->member.empty() || t->member.size() > 32)
    throw std::invalid_argument("bad table name " + key);
  // Variables and rows are moved to their final place first, because the descriptors and row
  // images below keep pointers into their strings.
  t->variables = std::move(variables);
  t->rows = std::move(rows);
  t->faults = faults;
  const size_t n = t->variables.size();
  // Both vectors get their full size before the loop. Growing them inside it could move the format
  // names whose c_str() the descriptors already hold.
  t->formatNames.resize(n);
  t->descriptors.resize(n);
  uint32_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    HostTableVariable& v = t->variables[i];
    if (v.name.empty() || v.name.size() > 32) throw std::invalid_argument("bad variable name");
    // Whatever length the caller gave a numeric variable is replaced by the 8 bytes of a double,
    // so 0 is accepted there but not for the character types.
    if (v.type == numType) v.length = 8;
    if (v.length == 0) throw std::invalid_argument("variable " + v.name + " has no length");
    ParsedFormat f = parseFormat(v.format);
    t->formatNames[i] = f.name;
    NameDesc& d = t->descriptors[i];
    std::memcpy(d.eyecatcher, "NAME", 4);
    d.formatWidth = f.width;
    d.formatDecimals = f.decimals;
    d.rowOffset = offset;
    // For a long character variable the row holds a pointer, hence 8 here; its real limit goes
    // into the long fields below.
    d.length = v.type == charType ? v.length : 8;
    d.nameLength = static_cast<uint16_t>(v.name.size());
    d.labelLength = static_cast<uint16_t>(v.label.size());
    d.type = static_cast<uint8_t>(v.type);
    d.plainNumeric = v.type == numType && v.format.empty();
    d.name = v.name.data();
    d.label = v.label.empty() ? nullptr : v.label.data();
    // Column numbers start at 1, as do the variable numbers that hostFindVar returns and
    // hostVarInfo takes.
    d.columnNumber = static_cast<uint32_t>(i + 1);
    d.format = f.name.empty() ? nullptr : t->formatNames[i].c_str();
    d.formatNameLength = static_cast<uint16_t>(f.name.size());
    d.timeClass = formatTimeClass(f.name);
    // The long variable's slot is 16 bytes: the text's address, its length at offset + 8, and
    // padding.
    if (v.type == longCharType) {
      d.longMaxChars = v.length;
      d.longSlotOffset = offset + 8;
      d.longBytes = 4 * v.length;
      d.longKind = longKindLength4;
      offset += 16;  // pointer, then the u32 length
    } else {
      // Rounds up to a multiple of 8 so that each variable starts aligned. A 5-byte text, a number
      // and a long text start at 0, 8 and 16, the long text's length lies at 24, and the row takes
      // 32 bytes.
      offset += (d.length + 7) & ~7u;
    }
  }
  for (size_t r = 0; r < t->rows.size(); ++r) {
    const HostTableRow& row = t->rows[r];
    if (row.size() != n)
      throw std::invalid_argument("row " + std::to_string(r + 1) + " has " +
                                  std::to_string(row.size()) + " values for " +
                                  std::to_string(n) + " variables");
    // Starting from blanks gives short character values their padding: "ab" in a 5-byte variable
    // is followed by three blanks.
    std::vector<uint8_t> bytes(offset, ' ');
    for (size_t i = 0; i < n; ++i) {
      const HostTableVariable& v = t->variables[i];
      uint8_t* at = bytes.data() + t->descriptors[i].rowOffset;
      if (v.type == numType) {
        const double* number = std::get_if<double>(&row[i]);
        if (!number) throw std::invalid_argument("a text for numeric variable " + v.name);
        // Any NaN is stored as the host's one missing pattern, so readers of the row bytes do not
        // meet other NaN encodings.
        if (std::isnan(*number)) std::memcpy(at, &hostMissingBits, 8);
        else std::memcpy(at, number, 8);
        continue;
      }
      const std::string* text = std::get_if<std::string>(&row[i]);
      if (!text) throw std::invalid_argument("a number for character variable " + v.name);
      // A text that is too long is refused rather than cut; sizes are counted in bytes, not
      // characters.
      if (text->size() > v.length)
        throw std::invalid_argument("value of " + v.name + " longer than " +
                                    std::to_string(v.length) + " bytes");
      if (v.type == charType) {
        std::memcpy(at, text->data(), text->size());
      } else {
        // The row image refers to the text kept in t->rows instead of copying it. That holds
        // because the rows are not changed after the build and live as long as the image.
        const char* pointer = text->data();
        auto length = static_cast<uint32_t>(text->size());
        std::memcpy(at, &pointer, 8);
        std::memcpy(at + 8, &length, 4);
      }
    }
    // The images are added in row order, so rowBytes[i] and rows[i] describe the same row; the
    // read function and the value services index both with the same counter.
    t->rowBytes.push_back(std::move(bytes));
  }
  return t;
}

// ---- the services --------------------------------------------------------------------------

// Parentheses and quotes of a where-clause balance; the clause itself is not evaluated.
bool balanced(const char* text, int32_t length) {
  // Parentheses inside quotes are skipped, and the other kind of quote is plain text there. A
  // doubled quote closes and reopens, so 'it''s' balances. ")(" fails at once because depth falls
  // below 0, although the counts agree.
  int depth = 0;
  char quote = 0;
  for (int32_t i = 0; i < length; ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0 && !quote;
}

// Checks the text and leaves it under the request's address for the hostTableOpen that follows
// with the same request. A second call for that request replaces the first text.
uint32_t parseTableSpecService(int32_t, const char* text, int32_t length, void* memberRequest,
                               int32_t) {
  enterService(hostParseTableSpec::vector, "hostParseTableSpec");
  if (!memberRequest || length < 0 || (length > 0 && !text)) return statusBadTableSpec;
  if (!balanced(text, length)) return statusBadTableSpec;
  storeOf(hostState()).pendingWhere[memberRequest] = std::string(text, static_cast<size_t>(length));
  return 0;
}

// Turns a member request into a record of its own, placed before the first row. The record stays
// the store's property; the caller gets the address of its face and gives it back through
// hostTableClose and then hostTableFree.
uint32_t tableOpenService(void** table, void* memberRequest) {
  enterService(hostTableOpen::vector, "hostTableOpen");
  if (!table || !memberRequest) return statusNotATable;
  *table = nullptr;
  Host::State& s = hostState();
  TableStore& store = storeOf(s);
  const auto* m = static_cast<const MemberRequest*>(memberRequest);
  std::string where;
  // The waiting text is taken out before the checks that may still fail, so a failed open does not
  // leave it behind for a later request at the same address.
  if (auto it = store.pendingWhere.find(memberRequest); it != store.pendingWhere.end()) {
    where = std::move(it->second);
    store.pendingWhere.erase(it);
  }
  if (!(m->openMode & openInput)) return statusUnsupported;
  std::string member;
  // The long name wins over the short field. With neither usable, member stays empty and the open
  // ends as table not found, because buildTable accepts no empty member name.
  if ((m->flags & memberHasLongName) && m->longName && m->longNameLength > 0)
    member.assign(m->longName, static_cast<size_t>(m->longNameLength));
  else if (m->memberNameLength > 0 && m->memberNameLength <= 32)
    member.assign(m->memberName, static_cast<size_t>(m->memberNameLength));
  // The libref field is read as 8 bytes without relying on a terminator; tableKey trims its blank
  // padding.
  std::string key = tableKey(std::string(m->librefName, 8), member);
  auto it = store.tables.find(key);
  if (it == store.tables.end()) {
    s.addLog(1, "Table " + key + " does not exist.");
    return statusTableNotFound;
  }
  auto record = std::make_unique<TableRecord>();
  record->face.methods = &tableMethods;
  // No row is current until the first read delivers one.
  record->face.flags = hostTableNoRow;
  record->data = it->second;
  record->where = std::move(where);
  // The address is taken before the record is moved into the map. Moving the unique_ptr leaves the
  // record where it is, so the address stays right.
  HostTable* face = &record->face;
  store.records.emplace(face, std::move(record));
  *table = face;
  return 0;
}

// Names compare without regard to case, and the answer counts from 1. When two variables differ
// only in case, the first is found.
uint32_t findVarService(void* table, const char* name, int32_t length, int32_t* variable,
                        int32_t) {
  enterService(hostFindVar::vector, "hostFindVar");
  TableRecord* r = openRecord(table);
  if (!r) return statusNotATable;
  if (!name || length <= 0 || !variable) return statusVariableNotFound;
  std::string wanted = upper(std::string(name, static_cast<size_t>(length)));
  const auto& vars = r->data->variables;
  for (size_t i = 0; i < vars.size(); ++i)
    if (upper(vars[i].name) == wanted) {
      *variable = static_cast<int32_t>(i + 1);
      return 0;
    }
  return statusVariableNotFound;
}

// Hands out a pointer into the shared table data, not a copy, so the caller must not use it once
// the record is freed.
uint32_t varInfoService(void* table, int32_t variable, const void** descriptor) {
  enterService(hostVarInfo::vector, "hostVarInfo");
  TableRecord* r = openRecord(table);
  if (!r) return statusNotATable;
  if (!descriptor || variable < 1 || static_cast<size_t>(variable) > r->data->descriptors.size())
    return statusBadVariable;
  *descriptor = &r->data->descriptors[static_cast<size_t>(variable - 1)];
  return 0;
}

// The width of the answer depends on the question: 4 bytes for the number of variables, 8 for the
// number of rows. The caller's buffer must have that room.
uint32_t tableInfoService(void* table, int32_t op, void* answer) {
  enterService(hostTableInfo::vector, "hostTableInfo");
  TableRecord* r = openRecord(table);
  if (!r) return statusNotATable;
  if (!answer) return statusUnsupported;
  // With the refuseVariableCount fault set, this question falls through to the unsupported status
  // at the end.
  if (op == XO_NUMVARS && !r->data->faults.refuseVariableCount) {
    auto count = static_cast<uint32_t>(r->data->variables.size());
    std::memcpy(answer, &count, 4);
    return 0;
  }
  if (op == XO_NOBS) {
    auto rows = static_cast<uint64_t>(r->data->rows.size());
    std::memcpy(answer, &rows, 8);
    return 0;
  }
  return statusUnsupported;
}

// Reports the status set up in the table's faults. It uses recordOf, so it also answers for a
// record that is closed but not yet freed.
uint32_t tableCheckService(void* table) {
  enterService(hostTableCheck::vector, "hostTableCheck");
  TableRecord* r = recordOf(table);
  if (!r) return statusNotATable;
  return r->data->faults.checkStatus;
}

// 0 for a read that the caller may take as done; the end of the table and failures stay.
uint32_t readStatusService(void* readRequest, uint32_t status, int32_t) {
  enterService(hostReadStatus::vector, "hostReadStatus");
  if (!readRequest) return statusNotATable;
  if (status == statusEndOfFile || isFailure(status)) return status;
  return 0;
}

// Rewinds to before the first row, the one position supported. It delivers nothing: values cannot
// be fetched until the next read.
uint32_t tablePointService(void* readRequest) {
  enterService(hostTablePoint::vector, "hostTablePoint");
  auto* request = static_cast<HostReadRequest*>(readRequest);
  TableRecord* r = request ? openRecord(request->table) : nullptr;
  if (!r) return statusNotATable;
  if (request->op != XO_BOD) return statusUnsupported;
  r->next = 0;
  r->face.flags |= hostTableNoRow;
  return 0;
}

// Copies a character value into a fixed field: "abc" becomes "abc" and two blanks at capacity 5,
// and "ab" at capacity 2, with no sign to the caller that it was cut. Long character variables are
// served as well, since only numeric ones are refused.
uint32_t getCharValueService(void* table, int32_t variable, int32_t capacity, char* bytes) {
  enterService(hostGetCharValue::vector, "hostGetCharValue");
  TableRecord* r = openRecord(table);
  if (!r) return statusNotATable;
  const auto& vars = r->data->variables;
  if (variable < 1 || static_cast<size_t>(variable) > vars.size() || capacity < 0 ||
      (capacity > 0 && !bytes))
    return statusBadVariable;
  if (vars[static_cast<size_t>(variable - 1)].type == numType) return statusVariableType;
  const HostTableRow* row = currentRow(*r);
  if (!row) return statusNoCurrentRow;
  // Tested after the type and the row, so a capacity of 0 asks whether a value could be fetched
  // without copying it.
  if (capacity == 0) return 0;
  const auto& text = std::get<std::string>((*row)[static_cast<size_t>(variable - 1)]);
  size_t n = std::min(text.size(), static_cast<size_t>(capacity));
  std::memcpy(bytes, text.data(), n);
  std::memset(bytes + n, ' ', static_cast<size_t>(capacity) - n);
  return 0;
}

uint32_t getNumValueService(void* table, int32_t variable, double* value) {
  enterService(hostGetNumValue::vector, "hostGetNumValue");
  TableRecord* r = openRecord(table);
  if (!r) return statusNotATable;
  const auto& vars = r->data->variables;
  if (variable < 1 || static_cast<size_t>(variable) > vars.size() || !value)
    return statusBadVariable;
  if (vars[static_cast<size_t>(variable - 1)].type != numType) return statusVariableType;
  if (!currentRow(*r)) return statusNoCurrentRow;
  // Taken from the row image rather than from the row's double, so a missing value arrives in the
  // host's own bit pattern.
  const uint8_t* bytes = r->data->rowBytes[r->next - 1].data();
  std::memcpy(value, bytes + r->data->descriptors[static_cast<size_t>(variable - 1)].rowOffset, 8);
  return 0;
}

// Ends reading but keeps the record, which hostTableFree still has to find. A second close is
// noted as a violation and answered like an unknown table.
uint32_t tableCloseService(void* table, int32_t) {
  enterService(hostTableClose::vector, "hostTableClose");
  TableRecord* r = recordOf(table);
  if (!r) return statusNotATable;
  if (r->closed) {
    hostState().violations.push_back("host table closed twice");
    return statusNotATable;
  }
  r->closed = true;
  r->face.flags |= hostTableNoRow;
  return 0;
}

// Destroys the record, after which its address is no longer known to any of the services here. The
// table data goes too if neither the store nor another record shares it.
uint32_t tableFreeService(void* table, int32_t) {
  enterService(hostTableFree::vector, "hostTableFree");
  Host::State& s = hostState();
  auto& records = storeOf(s).records;
  auto it = records.find(static_cast<const HostTable*>(table));
  if (it == records.end()) {
    s.violations.push_back("hostTableFree of a pointer that is no live host table");
    return statusNotATable;
  }
  // Freeing without a close is noted, but the record is freed all the same, so it does not show up
  // as a leak as well.
  if (!it->second->closed) s.violations.push_back("host table freed before its close");
  records.erase(it);
  return 0;
}

// The table's read function: the next row for XO_GETSEQ. The caller keeps the table's status,
// row count and current row (the read protocol); this only delivers the row.
uint32_t readRow(HostReadRequest* request) {
  TableRecord* r = request ? openRecord(request->table) : nullptr;
  if (!r) return statusNotATable;
  if (request->op != XO_GETSEQ && request->op != XO_NEXT) return statusUnsupported;
  const TableData& t = *r->data;
  // Fault rows count from 1, and 0 turns the fault off. With 3, two rows are delivered and the
  // third read fails; next stays at 2, so repeating the read fails again. The test comes before
  // the end test, so a fault set one past the last row takes the place of the end of the table.
  if (t.faults.failReadAtRow != 0 && r->next + 1 == t.faults.failReadAtRow) {
    r->face.flags |= hostTableNoRow;
    return t.faults.readFailure;
  }
  // next stays at the row count, so reading on past the end keeps giving the end status until a
  // rewind.
  if (r->next >= t.rows.size()) {
    r->face.flags |= hostTableNoRow;
    return statusEndOfFile;
  }
  // The request's field is not const, but these bytes are shared by all openings of the table, so
  // the caller must not write to them.
  request->row = const_cast<uint8_t*>(t.rowBytes[r->next].data());
  ++r->next;
  r->face.flags &= static_cast<uint8_t>(~hostTableNoRow);
  return 0;
}

// ---- host times -----------------------------------------------------------------------------

// Days from 1960-01-01 of a civil date (proleptic Gregorian).
int64_t daysFrom1960(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year: January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted down by 399 first. January of
  // year 0 is year -1 here and belongs to era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1960-01-01 the year is 1959, era 4, with day 131427 of the era: 584388 + 131427 - 719468
  // is -3653, and adding 3653 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 3653;  // 1970-01-01 is day 3653
}

// Reads exactly n digits, leading zeros included. On failure, which includes running past the end,
// *value is left as it was.
bool digitsAt(const std::string& s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// hh:mm[:ss[.fff]] from at to the end, as seconds.
std::optional<double> clockSeconds(const std::string& s, size_t at) {
  // "09:30:15.25" gives 32400 + 1800 + 15 + 0.25 = 34215.25. The pieces must have two digits, and
  // anything after them that does not fit fails the whole text. Hour 24 and second 60 are refused.
  int h, m, sec = 0;
  if (!digitsAt(s, at, 2, &h) || at + 2 >= s.size() || s[at + 2] != ':' ||
      !digitsAt(s, at + 3, 2, &m) || h > 23 || m > 59)
    return std::nullopt;
  size_t i = at + 5;
  double fraction = 0;
  if (i < s.size()) {
    if (s[i] != ':' || !digitsAt(s, i + 1, 2, &sec) || sec > 59) return std::nullopt;
    i += 3;
    if (i < s.size()) {
      if (s[i] != '.' || i + 1 >= s.size()) return std::nullopt;
      // digits still begins with the point; the check starts behind it, and the "0" in front turns
      // ".25" into "0.25".
      std::string digits = s.substr(i);
      if (!allDigits(digits, 1)) return std::nullopt;
      fraction = std::stod("0" + digits);
    }
  }
  return h * 3600.0 + m * 60.0 + sec + fraction;
}

// Where a datetime's zone starts ("Z", "+01:00", "-0500", "+01"), or npos; after the clock's
// minutes, so that a date's own dashes are not taken for one.
size_t zoneStart(const std::string& s) {
  // The date and hh:mm take positions 0 to 15, so a zone can start at 16 at the earliest.
  // "2024-01-15T10:30Z" has 17 characters, with its Z at 16.
  if (s.size() > 16 && (s.back() == 'Z' || s.back() == 'z')) return s.size() - 1;
  // The three zone lengths are tried from the longest. For "2024-01-15T10:30+01:00", 22
  // characters, the first try looks at position 16 and finds the sign. The min keeps the
  // subtraction from wrapping on short texts.
  for (size_t at : {s.size() - std::min<size_t>(s.size(), 6), s.size() - std::min<size_t>(s.size(), 5),
                    s.size() - std::min<size_t>(s.size(), 3)})
    if (at >= 16 && (s[at] == '+' || s[at] == '-')) return at;
  return std::string::npos;
}

// Minutes east of UTC of a zone text that zoneStart found.
std::optional<int> zoneMinutes(const std::string& zone) {
  if (zone == "Z" || zone == "z") return 0;
  int h = 0, m = 0;
  bool colon = zone.size() == 6 && zone[3] == ':';
  if (!digitsAt(zone, 1, 2, &h) || h > 23) return std::nullopt;
  // "+01:00" gives 60, "-0500" gives -300, and "+01" leaves the minutes at 0. The minutes start
  // one place later when a colon stands before them.
  if (zone.size() > 3 && !digitsAt(zone, colon ? 4 : 3, 2, &m)) return std::nullopt;
  if (m > 59 || (zone.size() == 6 && !colon)) return std::nullopt;
  int minutes = h * 60 + m;
  return zone[0] == '-' ? -minutes : minutes;
}

std::optional<int64_t> civilDays(const std::string& s);

// An instant, as host seconds of UTC, in the process's local time.
double localSeconds(double utcSeconds) {
  // Split off before the conversion because time_t is taken in whole seconds; floor keeps the
  // fraction positive for times before 1960 too. The fraction is added back at the end.
  const double whole = std::floor(utcSeconds);
  const auto unixSeconds = static_cast<std::time_t>(whole - 3653.0 * 86400);
  std::tm local{};
  // If the system cannot convert the time, the UTC value is returned unchanged.
  if (!localtime_r(&unixSeconds, &local)) return utcSeconds;
  int64_t days = daysFrom1960(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday));
  return days * 86400.0 + local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         (utcSeconds - whole);
}

// Looks at the first ten characters, yyyy-mm-dd, and ignores what follows, so callers check the
// rest or the length themselves.
std::optional<int64_t> civilDays(const std::string& s) {
  int y, m, d;
  if (s.size() < 10 || !digitsAt(s, 0, 4, &y) || s[4] != '-' || !digitsAt(s, 5, 2, &m) ||
      s[7] != '-' || !digitsAt(s, 8, 2, &d) || m < 1 || m > 12 || d < 1 || d > 31)
    return std::nullopt;
  return daysFrom1960(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

}  // namespace

// ---- formats and CSV --------------------------------------------------------------------------

namespace {
// A width or decimal count: a run of digits too long for one saturates rather than throws.
uint16_t formatNumber(const std::string& digits) {
  uint32_t value = 0;
  // "70000" ends at 65535. Capping at each step also keeps the product within 32 bits, however
  // many digits follow.
  for (char c : digits) value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 0xFFFF);
  return static_cast<uint16_t>(value);
}
}  // namespace

// "DATETIME22.3" splits into DATETIME, width 22 and 3 decimals, and "DATE9." into DATE and 9. Only
// digits right before the point are the width, so E8601DA keeps its inner ones. Without a point
// nothing is split off: "DATE9" is a name as it stands and finds no time class.
ParsedFormat parseFormat(const std::string& text) {
  ParsedFormat f;
  size_t dot = text.rfind('.');
  std::string head = dot == std::string::npos ? text : text.substr(0, dot);
  if (dot != std::string::npos) {
    std::string tail = text.substr(dot + 1);
    if (!tail.empty() && allDigits(tail))
      f.decimals = formatNumber(tail);
    size_t end = head.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(head[end - 1]))) --end;
    if (end < head.size()) f.width = formatNumber(head.substr(end));
    head.resize(end);
  }
  f.name = upper(head);
  return f;
}

// Splits one record that may contain line breaks inside quotes. The record a,"b,""c""", gives
// three fields: a, then b,"c", then an empty one. Quotes may open in mid-field and are not kept,
// so a quoted empty field looks like a bare one. An empty record is one empty field.
std::optional<std::vector<std::string>> csvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

std::optional<double> plainNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text has to be used up, so "12abc" is no number. Other forms strtod knows, such as
  // "1e3", "0x1F" or "inf", do pass; NaN is refused.
  if (end != text.c_str() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

// Takes a bare name without width or point, as parseFormat returns it. An unknown name gets
// timeClassNone, which makes its column take plain numbers only.
TimeClass formatTimeClass(const std::string& formatName) {
  std::string name = upper(formatName);
  if (name.empty()) return timeClassNone;
  if (listed(datetimeFormats, name)) return timeClassDatetime;
  if (listed(dateFormats, name)) return timeClassDate;
  if (listed(timeFormats, name)) return timeClassTime;
  return timeClassNone;
}

// Gives the number the host stores: days since 1960 for a date, seconds since midnight for a time,
// seconds since 1960 for a datetime. "1960-01-02" is 1 as a date and 86400 as a datetime.
std::optional<double> parseHostTime(const std::string& text, TimeClass timeClass) {
  switch (timeClass) {
    case timeClassDate:
      if (text.size() != 10) return std::nullopt;
      if (auto days = civilDays(text)) return static_cast<double>(*days);
      return std::nullopt;
    case timeClassTime:
      return clockSeconds(text, 0);
    case timeClassDatetime: {
      auto days = civilDays(text);
      if (!days) return std::nullopt;
      // A date alone is midnight, which lets dates stand in a datetime column.
      if (text.size() == 10) return *days * 86400.0;
      if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
      size_t zone = zoneStart(text);
      auto seconds = clockSeconds(zone == std::string::npos ? text : text.substr(0, zone), 11);
      if (!seconds) return std::nullopt;
      // Without a zone the clock is taken as written. With one, the offset is subtracted to reach
      // UTC and the result is then shown in the process's local time: 10:30+01:00 is 09:30 UTC
      // before that last step.
      if (zone == std::string::npos) return *days * 86400.0 + *seconds;
      auto east = zoneMinutes(text.substr(zone));
      if (!east) return std::nullopt;
      return localSeconds(*days * 86400.0 + *seconds - *east * 60.0);
    }
    default:
      return std::nullopt;
  }
}

void defineTable(Host& host, const std::string& libref, const std::string& member,
                 std::vector<HostTableVariable> variables, std::vector<HostTableRow> rows,
                 HostTableFaults faults) {
  // Built in full before the store is touched, so a definition that throws leaves an existing
  // table of that name alone. On success the new table replaces it, while open records go on
  // reading the old data.
  auto table = buildTable(libref, member, std::move(variables), std::move(rows), faults);
  storeOf(host.state()).tables[table->libref + "." + table->member] = std::move(table);
}

// True when the table existed. Records already open keep their share of the data and can be read
// on.
bool dropTable(Host& host, const std::string& libref, const std::string& member) {
  return storeOf(host.state()).tables.erase(tableKey(libref, member)) == 1;
}

// Counts records not yet freed, closed ones included, so a count above 0 after the modules are
// done points to a missing hostTableFree.
size_t liveHostTables(Host& host) { return storeOf(host.state()).records.size(); }

std::vector<OpenedHostTable> openedHostTables(Host& host) {
  std::vector<OpenedHostTable> opened;
  // Records are ordered by address, so the list does not follow the order in which they were
  // opened.
  for (const auto& [face, r] : storeOf(host.state()).records)
    opened.push_back({r->data->libref, r->data->member, r->where, r->closed});
  return opened;
}

namespace {

// What an unmarked column's value looks like, for choosing the column's type.
enum class ValueKind : uint8_t { missing, number, date, datetime, time, text };

// The order decides: digits without dashes, such as 20240115, are a number, and a ten-character
// date has to be tested before datetime, which would accept it too.
ValueKind kindOf(const std::string& field) {
  std::string text = trimmedBlanks(field);
  if (text.empty() || text == ".") return ValueKind::missing;
  if (plainNumber(text)) return ValueKind::number;
  if (text.size() == 10 && parseHostTime(text, timeClassDate)) return ValueKind::date;
  if (parseHostTime(text, timeClassDatetime)) return ValueKind::datetime;
  if (parseHostTime(text, timeClassTime)) return ValueKind::time;
  return ValueKind::text;
}

// The type of an unmarked column from the kinds of its values: numbers, or times of one kind
// (dates may stand among datetimes), or else text.
void chooseType(CsvColumn* column, const std::vector<ValueKind>& kinds) {
  bool numbers = false, dates = false, datetimes = false, times = false, texts = false;
  for (ValueKind k : kinds) {
    numbers |= k == ValueKind::number;
    dates |= k == ValueKind::date;
    datetimes |= k == ValueKind::datetime;
    times |= k == ValueKind::time;
    texts |= k == ValueKind::text;
  }
  // Dates and datetimes count as one family. A column with 5 and 2024-01-15 has two families and
  // becomes text, while one with 2024-01-15 and 2024-01-15T10:30 has one and becomes datetime. If
  // all values are missing, the column stays numeric without a format.
  int families = int{numbers} + int{dates || datetimes} + int{times};
  if (texts || families > 1) {
    column->character = true;
    // A starting length that readCsvTable raises to the longest value. It is not 0 because
    // buildTable refuses a character variable without length, and the column may hold only empty
    // values.
    column->length = 1;
  } else if (datetimes) {
    column->format = "DATETIME22.3";
  } else if (dates) {
    column->format = "DATE9.";
  } else if (times) {
    column->format = "TIME8.";
  }
  if (!column->character) column->timeClass = formatTimeClass(parseFormat(column->format).name);
}

// The next record that is not blank, from its first line on while a quote stays open. False at
// the end of the file; *open when it ended inside a quote. The text is read from *at on.
bool readRecord(std::string_view text, size_t* at, size_t* line, size_t* start, std::string* record,
                bool* open) {
  record->clear();
  *open = false;
  while (*at < text.size()) {
    // A last line without a newline ends where the text ends.
    size_t end = std::min(text.find('\n', *at), text.size());
    std::string_view piece = text.substr(*at, end - *at);
    *at = std::min(end + 1, text.size());
    ++*line;
    // Removes the carriage return of a CRLF ending. Inside an open quote the pieces are joined
    // with a bare newline, so line breaks within a value come out the same for both kinds of file.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!*open) {
      // Blank lines between records are skipped, but a blank first line is returned as a record,
      // so it is reported as a header without a name instead of letting the next line pass for the
      // header.
      if (piece.find_first_not_of(" \t") == std::string_view::npos && *line > 1) continue;
      *start = *line;
    } else {
      *record += '\n';
    }
    *record += piece;
    // A doubled quote counts twice, so the count's parity says whether a quote is open.
    if (std::count(piece.begin(), piece.end(), '"') % 2 != 0) *open = !*open;
    if (!*open) return true;
  }
  // Reaching the end inside a quote still returns true, with *open set, so the caller can name the
  // record's first line in its message.
  return *open;
}

std::string placeOf(size_t line, const std::string& path) {
  return "line " + std::to_string(line) + " of '" + path + "'";
}

bool isDatetimeName(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return upper(n) == upper(name); });
}

// The header line's names, their marks taken off.
std::string readHeader(const std::vector<std::string>& fields, const std::string& path,
                       const std::vector<std::string>& datetimeNames, CsvTable* table,
                       std::vector<bool>* marked) {
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = trimmedBlanks(fields[i]);
    // Tested on the whole field before any mark is taken off, so a first line of data such as 42
    // or 09:30 is caught even though the latter contains a colon.
    if (kindOf(name) != ValueKind::text && kindOf(name) != ValueKind::missing)
      return "the first line of '" + path + "' holds values (" + name +
             "), not column names: the file needs a header line of names first";
    CsvColumn c;
    bool formatted = false;
    // The part after the first colon is a format: "when:DATETIME22.3" names the column when. The
    // name is cut first so that a "$" before the colon is seen as the character mark.
    if (size_t colon = name.find(':'); colon != std::string::npos) {
      c.format = trimmedBlanks(name.substr(colon + 1));
      name = trimmedBlanks(name.substr(0, colon));
      formatted = true;
    }
    if (!name.empty() && name.back() == '$') {
      c.character = true;
      c.length = 1;  // grows to the longest value
      name.pop_back();
    } else if (!formatted && isDatetimeName(name, datetimeNames)) {
      // A name the caller listed gets this format just where the header gives none and has no "$",
      // so the file's own marks win.
      c.format = "DATETIME22.3";
      formatted = true;
    }
    c.name = name;
    if (c.name.empty())
      return "column " + std::to_string(i + 1) + " of the header line of '" + path + "' has no name";
    if (!c.character) c.timeClass = formatTimeClass(parseFormat(c.format).name);
    // A marked column keeps the type its header or the caller gave it; chooseType is run on the
    // others.
    marked->push_back(c.character || formatted);
    table->columns.push_back(std::move(c));
  }
  return "";
}

}  // namespace

// Answers with an empty string on success and otherwise with the problem in words, as do the other
// CSV functions here that return a string.
std::string readCsvBytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status))
    return "'" + path + "' is not a plain file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "'" + path + "' cannot be read";
  std::ostringstream whole;
  whole << in.rdbuf();
  // Asks the input stream, not the output one: inserting an empty file sets the fail bit on whole,
  // although nothing went wrong. An empty file thus gives empty bytes, and readCsvTable reports
  // the absent header.
  if (in.bad()) return "'" + path + "' cannot be read";
  *bytes = std::move(whole).str();
  return "";
}

std::string readCsvTable(const std::string& path, CsvTable* table,
                         const std::vector<std::string>& datetimeNames, const std::string* text) {
  *table = CsvTable{};
  std::string bytes;
  if (!text) {
    if (std::string problem = readCsvBytes(path, &bytes); !problem.empty()) return problem;
    // From here on text points at the caller's bytes or at the local copy, which lives to the end
    // of the function. With the caller's bytes, path serves for messages alone.
    text = &bytes;
  }

  size_t at = 0, line = 0, start = 0;
  std::string record;
  bool open = false;
  if (!readRecord(*text, &at, &line, &start, &record, &open)) return "'" + path + "' has no header line";
  table->headerSeen = true;
  // Drops a UTF-8 byte order mark, which would otherwise become part of the first column's name.
  if (record.compare(0, 3, "\xEF\xBB\xBF") == 0) record.erase(0, 3);
  auto header = open ? std::nullopt : csvFields(record);
  if (!header) return "the header line of '" + path + "' has an open quote";
  std::vector<bool> marked;
  if (std::string problem = readHeader(*header, path, datetimeNames, table, &marked); !problem.empty())
    return problem;

  // Every field first: an unmarked column's type depends on all of its values.
  std::vector<std::vector<std::string>> lines;
  while (readRecord(*text, &at, &line, &start, &record, &open)) {
    auto fields = open ? std::nullopt : csvFields(record);
    if (!fields) return placeOf(start, path) + " has an open quote";
    if (fields->size() != table->columns.size())
      return placeOf(start, path) + " has " + std::to_string(fields->size()) +
             (fields->size() == 1 ? " field" : " fields") + ", the header has " +
             std::to_string(table->columns.size());
    lines.push_back(std::move(*fields));
    // Runs parallel to the rows. Skipped blank lines and quoted line breaks make row numbers and
    // line numbers differ, and messages need the latter.
    table->rowLines.push_back(start);
  }
  for (size_t i = 0; i < table->columns.size(); ++i) {
    if (marked[i]) continue;
    std::vector<ValueKind> kinds;
    kinds.reserve(lines.size());
    for (const auto& fields : lines) kinds.push_back(kindOf(fields[i]));
    chooseType(&table->columns[i], kinds);
  }

  table->rows.reserve(lines.size());
  for (size_t r = 0; r < lines.size(); ++r) {
    HostTableRow row;
    for (size_t i = 0; i < table->columns.size(); ++i) {
      CsvColumn& c = table->columns[i];
      std::string& field = lines[r][i];
      if (c.character) {
        // The length counts bytes, and the field is kept as it stands, its outer blanks included;
        // the numeric branch below works on trimmed text.
        c.length = std::max(c.length, static_cast<uint32_t>(field.size()));
        row.emplace_back(std::move(field));
        continue;
      }
      std::string text = trimmedBlanks(field);
      if (text.empty() || text == ".") {
        row.emplace_back(hostMissing);
      } else if (auto number = plainNumber(text)) {
        row.emplace_back(*number);
      } else if (auto time = parseHostTime(text, c.timeClass)) {
        row.emplace_back(*time);
      } else {
        // Reached for marked columns, whose type was fixed without looking at the values; an
        // unmarked numeric column was chosen because all its values fit.
        return placeOf(table->rowLines[r], path) + ": '" + text + "' is no value for " + c.name;
      }
    }
    table->rows.push_back(std::move(row));
  }
  return "";
}

// Reads the file, turns its columns into variables and defines the table, which replaces one of
// the same name. The empty answer means success.
std::string loadTableFromCsv(Host& host, const std::string& name, const std::string& path,
                             const std::string* text) {
  CsvTable csv;
  if (std::string problem = readCsvTable(path, &csv, {}, text); !problem.empty()) return problem;
  std::vector<HostTableVariable> variables;
  for (CsvColumn& c : csv.columns)
    variables.emplace_back(std::move(c.name), c.character ? charType : numType, c.length,
                           std::move(c.format));
  std::string libref = "WORK", member = name;
  // Splits at the first point: "mylib.sales" goes to MYLIB, and a bare "sales" to WORK.
  if (size_t dot = name.find('.'); dot != std::string::npos) {
    libref = name.substr(0, dot);
    member = name.substr(dot + 1);
  }
  try {
    defineTable(host, libref, member, std::move(variables), std::move(csv.rows));
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

void installHostTableServices(Host::State& s) {
  // Assigning a new store destroys the records and tables an earlier host left at the same
  // address; storeOf alone would have gone on using them.
  stores()[&s] = std::make_unique<TableStore>();
  tableMethods.read = &readRow;
  s.install<hostParseTableSpec>(&parseTableSpecService);
  s.install<hostTableOpen>(&tableOpenService);
  s.install<hostFindVar>(&findVarService);
  s.install<hostVarInfo>(&varInfoService);
  s.install<hostTableInfo>(&tableInfoService);
  s.install<hostTableCheck>(&tableCheckService);
  s.install<hostReadStatus>(&readStatusService);
  s.install<hostTablePoint>(&tablePointService);
  s.install<hostGetCharValue>(&getCharValueService);
  s.install<hostGetNumValue>(&getNumValueService);
  s.install<hostTableClose>(&tableCloseService);
  s.install<hostTableFree>(&tableFreeService);
}

}  // namespace zov
