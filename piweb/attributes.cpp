// What a batch listing keeps of its reply, read as the reply is parsed: each GETATTRS item
// becomes a set of compact attribute records, each GETPIPTS item the texts the point search
// reads, all in the store's pool, so that the reply's tree never holds them all.
//
//   const JsonItemReader objects{&TakePointObjectItem, store, getpiptsItems, 1};
//   const JsonItemReader items{&TakePointAttributeItem, store, getattrsItems, 1, &objects};
//   connectionPostItems(c, url, body, bytes, items, &reply, status);
//   ... PointObjectAt(store, i) ... store->sets[row] ...
//   FreePointAttributes(store);
#include <algorithm>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "piweb/bridge.h"

namespace {

constexpr size_t slabBytes = 65536;
constexpr size_t slabLargest = 4096;  // larger blocks get a pool block of their own
constexpr uint32_t firstSets = 64;
constexpr uint32_t firstNames = 64;

// 8-aligned room in the store's slabs; NULL when the pool has none.
void* storeAllocate(PointAttributeStore* store, size_t size) {
  size = (size + 7) & ~size_t{7};
  if (size > slabLargest) return objCall<kernelPoolAlloc>(store->pool, size, 0u);
  if (static_cast<size_t>(store->slabEnd - store->slabNext) < size) {
    auto* slab = static_cast<char*>(objCall<kernelPoolAlloc>(store->pool, slabBytes, 0u));
    if (!slab) return nullptr;
    store->slabNext = slab;
    store->slabEnd = slab + slabBytes;
  }
  void* block = store->slabNext;
  store->slabNext += size;
  return block;
}

const char16_t* storeText(PointAttributeStore* store, const char16_t* text, size_t units) {
  auto* copy = static_cast<char16_t*>(storeAllocate(store, units * 2 + 2));
  if (!copy) return nullptr;
  std::memcpy(copy, text, units * 2);
  copy[units] = 0;
  return copy;
}

// Doubles an array of the pool to hold at least one more than count.
template <class T>
bool roomForOne(PointAttributeStore* store, T** array, uint32_t count, uint32_t* capacity,
                uint32_t first) {
  if (count < *capacity) return true;
  const uint32_t grown = *capacity ? *capacity * 2 : first;
  auto* bigger = static_cast<T*>(
      objCall<kernelPoolRealloc>(store->pool, *array, sizeof(T) * grown, 0u));
  if (!bigger) return false;
  *array = bigger;
  *capacity = grown;
  return true;
}

uint32_t textHash(const char16_t* text, size_t units) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < units; ++i) hash = (hash ^ text[i]) * 16777619u;
  return hash;
}

bool slotsHold(PointAttributeStore* store, uint32_t names) {
  if (store->nameSlots && names * 2 < store->nameMask + 1) return true;
  uint32_t size = 128;
  while (size <= names * 2) size *= 2;
  auto* slots = static_cast<uint32_t*>(
      objCall<kernelPoolAlloc>(store->pool, sizeof(uint32_t) * size, kernelPoolZeroFill));
  if (!slots) return false;
  for (uint32_t i = 0; i < store->nameCount; ++i) {
    const char16_t* n = store->names[i];
    uint32_t at = textHash(n, wideLength(n)) & (size - 1);
    while (slots[at]) at = (at + 1) & (size - 1);
    slots[at] = i + 1;
  }
  if (store->nameSlots) objCall<kernelPoolFree>(store->pool, store->nameSlots);
  store->nameSlots = slots;
  store->nameMask = size - 1;
  return true;
}

