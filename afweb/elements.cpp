// Element records and lists of the AF web bridge (growth, copies, the parse of a reply item,
// the path order), the paged reader on the connection, and the texts the searches share: GUID
// forms, the path root, colon escaping and the digits of a paging link.
#include <algorithm>

#include "afweb/bridge.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "frame/unicase.h"
#include "host/services.h"
#include "rest/chars.h"

AFBridgeVector afBridgeVector{};

int32_t afPageSize() {
  const uint32_t size = afBridgeVector.httpMaxCount;
  return size == 0 ? static_cast<int32_t>(afDefaultPageSize) : static_cast<int32_t>(size);
}

// ---- paged reader ---------------------------------------------------------------------------

uint32_t OpenAFJsonEnumerator(AFCONNECTION* c, const char16_t* url, AFJsonEnumerator** slot,
                              BridgeStatus status) {
  const uint32_t rc = OpenWebJsonEnumerator(c, url, linkPaging(afPageSize()), slot, status);
  // A request that runs out of memory has said so; the reader's own record has no text.
  if (rc == restStatusNoMemory && status && !status[0]) setErrorMessage(status, textNoEnumerator);
  return rc;
}

uint32_t OpenAFJsonEnumeratorOnLink(AFCONNECTION* c, const char16_t* link,
                                    const char16_t* maxCount, AFJsonEnumerator** slot,
                                    BridgeStatus status) {
  char16_t url[restUrlUnits + 1];
  uint32_t rc = BuildWebLinkURL(c, link, url, status);
  if (rc == 0 && maxCount && wideFind(url, wideLength(url), u"maxCount=", 9) < 0)
    rc = appendWebQueryKey(url, restUrlUnits, u"maxCount", maxCount, status);
  if (rc == 0) return OpenAFJsonEnumerator(c, url, slot, status);
  ReleaseAFJsonEnumerator(c, slot);
  return rc;
}

void ReleaseAFJsonEnumerator(AFCONNECTION* c, AFJsonEnumerator** slot) {
  ReleaseWebJsonEnumerator(c, slot);
}

// ---- element lists --------------------------------------------------------------------------

uint32_t GrowElementList(AFElementList* list) {
  if (list->items && list->count < list->capacity) return 0;
  if (!list->pool) {
    const uint8_t zeroed[64] = {};
    list->pool = objCall<kernelCreatePool>(kernel, zeroed, nullptr, nullptr);
    if (!list->pool) return afStatusNoMemory;
  }
  // The expected count is the server's word: a hint for the first room, never trusted whole.
  int64_t room = list->capacity + int64_t{100};
  if (list->capacity == 0 && list->expectedCount > 0)
    room = std::min<int64_t>(int64_t{list->expectedCount} + 1, afFirstListRoom);
  if (room > INT32_MAX) return afStatusNoMemory;
  return growArray(list->pool, &list->items, &list->capacity, static_cast<int32_t>(room));
}

uint32_t AppendElementRecord(const AFElementRecord* record, AFElementList* list) {
  if (uint32_t rc = GrowElementList(list)) return rc;
  if (!record) return 0;
  AFElementRecord& to = list->items[list->count];
  const char16_t* from[] = {record->name,         record->webId,      record->id,
                            record->description,  record->path,       record->templateName,
                            record->categories,   record->elementsLink, record->hasChildren};
  char16_t** into[] = {&to.name,         &to.webId,      &to.id,
                       &to.description,  &to.path,       &to.templateName,
                       &to.categories,   &to.elementsLink, &to.hasChildren};
  // One block holds the nine texts: an allocation each cost more than the copies, in time and
  // in the memory of a large element index.
  int64_t lengths[std::size(from)];
  size_t units = 0;
  for (size_t i = 0; i < std::size(from); ++i) {
    lengths[i] = wideLength(from[i]);
    units += static_cast<size_t>(lengths[i]) + 1;
  }
  auto* block =
      static_cast<char16_t*>(objCall<kernelPoolAlloc>(list->pool, sizeof(char16_t) * units, 0u));
  if (!block) return afStatusNoMemory;
  for (size_t i = 0; i < std::size(from); ++i) {
    *into[i] = copyTextN(from[i], block, lengths[i]);
    block += lengths[i] + 1;
  }
  ++list->count;
  return 0;
}

