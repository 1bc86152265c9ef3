// The streaming matcher's steps made once per parse: whether a path can be matched, and the
// plan of the reader's paths. The steps made for every value are inline in jsonmatch.h.
#include "rest/jsonmatch.h"

namespace jsonmatch {

bool matchable(const JsonCompiledPath& path) {
  if (path.walkText || path.tailStatus) return false;
  if (path.count == 0) return true;
  // "{Items[0]}" compiles to two steps, an unnamed entry and Items with index 0, and passes. A
  // lone "{" has only the entry and names no member to match.
  if (path.count < 2 || path.steps[0].length != 0 || path.steps[0].type != JSON_OBJECT)
    return false;
  for (uint32_t i = 1; i < path.count; ++i) {
    const JsonPathStep& step = path.steps[i];
    // A later unnamed step, as in "{A[0]{B}}", would enter the array's element, which the matcher
    // has no depth for.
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
      // Links hold 1 + a place, so the zeroed plan reads as empty lists. The walk stops at this
      // name's link or at the 0 where a new one is appended.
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
      // "{A}" as path 0 and "{A{B}}" as path 1 share the name A: paths is 3, lastAny 1,
      // enterObject 2.
      if (depth + 1 == path.count && step.type == 0)
        named.lastAny |= bit;
      else if (step.type == JSON_OBJECT)
        named.enterObject |= bit;
      else if (step.type == JSON_ARRAY)
        named.enterArray |= bit;
    }
  }
}

}  // namespace jsonmatch
