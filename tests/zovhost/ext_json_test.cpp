// qkejson as the REST library drives it: the parser's callbacks in document order with the
// texts and flags it relies on, failure positions, and the writer's UTF-8 output read back by
// an independent parser.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/extensions.h"
#include "tests/common/host_fixture.h"

namespace {

// One parse, recorded: the context record begins with the eight callbacks.
struct Recorder {
  JsonParseCallbacks callbacks;
  // Pads the callbacks out to jsonParseContextSize bytes, so the recorder's own members lie past
  // the part of the object that stands for the context record. The constructor fills in the eight
  // callbacks and leaves these bytes unset.
  uint8_t rest[jsonParseContextSize - sizeof(JsonParseCallbacks)];
  std::vector<std::u16string> events;
  // Compared with the count after the event is stored, so 0 refuses the first event, 3 the fourth,
  // and -1 none.
  int failAt = -1;  // answer 0x803FC002 from this event on
  // When set, each fraction goes to it as the REST library gives it: the text where the parse
  // has it, and here also a copy of that text.
  HostNumberConverter* converter = nullptr;
  struct Converted {
    double given, copied;
  };
  std::vector<Converted> converted;
  const char16_t* lastNumber = nullptr;  // where the parse had the last fraction's text

  // Takes the length in UTF-16 units, while the number callback gets bytes and halves them. The
  // text is read first where the parse has it, then from a copy at another address, so an answer
  // tied to the original address cannot serve the second call. Both results start at -1, so a call
  // that stores nothing shows up in the comparison with the expected value.
  void convert(const char16_t* t, uint64_t units) {
    const std::u16string copy(t, units);
    Converted c{-1, -1};
    uint64_t aux = 0;
    EXPECT_EQ(objCall<numberJsonDouble>(converter, t, units, &c.given, &aux), 0u);
    // The converter reports through aux how many units it took, and the whole text must be taken.
    EXPECT_EQ(aux, units);
    EXPECT_EQ(objCall<numberJsonDouble>(converter, copy.data(), units, &c.copied, &aux), 0u);
    converted.push_back(c);
    lastNumber = t;
  }
  // The event is stored before the answer is chosen, so a refused event is the last one in the
  // list. With failAt at 3, sizes 1 to 3 answer 0 and size 4 answers the refusal.
  uint32_t record(std::u16string event) {
    events.push_back(std::move(event));
    return failAt >= 0 && static_cast<int>(events.size()) > failAt ? 0x803FC002u : 0u;
  }
  // The parser hands back the context pointer it was created with, which newParser sets to the
  // recorder. The callbacks are plain function pointers from lambdas that capture nothing, so this
  // is their way to the recorder.
  static Recorder& of(void* context) { return *static_cast<Recorder*>(context); }
  // Lengths arrive in bytes. An odd count would mean half a UTF-16 unit, so it is reported before
  // the halving hides it.
  static std::u16string text(const char16_t* t, uint64_t bytes) {
    EXPECT_EQ(bytes % 2, 0u);
    return std::u16string(t, bytes / 2);
  }

