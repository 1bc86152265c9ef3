// The JSON document tree: trees built by driving the callbacks directly and by real texts
// through the stand-in qkejson, parse failures and what they leave behind, path lookups with
// their statuses, and every typed getter on every node type.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "frame/hostcall.h"
#include "host/engine.h"
#include "rest/chars.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "tests/common/host_fixture.h"

namespace {

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string escapedText(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    if (*text >= 0x20 && *text < 0x7F) {
      out += static_cast<char>(*text);
    } else {
      // Backslash, u, four digits and the NUL take seven bytes; a char16_t cannot need more than
      // four hex digits.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(*text));
      out += hex;
    }
  }
  return out;
}

// The bits are compared, not the numbers, so the check works for every pattern, including a NaN,
// which is unequal to itself as a double.
bool isMissing(double value) { return std::bit_cast<uint64_t>(value) == hostMissingBits; }

// The tree as compact text, written without the code under test: members as key:value (an
// empty or absent key as _), 2.5d for a double, [] and {} for the empty container types. It
// also checks every link: parent, the root's pool and nothing else carrying one.
std::string describe(const JsonNode* node, const JsonNode* parent, std::string* fault) {
  // A caller describing an inner node passes node->parent here, which makes this check hold
  // trivially for that node; the links of its descendants are still tested.
  if (node->parent != parent) *fault += "bad parent; ";
  // The two conditions must be opposites: a node without a parent has to carry a pool and a node
  // with one must not. jsonFree depends on this to tell a root from the rest.
  if ((node->pool != nullptr) != (parent == nullptr)) *fault += "pool on a non-root; ";
  std::string out;
  auto children = [&](char open, char close, bool named) {
    out += open;
    for (const JsonNode* c = node->value.child; c; c = c->next) {
      if (c != node->value.child) out += ',';
      // A null key is what prints as _, so an expected tree with _ also demands that an empty name
      // was stored as a null pointer. A non-null empty key would print nothing before the colon
      // and fail the comparison.
      if (named) out += (c->key ? escapedText(c->key) : "_") + ":";
      out += describe(c, node, fault);
    }
    out += close;
  };
  switch (node->type) {
    case JSON_ARRAY: children('[', ']', false); break;
    case JSON_OBJECT: children('{', '}', true); break;
    case JSON_NULL: out = "null"; break;
    case JSON_BOOLEAN: out = node->value.boolean ? "true" : "false"; break;
    case JSON_STRING: out = "\"" + escapedText(node->value.text) + "\""; break;
    case JSON_INTEGER: out = std::to_string(node->value.integer); break;
    // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
    // 0.10000000000000001. The trailing d separates a double from an integer of the same value:
    // 1e2 gives 100d where 100 gives 100.
    case JSON_DOUBLE: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17gd", node->value.number);
      out = text;
      break;
    }
    // The empty types must not point at children. A leftover child pointer prints as [?] or {?},
    // which matches no expected tree.
    case JSON_EMPTY_ARRAY: out = node->value.child ? "[?]" : "[]"; break;
    case JSON_EMPTY_OBJECT: out = node->value.child ? "{?}" : "{}"; break;
    default: out = "?" + std::to_string(node->type);
  }
  // keyLength counts UTF-16 units without the NUL. It is checked just for nodes that have a key,
  // so a keyless node's length goes untested.
  if (node->key && std::char_traits<char16_t>::length(node->key) != node->keyLength)
    *fault += "keyLength; ";
  return out;
}

// Faults are appended to the tree text, so one EXPECT_EQ against the expected tree checks both the
// content and the links. A null root gives "(none)" and is not dereferenced.
std::string describe(const JsonNode* root) {
  if (!root) return "(none)";
  std::string fault;
  std::string text = describe(root, nullptr, &fault);
  return fault.empty() ? text : text + " FAULT " + fault;
}

// Gives each test a journal, a loaded qkejson and a pool count to compare against. Documents in
// the documents list belong to the fixture and are freed in TearDown; a test that calls jsonFree
// itself must keep its document out of that list, or it would be freed twice.
class JsonTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dateExtensionCacheReset();  // the time extensions of an earlier host are gone
    const uint8_t attributes[64] = {};
    journal = objCall<kernelCreateJournal>(kernel, attributes, 0, "json test");
    qkejson = static_cast<QkejsonExtension*>(
        objCall<kernelLoadExtension>(kernel, qkejsonName, 7, journal));
    ASSERT_NE(qkejson, nullptr);
    // Counted after the journal and the extension exist, so pools they may hold belong to the
    // baseline and a later difference comes from the test.
    basePools = host.liveKernelPools();
  }
  void TearDown() override {
    // Documents go first, because each one holds a pool and the count below must be back at the
    // baseline.
    for (JsonNode* d : documents) jsonFree(d);
    EXPECT_EQ(host.liveKernelPools(), basePools) << "a document pool outlived its test";
    // The extension was loaded with the journal, so it is destroyed before it.
    objCall<qkejsonDestroy>(qkejson);
    objCall<journalDestroy>(journal);
    // Read after the destroy calls, so violations recorded during the teardown itself also fail
    // the test.
    for (const std::string& v : host.violations()) ADD_FAILURE() << v;
    dateExtensionCacheReset();
  }

  // The length handed on is in UTF-16 units, not bytes. The caller owns the resulting document and
  // has to free it or add it to documents.
  uint32_t parse(const std::u16string& text, JsonNode** document) {
    return jsonParse(qkejson, journal, text.data(), text.size(), document);
  }
  // A document that the fixture frees.
  JsonNode* parsed(const std::string& text) {
    // Starts as null, so after a failed parse the caller gets null and the failure is reported
    // against the text. Tests that go on to dereference the root therefore check it first.
    JsonNode* document = nullptr;
    EXPECT_EQ(parse(widen(text), &document), 0u) << text;
    if (document) documents.push_back(document);
    return document;
  }
  // The fixture does not track this pool. The test must destroy it, or hand it to a parse context
  // and free the finished root, which takes the pool with it; otherwise the count in TearDown is
  // off by one.
  KernelPool* newPool() {
    const uint8_t attributes[40] = {};
    return objCall<kernelCreatePool>(kernel, attributes, journal, nullptr);
  }

  HostJournal* journal = nullptr;
  QkejsonExtension* qkejson = nullptr;
  std::vector<JsonNode*> documents;
  size_t basePools = 0;
};

// ---- trees driven through the callbacks ---------------------------------------------------

struct Event {
  char kind;         // [ ] { } n(ull) b(oolean) i(nteger) d(ouble) s(tring) k(ey)
  std::u16string text;
  uint8_t flag = 0;  // the boolean's argument
};
// The builders let a case read like the text it represents. Numbers are kept as text, because
// converting them is the work of the callback being tested.
Event key(std::u16string name) { return {'k', std::move(name)}; }
Event str(std::u16string text) { return {'s', std::move(text)}; }
Event integer(std::u16string text) { return {'i', std::move(text)}; }
Event dbl(std::u16string text) { return {'d', std::move(text)}; }
Event boolean(uint8_t value) { return {'b', u"", value}; }
const Event openArray{'[', u""}, closeArray{']', u""}, openObject{'{', u""},
    closeObject{'}', u""}, null{'n', u""};

// Plays the part of the parser: it sends the events in order and stops at the first non-zero
// status, so events after a failure do not reach the callbacks.
uint32_t drive(JsonParseContext* c, const std::vector<Event>& events) {
  const JsonParseCallbacks& cb = c->callbacks;
  for (const Event& e : events) {
    // The callbacks take lengths in bytes, two per unit: "12x" is passed as 6.
    const uint64_t bytes = e.text.size() * 2;
    uint32_t rc = 0;
    switch (e.kind) {
      case '[': rc = cb.beginArray(c); break;
      case ']': rc = cb.endArray(c); break;
      case '{': rc = cb.beginObject(c); break;
      case '}': rc = cb.endObject(c); break;
      case 'n': rc = cb.null(c); break;
      case 'b': rc = cb.boolean(c, e.flag); break;
      // The flag, not the text, decides the node type: with jsonIsInteger the text becomes an
      // integer, with 0 a double.
      case 'i': rc = cb.number(c, e.text.data(), bytes, jsonIsInteger); break;
      case 'd': rc = cb.number(c, e.text.data(), bytes, 0); break;
      case 's': rc = cb.string(c, e.text.data(), bytes, 0); break;
      // Names arrive through the same callback as string values; jsonTextIsName is what makes this
      // one wait for a value.
      case 'k': rc = cb.string(c, e.text.data(), bytes, jsonTextIsName); break;
    }
    if (rc) return rc;
  }
  return 0;
}

