// CSV text of tables and the values of an observation: time classes, missing values, quoting,
// formats, long values through their pointer, and how a statement names a table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/engine.h"
#include "zovhost/script.h"
#include "zovhost/tableprint.h"

namespace {

using zov::TableColumn;
using zov::TableValue;

double bitsOf(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TableColumn column(uint8_t type, uint8_t timeClass = 0, std::string format = "", uint16_t width = 0,
                   uint16_t decimals = 0) {
  TableColumn c;
  c.type = type;
  c.timeClass = timeClass;
  c.format = std::move(format);
  c.formatWidth = width;
  c.formatDecimals = decimals;
  return c;
}

constexpr double noon20260101 = 2082888000.0;  // 2026-01-01T12:00:00 in seconds from 1960

TEST(ValueText, ByTimeClass) {
  struct Case {
    uint8_t timeClass;
    TableValue value;
    std::string text;
  };
  const Case cases[] = {
      {timeClassDatetime, 0.0, "1960-01-01T00:00:00.000"},
      {timeClassDatetime, noon20260101, "2026-01-01T12:00:00.000"},
      {timeClassDatetime, noon20260101 + 0.25, "2026-01-01T12:00:00.250"},
      {timeClassDatetime, 59.9996, "1960-01-01T00:01:00.000"},            // rounding carries
      {timeClassDatetime, 86399.9996, "1960-01-02T00:00:00.000"},         // into the next day
      {timeClassDatetime, -1.0, "1959-12-31T23:59:59.000"},
      {timeClassDatetime, 0.0625, "1960-01-01T00:00:00.063"},             // halves round away
      {timeClassDatetime, -0.0625, "1959-12-31T23:59:59.937"},            // from zero
      {timeClassDatetime, 0.0624999, "1960-01-01T00:00:00.062"},
      {timeClassTime, 2.5, "00:00:03"},
      {timeClassTime, -2.5, "-00:00:03"},
      {timeClassTime, 2.4999999999999996, "00:00:02"},
      {timeClassDatetime, 59 * 86400.0, "1960-02-29T00:00:00.000"},       // leap day
      {timeClassDatetime, 1e300, "1e+300"},                               // no calendar time
      {timeClassDate, 0.5, "1960-01-01"},
      {timeClassDate, -1.0, "1959-12-31"},
      {timeClassDate, 24107.0, "2026-01-01"},
      {timeClassTime, 3661.0, "01:01:01"},
      {timeClassTime, 90000.0, "25:00:00"},
      {timeClassTime, -61.0, "-00:01:01"},
      {timeClassNone, 50.0, "50"},
      {timeClassNone, 0.1, "0.1"},
      {timeClassNone, -2.5, "-2.5"},
      {timeClassNone, 1.0 / 3, "0.3333333333333333"},
      {timeClassNone, 1e20, "1e+20"},
      {timeClassNone, 0.0, "0"},
      {timeClassNone, -0.0, "-0"},
      {timeClassNone, 9999.0, "9999"},
      {timeClassNone, -7.0, "-7"},
      {timeClassNone, 10000.0, "10000"},
      {timeClassNone, 100000.0, "1e+05"},  // the exponent form is the shorter one here
      {timeClassNone, TableValue{}, ""},
      {timeClassDatetime, TableValue{}, ""},
      {timeClassNone, std::string("a,b"), "a,b"},  // quoting is the CSV writer's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zov::valueText(column(nameTypeNumeric, c.timeClass), c.value), c.text);
  }
  // Shortest text reads back as the same number.
  for (double v : {0.1 + 0.2, 1e-300, 123456789.123456789, -0.0}) {
    EXPECT_EQ(std::stod(zov::numberText(v)), v);
  }
}

TEST(CsvText, FieldsAndFormats) {
  struct Field {
    std::string text, csv;
  };
  const Field fields[] = {
      {"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"semi;colon", "semi;colon"},
  };
  for (const Field& f : fields) EXPECT_EQ(zov::csvField(f.text), f.csv) << f.text;

  struct Format {
    TableColumn column;
    std::string text;
  };
  const Format formats[] = {
      {column(nameTypeNumeric, timeClassDatetime, "DATETIME", 22, 3), "DATETIME22.3"},
      {column(nameTypeCharacter, 0, "$", 12), "$12."},
      {column(nameTypeNumeric, 0, "", 8, 2), "8.2"},
      {column(nameTypeNumeric, 0, "BEST"), "BEST."},
      {column(nameTypeNumeric), ""},
  };
  for (const Format& f : formats) EXPECT_EQ(zov::formatText(f.column), f.text);
}

// A row laid out as an engine lays it: Tag (character 8), Value (numeric), Note (long value).
class Observation : public ::testing::Test {
 protected:
  void SetUp() override {
    tag = column(nameTypeCharacter);
    tag.name = "Tag";
    tag.length = 8;
    value = column(nameTypeNumeric);
    value.name = "Value";
    value.rowOffset = 8;
    note = column(nameTypeLong);
    note.name = "Note";
    note.rowOffset = 16;
    note.longSlotOffset = 24;
    note.longKind = 4;
    note.longBytes = 12;
    std::memset(row, 0xCD, sizeof row);
  }
  void put(const char* tagText, double number, const char* noteText, int32_t noteLength) {
    std::memset(row, ' ', 8);
    std::memcpy(row, tagText, std::strlen(tagText));
    std::memcpy(row + 8, &number, 8);
    std::memcpy(row + 16, &noteText, sizeof noteText);
    std::memcpy(row + 24, &noteLength, 4);
  }

  // Each column decodes into the same value every time, as the host's row does: a shorter
  // text after a longer one must not keep the longer one's tail.
  const TableValue& decode(const TableColumn& c) {
    TableValue& kept = c.name == "Tag" ? keptTag : c.name == "Value" ? keptValue : keptNote;
    zov::decodeValue(c, row, &kept);
    return kept;
  }

  TableColumn tag, value, note;
  TableValue keptTag, keptValue, keptNote;
  unsigned char row[32];
};

TEST_F(Observation, DecodesEachKind) {
  const char* text = "long, long text";
  put("CDT158", 181.0, text, 10);
  EXPECT_EQ(decode(tag), TableValue(std::string("CDT158")));
  EXPECT_EQ(decode(value), TableValue(181.0));
  EXPECT_EQ(decode(note), TableValue(std::string("long, long")));

  struct Missing {
    const char* what;
    double number;
  };
  const Missing missing[] = {
      {"host missing value", bitsOf(hostMissingBits)},
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", -std::numeric_limits<double>::infinity()},
  };
  for (const Missing& m : missing) {
    put("", m.number, nullptr, 0);
    EXPECT_EQ(decode(value), TableValue{}) << m.what;
    EXPECT_EQ(decode(tag), TableValue(std::string())) << "blank text is empty";
    EXPECT_EQ(decode(note), TableValue(std::string()));
  }

  // A long value's length field is trusted only within the room the column has.
  put("X", 0, text, 400);
  EXPECT_EQ(decode(note), TableValue(std::string("long, long t")));
  put("X", 0, text, -5);
  EXPECT_EQ(decode(note), TableValue(std::string()));
}

// A wide field loses exactly its trailing blanks, whatever their count and the text's length.
TEST(WideField, LosesOnlyItsTrailingBlanks) {
  std::vector<std::string> texts = {std::string(), std::string("a"), std::string("a b"),
                                    std::string(15, 'x'), std::string(16, 'x'),
                                    std::string(17, 'x'), "x" + std::string(30, ' ') + "y",
                                    std::string(47, 'x') + "z", " " + std::string(16, 'x')};
  // Texts ending on either side of each step of the scan (16, 32, 128 bytes), blanks inside.
  for (size_t n : {31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 160, 161, 255, 256, 257,
                   3999, 4000, 4001, 4095})
    texts.push_back(std::string(n / 2, 'x') + std::string(n - n / 2 - 1, ' ') + "y");
  for (int32_t width : {48, 63, 65, 256, 257, 4096}) {
    TableColumn wide = column(nameTypeCharacter);
    wide.length = width;
    for (const std::string& text : texts) {
      if (text.size() > static_cast<size_t>(width)) continue;
      std::vector<unsigned char> row(static_cast<size_t>(width), ' ');
      std::memcpy(row.data(), text.data(), text.size());
      TableValue value;
      zov::decodeValue(wide, row.data(), &value);
      EXPECT_EQ(value, TableValue(text)) << "'" << text << "' in " << width;
      const zov::ValueView view = zov::viewValue(wide, row.data());
      EXPECT_EQ(std::string(view.text, view.length), text) << width;
    }
  }
}

// The line print writes from the row where the engine put it is the decoded row's: character
// fields on either side of a 64-byte step, with texts that fill them, end at a step, or need
// quotes at their first or last byte.
TEST(ObservationLine, CharacterFieldsOfEveryWidthMatchTheDecodedRow) {
  const int32_t widths[] = {1, 8, 63, 64, 65, 128, 200};
  std::vector<TableColumn> columns;
  uint32_t offset = 0;
  for (int32_t width : widths) {
    TableColumn c = column(nameTypeCharacter);
    c.length = width;
    c.rowOffset = offset;
    offset += static_cast<uint32_t>(width);
    columns.push_back(c);
  }
  TableColumn number = column(nameTypeNumeric);
  number.rowOffset = offset;
  columns.push_back(number);
  const std::vector<uint8_t> inRow(columns.size(), 1);
  std::vector<unsigned char> row(offset + 8);

  std::vector<std::string> texts = {"", "a", " a", "a b", std::string(16, 'x')};
  for (size_t n : {15, 16, 17, 63, 64, 65, 127, 128, 129, 200})
    for (const char* edge : {"", ",", "\"", "\n", "\r"}) {
      texts.push_back(std::string(n - std::strlen(edge), 'x') + edge);
      texts.push_back(edge + std::string(n - std::strlen(edge), 'y'));
    }
  std::vector<char> line(zov::observationBound(columns));
  for (size_t k = 0; k < texts.size(); ++k) {
    for (size_t i = 0; i + 1 < columns.size(); ++i) {
      // Each field its own text of the list, cut to its width, and blanks after it.
      const std::string& text = texts[(k + i) % texts.size()];
      const size_t width = static_cast<size_t>(columns[i].length);
      std::memset(row.data() + columns[i].rowOffset, ' ', width);
      std::memcpy(row.data() + columns[i].rowOffset, text.data(), std::min(text.size(), width));
    }
    const double value = k % 3 ? 0.5 * static_cast<double>(k) : NAN;
    std::memcpy(row.data() + offset, &value, sizeof value);
    zov::TableRow decoded(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) zov::decodeValue(columns[i], row.data(), &decoded[i]);
    std::string expected;
    zov::appendRow(expected, columns, decoded);
    char* end = zov::appendObservation(line.data(), columns, inRow, row.data());
    EXPECT_EQ(std::string(line.data(), end), expected) << k;
  }
  char* empty = zov::appendObservation(line.data(), columns, inRow, nullptr);
  EXPECT_EQ(std::string(line.data(), empty),
            ",,,,,,,\n")
      << "no row: every column empty";
}

TEST_F(Observation, WritesColumnsHeaderAndRows) {
  value.format = "DATETIME";
  value.formatWidth = 22;
  value.formatDecimals = 3;
  value.timeClass = timeClassDatetime;
  value.label = "Time, UTC";
  tag.format = "$";
  tag.formatWidth = 8;
  tag.number = 1;
  value.number = 2;
  note.number = 3;
  note.length = 3;
  TableColumn hidden = column(nameTypeNumeric);
  hidden.name = "Hidden";
  hidden.number = 4;
  hidden.wanted = false;
  std::vector<TableColumn> columns{tag, value, note, hidden};

  std::ostringstream out;
  zov::writeColumns(out, columns);
  EXPECT_EQ(out.str(),
            "Number,Name,Type,Length,Format,Label\n"
            "1,Tag,Char,8,$8.,\n"
            "2,Value,Num,0,DATETIME22.3,\"Time, UTC\"\n"
            "3,Note,Char,3,,\n");
  out.str("");
  zov::writeHeader(out, columns);
  zov::writeRow(out, columns, {std::string("A\"B"), noon20260101, TableValue{}, 1.0});
  zov::writeRow(out, columns, {std::string("x"), TableValue{}});  // a short row: the rest empty
  EXPECT_EQ(out.str(), "Tag,Value,Note\n\"A\"\"B\",2026-01-01T12:00:00.000,\nx,,\n");
}

TEST(TableReference, ParsesWhatStatementsWrite) {
  struct Case {
    std::string text;
    std::string libref, member, options, after, failure;
  };
  const Case cases[] = {
      {"pi.SINUSOID", "pi", "SINUSOID", "", "", ""},
      {"  pi.SINUSOID(start='*-1h' end='*') obs=10", "pi", "SINUSOID", "start='*-1h' end='*'",
       "obs=10", ""},
      {"pi.SINUSOID (start='*') obs=1", "pi", "SINUSOID", "start='*'", "obs=1", ""},
      {"pi.'BA:TEMP.1'n(end='*')", "pi", "BA:TEMP.1", "end='*'", "", ""},
      {"pi.\"it\"\"s\"", "pi", "it\"s", "", "", ""},
      {"pi.BA:TEMP.1", "pi", "BA:TEMP.1", "", "", ""},
      {"pi.PICOMP(taglist=work.tags(where=(n > 1)) filter='x)(')", "pi", "PICOMP",
       "taglist=work.tags(where=(n > 1)) filter='x)('", "", ""},
      {"SINUSOID", "", "", "", "", "a table is written libref.member"},
      {".SINUSOID", "", "", "", "", "a table is written libref.member"},
      {"pi.(start='*')", "", "", "", "", "a table is written libref.member"},
      {"pi.'open", "", "", "", "", "the member name has no closing quote"},
      {"pi.x(start='*", "", "", "", "", "a quoted text in the options has no closing quote"},
      {"pi.x(start=(1)", "", "", "", "", "the options have no closing parenthesis"},
      {"pi.x(a=1)b", "", "", "", "", "unexpected text after the member name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zov::TableReference ref;
    EXPECT_EQ(zov::parseTableReference(c.text, &ref), c.failure);
    if (!c.failure.empty()) continue;
    EXPECT_EQ(ref.libref, c.libref);
    EXPECT_EQ(ref.member, c.member);
    EXPECT_EQ(ref.options, c.options);
    EXPECT_EQ(ref.after, c.after);
  }
}

}  // namespace

// A stream that takes its time over each write, so that the lines fill every buffer of the
// ring before the first is written.
class SlowText : public std::stringbuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::stringbuf::xsputn(s, n);
  }
};

// Lines handed to the writer come out whole and in order, past many turns of the ring, empty
// hand-overs and the last one before the end included, whether the stream keeps up or not.
TEST(LineWriter, WritesEveryBufferInTheOrderGiven) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow stream" : "quick stream");
    SlowText slowText;
    std::stringbuf quickText;
    std::ostream out(slow ? static_cast<std::streambuf*>(&slowText) : &quickText);
    std::string expected;
    {
      zov::LineWriter writer(out, 64);
      for (int i = 0; i < 40; ++i) {
        std::string line = i % 7 == 3 ? "" : "line " + std::to_string(i) + "\n";
        std::memcpy(writer.buffer(), line.data(), line.size());
        writer.put(line.size());
        expected += line;
      }
    }
    EXPECT_EQ(slow ? slowText.str() : quickText.str(), expected);
  }
}