bool sameText(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The place of name among the store's names, added when new; attributeUnnamed when no room.
// Points of one class list their attributes in one order: the place the previous point's
// attribute at this position took (hint) is tried before the hash.
uint32_t namePlace(PointAttributeStore* store, const char16_t* name, uint32_t hint) {
  if (hint < store->nameCount && sameText(store->names[hint], name)) return hint;
  const size_t units = static_cast<size_t>(wideLength(name));
  if (!slotsHold(store, store->nameCount + 1)) return attributeUnnamed;
  uint32_t at = textHash(name, units) & store->nameMask;
  for (; store->nameSlots[at]; at = (at + 1) & store->nameMask) {
    const char16_t* held = store->names[store->nameSlots[at] - 1];
    if (std::memcmp(held, name, units * 2) == 0 && held[units] == 0)
      return store->nameSlots[at] - 1;
  }
  if (!roomForOne(store, &store->names, store->nameCount, &store->nameCapacity, firstNames))
    return attributeUnnamed;
  const char16_t* copy = storeText(store, name, units);
  if (!copy) return attributeUnnamed;
  store->names[store->nameCount] = copy;
  store->nameSlots[at] = store->nameCount + 1;
  return store->nameCount++;
}

// The member paths an item and an attribute are read by, compiled once.
struct ItemPaths {
  JsonCompiledPath firstAttribute, name, value, valueName, webId, pointClass, pointType;
  ItemPaths() {
    jsonCompilePath(u"{WebId}", &webId);
    jsonCompilePath(u"{PointClass}", &pointClass);
    jsonCompilePath(u"{PointType}", &pointType);
    jsonCompilePath(u"{Content{Items[0]}}", &firstAttribute);
    jsonCompilePath(u"{Name}", &name);
    jsonCompilePath(u"{Value}", &value);
    jsonCompilePath(u"{Value{Name}}", &valueName);
  }
};
const ItemPaths& itemPaths() {
  static const ItemPaths paths;
  return paths;
}

// The error text of a GETATTRS item that holds no attributes, or NULL.
const char16_t* missingText(JsonNode* item) {
  for (const char16_t* path : {u"{Content{Errors[0]}}", u"{Content{Message}}", u"{Content}"}) {
    const char16_t* text = nullptr;
    if (jsonGetStringRef(item, path, &text) == 0 && text && text[0]) return text;
  }
  return nullptr;
}

bool isMember(const JsonNode* node, const char16_t* name, uint64_t length) {
  return node->keyLength == length && std::memcmp(node->key, name, length * 2) == 0;
}

// A string or a null as text: at most attributeTextUnits units.
bool takeText(JsonNode* node, PointAttribute* value) {
  if (!node || (node->type != JSON_STRING && node->type != JSON_NULL)) return false;
  const char16_t* text = node->type == JSON_STRING ? node->value.text : u"";
  value->kind = ATTRIBUTE_TEXT;
  value->text = text;
  value->length = static_cast<uint16_t>(std::min<int64_t>(wideLength(text), attributeTextUnits));
  return true;
}

}  // namespace

bool ParsePointAttribute(JsonNode* attribute, char16_t name[attributeNameUnits + 1],
                         PointAttribute* value) {
  *value = PointAttribute{};
  value->name = attributeUnnamed;
  name[0] = 0;
  JsonNode *nameNode = nullptr, *valueNode = nullptr, *valueObject = nullptr;
  if (attribute && attribute->type == JSON_OBJECT) {
    // One walk over the members finds what the paths of itemPaths find from an object.
    for (JsonNode* m = attribute->value.child; m; m = m->next) {
      if (!nameNode && isMember(m, u"Name", 4)) {
        nameNode = m;
      } else if (isMember(m, u"Value", 5)) {
        if (!valueNode) valueNode = m;
        if (!valueObject && m->type == JSON_OBJECT) valueObject = m;
      }
    }
  } else {
    // The paths also look past a node that is no object, at the attributes after it.
    const ItemPaths& paths = itemPaths();
    nameNode = jsonCompiledMember(attribute, paths.name);
    valueNode = jsonCompiledMember(attribute, paths.value);
  }
  if (jsonGetStringCopy(nameNode, u"", name, attributeNameUnits) != 0) return false;
  double number = 0;
  uint32_t flag = 0;
  if (jsonGetDouble(valueNode, u"", &number) == 0) {
    value->kind = ATTRIBUTE_NUMBER;
    value->number = number;
  } else if (jsonGetBoolean(valueNode, u"", &flag) == 0) {
    value->kind = ATTRIBUTE_FLAG;
    value->flag = flag ? 1 : 0;
  } else if (!takeText(valueNode, value)) {
    JsonNode* valueName = nullptr;
    if (attribute && attribute->type == JSON_OBJECT) {
      if (valueObject)
        for (JsonNode* m = valueObject->value.child; m; m = m->next)
          if (isMember(m, u"Name", 4)) {
            valueName = m;
            break;
          }
    } else {
      valueName = jsonCompiledMember(attribute, itemPaths().valueName);
    }
    if (!takeText(valueName, value)) value->kind = ATTRIBUTE_UNREADABLE;
  }
  return true;
}

