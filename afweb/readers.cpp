// GET_NEXT_ROW: the row readers of the element and time-series tables. Each walks its sources
// forward from where the previous row left them and writes one row into the engine's columns by
// the positions of the kind's column table.
#include "afweb/readers.h"

#include <algorithm>

#include "afweb/attributewalk.h"
#include "afweb/bridge.h"
#include "afweb/columns.h"
#include "afweb/elements.h"
#include "afweb/messages.h"
#include "afweb/points.h"
#include "afweb/rowsteps.h"
#include "afweb/search.h"
#include "afweb/streamquery.h"
#include "afweb/values.h"
#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

bool given(const char16_t* text) { return text && text[0]; }

// IsRoot: \\server\database\element has four '\'; an empty path counts as a root.
double isRootPath(const char16_t* path) {
  if (!path) return 1;
  int32_t slashes = 0;
  // \\srv\db\A has 4 backslashes and is a root; \\srv\db\A\B has 5 and is not.
  for (const char16_t* p = path; *p; ++p) slashes += *p == u'\\';
  return slashes <= 4 ? 1 : 0;
}

// The component before the last one; empty for a root element or a path of fewer parts.
void parentOfPath(const char16_t* path, char16_t* out, int64_t capacity) {
  out[0] = 0;
  if (!path) return;
  // The last three backslashes in path order, filled from the back. For \\srv\db\A\B they are at
  // 5, 8 and 10, and the parent is the 10 - 8 - 1 = 1 unit between the last two: A.
  int64_t marks[3] = {-1, -1, -1};
  int32_t found = 0;
  for (int64_t i = wideLength(path) - 1; i >= 0 && found < 3; --i)
    if (path[i] == u'\\') marks[2 - found++] = i;
  // For the root element \\srv\db\A marks[0] is 1 with another backslash before it: the middle
  // part is then the database, not an element. The test for 0 comes first, so that nothing in
  // front of the path is read.
  if (found < 3 || marks[0] == 0 || path[marks[0] - 1] == u'\\') return;
  copyTextN(path + marks[1] + 1, out, std::min<int64_t>(marks[2] - marks[1] - 1, capacity));
}

// Name of the element template behind the attribute's template; empty on any failure.
void attributeTemplateName(AFCONNECTION* c, JsonNode* attribute, char16_t* out) {
  out[0] = 0;
  // Failures of the two requests are written here and dropped, so they leave the column empty and
  // the row's own status untouched.
  char16_t quiet[bridgeStatusUnits] = {};
  JsonNode* attributeTemplate = nullptr;
  JsonNode* elementTemplate = nullptr;
  char16_t url[restUrlUnits + 1];
  const char16_t* link = memberText(attribute, u"{Links{Template}}");
  if (given(link) && BuildWebLinkURL(c, link, url, quiet) == 0 &&
      connectionGet(c, url, &attributeTemplate, quiet) == 0) {
    // link now lies in the attributeTemplate document, which is why that is freed only at the end;
    // url can be reused, as the first request is done with it.
    link = memberText(attributeTemplate, u"{Links{ElementTemplate}}");
    if (given(link) && BuildWebLinkURL(c, link, url, quiet) == 0 &&
        connectionGet(c, url, &elementTemplate, quiet) == 0)
      copyWholeCharacters(memberText(elementTemplate, u"{Name}"), out, 259);
  }
  jsonFree(elementTemplate);
  jsonFree(attributeTemplate);
}

// ---- the sources of the time-series readers ------------------------------------------------

bool streamOpen(AFActionRecord* r) { return actionState(r)->streamEnumerator != nullptr; }

// TSDATA_ATTRIBUTE: the values of each attribute of each element.
uint32_t openAttributeStream(AFActionRecord* r, BridgeStatus status) {
  // Goes one step on: to the next attribute while an attribute walk is open, otherwise to the next
  // element.
  return actionState(r)->attributeEnumerator ? nextAttributeStream(r, false, status)
                                             : nextElementWalk(r, status);
}
// What nextSourceValue works with: whether a source is open, how to take its next value, and how
// to get to the next source.
constexpr AFValueSource attributeValues{&streamOpen, &nextWalkValue, &openAttributeStream};

