// The JSON document tree: the parser callbacks that build it node by node, the elements of a
// streamed array handed to their reader one by one (matched without a tree by jsonmatch.h
// where their paths allow), jsonParse and jsonFree. Path look-ups: jsonpath.cpp.
#include "rest/json.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/context.h"
#include "host/services.h"
#include "host/status.h"
#include "rest/jsonmatch.h"
#include "rest/jsonnode.h"

namespace {

using namespace jsonmatch;
using namespace jsontree;

bool tracing() {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[traceRoutinesByte];
}

// ---- building the tree ----------------------------------------------------------------------

// The tree of one jsonParse takes its nodes and texts from slabs of the document's pool: a page
// of values is tens of thousands of nodes, and a pool block each is most of the parse. A bare
// context (jsonInitParseContext) takes a block per node.
// Room for the element of a streamed array being built: slabs that are used again from the
// first for every element, and blocks too large for a slab, given back after each element.
struct ItemArena {
  struct Link {
    Link* next;
  };
  Link* first;   // slabs, in the order they were taken
  Link* slab;    // the slab being filled
  char* next;    // room left in it
  char* end;
  Link* large;   // blocks of their own, newest first
};

struct JsonBuilder {
  JsonParseContext context;     // first: the callbacks receive its address
  char* slabNext;               // zero-filled room left in the current slab
  char* slabEnd;
  const JsonItemReader* items;  // the first reader, its `also` the others; NULL: the whole
                                // tree is kept
  JsonNode* streamed;           // the open array whose elements go to reader
  const JsonItemReader* reader; // the reader of streamed
  uint32_t readerIndex;         // its place along items
  JsonNode* lastPlace;          // with reader->places: the stand-in of the last element
  uint64_t delivered[jsonItemReadersMax];  // elements handed over, per reader
  bool stopped[jsonItemReadersMax];  // the reader answered non-zero: later elements of its
                                     // array are dropped unread
  bool matching;                // the one reader's paths are matched as elements are parsed
  ItemArena arena;
  ItemMatcher matcher;
};
static_assert(offsetof(JsonBuilder, context) == 0);

constexpr size_t slabBytes = 32768;
constexpr size_t slabLargest = 2048;  // larger blocks get a pool block of their own

JsonBuilder* builderOf(JsonParseContext* c) { return reinterpret_cast<JsonBuilder*>(c); }

void* arenaAllocate(JsonParseContext* c, ItemArena& a, size_t size) {
  using Link = ItemArena::Link;
  if (size > slabLargest) {
    auto* block = static_cast<Link*>(objCall<kernelPoolAlloc>(c->pool, sizeof(Link) + size, 0u));
    if (!block) return nullptr;
    block->next = a.large;
    a.large = block;
    return block + 1;
  }
  if (static_cast<size_t>(a.end - a.next) < size) {
    Link* slab = a.slab ? a.slab->next : a.first;
    if (!slab) {
      slab = static_cast<Link*>(objCall<kernelPoolAlloc>(c->pool, slabBytes, 0u));
      if (!slab) return nullptr;
      slab->next = nullptr;
      (a.slab ? a.slab->next : a.first) = slab;
    }
    a.slab = slab;
    a.next = reinterpret_cast<char*>(slab + 1);
    a.end = reinterpret_cast<char*>(slab) + slabBytes;
  }
  void* block = a.next;
  a.next += size;
  return block;
}

// The element just handed over is given up: its slabs serve the next one.
void arenaReset(JsonParseContext* c, ItemArena& a) {
  for (ItemArena::Link* block = a.large; block;) {
    ItemArena::Link* next = block->next;
    objCall<kernelPoolFree>(c->pool, block);
    block = next;
  }
  a.large = nullptr;
  a.slab = nullptr;
  a.next = a.end = nullptr;
}

template <bool kSlabs>
void* allocate(JsonParseContext* c, size_t size, bool zeroFill) {
  if constexpr (kSlabs) {
    JsonBuilder* b = builderOf(c);
    if (b->streamed) {  // everything made inside a streamed array belongs to its element
      size = (size + 7) & ~size_t{7};
      void* block = arenaAllocate(c, b->arena, size);
      if (block && zeroFill) std::memset(block, 0, size);
      return block;
    }
    if (size <= slabLargest) {
      size = (size + 7) & ~size_t{7};
      if (static_cast<size_t>(b->slabEnd - b->slabNext) < size) {
        auto* slab = static_cast<char*>(objCall<kernelPoolAlloc>(c->pool, slabBytes, 0u));
        if (!slab) return nullptr;
        b->slabNext = slab;
        b->slabEnd = slab + slabBytes;
      }
      void* block = b->slabNext;
      b->slabNext += size;
      if (zeroFill) std::memset(block, 0, size);
      return block;
    }
  }
  return objCall<kernelPoolAlloc>(c->pool, size, zeroFill ? kernelPoolZeroFill : 0u);
}

// The empty stand-in of a delivered element, linked where the element was, from the
// document's own slabs: the arena is used again by the next element.
uint32_t placeElement(JsonParseContext* c, const JsonNode* element) {
  JsonBuilder* b = builderOf(c);
  JsonNode* array = b->streamed;
  const bool isArray = isArrayType(element->type);
  b->streamed = nullptr;
  void* block = allocate<true>(c, isArray ? sizeof(JsonArrayNode) : sizeof(JsonNode), false);
  b->streamed = array;
  if (!block) return jsonStatusNoMemory;
  auto* place = static_cast<JsonNode*>(block);
  if (isArray)
    *reinterpret_cast<JsonArrayNode*>(block) = JsonArrayNode{};
  else
    *place = JsonNode{};
  if (isArray)
    place->type = JSON_EMPTY_ARRAY;
  else if (element->type == JSON_OBJECT || element->type == JSON_EMPTY_OBJECT)
    place->type = JSON_EMPTY_OBJECT;
  else
    place->type = JSON_NULL;
  place->parent = array;
  (b->lastPlace ? b->lastPlace->next : array->value.child) = place;
  b->lastPlace = place;
  c->current = place;
  c->justOpened = 0;
  return 0;
}

// A complete element of the streamed array to the reader, then given up: the array is left
// as if just opened, so the next element links as its first again, or it keeps the element's
// stand-in.
uint32_t deliverElement(JsonParseContext* c, JsonNode* element) {
  JsonBuilder* b = builderOf(c);
  element->next = nullptr;
  const uint32_t n = b->readerIndex;
  const JsonItemReader* reader = b->reader;
  if (!b->stopped[n] && reader->paths && reader->found)
    for (uint32_t i = 0; i < reader->pathCount; ++i)
      reader->found[i] = jsonCompiledMember(element, reader->paths[i]);
  if (!b->stopped[n] && reader->item(reader->context, element) != 0) b->stopped[n] = true;
  ++b->delivered[n];
  uint32_t rc = 0;
  if (b->reader->places) {
    rc = placeElement(c, element);
  } else {
    b->streamed->value.child = nullptr;
    c->current = b->streamed;
    c->justOpened = 1;
  }
  arenaReset(c, b->arena);
  return rc;
}

// Whether node, an array just added, is the one whose elements go to the reader: the root's
// first non-empty member "Items", or the array at the reader's member names.
bool isStreamedArray(const JsonParseContext* c, const JsonItemReader* reader,
                     const JsonNode* node) {
  static constexpr const char16_t* itemsMember[] = {u"Items", nullptr};
  const char16_t* const* members = reader->members ? reader->members : itemsMember;
  size_t depth = 0;
  while (members[depth]) ++depth;
  if (depth == 0 || !c->root || c->root->type != JSON_OBJECT) return false;
  const JsonNode* n = node;
  for (size_t i = depth; i-- > 0; n = n->parent) {
    if (!n || n == c->root) return false;
    const uint64_t length = static_cast<uint64_t>(wideLength(members[i]));
    if (n->keyLength != length || std::memcmp(n->key, members[i], length * 2) != 0) return false;
  }
  return n == c->root;
}

JsonParseContext* contextOf(void* context) { return static_cast<JsonParseContext*>(context); }

template <bool kSlabs>
uint32_t addNode(JsonParseContext* c, uint32_t type, JsonNode** added) {
  const bool array = isArrayType(type);
  auto* node = static_cast<JsonNode*>(
      allocate<kSlabs>(c, array ? sizeof(JsonArrayNode) : sizeof(JsonNode), !kSlabs));
  if (!node) return jsonStatusNoMemory;
  if (kSlabs) {  // fixed sizes: zeroed inline, not by a call per node
    if (array)
      *reinterpret_cast<JsonArrayNode*>(node) = JsonArrayNode{};
    else
      *node = JsonNode{};
  }
  node->type = type;
  node->key = c->pendingKey;
  node->keyLength = c->pendingKeyLength;
  c->pendingKey = nullptr;
  c->pendingKeyLength = 0;
  c->keyPending = 0;

  JsonNode* current = c->current;
  if (!current) {
    c->root = node;
    node->pool = c->pool;
  } else if ((current->type == JSON_ARRAY || current->type == JSON_OBJECT) &&
             !current->value.child) {
    current->value.child = node;
    node->parent = current;
  } else {
    current->next = node;
    node->parent = current->parent;
  }
  if (node->parent && node->parent->type == JSON_ARRAY) ++arrayOf(node->parent)->count;
  c->current = node;
  c->justOpened = type == JSON_ARRAY || type == JSON_OBJECT;
  if (added) *added = node;
  if constexpr (kSlabs) {
    JsonBuilder* b = builderOf(c);
    if (type == JSON_ARRAY && b->items && !b->streamed) {
      uint32_t n = 0;
      for (const JsonItemReader* r = b->items; r && n < jsonItemReadersMax; r = r->also, ++n)
        if (r->item && b->delivered[n] == 0 && isStreamedArray(c, r, node)) {
          b->streamed = node;
          b->reader = r;
          b->readerIndex = n;
          b->lastPlace = nullptr;
          break;
        }
    }
  }
  return 0;
}

// A scalar, once its value is set: an element of the streamed array goes to the reader.
template <bool kSlabs>
uint32_t scalarDone(JsonParseContext* c, JsonNode* node) {
  if constexpr (kSlabs) {
    JsonBuilder* b = builderOf(c);
    if (b->streamed && node->parent == b->streamed) return deliverElement(c, node);
  }
  return 0;
}

// A copy with a NUL after its units; NULL for an empty text.
template <bool kSlabs>
uint32_t copyText(JsonParseContext* c, const char16_t* text, uint64_t units, char16_t** copy) {
  *copy = nullptr;
  if (!text || units == 0) return 0;
  auto* block = static_cast<char16_t*>(allocate<kSlabs>(c, units * 2 + 2, false));
  if (!block) return jsonStatusNoMemory;
  std::memcpy(block, text, units * 2);
  block[units] = 0;
  *copy = block;
  return 0;
}

// A name that no value followed becomes a null member.
template <bool kSlabs>
uint32_t flushPendingName(JsonParseContext* c) {
  return c->keyPending ? addNode<kSlabs>(c, JSON_NULL, nullptr) : 0;
}

template <bool kSlabs>
void buildIndex(JsonParseContext* c, JsonArrayNode* array) {
  if (array->elements || array->count == 0) return;
  auto* elements =
      static_cast<JsonNode**>(allocate<kSlabs>(c, array->count * sizeof(JsonNode*), false));
  if (!elements) return;  // lookups then walk the list
  uint64_t n = 0;
  for (JsonNode* e = array->node.value.child; e && n < array->count; e = e->next) elements[n++] = e;
  array->count = n;
  array->elements = elements;
}

// ---- matching the reader's paths as an element is parsed --------------------------------------

bool matching(JsonParseContext* c) {
  const JsonBuilder* b = builderOf(c);
  return b->matching && b->streamed;
}

// The element to the reader with what its paths found, then given up.
void deliverMatched(JsonParseContext* c) {
  JsonBuilder* b = builderOf(c);
  const JsonItemReader& items = *b->reader;
  const uint32_t n = b->readerIndex;
  if (!b->stopped[n] && items.item(items.context, b->matcher.match.element) != 0) b->stopped[n] = true;
  ++b->delivered[n];
  b->matcher.match.element = nullptr;
  arenaReset(c, b->arena);
}

// The matcher's steps on the builder's state: a value begins (out of line, as the callbacks
// share it), a scalar is read, a container closes (the element complete goes to the reader).
[[gnu::noinline]] uint32_t matchValueAt(JsonParseContext* c, uint32_t type, JsonNode** node) {
  JsonBuilder* b = builderOf(c);
  return matchValue(b->matcher, *b->reader, type, node);
}

template <class Fill>
uint32_t matchScalarAt(JsonParseContext* c, uint32_t type, Fill fill) {
  JsonBuilder* b = builderOf(c);
  return matchScalar(
      b->matcher, *b->reader, type, fill,
      [c](uint32_t valueType, JsonNode** node) { return matchValueAt(c, valueType, node); },
      [c] { deliverMatched(c); });
}

void matchEndAt(JsonParseContext* c) {
  JsonBuilder* b = builderOf(c);
  if (matchEnd(b->matcher, *b->reader)) deliverMatched(c);
}

template <bool kSlabs>
uint32_t onBeginArray(void* context) {
  JsonNode* node = nullptr;
  if constexpr (kSlabs)
    if (matching(contextOf(context))) return matchValueAt(contextOf(context), JSON_ARRAY, &node);
  return addNode<kSlabs>(contextOf(context), JSON_ARRAY, nullptr);
}
template <bool kSlabs>
uint32_t onBeginObject(void* context) {
  JsonNode* node = nullptr;
  if constexpr (kSlabs)
    if (matching(contextOf(context))) return matchValueAt(contextOf(context), JSON_OBJECT, &node);
  return addNode<kSlabs>(contextOf(context), JSON_OBJECT, nullptr);
}

// Both ends: the container being closed is the current node when it was just opened, else
// the current node's parent.
template <bool kSlabs>
uint32_t onEnd(void* context) {
  JsonParseContext* c = contextOf(context);
  if constexpr (kSlabs)
    if (matching(c) && builderOf(c)->matcher.match.depth > 0) {
      matchEndAt(c);
      return 0;
    }
  if (!c->current) return 0;
  if (uint32_t rc = flushPendingName<kSlabs>(c)) return rc;
  JsonNode* closed = c->current;
  if (!c->justOpened && closed->parent) closed = closed->parent;
  c->justOpened = 0;
  c->current = closed;
  if constexpr (kSlabs) {
    // The streamed array's own index (of stand-ins) belongs to the document, not the arena.
    JsonBuilder* b = builderOf(c);
    if (b->streamed && closed == b->streamed) b->streamed = nullptr;
  }
  if (closed->type == JSON_ARRAY) {
    if (!closed->value.child)
      closed->type = JSON_EMPTY_ARRAY;
    else
      buildIndex<kSlabs>(c, arrayOf(closed));
  } else if (closed->type == JSON_OBJECT && !closed->value.child) {
    closed->type = JSON_EMPTY_OBJECT;
  }
  if constexpr (kSlabs) {
    JsonBuilder* b = builderOf(c);
    if (b->streamed && closed->parent == b->streamed) return deliverElement(c, closed);
  }
  return 0;
}

template <bool kSlabs>
uint32_t onNull(void* context) {
  if constexpr (kSlabs)
    if (matching(contextOf(context)))
      return matchScalarAt(contextOf(context), JSON_NULL, [](JsonNode*) { return 0u; });
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(contextOf(context), JSON_NULL, &node)) return rc;
  return scalarDone<kSlabs>(contextOf(context), node);
}

