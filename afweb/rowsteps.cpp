// What the row readers share to fill a row: the member paths, the column stores, the value
// parts and the PI point steps, over the open table's record.
#include "afweb/rowsteps.h"

#include <algorithm>

#include "afweb/bridge.h"
#include "afweb/elements.h"
#include "afweb/points.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "frame/module.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

// NULL and empty text count alike as not given.
bool given(const char16_t* text) { return text && text[0]; }

}  // namespace

AFMemberPaths::AFMemberPaths() {
  jsonCompilePath(u"{Id}", &id);
  jsonCompilePath(u"{Name}", &name);
  jsonCompilePath(u"{Path}", &path);
  jsonCompilePath(u"{Description}", &description);
  jsonCompilePath(u"{TemplateName}", &templateName);
  jsonCompilePath(u"{Type}", &type);
  jsonCompilePath(u"{TypeQualifier}", &typeQualifier);
  jsonCompilePath(u"{DataReferencePlugIn}", &dataReferencePlugIn);
  jsonCompilePath(u"{Timestamp}", &timestamp);
  jsonCompilePath(u"{Value}", &value);
  jsonCompilePath(u"{UnitsAbbreviation}", &unitsAbbreviation);
}

// The paths are compiled on the first call and shared by every later one. C++ builds a local
// static once even when threads race for it, and the reference stays good until the program's
// statics are destroyed.
const AFMemberPaths& afMemberPaths() {
  static const AFMemberPaths paths;
  return paths;
}

const char16_t* memberText(JsonNode* node, const char16_t* path) {
  const char16_t* text = nullptr;
  return jsonGetStringRef(node, path, &text) == 0 ? text : nullptr;
}

const char16_t* memberText(JsonNode* node, const JsonCompiledPath& path) {
  JsonNode* member = jsonCompiledMember(node, path);
  // The empty path addresses the found member itself, so the string check of the other overload
  // applies to it.
  return member ? memberText(member, u"") : nullptr;
}

const char16_t* attributeType(JsonNode* attribute) {
  const AFMemberPaths& paths = afMemberPaths();
  const char16_t* qualifier = memberText(attribute, paths.typeQualifier);
  // An empty qualifier is passed over like an absent one, and the result is never NULL, so callers
  // can store or compare it directly.
  if (given(qualifier)) return qualifier;
  const char16_t* type = memberText(attribute, paths.type);
  return given(type) ? type : u"";
}

void storeColumnText(AFColumnDesc* column, const char16_t* text) {
  // New text is about to replace the old, so a mark that AFRow::keep set for an earlier row must
  // go, even when the column has no buffer to write to.
  column->flags &= ~AF_COLUMN_TEXT_KEPT;
  if (!column->text) return;
  // With a column length of 8, a text of 12 units copies min(12, 9) = 9 and one of 5 copies 5;
  // NULL counts as 0 units.
  const int64_t n = text ? wideLength(text) : 0;
  // One unit past the column tells the engine that the text was cut.
  copyTextN(text ? text : u"", column->text, std::min<int64_t>(n, column->length + int64_t{1}));
}

namespace {

// member: the node found at path from node, NULL when none.
void storeMember(JsonNode* node, const char16_t* path, JsonNode* member, AFColumnDesc* column) {
  switch (column->type) {
    case AF_COLUMN_CHARACTER:
    case AF_COLUMN_GUID: {
      double number = 0;
      char16_t formatted[64];
      // A JSON null is taken here with the strings, so it gives an empty text and is never tried
      // as a number.
      if (member && (member->type == JSON_STRING || member->type == JSON_NULL)) {
        storeColumnText(column, member->type == JSON_STRING ? member->value.text : nullptr);
      } else if (member && jsonGetDouble(member, u"", &number) == 0) {
        // The width stops at 63 because formatted has 64 units and one is for the terminating
        // zero: a column of 20 formats to 20, one of 200 to 63.
        storeColumnText(column,
                        formatDoubleText(number, formatted, std::min<int64_t>(column->length, 63)));
      } else {
        // The column is written even when nothing usable was found; otherwise the previous row's
        // text would show in this row.
        storeColumnText(column, u"");
      }
      return;
    }
    case AF_COLUMN_NUMERIC: {
      double number = 0;
      // A member that is absent or does not read as a number becomes the missing value, so it
      // stays distinct from a real 0.
      column->value = member && jsonGetDouble(member, u"", &number) == 0 ? number
                                                                          : hostMissingValue();
      return;
    }
    case AF_COLUMN_DATETIME: {
      // The open end of "{EndTime}" is told by the path text: read again by it.
      double time = 0;
      const uint32_t utc = (column->flags & AF_COLUMN_UTC) ? 1 : 0;
      // Here member only decides whether to read at all; the time itself is looked up again from
      // node.
      column->value = member && jsonGetDateTime(node, path, utc, &time) == 0
                          ? time
                          : hostMissingValue();
      return;
    }
    default:
      return;
  }
}

}  // namespace

