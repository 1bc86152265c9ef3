// Path look-ups in a JSON tree: the path texts read step by step, compiled paths for a
// look-up repeated over many nodes, jsonFindNode and the typed getters.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/engine.h"
#include "host/status.h"
#include "rest/chars.h"
#include "rest/json.h"
#include "rest/jsonnode.h"
#include "rest/rest.h"

namespace {

using jsontree::arrayOf;
using jsontree::convertAscii;
using jsontree::JsonArrayNode;

double missingValue() { return std::bit_cast<double>(hostMissingBits); }

// Paths are ASCII nearly always: these answer ASCII units as isSpaceChar and isDigitChar do
// (the blanks U+0009 to U+000D and U+0020, the digits 0 to 9) without their table searches.
bool isBlank(char16_t unit) {
  return unit < 0x80 ? unit == u' ' || (unit >= 0x09 && unit <= 0x0D) : isSpaceChar(unit) != 0;
}
bool isDigit(char16_t unit) {
  return unit < 0x80 ? unit >= u'0' && unit <= u'9' : isDigitChar(unit) != 0;
}

// NUL is not a delimiter, so loops that run up to one must test for the end of the path
// themselves.
bool isDelimiter(char16_t unit) {
  return unit == u'{' || unit == u'}' || unit == u'[' || unit == u']' || isBlank(unit);
}

size_t skipBlanks(const char16_t* path, size_t i) {
  while (path[i] && isBlank(path[i])) ++i;
  return i;
}

// From node on along next: the first node with this key and, when type is not 0, this type.
JsonNode* findSibling(JsonNode* node, const char16_t* name, uint64_t length, uint32_t type) {
  // A sibling with the right key but another type is passed over, so a later duplicate of the name
  // can still match. With length 0 the key is never read, and only nodes without a key match.
  for (; node; node = node->next) {
    if (node->keyLength != length) continue;
    if (length && (node->key[0] != name[0] || std::memcmp(node->key, name, length * 2) != 0))
      continue;
    if (type && node->type != type) continue;
    return node;
  }
  return nullptr;
}

// The array must be the node of a JsonArrayNode, since the index is read through a cast. Without
// the index the elements are walked from the head; either way an n past the end gives NULL.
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
  // Only the absence of the language object leads to the ASCII reading; other failures stand. That
  // reading refuses 3000000000, which does not fit int32_t, so it becomes a bad path.
  if (rc == statusNoNlsObject) rc = convertAscii(digits, count, &value);
  if (rc != 0 || value < 0) return jsonStatusBadPath;
  *index = static_cast<uint64_t>(value);
  return 0;
}

// One step of a path: an empty name with '{' enters the node itself ("{Items[0]}" from the
// root), a name finds that member among the siblings, '{' then enters it and '[' takes an
// element of it. A bad index is reported only once the name is found, as a lookup reads it.
enum StepParse { stepMade, stepsEnd, stepBad };

// Reads one step from *at and moves *at past it only when a step is made. "{Items[0]}" gives an
// unnamed object step (*at 1), then Items with index 0 (*at 9); the third call skips the '}' and
// returns stepsEnd. The step's name points into the path and is not copied.
StepParse parseStep(const char16_t* path, size_t* at, JsonPathStep* step) {
  size_t i = *at;
  for (;;) {
    if (!path[i]) return stepsEnd;
    i = skipBlanks(path, i);
    // The path may end only directly after a step or a closing bracket: in "{A} " the trailing
    // blank turns the end into a bad path.
    if (!path[i]) return stepBad;
    const size_t nameStart = i;
    while (path[i] && !isDelimiter(path[i])) ++i;
    // A name must be followed by a delimiter, so "{A" and a bare "A" are bad paths.
    if (!path[i]) return stepBad;
    const uint64_t nameLength = i - nameStart;
    const char16_t delimiter = path[i];
    // Closing brackets select nothing and are passed over without being paired with their openers.
    if (nameLength == 0 && (delimiter == u'}' || delimiter == u']')) {
      ++i;
      continue;
    }
    *step = JsonPathStep{path + nameStart, nameLength, 0, 0, 0};
    // Any other delimiter stays unread for the next call, and the step keeps type 0, which matches
    // a value of any type.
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
      // "[1x]" still makes a step: returning stepBad here would report a bad path even where the
      // name is not present. The callers stop at this step because of its indexStatus.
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

// *current is where the search along next starts. After '{' it is the first member of the object
// entered, possibly NULL, which the next step reports as not present; after a plain name or an
// index it is the selected node itself.
uint32_t applyStep(const JsonPathStep& step, JsonNode** current) {
  JsonNode* match = findSibling(*current, step.name, step.length, step.type);
  if (!match) return jsonStatusNotPresent;
  if (step.type == JSON_OBJECT) {
    *current = match->value.child;
  } else if (step.type == JSON_ARRAY) {
    // Checked after the match, so a missing name takes precedence over a bad index.
    if (step.indexStatus) return step.indexStatus;
    *current = elementAt(match, step.index);
    if (!*current) return jsonStatusNotPresent;
  } else {
    *current = match;
  }
  return 0;
}

// An empty path yields from itself, even NULL, with status 0. Otherwise *found is set only after
// the last step succeeds, so an error leaves it NULL.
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
  // The walk can succeed with NULL, when the path ends in '{' and the object entered has no child.
  return *node ? 0 : jsonStatusNotPresent;
}

}  // namespace