// TSDATA_PIPOINT: the values of each distinct point of each element.
uint32_t openPointStream(AFActionRecord* r, BridgeStatus status) {
  // Each call does one of three things: it drops a used-up list, opens the stream of the next
  // point, or takes the next element and builds its list. A return of 0 therefore does not promise
  // an open stream; streamOpen tells.
  AFActionState* s = actionState(r);
  if (AFPIPointList* points = s->piPointList) {
    // An element without points has a list at 0 of 0, which is dropped here on the call after it
    // was built.
    if (points->position >= points->count) {
      // Used up: the list goes with its pool.
      releasePIPointList(actionConnection(r), &s->piPointList);
      s->currentPoint = nullptr;
      return 0;
    }
    // position moves on before the stream is opened, so a point whose query fails is not tried
    // again.
    s->currentPoint = &points->items[points->position++];
    // A failure that left a text in status ends the reading; one without a text gives 0, and the
    // next call goes on to the next point.
    return OpenStreamQuery(r, s->currentPoint->webId, status) != 0 && status[0] ? afStatusFailed
                                                                                : 0;
  }
  AFElementList* list = s->elementList;
  // Reached only with no point list left, so running out of elements here is the end of the table.
  if (!list || list->position >= list->count) return restStatusNoMoreItems;
  s->currentElement = &list->items[list->position++];
  // A list that cannot be built would drop the element's rows unseen.
  return BuildPIPointList(r, status);
}
constexpr AFValueSource pointValues{&streamOpen, &nextWalkValue, &openPointStream};

// TSDATA_SUMMARY: the summary items of each attribute with a PI point of each element.
bool summaryOpen(AFActionRecord* r) { return actionState(r)->summaryEnumerator != nullptr; }
uint32_t nextSummary(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  return endOfWalk(actionConnection(r),
                   NextEnumeratorItem(s->summaryEnumerator, &s->currentSummary, status),
                   &s->summaryEnumerator, &s->currentSummary);
}
uint32_t openSummaries(AFActionRecord* r, BridgeStatus status) {
  AFActionState* s = actionState(r);
  if (!s->attributeEnumerator) return nextElementWalk(r, status);
  // Attributes without a PI point have no summaries.
  if (uint32_t rc = nextAttributeStream(r, true, status)) return rc;
  // The stream just opened is moved, not copied: summaryOpen looks at this field, and CloseAFTable
  // releases both, so an enumerator standing in both would be released twice.
  s->summaryEnumerator = s->streamEnumerator;
  s->streamEnumerator = nullptr;
  return 0;
}
constexpr AFValueSource attributeSummaries{&summaryOpen, &nextSummary, &openSummaries};

}  // namespace

uint32_t NextElementRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = ElementColumn;
  AFActionState* s = actionState(r);
  AFElementList* list = s->elementList;
  if (!list || list->position >= list->count) return restStatusNoMoreItems;
  // The open has filled the list, so taking a row is a step through an array; position is the
  // cursor kept between calls.
  AFElementRecord* e = &list->items[list->position++];
  s->currentElement = e;
  const AFRow row{r};
  row.elementId(Column::ElementID, *e);
  row.text(Column::ElementName, e->name);
  row.text(Column::Type, u"None");
  row.text(Column::Path, e->path);
  // With the default columns only, what follows is not worked out, the HasChildren probe included.
  if (row.defaultOnly()) return 0;
  if (row.at(Column::HasChildren)) {
    // "1" gives 1 and any other text 0; a missing or empty one gives -1, which makes the next step
    // ask ElementHasChildren.
    int32_t children = e->hasChildren && e->hasChildren[0] ? e->hasChildren[0] == u'1' : -1;
    // A probe that failed leaves the answer unknown: the missing value, told once a table.
    if (children < 0 && (children = ElementHasChildren(actionConnection(r), e, status)) < 0) {
      if (!s->childrenWarned) bridgeWarning(textChildrenUnknown, e->path ? e->path : u"", status);
      s->childrenWarned = 1;
      // The warning takes its second text from status, so the clearing has to come after it; the
      // row is then returned as a good one.
      clearText(status);
    }
    row.number(Column::HasChildren, children < 0 ? hostMissingValue() : children);
  }
  row.number(Column::IsRoot, isRootPath(e->path));
  row.text(Column::Description, e->description);
  row.text(Column::Categories, e->categories);
  row.text(Column::Template, e->templateName);
  char16_t parent[afPathMaxChars + 1];
  parentOfPath(e->path, parent, static_cast<int64_t>(afPathMaxChars));
  row.text(Column::Parent, parent);
  return 0;
}

