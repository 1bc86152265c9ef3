// Flat records of a list reply: parser callbacks that read the elements of "Items" into the
// fields a reader names, and hand every other part of the reply to the tree of jsonParse.
#include "rest/jsonrecords.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "rest/call.h"
#include "rest/json.h"

namespace {

constexpr uint32_t lengthSlots = 64;  // names of 63 units or more share the last

// A text of the element being read: where it lies in the element's room.
struct RoomText {
  uint64_t offset;
  uint64_t units;
  bool null;
};

// Sets of fields are bit masks over the reader's members.
struct RecordParse {
  JsonParseCallbacks callbacks;  // first: the parser hands this record to them
  JsonParseContext tree;         // the document, the streamed elements left out
  JsonParseContext numbers;      // reads the elements' numbers; its nodes stay in the pool
  JsonRecordReader* reader;
  KernelPool* pool;              // the document's
  uint64_t nameUnits[jsonRecordMembersMax];   // of each member's name
  uint64_t innerUnits[jsonRecordMembersMax];  // of each inner name
  uint32_t byLength[2][lengthSlots];          // fields by the length of their name, inner name
  uint32_t innerFields;          // fields with an inner name
  uint32_t listFields;           // list fields
  uint32_t typeOnlyFields;       // fields whose text is not kept
  // The document.
  uint32_t depth;                // its containers open around the streamed array, or around
                                 // the value being read outside it
  bool rootObject;               // the root is an object
  bool itemsNamed;               // the name just read in the root is "Items"
  bool streaming;                // the streamed array is open
  bool stopped;                  // the reader answered non-zero
  // The element being read: depth counts its containers open (its members are at depth 1).
  uint32_t elementDepth;
  bool elementObject;            // the element is an object
  uint32_t named;                // fields the member name just read at depth 1 names
  uint32_t innerNamed;           // fields whose inner name the name just read at depth 2 is
  uint32_t entered;              // inner and list fields whose container is open at depth 2
  uint32_t chosen;               // inner and list fields whose container is found
  uint32_t found;                // direct and inner fields whose value is found
  uint32_t listStopped;          // list fields that met an element of another type
  uint32_t types[jsonRecordMembersMax];
  RoomText texts[jsonRecordMembersMax];
  uint32_t listStart[jsonRecordMembersMax];   // first entry of each list field
  uint32_t listCount[jsonRecordMembersMax];
  char16_t* room;                // the element's texts, each NUL-ended; grows in the pool
  uint64_t roomUnits;
  uint64_t roomUsed;
  RoomText* entries;             // the list fields' elements
  uint32_t entriesCapacity;
  uint32_t entriesUsed;
  JsonRecordField fields[jsonRecordMembersMax];
  JsonRecordText* delivered;     // entries as handed over, entriesCapacity of them
};
static_assert(offsetof(RecordParse, callbacks) == 0);

RecordParse* parseOf(void* context) { return static_cast<RecordParse*>(context); }

uint32_t bitsOf(uint32_t count) { return count >= 32 ? ~0u : (1u << count) - 1; }

uint32_t lengthSlot(uint64_t units) {
  return units < lengthSlots - 1 ? static_cast<uint32_t>(units) : lengthSlots - 1;
}

// Member names are short: a loop, not a call, compares them.
inline bool sameUnits(const char16_t* a, const char16_t* b, uint64_t units) {
  for (uint64_t i = 0; i < units; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The fields whose name (inner name when inner) is the units of text, among those of mask.
inline uint32_t fieldsNamed(const RecordParse* p, const char16_t* text, uint64_t units,
                            uint32_t mask, bool inner) {
  const uint32_t sameLength = p->byLength[inner][lengthSlot(units)] & mask;
  if (!sameLength) return 0;  // most names of an element: none of the reader's
  uint32_t named = 0;
  for (uint32_t bits = sameLength; bits; bits &= bits - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
    const JsonRecordMember& m = p->reader->members[i];
    const char16_t* name = inner ? m.inner : m.name;
    const uint64_t length = inner ? p->innerUnits[i] : p->nameUnits[i];
    if (length == units && sameUnits(name, text, units)) named |= 1u << i;
  }
  return named;
}

// Units of text before its first NUL, four at a time: the tree's copy of a text ends there
// for every reader of it.
uint64_t unitsBeforeNul(const char16_t* text, uint64_t units) {
  uint64_t i = 0;
  for (; i + 4 <= units; i += 4) {
    uint64_t x;
    std::memcpy(&x, text + i, sizeof x);
    if ((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) break;
  }
  while (i < units && text[i]) ++i;
  return i;
}

uint32_t keepText(RecordParse* p, const char16_t* text, uint64_t units, RoomText* kept) {
  if (text) units = unitsBeforeNul(text, units);
  if (!text || units == 0) {
    *kept = RoomText{0, 0, true};
    return 0;
  }
  if (p->roomUnits - p->roomUsed < units + 1) {
    uint64_t room = p->roomUnits ? p->roomUnits * 2 : 4096;
    while (room - p->roomUsed < units + 1) room *= 2;
    auto* block = static_cast<char16_t*>(objCall<kernelPoolAlloc>(p->pool, room * 2, 0u));
    if (!block) return jsonStatusNoMemory;
    if (p->roomUsed) std::memcpy(block, p->room, p->roomUsed * 2);
    p->room = block;
    p->roomUnits = room;
  }
  std::memcpy(p->room + p->roomUsed, text, units * 2);
  p->room[p->roomUsed + units] = 0;
  *kept = RoomText{p->roomUsed, units, false};
  p->roomUsed += units + 1;
  return 0;
}

// A string's text into the room, unless every field of it wants its type alone; one that ends
// before its first unit reads as a null.
uint32_t keepValue(RecordParse* p, uint32_t fields, const char16_t* text, uint64_t units,
                   uint32_t* type, RoomText* kept) {
  if (*type != JSON_STRING) return 0;
  if (!(fields & ~p->typeOnlyFields)) {
    if (text[0] == 0) *type = JSON_NULL;
    return 0;
  }
  if (uint32_t rc = keepText(p, text, units, kept)) return rc;
  if (kept->null) *type = JSON_NULL;
  return 0;
}

uint32_t addEntry(RecordParse* p, const RoomText& text) {
  if (p->entriesUsed == p->entriesCapacity) {
    const uint32_t capacity = p->entriesCapacity ? p->entriesCapacity * 2 : 64;
    auto* entries =
        static_cast<RoomText*>(objCall<kernelPoolAlloc>(p->pool, capacity * sizeof(RoomText), 0u));
    auto* delivered = static_cast<JsonRecordText*>(
        objCall<kernelPoolAlloc>(p->pool, capacity * sizeof(JsonRecordText), 0u));
    if (!entries || !delivered) return jsonStatusNoMemory;
    if (p->entriesUsed) std::memcpy(entries, p->entries, p->entriesUsed * sizeof(RoomText));
    p->entries = entries;
    p->delivered = delivered;
    p->entriesCapacity = capacity;
  }
  p->entries[p->entriesUsed++] = text;
  return 0;
}

void startElement(RecordParse* p, bool object) {
  p->elementObject = object;
  p->named = p->innerNamed = p->entered = p->chosen = p->found = p->listStopped = 0;
  p->roomUsed = 0;
  p->entriesUsed = 0;
}

void deliverElement(RecordParse* p) {
  JsonRecordReader* reader = p->reader;
  ++reader->delivered;
  if (p->stopped) return;
  for (uint32_t i = 0; i < p->entriesUsed; ++i) {
    const RoomText& e = p->entries[i];
    p->delivered[i] = JsonRecordText{e.null ? nullptr : p->room + e.offset, e.units};
  }
  for (uint32_t i = 0; i < reader->memberCount; ++i) {
    JsonRecordField& f = p->fields[i];
    const uint32_t bit = 1u << i;
    f = JsonRecordField{};
    if (p->listFields & bit) {
      if (p->chosen & bit) {
        f.type = JSON_ARRAY;
        f.list = p->delivered ? p->delivered + p->listStart[i] : nullptr;
        f.listCount = p->listCount[i];
      }
    } else if (p->found & bit) {
      f.type = p->types[i];
      if (f.type == JSON_STRING && !(p->typeOnlyFields & bit)) {
        f.text = p->room + p->texts[i].offset;
        f.units = p->texts[i].units;
      }
      if (f.type == JSON_BOOLEAN) f.boolean = p->texts[i].units != 0;
    }
  }
  if (reader->record(reader->context, p->fields) != 0) p->stopped = true;
}

// A value of the element: a scalar (text for a string) or a container opening.
uint32_t elementValue(RecordParse* p, uint32_t type, const char16_t* text, uint64_t units) {
  if (p->stopped) return 0;
  const bool container = type == JSON_OBJECT || type == JSON_ARRAY;
  if (type == JSON_STRING && (!text || units == 0)) type = JSON_NULL;
  if (p->elementDepth == 1) {
    const uint32_t named = p->named;
    p->named = 0;
    if (!named) return 0;
    if (const uint32_t direct = named & ~p->innerFields & ~p->listFields & ~p->found) {
      RoomText kept{};
      uint32_t keptType = type;
      if (uint32_t rc = keepValue(p, direct, text, units, &keptType, &kept)) return rc;
      if (type == JSON_BOOLEAN) kept.units = units;
      for (uint32_t bits = direct; bits; bits &= bits - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
        p->types[i] = keptType;
        p->texts[i] = kept;
      }
      p->found |= direct;
    }
    if (type == JSON_OBJECT) p->entered = named & p->innerFields & ~p->chosen;
    if (type == JSON_ARRAY) {
      p->entered = named & p->listFields & ~p->chosen;
      for (uint32_t bits = p->entered; bits; bits &= bits - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
        p->listStart[i] = p->entriesUsed;
        p->listCount[i] = 0;
      }
    }
    return 0;
  }
  if (p->elementDepth != 2 || !p->entered) return 0;
  p->chosen |= p->entered;  // a container with a member or element is the one found
  if (const uint32_t inner = p->innerNamed & p->entered & ~p->found) {
    p->innerNamed = 0;
    RoomText kept{};
    uint32_t keptType = type;
    if (uint32_t rc = keepValue(p, inner, text, units, &keptType, &kept)) return rc;
    if (type == JSON_BOOLEAN) kept.units = units;
    for (uint32_t bits = inner; bits; bits &= bits - 1) {
      const uint32_t i = static_cast<uint32_t>(__builtin_ctz(bits));
      p->types[i] = keptType;
      p->texts[i] = kept;
    }
    p->found |= inner;
  }
  p->innerNamed = 0;
  if (const uint32_t lists = p->entered & p->listFields & ~p->listStopped) {
    if (container || (type != JSON_STRING && type != JSON_NULL)) {
      p->listStopped |= lists;
      return 0;
    }
    RoomText kept{};
    if (uint32_t rc = keepText(p, type == JSON_STRING ? text : nullptr, units, &kept)) return rc;
    if (uint32_t rc = addEntry(p, kept)) return rc;
    for (uint32_t bits = lists; bits; bits &= bits - 1)
      ++p->listCount[static_cast<uint32_t>(__builtin_ctz(bits))];
  }
  return 0;
}

// ---- the callbacks ------------------------------------------------------------------------

uint32_t onBegin(RecordParse* p, uint32_t type) {
  if (p->streaming) {
    if (p->elementDepth == 0) {
      startElement(p, type == JSON_OBJECT);
      p->elementDepth = 1;
      return 0;
    }
    const uint32_t rc = elementValue(p, type, nullptr, 0);
    ++p->elementDepth;
    return rc;
  }
  const bool streamed = type == JSON_ARRAY && p->depth == 1 && p->itemsNamed && p->rootObject &&
                        p->reader->delivered == 0;
  p->itemsNamed = false;
  if (p->depth == 0) p->rootObject = type == JSON_OBJECT;
  ++p->depth;
  JsonParseContext* tree = &p->tree;
  const uint32_t rc = type == JSON_ARRAY ? tree->callbacks.beginArray(tree)
                                         : tree->callbacks.beginObject(tree);
  if (rc == 0 && streamed) {
    p->streaming = true;
    p->elementDepth = 0;
  }
  return rc;
}

uint32_t onBeginArray(void* context) { return onBegin(parseOf(context), JSON_ARRAY); }
uint32_t onBeginObject(void* context) { return onBegin(parseOf(context), JSON_OBJECT); }

uint32_t onEnd(void* context) {
  RecordParse* p = parseOf(context);
  if (p->streaming && p->elementDepth > 0) {
    if (--p->elementDepth == 1) {
      p->entered = 0;
      p->innerNamed = 0;
    } else if (p->elementDepth == 0) {
      deliverElement(p);
    }
    return 0;
  }
  p->streaming = false;
  p->itemsNamed = false;
  if (p->depth > 0) --p->depth;
  return p->tree.callbacks.endObject(&p->tree);
}

// A scalar: an element of its own, a value inside one, or a part of the document.
uint32_t onScalar(RecordParse* p, uint32_t type, const char16_t* text, uint64_t units) {
  if (p->elementDepth == 0) {
    startElement(p, false);
    deliverElement(p);
    return 0;
  }
  return elementValue(p, type, text, units);
}

uint32_t onNull(void* context) {
  RecordParse* p = parseOf(context);
  if (p->streaming) return onScalar(p, JSON_NULL, nullptr, 0);
  p->itemsNamed = false;
  return p->tree.callbacks.null(&p->tree);
}

uint32_t onBoolean(void* context, uint8_t value) {
  RecordParse* p = parseOf(context);
  // A boolean's value travels as its units: a kept boolean is its text's units.
  if (p->streaming) return onScalar(p, JSON_BOOLEAN, nullptr, value);
  p->itemsNamed = false;
  return p->tree.callbacks.boolean(&p->tree, value);
}

uint32_t onNumber(void* context, const char16_t* text, uint64_t bytes, uint32_t flags) {
  RecordParse* p = parseOf(context);
  if (p->streaming) {
    if (uint32_t rc = p->numbers.callbacks.number(&p->numbers, text, bytes, flags)) return rc;
    return onScalar(p, (flags & 3) != 0 ? JSON_INTEGER : JSON_DOUBLE, nullptr, 0);
  }
  p->itemsNamed = false;
  return p->tree.callbacks.number(&p->tree, text, bytes, flags);
}

uint32_t onString(void* context, const char16_t* text, uint64_t bytes, uint32_t flags) {
  RecordParse* p = parseOf(context);
  const uint64_t units = bytes / 2;
  if (!p->streaming) {
    if (p->depth == 1)
      p->itemsNamed = (flags & jsonTextIsName) && units == 5 &&
                      std::memcmp(text, u"Items", 10) == 0;
    return p->tree.callbacks.string(&p->tree, text, bytes, flags);
  }
  if (!(flags & jsonTextIsName)) return onScalar(p, JSON_STRING, text, units);
  if (p->stopped) return 0;
  if (p->elementDepth == 1 && p->elementObject) {
    p->named = fieldsNamed(p, text, units, bitsOf(p->reader->memberCount), false);
  } else if (p->elementDepth == 2 && p->entered) {
    p->chosen |= p->entered;
    p->innerNamed = fieldsNamed(p, text, units, p->entered & p->innerFields, true);
  }
  return 0;
}

}  // namespace

uint32_t jsonParseRecords(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                          uint64_t units, JsonRecordReader* reader, JsonNode** document) {
  if (!reader || reader->memberCount > jsonRecordMembersMax) return jsonStatusBadPath;
  const uint8_t poolAttributes[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, poolAttributes, journal, nullptr);
  if (!pool) return jsonStatusNoMemory;

  RecordParse p{};
  p.callbacks = JsonParseCallbacks{&onBeginArray, &onEnd,  &onBeginObject, &onEnd,
                                   &onNull,       &onBoolean, &onNumber,  &onString};
  jsonInitParseContext(&p.tree, pool);
  jsonInitParseContext(&p.numbers, pool);
  p.reader = reader;
  p.pool = pool;
  reader->delivered = 0;
  for (uint32_t i = 0; i < reader->memberCount; ++i) {
    const JsonRecordMember& m = reader->members[i];
    p.nameUnits[i] = static_cast<uint64_t>(wideLength(m.name));
    p.byLength[0][lengthSlot(p.nameUnits[i])] |= 1u << i;
    if (m.list) p.listFields |= 1u << i;
    if (m.typeOnly) p.typeOnlyFields |= 1u << i;
    if (m.inner && !m.list) {
      p.innerFields |= 1u << i;
      p.innerUnits[i] = static_cast<uint64_t>(wideLength(m.inner));
      p.byLength[1][lengthSlot(p.innerUnits[i])] |= 1u << i;
    }
  }

  if (uint32_t rc = jsonRunParser(qkejson, journal, pool, &p, text, units)) return rc;
  if (!p.tree.root) objCall<kernelPoolDestroy>(pool);
  *document = p.tree.root;
  return 0;
}
