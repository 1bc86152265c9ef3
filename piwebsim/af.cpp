// The asset model: names and Query Strings ignoring case, web ids and paths, and the indexes.
#include "piwebsim/af.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

#include "piwebsim/text.h"

namespace piwebsim {

// Pure ASCII text takes a short path that only moves A-Z to a-z; other text goes through ICU's
// full case folding. Full folding can change the length ("Straße" becomes "strasse"), so offsets
// into the result don't fit the original text.
std::string foldCase(std::string_view text) {
  // Lead and continuation bytes of UTF-8 all have the high bit set, so one clear pass proves that
  // each byte is a whole character.
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  u.foldCase().toUTF8String(out);
  return out;
}

// Orders by the bytes of the folded UTF-8, the same order that sortByName() gives the model's
// lists.
int compareFolded(std::string_view a, std::string_view b) {
  return foldCase(a).compare(foldCase(b));
}

namespace {

// Makes one entry per character, so that '?' and the sets take a whole letter and not a single
// UTF-8 byte.
std::u32string codePoints(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::u32string out;
  for (std::int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // A character outside the basic plane fills two UTF-16 units, so the step is 1 or 2.
    i += U16_LENGTH(c);
  }
  return out;
}

// One step of the pattern at p: a literal, '?', or a set; *consumed the pattern characters.
// S is a std::string of ASCII text or a std::u32string of code points.
template <class S>
bool matchOne(const S& p, size_t at, char32_t c, size_t* consumed) {
  // The caller passes at < p.size() and a character c folded like the pattern.
  char32_t first = char32_t(p[at]);
  // A backslash that ends the pattern has nothing to escape; it falls through and is compared as
  // itself.
  if (first == U'\\' && at + 1 < p.size()) {
    *consumed = 2;
    return char32_t(p[at + 1]) == c;
  }
  if (first == U'?') {
    *consumed = 1;
    return true;
  }
  if (first == U'[') {
    // Traced with "[!a-c]" and 'b': negate moves i to 2, the range a to c moves it to the ']' at
    // 5, consumed is 6, and found equals negate, so there is no match.
    size_t i = at + 1;
    bool negate = i < p.size() && p[i] == U'!';
    if (negate) ++i;
    bool found = false;
    bool any = false;
    // `any` is false until one member is read, so a ']' in first place is a member: "[]a]" takes
    // ']' or 'a'.
    for (; i < p.size() && (p[i] != U']' || !any); any = true) {
      char32_t low = char32_t(p[i]);
      if (low == U'\\' && i + 1 < p.size()) low = char32_t(p[++i]);
      char32_t high = low;
      // A '-' right before the ']' is no range but a member itself, as in "[a-]".
      if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
        high = char32_t(p[i + 2]);
        // An escaped upper end is one character longer, hence the extra step of i.
        if (high == U'\\' && i + 3 < p.size()) high = char32_t(p[i + 3]), ++i;
        i += 2;
      }
      // The scan goes on after a hit because the closing ']' still has to be found for *consumed.
      found = found || (c >= low && c <= high);
      ++i;
    }
    if (i < p.size()) {  // a closed set
      *consumed = i + 1 - at;
      return found != negate;
    }
    // An unclosed '[' is itself.
  }
  *consumed = 1;
  // Reached by plain characters, an unclosed '[' and a final backslash, each of them one pattern
  // character long.
  return first == c;
}

template <class S>
bool matchFrom(const S& p, size_t pi, const S& n, size_t ni) {
  while (pi < p.size()) {
    // A run of stars counts as one. At the end of the pattern it takes whatever is left; otherwise
    // the rest is tried at each later place in the name: "a*1" on "area1" succeeds once the star
    // has taken "rea".
    if (p[pi] == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;
      if (pi == p.size()) return true;
      for (size_t k = ni; k <= n.size(); ++k)
        if (matchFrom(p, pi, n, k)) return true;
      return false;
    }
    if (ni == n.size()) return false;
    size_t consumed = 1;
    if (!matchOne(p, pi, char32_t(n[ni]), &consumed)) return false;
    pi += consumed;
    ++ni;
  }
  // The whole name must be used up: "area" does not match "area1".
  return ni == n.size();
}

}  // namespace

bool matchQueryString(std::string_view pattern, std::string_view name) {
  // No filter and a lone star are answered before any folding.
  if (pattern.empty() || pattern == "*") return true;
  std::string p = foldCase(pattern), n = foldCase(name);
  auto ascii = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return (c & 0x80) == 0; });
  };
  // Bytes are characters only when both texts are ASCII. If either is not, both are turned into
  // code points, since matchFrom() takes two texts of one type.
  if (ascii(p) && ascii(n)) return matchFrom(p, 0, n, 0);
  return matchFrom(codePoints(p), 0, codePoints(n), 0);
}