uint32_t NextElementAttributeRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = ElementAttributeColumn;
  AFCONNECTION* c = actionConnection(r);
  AFActionState* s = actionState(r);
  // Passes over elements without attributes: the end of one element's attributes leads to the next
  // element, and only the end of the elements ends the table. This needs attributeEnumerator to be
  // null again once an element's attributes have run out; otherwise the loop would ask the same
  // walk again and never finish.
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
  // Read before the first column is written, so a value that fails leaves no half-written row.
  if (uint32_t rc = readAttributeValue(r, &time, value, status)) return rc;
  row.member(Column::AttributeID, a, m.id);
  row.member(Column::AttributeName, a, m.name);
  row.number(Column::Timestamp, time);
  row.text(Column::Type, attributeType(a));
  row.text(Column::Value, value);
  row.member(Column::Path, a, m.path);
  if (row.defaultOnly()) return 0;
  char16_t categories[afCategoriesUnits + 1];
  joinCategoryNames(a, categories);
  row.text(Column::Categories, categories);
  // Worked out only when the column is wanted, because the name takes up to two requests for each
  // row.
  if (row.at(Column::Template)) {
    // The 259 units attributeTemplateName writes at most, and the NUL.
    char16_t templateName[260];
    attributeTemplateName(c, a, templateName);
    row.text(Column::Template, templateName);
  }
  row.member(Column::Description, a, m.description);
  row.member(Column::UnitOfMeasure, a, u"{DefaultUnitsName}");
  row.member(Column::DataReference, a, m.dataReferencePlugIn);
  char16_t settings[afPathMaxChars + 1];
  row.text(Column::Settings, DataReferenceSettings(a, settings));
  row.elementId(Column::ElementID, *s->currentElement);
  row.text(Column::ElementPath, s->currentElement->path);
  return 0;
}

uint32_t NextTSDataAttributeRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = TSDataAttributeColumn;
  AFActionState* s = actionState(r);
  // The columns below rely on currentAttribute, currentElement and the value belonging together
  // when this returns 0.
  if (uint32_t rc = nextSourceValue(r, attributeValues, status)) return rc;
  double time = hostMissingValue();
  char16_t value[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  AFValueFlags flags{};
  if (uint32_t rc = ParseValueObject(r, &time, value, good, &flags, status)) return rc;
  // A text left in status by the steps above must not go out with a row that succeeded.
  clearText(status);
  JsonNode* a = s->currentAttribute;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  // The attribute's, element's and point's texts stay from the attribute's first row.
  const bool kept = attributeTextsKept(r);
  // row.keep is asked only for a row whose attribute texts are kept; when it answers true, the
  // column is not written again. For the second value of an attribute that leaves the timestamp,
  // the value, its status, the three flags and the point id to write.
  auto repeated = [&row, kept](int32_t index) { return kept && row.keep(index); };
  if (!repeated(Column::AttributeID))
    row.member(Column::AttributeID, a, m.id, s->attributeMembers.id);
  if (!repeated(Column::AttributeName))
    row.member(Column::AttributeName, a, m.name, s->attributeMembers.name);
  row.number(Column::Timestamp, time);
  if (!repeated(Column::Type)) row.text(Column::Type, s->attributeMembers.type);
  row.text(Column::Value, value);
  row.text(Column::Status, good);
  if (!row.defaultOnly()) {
    row.number(Column::Questionable, flags.questionable);
    row.number(Column::Annotated, flags.annotated);
    row.number(Column::Substituted, flags.substituted);
    if (!repeated(Column::DataReference))
      row.member(Column::DataReference, a, m.dataReferencePlugIn,
                 s->attributeMembers.dataReferencePlugIn);
    row.number(Column::PIPointID, s->piPointId);
    if (!repeated(Column::PIPointPath)) row.text(Column::PIPointPath, s->piPointPath);
    if (!repeated(Column::ElementID)) row.elementId(Column::ElementID, *s->currentElement);
    if (!repeated(Column::ElementPath))
      row.text(Column::ElementPath, s->currentElement->path);
  }
  // Comes last, after the texts are written: a row that failed further up must not count as
  // holding this attribute's texts.
  if (!kept) noteAttributeTexts(r);
  return 0;
}

