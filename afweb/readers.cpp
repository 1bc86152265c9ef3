// GET_NEXT_ROW: the row readers of the AF tables. Each walks its sources forward from where the
// previous row left them and writes one row into the engine's columns by the positions of the
// kind's column table.
#include "afweb/readers.h"

#include <algorithm>

#include "afweb/action.h"
#include "afweb/bridge.h"
#include "afweb/framereaders.h"
#include "afweb/messages.h"
#include "afweb/points.h"
#include "afweb/rowsteps.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

using Row = AFRow;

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
  return member ? memberText(member, u"") : nullptr;
}

const char16_t* attributeType(JsonNode* attribute) {
  const AFMemberPaths& paths = afMemberPaths();
  const char16_t* qualifier = memberText(attribute, paths.typeQualifier);
  if (given(qualifier)) return qualifier;
  const char16_t* type = memberText(attribute, paths.type);
  return given(type) ? type : u"";
}

namespace {

// IsRoot: \\server\database\element has four '\'; an empty path counts as a root.
double isRootPath(const char16_t* path) {
  if (!path) return 1;
  int32_t slashes = 0;
  for (const char16_t* p = path; *p; ++p) slashes += *p == u'\\';
  return slashes <= 4 ? 1 : 0;
}

// The component before the last one; empty for a root element or a path of fewer parts.
void parentOfPath(const char16_t* path, char16_t* out, int64_t capacity) {
  out[0] = 0;
  if (!path) return;
  int64_t marks[3] = {-1, -1, -1};
  int32_t found = 0;
  for (int64_t i = wideLength(path) - 1; i >= 0 && found < 3; --i)
    if (path[i] == u'\\') marks[2 - found++] = i;
  if (found < 3 || marks[0] == 0 || path[marks[0] - 1] == u'\\') return;
  copyTextN(path + marks[1] + 1, out, std::min<int64_t>(marks[2] - marks[1] - 1, capacity));
}

}  // namespace

// ---- attribute walks and values ---------------------------------------------------------

uint32_t openAttributeWalk(AFActionRecord* r, const char16_t* pathFormat, const char16_t* webId,
                           BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  uint32_t rc = 0;
  char16_t* filter = given(r->attribute) ? EscapeColons(c, r->attribute, &rc) : nullptr;
  if (rc != 0) return rc;
  char16_t url[restUrlUnits + 1];
  rc = BuildAFRequestURL(c, status, url, pathFormat, webId, u"searchFullHierarchy", u"true",
                         u"nameFilter", filter, nullptr);
  heapFree(c, filter);
  if (rc == 0) rc = OpenAFJsonEnumerator(c, url, &actionState(r)->attributeEnumerator, status);
  return rc;
}

namespace {

// The next element of the list as currentElement with its attribute walk open;
// restStatusNoMoreItems after the last. A walk that cannot start would drop the element's rows
// unseen: the read fails with its status.
uint32_t nextElementWalk(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  AFElementList* list = s->elementList;
  if (!list || list->position >= list->count) return restStatusNoMoreItems;
  s->currentElement = &list->items[list->position++];
  return openAttributeWalk(r, u"/piwebapi/elements/%s/attributes", s->currentElement->webId,
                           status);
}

}  // namespace

uint32_t nextAttribute(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  for (;;) {
    JsonNode* item = nullptr;
    if (uint32_t rc = NextEnumeratorItem(s->attributeEnumerator, &item, status)) return rc;
    if (given(r->attribute)) {
      const char16_t* name = memberText(item, u"{Name}");
      if (!name || !equalTextIgnoringCase(name, wideLength(name), r->attribute,
                                          wideLength(r->attribute)))
        continue;
    }
    s->currentAttribute = item;
    return 0;
  }
}

namespace {

// A walk's step that took no item (rc not 0): at its end, or at a page that failed, the
// enumerator goes and its current item is cleared. A failed page drops no rows unseen: the
// caller fails the read with it.
uint32_t endOfWalk(AFCONNECTION* c, uint32_t rc, AFJsonEnumerator** slot, JsonNode** current) {
  if (rc != 0) {
    ReleaseWebJsonEnumerator(c, slot);
    *current = nullptr;
  }
  return rc;
}

}  // namespace