// One sequence of events and the text describe() must give for the tree they build.
struct CallbackCase {
  const char* name;
  std::vector<Event> events;
  const char* tree;
};

TEST_F(JsonTest, CallbacksBuildTheTree) {
  // A name that gets no value becomes a null member when the next name or the end of the object
  // arrives: a, b, 1 gives {a:null,b:1}. An empty name counts as waiting too, so it yields _:null.
  // End events with nothing open are ignored and succeed, after which a scalar can still become
  // the root. Containers that close without children change to the empty types.
  const CallbackCase cases[] = {
      {"members of each type",
       {openObject, key(u"a"), integer(u"1"), key(u"b"), dbl(u"2.5"), key(u"c"), str(u"x"),
        key(u"d"), null, key(u"e"), boolean(1), key(u"f"), boolean(0), closeObject},
       "{a:1,b:2.5d,c:\"x\",d:null,e:true,f:false}"},
      {"any non-zero boolean is true", {openArray, boolean(2), boolean(255), closeArray},
       "[true,true]"},
      {"empty string value is null", {openArray, str(u""), str(u"y"), closeArray}, "[null,\"y\"]"},
      {"empty containers turn into their empty types",
       {openObject, key(u"a"), openArray, closeArray, key(u"o"), openObject, closeObject,
        closeObject},
       "{a:[],o:{}}"},
      {"empty containers inside an array",
       {openArray, openArray, closeArray, openObject, closeObject, openArray, integer(u"1"),
        closeArray, closeArray},
       "[[],{},[1]]"},
      {"deep nesting closes back to each parent",
       {openArray, openArray, openArray, integer(u"1"), closeArray, integer(u"2"), closeArray,
        integer(u"3"), closeArray},
       "[[[1],2],3]"},
      {"name with no value before the next name",
       {openObject, key(u"a"), key(u"b"), integer(u"1"), closeObject}, "{a:null,b:1}"},
      {"name with no value before the end",
       {openObject, key(u"a"), integer(u"1"), key(u"b"), closeObject, }, "{a:1,b:null}"},
      {"only a name", {openObject, key(u"a"), closeObject}, "{a:null}"},
      {"empty name waiting for a value", {openObject, key(u""), key(u"b"), str(u"x"), closeObject},
       "{_:null,b:\"x\"}"},
      {"empty name with a value is keyless", {openObject, key(u""), integer(u"5"), closeObject},
       "{_:5}"},
      {"scalar root", {str(u"alone")}, "\"alone\""},
      {"end without anything open", {closeArray, closeObject, integer(u"4")}, "4"},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    KernelPool* pool = newPool();
    JsonParseContext context;
    jsonInitParseContext(&context, pool);
    ASSERT_EQ(drive(&context, c.events), 0u);
    ASSERT_NE(context.root, nullptr);
    // The root takes over the pool given to the context, which is why freeing the root at the end
    // of the round is enough.
    EXPECT_EQ(context.root->pool, pool);
    EXPECT_EQ(describe(context.root), c.tree);
    // Each name must have been used up by a member by now; a flag left set would attach a stale
    // name to a later value.
    EXPECT_EQ(context.keyPending, 0u);
    jsonFree(context.root);
  }
}

// The converter's status comes back from the callback unchanged. Trailing characters spoil a
// number ("12x"), and so does an empty text. The second call reuses the same context with the
// array still open, and the pool is destroyed directly because no finished document is taken over.
TEST_F(JsonTest, CallbackNumberConversionFailureIsTheAnswer) {
  KernelPool* pool = newPool();
  JsonParseContext context;
  jsonInitParseContext(&context, pool);
  EXPECT_EQ(drive(&context, {openArray, integer(u"12x")}), statusNotANumber);
  EXPECT_EQ(drive(&context, {dbl(u"")}), statusNotANumber);
  objCall<kernelPoolDestroy>(pool);
}

// ---- trees of real texts ------------------------------------------------------------------

struct TextCase {
  const char* text;
  const char* tree;
};

// Takes the parse as a function so that one table serves hosts with and without the
// national-language object; both must give exactly the same trees.
void expectTrees(const std::function<JsonNode*(const std::string&)>& parse) {
  // The number row covers the integer limits: 9223372036854775807 stays an integer, while one more
  // does not fit 64 bits and becomes a double. 1e2 is a double in spite of its whole value, and -0
  // is the integer 0. Repeated names are all kept in text order, an empty string value becomes
  // null, and a surrogate pair stays two units.
  const TextCase cases[] = {
      {R"({"a":1,"b":2.5,"c":"x","d":null,"e":true,"f":false})",
       "{a:1,b:2.5d,c:\"x\",d:null,e:true,f:false}"},
      {R"({"Links":{},"Items":[]})", "{Links:{},Items:[]}"},
      {R"({"s":"","n":null})", "{s:null,n:null}"},
      {"[[1,[2,[]]],{},[[[]]]]", "[[1,[2,[]]],{},[[[]]]]"},
      {R"({"":{"":1}})", "{_:{_:1}}"},
      {R"({"a":1,"a":2})", "{a:1,a:2}"},
      {"[9223372036854775807,-9223372036854775808,9223372036854775808,1e2,-0,0.1]",
       "[9223372036854775807,-9223372036854775808,9.2233720368547758e+18d,100d,0,"
       "0.10000000000000001d]"},
      {R"(["a\u00e9\n\"\\", "\ud83d\ude00"])", "[\"a\\u00e9\\u000a\"\\\",\"\\ud83d\\ude00\"]"},
      {" \r\n\t[ 1 ,\n 2 ] ", "[1,2]"},
      {"\"root\"", "\"root\""},
      {"17", "17"},
      {"null", "null"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(parse(c.text)), c.tree);
  }
}

TEST_F(JsonTest, TextsBuildTheTree) {
  expectTrees([this](const std::string& text) { return parsed(text); });
}

// Without the national-language object there is no number converter: numbers and array
// indexes are still read.
TEST_F(JsonTest, TextsWithoutNationalLanguageObject) {
  host.setNls(false);
  expectTrees([this](const std::string& text) { return parsed(text); });
  int32_t value = 0;
  // The index is zero-based, so [ 2 ] picks 7, the third element. The blanks inside the brackets
  // make the lookup exercise both blank skipping and digit reading without the converter.
  EXPECT_EQ(jsonGetInt32(parsed(R"({"a":[5,6,7]})"), u"{a[ 2 ]}", &value), 0u);
  EXPECT_EQ(value, 7);
  host.setNls(true);
}

TEST_F(JsonTest, BlankTextIsNoDocumentAndLeavesNoPool) {
  for (const std::u16string& text : {std::u16string(u""), std::u16string(u" \n\t ")}) {
    // Starts as a non-null pointer to prove that a blank text writes null to the output. That
    // differs from a failed parse, which leaves the output alone.
    JsonNode* document = reinterpret_cast<JsonNode*>(0x1);
    EXPECT_EQ(parse(text, &document), 0u);
    EXPECT_EQ(document, nullptr);
    // The pool must already be gone when the call returns: with no root, the caller has nothing to
    // free it through.
    EXPECT_EQ(host.liveKernelPools(), basePools);
  }
  JsonNode* document = reinterpret_cast<JsonNode*>(0x1);
  EXPECT_EQ(jsonParse(qkejson, journal, nullptr, 0, &document), 0u);
  EXPECT_EQ(document, nullptr);
}