std::string unescapeName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the backslash and takes the next character whatever it is, so a doubled backslash
    // gives one. A backslash at the very end is kept.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// IDOnly and PathOnly are built anew at each call; the other types return the stored text, which
// is empty until index() has run.
std::string AfIds::webId(WebIdType type) const {
  if (type == WebIdType::IdOnly || type == WebIdType::PathOnly) {
    if (ownerId.empty()) return afWebId(type, marker, {id}, path);
    return afWebId(type, marker, {ownerId, id}, path);
  }
  return full;
}

// The web id's type, marker and own GUID (Full and IDOnly) or path (PathOnly) lead to one
// object, which must write exactly this web id in that type.
const AfRef* AfModel::findWebId(std::string_view webId) const {
  if (webId.size() < 4 || webId[1] != '1') return nullptr;
  std::string_view head = webId.substr(2, 2);
  // Attribute and attribute template markers have a third letter for the kind of owner (AbE, AbF,
  // ATE, ATF).
  size_t markerLength = head == "Ab" || head == "AT" ? 3 : 2;
  bool twoIds = markerLength == 3 || head == "RD";
  const AfRef* ref = nullptr;
  WebIdType type;
  if (webId[0] == 'F' || webId[0] == 'I') {
    type = webId[0] == 'F' ? WebIdType::Full : WebIdType::IdOnly;
    // A GUID takes 22 characters, and an owner's GUID comes before the object's own. The own one
    // thus starts at 4 for "Em", at 26 for "RD" and at 27 for "AbE".
    size_t at = 2 + markerLength + (twoIds ? 22 : 0);
    if (webId.size() < at + 22) return nullptr;
    auto it = byGuid_.find(std::string(webId.substr(at, 22)));
    if (it != byGuid_.end()) ref = &it->second;
  } else if (webId[0] == 'P') {
    // The payload lacks the path's two leading backslashes, which are put back for the lookup. The
    // min() keeps substr() in range for a four-character id with a three-letter marker.
    type = WebIdType::PathOnly;
    if (auto path = webIdPayload(webId.substr(2 + std::min(markerLength, webId.size() - 2))))
      ref = findPath("\\\\" + *path);
  } else {
    return nullptr;
  }
  if (!ref) return nullptr;
  // The Full text is stored; only the other types are written out to compare.
  const AfIds& found = ids(*ref);
  // The lookup used neither the marker nor the owner's GUID; this comparison refuses an id in
  // which they are wrong.
  bool same = type == WebIdType::Full ? found.full == webId : found.webId(type) == webId;
  return same ? ref : nullptr;
}

bool AfModel::addPath(std::string_view path, AfRef ref) {
  // emplace() leaves an existing entry alone, so the first object keeps a path that is registered
  // twice.
  return byPath_.emplace(foldCase(path), ref).second;
}

// The pointer leads into the map's own entry, which stays in place when the map grows.
const AfRef* AfModel::findPath(std::string_view path) const {
  auto it = byPath_.find(foldCase(path));
  return it == byPath_.end() ? nullptr : &it->second;
}

const AfIds& AfModel::ids(AfRef ref) const {
  switch (ref.kind) {
    case AfKind::Server: return servers[ref.index].ids;
    case AfKind::Database: return databases[ref.index].ids;
    case AfKind::Element: return elements[ref.index].ids;
    case AfKind::EventFrame: return frames[ref.index].ids;
    case AfKind::Attribute: return attributes[ref.index].ids;
    case AfKind::ElementTemplate: return templates[ref.index].ids;
    case AfKind::AttributeTemplate: return attributeTemplates[ref.index].ids;
    case AfKind::Category: break;
  }
  return categories[ref.index].ids;
}

// Climbs from t through its base templates; foldedName must be folded already. kNoIndex gives
// false at once, and the limit of 64 steps ends a chain that loops.
bool AfModel::templateIs(std::uint32_t t, std::string_view foldedName) const {
  for (int depth = 0; t != kNoIndex && depth < 64; ++depth, t = templates[t].base)
    if (foldCase(templates[t].name) == foldedName) return true;
  return false;
}

namespace {

// Needs ids.id and ids.path filled in. With an owner, its GUID goes first, as findWebId() expects.
void setIds(AfIds& ids, std::string_view marker, std::string_view ownerId = {}) {
  ids.marker = marker;
  ids.ownerId = ownerId;
  ids.full = ownerId.empty() ? afWebId(WebIdType::Full, marker, {ids.id}, ids.path)
                             : afWebId(WebIdType::Full, marker, {ownerId, ids.id}, ids.path);
}

// Sorts indexes of `items` by their names ignoring case, folding each name once.
template <class T>
void sortByName(std::vector<std::uint32_t>& list, const std::vector<T>& items,
                const std::vector<std::string>& folded) {
  // Stable, so objects whose names fold alike keep the order they had.
  std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
    return folded[a] < folded[b];
  });
}

