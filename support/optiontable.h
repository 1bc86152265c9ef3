// An engine's option set as one table of rows that both parse and export: each row names the
// option and its aliases, says how its value is read and into which member of the engine's
// record, and carries the columns the host is shown (DescribeEngineOptions). A row with no
// exported name is parsed but never shown; a second export column lets one parsed option be
// shown twice (a keyword and a count).
//
//   constexpr OptionRow<LibrefConnection, Reading, Extra> rows[] = {...};
//   const auto* row = findOptionRow(rows, name, namesEqual);
//   size_t n = exportedOptions(rows, specs, std::size(specs));   // in export order
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

template <class Record, class Reading, class Extra = NoOptionExtra>
struct OptionRow {
  const char* names[3];           // the name, then its aliases
  Reading reading;                // how the value is read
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