TEST_F(JsonTest, FailedParseLeavesNothingAndTraces) {
  // Lines and columns count from 1 and name the unit at which the parser gave up. In the first
  // text the second line is blank, quote, a, quote, colon, blank, brace, so the brace is column 7.
  // An unexpected end is reported one past the last unit: "[1,2" has four units and gives column
  // 5.
  struct Bad {
    const char* text;
    long long line, column;
  };
  const Bad cases[] = {
      {"{\n \"a\": }", 2, 7},
      {"[1,2", 1, 5},
      {"[1] [2]", 1, 5},
      {"{\"a\" 1}", 1, 6},
  };
  host.setTrace(true, false);
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    // Recordings pile up across cases; clearing them makes the check for exactly one trace line
    // apply to this parse alone.
    host.clearRecordings();
    JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1);
    JsonNode* document = sentinel;
    EXPECT_EQ(parse(widen(c.text), &document), jsonStatusSyntax);
    // On failure the output pointer keeps what the caller had in it, so callers must go by the
    // status and not by the pointer.
    EXPECT_EQ(document, sentinel);
    EXPECT_EQ(host.liveKernelPools(), basePools);
    char line[160];
    std::snprintf(line, sizeof line,
                  "jsonParse: parser failed to parse JSON, status=0x%x, line %lld, column %lld",
                  jsonStatusSyntax, c.line, c.column);
    ASSERT_EQ(host.traceLines().size(), 1u);
    EXPECT_EQ(host.traceLines()[0], line);
  }
  host.setTrace(false, false);
  // The line of the last case is still recorded, so it is cleared before showing that a failure
  // with tracing off returns the same status and writes no line.
  host.clearRecordings();
  JsonNode* document = nullptr;
  EXPECT_EQ(parse(u"[", &document), jsonStatusSyntax);
  EXPECT_TRUE(host.traceLines().empty());
}

TEST_F(JsonTest, ParseWithoutPoolOrParser) {
  JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1);
  JsonNode* document = sentinel;
  // Makes the next kernel pool creation fail. The second call below gets a null extension and
  // answers with a different status; neither call touches the output.
  host.failKernelPoolCreate(1);
  EXPECT_EQ(parse(u"[1]", &document), jsonStatusNoMemory);
  EXPECT_EQ(jsonParse(nullptr, journal, u"[1]", 3, &document), jsonStatusBadPath);
  EXPECT_EQ(document, sentinel);
}

// Every allocation of a parse fails once in turn: the parse fails with no memory and leaves
// nothing, except the element index, without which the tree is whole and lookups still work.
TEST_F(JsonTest, EachAllocationFailureInTurn) {
  // Long enough to need several of the parse's blocks, so that one fails mid-parse.
  std::string text = R"({"Items":[)", tree = "{Items:[";
  // Element i carries the value i + 1, so the first element's value differs from the 0 that the
  // lookups below start with.
  for (int i = 0; i < 1500; ++i) {
    text += (i ? "," : "") + std::string(R"({"V":)") + std::to_string(i + 1) + "}";
    tree += (i ? "," : "") + std::string("{V:") + std::to_string(i + 1) + "}";
  }
  text += R"(],"Name":"n"})";
  tree += "],Name:\"n\"}";
  int failures = 0, survived = 0;
  // Each round makes a different allocation fail. Once nth is higher than the number of
  // allocations a parse makes, nothing fails and the round counts as survived like any ordinary
  // parse.
  for (int nth = 1; nth < 40; ++nth) {
    SCOPED_TRACE(nth);
    host.failPoolAlloc(nth);
    JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1);
    JsonNode* document = sentinel;
    uint32_t rc = parse(widen(text), &document);
    // Disarmed straight after the parse, so that a failure not yet used up cannot hit the lookups
    // or the next round.
    host.failPoolAlloc(0);
    if (rc != 0) {
      ++failures;
      EXPECT_EQ(rc, jsonStatusNoMemory);
      EXPECT_EQ(document, sentinel);
      EXPECT_EQ(host.liveKernelPools(), basePools);
      continue;
    }
    ++survived;
    EXPECT_EQ(describe(document), tree);
    // The first, a middle and the last element, read by index. They must be found whether or not
    // this round's parse got its element index.
    for (int32_t i : {0, 700, 1499}) {
      int32_t value = 0;
      std::u16string path = u"{Items[" + widen(std::to_string(i)) + u"]}{V}";
      EXPECT_EQ(jsonGetInt32(document, path.c_str(), &value), 0u);
      EXPECT_EQ(value, i + 1);
    }
    // This document came from parse() and is not in the fixture's list, so it is freed here,
    // before the next round compares the pool count.
    jsonFree(document);
  }
  EXPECT_GE(failures, 3);  // the first block and later ones
  EXPECT_EQ(survived, 39 - failures);  // the element index may fail without harm
}

// A page's Items read one element at a time: each element alone and complete, the rest of
// the document kept, the first non-empty root Items only; a stop still parses the rest.
TEST_F(JsonTest, ItemsReadOneByOne) {
  struct Case {
    const char* text;
    int stopAfter;  // elements taken before the reader answers stop; 0: never
    std::vector<std::string> elements;
    const char* tree;
  };
  const std::string big(3000, 'x');  // larger than a slab's largest block
  const std::string bigItems = R"({"Items":[{"T":")" + big + R"("},{"T":")" + big + R"("}]})";
  // Third case: the first Items is empty and does not count, the second is delivered and left as
  // [], and the third stays whole in the tree. Items holding an object, Items below the root
  // object and lower-case items are ordinary members and deliver nothing. With stopAfter 1 the
  // later elements are neither delivered nor kept, yet the array still ends as [].
  const Case cases[] = {
      {R"({"Links":{"a":1},"Items":[{"V":1,"W":[2,3]},"s",7,null,{},[]],"Tail":true})", 0,
       {"{V:1,W:[2,3]}", "\"s\"", "7", "null", "{}", "[]"}, "{Links:{a:1},Items:[],Tail:true}"},
      {R"({"Items":[{"V":1},{"V":2},{"V":3}]})", 1, {"{V:1}"}, "{Items:[]}"},
      {R"({"Items":[],"Items":[{"V":1}],"Items":[{"V":2}]})", 0, {"{V:1}"},
       "{Items:[],Items:[],Items:[{V:2}]}"},
      {R"({"Items":{"V":1},"Other":[{"Items":[1]}]})", 0, {}, "{Items:{V:1},Other:[{Items:[1]}]}"},
      {R"([{"Items":[1]}])", 0, {}, "[{Items:[1]}]"},
      {R"({"items":[1],"Value":2})", 0, {}, "{items:[1],Value:2}"},
      {bigItems.c_str(), 0, {"{T:\"" + big + "\"}", "{T:\"" + big + "\"}"}, "{Items:[]}"},
  };
  struct Seen {
    std::vector<std::string> elements;
    int stopAfter;
  };
  // The callback turns each element into text at once and keeps no pointer to it. A non-zero
  // answer means stop.
  const JsonItemReader reader{[](void* context, JsonNode* element) -> uint32_t {
                                auto* seen = static_cast<Seen*>(context);
                                std::string fault;
                                // A delivered element must not be linked to a following one, since
                                // lookups that start at a node also search its later siblings.
                                if (element->next) fault += " FAULT next";
                                seen->elements.push_back(describe(element, element->parent, &fault) +
                                                         fault);
                                // With stopAfter 0 this is false, which means go on. With 1 it is
                                // true at the first element, because that element has already been
                                // added to the list.
                                return seen->stopAfter &&
                                       static_cast<int>(seen->elements.size()) >= seen->stopAfter;
                              },
                              nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Seen seen{{}, c.stopAfter};
    JsonItemReader items = reader;
    items.context = &seen;
    const std::u16string text = widen(c.text);
    JsonNode* document = nullptr;
    ASSERT_EQ(jsonParseItems(qkejson, journal, text.data(), text.size(), &items, &document), 0u);
    documents.push_back(document);
    EXPECT_EQ(seen.elements, c.elements);
    EXPECT_EQ(describe(document), c.tree);
  }
  // A fault after the elements fails the parse as jsonParse does; nothing is left behind.
  Seen seen{{}, 0};
  JsonItemReader items = reader;
  items.context = &seen;
  // The fault lies after the array, so all three elements have been delivered by the time the
  // parse fails. A reader must expect that what it has already seen may come from a text that
  // turns out to be broken.
  const std::u16string broken = u"{\"Items\":[1,2,3],\"Tail\":}";
  JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1);
  JsonNode* document = sentinel;
  EXPECT_EQ(jsonParseItems(qkejson, journal, broken.data(), broken.size(), &items, &document),
            jsonStatusSyntax);
  EXPECT_EQ(document, sentinel);
  EXPECT_EQ(seen.elements, (std::vector<std::string>{"1", "2", "3"}));
  // Each document of the cases above is still held by the fixture and owns one pool; the failed
  // parse must add none.
  EXPECT_EQ(host.liveKernelPools(), basePools + documents.size());
}

