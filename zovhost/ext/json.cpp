// qkejson: a SAX parser over UTF-16 text that calls the caller's eight positional callbacks,
// and a writer that takes UTF-16 names and values and gives UTF-8 JSON text. The writer lives
// in blocks of the caller's pool, so it goes when the pool does.
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zovhost/decimal.h"
#include "zovhost/ext/ext.h"

namespace zov::ext {
namespace {

using Wide = rapidjson::UTF16<char16_t>;

// ---- parser ----

// Room for one decoded string at a time, as long as the whole text (a string never decodes
// longer than it is written). Every string decodes to its start, so only the pages the longest
// string reaches are ever touched: a large text's room is mapped, not allocated and not filled.
// The mapping stays for the thread's next parse (mapping and unmapping one for each reply of a
// long read costs more than the read), and grows with the text.
class StringRoom {
 public:
  explicit StringRoom(size_t units) : bytes_((units + 1) * sizeof(char16_t)) {
    if (bytes_ >= mappedBytes) {
      Kept& k = kept();
      if (!k.busy) {  // a parse inside a callback of this one maps its own
        if (k.bytes < bytes_) {
          if (k.at) ::munmap(k.at, k.bytes);
          k.at = map(bytes_);
          k.bytes = k.at ? bytes_ : 0;
        }
        if (k.at) {
          k.busy = true;
          mapped_ = k.at;
          shared_ = true;
        }
      } else {
        mapped_ = map(bytes_);
      }
    }
    if (!mapped_) small_.reset(new (std::nothrow) char16_t[units + 1]);
  }
  ~StringRoom() {
    if (shared_)
      kept().busy = false;
    else if (mapped_)
      ::munmap(mapped_, bytes_);
  }
  StringRoom(const StringRoom&) = delete;
  StringRoom& operator=(const StringRoom&) = delete;
  char16_t* data() const { return mapped_ ? mapped_ : small_.get(); }

 private:
  static constexpr size_t mappedBytes = 256 * 1024;
  struct Kept {
    char16_t* at = nullptr;
    size_t bytes = 0;
    bool busy = false;
    ~Kept() {
      if (at) ::munmap(at, bytes);
    }
  };
  static Kept& kept() {
    thread_local Kept k;
    return k;
  }
  static char16_t* map(size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char16_t*>(p);
  }
  size_t bytes_;
  char16_t* mapped_ = nullptr;
  bool shared_ = false;  // the thread's kept mapping
  std::unique_ptr<char16_t[]> small_;
};

// A UTF-16 text of known length; reads as NUL past its end. The text stays as given, so error
// places point into it; strings decode into room.
struct WideStream {
  using Ch = char16_t;
  const Ch* begin;
  const Ch* cur;
  const Ch* end;
  Ch* room;
  Ch* put = nullptr;
  Ch Peek() const { return cur < end ? *cur : 0; }
  Ch Take() { return cur < end ? *cur++ : 0; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  Ch* PutBegin() { return put = room; }
  void Put(Ch c) { *put++ = c; }
  void Flush() {}
  size_t PutEnd(Ch* head) { return static_cast<size_t>(put - head); }
};

// The reader's encoding: UTF-16 as Wide, a type of its own so that the transcoder below
// serves this reader alone.
struct ReaderText : Wide {};

// How many units at from may stand in a string as they are: not a quote, backslash or control,
// which end or escape it, nor a surrogate, whose pairing the reader checks.
[[gnu::always_inline]] inline size_t plainRunLength(const char16_t* from, const char16_t* end) {
  const char16_t* p = from;
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i controlsEnd = _mm_set1_epi16(static_cast<int16_t>(0x8000 + 0x20));
  const __m128i quote = _mm_set1_epi16(u'"');
  const __m128i backslash = _mm_set1_epi16(u'\\');
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<int16_t>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<int16_t>(0xD800));
  while (end - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi16(_mm_xor_si128(units, bias), controlsEnd),
                     _mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), surrogate)),
        _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask) return static_cast<size_t>(p - from) + static_cast<size_t>(__builtin_ctz(mask)) / 2;
    p += 8;
  }
#endif
  for (; p < end; ++p) {
    const char16_t u = *p;
    if (u < 0x20 || u == u'"' || u == u'\\' || (u & 0xF800) == 0xD800) break;
  }
  return static_cast<size_t>(p - from);
}