uint32_t jsonFindNode(JsonNode* from, const char16_t* path, JsonNode** node) {
  if (!node) return jsonStatusBadPath;
  return walk(from, path, node);
}

// The compiled path keeps pointers into the text, for itself and for its step names, so the text
// must outlive it and stay unchanged.
void jsonCompilePath(const char16_t* path, JsonCompiledPath* compiled) {
  *compiled = JsonCompiledPath{};
  compiled->text = path;
  if (!path || !*path) return;
  size_t i = 0;
  JsonPathStep step;
  for (;;) {
    const StepParse parsed = parseStep(path, &i, &step);
    if (parsed == stepsEnd) break;
    // The error is stored, not returned, because a walk would first apply the steps before it and
    // might report one of those as not present.
    if (parsed == stepBad) {
      compiled->tailStatus = jsonStatusBadPath;
      break;
    }
    // Tested only once a further step has been read, so a path of exactly jsonCompiledSteps steps
    // still fits. A longer one drops its steps and is read from its text at each look-up.
    if (compiled->count == jsonCompiledSteps) {
      compiled->count = 0;
      compiled->walkText = 1;
      return;
    }
    compiled->steps[compiled->count++] = step;
    // A look-up fails at this step whether or not the name is found, so later steps could not be
    // reached.
    if (step.indexStatus) break;
  }
}

// Gives the same node and status as walk on the text, without parsing it again.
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
  // Comes after the steps so that errors appear in the order walk meets them.
  if (compiled->tailStatus) return compiled->tailStatus;
  *node = current;
  return 0;
}

// The text returned is the tree's own and is valid only as long as the node. A JSON null succeeds
// with NULL, so callers must test the pointer as well as the status.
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

// max does not count the closing NUL, so the buffer needs max + 1 units. On an error the buffer is
// left as it was.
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
  // With max 3, "abcdef" is cut to "abc" and the NUL goes to buffer[3]; a negative max leaves just
  // the NUL.
  if (n > max) n = max < 0 ? 0 : max;
  std::memcpy(buffer, node->value.text, static_cast<size_t>(n) * 2);
  buffer[n] = 0;
  return 0;
}

// The copy is allocated in the caller's pool, apart from the tree. A JSON null becomes an empty
// text here, where jsonGetStringRef gives NULL.
uint32_t jsonGetStringAlloc(KernelPool* pool, JsonNode* from, const char16_t* path,
                            char16_t** text) {
  if (!text || !pool) return jsonStatusBadPath;
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type != JSON_NULL && node->type != JSON_STRING) return jsonStatusBadPath;
  const char16_t* source = node->type == JSON_STRING ? node->value.text : u"";
  const int64_t n = wideLength(source);
  // Size in bytes: two for each unit and two for the NUL.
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
  // An integer keeps its low 32 bits and does not saturate as a double does: 4294967297 reads as
  // 1.
  if (node->type == JSON_INTEGER) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(node->value.integer));
    return 0;
  }
  if (node->type != JSON_DOUBLE) return jsonStatusBadPath;
  // Out of range a double has no int32_t: it saturates rather than being undefined.
  const double rounded = node->value.number + 0.5;
  // NaN is tested first because it fails both range comparisons and would reach the cast. The
  // lower bound is one below the minimum since the cast truncates: -2147483648.5 still converts.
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

// Integers beyond 2^53 may be rounded to a neighbouring double. A JSON null is a bad path here,
// unlike in the string getters.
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

// The missing value is stored before the look-up, so errors and a JSON null leave it in *value;
// for the null the status is 0.
uint32_t jsonGetDateTime(JsonNode* from, const char16_t* path, uint32_t wantUtc, double* value) {
  if (!value) return jsonStatusBadPath;
  *value = missingValue();
  JsonNode* node = nullptr;
  if (uint32_t rc = findValue(from, path, &node)) return rc;
  if (node->type == JSON_NULL) return 0;
  if (node->type != JSON_STRING) return jsonStatusBadPath;
  static constexpr char16_t endTimePath[] = u"{EndTime}";
  const char16_t* text = node->value.text;
  // The whole path text is compared, ignoring case, so an open end time reads as missing only when
  // asked for by exactly this path; other spellings that reach the same member go on to the
  // parser.
  if (equalTextIgnoringCase(path, wideLength(path), endTimePath, wideLength(endTimePath)) &&
      isOpenEndTime(text, wideLength(text)))
    return 0;
  *value = parseIsoDateTime(text, wantUtc);
  return 0;
}