// The elements of an array deeper down (a batch part's Content.Items) read one by one: only
// the array at the member names goes, the first non-empty one; with places the array keeps a
// stand-in per element, so its count and every position still read.
TEST_F(JsonTest, ItemsAtAMemberPathLeaveStandIns) {
  // Member names from the root downwards, ended by a null pointer. They match objects only: a G
  // that holds an array does not lead to its elements' Content.
  static constexpr const char16_t* getattrs[] = {u"G", u"Content", u"Items", nullptr};
  struct Case {
    std::string text;
    uint32_t places;
    std::vector<std::string> elements;
    const char* tree;
    const char16_t* lastPlace = nullptr;  // a path that must find the last stand-in
  };
  const std::string big(3000, 'x');  // larger than a slab's largest block
  // With places 1 each delivered element leaves an empty node behind: objects become {}, arrays
  // [], and strings and numbers null. So {"A":...}, "s", [1], {}, 7 leaves [{},null,[],{},null],
  // and index 4 still finds a node. With places 0 the array ends as [].
  const Case cases[] = {
      {R"({"G":{"Status":207,"Content":{"Items":[{"A":[1,{"B":2}]},"s",[1],{},7],"N":1}},"T":0})", 1,
       {"{A:[1,{B:2}]}", "\"s\"", "[1]", "{}", "7"},
       "{G:{Status:207,Content:{Items:[{},null,[],{},null],N:1}},T:0}", u"{G{Content{Items[4]}}}"},
      {R"({"G":{"Content":{"Items":[{"A":1},{"A":2}]}}})", 0, {"{A:1}", "{A:2}"},
       "{G:{Content:{Items:[]}}}"},
      // Not at the path: the root's own Items, a deeper Items, Items inside an element.
      {R"({"Items":[1],"G":{"Items":[2],"Content":{"X":{"Items":[3]}}}})", 1, {},
       "{Items:[1],G:{Items:[2],Content:{X:{Items:[3]}}}}"},
      {R"({"G":[{"Content":{"Items":[1]}}]})", 1, {}, "{G:[{Content:{Items:[1]}}]}"},
      // The first non-empty array at the path goes; a later one stays whole.
      {R"({"G":{"Content":{"Items":[]}},"G":{"Content":{"Items":[{"A":1}]}},"G":{"Content":{"Items":[2]}}})",
       1, {"{A:1}"}, "{G:{Content:{Items:[]}},G:{Content:{Items:[{}]}},G:{Content:{Items:[2]}}}"},
      {R"({"G":{"Content":{"Items":[{"T":")" + big + R"("},{"T":")" + big + R"("}]}}})", 1, {"{T:\"" + big + "\"}", "{T:\"" + big + "\"}"}, "{G:{Content:{Items:[{},{}]}}}",
       u"{G{Content{Items[1]}}}"},
  };
  std::vector<std::string> seen;
  JsonItemReader items{[](void* context, JsonNode* element) -> uint32_t {
                         std::string fault;
                         if (element->next) fault += " FAULT next";
                         static_cast<std::vector<std::string>*>(context)->push_back(
                             describe(element, element->parent, &fault) + fault);
                         return 0;
                       },
                       &seen, getattrs, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reader and its list are shared by all cases, so the list is emptied and places is set
    // anew before each parse.
    seen.clear();
    items.places = c.places;
    const std::u16string text = widen(c.text);
    JsonNode* document = nullptr;
    ASSERT_EQ(jsonParseItems(qkejson, journal, text.data(), text.size(), &items, &document), 0u);
    EXPECT_EQ(seen, c.elements);
    EXPECT_EQ(describe(document), c.tree);
    JsonNode* last = nullptr;
    if (c.lastPlace) {
      // Just the status matters here: the index of the last element must still be in range
      // although its content has gone.
      EXPECT_EQ(jsonFindNode(document, c.lastPlace, &last), 0u);
    }
    jsonFree(document);
  }
  EXPECT_EQ(host.liveKernelPools(), basePools);
}

// Two readers, each its own array, whichever comes first in the text; one that stops drops
// only its own array's later elements.
TEST_F(JsonTest, ItemsOfTwoArraysGoToTheirOwnReaders) {
  static constexpr const char16_t* first[] = {u"P", u"Items", nullptr};
  static constexpr const char16_t* second[] = {u"A", u"Items", nullptr};
  struct Seen {
    std::vector<std::string> elements;
    size_t stopAfter;
  };
  // Both readers use this one function; the context pointer keeps their lists and stop limits
  // apart.
  const auto take = [](void* context, JsonNode* element) -> uint32_t {
    auto* seen = static_cast<Seen*>(context);
    std::string fault;
    seen->elements.push_back(describe(element, element->parent, &fault) + fault);
    return seen->stopAfter && seen->elements.size() >= seen->stopAfter;
  };
  for (const char* text : {R"({"P":{"Items":[1,{"x":2}]},"A":{"Items":[3,4,5]}})",
                           R"({"A":{"Items":[3,4,5]},"P":{"Items":[1,{"x":2}]}})"}) {
    SCOPED_TRACE(text);
    Seen p{{}, 0}, a{{}, 2};
    // Declared before points, which stores its address as the next reader. Only the head of the
    // chain is passed to the parse, and the whole chain must outlive that call.
    const JsonItemReader attributes{take, &a, second, 1};
    const JsonItemReader points{take, &p, first, 0, &attributes};
    const std::u16string wide = widen(text);
    JsonNode* document = nullptr;
    ASSERT_EQ(jsonParseItems(qkejson, journal, wide.data(), wide.size(), &points, &document), 0u);
    EXPECT_EQ(p.elements, (std::vector<std::string>{"1", "{x:2}"}));
    EXPECT_EQ(a.elements, (std::vector<std::string>{"3", "4"}));
    const std::string tree = describe(document);
    // The trees are searched for fragments because the two texts order P and A differently. P has
    // places 0 and ends empty. A stopped after 3 and 4, yet the tree holds three nulls: a dropped
    // element still keeps its place.
    EXPECT_NE(tree.find("P:{Items:[]}"), std::string::npos) << tree;
    EXPECT_NE(tree.find("A:{Items:[null,null,null]}"), std::string::npos) << tree;
    jsonFree(document);
  }
  EXPECT_EQ(host.liveKernelPools(), basePools);
}

// What a path found, as both readings must give it: a container by its type alone (the
// matched reading keeps no children), NULL as "-".
std::string foundText(const JsonNode* node) {
  // A path that finds nothing gives "-", which cannot be confused with a JSON null that was found,
  // since that gives "null".
  if (!node) return "-";
  switch (node->type) {
    case JSON_ARRAY: return "array";
    case JSON_OBJECT: return "object";
    case JSON_EMPTY_ARRAY: return "[]";
    case JSON_EMPTY_OBJECT: return "{}";
    default: {
      // Collected because describe() needs it, then dropped: here the two readings are compared by
      // content, not by their links.
      std::string fault;
      return describe(node, node->parent, &fault);
    }
  }
}

