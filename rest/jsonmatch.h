// The streaming matcher of the JSON tree: a reader's paths matched as the parser reads an
// element of a streamed array, so that no tree of the element is made. The tree's parser
// callbacks drive it while a streamed element is open (json.cpp).
//
//   planMatching(reader, &plan);                 // once per parse, every path matchable()
//   matchName(matcher, name, units);             // each member name of the element
//   matchValue(matcher, reader, JSON_OBJECT, &node) ... matchEnd(matcher, reader)
//
// The steps made for every value are defined here, inline: they run for each member of each
// value of a page.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "rest/json.h"
#include "rest/jsonnode.h"

namespace jsonmatch {

using jsontree::JsonArrayNode;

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

// The matcher of one parse: where the paths stand, and their plan.
struct ItemMatcher {
  ElementMatch match;
  MatchPlan plan;
};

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

inline uint32_t lengthSlot(uint64_t units) {
  return units < lengthSlots - 1 ? static_cast<uint32_t>(units) : lengthSlots - 1;
}

// A path that is matched without a tree: empty, or an entry into the element followed by
// named members, each but the last entered as an object, the last of any type or an element
// of an array.
bool matchable(const JsonCompiledPath& path);

// The plan of matchable paths: at each depth the distinct names of the steps there, found by
// their length.
void planMatching(const JsonItemReader& items, MatchPlan* plan);

// The step of this depth named so, or NULL.
inline const StepName* findStep(const MatchPlan& plan, uint32_t depth, const char16_t* name,
                                uint64_t units) {
  for (uint32_t k = plan.byLength[depth][lengthSlot(units)]; k; k = plan.names[k - 1].sameLength) {
    const StepName& step = plan.names[k - 1];
    if (sameName(step.name, step.length, name, units)) return &step;
  }
  return nullptr;
}

// The node of a value found or of the element, emptied; a container's type is settled when
// it closes. Nodes live until the element is delivered.
inline JsonNode* matchedNode(JsonArrayNode* room, uint32_t type) {
  *room = JsonArrayNode{};
  room->node.type = type;
  return &room->node;
}

inline JsonNode* emptied(JsonNode* node) {
  if (node->type == JSON_ARRAY) node->type = JSON_EMPTY_ARRAY;
  if (node->type == JSON_OBJECT) node->type = JSON_EMPTY_OBJECT;
  return node;
}

inline uint32_t pathOf(uint32_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)); }

// A value begins at the current depth (a container: type JSON_OBJECT or JSON_ARRAY): *node
// is the node to fill when a path found it, else NULL. Inlined into the one caller that the
// parser's callbacks share.
[[gnu::always_inline]] inline uint32_t matchValue(ItemMatcher& x, const JsonItemReader& items,
                                                  uint32_t type, JsonNode** node) {
  ElementMatch& m = x.match;
  const MatchPlan& plan = x.plan;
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
    m.foundPaths = plan.itself;
    m.member = 0;
    m.inArray = m.nonEmpty = m.named = m.filled = 0;
    m.elementFilled = false;
    if (type == JSON_OBJECT) m.searching[1] = plan.entering;
    for (uint32_t bits = plan.itself; bits; bits &= bits - 1) items.found[pathOf(bits)] = m.element;
    if (container) m.open[1] = plan.itself;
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

// A member name at the current depth: most of the calls while matching, so always inlined.
[[gnu::always_inline]] inline void matchName(ItemMatcher& x, const char16_t* name,
                                             uint64_t units) {
  ElementMatch& m = x.match;
  const MatchPlan& plan = x.plan;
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
      step = guess = findStep(plan, depth, name, units);
  } else {
    step = findStep(plan, depth, name, units);
  }
  if (step) {
    m.named = step->paths & here;
    m.namedStep = step;
  }
}

// The container at the current depth closes; true when it was the element, which is then
// complete.
inline bool matchEnd(ItemMatcher& x, const JsonItemReader& items) {
  ElementMatch& m = x.match;
  const uint32_t depth = m.depth;
  if (depth < matchDepths) {
    for (uint32_t bits = m.open[depth] & ~m.filled; bits; bits &= bits - 1)
      emptied(items.found[pathOf(bits)]);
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
  if (--m.depth != 0) return false;
  if (!m.elementFilled) emptied(m.element);
  return true;
}

// A scalar at the current depth: filled in by fill(node) when a path found it. Below the
// element's members begin(type, &node) starts it as matchValue does; complete() when the
// scalar was the element.
template <class Fill, class Begin, class Complete>
uint32_t matchScalar(ItemMatcher& x, const JsonItemReader& items, uint32_t type, Fill fill,
                     Begin begin, Complete complete) {
  ElementMatch& m = x.match;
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
    JsonNode** found = items.found;
    for (uint32_t bits = taken; bits; bits &= bits - 1) found[pathOf(bits)] = node;
    return 0;
  }
  JsonNode* node = nullptr;
  if (uint32_t rc = begin(type, &node)) return rc;
  if (node)
    if (uint32_t rc = fill(node)) return rc;
  if (m.depth == 0) complete();
  return 0;
}

}  // namespace jsonmatch