template <bool kSlabs>
uint32_t onBoolean(void* context, uint8_t value) {
  if constexpr (kSlabs)
    if (matching(contextOf(context)))
      return matchScalarAt(contextOf(context), JSON_BOOLEAN, [value](JsonNode* node) {
        node->value.boolean = value != 0;
        return 0u;
      });
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(contextOf(context), JSON_BOOLEAN, &node)) return rc;
  node->value.boolean = value != 0;
  return scalarDone<kSlabs>(contextOf(context), node);
}

HostNumberConverter* numberConverter() {
  HostNls* nls = kernel ? objWord<kernelNls>(kernel) : nullptr;
  return nls ? objWord<nlsNumberConverter>(nls) : nullptr;
}

uint32_t convertNumber(const char16_t* text, uint64_t units, bool integer, JsonValue* value) {
  uint64_t aux = 0;
  HostNumberConverter* converter = numberConverter();
  if (integer)
    return converter
               ? objCall<numberJsonInteger>(converter, text, units, 0, &value->integer, &aux)
               : convertAscii(text, units, &value->integer);
  return converter ? objCall<numberJsonDouble>(converter, text, units, &value->number, &aux)
                   : convertAscii(text, units, &value->number);
}

template <bool kSlabs>
uint32_t onNumber(void* context, const char16_t* text, uint64_t bytes, uint32_t flags) {
  const bool integer = (flags & 3) != 0;
  const uint32_t type = integer ? JSON_INTEGER : JSON_DOUBLE;
  if constexpr (kSlabs)
    if (matching(contextOf(context))) {
      // Every number is read, found or not, so that one no converter takes fails the parse
      // as it does in a tree.
      JsonValue value{};
      if (uint32_t rc = convertNumber(text, bytes / 2, integer, &value)) return rc;
      return matchScalarAt(contextOf(context), type, [&value](JsonNode* node) {
        node->value = value;
        return 0u;
      });
    }
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(contextOf(context), type, &node)) return rc;
  const uint32_t rc = convertNumber(text, bytes / 2, integer, &node->value);
  return rc ? rc : scalarDone<kSlabs>(contextOf(context), node);
}