// Paths given to the item reader find in each element what jsonCompiledMember finds in its
// tree: the first member of a name (of the step's type, empty containers passed over), the
// first non-empty container ending the search, an element of an array by index. Matched as
// the text is parsed when every path has a member form, read from each element's tree when
// one has not (the last path set).
TEST_F(JsonTest, ItemPathsFindWhatTheTreeFinds) {
  const std::string longName(70, 'n');  // names of 63 units and more share a length slot
  const std::u16string longPath = u"{" + widen(longName) + u"}";
  const std::u16string otherLongPath = u"{" + widen(longName + "x") + u"}";
  // The first set repeats {A{B}}, so two paths with the same text must each get the answer, and
  // the empty path must find the element itself. It also has names where one begins another, such
  // as {Lo} and {Longer}. In the second set {A}{B} has a plain step followed by a name on the same
  // level.
  const std::vector<std::u16string> pathSets[] = {
      {u"{A}", u"{A{B}}", u"{A{B{C}}}", u"{L[1]}", u"{A{L[0]}}", u"", u"{Z}", u"{A{B}}",
       longPath, otherLongPath, u"{Longer}", u"{Lo}"},
      {u"{A}", u"{A{B}}", u"{L[1]}", u"{A}{B}"},
  };
  const char* elements[] = {
      R"({"A":1})",
      R"({"A":{},"A":{"B":2}})",
      R"({"A":{"X":1},"A":{"B":2}})",
      R"({"A":"s","A":{"B":[1,{"C":true}],"B":{"C":null,"C":2}}})",
      R"({"L":[],"L":[5],"L":[6,7]})",
      R"({"L":[1,[2,3]],"A":{"L":[{"q":1}],"L":[9]}})",
      R"({"L":[1,{"x":[]}],"Z":{}})",
      R"({"A":[],"A":{"B":{}},"Z":[{}]})",
      R"({"A":{"B":{"C":{"D":1}}},"Z":[]})",
      R"({"a":1,"AA":2,"":3,"A":-4.5,"A":""})",
      R"({"Z":"x","Z":"y"})",
      R"({"L":[{"A":1},"two"]})",
      R"({"Lo":1,"Longer":2,"Lx":3})",
      R"([1,{"A":2}])", R"("text")", R"(3.5)", R"(null)", R"({})", R"([])",
  };
  // The two names differ in their last unit alone, and the longer comes first, so a match by
  // length slot or by leading units would give 1 where 2 is right.
  const std::string longMembers = "{\"" + longName + "x\":1,\"" + longName + "\":2}";
  std::vector<const char*> all(std::begin(elements), std::end(elements));
  all.push_back(longMembers.c_str());
  for (const auto& texts : pathSets) {
    std::vector<JsonCompiledPath> paths(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) jsonCompilePath(texts[i].c_str(), &paths[i]);
    for (const char* element : all) {
      SCOPED_TRACE(element);
      // Each element appears twice in a row: whatever the matcher keeps from the first copy must
      // not alter the answers for the second.
      const std::string doc = std::string(R"({"Items":[)") + element + "," + element + "]}";
      JsonNode* inTree = nullptr;  // alone and without a name, as an element is delivered
      ASSERT_EQ(jsonFindNode(parsed("[" + std::string(element) + "]"), u"[0]", &inTree), 0u);
      std::vector<std::string> expected;
      // The reference answers come from the finished tree, in the order of the paths, which is
      // also the order of the found slots.
      for (const JsonCompiledPath& path : paths)
        expected.push_back(foundText(jsonCompiledMember(inTree, path)));
      struct Seen {
        std::vector<std::vector<std::string>> found;
        std::vector<JsonNode*> nodes;
      } seen;
      // Sized before the reader takes the address of its data, because a later resize could move
      // the storage the parse writes to.
      seen.nodes.resize(paths.size());
      JsonItemReader items{[](void* context, JsonNode*) -> uint32_t {
                             auto* s = static_cast<Seen*>(context);
                             std::vector<std::string> found;
                             // There is one slot per path, filled in for the element being
                             // delivered. The slots are reused for the next element, so they are
                             // turned into text here and not kept as pointers.
                             for (JsonNode* node : s->nodes) found.push_back(foundText(node));
                             s->found.push_back(found);
                             return 0;
                           },
                           &seen};
      items.paths = paths.data();
      items.pathCount = static_cast<uint32_t>(paths.size());
      items.found = seen.nodes.data();
      const std::u16string text = widen(doc);
      JsonNode* document = nullptr;
      ASSERT_EQ(jsonParseItems(qkejson, journal, text.data(), text.size(), &items, &document),
                0u);
      documents.push_back(document);
      EXPECT_EQ(seen.found, (std::vector<std::vector<std::string>>{expected, expected}));
      EXPECT_EQ(describe(document), "{Items:[]}");
    }
  }
}

// The matcher remembers which path each member of the last element named: elements of one
// page that change their members (order, a member missing or added, a repeated name, a value
// of another kind, more members than are remembered) still find what their own trees find.
TEST_F(JsonTest, ItemPathsFollowElementsThatChangeShape) {
  // Forty-one members, with the two wanted ones, m39 and Good, at the very end, where they lie
  // behind all the unwanted names.
  std::string many = "{";
  for (int i = 0; i < 40; ++i)
    many += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += "\"Good\":true}";
  // Each page starts with one shape and then breaks it. In the fourth page the second element
  // repeats T and V, and the first of each must win: "b" and 2. The page with many puts a short
  // element between two long ones, so the members remembered from either do not fit the next.
  const std::vector<std::vector<std::string>> pages = {
      {R"({"T":"a","V":1,"G":true})", R"({"V":2,"T":"b","G":false})",
       R"({"G":true,"V":3,"T":"c"})"},
      {R"({"T":"a","V":1,"G":true})", R"({"T":"b","G":false})", R"({"V":3})", R"({})"},
      {R"({"T":"a","V":1})", R"({"X":0,"T":"b","V":2})", R"({"T":"c","Y":[1],"V":3,"Z":{}})"},
      {R"({"T":"a","V":1})", R"({"T":"b","T":"c","V":2,"V":3})", R"({"V":null,"V":4,"T":"d"})"},
      {R"({"T":"a","V":{"Name":"n"}})", R"({"T":"b","V":5})", R"({"T":"c","V":{"Name":"m"}})"},
      {R"({"V":1,"T":"a"})", R"({"Va":1,"T":"a"})", R"({"v":2,"TT":"b","T":"c"})"},
      {many, R"({"Good":false,"m39":1})", many},
      {R"({"T":"a"})", R"(["T","a"])", R"("T")", R"({"T":"b"})"},
  };
  const std::u16string texts[] = {u"{T}", u"{V}", u"{V{Name}}", u"{G}", u"{Good}", u"{m39}", u""};
  std::vector<JsonCompiledPath> paths(std::size(texts));
  for (size_t i = 0; i < paths.size(); ++i) jsonCompilePath(texts[i].c_str(), &paths[i]);
  for (const auto& page : pages) {
    std::string doc = R"({"Items":[)";
    std::vector<std::vector<std::string>> expected;
    for (const std::string& element : page) {
      // expected still being empty marks the first element, which gets no comma in front.
      doc += (expected.empty() ? "" : ",") + element;
      JsonNode* inTree = nullptr;
      ASSERT_EQ(jsonFindNode(parsed("[" + element + "]"), u"[0]", &inTree), 0u);
      std::vector<std::string> found;
      for (const JsonCompiledPath& path : paths)
        found.push_back(foundText(jsonCompiledMember(inTree, path)));
      expected.push_back(found);
    }
    doc += "]}";
    SCOPED_TRACE(doc);
    struct Seen {
      std::vector<std::vector<std::string>> found;
      std::vector<JsonNode*> nodes;
    } seen;
    seen.nodes.resize(paths.size());
    JsonItemReader items{[](void* context, JsonNode*) -> uint32_t {
                           auto* s = static_cast<Seen*>(context);
                           std::vector<std::string> found;
                           for (JsonNode* node : s->nodes) found.push_back(foundText(node));
                           s->found.push_back(found);
                           return 0;
                         },
                         &seen};
    items.paths = paths.data();
    items.pathCount = static_cast<uint32_t>(paths.size());
    items.found = seen.nodes.data();
    const std::u16string text = widen(doc);
    JsonNode* document = nullptr;
    ASSERT_EQ(jsonParseItems(qkejson, journal, text.data(), text.size(), &items, &document), 0u);
    documents.push_back(document);
    // One list per element in page order, so an answer carried over from the element before shows
    // up as a mismatch at its own position.
    EXPECT_EQ(seen.found, expected);
  }
}