uint32_t nextWalkAttribute(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  return endOfWalk(actionConnection(r), nextAttribute(r, status), &s->attributeEnumerator,
                   &s->currentAttribute);
}

namespace {

// The members every value row of currentAttribute shows, for all its values at once.
void noteAttributeMembers(AFActionState* s) {
  JsonNode* a = s->currentAttribute;
  const AFMemberPaths& m = afMemberPaths();
  s->attributeMembers = AFAttributeMembers{};
  forgetAttributeTexts(s);
  if (!a) return;
  s->attributeMembers.id = jsonCompiledMember(a, m.id);
  s->attributeMembers.name = jsonCompiledMember(a, m.name);
  s->attributeMembers.dataReferencePlugIn = jsonCompiledMember(a, m.dataReferencePlugIn);
  s->attributeMembers.type = attributeType(a);
}

uint32_t nextWalkValue(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  const uint32_t rc = nextStreamValue(r, status);
  if (rc != 0) {
    releaseStreamEnumerator(actionConnection(r), s);
    s->currentValue = nullptr;
  }
  return rc;
}

}  // namespace

// The next attribute of the walk with the stream query on it in streamEnumerator (pointsOnly:
// only an attribute with a PI point). 0 also when there is none to read (the walk's end, no PI
// point, a query that failed without text); otherwise the read's failure.
uint32_t nextAttributeStream(AFActionRecord* r, bool pointsOnly, BridgeStatus status) {
  AFActionState* s = actionState(r);
  const uint32_t rc = nextWalkAttribute(r, status);
  noteAttributeMembers(s);
  if (rc != 0) return rc == restStatusNoMoreItems ? 0 : rc;
  if (uint32_t failed = ResolvePIPoint(r, status)) return failed;
  if (pointsOnly && !s->piPointPath[0]) return 0;
  const char16_t* webId = nullptr;
  if (uint32_t failed = jsonGetStringRef(s->currentAttribute, u"{WebId}", &webId)) return failed;
  return OpenStreamQuery(r, webId, status) != 0 && status[0] ? afStatusFailed : 0;
}

// The attribute's value read for its time and text; the reply goes once read. A failed
// request shows its text as the value.
uint32_t readAttributeValue(AFActionRecord* r, double* time, char16_t* text, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  const char16_t* webId = nullptr;
  const char16_t* plugIn = nullptr;
  if (uint32_t rc = jsonGetStringRef(s->currentAttribute, u"{WebId}", &webId)) return rc;
  if (uint32_t rc = jsonGetStringRef(s->currentAttribute, u"{DataReferencePlugIn}", &plugIn))
    return rc;
  char16_t url[restUrlUnits + 1];
  const char16_t* format =
      given(plugIn) ? u"/piwebapi/streams/%s/value" : u"/piwebapi/attributes/%s/value";
  JsonNode* reply = nullptr;
  if (BuildAFRequestURL(c, status, url, format, webId, nullptr) == 0)
    connectionGet(c, url, &reply, status);
  WebValueRecord value;
  if (reply) afValueRecordOf(reply, &value);
  s->currentValue = reply ? &value : nullptr;
  const uint32_t rc = ParseValueObject(r, time, text, nullptr, nullptr, nullptr, status);
  jsonFree(reply);
  s->currentValue = nullptr;
  if (rc == 0) clearText(status);
  return rc;
}