  Recorder() {
    callbacks.beginArray = [](void* c) { return of(c).record(u"["); };
    callbacks.endArray = [](void* c) { return of(c).record(u"]"); };
    callbacks.beginObject = [](void* c) { return of(c).record(u"{"); };
    callbacks.endObject = [](void* c) { return of(c).record(u"}"); };
    callbacks.null = [](void* c) { return of(c).record(u"null"); };
    callbacks.boolean = [](void* c, uint8_t v) { return of(c).record(v ? u"true" : u"false"); };
    // Either of the two low flag bits marks an integer; with both clear the number is a fraction
    // or beyond 64 bits. Conversion has to happen inside the callback, while the parse is still at
    // this number, and it runs before the event is recorded, so a refused fraction is converted
    // too.
    callbacks.number = [](void* c, const char16_t* t, uint64_t bytes, uint32_t flags) {
      if (of(c).converter && !(flags & 3)) of(c).convert(t, bytes / 2);
      return of(c).record((flags & 3 ? u"int:" : u"dbl:") + text(t, bytes));
    };
    callbacks.string = [](void* c, const char16_t* t, uint64_t bytes, uint32_t flags) {
      return of(c).record((flags & jsonTextIsName ? u"key:" : u"str:") + text(t, bytes));
    };
  }
};

class JsonTest : public HostFixture {
 protected:
  // The extension is loaded before the pool is made, and tests draw parsers and writers from both.
  // A failed ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    HostFixture::SetUp();
    json = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, nullptr));
    ASSERT_NE(json, nullptr);
    const uint8_t zeroed[40] = {};
    pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
    ASSERT_NE(pool, nullptr);
  }
  // The pool goes first, then the extension, and only then are the host's counts checked. A parser
  // that a test forgets to destroy shows up here as a live extension.
  void TearDown() override {
    // Null when the test destroyed the pool itself and cleared the pointer.
    if (pool) objCall<kernelPoolDestroy>(pool);
    objCall<qkejsonDestroy>(json);
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(host.violations().empty());
  }

  // The recorder is passed by address as the callback context, so it must outlive the parser made
  // here.
  HostJsonParser* newParser(Recorder& recorder) {
    JsonParserAttrs attributes{0, encodingUtf16, jsonParserOptions, 0, pool, nullptr, &recorder, {}};
    return objCall<qkejsonNewParser>(json, &attributes, nullptr, 0);
  }

  // The REST library's sequence: the text, then the last call with nothing.
  uint32_t parse(Recorder& recorder, std::u16string_view text, int64_t* line = nullptr,
                 int64_t* column = nullptr) {
    // Each call uses a fresh parser, so no text or position carries over from one case to the
    // next.
    HostJsonParser* parser = newParser(recorder);
    EXPECT_NE(parser, nullptr);
    uint32_t rc = objCall<qkejsonParse>(parser, text.data(), uint64_t{text.size() * 2}, 0);
    // These three answers leave the parse open, so the closing call decides the result. A syntax
    // failure or a callback's refusal is final: the closing call is skipped and that first status
    // is returned.
    if (rc == 0 || rc == jsonNoDocument || rc == jsonMoreText)
      rc = objCall<qkejsonParse>(parser, static_cast<const char16_t*>(nullptr), uint64_t{0}, 1);
    // The position belongs to the parser, so it must be read before the parser is destroyed.
    if (line) *line = objCall<qkejsonLine>(parser);
    if (column) *column = objCall<qkejsonColumn>(parser);
    objCall<jsonParserDestroy>(parser);
    return rc;
  }

  // Both start null, so TearDown can tell whether the pool was ever made.
  QkejsonExtension* json = nullptr;
  KernelPool* pool = nullptr;
};

struct ParseCase {
  const char* what;
  std::u16string text;
  std::vector<std::u16string> events;
};

TEST_F(JsonTest, CallbacksComeInDocumentOrder) {
  const ParseCase cases[] = {
      {"nested and empty containers",
       u"{\"a\": [1, {\"b\": {}}, []], \"c\": {}, \"d\": [[]]}",
       {u"{", u"key:a", u"[", u"int:1", u"{", u"key:b", u"{", u"}", u"}", u"[", u"]", u"]",
        u"key:c", u"{", u"}", u"key:d", u"[", u"[", u"]", u"]", u"}"}},
      {"escapes decoded", u"[\"q\\\"b\\\\s\\/\\b\\f\\n\\r\\t\\u00e9\\u0000end\"]",
       {u"[", std::u16string(u"str:q\"b\\s/\b\f\n\r\t\u00e9") + u'\0' + u"end", u"]"}},
      {"surrogate pairs, escaped and raw", u"{\"\\ud83d\\ude00\": \"x\U0001F600y\"}",
       {u"{", u"key:\U0001F600", u"str:x\U0001F600y", u"}"}},
      {"numbers as written; integers beyond 64 bits are doubles",
       u"[0, -7, 9223372036854775807, -9223372036854775808, 9223372036854775808, "
       u"123456789012345678901234567890, 1.50, -2E+3, 1e-2]",
       {u"[", u"int:0", u"int:-7", u"int:9223372036854775807", u"int:-9223372036854775808",
        u"dbl:9223372036854775808", u"dbl:123456789012345678901234567890", u"dbl:1.50",
        u"dbl:-2E+3", u"dbl:1e-2", u"]"}},
      {"integers to 64 bits at any length, signed zero, fractions",
       u"[123456789012345678, -123456789012345678, 1234567890123456789, -0, 0.5, -0.25]",
       {u"[", u"int:123456789012345678", u"int:-123456789012345678",
        u"int:1234567890123456789", u"int:-0", u"dbl:0.5", u"dbl:-0.25", u"]"}},
      {"literals and empty texts", u"{\"\": \"\", \"t\": true, \"f\": false, \"n\": null}",
       {u"{", u"key:", u"str:", u"key:t", u"true", u"key:f", u"false", u"key:n", u"null", u"}"}},
      {"a byte-order mark and a lone scalar", u"\uFEFF \"only\" ", {u"str:only"}},
      {"escapes, pairs and quotes after long plain runs",
       u"[\"abcdefghij\\\"klmnopqrstu\\u00e9vwxyz0123456\U0001F600789abcdefgh\", "
       u"\"abcdefghijklmnopq\", \"abcdefgh\", \"\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\"]",
       {u"[", u"str:abcdefghij\"klmnopqrstu\u00e9vwxyz0123456\U0001F600789abcdefgh",
        u"str:abcdefghijklmnopq", u"str:abcdefgh", u"str:\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", u"]"}},
  };
  // The whole event list is compared, so an extra, missing or misplaced callback fails the case as
  // surely as a wrong text.
  for (const ParseCase& c : cases) {
    Recorder recorder;
    EXPECT_EQ(parse(recorder, c.text), 0u) << c.what;
    EXPECT_EQ(recorder.events, c.events) << c.what;
  }
}