TEST_F(JsonTest, FreeTakesOnlyARoot) {
  JsonNode* document = nullptr;
  // Parsed without adding it to the fixture's list, because the test frees it itself.
  ASSERT_EQ(parse(u"{\"a\":[1]}", &document), 0u);
  jsonFree(nullptr);
  // A child has a null pool, so the call must leave both the pool count and the tree unchanged, as
  // the next two checks show.
  jsonFree(document->value.child);  // no pool: nothing happens
  EXPECT_EQ(host.liveKernelPools(), basePools + 1);
  EXPECT_EQ(describe(document), "{a:[1]}");
  jsonFree(document);
  EXPECT_EQ(host.liveKernelPools(), basePools);
}

// ---- path lookups -------------------------------------------------------------------------

const char* const lookupDocument = R"({
  "Links": {}, "Items": [], "Value": 12, "Name": "first", "Name": "second",
  "Case": 1, "case": 2,
  "Obj": {"Inner": {"Deep": [[1, 2], [3, [4, 5]]]}},
  "Arr": [{"A": 1}, {"A": 2}, {"A": 3}],
  "Mixed": 5, "Mixed": {"M": 6},
  "": {"k": "keyless"},
  "Str": "text"
})";

// The status a path must return and, where it is found, the node's text; found is null when the
// lookup must fail.
struct LookupCase {
  const char16_t* path;
  uint32_t status;
  const char* found;  // describe() of the node found
};

TEST_F(JsonTest, PathLookups) {
  JsonNode* root = parsed(lookupDocument);
  ASSERT_NE(root, nullptr);
  // A path is read only as far as the lookup gets: {Missing[0 is not present because the name
  // ended at the bracket and was not found, while {Arr[1 gets as far as the broken index. Closing
  // marks in front of a step are skipped, and blanks may precede a step but not end the path.
  // {Obj{Inner{Deep[1][1][0]}}} goes from [3,[4,5]] to [4,5] to 4.
  const LookupCase cases[] = {
      {u"{Links}", 0, "{}"},
      {u"{Items}", 0, "[]"},
      {u"{Items[0]}", jsonStatusNotPresent, nullptr},  // an empty array is no JSON_ARRAY
      {u"{Value}", 0, "12"},
      {u"{Value{Name}}", jsonStatusNotPresent, nullptr},
      {u"{Name}", 0, "\"first\""},
      {u"{Case}", 0, "1"},
      {u"{case}", 0, "2"},
      {u"{CASE}", jsonStatusNotPresent, nullptr},
      {u"{Mixed}", 0, "5"},
      {u"{Mixed{M}}", 0, "6"},  // the first member of that name that is an object
      {u"{Obj{Inner{Deep[1]}}}", 0, "[3,[4,5]]"},
      {u"{Obj{Inner{Deep[1][1][0]}}}", 0, "4"},
      {u"{Obj{Inner{Deep[0][1]}}}", 0, "2"},
      {u"{Obj{Inner{Deep[0][2]}}}", jsonStatusNotPresent, nullptr},
      {u"{Obj}{Inner}", jsonStatusNotPresent, nullptr},  // a plain step stays at Obj's level
      {u"{Arr[2]}{A}", 0, "3"},
      {u"{Arr[2]{A}}", 0, "3"},
      {u"{Arr[3]}", jsonStatusNotPresent, nullptr},
      {u"{Arr[ 1 ]}{A}", 0, "2"},
      {u"{Arr[\t1\u3000]}", 0, "{A:2}"},
      {u"  {Arr[0]}  {A}", 0, "1"},
      {u"{Arr[00001]}{A}", 0, "2"},
      {u"{{k}}", 0, "\"keyless\""},
      {u"{Str{x}}", jsonStatusNotPresent, nullptr},
      {u"{Missing}", jsonStatusNotPresent, nullptr},
      {u"{Missing[0", jsonStatusNotPresent, nullptr},
      {u"}}]]{Value}", 0, "12"},
      {u"{Arr[1]} ", jsonStatusBadPath, nullptr},
      {u" ", jsonStatusBadPath, nullptr},
      {u"{Arr[1", jsonStatusBadPath, nullptr},
      {u"{Arr[1 ", jsonStatusBadPath, nullptr},
      {u"{Arr[1}", jsonStatusBadPath, nullptr},
      {u"{Arr[]}", jsonStatusBadPath, nullptr},
      {u"{Arr[x]}", jsonStatusBadPath, nullptr},
      {u"{Arr[-1]}", jsonStatusBadPath, nullptr},
      {u"{Arr[99999999999]}", jsonStatusBadPath, nullptr},
      {u"{Arr", jsonStatusBadPath, nullptr},
      {u"Arr", jsonStatusBadPath, nullptr},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(escapedText(c.path));
    // The sentinel shows that a failed lookup overwrites the output with null, unlike a failed
    // parse, which leaves it.
    JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1);
    JsonNode* node = sentinel;
    EXPECT_EQ(jsonFindNode(root, c.path, &node), c.status);
    JsonCompiledPath compiled;  // read once, it must answer as the text does
    jsonCompilePath(c.path, &compiled);
    JsonNode* viaCompiled = sentinel;
    EXPECT_EQ(jsonFindCompiled(root, &compiled, &viaCompiled), c.status);
    // Both ways must reach the very same node, not just an equal one, and both must give null on
    // failure.
    EXPECT_EQ(viaCompiled, node);
    if (c.found) {
      ASSERT_NE(node, nullptr);
      std::string fault;
      EXPECT_EQ(describe(node, node->parent, &fault), c.found);
    } else {
      EXPECT_EQ(node, nullptr);
    }
  }
  JsonNode* node = nullptr;
  // An empty or null path means the starting node itself. A null starting node is answered as not
  // present and is not followed.
  EXPECT_EQ(jsonFindNode(root, u"", &node), 0u);
  EXPECT_EQ(node, root);
  EXPECT_EQ(jsonFindNode(root, nullptr, &node), 0u);
  EXPECT_EQ(node, root);
  EXPECT_EQ(jsonFindNode(nullptr, u"{Value}", &node), jsonStatusNotPresent);
  EXPECT_EQ(describe(root).find("FAULT"), std::string::npos);  // lookups change nothing
  JsonCompiledPath compiled;
  jsonCompilePath(u"", &compiled);
  EXPECT_EQ(jsonFindCompiled(root, &compiled, &node), 0u);
  EXPECT_EQ(node, root);
  jsonCompilePath(u"{Value}", &compiled);
  EXPECT_EQ(jsonFindCompiled(nullptr, &compiled, &node), jsonStatusNotPresent);
}

// A compiled path with more steps than it holds is walked from its text.
TEST_F(JsonTest, CompiledPathLongerThanItsSteps) {
  std::string text = "1";
  std::u16string path = u"{";
  // Text and path grow together, the text from the inside out. With three steps they would be
  // {"a":{"a":{"a":1}}} and {a{a{a}}}; the last name gets no opening brace, and the closing ones
  // follow the loop.
  for (uint32_t i = 0; i < jsonCompiledSteps + 3; ++i) {
    text = R"({"a":)" + text + "}";
    path += i + 1 < jsonCompiledSteps + 3 ? u"a{" : u"a";
  }
  path += std::u16string(jsonCompiledSteps + 3, u'}');
  JsonNode* root = parsed(text);
  ASSERT_NE(root, nullptr);
  JsonNode* expected = nullptr;
  // The lookup by text is the reference: it needs no step array, so the number of steps does not
  // limit it.
  ASSERT_EQ(jsonFindNode(root, path.c_str(), &expected), 0u);
  JsonCompiledPath compiled;
  jsonCompilePath(path.c_str(), &compiled);
  JsonNode* node = nullptr;
  EXPECT_EQ(jsonFindCompiled(root, &compiled, &node), 0u);
  EXPECT_EQ(node, expected);
  std::string fault;
  EXPECT_EQ(describe(node, node->parent, &fault), "1");
}

