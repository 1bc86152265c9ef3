// Flat records of a list reply: the elements of the root's "Items" array read member by member
// as the reply is parsed, with no tree made for them, each handed over as the fields its reader
// names. The rest of the reply becomes the document jsonParse would make, that array left
// empty.
//
//   const JsonRecordMember members[] = {{u"Name"}, {u"Links", u"Elements"}, {u"Tags", nullptr, 1}};
//   JsonRecordReader reader{members, 3, &takeRecord, &page};
//   uint32_t rc = jsonParseRecords(qkejson, journal, text, units, &reader, &document);
#pragma once

#include <cstdint>

#include "host/extensions.h"
#include "host/objects.h"

struct JsonNode;

// One field of a record: a member of the element, a member of an object member, or the
// elements of an array member. Each is found as the tree's path lookup finds it: "{name}" the
// first member of that name, whatever its type; "{name{inner}}" the first member of that name
// that is a non-empty object, then its first member inner; "{name[i]}" the elements of the
// first member of that name that is a non-empty array.
struct JsonRecordMember {
  const char16_t* name;
  const char16_t* inner = nullptr;  // NULL: the member itself
  uint32_t list = 0;                // 1: the array's elements (inner is then NULL)
  uint32_t typeOnly = 0;            // 1: its type alone, a string's text not kept (NULL)
};

// A string or null element of a list field.
struct JsonRecordText {
  const char16_t* text;  // NULL for null and ""
  uint64_t units;
};

// What one field holds in the element being handed over. Texts are NUL-terminated, valid
// during the call only, and end at their first NUL as the tree's texts do for their readers
// (a string of a NUL alone is a null).
struct JsonRecordField {
  uint32_t type;               // JsonNodeType of the value (JSON_NULL also for ""); 0: none
                               // (lists: JSON_ARRAY once an array was found)
  const char16_t* text;        // JSON_STRING: its text (NULL for a typeOnly member)
  uint64_t units;              // of text
  uint8_t boolean;             // JSON_BOOLEAN: 0 or 1
  const JsonRecordText* list;  // lists: the elements before the first that is neither a
                               // string nor null
  uint32_t listCount;
};

inline constexpr uint32_t jsonRecordMembersMax = 32;

// `record` sees each element once it is complete, its fields in the order of members (an
// element that is no object, or an empty one, has none). An answer other than 0 stops the
// delivery: the rest of the text is still parsed (and must be JSON) but not read.
struct JsonRecordReader {
  const JsonRecordMember* members;
  uint32_t memberCount;  // at most jsonRecordMembersMax
  uint32_t (*record)(void* context, const JsonRecordField* fields);
  void* context;
  uint64_t delivered = 0;  // the parse's: elements handed over
};

// Parses units of text as jsonParse does (the same statuses, *document likewise), the elements
// of the root's first non-empty array member "Items" going to reader instead of the tree. No
// element delivered leaves the whole tree. Numbers inside the elements are read all the same,
// so that one the converter refuses fails the parse as in a tree.
uint32_t jsonParseRecords(QkejsonExtension* qkejson, HostJournal* journal, const char16_t* text,
                          uint64_t units, JsonRecordReader* reader, JsonNode** document);