TEST_F(JsonTest, TextMayComeInPiecesBeforeTheLastCall) {
  Recorder recorder;
  HostJsonParser* parser = newParser(recorder);
  ASSERT_NE(parser, nullptr);
  // The cut falls inside the literal true, so neither piece can be read alone and the parser has
  // to join them.
  std::u16string_view first = u"{\"Items\": [tr", second = u"ue]}";
  EXPECT_EQ(objCall<qkejsonParse>(parser, first.data(), uint64_t{first.size() * 2}, 0), jsonMoreText);
  // Nothing is reported for the first piece, although its brace, name and bracket are complete:
  // callbacks wait for the call marked as last.
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(objCall<qkejsonParse>(parser, second.data(), uint64_t{second.size() * 2}, 1), 0u);
  EXPECT_EQ(recorder.events,
            (std::vector<std::u16string>{u"{", u"key:Items", u"[", u"true", u"]", u"}"}));
  objCall<jsonParserDestroy>(parser);
}

// Strings decode one at a time into room as long as the text; a text of megabytes and a string
// longer than any before it, after short ones, must all arrive whole.
TEST_F(JsonTest, LongTextsAndStringsArriveWhole) {
  const std::u16string big(300000, u'x');
  // The order matters: one unit, then 300000, then a short string with an escape, then 300001. The
  // last is one unit longer than the longest before it, so room sized for the earlier string would
  // fall short.
  std::u16string text = u"[\"a\", \"" + big + u"\", \"b\\u00e9\", \"" + big + u"y\"]";
  Recorder recorder;
  ASSERT_EQ(parse(recorder, text), 0u);
  EXPECT_EQ(recorder.events, (std::vector<std::u16string>{u"[", u"str:a", u"str:" + big,
                                                          u"str:b\u00e9", u"str:" + big + u"y",
                                                          u"]"}));

  Recorder pieces;
  HostJsonParser* parser = newParser(pieces);
  ASSERT_NE(parser, nullptr);
  // The long piece is bare string content, with its opening and closing quotes in the neighbouring
  // pieces. Only the third call is marked as last; the first two must answer jsonMoreText.
  const std::u16string_view parts[] = {u"{\"k\": \"", big, u"\"}"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(objCall<qkejsonParse>(parser, parts[i].data(), uint64_t{parts[i].size() * 2},
                                    int32_t{i == 2}),
              i == 2 ? 0u : jsonMoreText);
  EXPECT_EQ(pieces.events, (std::vector<std::u16string>{u"{", u"key:k", u"str:" + big, u"}"}));
  objCall<jsonParserDestroy>(parser);
}

TEST_F(JsonTest, EmptyTextHoldsNoDocument) {
  // Blanks alone count as no document, the same as no text at all, and neither is a syntax
  // failure.
  for (std::u16string_view text : {u"", u"  \r\n\t"}) {
    Recorder recorder;
    EXPECT_EQ(parse(recorder, text), jsonNoDocument);
    EXPECT_TRUE(recorder.events.empty());
  }
}

struct FailureCase {
  const char* what;
  std::u16string text;
  // Both count from 1, and columns count UTF-16 units. A text that ends too soon fails one past
  // its last unit: the seven units of {"a": 1 give column 8.
  int64_t line, column;
};

TEST_F(JsonTest, FailuresGiveTheirLineAndColumn) {
  const FailureCase cases[] = {
      {"bad value on line 3", u"[1,\n 2,\n  #]", 3, 3},
      {"trailing text", u"{} x", 1, 4},
      {"unterminated object", u"{\"a\": 1", 1, 8},
      {"lone escaped surrogate", u"[\"\\ud800\"]", 1, 3},  // where the escape begins
      // An escaped low surrogate is only seen decoded: the string it stands in.
      {"lone escaped low surrogate", u"[\"\\udc00\"]", 1, 2},
      {"escaped low surrogate after text", u"[\"ab\\udc00\"]", 1, 2},
      {"raw lone surrogate", u"[\"a\xD800\"]", 1, 4},
      {"raw lone surrogates after a long plain run", u"[\"abcdefghijklmnop\xD800\"]", 1, 19},
      {"a low surrogate first", u"[\"abcdefghijklmnopq\xDC00\xD800\"]", 1, 20},
      {"a control after a long plain run", u"[\"abcdefghijklmnop\x01\"]", 1, 19},
      {"a string the text ends in", u"[\"abcdefghijklmnopqrs", 1, 22},
      {"text after an embedded NUL", std::u16string(u"{}") + u'\0' + u"{}", 1, 3},
      {"number out of range", u"[1e400]", 1, 2},
      {"a fraction without digits", u"[1.]", 1, 4},
      {"an exponent without digits", u"[1.5e]", 1, 6},
      {"a sign alone", u"[-]", 1, 3},
      {"a leading zero", u"[01]", 1, 3},
      {"broken literals", u"[tru]", 1, 5},
      {"a literal too long", u"[falsy]", 1, 6},
      {"a short string the text ends in", u"[\"ab", 1, 5},
  };
  for (const FailureCase& c : cases) {
    Recorder recorder;
    int64_t line = 0, column = 0;
    EXPECT_EQ(parse(recorder, c.text, &line, &column), jsonStatusSyntax) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    EXPECT_EQ(column, c.column) << c.what;
  }
}

// A plain run is taken many units at a time: whatever its length, the unit that ends it is
// seen where it stands, as a name's or a value's, and what is plain after it goes on.
TEST_F(JsonTest, PlainRunsEndAtTheirFirstStopWhateverTheirLength) {
  struct Stop {
    const char* what;
    // For the closing quote both texts are empty, and that case succeeds; an empty read means
    // failure only when something was written.
    std::u16string written, read;  // after the run; read: "" when the parse fails there
  };
  const Stop stops[] = {
      {"the closing quote", u"", u""},
      {"an escape", u"\\n", u"\n"},
      {"a quote escaped", u"\\\"", u"\""},
      {"a surrogate pair", u"\U0001F600", u"\U0001F600"},
      {"units that stop nothing", u"\u007F\u00E9\uFFFF ", u"\u007F\u00E9\uFFFF "},
      {"a control", u"\x1F", u""},
  };
  // The 41 lengths put the stop at each offset within a block of 8, 16 or 32 units, and also past
  // the end of one such block, so both the block step and the leftover units are exercised.
  for (size_t n = 0; n <= 40; ++n) {
    const std::u16string run = std::u16string(n, u'r');
    for (const Stop& stop : stops) {
      for (bool name : {false, true}) {
        // The tail follows the stop inside the same string, so a reader that loses its place after
        // an escape or a pair gives a wrong text.
        const std::u16string string = u"\"" + run + stop.written + u"tail\"";
        const std::u16string text = name ? u"{" + string + u": 1}" : u"[" + string + u"]";
        Recorder recorder;
        int64_t line = 0, column = 0;
        // Separates the control, which was written but has no reading, from the closing quote
        // case, where nothing extra was written.
        const bool fails = stop.read.empty() && !stop.written.empty();
        EXPECT_EQ(parse(recorder, text, &line, &column), fails ? jsonStatusSyntax : 0u)
            << stop.what << " after " << n;
        if (fails) {
          // The bracket or brace is column 1 and the quote column 2, so the run begins at column 3
          // and the stop stands at n + 3. After 16 plain units that is column 19.
          EXPECT_EQ(column, static_cast<int64_t>(n) + 3) << stop.what << " after " << n;
          continue;
        }
        // Event 0 is the opening bracket or brace and event 1 the string. The assertion keeps the
        // index valid should the parse have reported less.
        ASSERT_GE(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[1], (name ? u"key:" : u"str:") + run + stop.read + u"tail")
            << stop.what << " after " << n;
      }
    }
  }
}

TEST_F(JsonTest, CallbackAnswerStopsTheParse) {
  Recorder recorder;
  recorder.failAt = 3;  // the fourth event answers 0x803FC002
  // The events are two opening brackets, then 1, then 2. The refusal answers the 2, so 3, 4 and
  // the closing brackets must not be reported, and the parse returns the callback's own status.
  EXPECT_EQ(parse(recorder, u"[[1, 2, 3, 4]]"), 0x803FC002u);
  EXPECT_EQ(recorder.events.size(), 4u) << "no callback after a refusal";
  for (std::u16string_view text : {u"[\"a\", \"b\", 1]", u"[true, false, 1]", u"{\"a\": 1.5, \"b\": 2}"}) {
    Recorder refusing;
    // The third event is refused, which is the string b in the first text, the literal false in
    // the second and the fraction 1.5 in the third.
    refusing.failAt = 2;
    EXPECT_EQ(parse(refusing, text), 0x803FC002u) << "a refused string, literal or number";
    EXPECT_EQ(refusing.events.size(), 3u);
  }
}

// Comparing bits tells -0.0 from 0.0, which compare equal as doubles, and shows a difference in
// the last place. The copy through memcpy avoids reading a double through an integer pointer.
uint64_t bitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The parse reads a plain fraction's value as it goes and hands it to the converter with the
// text: the converter answers what reading the text answers, bit for bit, for the text where
// the parse has it as for a copy, and once the callback is over it reads the text again.
TEST_F(JsonTest, FractionsReachTheConverterAsTheirTextReads) {
  const std::vector<std::string> numbers = {
      "50.08726641829492", "-50.08726641829492", "-0.0", "0.30000000000000004", "0.5",
      "9007199254740.9925", "4503599627370496.5",  // a midpoint: to the even one
      "0.000000000000000000001", "0.1234567890123456789",  // twenty digits: read as text
      "123456789012345678901.5", "1.5e3", "-2E-2",          // the reader's own numbers
      "12.25"};
  std::u16string text = u"[";
  for (const std::string& n : numbers) text += std::u16string(n.begin(), n.end()) + u",";
  // The loop leaves a comma after the last number; it is overwritten with the closing bracket.
  text.back() = u']';
  Recorder recorder;
  // The converter is the kernel's own, reached through its NLS object.
  recorder.converter = objWord<nlsNumberConverter>(objWord<kernelNls>(kernel));
  ASSERT_EQ(parse(recorder, text), 0u);
  // Only numbers flagged as fractions are converted, so a count that differs means one was
  // reported as an integer. The check also keeps the indexes below in range.
  ASSERT_EQ(recorder.converted.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(numbers[i]);
    // strtod reads the same characters on its own and serves as the reference for both results.
    const double read = std::strtod(numbers[i].c_str(), nullptr);
    EXPECT_EQ(bitsOf(recorder.converted[i].given), bitsOf(read));
    EXPECT_EQ(bitsOf(recorder.converted[i].copied), bitsOf(read));
  }
  // The last fraction's text changed where it was: the converter reads what is there now.
  char16_t* last = text.data() + (recorder.lastNumber - text.data());
  // The write goes through the test's own buffer, at the offset lastNumber has in it. That needs
  // the parse to have handed out a pointer into the caller's text and not into a copy.
  last[0] = u'3';  // "12.25" becomes "32.25"
  double now = 0;
  uint64_t aux = 0;
  // Same address and same length as in the callback, but different characters: a value remembered
  // from the parse would give 12.25 here.
  EXPECT_EQ(objCall<numberJsonDouble>(recorder.converter, recorder.lastNumber, uint64_t{5}, &now, &aux), 0u);
  EXPECT_EQ(now, 32.25);
}

// The stock reader with the extension's flags, over a copy of the same text: the events it
// sends (numbers without their text) and where it stops, as the extension reports them.
struct StockReading : rapidjson::BaseReaderHandler<rapidjson::UTF16<char16_t>, StockReading> {
  std::vector<std::u16string> events;
  int failAt = -1;
  uint32_t status = 0;
  int64_t line = 0, column = 0;

  // Follows the same counting rule as Recorder, so one failAt refuses the same event on both
  // sides. Returning false makes the reader stop with kParseErrorTermination.
  bool record(std::u16string event) {
    events.push_back(std::move(event));
    return !(failAt >= 0 && static_cast<int>(events.size()) > failAt);
  }
  bool Null() { return record(u"null"); }
  bool Bool(bool b) { return record(b ? u"true" : u"false"); }
  // With kParseNumbersAsStringsFlag the reader sends each number here instead of to its typed
  // number handlers.
  bool RawNumber(const char16_t*, rapidjson::SizeType, bool) { return record(u"number"); }
  bool String(const char16_t* t, rapidjson::SizeType n, bool) { return record(u"str:" + std::u16string(t, n)); }
  bool Key(const char16_t* t, rapidjson::SizeType n, bool) { return record(u"key:" + std::u16string(t, n)); }
  bool StartObject() { return record(u"{"); }
  bool EndObject(rapidjson::SizeType) { return record(u"}"); }
  bool StartArray() { return record(u"["); }
  bool EndArray(rapidjson::SizeType) { return record(u"]"); }

  void read(const std::u16string& text) {
    // The encoding flag makes the reader refuse lone surrogates, which the random edits put into
    // the texts.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseValidateEncodingFlag;
    rapidjson::GenericStringStream<rapidjson::UTF16<char16_t>> stream(text.c_str());
    rapidjson::GenericReader<rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>> reader;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, *this);
    size_t stop = result.Offset();
    // The stream takes a NUL as its end, so a complete document before an embedded NUL reads as a
    // success. Only when the stream stopped at the text's real end is it one; for {} followed by a
    // NUL and more text, the stop is offset 2, which is column 3.
    if (result) {
      if (stream.Tell() == text.size()) return;
      stop = stream.Tell();  // a NUL in the text ended the reading early
    } else if (result.Code() == rapidjson::kParseErrorDocumentEmpty) {
      status = jsonNoDocument;
      return;
    }
    // A reading cut short by a NUL has no error code and so counts as a syntax failure. Only a
    // handler's refusal gives the callback status.
    status = result.Code() == rapidjson::kParseErrorTermination ? 0x803FC002u : jsonStatusSyntax;
    line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < stop; ++i)
      if (text[i] == u'\n') ++line, lineStart = i + 1;
    column = static_cast<int64_t>(stop - lineStart) + 1;
  }
};