uint32_t TakePointObjectItem(void* context, JsonNode* item) {
  auto* store = static_cast<PointAttributeStore*>(context);
  store->objectSource = item->parent;
  if (store->failed || !roomForOne(store, &store->objects, store->objectCount,
                                   &store->objectCapacity, firstSets)) {
    store->failed = 1;
    return 1;
  }
  PointObjectRecord record{};
  if (item->type != JSON_OBJECT) {
    record.asNext = 1;
  } else {
    const ItemPaths& paths = itemPaths();
    const auto text = [store](JsonNode* member) -> const char16_t* {
      if (!member || (member->type != JSON_STRING && member->type != JSON_NULL)) return nullptr;
      const char16_t* t = member->type == JSON_STRING ? member->value.text : u"";
      const char16_t* copy = storeText(store, t, static_cast<size_t>(wideLength(t)));
      if (!copy) store->failed = 1;
      return copy;
    };
    record.Name = text(jsonCompiledMember(item, paths.name));
    record.WebId = text(jsonCompiledMember(item, paths.webId));
    record.PointClass = text(jsonCompiledMember(item, paths.pointClass));
    record.PointType = text(jsonCompiledMember(item, paths.pointType));
  }
  if (store->failed) return 1;
  store->objects[store->objectCount++] = record;
  return 0;
}

const PointObjectRecord* PointObjectAt(const PointAttributeStore* store, uint32_t item) {
  while (item < store->objectCount && store->objects[item].asNext) ++item;
  return item < store->objectCount ? &store->objects[item] : nullptr;
}

PointAttributeStore* CreatePointAttributes(PIWebConnection* c) {
  const uint8_t zeroed[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(c->kernel, zeroed, nullptr, nullptr);
  if (!pool) return nullptr;
  auto* store = static_cast<PointAttributeStore*>(
      objCall<kernelPoolAlloc>(pool, sizeof(PointAttributeStore), kernelPoolZeroFill));
  if (!store) {
    objCall<kernelPoolDestroy>(pool);
    return nullptr;
  }
  store->pool = pool;
  return store;
}

void FreePointAttributes(PointAttributeStore* store) {
  if (store) objCall<kernelPoolDestroy>(store->pool);
}

void ForgetPointItems(PointAttributeStore* store) {
  store->source = nullptr;
  store->setCount = 0;
  store->objectSource = nullptr;
  store->objectCount = 0;
}

uint32_t TakePointAttributeItem(void* context, JsonNode* item) {
  auto* store = static_cast<PointAttributeStore*>(context);
  store->source = item->parent;
  if (store->failed ||
      !roomForOne(store, &store->sets, store->setCount, &store->setCapacity, firstSets)) {
    store->failed = 1;
    return 1;
  }
  PointAttributeSet set{};
  JsonNode* first = nullptr;
  if (item->type != JSON_OBJECT) {
    set.state = SET_AS_NEXT;
  } else if (jsonFindCompiled(item, &itemPaths().firstAttribute, &first) != 0 || !first) {
    set.state = SET_MISSING;
    if (const char16_t* text = missingText(item)) {
      set.message = storeText(store, text, static_cast<size_t>(wideLength(text)));
      if (!set.message) store->failed = 1;
    }
  } else {
    for (JsonNode* a = first; a; a = a->next) ++set.count;
    set.attributes =
        static_cast<PointAttribute*>(storeAllocate(store, sizeof(PointAttribute) * set.count));
    if (!set.attributes) store->failed = 1;
    uint32_t n = 0;
    char16_t name[attributeNameUnits + 1];
    const PointAttributeSet* previous =
        store->setCount && store->sets[store->setCount - 1].state == SET_READ
            ? &store->sets[store->setCount - 1]
            : nullptr;
    for (JsonNode* a = first; a && !store->failed; a = a->next, ++n) {
      PointAttribute& record = set.attributes[n];
      if (!ParsePointAttribute(a, name, &record)) continue;
      const uint32_t hint =
          previous && n < previous->count ? previous->attributes[n].name : attributeUnnamed;
      record.name = namePlace(store, name, hint);
      if (record.name == attributeUnnamed) store->failed = 1;
      if (record.kind == ATTRIBUTE_TEXT) {
        record.text = storeText(store, record.text, record.length);
        if (!record.text) store->failed = 1;
      }
    }
  }
  if (store->failed) return 1;
  store->sets[store->setCount++] = set;
  return 0;
}