uint32_t NextPIPointValueRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = TSDataPIPointColumn;
  AFActionState* s = actionState(r);
  if (uint32_t rc = nextSourceValue(r, pointValues, status)) return rc;
  // Both start as the missing value, which is what the columns show if ParseValueObject leaves
  // them alone.
  double time = hostMissingValue(), number = hostMissingValue();
  char16_t value[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  AFValueFlags flags{};
  if (uint32_t rc = ParseValueObject(r, &time, value, &number, good, &flags, status)) return rc;
  clearText(status);
  // Lies in the pool of piPointList. It is still valid here, because openPointStream drops a
  // used-up list only on a later call, when another source is needed.
  const AFPIPointRecord* p = s->currentPoint;
  const AFRow row{r};
  row.number(Column::PIPointID, p->id);
  row.text(Column::PIPointPath, p->path);
  row.number(Column::Timestamp, time);
  row.text(Column::Value, value);
  row.number(Column::ValueN, number);
  row.text(Column::Status, good);
  if (row.defaultOnly()) return 0;
  row.number(Column::Questionable, flags.questionable);
  row.number(Column::Annotated, flags.annotated);
  row.number(Column::Substituted, flags.substituted);
  row.text(Column::PointClass, p->pointClass);
  row.text(Column::PointType, p->pointType);
  row.elementId(Column::ElementID, *s->currentElement);
  row.text(Column::ElementPath, s->currentElement->path);
  return 0;
}

uint32_t NextSummaryRow(AFActionRecord* r, BridgeStatus status) {
  namespace Column = TSDataSummaryColumn;
  AFActionState* s = actionState(r);
  if (uint32_t rc = nextSourceValue(r, attributeSummaries, status)) return rc;
  // The item's Value object is read where it lies, as a value of its own: a keyless view of
  // it, so that the document stays as the server sent it.
  JsonNode* held = nullptr;
  if (uint32_t rc = jsonFindCompiled(s->currentSummary, &afMemberPaths().value, &held)) return rc;
  // A shallow copy: its children still belong to the document, so it is not freed, and clearing
  // next and key changes the copy only. The Unit column is read from it further down.
  JsonNode value = *held;
  value.next = nullptr;
  value.key = nullptr;
  value.keyLength = 0;
  WebValueRecord record;
  afValueRecordOf(&value, &record);
  // Points at a local record, so it may not outlive this call.
  s->currentValue = &record;
  double time = hostMissingValue();
  char16_t text[afValueTextUnits + 1];  // written first by ParseValueObject
  char16_t good[afStatusTextUnits + 1];  // written first by ParseValueObject
  // The null flags argument fits the row below, which writes no flag columns.
  const uint32_t rc = ParseValueObject(r, &time, text, good, nullptr, status);
  // Cleared before rc is looked at; a return in between would leave the table's state pointing at
  // a record that is gone.
  s->currentValue = nullptr;
  if (rc != 0) return rc;
  clearText(status);
  JsonNode* a = s->currentAttribute;
  const AFRow row{r};
  const AFMemberPaths& m = afMemberPaths();
  row.member(Column::AttributeID, a, m.id, s->attributeMembers.id);
  row.member(Column::AttributeName, a, m.name, s->attributeMembers.name);
  // The statistic's name stands in the summary item beside its Value, so it is read from
  // currentSummary, while the unit comes from the value itself.
  row.member(Column::Statistic, s->currentSummary, m.type);
  row.text(Column::Value, text);
  row.member(Column::Unit, &value, m.unitsAbbreviation);
  row.text(Column::Status, good);
  row.number(Column::Timestamp, time);
  if (row.defaultOnly()) return 0;
  row.number(Column::PIPointID, s->piPointId);
  row.text(Column::PIPointPath, s->piPointPath);
  row.elementId(Column::ElementID, *s->currentElement);
  row.text(Column::ElementPath, s->currentElement->path);
  return 0;
}