// Texts as a server sends them, and each with a few characters deleted, put in or changed at
// random (blanks, structure, a NUL, a lone surrogate), with the parse refused at a random event
// too: the extension reports what the stock reader does, event for event and to the column.
TEST_F(JsonTest, ReadsEveryTextAsTheStockReaderDoes) {
  const std::u16string bases[] = {
      u"{\"Items\":[{\"Timestamp\":\"2024-01-01T00:00:00Z\",\"Value\":50,\"UnitsAbbreviation\":\"\","
      u"\"Good\":true,\"Questionable\":false,\"Substituted\":false,\"Annotated\":false},"
      u"{\"Timestamp\":\"2024-01-01T00:00:01Z\",\"Value\":-50.08726641829492,\"Good\":null}],"
      u"\"UnitsAbbreviation\":\"\"}",
      u"{\"a\":{\"b\":[1,{\"c\":null,\"d\":[]}],\"e\":{}},\"f\":\"g\\u00e9\\\"h\",\"i\":1e5,\"j\":[true]}",
      u"[{\"k\": 1, \"l\" :2 ,\"m\":\n3}, {\"n\":\"o\"}]",
  };
  const char16_t inserts[] = {u',', u':', u'"', u'{', u'}', u'[', u']', u' ', u'\n', u'x',
                              u'1', u'-', u'.', u'\\', u'\0', char16_t(0xD800)};
  // A fixed seed gives the same edits in each run, so a mismatch can be repeated.
  std::mt19937 random(1217);
  int compared = 0;
  for (int i = 0; i < 6000; ++i) {
    std::u16string text = bases[i % 3];
    // The first three rounds take each base unedited; later ones make one to three edits.
    for (int edits = i < 3 ? 0 : 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // The remainder needs a text that is not empty, which is why a text erased to nothing
      // becomes a single blank at the end of each edit.
      const size_t at = random() % text.size();
      const char16_t c = inserts[random() % (sizeof inserts / sizeof inserts[0])];
      switch (random() % 3) {
        case 0: text.erase(at, 1); break;
        case 1: text.insert(at, 1, c); break;
        default: text[at] = c; break;
      }
      if (text.empty()) text = u" ";
    }
    StockReading stock;
    // Odd rounds refuse at an event from 0 to 39, even rounds never. A number past the text's last
    // event refuses nothing, so such a round is an ordinary parse.
    stock.failAt = i % 2 ? static_cast<int>(random() % 40) : -1;
    stock.read(text);
    Recorder recorder;
    recorder.failAt = stock.failAt;
    int64_t line = 0, column = 0;
    const uint32_t status = parse(recorder, text, &line, &column);
    std::vector<std::u16string> events = recorder.events;
    // The stock side records numbers without kind or text, so the recorder's are reduced to match.
    // Only a prefix at position 0 counts: a string whose content is int: still begins with str:
    // and is left alone.
    for (std::u16string& e : events)
      if (e.rfind(u"int:", 0) == 0 || e.rfind(u"dbl:", 0) == 0) e = u"number";
    const std::string shown(text.begin(), text.end());
    EXPECT_EQ(status, stock.status) << shown;
    EXPECT_EQ(events, stock.events) << shown;
    // Positions are compared only for a failed or refused parse; the stock side leaves its own at
    // 0 for a success or an empty document.
    if (status == jsonStatusSyntax || status == 0x803FC002u) {
      EXPECT_EQ(line, stock.line) << shown;
      EXPECT_EQ(column, stock.column) << shown;
    }
    // One mismatch ends the loop, so the output shows the first differing text and not thousands.
    // The final count then proves that all rounds ran.
    if (HasFailure()) break;
    ++compared;
  }
  EXPECT_EQ(compared, 6000);
}

