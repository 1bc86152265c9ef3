// JSON replies as a tree of JsonNode records in a pool of their own, read by short path texts,
// and the thin JSON writer the PI bridge writes its batch bodies with. Both go through the
// host's qkejson extension; texts are UTF-16 unless said otherwise. The tree is built in
// json.cpp, a streamed array's paths are matched without one in jsonmatch.h, the path
// look-ups are jsonpath.cpp's and the writer jsonwriter.cpp's.
//
//   JsonNode* page = nullptr;
//   if (jsonParse(qkejson, journal, text, units, &page) == 0) {
//     char16_t stamp[64]; double value = 0;
//     jsonGetStringCopy(page, u"{Items[0]}{Timestamp}", stamp, 63);
//     jsonGetDouble(page, u"{Items[0]}{Value}", &value);
//     jsonFree(page);
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/extensions.h"
#include "host/objects.h"

// ---- statuses -----------------------------------------------------------------------------
inline constexpr uint32_t jsonStatusNoMemory = 0x803FC002u;
inline constexpr uint32_t jsonStatusNotPresent = 0x803FC003u;  // no such member or element
inline constexpr uint32_t jsonStatusBadPath = 0x803FC009u;     // bad path, other type, no parser

// ---- the document tree ----------------------------------------------------------------------
enum JsonNodeType : uint32_t {
  JSON_ARRAY = 1,         // at least one element
  JSON_OBJECT = 2,        // at least one member
  JSON_NULL = 3,          // also an empty string and a member name that no value followed
  JSON_BOOLEAN = 4,
  JSON_STRING = 5,        // non-empty
  JSON_INTEGER = 6,       // fits 64 bits
  JSON_DOUBLE = 7,
  JSON_EMPTY_ARRAY = 8,
  JSON_EMPTY_OBJECT = 9,
};

struct JsonNode;

union JsonValue {
  JsonNode* child;  // JSON_ARRAY, JSON_OBJECT: the first element or member
  char16_t* text;   // JSON_STRING: NUL-terminated copy in the document's pool
  int64_t integer;  // JSON_INTEGER
  double number;    // JSON_DOUBLE
  uint8_t boolean;  // JSON_BOOLEAN: 0 or 1
};

// Zero-filled blocks of the document's pool. Array nodes (JSON_ARRAY, JSON_EMPTY_ARRAY) are
// longer records of json.cpp that carry an element index behind these fields, so that element
// n of an array is found without walking its list.
struct JsonNode {
  KernelPool* pool;    // the root only: owns the whole document
  JsonNode* next;      // next member or element of the same container
  JsonNode* parent;    // the enclosing array or object; NULL for the root
  char16_t* key;       // member name, NUL-terminated; NULL for elements, the root, empty names
  uint64_t keyLength;  // units
  uint32_t type;       // JsonNodeType
  JsonValue value;
};
static_assert(sizeof(JsonNode) == 56);
static_assert(offsetof(JsonNode, next) == 8);
static_assert(offsetof(JsonNode, parent) == 16);
static_assert(offsetof(JsonNode, key) == 24);
static_assert(offsetof(JsonNode, keyLength) == 32);
static_assert(offsetof(JsonNode, type) == 40);
static_assert(offsetof(JsonNode, value) == 48);

// The context the parser's callbacks receive: the parser reads the callbacks only.
struct JsonParseContext {
  JsonParseCallbacks callbacks;  // called by position, the context first
  KernelPool* pool;              // the document's pool
  JsonNode* root;                // first node added; NULL until then
  JsonNode* current;             // node last added, or container last opened or closed
  char16_t* pendingKey;          // member name waiting for its value; NULL for an empty name
  uint64_t pendingKeyLength;     // units
  uint32_t justOpened;           // 1 while current is a container with nothing added yet
  uint32_t keyPending;           // 1 while a name waits (pendingKey is NULL for "")
};
static_assert(sizeof(JsonParseContext) == jsonParseContextSize);
static_assert(offsetof(JsonParseContext, pool) == 64);

// Callbacks and an empty tree over pool: what jsonParse hands the parser.
void jsonInitParseContext(JsonParseContext* context, KernelPool* pool);

// Parses units of text into a new document; on success *document is its root (NULL for a text
// of blanks only, which leaves no pool behind). On failure *document is not touched.
uint32_t jsonParse(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                   uint64_t units, JsonNode** document);
// The host's parser over units of text, its callbacks and state at context (a
// JsonParseContext first); pool is destroyed unless the parse succeeds. 0 or the status.
uint32_t jsonRunParser(QkejsonExtension* qkejson, HostJournal* journal, KernelPool* pool,
                       void* context, const char16_t* text, uint64_t units);

// Destroys the document's pool; NULL or a node without pool does nothing.
void jsonFree(JsonNode* root);

