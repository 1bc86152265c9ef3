// qkejson: a SAX parser over UTF-16 text that calls the caller's eight positional callbacks,
// and a writer that takes UTF-16 names and values and gives UTF-8 JSON text. The writer lives
// in blocks of the caller's pool, so it goes when the pool does.
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "zovhost/ext/ext.h"

namespace zov::ext {
namespace {

using Wide = rapidjson::UTF16<char16_t>;

// ---- parser ----

// A UTF-16 text of known length; reads as NUL past its end. The reader writes each decoded
// string into mirror, a buffer as long as the text, at the string's own place: a string never
// decodes longer than it is written, and the text itself stays as given for error positions.
struct WideStream {
  using Ch = char16_t;
  const Ch* begin;
  const Ch* cur;
  const Ch* end;
  Ch* mirror;  // end - begin + 1 units
  Ch* put = nullptr;
  Ch Peek() const { return cur < end ? *cur : 0; }
  Ch Take() { return cur < end ? *cur++ : 0; }
  size_t Tell() const { return static_cast<size_t>(cur - begin); }
  Ch* PutBegin() { return put = mirror + (cur - begin); }
  void Put(Ch c) { *put++ = c; }
  void Flush() {}
  size_t PutEnd(Ch* head) { return static_cast<size_t>(put - head); }
};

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

struct ParserObject : Faced<HostJsonParser> {
  const JsonParseCallbacks* callbacks = nullptr;
  void* context = nullptr;
  std::u16string text;  // what the calls so far gave
  int64_t line = 0, column = 0;

  void place(size_t offset) {
    line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
      if (text[i] == u'\n') ++line, lineStart = i + 1;
    column = static_cast<int64_t>(offset - lineStart) + 1;
  }

  uint32_t run() {
    line = column = 0;
    const char16_t* start = text.data();
    const char16_t* end = start + text.size();
    if (start < end && *start == 0xFEFF) ++start;  // a byte-order mark left by the decoder
    std::unique_ptr<char16_t[]> mirror(new char16_t[static_cast<size_t>(end - start) + 1]);
    WideStream stream{start, start, end, mirror.get()};
    Handler handler;
    handler.cb = callbacks;
    handler.context = context;
    handler.stream = &stream;
    rapidjson::GenericReader<Wide, Wide> reader;
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseValidateEncodingFlag;
    rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
    size_t base = static_cast<size_t>(start - text.data());
    if (!result) {
      place(base + result.Offset());
      if (result.Code() == rapidjson::kParseErrorTermination) return handler.status;
      if (result.Code() == rapidjson::kParseErrorDocumentEmpty) {
        line = column = 0;
        return jsonNoDocument;
      }
      return jsonStatusSyntax;
    }
    if (stream.cur != stream.end) {  // an embedded NUL ended the reader early
      place(base + stream.Tell());
      return jsonStatusSyntax;
    }
    return 0;
  }
};

uint32_t parseImpl(HostJsonParser* face, const char16_t* text, uint64_t bytes, int32_t last) {
  auto* parser = find<ParserObject>(hostState(), face);
  if (!parser || (bytes & 1) || (!text && bytes)) return restStatusBadRequest;
  parser->text.append(text ? text : u"", bytes / 2);
  if (!last) return jsonMoreText;
  uint32_t status = parser->run();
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