namespace {

// The members of an element item, compiled once: the index fill reads them for every element.
struct ElementPaths {
  JsonCompiledPath name, webId, id, description, path, templateName, elementsLink;
  JsonCompiledPath category;  // "{CategoryNames[0]}": each lookup sets the index of its last step
  ElementPaths() {
    jsonCompilePath(u"{Name}", &name);
    jsonCompilePath(u"{WebId}", &webId);
    jsonCompilePath(u"{Id}", &id);
    jsonCompilePath(u"{Description}", &description);
    jsonCompilePath(u"{Path}", &path);
    jsonCompilePath(u"{TemplateName}", &templateName);
    jsonCompilePath(u"{Links{Elements}}", &elementsLink);
    jsonCompilePath(u"{CategoryNames[0]}", &category);
  }
};
const ElementPaths& elementPaths() {
  static const ElementPaths paths;
  return paths;
}

// jsonGetStringRef by a compiled path, with the statuses of the lookup by its text.
uint32_t stringAt(JsonNode* item, const JsonCompiledPath& path, const char16_t** text) {
  *text = nullptr;
  JsonNode* node = nullptr;
  if (uint32_t rc = jsonFindCompiled(item, &path, &node)) return rc;
  return node ? jsonGetStringRef(node, u"", text) : jsonStatusNotPresent;
}

}  // namespace

void joinCategoryNames(JsonNode* item, char16_t* categories) {
  int64_t used = 0;
  categories[0] = 0;
  JsonCompiledPath category = elementPaths().category;
  for (int32_t i = 0;; ++i) {
    category.steps[category.count - 1].index = static_cast<uint64_t>(i);
    const char16_t* name = nullptr;
    if (stringAt(item, category, &name) != 0) break;
    const int64_t n = wideLength(name);
    if (used + n + 1 > afCategoriesUnits) break;  // only whole "name;" entries
    copyTextN(name, categories + used, n);
    used += n;
    categories[used++] = u';';
    categories[used] = 0;
  }
}

uint32_t ParseElementRecord(JsonNode* item, AFElementRecord* record, char16_t* categories) {
  static char16_t unknown[] = u"";
  const ElementPaths& paths = elementPaths();
  struct Member {
    const JsonCompiledPath& path;
    char16_t** field;
  } members[] = {
      {paths.name, &record->name},
      {paths.webId, &record->webId},
      {paths.id, &record->id},
      {paths.description, &record->description},
      {paths.path, &record->path},
      {paths.templateName, &record->templateName},
      {paths.elementsLink, &record->elementsLink},
  };
  *record = AFElementRecord{};
  for (const Member& m : members) {
    const char16_t* text = nullptr;
    if (uint32_t rc = stringAt(item, m.path, &text)) return rc;
    *m.field = const_cast<char16_t*>(text);
  }
  joinCategoryNames(item, categories);
  record->categories = categories;
  record->hasChildren = unknown;
  return 0;
}

int32_t CompareElementPath(const AFElementRecord* a, const AFElementRecord* b) {
  const bool hasA = a->path && a->path[0], hasB = b->path && b->path[0];
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  return wideCompareIgnoringCase(a->path, wideLength(a->path), b->path, wideLength(b->path));
}

void SortElementList(AFElementList* list) {
  if (!list->items || list->count < 2) return;
  const auto before = [](const AFElementRecord& a, const AFElementRecord& b) {
    return CompareElementPath(&a, &b) < 0;
  };
  // Server lists and copies of the index mostly come in path order already: one pass says so.
  if (std::is_sorted(list->items, list->items + list->count, before)) return;
  std::sort(list->items, list->items + list->count, before);
}