TEST_F(JsonTest, ParserRefusesOtherInputEncodings) {
  Recorder recorder;
  JsonParserAttrs attributes{0, encodingUtf8, jsonParserOptions, 0, pool, nullptr, &recorder, {}};
  // The attributes differ from those of newParser only in the encoding, so the null answer is due
  // to it.
  EXPECT_EQ(objCall<qkejsonNewParser>(json, &attributes, nullptr, 0), nullptr);
  size_t before = host.liveExtensions();
  HostJsonParser* parser = newParser(recorder);
  EXPECT_EQ(host.liveExtensions(), before + 1) << "a parser is a live extension object";
  objCall<jsonParserDestroy>(parser);
  EXPECT_EQ(host.liveExtensions(), before);
}

// ---- writer ----

class JsonWriterTest : public JsonTest {
 protected:
  HostJsonWriter* newWriter() {
    JsonWriterAttrs attributes{encodingUtf16, encodingUtf8, {}, pool, nullptr, {}};
    return objCall<qkejsonNewWriter>(json, &attributes, nullptr, 0);
  }
  // Serves names and values alike: the writer tells them apart by position, so inside an object
  // the first text is a name and the next its value.
  static uint32_t text(HostJsonWriter* w, std::u16string_view t) {
    return objCall<qkejsonWriteText>(w, t.data(), uint64_t{t.size() * 2}, 0u);
  }
  // The bytes are copied into a string, so the result stays valid when the writer goes on. Output
  // is expected even when the status reports an unfinished document, which OrderRules relies on.
  static std::string output(HostJsonWriter* w, uint32_t* rc = nullptr) {
    const char* out = nullptr;
    uint64_t bytes = 0;
    uint32_t answer = objCall<qkejsonTakeOutput>(w, &out, &bytes);
    if (rc) *rc = answer;
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(out[bytes], 0) << "NUL-terminated";
    return std::string(out, bytes);
  }
};