void StoreColumnValue(JsonNode* node, const char16_t* path, AFColumnDesc* column) {
  JsonNode* member = nullptr;
  // A failed look-up counts as missing, whatever it left in member.
  if (jsonFindNode(node, path, &member) != 0) member = nullptr;
  storeMember(node, path, member, column);
}

void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, AFColumnDesc* column) {
  storeMember(node, path.text, jsonCompiledMember(node, path), column);
}

// The caller must pass the member that this path finds from this node: text and number columns
// read member, while a datetime column reads node and path, so a mismatched pair would give
// different answers by column type.
void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, JsonNode* member,
                      AFColumnDesc* column) {
  storeMember(node, path.text, member, column);
}

const char16_t* DataReferenceSettings(JsonNode* attribute, char16_t* out) {
  // Emptied first, so the early return for an attribute without a config string still hands back a
  // valid empty text.
  out[0] = 0;
  const char16_t* config = memberText(attribute, u"{ConfigString}");
  if (!config) return out;
  pointPathOfConfig(config, memberText(attribute, u"{DataReferencePlugIn}"), out,
                    static_cast<int64_t>(afPathMaxChars));
  return out;
}

uint32_t ParseValueObject(AFActionRecord* r, double* time, char16_t* text, double* number,
                          char16_t* statusText, AFValueFlags* flags, BridgeStatus status) {
  // The parts go by position, and several share a pointer type, so a swapped pair would still
  // compile. Without flags each flag output is NULL, which also avoids forming a member address
  // from a null pointer.
  const AFValueParts parts{text,
                           number,
                           statusText,
                           flags ? &flags->questionable : nullptr,
                           flags ? &flags->substituted : nullptr,
                           flags ? &flags->annotated : nullptr};
  AFActionState* s = actionState(r);
  return readValueRecord(s->currentValue, (r->flags & AF_TIMES_GMT) ? 1 : 0, time, parts, status,
                         streamTimes(s));
}

uint32_t ParseValueObject(AFActionRecord* r, double* time, char16_t* text, char16_t* statusText,
                          AFValueFlags* flags, BridgeStatus status) {
  return ParseValueObject(r, time, text, nullptr, statusText, flags, status);
}

uint32_t ResolvePIPoint(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  AFPointFacts facts;
  const uint32_t rc =
      pointFactsOfAttribute(actionConnection(r), s->currentAttribute, &facts, status);
  // The facts are stored before rc is looked at by anyone, so the point of the previous attribute
  // does not linger in the state when this look-up fails.
  s->piPointId = facts.id;
  copyTextBounded(facts.path, s->piPointPath, pointPathUnits - 1);
  copyTextBounded(facts.pointClass, s->pointClass, pointFactUnits - 1);
  copyTextBounded(facts.pointType, s->pointType, pointFactUnits - 1);
  return rc;
}

uint32_t BuildPIPointList(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  // The old list goes before any check, so no early return below can leave the points of an
  // earlier element in place.
  releasePIPointList(c, &s->piPointList);
  if (!s->currentElement) return restStatusNotPresent;
  uint32_t rc = 0;
  // An empty ATTRIBUTE means no filter, the same as NULL; rc then keeps its 0 and the list covers
  // all attributes.
  char16_t* filter = r->attribute && r->attribute[0] ? EscapeColons(c, r->attribute, &rc) : nullptr;
  if (rc != 0) return rc;
  char16_t webId[restUrlUnits + 1];
  rc = pointListOfElement(c, elementWebId(*s->currentElement, webId), filter,
                          linkPaging(afPageSize()), &s->piPointList, status);
  // The escaped filter is needed only for the request, so it is freed before rc is returned,
  // whether the list was built or not.
  heapFree(c, filter);
  return rc;
}
