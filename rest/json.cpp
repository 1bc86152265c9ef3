// The JSON document tree: the parser callbacks that build it node by node, jsonParse and
// jsonFree, and the path walk behind jsonFindNode and the typed getters.
#include "rest/json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/context.h"
#include "host/engine.h"
#include "host/services.h"
#include "host/status.h"
#include "rest/chars.h"
#include "rest/rest.h"

namespace {

// An array node and its element index. The index is made when the array closes, so reading
// element i of every i of a page costs one step each, not a walk from the head.
struct JsonArrayNode {
  JsonNode node;
  uint64_t count;       // elements linked so far
  JsonNode** elements;  // count entries once closed; NULL before, or when there was no memory
};
static_assert(offsetof(JsonArrayNode, node) == 0);

bool isArrayType(uint32_t type) { return type == JSON_ARRAY || type == JSON_EMPTY_ARRAY; }
JsonArrayNode* arrayOf(JsonNode* node) { return reinterpret_cast<JsonArrayNode*>(node); }

bool tracing() {
  const auto* flags = contextWord<const uint8_t*>(ctxTraceFlags);
  return flags && flags[traceRoutinesByte];
}

double missingValue() { return std::bit_cast<double>(hostMissingBits); }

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

// The reader's paths as matched while an element is parsed. Depths count the element's
// containers open around a value (the element's members are at depth 1); a path searching at
// depth d reads the members or elements of the container open there for its step d. Sets of
// paths are bit masks over the reader's paths.
constexpr uint32_t matchDepths = jsonCompiledSteps + 2;  // a path's containers and one inside

// A step name at one depth, with the paths whose step there it is.
struct StepName {
  const char16_t* name;   // inside the path text
  uint64_t length;        // units
  uint32_t paths;
  uint32_t sameLength;    // 1 + the place of the next name of this depth and length slot; 0 none
  // Of paths, by what their step here does with the member's value: ends in it whatever it
  // is, enters it when it is an object, or enters it when it is an array (its element).
  uint32_t lastAny;
  uint32_t enterObject;
  uint32_t enterArray;
};

constexpr uint32_t lengthSlots = 64;  // names of 63 units or more share the last
constexpr uint32_t shapeMembers = 32;  // members of an element whose steps are remembered

// Made once per parse from the reader's paths.
struct MatchPlan {
  uint32_t entering;  // paths that enter the element (all but the empty ones)
  uint32_t itself;    // empty paths: the element itself
  uint32_t byLength[matchDepths][lengthSlots];  // 1 + the place of the first name; 0 none
  StepName names[jsonItemPaths * jsonCompiledSteps];
};

// Where the paths stand in the element being parsed; found goes to the reader's array.
struct ElementMatch {
  uint32_t depth;                   // the element's containers open; 0 between elements
  JsonNode* element;                // the element's node, alone
  uint32_t searching[matchDepths];  // paths searching the container open at this depth
  uint32_t open[matchDepths];       // paths whose found container is open at this depth
  uint32_t inArray;                 // searching paths inside the array of their last step
  uint32_t nonEmpty;                // searching paths whose container has a member or element
  uint32_t named;                   // paths whose step the member name just read names
  const StepName* namedStep;        // that step, when named is not empty
  uint32_t filled;                  // paths whose found container has a member or element
  uint32_t foundPaths;              // paths found in the element so far: cleared at the next
  uint32_t member;                  // members of the element read so far
  bool elementFilled;               // the element has a member or element
  // The step the k-th member of the last element named (NULL: none): the items of a page
  // have the same members in the same order, so one compare finds the step nearly always.
  const StepName* shape[shapeMembers];
  uint64_t elements[jsonItemPaths]; // elements so far of the array of a path's last step
  JsonArrayNode elementRoom;        // what element points to
  JsonArrayNode nodes[jsonItemPaths];  // a value found first by path i, shared by the paths
                                       // that found it too
};
static_assert(jsonItemPaths <= 32);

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
  ElementMatch match;
  MatchPlan plan;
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

// A path that is matched without a tree: empty, or an entry into the element followed by
// named members, each but the last entered as an object, the last of any type or an element
// of an array.
bool matchable(const JsonCompiledPath& path) {
  if (path.walkText || path.tailStatus) return false;
  if (path.count == 0) return true;
  if (path.count < 2 || path.steps[0].length != 0 || path.steps[0].type != JSON_OBJECT)
    return false;
  for (uint32_t i = 1; i < path.count; ++i) {
    const JsonPathStep& step = path.steps[i];
    if (step.length == 0 || step.indexStatus) return false;
    const bool last = i + 1 == path.count;
    if (last ? step.type == JSON_OBJECT : step.type != JSON_OBJECT) return false;
  }
  return true;
}

// Names are short: compared four units at a time, the last four overlapping, without a call.
[[gnu::always_inline]] inline bool sameName(const char16_t* a, uint64_t aUnits, const char16_t* b,
                                            uint64_t bUnits) {
  if (aUnits != bUnits) return false;
  const auto word = [](const char16_t* at) {
    uint64_t x;
    std::memcpy(&x, at, sizeof x);
    return x;
  };
  if (aUnits < 4) {
    for (uint64_t i = 0; i < aUnits; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (uint64_t i = 0; i + 4 < aUnits; i += 4)
    if (word(a + i) != word(b + i)) return false;
  return word(a + aUnits - 4) == word(b + aUnits - 4);
}

uint32_t lengthSlot(uint64_t units) {
  return units < lengthSlots - 1 ? static_cast<uint32_t>(units) : lengthSlots - 1;
}

// The plan of matchable paths: at each depth the distinct names of the steps there, found by
// their length.
void planMatching(const JsonItemReader& items, MatchPlan* plan) {
  *plan = MatchPlan{};
  uint32_t n = 0;
  for (uint32_t i = 0; i < items.pathCount; ++i) {
    const JsonCompiledPath& path = items.paths[i];
    (path.count == 0 ? plan->itself : plan->entering) |= 1u << i;
    for (uint32_t depth = 1; depth < path.count; ++depth) {
      const JsonPathStep& step = path.steps[depth];
      uint32_t* link = &plan->byLength[depth][lengthSlot(step.length)];
      while (*link && !sameName(plan->names[*link - 1].name, plan->names[*link - 1].length,
                                step.name, step.length))
        link = &plan->names[*link - 1].sameLength;
      if (!*link) {
        plan->names[n] = StepName{step.name, step.length, 0, 0, 0, 0, 0};
        *link = ++n;
      }
      StepName& named = plan->names[*link - 1];
      const uint32_t bit = 1u << i;
      named.paths |= bit;
      if (depth + 1 == path.count && step.type == 0)
        named.lastAny |= bit;
      else if (step.type == JSON_OBJECT)
        named.enterObject |= bit;
      else if (step.type == JSON_ARRAY)
        named.enterArray |= bit;
    }
  }
}

bool matching(JsonParseContext* c) {
  const JsonBuilder* b = builderOf(c);
  return b->matching && b->streamed;
}

// The node of a value found or of the element, emptied; a container's type is settled when
// it closes. Nodes live until the element is delivered.
JsonNode* matchedNode(JsonArrayNode* room, uint32_t type) {
  *room = JsonArrayNode{};
  room->node.type = type;
  return &room->node;
}

JsonNode* emptied(JsonNode* node) {
  if (node->type == JSON_ARRAY) node->type = JSON_EMPTY_ARRAY;
  if (node->type == JSON_OBJECT) node->type = JSON_EMPTY_OBJECT;
  return node;
}

uint32_t pathOf(uint32_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)); }

// The step of this depth named so, or NULL.
const StepName* findStep(const MatchPlan& plan, uint32_t depth, const char16_t* name,
                         uint64_t units) {
  for (uint32_t k = plan.byLength[depth][lengthSlot(units)]; k; k = plan.names[k - 1].sameLength) {
    const StepName& step = plan.names[k - 1];
    if (sameName(step.name, step.length, name, units)) return &step;
  }
  return nullptr;
}

// A member name at the current depth.
void matchName(JsonParseContext* c, const char16_t* name, uint64_t units) {
  JsonBuilder* b = builderOf(c);
  ElementMatch& m = b->match;
  const uint32_t depth = m.depth;
  if (depth >= matchDepths) return;
  if (depth == 1) m.elementFilled = true;
  m.filled |= m.open[depth];
  const uint32_t here = m.searching[depth];
  m.named = 0;
  if (!here) return;
  m.nonEmpty |= here;
  const StepName* step;
  if (depth == 1 && m.member < shapeMembers) {
    const StepName*& guess = m.shape[m.member++];
    if (guess && sameName(guess->name, guess->length, name, units))
      step = guess;
    else
      step = guess = findStep(b->plan, depth, name, units);
  } else {
    step = findStep(b->plan, depth, name, units);
  }
  if (step) {
    m.named = step->paths & here;
    m.namedStep = step;
  }
}

// A value begins at the current depth (a container: type JSON_OBJECT or JSON_ARRAY): *node
// is the node to fill when a path found it, else NULL.
uint32_t matchValue(JsonParseContext* c, uint32_t type, JsonNode** node) {
  JsonBuilder* b = builderOf(c);
  ElementMatch& m = b->match;
  const JsonItemReader& items = *b->reader;
  const bool container = type == JSON_OBJECT || type == JSON_ARRAY;
  const uint32_t depth = m.depth;
  *node = nullptr;
  if (container) ++m.depth;
  if (depth == 0) {  // the element itself
    m.element = *node = matchedNode(&m.elementRoom, type);
    // searching and open are clear: each container of the last element cleared its depth as
    // it closed.
    if (m.foundPaths)
      for (uint32_t i = 0; i < items.pathCount; ++i) items.found[i] = nullptr;
    m.foundPaths = b->plan.itself;
    m.member = 0;
    m.inArray = m.nonEmpty = m.named = m.filled = 0;
    m.elementFilled = false;
    if (type == JSON_OBJECT) m.searching[1] = b->plan.entering;
    for (uint32_t bits = b->plan.itself; bits; bits &= bits - 1) items.found[pathOf(bits)] = m.element;
    if (container) m.open[1] = b->plan.itself;
    return 0;
  }
  if (depth >= matchDepths) return 0;
  if (depth == 1) m.elementFilled = true;
  m.filled |= m.open[depth];
  const uint32_t here = m.searching[depth];
  const uint32_t named = m.named & here;
  m.named = 0;
  uint32_t taken = here & m.inArray;  // paths inside the array of their last step
  m.nonEmpty |= taken;
  for (uint32_t bits = taken; bits; bits &= bits - 1) {
    const uint32_t i = pathOf(bits);
    if (m.elements[i]++ != items.paths[i].steps[depth - 1].index) taken &= ~(1u << i);
  }
  if (const uint32_t direct = named & ~m.inArray) {
    const StepName& step = *m.namedStep;
    taken |= direct & step.lastAny;
    // Entered: its first member or element makes it the match.
    const uint32_t entered =
        direct & (type == JSON_OBJECT ? step.enterObject : type == JSON_ARRAY ? step.enterArray : 0u);
    if (entered) {
      m.searching[depth] &= ~entered;
      m.searching[depth + 1] |= entered;
      m.nonEmpty &= ~entered;
      if (type == JSON_ARRAY) {
        m.inArray |= entered;
        for (uint32_t bits = entered; bits; bits &= bits - 1) m.elements[pathOf(bits)] = 0;
      }
    }
  }
  if (!taken) return 0;
  *node = matchedNode(&m.nodes[pathOf(taken)], type);
  m.searching[depth] &= ~taken;
  m.inArray &= ~taken;
  m.foundPaths |= taken;
  for (uint32_t bits = taken; bits; bits &= bits - 1) items.found[pathOf(bits)] = *node;
  if (container) {
    m.open[depth + 1] |= taken;
    m.filled &= ~taken;
  }
  return 0;
}

// The element to the reader with what its paths found, then given up.
void deliverMatched(JsonParseContext* c) {
  JsonBuilder* b = builderOf(c);
  const JsonItemReader& items = *b->reader;
  const uint32_t n = b->readerIndex;
  if (!b->stopped[n] && items.item(items.context, b->match.element) != 0) b->stopped[n] = true;
  ++b->delivered[n];
  b->match.element = nullptr;
  arenaReset(c, b->arena);
}

// The container at the current depth closes.
void matchEnd(JsonParseContext* c) {
  JsonBuilder* b = builderOf(c);
  ElementMatch& m = b->match;
  const uint32_t depth = m.depth;
  if (depth < matchDepths) {
    for (uint32_t bits = m.open[depth] & ~m.filled; bits; bits &= bits - 1)
      emptied(b->reader->found[pathOf(bits)]);
    m.open[depth] = 0;
    // A container with a member or element was the first of its name and type: the path
    // ends in it. An empty one is passed over, as the tree's empty types are.
    const uint32_t here = m.searching[depth];
    const uint32_t passedOver = here & ~m.nonEmpty;
    m.searching[depth] = 0;
    m.inArray &= ~here;
    if (depth > 1) m.searching[depth - 1] |= passedOver;
    m.nonEmpty = (m.nonEmpty & ~here) | passedOver;  // the outer container has it as a member
  }
  if (--m.depth == 0) {
    if (!m.elementFilled) emptied(m.element);
    deliverMatched(c);
  }
}

// A scalar at the current depth: filled in by fill(node) when a path found it.
template <class Fill>
uint32_t matchScalar(JsonParseContext* c, uint32_t type, Fill fill) {
  ElementMatch& m = builderOf(c)->match;
  if (m.depth == 1) {  // a member of the element, the common case, as matchValue reads it
    m.elementFilled = true;
    m.filled |= m.open[1];
    const uint32_t named = m.named & m.searching[1];
    m.named = 0;
    const uint32_t taken = named ? named & m.namedStep->lastAny : 0;
    if (!taken) return 0;
    // Only type and value of these nodes are ever written: the rest stays as zeroed.
    JsonNode* node = &m.nodes[pathOf(taken)].node;
    node->type = type;
    node->value = JsonValue{};
    if (uint32_t rc = fill(node)) return rc;
    m.searching[1] &= ~taken;
    m.foundPaths |= taken;
    JsonNode** found = builderOf(c)->reader->found;
    for (uint32_t bits = taken; bits; bits &= bits - 1) found[pathOf(bits)] = node;
    return 0;
  }
  JsonNode* node = nullptr;
  if (uint32_t rc = matchValue(c, type, &node)) return rc;
  if (node)
    if (uint32_t rc = fill(node)) return rc;
  if (builderOf(c)->match.depth == 0) deliverMatched(c);
  return 0;
}

template <bool kSlabs>
uint32_t onBeginArray(void* context) {
  JsonNode* node = nullptr;
  if constexpr (kSlabs)
    if (matching(contextOf(context))) return matchValue(contextOf(context), JSON_ARRAY, &node);
  return addNode<kSlabs>(contextOf(context), JSON_ARRAY, nullptr);
}
template <bool kSlabs>
uint32_t onBeginObject(void* context) {
  JsonNode* node = nullptr;
  if constexpr (kSlabs)
    if (matching(contextOf(context))) return matchValue(contextOf(context), JSON_OBJECT, &node);
  return addNode<kSlabs>(contextOf(context), JSON_OBJECT, nullptr);
}

// Both ends: the container being closed is the current node when it was just opened, else
// the current node's parent.
template <bool kSlabs>
uint32_t onEnd(void* context) {
  JsonParseContext* c = contextOf(context);
  if constexpr (kSlabs)
    if (matching(c) && builderOf(c)->match.depth > 0) {
      matchEnd(c);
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
      return matchScalar(contextOf(context), JSON_NULL, [](JsonNode*) { return 0u; });
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(contextOf(context), JSON_NULL, &node)) return rc;
  return scalarDone<kSlabs>(contextOf(context), node);
}

template <bool kSlabs>
uint32_t onBoolean(void* context, uint8_t value) {
  if constexpr (kSlabs)
    if (matching(contextOf(context)))
      return matchScalar(contextOf(context), JSON_BOOLEAN, [value](JsonNode* node) {
        node->value.boolean = value != 0;
        return 0u;
      });
  JsonNode* node = nullptr;
  if (uint32_t rc = addNode<kSlabs>(contextOf(context), JSON_BOOLEAN, &node)) return rc;
  node->value.boolean = value != 0;
  return scalarDone<kSlabs>(contextOf(context), node);
}

// Without the host's national-language object there is no converter: number texts are ASCII,
// so they are read here instead of failing every reply.
template <class T>
uint32_t convertAscii(const char16_t* text, uint64_t units, T* value) {
  char narrow[64];
  if (!text || units == 0 || units >= sizeof narrow) return statusNotANumber;
  for (uint64_t i = 0; i < units; ++i) {
    if (text[i] > 127) return statusNotANumber;
    narrow[i] = static_cast<char>(text[i]);
  }
  auto [end, error] = std::from_chars(narrow, narrow + units, *value);
  return error == std::errc() && end == narrow + units ? 0 : statusNotANumber;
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
      return matchScalar(contextOf(context), type, [&value](JsonNode* node) {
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
  return matchScalar(c, text && units ? JSON_STRING : JSON_NULL,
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
      matchName(c, text, units);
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

// ---- the path walk --------------------------------------------------------------------------

// Paths are ASCII nearly always: these answer ASCII units as isSpaceChar and isDigitChar do
// (the blanks U+0009 to U+000D and U+0020, the digits 0 to 9) without their table searches.
bool isBlank(char16_t unit) {
  return unit < 0x80 ? unit == u' ' || (unit >= 0x09 && unit <= 0x0D) : isSpaceChar(unit) != 0;
}
bool isDigit(char16_t unit) {
  return unit < 0x80 ? unit >= u'0' && unit <= u'9' : isDigitChar(unit) != 0;
}

bool isDelimiter(char16_t unit) {
  return unit == u'{' || unit == u'}' || unit == u'[' || unit == u']' || isBlank(unit);
}

size_t skipBlanks(const char16_t* path, size_t i) {
  while (path[i] && isBlank(path[i])) ++i;
  return i;
}

// From node on along next: the first node with this key and, when type is not 0, this type.
JsonNode* findSibling(JsonNode* node, const char16_t* name, uint64_t length, uint32_t type) {
  for (; node; node = node->next) {
    if (node->keyLength != length) continue;
    if (length && (node->key[0] != name[0] || std::memcmp(node->key, name, length * 2) != 0))
      continue;
    if (type && node->type != type) continue;
    return node;
  }
  return nullptr;
}

JsonNode* elementAt(JsonNode* array, uint64_t n) {
  JsonArrayNode* a = arrayOf(array);
  if (a->elements) return n < a->count ? a->elements[n] : nullptr;
  JsonNode* e = array->value.child;
  for (; e && n > 0; --n) e = e->next;
  return e;
}

uint32_t readIndex(const char16_t* digits, uint64_t count, uint64_t* index) {
  if (count == 0) return jsonStatusBadPath;  // our choice: "[]" selects nothing
  int32_t value = 0;
  uint64_t aux = 0;
  uint32_t rc = textToNumber(digits, count, 1, &aux, &value);
  if (rc == statusNoNlsObject) rc = convertAscii(digits, count, &value);
  if (rc != 0 || value < 0) return jsonStatusBadPath;
  *index = static_cast<uint64_t>(value);
  return 0;
}

// One step of a path: an empty name with '{' enters the node itself ("{Items[0]}" from the
// root), a name finds that member among the siblings, '{' then enters it and '[' takes an
// element of it. A bad index is reported only once the name is found, as a lookup reads it.
enum StepParse { stepMade, stepsEnd, stepBad };

StepParse parseStep(const char16_t* path, size_t* at, JsonPathStep* step) {
  size_t i = *at;
  for (;;) {
    if (!path[i]) return stepsEnd;
    i = skipBlanks(path, i);
    if (!path[i]) return stepBad;
    const size_t nameStart = i;
    while (path[i] && !isDelimiter(path[i])) ++i;
    if (!path[i]) return stepBad;
    const uint64_t nameLength = i - nameStart;
    const char16_t delimiter = path[i];
    if (nameLength == 0 && (delimiter == u'}' || delimiter == u']')) {
      ++i;
      continue;
    }
    *step = JsonPathStep{path + nameStart, nameLength, 0, 0, 0};
    if (delimiter == u'{' || delimiter == u'[') {
      step->type = delimiter == u'{' ? JSON_OBJECT : JSON_ARRAY;
      ++i;
    }
    if (step->type == JSON_ARRAY) {
      i = skipBlanks(path, i);
      const size_t digitsStart = i;
      while (path[i] && isDigit(path[i])) ++i;
      const size_t digitsEnd = i;
      i = skipBlanks(path, i);
      if (path[i] != u']') {
        step->indexStatus = jsonStatusBadPath;
        *at = i;
        return stepMade;  // nothing after it is read
      }
      ++i;
      step->indexStatus = readIndex(path + digitsStart, digitsEnd - digitsStart, &step->index);
    }
    *at = i;
    return stepMade;
  }
}

uint32_t applyStep(const JsonPathStep& step, JsonNode** current) {
  JsonNode* match = findSibling(*current, step.name, step.length, step.type);
  if (!match) return jsonStatusNotPresent;
  if (step.type == JSON_OBJECT) {
    *current = match->value.child;
  } else if (step.type == JSON_ARRAY) {
    if (step.indexStatus) return step.indexStatus;
    *current = elementAt(match, step.index);
    if (!*current) return jsonStatusNotPresent;
  } else {
    *current = match;
  }
  return 0;
}

uint32_t walk(JsonNode* from, const char16_t* path, JsonNode** found) {
  if (!path || !*path) {
    *found = from;
    return 0;
  }
  *found = nullptr;
  JsonNode* current = from;
  size_t i = 0;
  JsonPathStep step;
  for (;;) {
    const StepParse parsed = parseStep(path, &i, &step);
    if (parsed == stepsEnd) break;
    if (parsed == stepBad) return jsonStatusBadPath;
    if (uint32_t rc = applyStep(step, &current)) return rc;
  }
  *found = current;
  return 0;
}

// The walk, then a node to read: an empty path from NULL finds nothing.
uint32_t findValue(JsonNode* from, const char16_t* path, JsonNode** node) {
  if (!path || !*path) {  // a node already found, read as it is
    *node = from;
    return from ? 0 : jsonStatusNotPresent;
  }
  if (uint32_t rc = walk(from, path, node)) return rc;
  return *node ? 0 : jsonStatusNotPresent;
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
      planMatching(*builder.items, &builder.plan);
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

// ---- lookups ----------------------------------------------------------------------------------

uint32_t jsonFindNode(JsonNode* from, const char16_t* path, JsonNode** node) {
  if (!node) return jsonStatusBadPath;
  return walk(from, path, node);
}

void jsonCompilePath(const char16_t* path, JsonCompiledPath* compiled) {
  *compiled = JsonCompiledPath{};
  compiled->text = path;
  if (!path || !*path) return;
  size_t i = 0;
  JsonPathStep step;
  for (;;) {
    const StepParse parsed = parseStep(path, &i, &step);
    if (parsed == stepsEnd) break;
    if (parsed == stepBad) {
      compiled->tailStatus = jsonStatusBadPath;
      break;
    }
    if (compiled->count == jsonCompiledSteps) {
      compiled->count = 0;
      compiled->walkText = 1;
      return;
    }
    compiled->steps[compiled->count++] = step;
    if (step.indexStatus) break;
  }
}

uint32_t jsonFindCompiled(JsonNode* from, const JsonCompiledPath* compiled, JsonNode** node) {
  if (!node || !compiled) return jsonStatusBadPath;
  if (compiled->walkText) return walk(from, compiled->text, node);
  if (!compiled->text || !*compiled->text) {
    *node = from;
    return 0;
  }
  *node = nullptr;
  JsonNode* current = from;
  for (uint32_t n = 0; n < compiled->count; ++n) {
    if (uint32_t rc = applyStep(compiled->steps[n], &current)) return rc;
  }
  if (compiled->tailStatus) return compiled->tailStatus;
  *node = current;
  return 0;
}

uint32_t jsonGetStringRef(JsonNode* from, const char16_t* path, const char16_t** text) {
  if (!text) return jsonStatusBadPath;
  *text = nullptr;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_NULL) return 0;
  if (node->type != JSON_STRING) return jsonStatusBadPath;
  *text = node->value.text;
  return 0;
}

uint32_t jsonGetStringCopy(JsonNode* from, const char16_t* path, char16_t* buffer, int64_t max) {
  if (!buffer) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_NULL) {
    buffer[0] = 0;
    return 0;
  }
  if (node->type != JSON_STRING) return jsonStatusBadPath;
  int64_t n = wideLength(node->value.text);
  if (n > max) n = max < 0 ? 0 : max;
  std::memcpy(buffer, node->value.text, static_cast<size_t>(n) * 2);
  buffer[n] = 0;
  return 0;
}

uint32_t jsonGetStringAlloc(KernelPool* pool, JsonNode* from, const char16_t* path,
                            char16_t** text) {
  if (!text || !pool) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type != JSON_NULL && node->type != JSON_STRING) return jsonStatusBadPath;
  const char16_t* source = node->type == JSON_STRING ? node->value.text : u"";
  const int64_t n = wideLength(source);
  auto* copy = static_cast<char16_t*>(objCall<kernelPoolAlloc>(pool, n * 2 + 2, 0u));
  *text = copy;
  if (!copy) return jsonStatusNoMemory;
  std::memcpy(copy, source, static_cast<size_t>(n) * 2);
  copy[n] = 0;
  return 0;
}

uint32_t jsonGetInt32(JsonNode* from, const char16_t* path, int32_t* value) {
  if (!value) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_INTEGER) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(node->value.integer));
    return 0;
  }
  if (node->type != JSON_DOUBLE) return jsonStatusBadPath;
  // Out of range a double has no int32_t: it saturates rather than being undefined.
  const double rounded = node->value.number + 0.5;
  if (std::isnan(rounded))
    *value = 0;
  else if (rounded >= 2147483648.0)
    *value = std::numeric_limits<int32_t>::max();
  else if (rounded <= -2147483649.0)
    *value = std::numeric_limits<int32_t>::min();
  else
    *value = static_cast<int32_t>(rounded);
  return 0;
}

uint32_t jsonGetDouble(JsonNode* from, const char16_t* path, double* value) {
  if (!value) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_DOUBLE)
    *value = node->value.number;
  else if (node->type == JSON_INTEGER)
    *value = static_cast<double>(node->value.integer);
  else
    return jsonStatusBadPath;
  return 0;
}

uint32_t jsonGetBoolean(JsonNode* from, const char16_t* path, uint32_t* value) {
  if (!value) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type != JSON_BOOLEAN) return jsonStatusBadPath;
  *value = node->value.boolean ? 1 : 0;
  return 0;
}

uint32_t jsonGetDateTime(JsonNode* from, const char16_t* path, uint32_t wantUtc, double* value) {
  if (!value) return jsonStatusBadPath;
  *value = missingValue();
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_NULL) return 0;
  if (node->type != JSON_STRING) return jsonStatusBadPath;
  static constexpr char16_t endTimePath[] = u"{EndTime}";
  const char16_t* text = node->value.text;
  if (equalTextIgnoringCase(path, wideLength(path), endTimePath, wideLength(endTimePath)) &&
      isOpenEndTime(text, wideLength(text)))
    return 0;
  *value = parseIsoDateTime(text, wantUtc);
  return 0;
}