TEST_F(JsonWriterTest, BatchBodyReadsBack) {
  HostJsonWriter* w = newWriter();
  ASSERT_NE(w, nullptr);
  auto begin = [&](uint32_t kind) { EXPECT_EQ(objCall<qkejsonBeginContainer>(w, kind), 0u); };
  auto end = [&] { EXPECT_EQ(objCall<qkejsonEndContainer>(w, 0u), 0u); };
  auto pair = [&](std::u16string_view n, std::u16string_view v) {
    EXPECT_EQ(text(w, n), 0u);
    EXPECT_EQ(text(w, v), 0u);
  };
  begin(jsonObject);
  // A name whose value is the object opened next, so no second text follows it.
  text(w, u"GETSERVERS");
  begin(jsonObject);
  pair(u"Method", u"GET");
  pair(u"Resource", u"https://h:8443/piwebapi/dataservers");
  end();
  text(w, u"TEMPLATE");
  begin(jsonObject);
  pair(u"Method", u"GET");
  text(w, u"RequestTemplate");
  begin(jsonObject);
  pair(u"Resource", u"{0}");
  end();
  text(w, u"Parameters");
  begin(jsonArray);
  text(w, u"$.GETSERVERS.Content.Items[*].Links.Self");
  end();
  text(w, u"ParentIds");
  begin(jsonArray);
  text(w, u"GETSERVERS");
  end();
  end();
  end();
  uint32_t rc = 1;
  std::string body = output(w, &rc);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(body,
            R"({"GETSERVERS":{"Method":"GET","Resource":"https://h:8443/piwebapi/dataservers"},)"
            R"("TEMPLATE":{"Method":"GET","RequestTemplate":{"Resource":"{0}"},)"
            R"("Parameters":["$.GETSERVERS.Content.Items[*].Links.Self"],"ParentIds":["GETSERVERS"]}})");
  // The exact comparison pins the bytes; this second reading shows that an independent parser
  // finds the same nesting in them.
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(body.c_str()).HasParseError());
  EXPECT_STREQ(doc["TEMPLATE"]["RequestTemplate"]["Resource"].GetString(), "{0}");
  EXPECT_STREQ(doc["TEMPLATE"]["ParentIds"][0].GetString(), "GETSERVERS");
}

