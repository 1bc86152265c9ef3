// Reading the scenario's asset servers (grammar: scenario.h) into the asset model.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "piwebsim/af.h"
#include "piwebsim/data_replies.h"
#include "piwebsim/pitime.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

using rapidjson::Value;

// Every rejected input ends here, as a std::invalid_argument whose text starts with the location
// in the scenario. Because it never returns, callers can use a pointer or optional right after
// testing it, without an else branch.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw std::invalid_argument(where + ": " + what);
}

// The two at() overloads build the location step by step: from "w", a member and then an index
// give "w.databases[0]". The name form also takes names found in the input, as object() does for
// unknown members.
std::string at(const std::string& where, std::string_view name) {
  return where + "." + std::string(name);
}
std::string at(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

// The allowed list is closed, so a misspelt member is an error and is not silently ignored. A new
// scenario member therefore has to be added to the list of its caller as well as read there.
// Returning v lets a caller check and bind in one statement.
const Value& object(const Value& v, const std::string& where,
                    std::initializer_list<std::string_view> allowed) {
  if (!v.IsObject()) fail(where, "expected an object");
  for (auto& m : v.GetObject()) {
    std::string_view name(m.name.GetString(), m.name.GetStringLength());
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      fail(at(where, name), "unknown member");
  }
  return v;
}

// The pointer leads into the JSON document and is null only when the member is absent. A member
// written as JSON null is still found, so the type check that follows rejects it. FindMember needs
// an object, which is why callers run object() first.
const Value* member(const Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::string text(const Value& v, const std::string& where) {
  if (!v.IsString()) fail(where, "expected a string");
  return std::string(v.GetString(), v.GetStringLength());
}

// The fallback stands in for an absent member only: an empty string that is present stays empty,
// and a value of another type fails.
std::string optText(const Value& obj, const char* name, const std::string& where,
                    std::string fallback = {}) {
  auto* v = member(obj, name);
  return v ? text(*v, at(where, name)) : fallback;
}

double real(const Value& v, const std::string& where) {
  if (!v.IsNumber()) fail(where, "expected a number");
  return v.GetDouble();
}

// Loops call this in their condition, so the type is checked before the first v[i], and a value
// that is no array fails even before one step. An empty array simply gives no steps.
const Value& array(const Value& v, const std::string& where) {
  if (!v.IsArray()) fail(where, "expected an array");
  return v;
}

// A name: non-empty, without the characters that separate the parts of paths.
std::string name(const Value& obj, const std::string& where, const char* what) {
  auto* v = member(obj, "name");
  if (!v) fail(where, std::string(what) + " needs a name");
  std::string n = text(*v, at(where, "name"));
  if (n.empty() || n.find_first_of("\\|") != std::string::npos)
    fail(at(where, "name"), "must be non-empty and without \\ or |");
  return n;
}

// A missing key gives an empty list, the same as an empty array. An entry that is no string fails
// with its own index in the location.
std::vector<std::string> names(const Value& obj, const char* key, const std::string& where) {
  std::vector<std::string> out;
  if (auto* v = member(obj, key)) {
    std::string a = at(where, key);
    for (size_t i = 0; i < array(*v, a).Size(); ++i) out.push_back(text((*v)[i], at(a, i)));
  }
  return out;
}

bool isGuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isxdigit is undefined for negative values, which a plain char above
    // 127 can have.
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// An explicit id wins and is stored in lower case. Without one the GUID is made from the kind and
// the case-folded path, so changing the spelling's case keeps it, while renaming the object or
// something above it gives another.
std::string guidOf(const Value& obj, const std::string& where, std::string_view kind,
                   const std::string& path) {
  if (auto* id = member(obj, "id")) {
    std::string g = text(*id, at(where, "id"));
    if (!isGuid(g)) fail(at(where, "id"), "expected a GUID such as 8-4-4-4-12 hex digits");
    std::transform(g.begin(), g.end(), g.begin(), ::tolower);
    return g;
  }
  return nameBasedGuid(kind, foldCase(path));
}

// Name of the n-th member (1-based) of a series: the run of '#' becomes n, zero-padded.
std::string seriesName(const std::string& pattern, size_t n) {
  size_t first = pattern.find('#');
  size_t end = pattern.find_first_not_of('#', first);
  // A run that reaches the end of the name has nothing after it, so substr(end) must then yield an
  // empty tail.
  if (end == std::string::npos) end = pattern.size();
  std::string digits = std::to_string(n);
  size_t width = end - first;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return pattern.substr(0, first) + digits + pattern.substr(end);
}

// Returns 0 when there is no count, which callers take as one object whose name is used as
// written, '#' included. A count of 1 is still a series, and its '#' run is replaced by 1.
size_t seriesCount(const Value& obj, const std::string& where, const std::string& pattern) {
  auto* c = member(obj, "count");
  if (!c) return 0;
  if (!c->IsInt64() || c->GetInt64() < 1 || c->GetInt64() > 1'000'000)
    fail(at(where, "count"), "expected 1 to 1000000");
  if (pattern.find('#') == std::string::npos)
    fail(at(where, "name"), "a series needs a run of # in its name");
  return size_t(c->GetInt64());
}

// Room for `more` items at once, growing geometrically so that many series stay linear.
template <class T>
void roomFor(std::vector<T>& items, size_t more) {
  size_t needed = items.size() + more;
  // With 100 items in a capacity of 100, asking for 10 more reserves 200 and not 110, so the next
  // small series needs no new copy of the whole vector.
  if (needed > items.capacity()) items.reserve(std::max(needed, 2 * items.capacity()));
}

// Reads the JSON depth first and appends to the flat vectors of one model. Objects refer to each
// other by index, not by pointer, because those vectors move their contents when they grow. An
// instance serves one build() call, as the model and the pending formulas are never reset.
class Builder {
 public:
  Builder(const Scenario& scenario, PiTime now, const Zone& zone)
      : scenario_(scenario), now_(now), zone_(zone), model_(std::make_shared<AfModel>()) {}

  // The first error throws and the partly filled model goes away with the builder, so a caller
  // sees either the complete model or none.
  std::shared_ptr<const AfModel> build(const Value& v, const std::string& where) {
    std::unordered_set<std::string> serverNames;
    for (size_t i = 0; i < array(v, where).Size(); ++i) {
      std::string w = at(where, i);
      const Value& s = object(v[i], w, {"name", "id", "description", "databases"});
      AfServer server;
      server.name = name(s, w, "an asset server");
      if (!serverNames.insert(foldCase(server.name)).second)
        fail(at(w, "name"), "another asset server has this name");
      server.description = optText(s, "description", w);
      server.ids.path = "\\\\" + server.name;
      server.ids.id = guidOf(s, w, "afserver", server.ids.path);
      // This index is the slot that push_back fills below, so nothing may be added to servers
      // between the two. The same pattern recurs for the other kinds of object.
      auto index = std::uint32_t(model_->servers.size());
      unique(server.ids.path, at(w, "name"), {AfKind::Server, index});
      model_->servers.push_back(std::move(server));
      if (auto* dbs = member(s, "databases")) {
        std::string dw = at(w, "databases");
        for (size_t k = 0; k < array(*dbs, dw).Size(); ++k) database((*dbs)[k], at(dw, k), index);
      }
    }
    // Formulas wait until all servers are read, so a formula may name an attribute that comes
    // later in the scenario.
    resolveFormulas();
    model_->index();
    return model_;
  }

 private:
  // The reading order is fixed here and does not follow the JSON: templates check their
  // categories, elements look up templates and categories, and frames look up elements by path.
  // Moving a step ahead of what it depends on would make valid scenarios fail.
  void database(const Value& d, const std::string& w, std::uint32_t server) {
    object(d, w, {"name", "id", "description", "elementCategories", "elementTemplates",
                  "elements", "eventFrames"});
    AfDatabase db;
    db.name = name(d, w, "a database");
    db.description = optText(d, "description", w);
    db.server = server;
    db.ids.path = model_->servers[server].ids.path + "\\" + db.name;
    auto index = std::uint32_t(model_->databases.size());
    unique(db.ids.path, at(w, "name"), {AfKind::Database, index});
    db.ids.id = guidOf(d, w, "afdatabase", db.ids.path);
    model_->databases.push_back(std::move(db));
    model_->servers[server].databases.push_back(index);
    // The helpers below take the current database from database_, so it must be set before the
    // first of them runs.
    database_ = index;
    if (auto* c = member(d, "elementCategories")) categories(*c, at(w, "elementCategories"));
    if (auto* t = member(d, "elementTemplates")) templates(*t, at(w, "elementTemplates"));
    if (auto* e = member(d, "elements")) {
      std::string ew = at(w, "elements");
      // Passing the path by reference works here because no database is added while elements are
      // read. element() itself has to copy its path before it recurses.
      for (size_t i = 0; i < array(*e, ew).Size(); ++i)
        element((*e)[i], at(ew, i), kNoIndex, model_->databases[index].ids.path);
    }
    if (auto* f = member(d, "eventFrames")) {
      std::string fw = at(w, "eventFrames");
      for (size_t i = 0; i < array(*f, fw).Size(); ++i)
        frame((*f)[i], at(fw, i), kNoIndex, model_->databases[index].ids.path);
    }
  }

  const std::string& dbPath() const { return model_->databases[database_].ids.path; }

  void categories(const Value& v, const std::string& w) {
    for (size_t i = 0; i < array(v, w).Size(); ++i) {
      std::string cw = at(w, i);
      const Value& c = object(v[i], cw, {"name", "description"});
      AfCategory category;
      category.name = name(c, cw, "a category");
      category.description = optText(c, "description", cw);
      category.database = database_;
      category.ids.path = dbPath() + "\\ElementCategories[" + category.name + "]";
      unique(category.ids.path, at(cw, "name"),
             {AfKind::Category, std::uint32_t(model_->categories.size())});
      category.ids.id = guidOf(c, cw, "afcategory", category.ids.path);
      model_->databases[database_].categories.push_back(std::uint32_t(model_->categories.size()));
      model_->categories.push_back(std::move(category));
    }
  }

  // Names are compared without regard to case, and only against the database being read, so a
  // category of another database does not count.
  void checkCategories(const std::vector<std::string>& list, const std::string& w) {
    for (size_t i = 0; i < list.size(); ++i) {
      bool known = false;
      for (std::uint32_t c : model_->databases[database_].categories)
        known = known || foldCase(model_->categories[c].name) == foldCase(list[i]);
      if (!known) fail(at(w, i), "no element category '" + list[i] + "' in this database");
    }
  }

  // Works in two passes. The first stores the templates and notes their base names, the second
  // links them, so a template may derive from one further down the list.
  void templates(const Value& v, const std::string& w) {
    std::vector<std::pair<std::uint32_t, std::string>> bases;
    for (size_t i = 0; i < array(v, w).Size(); ++i) {
      std::string tw = at(w, i);
      const Value& t = object(v[i], tw, {"name", "description", "baseTemplate", "instanceType",
                                         "categories", "attributeTemplates"});
      AfElementTemplate tmpl;
      tmpl.name = name(t, tw, "a template");
      tmpl.description = optText(t, "description", tw);
      tmpl.instanceType = optText(t, "instanceType", tw, "Element");
      // The spelling is normalised because findTemplate() compares the instance type exactly:
      // "eventframe" has to be stored as "EventFrame" to be found later.
      if (equalsIgnoreCase(tmpl.instanceType, "Element")) tmpl.instanceType = "Element";
      else if (equalsIgnoreCase(tmpl.instanceType, "EventFrame")) tmpl.instanceType = "EventFrame";
      else fail(at(tw, "instanceType"), "expected Element or EventFrame");
      tmpl.categories = names(t, "categories", tw);
      checkCategories(tmpl.categories, at(tw, "categories"));
      tmpl.database = database_;
      tmpl.ids.path = dbPath() + "\\ElementTemplates[" + tmpl.name + "]";
      auto index = std::uint32_t(model_->templates.size());
      unique(tmpl.ids.path, at(tw, "name"), {AfKind::ElementTemplate, index});
      tmpl.ids.id = guidOf(t, tw, "aftemplate", tmpl.ids.path);
      if (auto* b = member(t, "baseTemplate")) bases.emplace_back(index, text(*b, at(tw, "baseTemplate")));
      if (auto* a = member(t, "attributeTemplates")) {
        std::string aw = at(tw, "attributeTemplates");
        for (size_t k = 0; k < array(*a, aw).Size(); ++k) {
          std::string atw = at(aw, k);
          const Value& x = object((*a)[k], atw, {"name", "description", "type", "typeQualifier",
                                                 "units", "categories", "dataReference",
                                                 "configString"});
          AfAttributeTemplate at_;
          at_.name = name(x, atw, "an attribute template");
          at_.description = optText(x, "description", atw);
          at_.type = optText(x, "type", atw, "Double");
          at_.typeQualifier = optText(x, "typeQualifier", atw);
          at_.units = optText(x, "units", atw);
          at_.categories = names(x, "categories", atw);
          at_.dataReference = optText(x, "dataReference", atw);
          at_.configString = optText(x, "configString", atw);
          // The template itself is pushed only after its attribute templates, so this refers to a
          // slot that is still to be filled.
          at_.elementTemplate = index;
          at_.ids.path = tmpl.ids.path + "|" + at_.name;
          unique(at_.ids.path, at(atw, "name"),
                 {AfKind::AttributeTemplate, std::uint32_t(model_->attributeTemplates.size())});
          at_.ids.id = nameBasedGuid("afattributetemplate", foldCase(at_.ids.path));
          tmpl.attributeTemplates.push_back(std::uint32_t(model_->attributeTemplates.size()));
          model_->attributeTemplates.push_back(std::move(at_));
        }
      }
      model_->databases[database_].templates.push_back(index);
      model_->templates.push_back(std::move(tmpl));
    }
    for (auto& [index, base] : bases) {
      // The empty instance type accepts a base of either kind.
      auto found = findTemplate(base, "");
      if (!found) fail(w, "template '" + model_->templates[index].name + "': no base template '" +
                              base + "' in this database");
      model_->templates[index].base = *found;
      // A base chain that comes back to itself would make every search loop.
      std::uint32_t t = *found;
      // Links are set one at a time, so a loop shows when its last link is made. If A derives from
      // B and B from A, A passes because B has no base yet; then B fails, since its chain B, A
      // leads back to it. A chain that shows more than 64 ancestors at this point fails with the
      // same message.
      for (int depth = 0; t != kNoIndex; t = model_->templates[t].base)
        if (t == index || ++depth > 64)
          fail(w, "template '" + model_->templates[index].name + "' derives from itself");
    }
  }

  // Searches the current database only, ignoring case in the name. An empty instanceType matches
  // both kinds.
  std::optional<std::uint32_t> findTemplate(const std::string& n, std::string_view instanceType) {
    for (std::uint32_t t : model_->databases[database_].templates)
      if (foldCase(model_->templates[t].name) == foldCase(n) &&
          (instanceType.empty() || model_->templates[t].instanceType == instanceType))
        return t;
    return std::nullopt;
  }

  // Checks and registers in one step. The reference stored here is what findPath() later gives to
  // frames and formulas, so it must name the slot the object is about to take.
  void unique(const std::string& path, const std::string& w, AfRef ref) {
    if (!model_->addPath(path, ref)) fail(w, "another object has the path " + path);
  }

  // What elements and frames share: name, description, template, categories.
  void node(AfNode& n, const Value& v, const std::string& w, const std::string& nodeName,
            std::string_view instanceType) {
    n.name = nodeName;
    n.description = optText(v, "description", w);
    if (auto* t = member(v, "template")) {
      std::string tn = text(*t, at(w, "template"));
      // The instance type is part of the search, so an element that names an event frame template
      // fails as if there were no such template.
      auto found = findTemplate(tn, instanceType);
      if (!found)
        fail(at(w, "template"), "no " + std::string(instanceType == "Element" ? "element" : "event frame") +
                                    " template '" + tn + "' in this database");
      n.elementTemplate = *found;
    }
    n.categories = names(v, "categories", w);
    checkCategories(n.categories, at(w, "categories"));
    n.database = database_;
  }

  // Each member of a series reads the whole subtree again under its own path. A count of 10 around
  // a child with a count of 5 gives 10 parents and 50 children.
  void element(const Value& v, const std::string& w, std::uint32_t parent,
               const std::string& parentPath) {
    object(v, w, {"name", "count", "description", "template", "categories", "attributes",
                  "elements"});
    std::string pattern = name(v, w, "an element");
    size_t count = seriesCount(v, w, pattern);
    roomFor(model_->elements, count);
    // The array test only guards Size(); a value of the wrong type is reported later by
    // ownerAttributes().
    if (auto* a = member(v, "attributes"); a && a->IsArray()) roomFor(model_->attributes, count * a->Size());
    // Without a count this runs once, and the pattern itself is the name.
    for (size_t n = 1; n <= std::max<size_t>(count, 1); ++n) {
      AfElement e;
      node(e, v, w, count ? seriesName(pattern, n) : pattern, "Element");
      e.parent = parent;
      e.ids.path = parentPath + "\\" + e.name;
      auto index = std::uint32_t(model_->elements.size());
      unique(e.ids.path, at(w, "name"), {AfKind::Element, index});
      e.ids.id = nameBasedGuid("afelement", foldCase(e.ids.path));
      // The element has to be in the model before its attributes and children are read, since they
      // reach it by index and attribute() takes its path from there.
      model_->elements.push_back(std::move(e));
      if (parent == kNoIndex) model_->databases[database_].rootElements.push_back(index);
      else model_->elements[parent].children.push_back(index);
      if (auto* a = member(v, "attributes"))
        ownerAttributes(*a, at(w, "attributes"), AfKind::Element, index);
      if (auto* c = member(v, "elements")) {
        std::string cw = at(w, "elements");
        // A copy, because the recursive calls add to elements and can move the string that a
        // reference would point to.
        std::string path = model_->elements[index].ids.path;
        for (size_t i = 0; i < array(*c, cw).Size(); ++i) element((*c)[i], at(cw, i), index, path);
      }
    }
  }

  PiTime time(const Value& v, const std::string& w) {
    std::string error;
    auto t = parsePiTime(text(v, w), now_, &error, zone_);
    if (!t) fail(w, error.empty() ? "expected a PI time" : error);
    return *t;
  }

  // Times, interval and referenced elements are read once, as all members of a series share them;
  // the loop then only shifts the times. Attributes and child frames are read anew for each
  // member.
  void frame(const Value& v, const std::string& w, std::uint32_t parent,
             const std::string& parentPath) {
    object(v, w, {"name", "count", "every", "description", "template", "categories", "start",
                  "end", "referencedElements", "attributes", "eventFrames"});
    std::string pattern = name(v, w, "an event frame");
    size_t count = seriesCount(v, w, pattern);
    auto* startValue = member(v, "start");
    if (!startValue) fail(w, "an event frame needs a start");
    PiTime start = time(*startValue, at(w, "start"));
    // Stays empty when the scenario gives no end, and the frame is then stored without one. An end
    // equal to the start is accepted.
    std::optional<PiTime> end;
    if (auto* e = member(v, "end")) {
      end = time(*e, at(w, "end"));
      if (*end < start) fail(at(w, "end"), "lies before the start");
    }
    // Without "every" the step is zero, so all members of a series get the same times.
    PiTicks every{0};
    if (auto* e = member(v, "every")) {
      auto interval = parsePiInterval(text(*e, at(w, "every")));
      if (!interval || interval->count() <= 0)
        fail(at(w, "every"), "expected a positive interval such as 1h");
      every = *interval;
    }
    std::vector<std::uint32_t> referenced;
    std::vector<std::string> refs = names(v, "referencedElements", w);
    for (size_t i = 0; i < refs.size(); ++i) {
      // The entry is looked up as a full path among the objects registered so far. That covers the
      // elements of this database and of those read before it, but not of later ones.
      const AfRef* ref = model_->findPath(refs[i]);
      if (!ref || ref->kind != AfKind::Element)
        fail(at(at(w, "referencedElements"), i), "no element " + refs[i]);
      referenced.push_back(ref->index);
    }
    roomFor(model_->frames, count);
    for (size_t n = 1; n <= std::max<size_t>(count, 1); ++n) {
      AfFrame f;
      node(f, v, w, count ? seriesName(pattern, n) : pattern, "EventFrame");
      f.parent = parent;
      // Start and end move by the same amount, so each member lasts equally long. With a start at
      // 00:00 and an interval of 1h, the third member starts at 00:00 + 1h * 2 = 02:00.
      f.start = start + every * std::int64_t(n - 1);
      if (end) f.end = *end + every * std::int64_t(n - 1);
      f.referenced = referenced;
      f.ids.path = parentPath + "\\EventFrames[" + f.name + "]";
      auto index = std::uint32_t(model_->frames.size());
      unique(f.ids.path, at(w, "name"), {AfKind::EventFrame, index});
      f.ids.id = nameBasedGuid("afeventframe", foldCase(f.ids.path));
      model_->frames.push_back(std::move(f));
      if (parent == kNoIndex) model_->databases[database_].rootFrames.push_back(index);
      else model_->frames[parent].children.push_back(index);
      if (auto* a = member(v, "attributes"))
        ownerAttributes(*a, at(w, "attributes"), AfKind::EventFrame, index);
      if (auto* c = member(v, "eventFrames")) {
        std::string cw = at(w, "eventFrames");
        // Copied for the same reason as in element(): child frames grow the vector that holds this
        // path.
        std::string path = model_->frames[index].ids.path;
        for (size_t i = 0; i < array(*c, cw).Size(); ++i) frame((*c)[i], at(cw, i), index, path);
      }
    }
  }

  void ownerAttributes(const Value& v, const std::string& w, AfKind kind, std::uint32_t owner) {
    for (size_t i = 0; i < array(v, w).Size(); ++i)
      attribute(v[i], at(w, i), kind, owner, kNoIndex);
  }

  // The attribute template of this name on the owner's template or one it derives from.
  std::uint32_t attributeTemplateFor(AfKind kind, std::uint32_t owner, const std::string& n) {
    // The search starts at the owner's own template and goes up, so a derived template's attribute
    // hides one of the same name in its base. An owner without a template gets kNoIndex at once.
    std::uint32_t t = model_->node(kind, owner).elementTemplate;
    for (int depth = 0; t != kNoIndex && depth < 64; ++depth, t = model_->templates[t].base)
      for (std::uint32_t a : model_->templates[t].attributeTemplates)
        if (foldCase(model_->attributeTemplates[a].name) == foldCase(n)) return a;
    return kNoIndex;
  }

  // Settles the source of the value first, then the type, and stores the attribute before reading
  // its children, which need its index and path.
  void attribute(const Value& v, const std::string& w, AfKind kind, std::uint32_t owner,
                 std::uint32_t parent) {
    object(v, w, {"name", "description", "type", "typeQualifier", "units", "categories",
                  "attributes", "point", "configString", "formula", "value"});
    AfAttribute a;
    a.name = name(v, w, "an attribute");
    a.description = optText(v, "description", w);
    a.ownerKind = kind;
    a.owner = owner;
    a.parent = parent;
    a.categories = names(v, "categories", w);
    // This reference points into vectors of the model, so it may be used only before the push_back
    // further down.
    const std::string& base =
        parent == kNoIndex ? model_->node(kind, owner).ids.path : model_->attributes[parent].ids.path;
    a.ids.path = base + "|" + a.name;
    unique(a.ids.path, at(w, "name"), {AfKind::Attribute, std::uint32_t(model_->attributes.size())});
    a.ids.id = nameBasedGuid("afattribute", foldCase(a.ids.path));
    // Only attributes directly on the owner are matched with a template; nested ones keep the
    // default.
    if (parent == kNoIndex) a.attributeTemplate = attributeTemplateFor(kind, owner, a.name);
    std::string defaultType = "Double";
    // Each !! turns a pointer into 0 or 1, so the sum counts the sources given. None at all is
    // allowed.
    int refs = !!member(v, "point") + !!member(v, "formula") + !!member(v, "value");
    if (refs > 1) fail(w, "give one of point, formula and value");
    if (member(v, "configString") && !member(v, "point"))
      fail(at(w, "configString"), "only a point attribute takes a configString");
    if (auto* p = member(v, "point")) {
      a.dataRef = DataRef::Point;
      a.pointPath = text(*p, at(w, "point"));
      // The search for the next backslash starts after the leading two, so a server name alone,
      // such as \\PISRV01, is refused.
      if (a.pointPath.substr(0, 2) != "\\\\" || a.pointPath.find('\\', 2) == std::string::npos)
        fail(at(w, "point"), "expected a point path such as \\\\PISRV01\\Tank1.Level");
      // A point that the scenario lacks is no error: the attribute keeps its path but has no
      // point, and its default configString then carries no id.
      if (auto found = findPointByPath(scenario_, a.pointPath)) {
        a.server = found->server;
        a.point = found->point;
      }
      // For \\PISRV01\Tank1.Level with point id 7 this gives \\PISRV01\Tank1.Level?7. An explicit
      // configString replaces it.
      a.configString = a.point ? a.pointPath + "?" + std::to_string(a.point->id) : a.pointPath;
      if (auto* c = member(v, "configString")) a.configString = text(*c, at(w, "configString"));
    } else if (auto* f = member(v, "formula")) {
      std::string fw = at(w, "formula");
      object(*f, fw, {"input", "scale", "offset"});
      a.dataRef = DataRef::Formula;
      auto* input = member(*f, "input");
      if (!input) fail(fw, "a formula needs an input");
      std::string inputName = text(*input, at(fw, "input"));
      if (auto* s = member(*f, "scale")) a.scale = real(*s, at(fw, "scale"));
      if (auto* o = member(*f, "offset")) a.offset = real(*o, at(fw, "offset"));
      // std::to_string writes six decimals, so 1.8 becomes "1.800000" and then "1.8", while 100
      // becomes "100." and then "100": the point keeps the zeros before it from being stripped.
      // Only this text is rounded; scale and offset keep their full value.
      auto number = [](double x) {
        std::string s = std::to_string(x);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
      };
      // Input Level with scale 1.8 and offset 32 gives "A=Level;[A*1.8+32]". A negative offset
      // brings its own sign, as in "[A*1.8-5]", and a zero offset is left out.
      a.configString = "A=" + inputName + ";[A*" + number(a.scale) +
                       (a.offset == 0 ? "" : (a.offset > 0 ? "+" : "") + number(a.offset)) + "]";
      // The index is the slot this attribute takes when it is pushed below. The input is kept by
      // name until resolveFormulas() can look it up.
      pendingFormulas_.push_back({std::uint32_t(model_->attributes.size()), inputName,
                                  at(fw, "input")});
    } else if (auto* value = member(v, "value")) {
      std::string vw = at(w, "value");
      if (value->IsBool()) {
        a.value = value->GetBool();
        defaultType = "Boolean";
      } else if (value->IsNumber()) {
        // Whole numbers are held as double too; the difference shows only in the default type,
        // Int32 for 5 and Double for 5.0.
        a.value = value->GetDouble();
        defaultType = value->IsInt64() ? "Int32" : "Double";
      } else if (value->IsString()) {
        a.value = text(*value, vw);
        defaultType = "String";
      } else if (value->IsObject()) {
        object(*value, vw, {"name", "value"});
        auto* n = member(*value, "name");
        auto* c = member(*value, "value");
        if (!n || !c || !c->IsInt()) fail(vw, "an enumeration state needs a name and an integer value");
        a.value = EnumState{text(*n, at(vw, "name")), c->GetInt()};
        defaultType = "EnumerationValue";
      } else {
        fail(vw, "expected a number, a text, true/false or {\"name\", \"value\"}");
      }
    }
    // An explicit type comes first, then that of the attribute template, then the one derived from
    // the value, and finally Double.
    if (a.attributeTemplate != kNoIndex)
      defaultType = model_->attributeTemplates[a.attributeTemplate].type;
    a.type = optText(v, "type", w, defaultType);
    a.typeQualifier = optText(v, "typeQualifier", w);
    a.units = optText(v, "units", w);
    auto index = std::uint32_t(model_->attributes.size());
    model_->attributes.push_back(std::move(a));
    if (parent == kNoIndex) {
      // The cast gives both branches the common base type, which the conditional operator needs to
      // yield one reference.
      AfNode& n = kind == AfKind::Element ? static_cast<AfNode&>(model_->elements[owner])
                                          : model_->frames[owner];
      n.attributes.push_back(index);
    } else {
      model_->attributes[parent].children.push_back(index);
    }
    if (auto* c = member(v, "attributes")) {
      std::string cw = at(w, "attributes");
      for (size_t i = 0; i < array(*c, cw).Size(); ++i) attribute((*c)[i], at(cw, i), kind, owner, index);
    }
  }

  // A formula's input is an attribute of the same owner, "Level" or "Level|Hi Limit".
  void resolveFormulas() {
    // The path starts at the owner, not at the formula's parent attribute, so a nested formula
    // also names its input from the top. A formula that names itself is refused here.
    for (const Pending& p : pendingFormulas_) {
      AfAttribute& a = model_->attributes[p.attribute];
      std::string path = model_->node(a.ownerKind, a.owner).ids.path + "|" + p.input;
      const AfRef* ref = model_->findPath(path);
      std::uint32_t found = ref && ref->kind == AfKind::Attribute ? ref->index : kNoIndex;
      if (found == kNoIndex || found == p.attribute) fail(p.where, "no attribute '" + p.input + "' beside the formula");
      a.input = found;
    }
    // This needs a second loop because following a chain requires every input to be set. A chain
    // has to end at an attribute that is no formula; one that circles, or that runs through more
    // than 33 formulas, exceeds the depth and fails.
    for (const Pending& p : pendingFormulas_) {
      std::uint32_t i = p.attribute;
      for (int depth = 0; model_->attributes[i].dataRef == DataRef::Formula; ++depth) {
        if (depth > 32) fail(p.where, "formulas that take each other as input");
        i = model_->attributes[i].input;
      }
    }
  }

  // Holds an index because attributes can move while reading goes on, and the location so that a
  // late failure still points to the right place in the scenario.
  struct Pending {
    std::uint32_t attribute;
    std::string input, where;
  };

  // The scenario and the zone are held by reference and must outlive the builder, which
  // parseAssetServers() ensures by using it within a single expression.
  const Scenario& scenario_;
  PiTime now_;
  const Zone& zone_;
  std::shared_ptr<AfModel> model_;
  std::uint32_t database_ = kNoIndex;
  std::vector<Pending> pendingFormulas_;
};

}  // namespace

// Points are looked up in the scenario during this call, so those that attributes refer to must
// already be in it. Invalid input throws std::invalid_argument with a location that begins with
// `where`.
std::shared_ptr<const AfModel> parseAssetServers(const rapidjson::Value& v,
                                                 const std::string& where,
                                                 const Scenario& scenario, PiTime now,
                                                 const Zone& zone) {
  return Builder(scenario, now, zone).build(v, where);
}

}  // namespace piwebsim