int32_t ParseWideInt(const char16_t* digits, int64_t count) {
  // Checked here first: the converter's answer for a number past the i32 range is its own.
  int64_t value = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (digits[i] < u'0' || digits[i] > u'9') return -1;
    value = value * 10 + (digits[i] - u'0');
    if (value > INT32_MAX) return -1;
  }
  int32_t number = 0;
  uint64_t aux = 0;
  if (count <= 0 || textToNumber(digits, static_cast<uint64_t>(count), 1, &aux, &number) != 0)
    return -1;
  return number;
}

// ---- GUID forms ------------------------------------------------------------------------------

namespace {

// '0' takes any hexadecimal digit; the digits of the GUID are the '0's not followed by 'x'.
constexpr const char16_t* guidForms[] = {
    u"00000000000000000000000000000000",
    u"00000000-0000-0000-0000-000000000000",
    u"{00000000-0000-0000-0000-000000000000}",
    u"(00000000-0000-0000-0000-000000000000)",
    u"{0x00000000,0x0000,0x0000,{0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}}",
};

// The ASCII form of a hexadecimal digit; full-width digits and letters fold to ASCII. Digits of
// other scripts stay as they are (no id of the server holds them).
char16_t asciiHexDigit(char16_t u) {
  if (u >= 0xFF10 && u <= 0xFF19) return static_cast<char16_t>(u'0' + (u - 0xFF10));
  if (u >= 0xFF21 && u <= 0xFF26) return static_cast<char16_t>(u'A' + (u - 0xFF21));
  if (u >= 0xFF41 && u <= 0xFF46) return static_cast<char16_t>(u'a' + (u - 0xFF41));
  return u;
}

bool matchesForm(const char16_t* text, int64_t length, const char16_t* form) {
  if (length != wideLength(form)) return false;
  for (int64_t i = 0; i < length; ++i) {
    if (form[i] == u'0' ? !isHexDigitChar(text[i]) : text[i] != form[i]) return false;
  }
  return true;
}

}  // namespace

int NormalizeGuidText(const char16_t* text, char16_t* dashed) {
  if (!text) return 0;
  const int64_t length = wideLength(text);
  for (const char16_t* form : guidForms) {
    if (!matchesForm(text, length, form)) continue;
    int64_t at = 0;
    for (int64_t i = 0; i < length; ++i) {
      if (form[i] != u'0' || form[i + 1] == u'x') continue;
      if (at == 8 || at == 13 || at == 18 || at == 23) dashed[at++] = u'-';
      dashed[at++] = asciiHexDigit(text[i]);
    }
    dashed[at] = 0;
    return 1;
  }
  return 0;
}

// ---- paths and filters ----------------------------------------------------------------------

char16_t* PathRootText(AFCONNECTION* c) {
  return heapPathText(c, u"\\\\", c->serverName, c->databaseName, u"\\");
}

char16_t* EscapeColons(AFCONNECTION* c, const char16_t* value, uint32_t* rc) {
  *rc = 0;
  if (!value) return nullptr;
  char flag[9] = {};
  int32_t length = 0;
  bool escape = true;
  if (hostCall<hostGetEnv>("ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS", 32, flag, 8, &length) == 0) {
    length = std::clamp(length, 0, 8);
    escape = !(length == 3 && equalIgnoringCase(flag, 3, "YES", 3));
  }
  const int64_t n = wideLength(value);
  auto* out = static_cast<char16_t*>(heapAlloc(c, sizeof(char16_t) * (2 * n + 1)));
  if (!out) {
    *rc = afStatusNoMemory;
    return nullptr;
  }
  int64_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (escape && value[i] == u':' && (i == 0 || value[i - 1] != u'\\')) out[at++] = u'\\';
    out[at++] = value[i];
  }
  out[at] = 0;
  return out;
}