TEST_F(JsonWriterTest, TextsAreEscapedAndTranscoded) {
  const std::u16string value = u"q\"b\\s/\b\n\t\x01 \u00e9\u20ac\U0001F600 \\\\SRV\\tag";
  // The same text in UTF-8: U+00E9 takes two bytes, U+20AC three, and the surrogate pair for
  // U+1F600 becomes one sequence of four.
  const std::string expected = "q\"b\\s/\b\n\t\x01 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\\\SRV\\tag";
  HostJsonWriter* w = newWriter();
  objCall<qkejsonBeginContainer>(w, jsonArray);
  EXPECT_EQ(text(w, value), 0u);
  EXPECT_EQ(text(w, u""), 0u);
  // The refused text comes last in the array, so a separator or opening quote written before the
  // refusal would break the parse below.
  EXPECT_EQ(text(w, std::u16string(1, u'\xDC00')), restStatusBadText) << "lone surrogate";
  objCall<qkejsonEndContainer>(w, 0u);
  std::string body = output(w);
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(body.c_str()).HasParseError()) << body;
  ASSERT_EQ(doc.Size(), 2u) << "the refused text left nothing behind";
  // Built from pointer and length, so the comparison covers the whole string and not just the part
  // before a NUL.
  EXPECT_EQ(std::string(doc[0].GetString(), doc[0].GetStringLength()), expected);
  EXPECT_STREQ(doc[1].GetString(), "");
}

