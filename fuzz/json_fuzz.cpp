// JSON replies: any text through the stand-in qkejson into jsonParse, the tree's links checked,
// every node found again by a path written from its place in the tree, and every typed getter
// run on the paths the bridges read. Input: the JSON text, then optional extra paths, each
// after a 0 byte.
#include <cstring>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "fuzz/fuzz_host.h"
#include "rest/chars.h"
#include "rest/json.h"
#include "rest/rest.h"

namespace {

// Parses the input once and then tests the tree from two sides. Walk::visit follows the links
// depth first and builds, beside each node, the path text that should lead to it; runGetters then
// reads the tree by path, using the fixed list, paths the walk collected and those the input
// supplied. The journal and the qkejson extension are made on the first call and shared by all
// inputs. The tree belongs to one input and has to be freed before endInput compares the counts.
HostJournal* journal = nullptr;
QkejsonExtension* qkejson = nullptr;

// Paths the bridges read, and a few that must fail cleanly.
const char16_t* const fixedPaths[] = {
    u"", u"{Items[0]}", u"{Items[1]}{Name}", u"{Items[0]}{Value}", u"{Items[0]}{Timestamp}",
    u"{Items[2999]}{Value{Name}}", u"{Value}", u"{Value{Value}}", u"{Value{Value{Name}}}",
    u"{Value{Value{Errors[0]}}}", u"{Value{Timestamp}}", u"{Value{Good}}", u"{Content{Items[0]}}",
    u"{Content{Errors[0]}}", u"{Content{Message}}", u"{Message}", u"{Errors[0]}", u"{Errors[1]}",
    u"{WebId}", u"{Name}", u"{Id}", u"{PointType}", u"{PointClass}", u"{Good}", u"{Questionable}",
    u"{Substituted}", u"{Annotated}", u"{EndTime}", u"{StartTime}", u"{Links{Next}}",
    u"{GETATTRS{Content{Items[0]}}}", u"{TAGLIST{Content{Items[0]}}}", u"{Status}",
    u"[0]", u"[0]{Name}", u"{Items[]}", u"{Items[-1]}", u"{Items[99999999999]}", u"{Items[ 1 ]}",
    u"{{{", u"}}}", u"[", u"{Items", u"{Items[0", u" ", u"{ Items [0] }"};

// The node's key as a path can say it, or false when it cannot.
bool keyForPath(const JsonNode* n, std::u16string* out) {
  out->clear();
  // A node without a key, such as the root or an array element, passes with an empty name.
  if (!n->key) return n->keyLength == 0;
  for (uint64_t i = 0; i < n->keyLength; ++i) {
    char16_t u = n->key[i];
    // Blanks, control characters, non-ASCII units, braces and brackets are refused, as a path
    // could not carry them as plain name characters.
    if (u <= 0x20 || u >= 0x7F || u == u'{' || u == u'}' || u == u'[' || u == u']') return false;
    out->push_back(u);
  }
  return !out->empty();
}

// A lookup by name is expected to end on the first of equal keys, so in {"a":1,"a":2} the second
// node has no path of its own. The node must have a parent, and the parent must hold children.
bool firstWithKey(const JsonNode* n) {
  for (const JsonNode* s = n->parent->value.child; s && s != n; s = s->next)
    if (s->keyLength == n->keyLength && (n->keyLength == 0 || std::memcmp(s->key, n->key, 2 * n->keyLength) == 0))
      return false;
  return true;
}

// Checks the links of the whole tree but limits the costlier work: at most 4000 nodes are looked
// up by path, since each lookup starts again at the root, and at most 64 paths are kept for
// runGetters.
struct Walk {
  JsonNode* root;
  size_t checked = 0;
  std::vector<std::u16string> paths;  // for the getters