namespace {

// Name of the element template behind the attribute's template; empty on any failure.
void attributeTemplateName(AFCONNECTION* c, JsonNode* attribute, char16_t* out) {
  out[0] = 0;
  char16_t quiet[bridgeStatusUnits] = {};
  JsonNode* attributeTemplate = nullptr;
  JsonNode* elementTemplate = nullptr;
  char16_t url[restUrlUnits + 1];
  const char16_t* link = memberText(attribute, u"{Links{Template}}");
  if (given(link) && BuildWebLinkURL(c, link, url, quiet) == 0 &&
      connectionGet(c, url, &attributeTemplate, quiet) == 0) {
    link = memberText(attributeTemplate, u"{Links{ElementTemplate}}");
    if (given(link) && BuildWebLinkURL(c, link, url, quiet) == 0 &&
        connectionGet(c, url, &elementTemplate, quiet) == 0)
      copyWholeCharacters(memberText(elementTemplate, u"{Name}"), out, 259);
  }
  jsonFree(elementTemplate);
  jsonFree(attributeTemplate);
}

// ---- readers ----------------------------------------------------------------------------

uint32_t NextElementRow(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  AFElementList* list = s->elementList;
  if (!list || list->position >= list->count) return restStatusNoMoreItems;
  AFElementRecord* e = &list->items[list->position++];
  s->currentElement = e;
  const AFRow row{r};
  row.text(0, e->id);
  row.text(1, e->name);
  row.text(2, u"None");
  row.text(3, e->path);
  if (row.defaultOnly()) return 0;
  if (row.at(4)) {
    int32_t children = e->hasChildren && e->hasChildren[0] ? e->hasChildren[0] == u'1' : -1;
    // A probe that failed leaves the answer unknown: the missing value, told once a table.
    if (children < 0 && (children = ElementHasChildren(actionConnection(r), e, status)) < 0) {
      if (!s->childrenWarned) bridgeWarning(textChildrenUnknown, e->path ? e->path : u"", status);
      s->childrenWarned = 1;
      clearText(status);
    }
    row.number(4, children < 0 ? hostMissingValue() : children);
  }
  row.number(5, isRootPath(e->path));
  row.text(6, e->description);
  row.text(7, e->categories);
  row.text(8, e->templateName);
  char16_t parent[afPathMaxChars + 1];
  parentOfPath(e->path, parent, static_cast<int64_t>(afPathMaxChars));
  row.text(9, parent);
  return 0;
}

uint32_t NextElementAttributeRow(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  for (;;) {
    if (!s->attributeEnumerator) {
      if (uint32_t rc = nextElementWalk(r, status)) return rc;
    }
    const uint32_t rc = nextWalkAttribute(r, status);
    if (rc == 0) break;
    if (rc != restStatusNoMoreItems) return rc;
  }
  JsonNode* a = s->currentAttribute;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  double time = hostMissingValue();
  char16_t value[afValueTextUnits + 1] = {};
  if (uint32_t rc = readAttributeValue(r, &time, value, status)) return rc;
  row.member(0, a, m.id);
  row.member(1, a, m.name);
  row.number(2, time);
  row.text(3, attributeType(a));
  row.text(4, value);
  row.member(5, a, m.path);
  if (row.defaultOnly()) return 0;
  char16_t categories[afCategoriesUnits + 1];
  joinCategoryNames(a, categories);
  row.text(6, categories);
  if (row.at(7)) {
    char16_t templateName[260];
    attributeTemplateName(c, a, templateName);
    row.text(7, templateName);
  }
  row.member(8, a, m.description);
  row.member(9, a, u"{DefaultUnitsName}");
  row.member(10, a, m.dataReferencePlugIn);
  char16_t settings[afPathMaxChars + 1];
  row.text(11, DataReferenceSettings(a, settings));
  row.text(12, s->currentElement->id);
  row.text(13, s->currentElement->path);
  return 0;
}

uint32_t NextTSDataAttributeRow(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  for (;;) {
    clearText(status);
    if (s->streamEnumerator) {
      const uint32_t rc = nextWalkValue(r, status);
      if (rc == 0) break;
      if (rc != restStatusNoMoreItems) return rc;
    } else if (s->attributeEnumerator) {
      if (uint32_t rc = nextAttributeStream(r, false, status)) return rc;
    } else {
      if (uint32_t rc = nextElementWalk(r, status)) return rc;
    }
  }
  double time = hostMissingValue();
  char16_t value[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  AFValueFlags flags{};
  if (uint32_t rc = ParseValueObject(r, &time, value, good, &flags, status)) return rc;
  clearText(status);
  JsonNode* a = s->currentAttribute;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  // The attribute's, element's and point's texts stay from the attribute's first row.
  const bool kept = attributeTextsKept(r);
  auto repeated = [&row, kept](int32_t index) { return kept && row.keep(index); };
  if (!repeated(0)) row.member(0, a, m.id, s->attributeMembers.id);
  if (!repeated(1)) row.member(1, a, m.name, s->attributeMembers.name);
  row.number(2, time);
  if (!repeated(3)) row.text(3, s->attributeMembers.type);
  row.text(4, value);
  row.text(5, good);
  if (!row.defaultOnly()) {
    row.number(6, flags.questionable);
    row.number(7, flags.annotated);
    row.number(8, flags.substituted);
    if (!repeated(9)) row.member(9, a, m.dataReferencePlugIn, s->attributeMembers.dataReferencePlugIn);
    row.number(10, s->piPointId);
    if (!repeated(11)) row.text(11, s->piPointPath);
    if (!repeated(12)) row.text(12, s->currentElement->id);
    if (!repeated(13)) row.text(13, s->currentElement->path);
  }
  if (!kept) noteAttributeTexts(r);
  return 0;
}

uint32_t NextPIPointValueRow(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  for (;;) {
    clearText(status);
    if (s->streamEnumerator) {
      const uint32_t rc = nextWalkValue(r, status);
      if (rc == 0) break;
      if (rc != restStatusNoMoreItems) return rc;
    } else if (AFPIPointList* points = s->piPointList) {
      if (points->position >= points->count) {
        // Used up: the list goes with its pool.
        releasePIPointList(c, &s->piPointList);
        s->currentPoint = nullptr;
        continue;
      }
      s->currentPoint = &points->items[points->position++];
      if (OpenStreamQuery(r, s->currentPoint->webId, status) != 0 && status[0])
        return afStatusFailed;
    } else {
      AFElementList* list = s->elementList;
      if (!list || list->position >= list->count) return restStatusNoMoreItems;
      s->currentElement = &list->items[list->position++];
      // A list that cannot be built would drop the element's rows unseen.
      if (uint32_t rc = BuildPIPointList(r, status)) return rc;
    }
  }
  double time = hostMissingValue(), number = hostMissingValue();
  char16_t value[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  AFValueFlags flags{};
  if (uint32_t rc = ParseValueObject(r, &time, value, &number, good, &flags, status)) return rc;
  clearText(status);
  const AFPIPointRecord* p = s->currentPoint;
  const AFRow row{r};
  row.number(0, p->id);
  row.text(1, p->path);
  row.number(2, time);
  row.text(3, value);
  row.number(4, number);
  row.text(5, good);
  if (row.defaultOnly()) return 0;
  row.number(6, flags.questionable);
  row.number(7, flags.annotated);
  row.number(8, flags.substituted);
  row.text(9, p->pointClass);
  row.text(10, p->pointType);
  row.text(11, s->currentElement->id);
  row.text(12, s->currentElement->path);
  return 0;
}

uint32_t NextSummaryRow(AFActionRecord* r, BridgeStatus status) {
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  for (;;) {
    clearText(status);
    if (s->summaryEnumerator) {
      const uint32_t rc = endOfWalk(
          c, NextEnumeratorItem(s->summaryEnumerator, &s->currentSummary, status),
          &s->summaryEnumerator, &s->currentSummary);
      if (rc == 0) break;
      if (rc != restStatusNoMoreItems) return rc;
    } else if (s->attributeEnumerator) {
      // Attributes without a PI point have no summaries.
      if (uint32_t rc = nextAttributeStream(r, true, status)) return rc;
      s->summaryEnumerator = s->streamEnumerator;
      s->streamEnumerator = nullptr;
    } else {
      if (uint32_t rc = nextElementWalk(r, status)) return rc;
    }
  }
  // The item's Value object is read where it lies, as a value of its own: a keyless view of
  // it, so that the document stays as the server sent it.
  JsonNode* held = nullptr;
  if (uint32_t rc = jsonFindCompiled(s->currentSummary, &afMemberPaths().value, &held)) return rc;
  JsonNode value = *held;
  value.next = nullptr;
  value.key = nullptr;
  value.keyLength = 0;
  WebValueRecord record;
  afValueRecordOf(&value, &record);
  s->currentValue = &record;
  double time = hostMissingValue();
  char16_t text[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  const uint32_t rc = ParseValueObject(r, &time, text, good, nullptr, status);
  s->currentValue = nullptr;
  if (rc != 0) return rc;
  clearText(status);
  JsonNode* a = s->currentAttribute;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  row.member(0, a, m.id, s->attributeMembers.id);
  row.member(1, a, m.name, s->attributeMembers.name);
  row.member(2, s->currentSummary, m.type);
  row.text(3, text);
  row.member(4, &value, m.unitsAbbreviation);
  row.text(5, good);
  row.number(6, time);
  if (row.defaultOnly()) return 0;
  row.number(7, s->piPointId);
  row.text(8, s->piPointPath);
  row.text(9, s->currentElement->id);
  row.text(10, s->currentElement->path);
  return 0;
}

}  // namespace

void storeColumnText(AFColumnDesc* column, const char16_t* text) {
  column->flags &= ~AF_COLUMN_TEXT_KEPT;
  if (!column->text) return;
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
      if (member && (member->type == JSON_STRING || member->type == JSON_NULL)) {
        storeColumnText(column, member->type == JSON_STRING ? member->value.text : nullptr);
      } else if (member && jsonGetDouble(member, u"", &number) == 0) {
        storeColumnText(column,
                        formatDoubleText(number, formatted, std::min<int64_t>(column->length, 63)));
      } else {
        storeColumnText(column, u"");
      }
      return;
    }
    case AF_COLUMN_NUMERIC: {
      double number = 0;
      column->value = member && jsonGetDouble(member, u"", &number) == 0 ? number
                                                                          : hostMissingValue();
      return;
    }
    case AF_COLUMN_DATETIME: {
      // The open end of "{EndTime}" is told by the path text: read again by it.
      double time = 0;
      const uint32_t utc = (column->flags & AF_COLUMN_UTC) ? 1 : 0;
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
  if (jsonFindNode(node, path, &member) != 0) member = nullptr;
  storeMember(node, path, member, column);
}

void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, AFColumnDesc* column) {
  storeMember(node, path.text, jsonCompiledMember(node, path), column);
}

void StoreColumnValue(JsonNode* node, const JsonCompiledPath& path, JsonNode* member,
                      AFColumnDesc* column) {
  storeMember(node, path.text, member, column);
}

const char16_t* DataReferenceSettings(JsonNode* attribute, char16_t* out) {
  out[0] = 0;
  const char16_t* config = memberText(attribute, u"{ConfigString}");
  if (!config) return out;
  pointPathOfConfig(config, memberText(attribute, u"{DataReferencePlugIn}"), out,
                    static_cast<int64_t>(afPathMaxChars));
  return out;
}

uint32_t NextAFTableRow(AFActionRecord* record, BridgeStatus status) {
  uint32_t rc = restStatusNotMade;
  switch (record->table) {
    case ELEMENT: rc = NextElementRow(record, status); break;
    case ELEMENT_ATTRIBUTE: rc = NextElementAttributeRow(record, status); break;
    case TSDATA_ATTRIBUTE: rc = NextTSDataAttributeRow(record, status); break;
    case TSDATA_PIPOINT: rc = NextPIPointValueRow(record, status); break;
    case TSDATA_SUMMARY: rc = NextSummaryRow(record, status); break;
    case EVENTFRAME: rc = NextEventFrameRow(record, status); break;
    case EVENTFRAME_ATTRIBUTE: rc = NextEventFrameAttributeRow(record, status); break;
    case EVENTFRAME_TSDATA: rc = NextEventFrameTSDataRow(record, status); break;
    default: break;
  }
  if (rc == 0) ++record->rowsDelivered;
  return rc;
}