TEST_F(JsonWriterTest, OrderRules) {
  HostJsonWriter* w = newWriter();
  EXPECT_EQ(objCall<qkejsonEndContainer>(w, 0u), jsonStatusWriterOrder) << "nothing open";
  objCall<qkejsonBeginContainer>(w, jsonObject);
  text(w, u"named");
  objCall<qkejsonBeginContainer>(w, jsonArray);  // the member's value
  objCall<qkejsonEndContainer>(w, 0u);
  text(w, u"dangling");  // a name that no value follows
  uint32_t rc = 0;
  // Taking the output does not close anything: the text so far is given with the order status, and
  // the writer can go on afterwards.
  EXPECT_EQ(output(w, &rc), R"({"named":[],"dangling":)");
  EXPECT_EQ(rc, jsonStatusWriterOrder) << "still open";
  // Closing the object supplies null for the name left without a value, which keeps the result
  // well formed.
  objCall<qkejsonEndContainer>(w, 0u);
  EXPECT_EQ(output(w, &rc), R"({"named":[],"dangling":null})");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(objCall<qkejsonBeginContainer>(w, jsonArray), jsonStatusWriterOrder)
      << "one top-level value";
  // The top-level value is already complete, yet the answer is the bad request status, so an
  // unknown kind is judged before the order.
  EXPECT_EQ(objCall<qkejsonBeginContainer>(w, 7u), restStatusBadRequest);
}

TEST_F(JsonWriterTest, WriterAndOutputGoWithThePool) {
  size_t extensionsBefore = host.liveExtensions();
  HostJsonWriter* w = newWriter();
  objCall<qkejsonBeginContainer>(w, jsonArray);
  for (int i = 0; i < 20000; ++i) {  // many growths of the output and
    // Each array is opened inside the one before, so the depth reaches 20001 with the outer array.
    objCall<qkejsonBeginContainer>(w, jsonArray);  // of the level stack
    text(w, u"element");
  }
  for (int i = 0; i < 20000; ++i) objCall<qkejsonEndContainer>(w, 0u);
  objCall<qkejsonEndContainer>(w, 0u);
  std::string body = output(w);
  // Each inner level adds 12 units: two brackets, the quoted word of 9 and a comma before the next
  // array. The innermost has no comma, hence the minus 1, and the outer brackets add 2, for 240001
  // in all.
  EXPECT_EQ(body.size(), 1 + 20000 * 12 - 1 + 1);
  EXPECT_EQ(host.liveExtensions(), extensionsBefore) << "pool memory, not an extension object";
  EXPECT_GT(host.liveBlocks(), 0u);
  objCall<kernelPoolDestroy>(pool);
  // Cleared so that TearDown does not destroy the pool a second time.
  pool = nullptr;
  // The extension is still loaded at this point, so the writer, its output and its level stack
  // must all have gone with the pool.
  EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(JsonWriterTest, WriterNeedsUtf16InUtf8OutAndALivePool) {
  // Each of these attribute sets departs from newWriter's in one field, so each null answer has a
  // single cause.
  JsonWriterAttrs wrong{encodingUtf16, encodingUtf16, {}, pool, nullptr, {}};
  EXPECT_EQ(objCall<qkejsonNewWriter>(json, &wrong, nullptr, 0), nullptr);
  JsonWriterAttrs noPool{encodingUtf16, encodingUtf8, {}, nullptr, nullptr, {}};
  EXPECT_EQ(objCall<qkejsonNewWriter>(json, &noPool, nullptr, 0), nullptr);
  // The attributes are now the accepted ones, so the null answer comes from the failed pool
  // allocation.
  host.failPoolAlloc(1);
  EXPECT_EQ(newWriter(), nullptr);
}

}  // namespace