// Every ASCII unit after an index digit: blanks as isSpaceChar has them, digits as isDigitChar,
// with the national-language object and without it.
TEST_F(JsonTest, IndexTextFollowsTheCharacterClasses) {
  JsonNode* root = parsed(R"({"Arr":[{"A":1},{"A":2}]})");
  for (bool nls : {true, false}) {
    host.setNls(nls);
    // Starts at 1 because a zero unit would end the path early.
    for (char16_t unit = 1; unit < 0x80; ++unit) {
      SCOPED_TRACE(std::to_string(unit) + (nls ? " with NLS" : " without NLS"));
      const std::u16string path = u"{Arr[1" + std::u16string(1, unit) + u"]}";
      // A blank leaves index 1, which exists. A second ] is a spare closing mark and is skipped. A
      // digit makes the index 10 to 19, past the two elements, so the path is sound but finds
      // nothing. Everything else breaks the index text.
      const uint32_t expected = isSpaceChar(unit) || unit == u']' ? 0u
                                : isDigitChar(unit)              ? jsonStatusNotPresent
                                                                 : jsonStatusBadPath;
      JsonNode* node = nullptr;
      EXPECT_EQ(jsonFindNode(root, path.c_str(), &node), expected);
    }
  }
  host.setNls(true);
}

// Lookups start at the node given, and its later siblings.
TEST_F(JsonTest, LookupsFromAnInnerNode) {
  JsonNode* root = parsed(R"({"Items":[{"Name":"a","Value":{"Name":"v"}},{"Name":"b"}]})");
  JsonNode* item = nullptr;
  ASSERT_EQ(jsonFindNode(root, u"{Items[0]}", &item), 0u);
  const char16_t* text = nullptr;
  EXPECT_EQ(jsonGetStringRef(item, u"{Name}", &text), 0u);
  EXPECT_EQ(escapedText(text), "a");
  EXPECT_EQ(jsonGetStringRef(item, u"{Value{Name}}", &text), 0u);
  EXPECT_EQ(escapedText(text), "v");
  // Without a closing mark after the name the path is malformed, although a member called Value
  // exists at this level.
  EXPECT_EQ(jsonGetStringRef(item->value.child, u"Value ", &text), jsonStatusBadPath);
  JsonNode* value = nullptr;
  // With no opening brace the search stays on the level of the starting node: it begins at Name,
  // moves on to its sibling Value, and the closing brace ends the name.
  EXPECT_EQ(jsonFindNode(item->value.child, u"Value}", &value), 0u);
  EXPECT_EQ(value, item->value.child->next);
}

// Element i of a page is found for every i in any order, across the element index.
TEST_F(JsonTest, EveryItemOfALongPage) {
  const int count = 3000;
  std::string text = R"({"Links":{},"Items":[)";
  for (int i = 0; i < count; ++i)
    text += (i ? "," : "") + std::string(R"({"V":)") + std::to_string(i) + "}";
  text += "]}";
  JsonNode* root = parsed(text);
  auto read = [&](int i, int32_t* value) {
    char16_t path[32];
    // The limit leaves one of the 32 units for the NUL; the longest path here, {Items[3000]}{V},
    // needs 16.
    formatText(path, 31, u"{Items[%d]}{V}", i);
    return jsonGetInt32(root, path, value);
  };
  // Backwards in steps of seven first, then each index forwards, so that a lookup cannot rely on
  // the one before it having stopped just ahead of the wanted element.
  for (int i = count - 1; i >= 0; i -= 7) {
    int32_t value = -1;
    // Fatal checks, so that a broken index ends the test at the first wrong element instead of
    // reporting thousands.
    ASSERT_EQ(read(i, &value), 0u);
    ASSERT_EQ(value, i);
  }
  for (int i = 0; i < count; ++i) {
    int32_t value = -1;
    ASSERT_EQ(read(i, &value), 0u);
    ASSERT_EQ(value, i);
  }
  int32_t value = 0;
  // The first index past the end is not present, not a malformed path.
  EXPECT_EQ(read(count, &value), jsonStatusNotPresent);
}

// ---- typed getters ------------------------------------------------------------------------

const char* const typesDocument =
    R"({"Null":null,"Bool":true,"Str":"text","Int":7,"Dbl":2.5,"Arr":[1],"Obj":{"k":1},)"
    R"("EArr":[],"EObj":{},"EStr":""})";

constexpr uint32_t ok = 0, bad = jsonStatusBadPath, none = jsonStatusNotPresent;

// The status expected from each getter for one path, in the order in which the test calls them.
struct GetterRow {
  const char16_t* path;
  uint32_t ref, copy, alloc, int32, real, boolean, datetime;
};

TEST_F(JsonTest, EveryGetterOnEveryType) {
  JsonNode* root = parsed(typesDocument);
  KernelPool* pool = newPool();
  // The string and time getters accept null as well as text, and so accept the empty string too.
  // Both number getters take either number type, but neither takes a boolean. A value of the wrong
  // type gives the same status as a malformed path, so callers cannot tell these two apart by the
  // status.
  const GetterRow rows[] = {
      {u"{Null}", ok, ok, ok, bad, bad, bad, ok},
      {u"{EStr}", ok, ok, ok, bad, bad, bad, ok},
      {u"{Str}", ok, ok, ok, bad, bad, bad, ok},
      {u"{Bool}", bad, bad, bad, bad, bad, ok, bad},
      {u"{Int}", bad, bad, bad, ok, ok, bad, bad},
      {u"{Dbl}", bad, bad, bad, ok, ok, bad, bad},
      {u"{Arr}", bad, bad, bad, bad, bad, bad, bad},
      {u"{Obj}", bad, bad, bad, bad, bad, bad, bad},
      {u"{EArr}", bad, bad, bad, bad, bad, bad, bad},
      {u"{EObj}", bad, bad, bad, bad, bad, bad, bad},
      {u"{Nope}", none, none, none, none, none, none, none},
      {u"{Nope", bad, bad, bad, bad, bad, bad, bad},
  };
  for (const GetterRow& r : rows) {
    SCOPED_TRACE(escapedText(r.path));
    // On failure this getter replaces the caller's pointer with null, whereas the copying getter
    // below leaves the caller's buffer as it was.
    const char16_t* ref = u"untouched";
    EXPECT_EQ(jsonGetStringRef(root, r.path, &ref), r.ref);
    if (r.ref != ok) {
      EXPECT_EQ(ref, nullptr);
    }

    char16_t copy[8] = u"keep";
    // The maximum does not count the NUL, so 7 is the most an 8-unit buffer can take.
    EXPECT_EQ(jsonGetStringCopy(root, r.path, copy, 7), r.copy);
    if (r.copy != ok) {
      EXPECT_EQ(std::u16string(copy), u"keep");
    }

    char16_t* alloc = nullptr;
    EXPECT_EQ(jsonGetStringAlloc(pool, root, r.path, &alloc), r.alloc);
    // Success gives a string even for a null value, namely an empty one; null comes back just with
    // a failure.
    EXPECT_EQ(alloc != nullptr, r.alloc == ok);

    int32_t i = -99;
    EXPECT_EQ(jsonGetInt32(root, r.path, &i), r.int32);
    if (r.int32 != ok) {
      EXPECT_EQ(i, -99);
    }

    double d = -99;
    EXPECT_EQ(jsonGetDouble(root, r.path, &d), r.real);
    if (r.real != ok) {
      EXPECT_EQ(d, -99);
    }

    uint32_t b = 99;
    EXPECT_EQ(jsonGetBoolean(root, r.path, &b), r.boolean);
    if (r.boolean != ok) {
      EXPECT_EQ(b, 99u);
    }

    // Starts as 0 to prove that the missing value is written in every row, including those where
    // the status reports a failure.
    double t = 0;
    EXPECT_EQ(jsonGetDateTime(root, r.path, 1, &t), r.datetime);
    EXPECT_TRUE(isMissing(t));  // none of these is a time
  }
  objCall<kernelPoolDestroy>(pool);
}

