// The streaming matcher's steps made once per parse or once per container: the plan of the
// reader's paths and the start of a value. The steps made for every name and scalar are
// inline in jsonmatch.h.
#include "rest/jsonmatch.h"

namespace jsonmatch {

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

const StepName* findStep(const MatchPlan& plan, uint32_t depth, const char16_t* name,
                         uint64_t units) {
  for (uint32_t k = plan.byLength[depth][lengthSlot(units)]; k; k = plan.names[k - 1].sameLength) {
    const StepName& step = plan.names[k - 1];
    if (sameName(step.name, step.length, name, units)) return &step;
  }
  return nullptr;
}

uint32_t matchValue(ElementMatch& m, const MatchPlan& plan, const JsonItemReader& items,
                    uint32_t type, JsonNode** node) {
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

}  // namespace jsonmatch
