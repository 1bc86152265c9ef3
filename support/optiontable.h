// An engine's option set as one table of rows that both parse and export: each row names the
// option and its aliases, says how its value is read and into which member of the engine's
// record, and carries the columns the host is shown (DescribeEngineOptions). A row with no
// exported name is parsed but never shown; a second export column lets one parsed option be
// shown twice (a keyword and a count).
//
//   constexpr OptionRow<LibrefConnection, Extra> rows[] = {...};
//   LibnameHooks hooks{pool, namesEqual, statusUnknownLibnameOption};  // derives OptionHooks
//   StatusCode rc = readOptions(rows, record, list, hooks);     // first failure, or 0
//   size_t n = exportedOptions(rows, specs, std::size(specs));   // in export order
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "support/options.h"

// A row's allowed keywords.
struct Keywords {
  const OptKeyword* list;
  size_t count;
};
template <size_t N>
constexpr Keywords keywords(const OptKeyword (&list)[N]) {
  return {list, N};
}

// What the host is shown of an option; names NULL keeps it hidden.
struct OptionExport {
  OptSpec spec;      // exported name text, flags, type, values, default, messages
  int32_t order;     // place in the export; rows of one set export in rising order
};
inline constexpr OptionExport hiddenOption = {{nullptr, 0, 0, nullptr, nullptr, 0, 0, 0}, 0};
// Shown at place order, with the engine catalog's messages text, text+1 and text+2.
constexpr OptionExport shownOption(int32_t order, const char* names, uint32_t flags, int32_t type,
                                   const char* values, const char* defaultText, uint32_t text) {
  return {{names, flags, type, values, defaultText, messageId(engineCatalog, text),
           messageId(engineCatalog, text + 1), messageId(engineCatalog, text + 2)},
          order};
}
inline constexpr uint32_t optionPlain = 1;      // OptSpec flags of an ordinary option
inline constexpr uint32_t optionSecret = 0x21;  // of a secret one (PASSWORD)

struct NoOptionExtra {};

// How a row's value is read; a hook row is read by the engine's own hook (OptionHooks::read).
enum class OptionReading { text, integer, number, keyword, hook };

template <class Record, class Extra = NoOptionExtra>
struct OptionRow {
  const char* names[3];           // the name, then its aliases
  OptionReading reading;          // how the value is read
  char* Record::*text;            // text options
  uint32_t Record::*word;         // integer and keyword options
  double Record::*number;         // number options
  int32_t low, high;              // text: high is the longest value; integer: the range
  Keywords values;                // keyword options
  Extra extra;                    // what only this engine's reading needs
  OptionExport exports[2];        // shown as; the second only for an option shown twice
};

// The row whose name or alias equals name under the engine's compare; NULL when none.
template <class Row, size_t N>
const Row* findOptionRow(const Row (&rows)[N], const char* name, bool (*same)(const char*, const char*)) {
  for (const Row& row : rows)
    for (const char* alias : row.names)
      if (alias && same(name, alias)) return &row;
  return nullptr;
}

// What an engine adds to readOptions: the name compare, the code of an unknown name, and hooks
// that an engine's own hooks type hides where it needs more (they are called statically).
template <class Row>
struct OptionHooks {
  HostPool* pool;                               // where text values are copied
  bool (*same)(const char*, const char*);       // name compare
  StatusCode unknown;                           // a name no row has; its argument is the name

  void seen(const OptionNode*) {}               // every node, before its name is looked up
  // false when the row is not read here: *answer is then the node's outcome.
  bool admit(const Row&, StatusCode* answer) { return (void)answer, true; }
  template <class Record>
  void storeText(Record* record, const Row& row, char* value) { record->*row.text = value; }
  template <class Record>
  void storeWord(Record* record, const Row& row, uint32_t value) { record->*row.word = value; }
  template <class Record>
  StatusCode read(Record*, const Row&, const OptionNode*) { return statusOk; }
};

// Each node of list read into record by its row, in list order; the first failure ends the
// loop and is returned with its message arguments set.
template <class Row, size_t N, class Record, class Hooks>
StatusCode readOptions(const Row (&rows)[N], Record* record, const OptionNode* list, Hooks& hooks) {
  for (const OptionNode* node = list; node; node = node->next) {
    hooks.seen(node);
    const char* name = node->name ? node->name : "";
    const Row* row = findOptionRow(rows, name, hooks.same);
    if (!row) {
      setMessageArgs({textArg(name)});
      return hooks.unknown;
    }
    StatusCode rc = statusOk;
    if (!hooks.admit(*row, &rc)) {
      if (rc) return rc;
      continue;
    }
    int32_t value = 0;
    switch (row->reading) {
      case OptionReading::text: {
        char* text = nullptr;
        rc = getOptString(hooks.pool, name, node->text, &text, row->high);
        if (rc == statusOk) hooks.storeText(record, *row, text);
        break;
      }
      case OptionReading::number:
        rc = getOptDouble(name, node->number, &(record->*row->number));
        break;
      case OptionReading::integer:
        rc = getOptInt(name, node->number, &value, row->low, row->high);
        if (rc == statusOk) hooks.storeWord(record, *row, static_cast<uint32_t>(value));
        break;
      case OptionReading::keyword:
        rc = getOptKeywordIn(name, node->text, &value, row->values.list, row->values.count);
        if (rc == statusOk) hooks.storeWord(record, *row, static_cast<uint32_t>(value));
        break;
      case OptionReading::hook:
        rc = hooks.read(record, *row, node);
        break;
    }
    if (rc) return rc;
  }
  return statusOk;
}

// The exported columns of the rows in export order (rows of equal order keep their place);
// returns how many were written, at most max.
template <class Row, size_t N>
size_t exportedOptions(const Row (&rows)[N], OptSpec* out, size_t max) {
  const OptionExport* exports[2 * N];
  size_t count = 0;
  for (const Row& row : rows)
    for (const OptionExport& e : row.exports)
      if (e.spec.names) exports[count++] = &e;
  std::stable_sort(exports, exports + count,
                   [](const OptionExport* a, const OptionExport* b) { return a->order < b->order; });
  count = std::min(count, max);
  for (size_t i = 0; i < count; ++i) out[i] = exports[i]->spec;
  return count;
}
