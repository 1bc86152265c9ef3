// Tables as CSV text for the zovhost statements: the columns of `contents`, the rows of
// `print`, and the text of one value (host datetimes as ISO-8601, dates, times, numbers in
// their shortest round-trip form, missing values empty).
//
//   zov::writeColumns(std::cout, table->columns());
//   zov::writeHeader(std::cout, table->columns());
//   while (table->read(&row) == 0) zov::writeRow(std::cout, table->columns(), row);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zovhost/driver.h"

namespace zov {

// A CSV field: quoted, with doubled quotes, when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

// "DATETIME22.3", "$12.", "8.2", or "" when the column has no format.
std::string formatText(const TableColumn& column);

// Host datetime (seconds from 1960-01-01) as "YYYY-MM-DDTHH:MM:SS.fff", to the millisecond.
std::string datetimeText(double seconds);
std::string dateText(double days);       // "YYYY-MM-DD", days from 1960-01-01
std::string timeText(double seconds);    // "HH:MM:SS", hours past 23 kept
std::string numberText(double value);    // shortest text that reads back as the same double

// A value as `print` shows it, by the column's time class; not yet CSV-quoted.
std::string valueText(const TableColumn& column, const TableValue& value);

// `contents`: a header line, then per wanted column its number, name, type (Num/Char), length,
// format and label.
void writeColumns(std::ostream& out, const std::vector<TableColumn>& columns);
// `print`: the names of the wanted columns, then one line per row.
void writeHeader(std::ostream& out, const std::vector<TableColumn>& columns);
void writeRow(std::ostream& out, const std::vector<TableColumn>& columns, const TableRow& row);
// The same line at the end of out, for a writer that sends many rows at once.
void appendRow(std::string& out, const std::vector<TableColumn>& columns, const TableRow& row);

// The same line for the row the table read last in place (readInPlace), written at `at`, which
// has room for observationBound(columns) bytes; answers the end of the line.
size_t observationBound(const std::vector<TableColumn>& columns);
char* appendObservation(char* at, const OpenedTable& table);
// The same of a row laid out as columns say, inRow giving each column's inRow(i); no row:
// every wanted column empty.
char* appendObservation(char* at, const std::vector<TableColumn>& columns,
                        const std::vector<uint8_t>& inRow, const unsigned char* row);

// Lines made on the caller's thread and written to out on one of its own, in the order given,
// so that the writes (into a file backed afresh, or a pipe to a slow reader) go on while the
// next lines are made and while the engine waits for its server. Buffers go round a small ring;
// the caller fills buffer() and hands it over with put, which waits only when every buffer is
// still to be written. The destructor writes what is left and ends the thread; out is not
// touched on the caller's thread before then. Without a thread, put writes in place.
//
//   zov::LineWriter writer(out, (1 << 20) + lineBound);
//   char* at = writer.buffer();
//   ... at = appendObservation(at, table); when full: writer.put(at - writer.buffer()) ...
class LineWriter {
 public:
  LineWriter(std::ostream& out, size_t bufferBytes);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  char* buffer() const { return ring_[put_ % ringSize].get(); }
  void put(size_t length);

 private:
  static constexpr size_t ringSize = 4;
  void run();

  std::ostream& out_;
  std::unique_ptr<char[]> ring_[ringSize];
  size_t lengths_[ringSize] = {};
  std::mutex mutex_;
  std::condition_variable written_, given_;  // a buffer was written; one was put, or the end
  uint64_t put_ = 0, done_ = 0;              // buffers put, buffers written
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace zov
