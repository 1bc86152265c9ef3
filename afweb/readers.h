// GET_NEXT_ROW's row readers and the column fill rules they share.
//
//   uint32_t rc = NextAFTableRow(record, status);   // 0 a row, restStatusNoMoreItems the end
//   StoreColumnValue(attribute, u"{Name}", &record->columns[1]);
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"
#include "rest/json.h"

// The next row of the record's table into its columns by the kind's column positions (only
// the default ones under HIDEOPTVARS); rowsDelivered counts it. restStatusNoMoreItems when the
// table is used up; a kind without a reader answers restStatusNotMade.
uint32_t NextAFTableRow(AFActionRecord* record, BridgeStatus status);

// A text into a character or GUID column: min(L, length) units and the unit after them, so
// that a longer text arrives with length + 1 characters; NULL gives an empty text.
void storeColumnText(AFColumnDesc* column, const char16_t* text);
// The member of node at path into the column by its type: text (a number formatted to the
// column's width), number or datetime (UTC under the column's flag); missing gives an empty
// text or the missing value.
void StoreColumnValue(JsonNode* node, const char16_t* path, AFColumnDesc* column);
void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, AFColumnDesc* column);
// The same with the member that path finds from node already found (NULL for none).
void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, JsonNode* member,
                      AFColumnDesc* column);
// The Settings column: the point path of the attribute's "{ConfigString}" into out
// (afPathMaxChars + 1 units); empty without one.
const char16_t* DataReferenceSettings(JsonNode* attribute, char16_t* out);

// ---- steps the readers share (afweb/readers.cpp, afweb/framereaders.cpp) -------------------

// The members the readers take of attributes, event frames and values, compiled once: a
// time-series table reads them for each of its rows.
struct AFMemberPaths {
  JsonCompiledPath id, name, path, description, templateName, type, typeQualifier,
      dataReferencePlugIn, timestamp, value, unitsAbbreviation;
  AFMemberPaths();
  AFMemberPaths(const AFMemberPaths&) = delete;
};
const AFMemberPaths& afMemberPaths();

// The columns of the current row: NULL for one the engine dropped, one past its count or one
// the default-only view leaves out.
struct AFRow {
  AFActionRecord* record;
  AFColumnDesc* at(int32_t index) const {
    if (!record->columns || index < 0 || static_cast<uint32_t>(index) >= record->columnCount)
      return nullptr;
    AFColumnDesc* c = &record->columns[index];
    return c->type == AF_COLUMN_NONE ? nullptr : c;
  }
  bool defaultOnly() const { return (record->flags & AF_DEFAULT_COLUMNS_ONLY) != 0; }
  void text(int32_t index, const char16_t* value) const {
    if (AFColumnDesc* c = at(index)) storeColumnText(c, value);
  }
  // A text column left as the last row wrote it (AF_COLUMN_TEXT_KEPT); false for a column of
  // another type, which is written as usual, and for one not shown, which needs nothing.
  bool keep(int32_t index) const {
    AFColumnDesc* c = at(index);
    if (!c) return true;
    if (c->type != AF_COLUMN_CHARACTER && c->type != AF_COLUMN_GUID) return false;
    c->flags |= AF_COLUMN_TEXT_KEPT;
    return true;
  }
  void number(int32_t index, double value) const {
    if (AFColumnDesc* c = at(index)) c->value = value;
  }
  void member(int32_t index, JsonNode* node, const char16_t* path) const {
    if (AFColumnDesc* c = at(index)) StoreColumnValue(node, path, c);
  }
  void member(int32_t index, JsonNode* node, const JsonCompiledPath& path) const {
    if (AFColumnDesc* c = at(index)) StoreColumnValue(node, path, c);
  }
  void member(int32_t index, JsonNode* node, const JsonCompiledPath& path, JsonNode* found) const {
    if (AFColumnDesc* c = at(index)) StoreColumnValue(node, path, found, c);
  }
};

// The string at path, NULL when absent or no string.
const char16_t* memberText(JsonNode* node, const char16_t* path);
const char16_t* memberText(JsonNode* node, const JsonCompiledPath& path);
// "{TypeQualifier}" when not empty, else "{Type}", else "".
const char16_t* attributeType(JsonNode* attribute);
// The attribute walk of an element or event frame (pathFormat with its WebId) in
// attributeEnumerator, ATTRIBUTE (colon-escaped) as the server's name filter.
uint32_t openAttributeWalk(AFActionRecord* record, const char16_t* pathFormat,
                           const char16_t* webId, BridgeStatus status);
// The next attribute of the walk named as ATTRIBUTE asks (the server's filter may match more)
// as currentAttribute; restStatusNoMoreItems at the end, a failed page its status.
uint32_t nextAttribute(AFActionRecord* record, BridgeStatus status);
// nextAttribute, and a walk used up or failed goes with it (its status answered).
uint32_t nextWalkAttribute(AFActionRecord* record, BridgeStatus status);
// The next attribute of the walk with the stream query on it in streamEnumerator (pointsOnly:
// only an attribute with a PI point). 0 also when there is none to read (the walk's end, no PI
// point, a query that failed without text); otherwise the read's failure.
uint32_t nextAttributeStream(AFActionRecord* record, bool pointsOnly, BridgeStatus status);
// currentAttribute's value for its time and text; the reply goes once read and a failed
// request shows its text as the value.
uint32_t readAttributeValue(AFActionRecord* record, double* time, char16_t* text,
                            BridgeStatus status);