// Copies those units to, which has room for the rest of the text; answers how many.
size_t copyPlainRun(const char16_t* from, const char16_t* end, char16_t* to) {
  const size_t n = plainRunLength(from, end);
  std::memcpy(to, from, n * sizeof(char16_t));
  return n;
}

constexpr unsigned readerFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseValidateEncodingFlag;

// An integer is a number without fraction and exponent whose value fits 64 bits.
bool isInteger(const char16_t* text, size_t n) {
  char narrow[32];
  if (n == 0 || n >= sizeof narrow) return false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == u'.' || text[i] == u'e' || text[i] == u'E') return false;
    narrow[i] = static_cast<char>(text[i]);
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(narrow, narrow + n, value);
  return error == std::errc() && end == narrow + n;
}

struct Handler : rapidjson::BaseReaderHandler<Wide, Handler> {
  const JsonParseCallbacks* cb;
  void* context;
  const WideStream* stream;  // just past a number when RawNumber comes
  uint32_t status = 0;  // the callback answer that stopped the parse

  bool answer(uint32_t rc) {
    status = rc;
    return rc == 0;
  }
  template <class Fn, class... Args>
  bool call(Fn fn, Args... args) {
    return fn ? answer(fn(context, args...)) : true;
  }
  bool Null() { return call(cb->null); }
  bool Bool(bool b) { return call(cb->boolean, uint8_t{b}); }
  // The reader's own copy of a number is garbled for UTF-16 targets: the text is taken from
  // the input, which holds it as written (a number is ASCII, one unit a character).
  bool RawNumber(const char16_t*, rapidjson::SizeType n, bool) {
    if (static_cast<size_t>(stream->cur - stream->begin) < n) return answer(jsonStatusSyntax);
    const char16_t* text = stream->cur - n;
    return call(cb->number, text, uint64_t{n} * 2, isInteger(text, n) ? jsonIsInteger : 0u);
  }
  // A number the reader's own scan did not see: text is where the input holds it.
  bool Number(const char16_t* text, size_t n, bool integer) {
    return call(cb->number, text, uint64_t{n} * 2, integer ? jsonIsInteger : 0u);
  }
  bool String(const char16_t* s, rapidjson::SizeType n, bool) {
    return call(cb->string, s, uint64_t{n} * 2, 0u);
  }
  bool Key(const char16_t* s, rapidjson::SizeType n, bool) {
    return call(cb->string, s, uint64_t{n} * 2, jsonTextIsName);
  }
  bool StartObject() { return call(cb->beginObject); }
  bool EndObject(rapidjson::SizeType) { return call(cb->endObject); }
  bool StartArray() { return call(cb->beginArray); }
  bool EndArray(rapidjson::SizeType) { return call(cb->endArray); }
};

// True when a unit of the n units is a surrogate without its partner.
bool hasLoneSurrogate(const char16_t* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u >= 0xDC00 || i + 1 == n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
    ++i;
  }
  return false;
}

}  // namespace
}  // namespace zov::ext