// A name or string into the tree.
template <bool kSlabs>
[[gnu::noinline]] uint32_t addString(JsonParseContext* c, const char16_t* text, uint64_t units,
                                     uint32_t flags) {
  if (flags & jsonTextIsName) {
    if (uint32_t rc = flushPendingName<kSlabs>(c)) return rc;
    char16_t* key = nullptr;
    if (uint32_t rc = copyText<kSlabs>(c, text, units, &key)) return rc;
    c->pendingKey = key;
    c->pendingKeyLength = key ? units : 0;
    c->keyPending = 1;
    return 0;
  }
  char16_t* copy = nullptr;
  if (uint32_t rc = copyText<kSlabs>(c, text, units, &copy)) return rc;
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(c, copy ? JSON_STRING : JSON_NULL, &node)) return rc;
  if (copy) node->value.text = copy;
  return scalarDone<kSlabs>(c, node);
}

// A string value being matched.
[[gnu::noinline]] uint32_t matchString(JsonParseContext* c, const char16_t* text,
                                       uint64_t units) {
  return matchScalarAt(c, text && units ? JSON_STRING : JSON_NULL,
                       [c, text, units](JsonNode* node) {
                         return copyText<true>(c, text, units, &node->value.text);
                       });
}

// Names are most of the calls while matching: they take the shortest way.
template <bool kSlabs>
uint32_t onString(void* context, const char16_t* text, uint64_t bytes, uint32_t flags) {
  JsonParseContext* c = contextOf(context);
  const uint64_t units = bytes / 2;
  if constexpr (kSlabs)
    if (matching(c)) {
      if (!(flags & jsonTextIsName)) return matchString(c, text, units);
      matchName(builderOf(c)->matcher, text, units);
      return 0;
    }
  return addString<kSlabs>(c, text, units, flags);
}

