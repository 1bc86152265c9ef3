// The option syntax hook: name, "=", an optional sign, a value by its token type, and for one
// named option a parenthesised clause rebuilt from its tokens.
#include "support/optparse.h"

#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/decode.h"
#include "support/options.h"

const char* const secretOptionNames[] = {"PASSWORD", "PASS", "PWD", nullptr};

namespace {

constexpr int32_t poolBlockSize = 1024;
constexpr uint32_t poolFlags = 0x8002;

double missingValue() {
  double value;
  std::memcpy(&value, &hostMissingBits, sizeof value);
  return value;
}

bool isNumberToken(int16_t type) {
  return type == tokenNumber4 || type == tokenNumber5 || (type >= tokenNumber8 && type <= tokenNumber11);
}

bool isSingle(const HostToken* token, char c) {
  return token && token->length == 1 && token->text && token->text[0] == c;
}


char* copyText(HostPool* pool, const char* text, size_t length) {
  auto* copy = static_cast<char*>(objCall<poolAlloc>(pool, length + 1, poolZeroFill));
  if (copy && length) std::memcpy(copy, text, length);
  return copy;
}

// The unquoted text of a quoted token, *length its bytes; it is never longer than the token as
// written.
char* unquotedText(HostPool* pool, HostToken* token, size_t* length) {
  auto* buffer = static_cast<char*>(objCall<poolAlloc>(pool, size_t{token->length} + 1, poolZeroFill));
  if (!buffer) return nullptr;
  int32_t n = hostCall<hostTokenText>(token, buffer, 3);
  if (n < 0) n = 0;
  if (n > token->length) n = token->length;
  buffer[n] = 0;
  *length = static_cast<size_t>(n);
  return buffer;
}

// A NUL inside a value the host measured would end it there: the rest of it would be lost and
// the cut value name another object.
bool holdsNul(const char* text, size_t length) { return text && std::memchr(text, 0, length); }

// The value, "(" and then every token as written with a blank after it, up to the ")" that
// closes the first "(". Quoted tokens keep their quotes, so the clause reads as it was given.
class Clause {
 public:
  explicit Clause(char* area) : area_(area) {}
  bool append(const char* text, size_t length) {
    if (length >= optionClauseBytes - used_) return false;
    std::memcpy(area_ + used_, text, length);
    used_ += length;
    area_[used_] = 0;
    return true;
  }
  size_t length() const { return used_; }