namespace rapidjson {
// Blanks are stepped over where the text is, without a bounds check per look.
template <>
inline void SkipWhitespace(zov::ext::WideStream& is) {
  const char16_t* p = is.cur;
  // Compact text has no blanks at all: anything above the space ends the run at once.
  if (p < is.end && *p > u' ') return;
  while (p < is.end && (*p == u' ' || *p == u'\n' || *p == u'\r' || *p == u'\t')) ++p;
  is.cur = p;
}

// A string is copied a run at a time: each unit the reader takes is checked as UTF16 checks
// it (a surrogate must come with its partner), and the plain units after it, which that check
// passes as they are, go along in one copy. The reader still sees every quote, escape,
// control and surrogate, so it fails what it failed and at the same place.
template <>
struct Transcoder<zov::ext::ReaderText, zov::ext::ReaderText> {
  using Stream = zov::ext::WideStream;
  template <class In, class Out>
  static bool Transcode(In& is, Out& os) {
    os.Put(is.Take());
    return true;
  }
  template <class In, class Out>  // the reader's copy to its stack, which insitu never takes
  static bool Validate(In& is, Out& os) {
    return zov::ext::Wide::Validate(is, os);
  }
  static bool Validate(Stream& is, Stream& os) {
    if (!zov::ext::Wide::Validate(is, os)) return false;
    const size_t n = zov::ext::copyPlainRun(is.cur, is.end, os.put);
    os.put += n;
    is.cur += n;
    return true;
  }
};

// The reader as run() uses it: its state machine takes every token; the scalars below are
// read where the text holds them when they need no decoding, and otherwise as the reader
// reads them, so that what fails fails as before and at the same place.
using ZovReader = GenericReader<zov::ext::ReaderText, zov::ext::ReaderText, CrtAllocator>;

// A string without escapes and surrogates goes to the handler as it stands in the text, with
// no copy. The scan stops at a surrogate, so the encoding check still sees every one of them.
template <>
template <>
void ZovReader::ParseString<zov::ext::readerFlags, zov::ext::WideStream, zov::ext::Handler>(
    zov::ext::WideStream& is, zov::ext::Handler& handler, bool isKey) {
  const char16_t* from = is.cur + 1;  // past the opening quote
  const size_t n = zov::ext::plainRunLength(from, is.end);
  if (from + n < is.end && from[n] == u'"') {
    is.cur = from + n + 1;
    const SizeType length = static_cast<SizeType>(n);
    const bool ok = isKey ? handler.Key(from, length, false) : handler.String(from, length, false);
    if (RAPIDJSON_UNLIKELY(!ok)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
    return;
  }
  const size_t start = is.Tell();
  is.Take();
  char16_t* head = is.PutBegin();
  ParseStringToStream<zov::ext::readerFlags, zov::ext::ReaderText, zov::ext::ReaderText>(is, is);
  RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
  const SizeType length = static_cast<SizeType>(is.PutEnd(head) - 1);
  // The reader pairs an escaped high surrogate with its low one but lets an escaped low one
  // stand alone ("\udc00"): a lone surrogate fails the string either way.
  if (RAPIDJSON_UNLIKELY(zov::ext::hasLoneSurrogate(head, length)))
    RAPIDJSON_PARSE_ERROR(kParseErrorStringUnicodeSurrogateInvalid, start);
  const bool ok = isKey ? handler.Key(head, length, false) : handler.String(head, length, false);
  if (RAPIDJSON_UNLIKELY(!ok)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
}

// true, false and the plain numbers (no exponent, at most 18 integer digits, so an integer
// fits 64 bits) are read here; everything else goes to the reader's own parse.
template <>
template <>
void ZovReader::ParseValue<zov::ext::readerFlags, zov::ext::WideStream, zov::ext::Handler>(
    zov::ext::WideStream& is, zov::ext::Handler& handler) {
  const char16_t* const p = is.cur;
  const char16_t* const end = is.end;
  auto digit = [end](const char16_t* q) { return q < end && *q >= u'0' && *q <= u'9'; };
  switch (is.Peek()) {
    case 'n': ParseNull<zov::ext::readerFlags>(is, handler); return;
    case 't':
      if (end - p >= 4 && p[1] == u'r' && p[2] == u'u' && p[3] == u'e') {
        is.cur = p + 4;
        if (RAPIDJSON_UNLIKELY(!handler.Bool(true)))
          RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
        return;
      }
      ParseTrue<zov::ext::readerFlags>(is, handler);
      return;
    case 'f':
      if (end - p >= 5 && p[1] == u'a' && p[2] == u'l' && p[3] == u's' && p[4] == u'e') {
        is.cur = p + 5;
        if (RAPIDJSON_UNLIKELY(!handler.Bool(false)))
          RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
        return;
      }
      ParseFalse<zov::ext::readerFlags>(is, handler);
      return;
    case '"': ParseString<zov::ext::readerFlags>(is, handler, false); return;
    case '{': ParseObject<zov::ext::readerFlags>(is, handler); return;
    case '[': ParseArray<zov::ext::readerFlags>(is, handler); return;
    default: break;
  }
  // The digits are taken on the way (past 19 of them the significand wraps, and goes unused).
  uint64_t significand = 0;
  auto take = [&significand](const char16_t* q) {
    significand = significand * 10 + static_cast<unsigned>(*q - u'0');
  };
  const char16_t* q = p;
  const bool negative = q < end && *q == u'-';
  if (negative) ++q;
  const char16_t* const integerStart = q;
  if (q < end && *q == u'0') {
    ++q;
  } else if (q < end && *q >= u'1' && *q <= u'9') {
    do take(q++); while (digit(q));
  }
  bool plain = q > integerStart && q - integerStart <= 18;
  bool integer = true;
  const char16_t* fractionStart = q;
  if (plain && q < end && *q == u'.') {
    fractionStart = ++q;
    plain = digit(q);
    while (digit(q)) take(q++);
    integer = false;
  }
  if (plain && q < end && (*q == u'e' || *q == u'E')) plain = false;
  if (!plain) {
    ParseNumber<zov::ext::readerFlags>(is, handler);
    return;
  }
  is.cur = q;
  const size_t units = static_cast<size_t>(q - p);
  // A fraction's value goes with its text, for the converter the callback gives the text to.
  zov::HandedNumber& handed = zov::handedNumber;
  const int fractionDigits = static_cast<int>(q - fractionStart);
  if (!integer && (fractionStart - integerStart - 1) + fractionDigits <= 19 &&
      zov::nearestDouble(significand, fractionDigits, negative, &handed.value)) {
    handed.text = p;
    handed.units = units;
  }
  const bool ok = handler.Number(p, units, integer);
  handed.text = nullptr;
  if (RAPIDJSON_UNLIKELY(!ok))
    RAPIDJSON_PARSE_ERROR(kParseErrorTermination, static_cast<size_t>(p - is.begin));
}

// The reader's loop, which takes a token at a time: predict the next state from the table,
// make the transition, step over blanks. In compact text a member's comma, key, colon and
// scalar value stand side by side; those steps are made here in a row, each the transition
// the table predicts for that character, without the look-ups between them. Any other
// character (a blank, a container, the object's end) goes back to the loop as it is.
template <>
template <>
ParseResult ZovReader::IterativeParse<zov::ext::readerFlags, zov::ext::WideStream, zov::ext::Handler>(
    zov::ext::WideStream& is, zov::ext::Handler& handler) {
  constexpr unsigned flags = zov::ext::readerFlags;
  parseResult_.Clear();
  ClearStackOnExit scope(*this);
  IterativeParsingState state = IterativeParsingStartState;
  auto next = [&is](char16_t c) { return is.cur < is.end && *is.cur == c; };
  auto scalarToken = [&is](Token* token) {
    if (is.cur == is.end) return false;
    switch (*is.cur) {
      case u'"': *token = StringToken; return true;
      case u't': *token = TrueToken; return true;
      case u'f': *token = FalseToken; return true;
      case u'n': *token = NullToken; return true;
      case u'-': case u'0': case u'1': case u'2': case u'3': case u'4':
      case u'5': case u'6': case u'7': case u'8': case u'9': *token = NumberToken; return true;
      default: return false;
    }
  };
  // From a state that expects a key: the key, its colon and a scalar value, as far as they
  // stand side by side; false when a transition failed (its error set, at the state it left).
  auto member = [&](IterativeParsingState& at) {
    // A key that needs no decoding as ParseString reads it, here without the call.
    const char16_t* const from = is.cur + 1;
    const size_t n = zov::ext::plainRunLength(from, is.end);
    if (from + n < is.end && from[n] == u'"') {
      is.cur = from + n + 1;
      if (RAPIDJSON_UNLIKELY(!handler.Key(from, static_cast<SizeType>(n), false))) {
        RAPIDJSON_PARSE_ERROR_NORETURN(kParseErrorTermination, is.Tell());
        return false;
      }
      at = IterativeParsingMemberKeyState;
    } else {
      const IterativeParsingState key =
          Transit<flags>(at, StringToken, IterativeParsingMemberKeyState, is, handler);
      if (key == IterativeParsingErrorState) return false;
      at = key;
    }
    if (!next(u':')) return true;
    at = Transit<flags>(at, ColonToken, IterativeParsingKeyValueDelimiterState, is, handler);
    Token token;
    if (!scalarToken(&token)) return true;
    const IterativeParsingState value =
        Transit<flags>(at, token, IterativeParsingMemberValueState, is, handler);
    if (value == IterativeParsingErrorState) return false;
    at = value;
    return true;
  };

  SkipWhitespaceAndComments<flags>(is);
  RAPIDJSON_PARSE_ERROR_EARLY_RETURN(parseResult_);
  while (is.Peek() != '\0') {
    if ((state == IterativeParsingObjectInitialState && next(u'"')) ||
        (state == IterativeParsingMemberValueState && is.end - is.cur >= 2 && is.cur[0] == u',' &&
         is.cur[1] == u'"')) {
      bool ok = true;
      do {
        if (state == IterativeParsingMemberValueState)
          state = Transit<flags>(state, CommaToken, IterativeParsingMemberDelimiterState, is, handler);
        if (!(ok = member(state))) {
          HandleError(state, is);
          break;
        }
      } while (state == IterativeParsingMemberValueState && is.end - is.cur >= 2 &&
               is.cur[0] == u',' && is.cur[1] == u'"');
      if (!ok) break;
      SkipWhitespaceAndComments<flags>(is);
      continue;
    }
    Token t = Tokenize(is.Peek());
    IterativeParsingState n = Predict(state, t);
    IterativeParsingState d = Transit<flags>(state, t, n, is, handler);
    if (d == IterativeParsingErrorState) {
      HandleError(state, is);
      break;
    }
    state = d;
    SkipWhitespaceAndComments<flags>(is);
    RAPIDJSON_PARSE_ERROR_EARLY_RETURN(parseResult_);
  }
  if (state != IterativeParsingFinishState) HandleError(state, is);
  return parseResult_;
}
}  // namespace rapidjson

namespace zov::ext {
namespace {

struct ParserObject : Faced<HostJsonParser> {
  const JsonParseCallbacks* callbacks = nullptr;
  void* context = nullptr;
  const char16_t* piece = nullptr;  // the one piece so far, read where the caller holds it
  size_t pieceUnits = 0;
  std::u16string text;  // what the calls so far gave, once a second piece came
  int64_t line = 0, column = 0;

  void place(const char16_t* text, size_t offset) {
    line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
      if (text[i] == u'\n') ++line, lineStart = i + 1;
    column = static_cast<int64_t>(offset - lineStart) + 1;
  }

  // The decoder hands over UTF-16 as it was sent, lone surrogates included, so the reader
  // checks the encoding; its iterative parse bounds the nesting it can take.
  uint32_t run(const char16_t* all, size_t units) {
    line = column = 0;
    const char16_t* start = all;
    const char16_t* end = all + units;
    if (start < end && *start == 0xFEFF) ++start;  // a byte-order mark left by the decoder
    StringRoom room(static_cast<size_t>(end - start));
    if (!room.data()) return statusOutOfMemory;
    WideStream stream{start, start, end, room.data()};
    Handler handler;
    handler.cb = callbacks;
    handler.context = context;
    handler.stream = &stream;
    rapidjson::GenericReader<ReaderText, ReaderText> reader;
    rapidjson::ParseResult result = reader.Parse<readerFlags>(stream, handler);
    size_t base = static_cast<size_t>(start - all);
    if (!result) {
      place(all, std::min(base + result.Offset(), units));
      if (result.Code() == rapidjson::kParseErrorTermination) return handler.status;
      if (result.Code() == rapidjson::kParseErrorDocumentEmpty) {
        line = column = 0;
        return jsonNoDocument;
      }
      return jsonStatusSyntax;
    }
    if (stream.cur != stream.end) {  // an embedded NUL ended the reader early
      place(all, base + stream.Tell());
      return jsonStatusSyntax;
    }
    return 0;
  }
};

// A document given in one piece is read from the caller's buffer; only further pieces copy.
uint32_t parseImpl(HostJsonParser* face, const char16_t* text, uint64_t bytes, int32_t last) {
  auto* parser = find<ParserObject>(hostState(), face);
  if (!parser || (bytes & 1) || (!text && bytes)) return restStatusBadRequest;
  const size_t units = bytes / 2;
  if (units) {
    if (!parser->piece && parser->text.empty()) {
      parser->piece = text;
      parser->pieceUnits = units;
    } else {
      if (parser->piece) parser->text.assign(parser->piece, parser->pieceUnits);
      parser->piece = nullptr;
      parser->text.append(text, units);
    }
  }
  if (!last) return jsonMoreText;
  uint32_t status = parser->piece ? parser->run(parser->piece, parser->pieceUnits)
                                  : parser->run(parser->text.data(), parser->text.size());
  parser->piece = nullptr;
  parser->pieceUnits = 0;
  parser->text.clear();
  return status;
}

int64_t lineImpl(HostJsonParser* face) {
  auto* parser = find<ParserObject>(hostState(), face);
  return parser ? parser->line : 0;
}
int64_t columnImpl(HostJsonParser* face) {
  auto* parser = find<ParserObject>(hostState(), face);
  return parser ? parser->column : 0;
}

HostJsonParser* newParserImpl(QkejsonExtension*, const JsonParserAttrs* attributes, HostJournal*,
                              int32_t) {
  if (!attributes || attributes->inputEncoding != encodingUtf16 || !attributes->context)
    return nullptr;
  auto parser = std::make_unique<ParserObject>();
  parser->callbacks = static_cast<const JsonParseCallbacks*>(attributes->context);
  parser->context = attributes->context;
  setMethod<jsonParserDestroy>(parser->face, &destroyImpl<HostJsonParser>);
  setMethod<qkejsonParse>(parser->face, &parseImpl);
  setMethod<qkejsonColumn>(parser->face, &columnImpl);
  setMethod<qkejsonLine>(parser->face, &lineImpl);
  return &adopt(hostState(), std::move(parser))->face;
}

// ---- writer ----

struct Level {
  uint32_t kind;        // jsonObject or jsonArray
  uint32_t count;       // members or elements written
  uint32_t nameWaiting; // object: a name was written, its value not yet
};

// One block of the pool; face first so that the face's address is the block's.
struct WriterBlock {
  HostJsonWriter face;
  KernelPool* pool;
  char* out;            // UTF-8 text, NUL-terminated, a block of the pool
  uint64_t length;      // bytes
  uint64_t capacity;    // bytes, without the NUL
  Level* levels;        // a block of the pool
  uint32_t depth;
  uint32_t levelCapacity;
  uint32_t rootWritten; // the one top-level value has begun
  uint32_t failed;      // a growth failed: the output is incomplete
};
static_assert(std::is_standard_layout_v<WriterBlock>);

WriterBlock* blockOf(HostJsonWriter* face) {
  auto* w = reinterpret_cast<WriterBlock*>(face);
  return w && hostState().kernelPools.count(w->pool) ? w : nullptr;
}

bool append(WriterBlock* w, const char* bytes, size_t n) {
  if (w->length + n > w->capacity) {
    uint64_t wanted = std::max<uint64_t>(w->capacity * 2, w->length + n + 256);
    auto* grown = static_cast<char*>(objCallHost<kernelPoolRealloc>(w->pool, w->out, wanted + 1, 0u));
    if (!grown) {
      w->failed = 1;
      return false;
    }
    w->out = grown;
    w->capacity = wanted;
  }
  std::memcpy(w->out + w->length, bytes, n);
  w->length += n;
  w->out[w->length] = 0;
  return true;
}

// Writes what goes before a value at the current place; false when no value may come here.
bool beforeValue(WriterBlock* w) {
  if (w->depth == 0) {
    if (w->rootWritten) return false;
    w->rootWritten = 1;
    return true;
  }
  Level& top = w->levels[w->depth - 1];
  if (top.kind == jsonObject) {
    if (!top.nameWaiting) return false;
    top.nameWaiting = 0;
    return true;
  }
  if (top.count++ > 0) return append(w, ",", 1);
  return true;
}

uint32_t beginContainerImpl(HostJsonWriter* face, uint32_t kind) {
  WriterBlock* w = blockOf(face);
  if (!w || (kind != jsonObject && kind != jsonArray)) return restStatusBadRequest;
  if (w->depth == w->levelCapacity) {
    uint32_t wanted = w->levelCapacity ? w->levelCapacity * 2 : 8;
    auto* grown = static_cast<Level*>(
        objCallHost<kernelPoolRealloc>(w->pool, w->levels, wanted * sizeof(Level), 0u));
    if (!grown) return statusOutOfMemory;
    w->levels = grown;
    w->levelCapacity = wanted;
  }
  if (!beforeValue(w)) return jsonStatusWriterOrder;
  if (!append(w, kind == jsonObject ? "{" : "[", 1)) return statusOutOfMemory;
  w->levels[w->depth++] = Level{kind, 0, 0};
  return 0;
}

uint32_t endContainerImpl(HostJsonWriter* face, uint32_t) {
  WriterBlock* w = blockOf(face);
  if (!w) return restStatusBadRequest;
  if (w->depth == 0) return jsonStatusWriterOrder;
  Level& top = w->levels[w->depth - 1];
  if (top.nameWaiting && !append(w, "null", 4)) return statusOutOfMemory;
  if (!append(w, top.kind == jsonObject ? "}" : "]", 1)) return statusOutOfMemory;
  --w->depth;
  return 0;
}

uint32_t writeTextImpl(HostJsonWriter* face, const char16_t* text, uint64_t bytes, uint32_t) {
  WriterBlock* w = blockOf(face);
  if (!w || (bytes & 1) || (!text && bytes) || bytes / 2 > 0xFFFFFFFFu) return restStatusBadRequest;
  rapidjson::GenericStringBuffer<rapidjson::UTF8<>> quoted;
  rapidjson::Writer<decltype(quoted), Wide, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      encoder(quoted);
  if (!encoder.String(text ? text : u"", static_cast<rapidjson::SizeType>(bytes / 2)))
    return restStatusBadText;
  bool isName = w->depth > 0 && w->levels[w->depth - 1].kind == jsonObject &&
                !w->levels[w->depth - 1].nameWaiting;
  if (isName) {
    Level& top = w->levels[w->depth - 1];
    if (top.count++ > 0 && !append(w, ",", 1)) return statusOutOfMemory;
    if (!append(w, quoted.GetString(), quoted.GetSize()) || !append(w, ":", 1))
      return statusOutOfMemory;
    top.nameWaiting = 1;
    return 0;
  }
  if (!beforeValue(w)) return jsonStatusWriterOrder;
  return append(w, quoted.GetString(), quoted.GetSize()) ? 0 : statusOutOfMemory;
}

uint32_t takeOutputImpl(HostJsonWriter* face, const char** text, uint64_t* bytes) {
  WriterBlock* w = blockOf(face);
  if (!w) return restStatusBadRequest;
  if (!w->out && !append(w, "", 0)) return statusOutOfMemory;
  if (text) *text = w->out;
  if (bytes) *bytes = w->length;
  if (w->failed) return statusOutOfMemory;
  return w->depth == 0 && w->rootWritten ? 0 : jsonStatusWriterOrder;
}

void writerDestroyImpl(HostJsonWriter* face) {
  WriterBlock* w = blockOf(face);
  if (!w) return;
  KernelPool* pool = w->pool;
  if (w->out) objCallHost<kernelPoolFree>(pool, w->out);
  if (w->levels) objCallHost<kernelPoolFree>(pool, w->levels);
  objCallHost<kernelPoolFree>(pool, w);
}

HostJsonWriter* newWriterImpl(QkejsonExtension*, const JsonWriterAttrs* attributes, HostJournal*,
                              int32_t) {
  Host::State& s = hostState();
  if (!attributes || attributes->inputEncoding != encodingUtf16 ||
      attributes->outputEncoding != encodingUtf8 || !s.kernelPools.count(attributes->pool))
    return nullptr;
  auto* w = static_cast<WriterBlock*>(
      objCallHost<kernelPoolAlloc>(attributes->pool, sizeof(WriterBlock), kernelPoolZeroFill));
  if (!w) return nullptr;
  w->pool = attributes->pool;
  setMethod<jsonWriterDestroy>(w->face, &writerDestroyImpl);
  setMethod<qkejsonBeginContainer>(w->face, &beginContainerImpl);
  setMethod<qkejsonEndContainer>(w->face, &endContainerImpl);
  setMethod<qkejsonWriteText>(w->face, &writeTextImpl);
  setMethod<qkejsonTakeOutput>(w->face, &takeOutputImpl);
  return &w->face;
}

}  // namespace

void* makeQkejson(Host::State& s, HostJournal*) {
  auto object = std::make_unique<Faced<QkejsonExtension>>();
  setMethod<qkejsonDestroy>(object->face, &destroyImpl<QkejsonExtension>);
  setMethod<qkejsonNewParser>(object->face, &newParserImpl);
  setMethod<qkejsonNewWriter>(object->face, &newWriterImpl);
  return &adopt(s, std::move(object))->face;
}

}  // namespace zov::ext