TEST_F(JsonTest, StringGetters) {
  JsonNode* root = parsed(R"({"Str":"text","Null":null,"EStr":"","Wide":"\u00e9\u20ac"})");

  const char16_t* ref = nullptr;
  EXPECT_EQ(jsonGetStringRef(root, u"{Str}", &ref), 0u);
  JsonNode* node = nullptr;
  ASSERT_EQ(jsonFindNode(root, u"{Str}", &node), 0u);
  EXPECT_EQ(ref, node->value.text);  // inside the document, no copy
  EXPECT_EQ(jsonGetStringRef(root, u"{EStr}", &ref), 0u);
  // An empty string is found with status 0 but has no text, so callers of this getter must be
  // ready for null after a success.
  EXPECT_EQ(ref, nullptr);

  struct CopyCase {
    const char16_t* path;
    int64_t max;
    std::u16string expected;
  };
  // A maximum of 3 cuts "text" to "tex" and adds the NUL as a fourth unit. Zero and negative
  // maxima write just the NUL, so the buffer needs room for one unit even then.
  const CopyCase copies[] = {
      {u"{Str}", 10, u"text"}, {u"{Str}", 4, u"text"}, {u"{Str}", 3, u"tex"},
      {u"{Str}", 0, u""},      {u"{Str}", -5, u""},    {u"{Null}", 10, u""},
      {u"{EStr}", 10, u""},    {u"{Wide}", 1, u"\u00e9"},
  };
  for (const CopyCase& c : copies) {
    SCOPED_TRACE(escapedText(c.path) + " max " + std::to_string(c.max));
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(jsonGetStringCopy(root, c.path, buffer, c.max), 0u);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    // The unit after the NUL must still be the filler: with "tex" the NUL is at 3 and the filler
    // at 4.
    EXPECT_EQ(buffer[c.expected.size() + 1], u'#');  // nothing past the NUL
  }

  KernelPool* pool = newPool();
  const size_t blocks = host.liveBlocks();
  char16_t* text = nullptr;
  EXPECT_EQ(jsonGetStringAlloc(pool, root, u"{Wide}", &text), 0u);
  EXPECT_EQ(std::u16string(text), u"\u00e9\u20ac");
  EXPECT_EQ(jsonGetStringAlloc(pool, root, u"{Null}", &text), 0u);
  EXPECT_EQ(std::u16string(text), u"");
  // One block for each of the two calls: a null value still gets an empty string of its own.
  EXPECT_EQ(host.liveBlocks(), blocks + 2);
  host.failPoolAlloc(1);
  // Set to a non-null pointer to show that a failed allocation clears the output, so no stale
  // address is left for the caller to use.
  text = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(jsonGetStringAlloc(pool, root, u"{Str}", &text), jsonStatusNoMemory);
  EXPECT_EQ(text, nullptr);
  host.failPoolAlloc(0);
  objCall<kernelPoolDestroy>(pool);
  // The strings belong to the pool, and destroying it releases them; callers do not free them one
  // by one.
  EXPECT_EQ(host.liveBlocks(), blocks);
}

struct NumberCase {
  const char16_t* path;
  int32_t int32;
  double real;
};

TEST_F(JsonTest, NumberGetters) {
  JsonNode* root = parsed(
      R"({"Int":-42,"Dbl":2.5,"Neg":-2.7,"NegHalf":-0.5,"Big":9223372036854775807,)"
      R"("Min":-9223372036854775808,"Wide":4294967297,"Huge":18446744073709551616,)"
      R"("Far":1e300,"NegFar":-1e300,"Exp":1e3,"Edge":2147483646.6})");
  // Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 9223372036854775807
  // gives -1. Doubles get 0.5 added, are cut toward zero and are held to the 32-bit range: 2.5
  // gives 3, -0.5 gives 0, and 2147483646.6 becomes 2147483647.1 and then 2147483647.
  // 18446744073709551616 is too large for an integer node, so it follows the rule for doubles.
  const NumberCase cases[] = {
      {u"{Int}", -42, -42.0},
      {u"{Dbl}", 3, 2.5},
      {u"{Neg}", -2, -2.7},  // -2.7 + 0.5 truncates toward zero
      {u"{NegHalf}", 0, -0.5},
      {u"{Big}", -1, 9223372036854775807.0},
      {u"{Min}", 0, -9223372036854775808.0},
      {u"{Wide}", 1, 4294967297.0},  // the low 32 bits
      {u"{Huge}", 2147483647, 18446744073709551616.0},
      {u"{Far}", 2147483647, 1e300},
      {u"{NegFar}", -2147483647 - 1, -1e300},
      {u"{Exp}", 1000, 1000.0},
      {u"{Edge}", 2147483647, 2147483646.6},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(escapedText(c.path));
    int32_t i = 0;
    double d = 0;
    EXPECT_EQ(jsonGetInt32(root, c.path, &i), 0u);
    EXPECT_EQ(i, c.int32);
    EXPECT_EQ(jsonGetDouble(root, c.path, &d), 0u);
    EXPECT_EQ(d, c.real);
  }
}

TEST_F(JsonTest, BooleanGetter) {
  JsonNode* root = parsed(R"({"T":true,"F":false})");
  // Starts at 7, so both answers must really be written, and as exactly 1 and 0.
  uint32_t value = 7;
  EXPECT_EQ(jsonGetBoolean(root, u"{T}", &value), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(jsonGetBoolean(root, u"{F}", &value), 0u);
  EXPECT_EQ(value, 0u);
}

// Counts from the start of 1960 and ignores leap seconds, as sys_days does: 2 January 1960 with 0
// seconds gives 86400. The parameter hides the name seconds, so the duration type has to be
// written in full.
double secondsSince1960(std::chrono::sys_days day, int seconds) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<std::chrono::seconds>(
                                 day - sys_days{year{1960} / January / 1}).count() + seconds);
}

TEST_F(JsonTest, DateTimeGetter) {
  using namespace std::chrono;
  JsonNode* root = parsed(
      R"({"Time":"2024-03-01T12:00:00Z","Frac":"2024-03-01T12:00:00.25Z",)"
      R"("EndTime":"9999-12-31t23:59:59z","endtime":"9999-12-31T23:59:59Z","Open":"9999-12-31T23:59:59Z","Bad":"BAD",)"
      R"("Empty":"","Null":null,"Num":5})");
  const double noon = secondsSince1960(sys_days{year{2024} / March / 1}, 12 * 3600);
  double value = 0;
  EXPECT_EQ(jsonGetDateTime(root, u"{Time}", 1, &value), 0u);
  EXPECT_EQ(value, noon);
  EXPECT_EQ(jsonGetDateTime(root, u"{Frac}", 1, &value), 0u);
  // An exact comparison works because 0.25 has an exact binary form and the sum fits a double.
  EXPECT_EQ(value, noon + 0.25);
  EXPECT_EQ(jsonGetDateTime(root, u"{Time}", 0, &value), 0u);
  // With the flag at 0 the getter must agree with parseIsoDateTime given the same flag, so the
  // expected value is taken from there and not calculated here.
  EXPECT_EQ(value, parseIsoDateTime(u"2024-03-01T12:00:00Z", 0));

  // The open end of an event frame only under "{EndTime}", in any case; elsewhere a time.
  for (const char16_t* path : {u"{EndTime}", u"{endtime}", u"{Bad}", u"{Empty}", u"{Null}"}) {
    SCOPED_TRACE(escapedText(path));
    // Reset for each path, so a missing value left by the previous one cannot pass for this one's
    // answer.
    value = 0;
    EXPECT_EQ(jsonGetDateTime(root, path, 1, &value), 0u);
    EXPECT_TRUE(isMissing(value));
  }
  EXPECT_EQ(jsonGetDateTime(root, u"{Open}", 1, &value), 0u);
  // The same text as under endtime, but under another name it is an ordinary time; 86399 is
  // 23:59:59 in seconds of the day.
  EXPECT_EQ(value, secondsSince1960(sys_days{year{9999} / December / 31}, 86399));
  EXPECT_EQ(jsonGetDateTime(root, u"{Num}", 1, &value), jsonStatusBadPath);
  // The wrong type and, below, an absent member both write the missing value along with their
  // status, so the output can be used even by a caller that ignores the status.
  EXPECT_TRUE(isMissing(value));
  value = 0;
  EXPECT_EQ(jsonGetDateTime(root, u"{Nope}", 1, &value), jsonStatusNotPresent);
  EXPECT_TRUE(isMissing(value));
}

}  // namespace