template <bool kSlabs>
void initContext(JsonParseContext* context, KernelPool* pool) {
  std::memset(context, 0, sizeof *context);
  context->callbacks = JsonParseCallbacks{
      &onBeginArray<kSlabs>, &onEnd<kSlabs>,     &onBeginObject<kSlabs>, &onEnd<kSlabs>,
      &onNull<kSlabs>,       &onBoolean<kSlabs>, &onNumber<kSlabs>,      &onString<kSlabs>};
  context->pool = pool;
}

}  // namespace

// ---- parsing ----------------------------------------------------------------------------------

void jsonInitParseContext(JsonParseContext* context, KernelPool* pool) {
  initContext<false>(context, pool);
}

uint32_t jsonRunParser(QkejsonExtension* qkejson, HostJournal* journal, KernelPool* pool,
                       void* context, const char16_t* text, uint64_t units) {
  JsonParserAttrs attributes{};
  attributes.inputEncoding = encodingUtf16;
  attributes.options = jsonParserOptions;
  attributes.pool = pool;
  attributes.journal = journal;
  attributes.context = context;
  HostJsonParser* parser =
      qkejson ? objCall<qkejsonNewParser>(qkejson, &attributes, journal, 0) : nullptr;
  if (!parser) {
    objCall<kernelPoolDestroy>(pool);
    return jsonStatusBadPath;
  }

  uint32_t rc = objCall<qkejsonParse>(parser, text, units * 2, 0);
  if (rc == 0 || rc == jsonNoDocument || rc == jsonMoreText) {
    rc = objCall<qkejsonParse>(parser, nullptr, 0, 1);
    if (rc == jsonNoDocument) rc = 0;
  }
  if (rc != 0 && tracing()) {
    const long long line = objCall<qkejsonLine>(parser);
    const long long column = objCall<qkejsonColumn>(parser);
    hostCall<hostTrace>("jsonParse: parser failed to parse JSON, status=0x%x, line %lld, column %lld",
                        rc, line, column);
  }
  objCall<jsonParserDestroy>(parser);
  if (rc != 0) objCall<kernelPoolDestroy>(pool);
  return rc;
}