 private:
  char* area_;
  size_t used_ = 0;
};

StatusCode continueWithClause(void* optionText, OptionNode* node, HostToken* open,
                              uint32_t* count) {
  auto* area = static_cast<char*>(objCall<poolAlloc>(node->pool, optionClauseBytes, poolZeroFill));
  if (!area) return statusOutOfMemory;
  Clause clause(area);
  const char* value = node->text ? node->text : "";
  bool fits = clause.append(value, std::strlen(value)) && clause.append("(", 1);
  ++*count;
  int32_t depth = 1;
  for (HostToken* token = hostCall<hostTokenNext>(optionText, open, 0); fits && token && depth > 0;
       token = hostCall<hostTokenNext>(optionText, token, 0)) {
    ++*count;
    if (isSingle(token, '(')) ++depth;
    if (isSingle(token, ')')) --depth;
    if (holdsNul(token->text, token->length)) {
      setMessageArgs({textArg(node->name)});
      return statusOptionHoldsNul;
    }
    fits = clause.append(token->text, token->length) && clause.append(" ", 1);
  }
  if (!fits) {
    // A cut clause would select other rows than the user asked for: refuse it.
    const int32_t longest = static_cast<int32_t>(optionClauseBytes - 1);
    setMessageArgs({textArg(node->name), intArg(longest)});
    return statusOptionTooLong;
  }
  node->text = area;
  return statusOk;
}

// The tail of the list this parser grew last, so that a long statement appends in constant
// time. It is used only while the host hands back that same list; any other list is walked.
struct ListTail {
  OptionNode* head = nullptr;
  HostPool* pool = nullptr;
  OptionNode* tail = nullptr;
};
ListTail lastList;

OptionNode* knownTail(OptionNode* head) {
  if (head && head == lastList.head && head->pool == lastList.pool && lastList.tail &&
      !lastList.tail->next)
    return lastList.tail;
  return nullptr;
}

OptionNode* walkToTail(OptionNode* head) {
  while (head && head->next) head = head->next;
  return head;
}

// Appends node at the list's tail.
void append(OptionNode** head, OptionNode* node) {
  OptionNode* tail = knownTail(*head);
  if (!tail) tail = walkToTail(*head);
  (tail ? tail->next : *head) = node;
  lastList = {*head, (*head)->pool, node};
}

HostPool* listPool(OptionNode* head) {
  OptionNode* tail = knownTail(head);
  if (!tail) tail = walkToTail(head);
  return tail ? tail->pool : nullptr;
}

// A node named by the token, appended to the list: from the list's pool, or from a pool of
// its own when the list has none yet.
StatusCode appendOptionNode(OptionNode** listHead, const HostToken* nameToken,
                            OptionNode** added) {
  HostPool* pool = listPool(*listHead);
  bool freshPool = pool == nullptr;
  if (freshPool) {
    pool = hostCall<hostPoolCreate>(0, poolBlockSize, poolFlags);
    if (!pool) {
      hostCall<hostIssueStatus>(0, statusNoPoolMemory);
      return statusOutOfMemory;
    }
  }
  auto* node = static_cast<OptionNode*>(objCall<poolAlloc>(pool, sizeof(OptionNode), poolZeroFill));
  char* name = node ? copyText(pool, nameToken->text, nameToken->length) : nullptr;
  if (!name) {
    // A pool that no node holds would be lost to everyone.
    if (freshPool) hostCall<hostPoolDelete>(pool);
    return statusOutOfMemory;
  }
  node->pool = pool;
  node->name = name;
  node->number = missingValue();
  append(listHead, node);
  *added = node;
  return statusOk;
}

// The value token into node: a number (negated after a '-') or a text, unquoted. A text
// that holds a NUL is refused.
StatusCode takeOptionValue(OptionNode* node, HostToken* token, bool negative) {
  if (isNumberToken(token->type)) {
    double number = node->number;
    if (hostCall<hostTokenNumber>(token, &number, token->type) == statusOk)
      node->number = negative ? -number : number;
    return statusOk;
  }
  size_t length = token->length;
  node->text = token->type == tokenQuoted ? unquotedText(node->pool, token, &length)
                                          : copyText(node->pool, token->text, token->length);
  if (!node->text) return statusOutOfMemory;
  if (holdsNul(node->text, length)) {
    // Wiped whole here: the release would wipe a secret only up to its NUL.
    wipeSecret(node->text, length);
    node->text = nullptr;
    setMessageArgs({textArg(node->name)});
    return statusOptionHoldsNul;
  }
  return statusOk;
}

}  // namespace

StatusCode parseOptionText(void* optionText, uint32_t* tokensUsed, OptionNode** listHead,
                           const char* clauseOption) {
  if (tokensUsed) *tokensUsed = 0;
  if (!optionText || !listHead) return statusOk;
  HostToken* nameToken = hostCall<hostTokenFirst>(optionText);
  if (!nameToken) return statusOk;
  OptionNode* node = nullptr;
  if (StatusCode rc = appendOptionNode(listHead, nameToken, &node)) return rc;

  uint32_t count = 1;
  HostToken* token = hostCall<hostTokenNext>(optionText, nameToken, 0);
  if (!isSingle(token, '=')) {
    *tokensUsed = count;
    return statusOk;
  }
  ++count;
  token = hostCall<hostTokenNext>(optionText, token, 0);
  bool negative = false;
  if (isSingle(token, '+') || isSingle(token, '-')) {
    negative = token->text[0] == '-';
    ++count;
    token = hostCall<hostTokenNext>(optionText, token, 0);
  }
  if (!token) {
    *tokensUsed = count;
    return statusOk;
  }
  ++count;
  if (StatusCode rc = takeOptionValue(node, token, negative)) {
    *tokensUsed = count;
    return rc;
  }

  StatusCode rc = statusOk;
  HostToken* after = hostCall<hostTokenNext>(optionText, token, 0);
  if (isSingle(after, '(') && namesEqual(node->name, clauseOption))
    rc = continueWithClause(optionText, node, after, &count);
  *tokensUsed = count;
  return rc;
}

void releaseOptionList(OptionNode* list, const char* const* secretNames) {
  if (!list) return;
  if (list == lastList.head) lastList = {};
  for (OptionNode* node = list; node; node = node->next) {
    if (!node->text) continue;
    for (const char* const* secret = secretNames; secret && *secret; ++secret)
      if (namesEqual(node->name, *secret)) wipeSecret(node->text, std::strlen(node->text));
  }
  hostCall<hostPoolDelete>(list->pool);
}
