// What the row readers of the AF tables share to fill a row: the columns of the current row
// by position, the members they take of attributes, frames and values (compiled once), the
// column stores, the current value split into a row's parts, and the PI point behind the
// current attribute.
//
//   const AFRow row{record};
//   row.member(TSDataAttributeColumn::AttributeID, attribute, afMemberPaths().id);
//   uint32_t rc = ParseValueObject(record, &time, text, &number, statusText, &flags, status);
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "host/bridgestatus.h"
#include "afweb/elements.h"
#include "rest/json.h"

// ---- column stores --------------------------------------------------------------------------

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

// ---- the row --------------------------------------------------------------------------------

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
  // The element's Id, widened from the bytes the record keeps.
  void elementId(int32_t index, const AFElementRecord& element) const {
    char16_t id[elementIdRoomUnits];
    if (AFColumnDesc* c = at(index)) storeColumnText(c, elementIdText(element, id));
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

// ---- values and points ----------------------------------------------------------------------

// currentValue's record into the outputs given (NULL outputs are not written); times in GMT
// under the record's GMT flag. A missing currentValue (its request failed) gives the status
// text as its text.
struct AFValueFlags {
  int32_t questionable;  // "{Questionable}"; 0 when absent
  int32_t substituted;   // "{Substituted}"
  int32_t annotated;     // "{Annotated}"
};
uint32_t ParseValueObject(AFActionRecord* record, double* time, char16_t* text, double* number,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status);
// The same without the number, for TSDATA_ATTRIBUTE.
uint32_t ParseValueObject(AFActionRecord* record, double* time, char16_t* text,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status);
// The point behind currentAttribute into piPointId, piPointPath, pointClass and pointType
// (missing and empty when it has none).
uint32_t ResolvePIPoint(AFActionRecord* record, BridgeStatus status);
// piPointList: the distinct points behind the attributes of currentElement (those ATTRIBUTE
// names, when given), sorted by name. A failure leaves no list and answers its status.
uint32_t BuildPIPointList(AFActionRecord* record, BridgeStatus status);