// A reply whose root object holds a long "Items" array (a page of values), read without
// holding the whole array: each element of the root's first non-empty member "Items" that is
// an array goes to `item` once complete, alone (its next is NULL), and its nodes are given up
// when the call returns. An answer other than 0 stops the delivery: the rest of the text is
// still parsed (and must be JSON) but not kept. The document keeps everything else; that
// array is left empty. No element delivered leaves the whole tree, as jsonParse makes it.
// `members` moves the array deeper: the names from the root's member down to the array's own
// ({"GETATTRS", "Content", "Items", NULL} for a batch part's items). With `places` the array
// keeps one empty stand-in per element delivered (an empty object or array, a null for a
// scalar), so that its count and the elements' positions stay readable. `also` reads a
// further array the same way (at most jsonItemReadersMax readers in all).
//
// With paths, found[i] holds what paths[i] finds in the element (as jsonCompiledMember gives
// it) during each call. When the reader is the only one, keeps no stand-ins and every path is
// of the member forms "{Name}", "{Name{Inner}}" or "{Name[n]}" (any depth, within the steps a
// path holds) or empty, they are matched as the element is parsed and no tree is made: the
// element and the nodes found stand alone (a container found has no children, only its
// type), and of the element's texts only those found are kept. Otherwise each element's tree
// is made as above and the paths are looked up in it.
struct JsonCompiledPath;
struct JsonItemReader {
  uint32_t (*item)(void* context, JsonNode* element);
  void* context;
  const char16_t* const* members = nullptr;  // NULL-ended; NULL: {"Items", NULL}
  uint32_t places = 0;                       // 1: stand-ins stay where the elements were
  const JsonItemReader* also = nullptr;      // the next reader, or NULL
  const JsonCompiledPath* paths = nullptr;   // pathCount paths, or NULL
  uint32_t pathCount = 0;                    // at most jsonItemPaths
  JsonNode** found = nullptr;                // pathCount entries, the reader's
};
inline constexpr uint32_t jsonItemReadersMax = 4;
inline constexpr uint32_t jsonItemPaths = 16;
uint32_t jsonParseItems(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                        uint64_t units, const JsonItemReader* items, JsonNode** document);

// ---- path lookups -------------------------------------------------------------------------
// "{Items[3]}" reads element 3 of the member Items of the object from; "{Value{Name}}" the
// member Name of the object Value; "" is from itself. Statuses: 0, jsonStatusBadPath,
// jsonStatusNotPresent, jsonStatusNoMemory.
uint32_t jsonFindNode(JsonNode* from, const char16_t* path, JsonNode** node);
// A path read once for a lookup repeated over many nodes (the members of every value of a page):
// jsonFindCompiled answers as jsonFindNode does with the text, which must outlive compiled.
struct JsonPathStep {
  const char16_t* name;  // inside the path text
  uint64_t length;       // units
  uint32_t type;         // JSON_OBJECT to enter, JSON_ARRAY to take element index, or 0
  uint32_t indexStatus;  // an index that cannot be read: reported once the name is found
  uint64_t index;
};
inline constexpr uint32_t jsonCompiledSteps = 12;
struct JsonCompiledPath {
  const char16_t* text;
  JsonPathStep steps[jsonCompiledSteps];
  uint32_t count;
  uint32_t tailStatus;  // a fault of the text after the steps
  uint32_t walkText;    // 1: longer than the steps hold, walked from the text
};
void jsonCompilePath(const char16_t* path, JsonCompiledPath* compiled);
uint32_t jsonFindCompiled(JsonNode* from, const JsonCompiledPath* compiled, JsonNode** node);
// The node a compiled path finds, or NULL, for which every getter with an empty path answers
// "not present".
inline JsonNode* jsonCompiledMember(JsonNode* from, const JsonCompiledPath& compiled) {
  JsonNode* node = nullptr;
  return jsonFindCompiled(from, &compiled, &node) == 0 ? node : nullptr;
}
// The string inside the document; NULL with status 0 for a null.
uint32_t jsonGetStringRef(JsonNode* from, const char16_t* path, const char16_t** text);
// At most max units and a NUL (buffer holds max + 1); a null gives ""; untouched on failure.
uint32_t jsonGetStringCopy(JsonNode* from, const char16_t* path, char16_t* buffer, int64_t max);
// A copy in a new block of pool; a null gives "".
uint32_t jsonGetStringAlloc(KernelPool* pool, JsonNode* from, const char16_t* path,
                            char16_t** text);
// A double is rounded by adding 0.5 and truncating; an integer gives its low 32 bits.
uint32_t jsonGetInt32(JsonNode* from, const char16_t* path, int32_t* value);
uint32_t jsonGetDouble(JsonNode* from, const char16_t* path, double* value);
uint32_t jsonGetBoolean(JsonNode* from, const char16_t* path, uint32_t* value);
// A string as parseIsoDateTime reads it (UTC when wantUtc is 1, else local); the host missing
// value for a null, an empty or unreadable text and the open end (isOpenEndTime) of
// "{EndTime}".
uint32_t jsonGetDateTime(JsonNode* from, const char16_t* path, uint32_t wantUtc, double* value);

// ---- writer -------------------------------------------------------------------------------
// Allocated zero-filled by the caller from a pool of its own; everything here goes with it.
struct JsonWriterHandle {
  KernelPool* pool;       // set by the caller: holds the writer and its output
  HostJsonWriter* writer; // NULL until jsonWriterCreate made one
  const char* output;     // UTF-8 JSON text, NUL-terminated, after jsonWriterOutput
  uint64_t outputLength;  // bytes, without the NUL
};
static_assert(sizeof(JsonWriterHandle) == 32);

// 0, or jsonStatusBadPath when no writer was made.
uint32_t jsonWriterCreate(QkejsonExtension* qkejson, HostJournal* journal,
                          JsonWriterHandle* handle);
// With a name: the name, then the container as its value; without: an element or the outer
// container. A refused name opens nothing.
void jsonWriterBeginObject(JsonWriterHandle* handle, const char16_t* name);
void jsonWriterBeginArray(JsonWriterHandle* handle, const char16_t* name);
void jsonWriterEnd(JsonWriterHandle* handle);  // the innermost object or array
// The name, then the value when the name was accepted; a NULL value writes the name alone.
void jsonWriterNameValue(JsonWriterHandle* handle, const char16_t* name, const char16_t* value);
void jsonWriterString(JsonWriterHandle* handle, const char16_t* text);  // an array element
void jsonWriterOutput(JsonWriterHandle* handle);  // output and outputLength