uint32_t jsonParse(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                   uint64_t units, JsonNode** document) {
  return jsonParseItems(qkejson, journal, text, units, nullptr, document);
}

uint32_t jsonParseItems(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                        uint64_t units, const JsonItemReader* items, JsonNode** document) {
  const uint8_t poolAttributes[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, poolAttributes, journal, nullptr);
  if (!pool) return jsonStatusNoMemory;

  JsonBuilder builder{};
  JsonParseContext& context = builder.context;
  initContext<true>(&context, pool);
  builder.items = items && items->item ? items : nullptr;
  // Matching stands in for one reader's trees only: stand-ins and further readers need them.
  if (builder.items && builder.items->paths && builder.items->found &&
      builder.items->pathCount <= jsonItemPaths && !builder.items->places &&
      !builder.items->also) {
    builder.matching = true;
    for (uint32_t i = 0; i < builder.items->pathCount; ++i)
      builder.matching = builder.matching && matchable(builder.items->paths[i]);
    if (builder.matching) {
      planMatching(*builder.items, &builder.matcher.plan);
      std::memset(builder.items->found, 0, builder.items->pathCount * sizeof(JsonNode*));
    }
  }
  if (uint32_t rc = jsonRunParser(qkejson, journal, pool, &context, text, units)) return rc;
  // A text of blanks has no root to carry the pool: it would outlive every caller.
  if (!context.root) objCall<kernelPoolDestroy>(pool);
  *document = context.root;
  return 0;
}

void jsonFree(JsonNode* root) {
  if (root && root->pool) objCall<kernelPoolDestroy>(root->pool);
}