  // reach: a path that ends on n; n's subtree is checked.
  void visit(JsonNode* n, const JsonNode* parent, const std::u16string* reach, int depth) {
    fuzzCheck(n->parent == parent, "parent link");
    fuzzCheck((n->pool != nullptr) == (parent == nullptr), "pool only on the root");
    fuzzCheck(n->type >= JSON_ARRAY && n->type <= JSON_EMPTY_OBJECT, "node type");
    fuzzCheck(!n->key || n->keyLength > 0, "key without length");
    bool container = n->type == JSON_ARRAY || n->type == JSON_OBJECT;
    if (container) fuzzCheck(n->value.child != nullptr, "container without child");
    if (n->type == JSON_EMPTY_ARRAY || n->type == JSON_EMPTY_OBJECT)
      fuzzCheck(n->value.child == nullptr, "empty container with child");
    // An empty string must not arrive as JSON_STRING: a null text or one that starts with a NUL
    // fails here.
    if (n->type == JSON_STRING) fuzzCheck(n->value.text && n->value.text[0], "string without text");
    if (parent && parent->type == JSON_ARRAY) fuzzCheck(n->key == nullptr, "element with key");

    if (reach && checked < 4000) {
      ++checked;
      JsonNode* found = nullptr;
      uint32_t rc = jsonFindNode(root, reach->c_str(), &found);
      if (rc != 0 || found != n) fuzzFail("path does not find its node");
      if (paths.size() < 64) paths.push_back(*reach);
    }
    // Leaves have nothing to loop over. Containers deeper than 64 still have their children's
    // links checked, but pass no path on, so lookups stop there.
    if (!container || depth > 64) {
      for (JsonNode* c = container ? n->value.child : nullptr; c; c = c->next) visit(c, n, nullptr, depth + 1);
      return;
    }
    std::u16string own;
    // A path from here on repeats the container's own name, so that name must be writable and,
    // inside an object, the first of its kind. For {"Items":[{"Name":1}]} the array is reached by
    // "{Items}", its element by "{Items}Items[0]" and the number by "{Items}Items[0]{Name}".
    bool ownOk = reach && keyForPath(n, &own) && (!parent || parent->type != JSON_OBJECT || firstWithKey(n));
    uint64_t index = 0;
    for (JsonNode* c = n->value.child; c; c = c->next, ++index) {
      std::u16string path, key;
      bool ok = ownOk;
      if (ok && n->type == JSON_OBJECT) {
        ok = keyForPath(c, &key) && !key.empty() && firstWithKey(c);
        path = *reach + own + u"{" + key + u"}";
      } else if (ok) {
        std::string digits = std::to_string(index);
        path = *reach + own + u"[" + std::u16string(digits.begin(), digits.end()) + u"]";
        ok = index < 100000;
      }
      // A null reach spreads downwards: once a node cannot be named, nothing below it is looked
      // up, though its links are still checked.
      visit(c, n, ok ? &path : nullptr, depth + 1);
    }
  }
};

// The getters' answers are mostly ignored, because a path may name nothing or a value of another
// type. What counts is that each call returns and leaves memory and live counts in order.
void runGetters(JsonNode* root, const char16_t* path) {
  JsonNode* node = nullptr;
  jsonFindNode(root, path, &node);
  const char16_t* ref = nullptr;
  jsonGetStringRef(root, path, &ref);
  // A copy must stop at max units and keep the units after the buffer.
  for (int64_t max : {0, 1, 7, 63}) {
    // The 80 units leave room behind the largest max, 63. With max 7, units 0 to 7 may be written,
    // the terminator included, and 8 to 79 must still be '#'.
    char16_t buffer[80];
    for (char16_t& u : buffer) u = u'#';
    // Termination is asked for only when the copy succeeds; the units behind max are checked after
    // a failure too.
    if (jsonGetStringCopy(root, path, buffer, max) == 0) {
      int64_t n = 0;
      while (n <= max && buffer[n]) ++n;
      fuzzCheck(n <= max, "string copy not terminated within max");
    }
    for (int64_t i = max + 1; i < 80; ++i) fuzzCheck(buffer[i] == u'#', "string copy wrote past max");
  }
  const uint8_t attributes[40] = {};
  KernelPool* pool = objCall<kernelCreatePool>(kernel, attributes, journal, nullptr);
  char16_t* copy = nullptr;
  jsonGetStringAlloc(pool, root, path, &copy);
  // Destroyed within the same call, because endInput counts the KernelPools still alive.
  objCall<kernelPoolDestroy>(pool);
  int32_t i32 = 0;
  double d = 0;
  uint32_t b = 0;
  jsonGetInt32(root, path, &i32);
  jsonGetDouble(root, path, &d);
  jsonGetBoolean(root, path, &b);
  jsonGetDateTime(root, path, 0, &d);
  jsonGetDateTime(root, path, 1, &d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost& f = fuzzHost([](FuzzHost& h) {
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "fuzz json");
    qkejson = static_cast<QkejsonExtension*>(objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    if (!qkejson) fuzzFail("qkejson did not load");
    parseIsoDateTime(u"2024-03-01T12:00:00Z", 0);  // its extensions stay loaded for the run
    isDigitChar(u'\u0660');  // so does the character-class extension of a path's digits
  });
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t textBytes = end ? static_cast<size_t>(end - data) : size;
  std::u16string text = utf16FromBytes(data, textBytes);
  std::vector<std::u16string> extra;
  // Each round starts on a 0 byte and takes the bytes up to the next one, eight paths at most. A 0
  // as the last byte gives an empty path: from equals size, so memchr is skipped and to - from is
  // 0.
  for (size_t at = textBytes; at < size && extra.size() < 8;) {
    size_t from = at + 1;
    const uint8_t* next = from < size ? static_cast<const uint8_t*>(std::memchr(data + from, 0, size - from)) : nullptr;
    size_t to = next ? static_cast<size_t>(next - data) : size;
    extra.push_back(utf16FromBytes(data + from, to - from));
    at = to;
  }

  JsonNode* root = nullptr;
  uint32_t rc = jsonParse(qkejson, journal, text.data(), text.size(), &root);
  if (rc == 0 && root) {
    Walk walk{root, 0, {}};
    std::u16string top;
    walk.visit(root, nullptr, &top, 0);
    // The walk comes before the getters, so they run on a tree whose links have already been
    // checked.
    for (const char16_t* p : fixedPaths) runGetters(root, p);
    for (const std::u16string& p : walk.paths) runGetters(root, p.c_str());
    for (const std::u16string& p : extra) runGetters(root, p.c_str());
    jsonFree(root);
  } else {
    // A refused text must leave root null, as this branch frees nothing.
    fuzzCheck(root == nullptr, "failed parse touched the document");
  }
  f.endInput();
  return 0;
}
