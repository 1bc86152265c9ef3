// Tables as CSV text for the zovhost statements: the columns of `contents`, the rows of
// `print`, and the text of one value (host datetimes as ISO-8601, dates, times, numbers in
// their shortest round-trip form, missing values empty).
//
//   zov::writeColumns(std::cout, table->columns());
//   zov::writeHeader(std::cout, table->columns());
//   while (table->read(&row) == 0) zov::writeRow(std::cout, table->columns(), row);
#pragma once

#include <ostream>
#include <string>
#include <string_view>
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

}  // namespace zov