template <class T>
std::vector<std::string> foldedNames(const std::vector<T>& items) {
  // Position i holds the name of item i, so the lists' indexes can be used on it directly.
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(foldCase(item.name));
  return out;
}

}  // namespace

void AfModel::index() {
  auto add = [&](AfIds& ids, AfKind kind, std::uint32_t i) {
    // The own GUID as a one-id IDOnly web id writes it, after "I1" and the marker.
    std::string own = afWebId(WebIdType::IdOnly, "", {ids.id}, {}).substr(2);
    // If two objects had one GUID, the first added would keep the entry.
    byGuid_.emplace(std::move(own), AfRef{kind, i});
  };
  for (std::uint32_t i = 0; i < servers.size(); ++i) {
    setIds(servers[i].ids, "RS");
    add(servers[i].ids, AfKind::Server, i);
  }
  for (std::uint32_t i = 0; i < databases.size(); ++i) {
    AfDatabase& d = databases[i];
    setIds(d.ids, "RD", servers[d.server].ids.id);
    add(d.ids, AfKind::Database, i);
  }
  for (std::uint32_t i = 0; i < elements.size(); ++i) {
    setIds(elements[i].ids, "Em");
    add(elements[i].ids, AfKind::Element, i);
  }
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    setIds(frames[i].ids, "Fm");
    add(frames[i].ids, AfKind::EventFrame, i);
  }
  for (std::uint32_t i = 0; i < attributes.size(); ++i) {
    AfAttribute& a = attributes[i];
    bool onFrame = a.ownerKind == AfKind::EventFrame;
    // Reads only the owner's GUID text, which index() does not write, so this does not depend on
    // the owner's loop having run.
    setIds(a.ids, onFrame ? "AbF" : "AbE", node(a.ownerKind, a.owner).ids.id);
    add(a.ids, AfKind::Attribute, i);
  }
  for (std::uint32_t i = 0; i < templates.size(); ++i) {
    setIds(templates[i].ids, "ET");
    add(templates[i].ids, AfKind::ElementTemplate, i);
  }
  for (std::uint32_t i = 0; i < attributeTemplates.size(); ++i) {
    AfAttributeTemplate& t = attributeTemplates[i];
    const AfElementTemplate& owner = templates[t.elementTemplate];
    setIds(t.ids, owner.instanceType == "EventFrame" ? "ATF" : "ATE", owner.ids.id);
    add(t.ids, AfKind::AttributeTemplate, i);
  }
  for (std::uint32_t i = 0; i < categories.size(); ++i) {
    setIds(categories[i].ids, "EC");
    add(categories[i].ids, AfKind::Category, i);
  }

  // Folded once here because one element can stand in several lists: the roots or its parent's
  // children, and allElements.
  auto elementNames = foldedNames(elements), frameNames = foldedNames(frames),
       attributeNames = foldedNames(attributes), templateNames = foldedNames(templates),
       categoryNames = foldedNames(categories), databaseNames = foldedNames(databases);
  for (AfServer& s : servers) sortByName(s.databases, databases, databaseNames);
  for (AfDatabase& d : databases) {
    sortByName(d.rootElements, elements, elementNames);
    sortByName(d.rootFrames, frames, frameNames);
    sortByName(d.templates, templates, templateNames);
    sortByName(d.categories, categories, categoryNames);
    // Emptied before the loops below refill them from each object's database index.
    d.allElements.clear();
    d.allFrames.clear();
  }
  for (std::uint32_t i = 0; i < elements.size(); ++i) {
    databases[elements[i].database].allElements.push_back(i);
    sortByName(elements[i].children, elements, elementNames);
    sortByName(elements[i].attributes, attributes, attributeNames);
  }
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    databases[frames[i].database].allFrames.push_back(i);
    sortByName(frames[i].children, frames, frameNames);
    sortByName(frames[i].attributes, attributes, attributeNames);
  }
  for (AfAttribute& a : attributes) sortByName(a.children, attributes, attributeNames);
  for (AfDatabase& d : databases) {
    sortByName(d.allElements, elements, elementNames);
    sortByName(d.allFrames, frames, frameNames);
  }
  // Comes last: moving the names out empties these vectors, and the sorts above still read them.
  for (std::uint32_t i = 0; i < elements.size(); ++i)
    elements[i].folded = std::move(elementNames[i]);
  for (std::uint32_t i = 0; i < frames.size(); ++i) frames[i].folded = std::move(frameNames[i]);
}

}  // namespace piwebsim
