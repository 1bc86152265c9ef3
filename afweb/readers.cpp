// GET_NEXT_ROW: the row readers of the element and time-series tables. Each walks its sources
// forward from where the previous row left them and writes one row into the engine's columns by
// the positions of the kind's column table.
#include "afweb/readers.h"

#include <algorithm>

#include "afweb/attributewalk.h"
#include "afweb/bridge.h"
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

}  // namespace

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
