// The asset routes: asset servers and databases, element and event-frame searches with the
// peer's Query String, category and template names and paging Links, attributes and their
// values, templates and categories. Replies follow the peer's definitions (Element,
// EventFrame, Attribute, ...), every member the bridge reads present.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <type_traits>

#include "piwebsim/af_replies.h"
#include "piwebsim/data_replies.h"
#include "piwebsim/handlers.h"
#include "piwebsim/pattern.h"
#include "piwebsim/selected_fields.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// Upper limit for startIndex and maxCount. The values are kept in 64 bits, so the sum of two of
// them cannot overflow.
constexpr std::int64_t kMaxInt = INT32_MAX;
// The peer's MaxReturnedItemsPerCall.
constexpr std::int64_t kMaxItemsPerCall = 150000;
// Written as the EndTime of an event frame that is still open.
constexpr char kOpenEnd[] = "9999-12-31T23:59:59Z";
// Static values carry no time of their own; their replies all give this one.
constexpr char kStaticTime[] = "1970-01-01T00:00:00Z";

// Needs a scenario that has an asset model. The reference stays good as long as the scenario holds
// it.
const AfModel& modelOf(const RouteContext& context) { return *context.scenario.assetServers; }

// Links of one object, under the scenario's origin and without the keys it omits.
class LinkWriter {
 public:
  // base_ is built from policy_, so policy_ must stay declared before it: members are initialised
  // in order of declaration. The scenario's origin, when set, replaces the one the request came
  // with.
  LinkWriter(JsonWriter& w, const RouteContext& context, const RouteRequest& request)
      : w_(w), policy_(context.scenario.links),
        base_((policy_.origin.empty() ? request.origin : policy_.origin) + "/piwebapi/") {}
  // `relative` has no leading slash, because the base ends in one.
  void operator()(const char* key, const std::string& relative) {
    if (omitted(key)) return;
    writeMember(w_, key, base_ + relative);
  }
  // Public so that pagedReply() can ask before it spends time on building a URL.
  bool omitted(std::string_view key) const {
    return std::any_of(policy_.omit.begin(), policy_.omit.end(),
                       [&](const std::string& k) { return equalsIgnoreCase(k, key); });
  }
  const std::string& base() const { return base_; }

 private:
  JsonWriter& w_;
  const LinksPolicy& policy_;
  std::string base_;
};

// The array is written even when there are no names, so the member is present as [].
void writeNames(JsonWriter& w, const char* key, const std::vector<std::string>& names) {
  w.Key(key);
  w.StartArray();
  for (const std::string& n : names) writeString(w, n);
  w.EndArray();
}

// What the links of elements written by hand share in one reply: the escaped base and the keys
// the scenario leaves out.
struct ElementLinks {
  std::string base;  // "https://host:port/piwebapi/" as JSON text, without quotes
  bool self, templ, parent, database, elements, attributes;  // written
};

// Writes each kind of asset object for one reply. It keeps references to the context and the
// request and must not outlive them; the web id type is read from the request once, so all ids and
// links in the reply have the same type.
struct Writer {
  const RouteContext& context;
  const RouteRequest& request;
  const AfModel& model;
  WebIdType type;
  // Mutable because the const elementLinks() fills it at its first call.
  mutable std::optional<ElementLinks> links;  // made by the first element written by hand

  // The policy is the same for the whole reply, so the omitted keys are looked up once and not
  // again for each element on the page.
  const ElementLinks& elementLinks() const {
    if (links) return *links;
    const LinksPolicy& policy = context.scenario.links;
    auto kept = [&](std::string_view key) {
      return std::none_of(policy.omit.begin(), policy.omit.end(),
                          [&](const std::string& k) { return equalsIgnoreCase(k, key); });
    };
    std::string quoted;
    {
      // The block ends the stream's life before `quoted` is read.
      TextStream out(quoted);
      appendJsonString(out, (policy.origin.empty() ? request.origin : policy.origin) +
                                "/piwebapi/");
    }
    // Cuts off the opening and closing quote, so that the base can be put in front of the rest of
    // a link inside one JSON string.
    links = ElementLinks{quoted.substr(1, quoted.size() - 2), kept("Self"), kept("Template"),
                         kept("Parent"), kept("Database"), kept("Elements"),
                         kept("Attributes")};
    return *links;
  }

  Writer(const RouteContext& c, const RouteRequest& r)
      : context(c), request(r), model(modelOf(c)), type(requestedWebIdType(r)) {}

  std::string id(const AfIds& ids) const { return ids.webId(type); }
  // The same without a copy where the stored Full text is it; else written into `scratch`.
  std::string_view id(const AfIds& ids, std::string& scratch) const {
    // The result points into the model or into `scratch`, so it is good only until the same
    // scratch is used again.
    if (type != WebIdType::IdOnly && type != WebIdType::PathOnly) return ids.full;
    scratch = ids.webId(type);
    return scratch;
  }

  void server(JsonWriter& w, std::uint32_t i) const {
    const AfServer& s = model.servers[i];
    w.StartObject();
    writeMember(w, "WebId", id(s.ids));
    writeMember(w, "Id", s.ids.id);
    writeMember(w, "Name", s.name);
    writeMember(w, "Description", s.description);
    writeMember(w, "Path", s.ids.path);
    writeMember(w, "IsConnected", true);
    writeMember(w, "ServerVersion", "2.10.9.593");
    // Uses the context's time, not a clock read here, so it agrees with the time the queries are
    // evaluated against.
    writeMember(w, "ServerTime", formatIsoTime(context.now));
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    // The object's own address is also the stem of the links to what lies below it.
    std::string self = "assetservers/" + id(s.ids);
    link("Self", self);
    link("Databases", self + "/assetdatabases");
    w.EndObject();
    w.EndObject();
  }

  void database(JsonWriter& w, std::uint32_t i) const {
    const AfDatabase& d = model.databases[i];
    w.StartObject();
    writeMember(w, "WebId", id(d.ids));
    writeMember(w, "Id", d.ids.id);
    writeMember(w, "Name", d.name);
    writeMember(w, "Description", d.description);
    writeMember(w, "Path", d.ids.path);
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    std::string self = "assetdatabases/" + id(d.ids);
    link("Self", self);
    link("Elements", self + "/elements");
    link("ElementTemplates", self + "/elementtemplates");
    link("EventFrames", self + "/eventframes");
    // The server is reached by its index in the model; its web id is written in the type the
    // request asked for, like the database's own.
    link("AssetServer", "assetservers/" + id(model.servers[d.server].ids));
    link("ElementCategories", self + "/elementcategories");
    link("AttributeCategories", self + "/attributecategories");
    w.EndObject();
    w.EndObject();
  }

  // No template gives an empty text, so TemplateName and BaseTemplate are present in the reply all
  // the same.
  std::string templateName(std::uint32_t t) const {
    return t == kNoIndex ? std::string() : model.templates[t].name;
  }

  // Members that elements and event frames share.
  void nodeMembers(JsonWriter& w, const AfNode& n) const {
    // frame() takes these members from here, while element() appends the same ones by hand in the
    // same order. A change to a member has to be made in both places.
    writeMember(w, "WebId", id(n.ids));
    writeMember(w, "Id", n.ids.id);
    writeMember(w, "Name", n.name);
    writeMember(w, "Description", n.description);
    writeMember(w, "Path", n.ids.path);
    writeMember(w, "TemplateName", templateName(n.elementTemplate));
    // The scenario can leave this member out altogether, which is not the same as writing false.
    if (!context.scenario.omitHasChildren) writeMember(w, "HasChildren", !n.children.empty());
    writeNames(w, "CategoryNames", n.categories);
  }

  // Asks the cache for what element() reads of element i: its record a little ahead of its
  // texts, since a list in name order visits the records out of their order in memory.
  void prefetchRecord(std::uint32_t i) const {
    // Steps through the record in 64-byte cache lines. A prefetch is only a hint: it changes no
    // result.
    const char* at = reinterpret_cast<const char*>(&model.elements[i]);
    for (std::size_t line = 0; line < sizeof(AfElement); line += 64) __builtin_prefetch(at + line);
  }
  void prefetchTexts(std::uint32_t i) const {
    const AfElement& e = model.elements[i];
    // Reading the data() pointers touches the record itself, so prefetchRecord() should have been
    // called for this element some items earlier.
    for (const std::string* t : {&e.ids.full, &e.ids.id, &e.name, &e.description, &e.ids.path})
      __builtin_prefetch(t->data());
    // The Parent link needs the parent's web id, so its record is asked for too.
    if (e.parent != kNoIndex) prefetchRecord(e.parent);
  }
  // The last of the three stages: it reads the parent's record, which prefetchTexts() asked for,
  // to find where the parent's web id text lies.
  void prefetchParent(std::uint32_t i) const {
    const AfElement& e = model.elements[i];
    if (e.parent != kNoIndex) __builtin_prefetch(model.elements[e.parent].ids.full.data());
  }

  // An element, appended by hand: pages of elements run to 150,000 of them.
  void element(JsonWriter& w, TextStream& out, std::uint32_t i) const {
    const AfElement& e = model.elements[i];
    const ElementLinks& links = elementLinks();
    // Two buffers, because `self` is used for three links and must survive while `scratch` is
    // overwritten for the template, the parent and the database.
    std::string selfScratch, scratch;
    std::string_view self = id(e.ids, selfScratch);
    w.RawValue("", 0, rapidjson::kObjectType);  // the separator before the item
    // Web ids and their links are URL-safe Base64 and letters: nothing in them is escaped.
    out.append("{\"WebId\":\"");
    // From here on text goes straight into the stream beneath the JSON writer, which doesn't see
    // it. The braces, commas and quotes must therefore balance by hand up to the closing "}}".
    out.append(self);
    out.append("\",\"Id\":");
    appendJsonString(out, e.ids.id);
    out.append(",\"Name\":");
    appendJsonString(out, e.name);
    out.append(",\"Description\":");
    appendJsonString(out, e.description);
    out.append(",\"Path\":");
    appendJsonString(out, e.ids.path);
    out.append(",\"TemplateName\":");
    // An element without a template gets an empty TemplateName, as templateName() gives it, but
    // without making a string.
    appendJsonString(out, e.elementTemplate == kNoIndex ? std::string_view()
                                                        : model.templates[e.elementTemplate].name);
    if (!context.scenario.omitHasChildren)
      out.append(e.children.empty() ? ",\"HasChildren\":false" : ",\"HasChildren\":true");
    out.append(",\"CategoryNames\":[");
    for (size_t c = 0; c < e.categories.size(); ++c) {
      // A comma goes before each name but the first; an element with no categories gives [].
      if (c) out.Put(',');
      appendJsonString(out, e.categories[c]);
    }
    out.append("],\"Links\":{");
    // Any link can be missing, left out by the scenario or for want of a template or parent, so
    // the comma depends on what was really written and not on the position.
    bool first = true;
    // The parts are appended without escaping: the base was escaped in elementLinks(), and keys,
    // routes and tails are plain literals.
    auto link = [&](bool put, std::string_view key, std::string_view route, std::string_view webId,
                    std::string_view tail) {
      // The flag says whether the scenario keeps this link; whether the element has such a
      // relation is tested by the caller.
      if (!put) return;
      out.append(first ? "\"" : ",\"");
      first = false;
      out.append(key);
      out.append("\":\"");
      out.append(links.base);
      out.append(route);
      out.append(webId);
      out.append(tail);
      out.Put('"');
    };
    link(links.self, "Self", "elements/", self, {});
    if (e.elementTemplate != kNoIndex)
      link(links.templ, "Template", "elementtemplates/",
           id(model.templates[e.elementTemplate].ids, scratch), {});
    if (e.parent != kNoIndex)
      link(links.parent, "Parent", "elements/", id(model.elements[e.parent].ids, scratch), {});
    // Not tested like the template and the parent: an element must have a valid database index.
    // index() relies on the same when it fills allElements.
    link(links.database, "Database", "assetdatabases/",
         id(model.databases[e.database].ids, scratch), {});
    link(links.elements, "Elements", "elements/", self, "/elements");
    link(links.attributes, "Attributes", "elements/", self, "/attributes");
    // Closes Links and then the element. The writer took the whole element as one value at
    // RawValue, so it needs no EndObject() here.
    out.append("}}");
  }

  void frame(JsonWriter& w, std::uint32_t i) const {
    const AfFrame& f = model.frames[i];
    w.StartObject();
    nodeMembers(w, f);
    writeMember(w, "StartTime", formatPiTime(f.start));
    // An open frame still gets an EndTime, the far-off one, so a client finds a time in each case.
    writeMember(w, "EndTime", f.end ? formatPiTime(*f.end) : std::string(kOpenEnd));
    writeMember(w, "Severity", "None");
    // True exactly when the frame has an end.
    writeMember(w, "AreValuesCaptured", f.end.has_value());
    writeMember(w, "CanBeAcknowledged", false);
    writeMember(w, "IsAcknowledged", false);
    writeMember(w, "IsAnnotated", false);
    writeMember(w, "IsLocked", false);
    w.Key("RefElementWebIds");
    w.StartArray();
    // The order is kept: the first of these is also the primary element linked below.
    for (std::uint32_t e : f.referenced) writeString(w, id(model.elements[e].ids));
    w.EndArray();
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    std::string self = "eventframes/" + id(f.ids);
    link("Self", self);
    link("Attributes", self + "/attributes");
    link("EventFrames", self + "/eventframes");
    link("Database", "assetdatabases/" + id(model.databases[f.database].ids));
    link("ReferencedElements", self + "/referencedelements");
    // The test keeps referenced[0] from being read in an empty list.
    if (!f.referenced.empty())
      link("PrimaryReferencedElement", "elements/" + id(model.elements[f.referenced[0]].ids));
    if (f.elementTemplate != kNoIndex)
      link("Template", "elementtemplates/" + id(model.templates[f.elementTemplate].ids));
    // A frame's parent index counts in the frames, an element's in the elements.
    if (f.parent != kNoIndex) link("Parent", "eventframes/" + id(model.frames[f.parent].ids));
    w.EndObject();
    w.EndObject();
  }

  void attribute(JsonWriter& w, std::uint32_t i) const {
    const AfAttribute& a = model.attributes[i];
    // Indexed by the DataRef value: None 0, Point 1, Formula 2. A new enumerator needs its text
    // here at the same position.
    static constexpr const char* kPlugIns[] = {"", "PI Point", "Formula"};
    w.StartObject();
    writeMember(w, "WebId", id(a.ids));
    writeMember(w, "Id", a.ids.id);
    writeMember(w, "Name", a.name);
    writeMember(w, "Description", a.description);
    writeMember(w, "Path", a.ids.path);
    writeMember(w, "Type", a.type);
    writeMember(w, "TypeQualifier", a.typeQualifier);
    // The model has one text for the units, so the name and the abbreviation are the same.
    writeMember(w, "DefaultUnitsName", a.units);
    writeMember(w, "DefaultUnitsNameAbbreviation", a.units);
    w.Key("DisplayDigits");
    w.Int(-5);
    writeMember(w, "DataReferencePlugIn", kPlugIns[int(a.dataRef)]);
    writeMember(w, "ConfigString", a.configString);
    writeMember(w, "IsConfigurationItem", false);
    writeMember(w, "IsExcluded", false);
    writeMember(w, "IsHidden", false);
    writeMember(w, "IsManualDataEntry", false);
    writeMember(w, "HasChildren", !a.children.empty());
    writeNames(w, "CategoryNames", a.categories);
    // Comes from the attribute's own point; without one, as with a static value or a tag reference
    // that names no point, it is false.
    writeMember(w, "Step", a.point ? a.point->step : false);
    writeMember(w, "TraitName", "");
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    std::string self = "attributes/" + id(a.ids);
    // The data links carry the attribute's web id and not the point's, so a client that follows
    // them asks for the attribute's stream, with its formula.
    std::string stream = "streams/" + id(a.ids);
    link("Self", self);
    link("Attributes", self + "/attributes");
    // ownerKind decides which vector the owner index counts in; the same number in the other one
    // would be an unrelated object.
    if (a.ownerKind == AfKind::Element) link("Element", "elements/" + id(model.elements[a.owner].ids));
    else link("EventFrame", "eventframes/" + id(model.frames[a.owner].ids));
    if (a.parent != kNoIndex) link("Parent", "attributes/" + id(model.attributes[a.parent].ids));
    if (a.attributeTemplate != kNoIndex)
      link("Template", "attributetemplates/" + id(model.attributeTemplates[a.attributeTemplate].ids));
    // A reference that names no point leaves the link out, while ConfigString above still shows
    // the text.
    if (a.point) link("Point", "points/" + webIdFor(request, *a.point));
    link("Value", stream + "/value");
    link("InterpolatedData", stream + "/interpolated");
    link("RecordedData", stream + "/recorded");
    link("PlotData", stream + "/plot");
    link("SummaryData", stream + "/summary");
    link("EndValue", stream + "/end");
    w.EndObject();
    w.EndObject();
  }

  void elementTemplate(JsonWriter& w, std::uint32_t i) const {
    const AfElementTemplate& t = model.templates[i];
    w.StartObject();
    writeMember(w, "WebId", id(t.ids));
    writeMember(w, "Id", t.ids.id);
    writeMember(w, "Name", t.name);
    writeMember(w, "Description", t.description);
    writeMember(w, "Path", t.ids.path);
    writeMember(w, "AllowElementToExtend", true);
    // A template at the top of its chain gives an empty name here and no BaseTemplate link below.
    writeMember(w, "BaseTemplate", templateName(t.base));
    writeMember(w, "InstanceType", t.instanceType);
    writeMember(w, "NamingPattern", "");
    writeNames(w, "CategoryNames", t.categories);
    writeMember(w, "Severity", "None");
    writeMember(w, "CanBeAcknowledged", false);
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    std::string self = "elementtemplates/" + id(t.ids);
    link("Self", self);
    link("AttributeTemplates", self + "/attributetemplates");
    if (t.base != kNoIndex) link("BaseTemplate", "elementtemplates/" + id(model.templates[t.base].ids));
    // The database index is used untested, so a template must belong to one.
    link("Database", "assetdatabases/" + id(model.databases[t.database].ids));
    w.EndObject();
    w.EndObject();
  }

  void attributeTemplate(JsonWriter& w, std::uint32_t i) const {
    const AfAttributeTemplate& t = model.attributeTemplates[i];
    w.StartObject();
    writeMember(w, "WebId", id(t.ids));
    writeMember(w, "Id", t.ids.id);
    writeMember(w, "Name", t.name);
    writeMember(w, "Description", t.description);
    writeMember(w, "Path", t.ids.path);
    writeMember(w, "Type", t.type);
    writeMember(w, "TypeQualifier", t.typeQualifier);
    writeMember(w, "DefaultUnitsName", t.units);
    writeMember(w, "DefaultUnitsNameAbbreviation", t.units);
    // A template keeps its data reference as text, where an attribute has an enum that is turned
    // into text.
    writeMember(w, "DataReferencePlugIn", t.dataReference);
    writeMember(w, "ConfigString", t.configString);
    writeMember(w, "IsConfigurationItem", false);
    writeMember(w, "IsExcluded", false);
    writeMember(w, "IsHidden", false);
    writeMember(w, "IsManualDataEntry", false);
    writeMember(w, "HasChildren", false);
    writeNames(w, "CategoryNames", t.categories);
    writeMember(w, "TraitName", "");
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    link("Self", "attributetemplates/" + id(t.ids));
    // An attribute template has no existence of its own; its elementTemplate index must be valid,
    // as index() also assumes when it takes the owner's GUID.
    link("ElementTemplate", "elementtemplates/" + id(model.templates[t.elementTemplate].ids));
    w.EndObject();
    w.EndObject();
  }

  void category(JsonWriter& w, std::uint32_t i) const {
    const AfCategory& c = model.categories[i];
    w.StartObject();
    writeMember(w, "WebId", id(c.ids));
    writeMember(w, "Id", c.ids.id);
    writeMember(w, "Name", c.name);
    writeMember(w, "Description", c.description);
    writeMember(w, "Path", c.ids.path);
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    // The path is the element category one, for whatever category of the database is written.
    link("Self", "elementcategories/" + id(c.ids));
    link("Database", "assetdatabases/" + id(model.databases[c.database].ids));
    w.EndObject();
    w.EndObject();
  }

  // `w` must be writing into `out`: element() uses both at once, and its text would otherwise land
  // outside the array or object the writer has opened.
  void write(JsonWriter& w, TextStream& out, AfKind kind, std::uint32_t i) const {
    switch (kind) {
      case AfKind::Server: return server(w, i);
      case AfKind::Database: return database(w, i);
      case AfKind::Element: return element(w, out, i);
      case AfKind::EventFrame: return frame(w, i);
      case AfKind::Attribute: return attribute(w, i);
      case AfKind::ElementTemplate: return elementTemplate(w, i);
      case AfKind::AttributeTemplate: return attributeTemplate(w, i);
      case AfKind::Category: return category(w, i);
    }
  }
};

// Query values percent-encoded for a link, every character but the unreserved ones.
std::string encodeQueryPart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift below gives 0 to 15 for bytes above 127 too. UTF-8 is encoded byte
  // by byte: "é" gives %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The request's own URL with startIndex set; the other keys as sent, in their order.
std::string pageUrl(const std::string& base, const RouteRequest& request, std::int64_t start) {
  // With startIndex 1000, the query nameFilter=A*&startIndex=0 becomes
  // ?nameFilter=A%2A&startIndex=1000.
  std::vector<std::string> parts;
  bool placed = false;
  for (auto& [key, value] : request.query) {
    // The key is compared ignoring case but written back in one spelling.
    if (!equalsIgnoreCase(key, "startIndex")) {
      parts.push_back(encodeQueryPart(key) + "=" + encodeQueryPart(value));
    } else if (!placed) {
      // The first startIndex is replaced where it stands; repeated ones are dropped, so the link
      // has exactly one.
      parts.push_back("startIndex=" + std::to_string(start));
      placed = true;
    }
  }
  if (!placed) parts.push_back("startIndex=" + std::to_string(start));
  // Expects a path that begins with "/piwebapi/". The base ends in the same text, so it is cut
  // from the path to keep it from appearing twice.
  std::string url = base + request.path.substr(std::string_view("/piwebapi/").size());
  for (size_t i = 0; i < parts.size(); ++i) url += (i ? "&" : "?") + parts[i];
  return url;
}

// The defaults are those readPaging() uses for a request that gives neither key.
struct Paging {
  std::int64_t start = 0, maxCount = 1000;
};

// startIndex and maxCount as the peer reads them; more than MaxReturnedItemsPerCall is a 400.
std::optional<Paging> readPaging(QueryReader& query, const RouteRequest& request,
                                 bool withStart) {
  Paging p;
  // Without withStart the key isn't read at all, so start stays 0.
  if (withStart) p.start = query.integer("startIndex", 0, 0, kMaxInt);
  p.maxCount = query.integer("maxCount", 1000, 1, kMaxInt);
  // 150000 itself is allowed. The test runs only while the query is still good.
  if (query.ok() && p.maxCount > kMaxItemsPerCall)
    query.refuse("The maximum number of items per call (MaxReturnedItemsPerCall) is " +
                 std::to_string(kMaxItemsPerCall) + "; maxCount " +
                 request.queryValue("maxCount") + " asks for more.");
  // Also stops on what the caller's earlier reads with the same reader refused, such as a filter
  // or a time. That is why the callers return query.error() and need no check before this one.
  if (!query.ok()) return std::nullopt;
  return p;
}

// Calls an item writer that takes the stream too (it appends by hand) or the writer alone.
template <class Write>
void writeItem(Write& write, JsonWriter& w, TextStream& out, std::uint32_t i) {
  // Chosen at compile time from the writer's signature, so a page of many items costs no test per
  // item.
  if constexpr (std::is_invocable_v<Write&, JsonWriter&, TextStream&, std::uint32_t>)
    write(w, out, i);
  else
    write(w, i);
}

// Writes the items; once the first is written, room for the others like it is reserved.
template <class Write>
void writeItems(JsonWriter& w, TextStream& out, std::span<const std::uint32_t> items,
                Write& write) {
  for (size_t k = 0; k < items.size(); ++k) {
    size_t before = out.size();
    writeItem(write, w, out, items[k]);
    // The first item stands as the measure for the rest, with one byte for each comma: a first
    // item of 600 bytes on a page of 1000 gives 601 * 999 + 64 = 600463 bytes. An empty list never
    // gets here, so size() - 1 cannot wrap round.
    if (k == 0) out.reserve((out.size() - before + 1) * (items.size() - 1) + 64);
  }
}

// A 200 reply written through both the writer and, for items written by hand, its stream.
template <class Fill>
Reply streamReply(Fill&& fill) {
  // The stream writes directly into the reply's body, which saves copying a large page.
  Reply reply{200, std::string()};
  {
    // The inner block ends the writer and the stream before the reply is handed out. Both work on
    // the same body, so an item may use either.
    TextStream out(reply.body);
    JsonWriter w(out);
    fill(w, out);
  }
  return reply;
}

// One page of `items` with its Links: First, Previous (past the first item), Next (while
// items remain), Last (where the last page starts).
template <class Write>
Reply pagedReply(const RouteContext& context, const RouteRequest& request,
                 std::span<const std::uint32_t> items, const Paging& p, Write&& write) {
  // Signed, because it is compared with and subtracted from the signed paging values.
  auto n = std::int64_t(items.size());
  return streamReply([&](JsonWriter& w, TextStream& out) {
    w.StartObject();
    w.Key("Links");
    w.StartObject();
    LinkWriter link(w, context, request);
    // Links that selectedFields cuts away are not built: a batch of small lists was mostly that.
    const bool linked = keepsField(request.queryValue("selectedFields"), "Links");
    auto put = [&](const char* key, std::int64_t start) {
      // Both tests come before pageUrl(), which encodes the whole query again. When the links are
      // cut away, the Links object itself is still written, but empty.
      if (linked && !link.omitted(key)) writeMember(w, key, pageUrl(link.base(), request, start));
    };
    // Kept at 1 or more, since Last divides by it.
    std::int64_t step = std::max<std::int64_t>(p.maxCount, 1);
    put("First", 0);
    // A start less than one page in goes back to 0: start 500 with maxCount 1000 gives 0, not
    // -500.
    if (p.start > 0) put("Previous", std::max<std::int64_t>(0, p.start - step));
    const std::int64_t below = context.scenario.links.nextBelow;
    // With 2500 items and maxCount 1000, the pages at 0 and 1000 have a Next and the one at 2000
    // has none, as 3000 is past the end. A nextBelow of 0 or more also holds back a Next that
    // would start at or after it: with 2000, the page at 1000 has none. A negative one sets no
    // limit.
    if (p.maxCount > 0 && p.start + p.maxCount < n && (below < 0 || p.start + p.maxCount < below))
      put("Next", p.start + p.maxCount);
    // Counts from the last item, not the number of items: 2500 items give 2499 / 1000 * 1000 =
    // 2000. An even 2000 give 1000, where n / step would point at an empty page.
    put("Last", n == 0 ? 0 : (n - 1) / step * step);
    w.EndObject();
    w.Key("Items");
    w.StartArray();
    // A start at or past the end is no error: the reply is a 200 with an empty Items. The test is
    // also needed because subspan() must not begin past the end.
    if (p.start < n)
      writeItems(w, out, items.subspan(p.start, std::min(n - p.start, p.maxCount)), write);
    w.EndArray();
    w.EndObject();
  });
}

// Items without paging Links (lists the peer does not page).
template <class Write>
Reply listReply(const std::vector<std::uint32_t>& items, std::size_t limit, Write&& write) {
  // Links is written as an empty object, so these lists have the same outer shape as paged ones.
  return streamReply([&](JsonWriter& w, TextStream& out) {
    w.StartObject();
    w.Key("Links");
    w.StartObject();
    w.EndObject();
    w.Key("Items");
    w.StartArray();
    // The limit may be larger than the list, but first() may not be asked for more than there is.
    writeItems(w, out, std::span(items).first(std::min(items.size(), limit)), write);
    w.EndArray();
    w.EndObject();
  });
}

// The body is the bare object, without the Links and Items of a list.
Reply objectReply(const Writer& writer, AfKind kind, std::uint32_t i) {
  return streamReply([&](JsonWriter& w, TextStream& out) { writer.write(w, out, kind, i); });
}

Reply notFound(std::string text) { return errorsReply(404, {std::move(text)}); }

// The {webId} object of the route, of that kind.
const AfRef* routeObject(const RouteContext& context, const RouteRequest& request, AfKind kind) {
  // at() throws when the parameter is missing, so this is for routes whose pattern has a {webId}
  // segment.
  return findAsset(context.scenario, request.params.at("webId"), kind);
}

Reply unknown(const RouteRequest& request) { return unknownWebId(request.params.at("webId")); }

// The search filters of element, event-frame and attribute lists.
struct Filters {
  // The name filter stays as it was sent: the matcher folds it itself, and its escapes and
  // wildcards still have a meaning.
  std::string nameFilter, category, templ;  // category and template folded, unescaped
  // These tell whether there is a filter at all; a key sent with an empty value counts as not
  // given.
  bool hasCategory = false, hasTemplate = false;
  bool fullHierarchy = false;
};

Filters readFilters(QueryReader& query, const RouteRequest& request) {
  Filters f;
  f.nameFilter = request.queryValue("nameFilter");
  f.hasCategory = query.has("categoryName") && !request.queryValue("categoryName").empty();
  // Unescaped and folded here once, then compared for equality. A star in a category name is
  // therefore just a star and no wildcard.
  f.category = foldCase(unescapeName(request.queryValue("categoryName")));
  f.hasTemplate = query.has("templateName") && !request.queryValue("templateName").empty();
  f.templ = foldCase(unescapeName(request.queryValue("templateName")));
  f.fullHierarchy = query.boolean("searchFullHierarchy", false);
  return f;
}

// `folded` must come from foldCase(); the object's own category names are kept as written and are
// folded for each comparison.
bool hasCategory(const std::vector<std::string>& categories, const std::string& folded) {
  return std::any_of(categories.begin(), categories.end(),
                     [&](const std::string& c) { return foldCase(c) == folded; });
}

// The filters are joined by "and". A node passes the template filter by its own template or any
// base of it; one without a template fails.
bool nodeMatches(const AfModel& model, const AfNode& n, const Filters& f) {
  if (!matchQueryString(f.nameFilter, n.name)) return false;
  if (f.hasCategory && !hasCategory(n.categories, f.category)) return false;
  if (f.hasTemplate && !model.templateIs(n.elementTemplate, f.templ)) return false;
  return true;
}

// Every descendant of the roots, in name order.
template <class Children>
std::vector<std::uint32_t> descendants(const std::vector<std::uint32_t>& roots,
                                       const std::vector<std::string>& folded,
                                       Children&& childrenOf) {
  // Filled from the back so that the first root is popped first. The walk then visits each node
  // before its children, and siblings in their list order.
  std::vector<std::uint32_t> out, stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    const auto& kids = childrenOf(i);
    // Reversed for the same reason as the roots.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  // Stable, so nodes of the same name stay in the order of the walk and paging gives the same
  // sequence each time.
  std::stable_sort(out.begin(), out.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return folded[a] < folded[b]; });
  return out;
}

std::vector<std::string> foldedNodeNames(const std::vector<std::uint32_t>& list,
                                         std::size_t size, const AfModel& model, AfKind kind) {
  // As long as the whole vector of that kind, so that a node's index finds its name, but only the
  // entries of the listed nodes are filled. Those of other nodes are empty and must not be sorted
  // by.
  std::vector<std::string> out(size);
  for (std::uint32_t i : list) out[i] = model.node(kind, i).folded;
  return out;
}

// The nodes below a database or a node: the direct ones, or with searchFullHierarchy all; a
// list the model keeps is handed out as it is, one made here is kept in `made`.
const std::vector<std::uint32_t>& candidates(const AfModel& model, AfKind kind,
                                             const std::vector<std::uint32_t>& direct,
                                             const std::vector<std::uint32_t>* everyOne, bool full,
                                             std::vector<std::uint32_t>& made) {
  // The result is a reference into the model or to `made`, so the caller has to keep `made` alive
  // as long as it uses the list.
  if (!full) return direct;
  // Below a database, all nodes are already in a sorted list that index() made. Below a single
  // node the caller passes null, and the subtree is walked.
  if (everyOne) return *everyOne;
  std::size_t size = kind == AfKind::Element ? model.elements.size() : model.frames.size();
  auto childrenOf = [&](std::uint32_t i) -> const std::vector<std::uint32_t>& {
    return model.node(kind, i).children;
  };
  // Only the names of the subtree.
  std::vector<std::uint32_t> all, stack(direct);
  // This first walk only finds out which names are needed, so its order doesn't matter.
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    all.push_back(i);
    for (std::uint32_t c : childrenOf(i)) stack.push_back(c);
  }
  auto folded = foldedNodeNames(all, size, model, kind);
  // The second walk fixes the order among equal names and sorts by the names gathered above.
  made = descendants(direct, folded, childrenOf);
  return made;
}

// The run of a list in name order whose names a Query String can match: those that begin with
// its literal head (what comes before its first wildcard, set or escape, folded as the matcher
// folds it). `all`: each of them matches (the head is followed by stars alone).
struct NameRange {
  // Half open: begin is the first place in the list that fits, end the one after the last.
  std::size_t begin, end;
  bool all;
};

NameRange nameRange(const AfModel& model, AfKind kind, const std::vector<std::uint32_t>& list,
                    std::string_view pattern) {
  // The list must be in the order of the folded names, since both searches below are binary. With
  // area1, pump1, pump2, valve and the pattern "Pump*", the head is "pump" and the run is 1 to 3.
  std::string folded = foldCase(pattern);
  // Without a special character this is npos, and substr() then takes the whole pattern as the
  // head.
  std::size_t cut = folded.find_first_of("*?[\\");
  std::string_view head = std::string_view(folded).substr(0, cut);
  // "pump*" sets it. Plain "pump" does not: its run also holds "pump2", which the caller must
  // still drop. An empty pattern has an empty head, so its run is the whole list.
  bool all = pattern.empty() ||
             (cut != std::string::npos && folded.find_first_not_of('*', cut) == std::string::npos);
  auto name = [&](std::uint32_t i) -> const std::string& { return model.node(kind, i).folded; };
  auto low = std::partition_point(list.begin(), list.end(),
                                  [&](std::uint32_t i) { return name(i) < head; });
  // In name order, the names with a common beginning lie together from `low` on, so one more
  // binary search finds their end.
  auto high = std::partition_point(low, list.end(),
                                   [&](std::uint32_t i) { return name(i).starts_with(head); });
  return {std::size_t(low - list.begin()), std::size_t(high - list.begin()), all};
}

// A page costs what it writes: the names a filter can match are one run of the list in name
// order, and when all of them match, the page is cut from that run without a pass over it.
Reply elementSearch(const RouteContext& context, const RouteRequest& request,
                    const std::vector<std::uint32_t>& direct,
                    const std::vector<std::uint32_t>* everyOne) {
  QueryReader query(request, toPiTime(context.now));
  Filters f = readFilters(query, request);
  auto paging = readPaging(query, request, true);
  if (!paging) return query.error();
  const AfModel& model = modelOf(context);
  // Declared before `found` is made and kept to the end of the function, as the span points into
  // one of them or into the model.
  std::vector<std::uint32_t> made, matches;
  const auto& list = candidates(model, AfKind::Element, direct, everyOne, f.fullHierarchy, made);
  NameRange range = nameRange(model, AfKind::Element, list, f.nameFilter);
  std::span<const std::uint32_t> found(list.data() + range.begin, range.end - range.begin);
  // Only a filter that can refuse a name within the run needs the pass; a category or template
  // filter does.
  if (!range.all || f.hasCategory || f.hasTemplate) {
    for (std::uint32_t i : found)
      if (nodeMatches(model, model.elements[i], f)) matches.push_back(i);
    // Set after the loop: a vector that grows may move its storage, and a span taken earlier would
    // be left pointing at the old one.
    found = matches;
  }
  Writer writer(context, request);
  // The items go out in order from the page's start: those a few places on are fetched early.
  std::size_t next = std::size_t(std::max<std::int64_t>(paging->start, 0));
  return pagedReply(context, request, found, *paging,
                    [&](JsonWriter& w, TextStream& out, std::uint32_t i) {
                      // The farthest item gets its record, a nearer one its texts and the nearest
                      // its parent's web id: each stage reads what the one before it asked for.
                      // The tests keep the look-ahead inside the list; it may run past the page,
                      // which only costs a few hints.
                      if (next + 16 < found.size()) writer.prefetchRecord(found[next + 16]);
                      if (next + 8 < found.size()) writer.prefetchTexts(found[next + 8]);
                      if (next + 4 < found.size()) writer.prefetchParent(found[next + 4]);
                      ++next;
                      writer.element(w, out, i);
                    });
}

enum class SearchMode { Overlapped, Inclusive, StartInclusive, EndInclusive, InProgress };

// Compared ignoring case; an unknown name gives nothing, and frameSearch() turns that into an
// error.
std::optional<SearchMode> searchModeFromName(std::string_view name) {
  static constexpr std::pair<std::string_view, SearchMode> kModes[] = {
      {"Overlapped", SearchMode::Overlapped},         {"Inclusive", SearchMode::Inclusive},
      {"StartInclusive", SearchMode::StartInclusive}, {"EndInclusive", SearchMode::EndInclusive},
      {"InProgress", SearchMode::InProgress}};
  for (auto [text, mode] : kModes)
    if (equalsIgnoreCase(text, name)) return mode;
  return std::nullopt;
}

// Each mode has its own rule for the edges and for frames without an end.
bool inWindow(const AfFrame& f, SearchMode mode, PiTime from, PiTime to) {
  switch (mode) {
    case SearchMode::Overlapped:
      // Both edges are strict, so a frame that only touches the window is out: for 08:00 to 16:00,
      // one from 06:00 to 08:00 is left out and one from 06:00 to 09:00 is in. An open frame
      // counts as reaching past any start.
      return f.start < to && (!f.end || *f.end > from);
    case SearchMode::Inclusive:
      // The whole frame must lie within the window, edges included, so an open frame never does.
      return f.end && f.start >= from && *f.end <= to;
    case SearchMode::StartInclusive:
      // Looks at the start alone; how long the frame lasts, or whether it is open, plays no part.
      return f.start >= from && f.start <= to;
    case SearchMode::EndInclusive:
      // Looks at the end alone, so a frame that began long before the window can be in it.
      return f.end && *f.end >= from && *f.end <= to;
    case SearchMode::InProgress:
      // Like StartInclusive, but for open frames only.
      return !f.end && f.start >= from && f.start <= to;
  }
  return false;
}

Reply frameSearch(const RouteContext& context, const RouteRequest& request,
                  const std::vector<std::uint32_t>& direct,
                  const std::vector<std::uint32_t>* everyOne) {
  // The scenario's time zone is passed on here, unlike in the element search, because this query
  // also carries times.
  QueryReader query(request, toPiTime(context.now), context.scenario.serverTimeZone);
  Filters f = readFilters(query, request);
  std::string modeName = request.queryValue("searchMode");
  SearchMode mode = SearchMode::Overlapped;
  // An empty searchMode is treated as absent and leaves Overlapped.
  if (query.has("searchMode") && !modeName.empty()) {
    if (auto m = searchModeFromName(modeName)) {
      mode = *m;
    } else {
      // rfind() with position 0 tests only the beginning of the text. Names of the Backward and
      // Forward kind get a message of their own, which tells a client that the mode is unsupported
      // and not misspelt.
      bool timeAnchored = modeName.rfind("Backward", 0) == 0 || modeName.rfind("Forward", 0) == 0;
      query.refuse(timeAnchored
                       ? "The search mode '" + modeName + "' is not supported by this server."
                       : "The value '" + modeName + "' is not valid for searchMode.");
    }
  }
  // Without times the window is the eight hours up to now.
  PiTime from = query.time("startTime", "*-8h");
  PiTime to = query.time("endTime", "*");
  auto paging = readPaging(query, request, true);
  // One exit for a refused mode, time, filter or paging value, as they all go through the same
  // reader.
  if (!paging) return query.error();
  // Equal times pass; Overlapped then finds the frames that were running at that moment.
  if (from > to) return errorsReply(400, {"The startTime must be at or before the endTime."});
  const AfModel& model = modelOf(context);
  std::vector<std::uint32_t> made, matches;
  // There is no index by time, so each candidate is tested. They come in name order and the
  // matches keep it.
  for (std::uint32_t i :
       candidates(model, AfKind::EventFrame, direct, everyOne, f.fullHierarchy, made)) {
    const AfFrame& frame = model.frames[i];
    if (nodeMatches(model, frame, f) && inWindow(frame, mode, from, to)) matches.push_back(i);
  }
  Writer writer(context, request);
  return pagedReply(context, request, matches, *paging,
                    [&](JsonWriter& w, std::uint32_t i) { writer.frame(w, i); });
}

// The attributes at any depth below the roots, in name order as descendants() gives them. Only
// the tree's own names are folded: one search per element asked each to fold the whole model's.
std::vector<std::uint32_t> attributeTree(const AfModel& model,
                                         const std::vector<std::uint32_t>& roots) {
  // The same walk as in descendants(): the reversed lists make the first attribute the first one
  // out.
  std::vector<std::uint32_t> out, stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    std::uint32_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    const auto& kids = model.attributes[i].children;
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  // None or one is in order already, and nothing need be folded.
  if (out.size() < 2) return out;
  std::vector<std::pair<std::string, std::uint32_t>> folded;
  folded.reserve(out.size());
  for (std::uint32_t i : out) folded.emplace_back(foldCase(model.attributes[i].name), i);
  // Compares the names alone and not the index beside them, so that equal names keep the order of
  // the walk.
  std::stable_sort(folded.begin(), folded.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The pairs are a permutation of `out`, so it can be overwritten in place.
  for (size_t k = 0; k < out.size(); ++k) out[k] = folded[k].second;
  return out;
}

Reply attributeSearch(const RouteContext& context, const RouteRequest& request,
                      const AfNode& owner) {
  QueryReader query(request, toPiTime(context.now));
  Filters f = readFilters(query, request);
  auto paging = readPaging(query, request, true);
  if (!paging) return query.error();
  const AfModel& model = modelOf(context);
  std::vector<std::uint32_t> all;
  // Without the flag only the owner's top-level attributes are searched, in the name order index()
  // gave them. Attributes of child elements or frames are not included in either case.
  if (f.fullHierarchy) {
    all = attributeTree(model, owner.attributes);
  } else {
    all = owner.attributes;
  }
  std::vector<std::uint32_t> matches;
  for (std::uint32_t i : all) {
    const AfAttribute& a = model.attributes[i];
    if (!matchQueryString(f.nameFilter, a.name)) continue;
    if (f.hasCategory && !hasCategory(a.categories, f.category)) continue;
    if (f.hasTemplate) {
      // An attribute knows its attribute template only, and the element template is found through
      // that. One without a template passes kNoIndex on, which templateIs() answers with false.
      std::uint32_t t = a.attributeTemplate == kNoIndex
                            ? kNoIndex
                            : model.attributeTemplates[a.attributeTemplate].elementTemplate;
      if (!model.templateIs(t, f.templ)) continue;
    }
    matches.push_back(i);
  }
  Writer writer(context, request);
  return pagedReply(context, request, matches, *paging,
                    [&](JsonWriter& w, std::uint32_t i) { writer.attribute(w, i); });
}

// ?path= is read as it stands: '\' separates the path's parts and escapes nothing.
Reply byPath(const RouteContext& context, const RouteRequest& request, AfKind kind,
             const char* what) {
  std::string path = request.queryValue("path");
  if (path.empty()) return errorsReply(400, {"The path parameter must be given."});
  const AfRef* ref = modelOf(context).findPath(path);
  // A path that leads to an object of another kind gets the same 404 as one that leads nowhere.
  if (!ref || ref->kind != kind)
    return notFound(std::string("The ") + what + " with the path '" + path + "' was not found.");
  return objectReply(Writer(context, request), kind, ref->index);
}

void writeStaticValue(JsonWriter& w, const AfAttribute& a) {
  w.StartObject();
  writeMember(w, "Timestamp", kStaticTime);
  w.Key("Value");
  // Picks the JSON form by the type the variant holds: a number, a text, a bool or, for what
  // remains, the enumeration state as an object with its name and number.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          writeNumber(w, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writeString(w, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else {
          w.StartObject();
          writeMember(w, "Name", v.name);
          w.Key("Value");
          w.Int(v.value);
          writeMember(w, "IsSystem", false);
          w.EndObject();
        }
      },
      a.value);
  // The rest is fixed: a static value is reported as good.
  writeMember(w, "UnitsAbbreviation", a.units);
  writeMember(w, "Good", true);
  writeMember(w, "Questionable", false);
  writeMember(w, "Substituted", false);
  writeMember(w, "Annotated", false);
  w.EndObject();
}

}  // namespace

Reply listAssetServers(const RouteContext& context, const RouteRequest& request) {
  const AfModel& model = modelOf(context);
  Writer writer(context, request);
  // If both keys are given, the name decides and the path is not looked at. Empty values count as
  // absent.
  bool byName = !request.queryValue("name").empty();
  bool byPathKey = !request.queryValue("path").empty();
  if (byName || byPathKey) {
    std::string wanted = byName ? request.queryValue("name") : request.queryValue("path");
    std::string folded = foldCase(wanted);
    // Goes through the servers one by one, comparing folded texts, and answers with the first
    // match as a bare object and not a list.
    for (std::uint32_t i = 0; i < model.servers.size(); ++i) {
      const AfServer& s = model.servers[i];
      if (foldCase(byName ? s.name : s.ids.path) == folded) return objectReply(writer, AfKind::Server, i);
    }
    return notFound("The asset server " + std::string(byName ? "named '" : "with the path '") +
                    wanted + "' was not found.");
  }
  // The list writers take indexes, so this makes 0, 1, 2 and so on. The servers come out in the
  // model's own order; index() sorts the lists inside them, not this vector.
  std::vector<std::uint32_t> all(model.servers.size());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return listReply(all, all.size(), [&](JsonWriter& w, std::uint32_t i) { writer.server(w, i); });
}

Reply getAssetServer(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Server);
  // A web id that names no server and one that names an object of another kind end alike in the
  // unknown reply, as routeObject() gives null for both.
  return ref ? objectReply(Writer(context, request), AfKind::Server, ref->index) : unknown(request);
}

Reply listAssetDatabases(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Server);
  if (!ref) return unknown(request);
  Writer writer(context, request);
  // The list belongs to the model and was put in name order by index(), so it is written as it
  // stands.
  const auto& list = writer.model.servers[ref->index].databases;
  return listReply(list, list.size(), [&](JsonWriter& w, std::uint32_t i) { writer.database(w, i); });
}

Reply getAssetDatabaseByPath(const RouteContext& context, const RouteRequest& request) {
  return byPath(context, request, AfKind::Database, "asset database");
}

Reply getAssetDatabase(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Database);
  return ref ? objectReply(Writer(context, request), AfKind::Database, ref->index)
             : unknown(request);
}

Reply listDatabaseElements(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Database);
  if (!ref) return unknown(request);
  const AfDatabase& d = modelOf(context).databases[ref->index];
  // Hands over both lists the model keeps: the roots for a plain search and every element for
  // searchFullHierarchy.
  return elementSearch(context, request, d.rootElements, &d.allElements);
}

Reply listDatabaseCategories(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Database);
  if (!ref) return unknown(request);
  Writer writer(context, request);
  const auto& list = writer.model.databases[ref->index].categories;
  return listReply(list, list.size(), [&](JsonWriter& w, std::uint32_t i) { writer.category(w, i); });
}

Reply listDatabaseTemplates(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Database);
  if (!ref) return unknown(request);
  QueryReader query(request, toPiTime(context.now));
  // Reads maxCount only; this list has no startIndex and no page links, so the limit just cuts it
  // off.
  auto paging = readPaging(query, request, false);
  if (!paging) return query.error();
  Writer writer(context, request);
  const auto& list = writer.model.databases[ref->index].templates;
  return listReply(list, std::size_t(paging->maxCount),
                   [&](JsonWriter& w, std::uint32_t i) { writer.elementTemplate(w, i); });
}

Reply listDatabaseFrames(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Database);
  if (!ref) return unknown(request);
  const AfDatabase& d = modelOf(context).databases[ref->index];
  return frameSearch(context, request, d.rootFrames, &d.allFrames);
}

Reply getElementByPath(const RouteContext& context, const RouteRequest& request) {
  return byPath(context, request, AfKind::Element, "element");
}

Reply getElement(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Element);
  return ref ? objectReply(Writer(context, request), AfKind::Element, ref->index) : unknown(request);
}

Reply listChildElements(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Element);
  if (!ref) return unknown(request);
  // There is no ready list of everything below one element, hence the null: a full search walks
  // the children instead.
  return elementSearch(context, request, modelOf(context).elements[ref->index].children, nullptr);
}

Reply listElementAttributes(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Element);
  if (!ref) return unknown(request);
  // Elements and event frames share the attribute search, which needs only what AfNode holds.
  return attributeSearch(context, request, modelOf(context).elements[ref->index]);
}

Reply getEventFrame(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::EventFrame);
  return ref ? objectReply(Writer(context, request), AfKind::EventFrame, ref->index)
             : unknown(request);
}

Reply listChildFrames(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::EventFrame);
  if (!ref) return unknown(request);
  // As for child elements, the null makes a full search walk the subtree.
  return frameSearch(context, request, modelOf(context).frames[ref->index].children, nullptr);
}

Reply listFrameAttributes(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::EventFrame);
  if (!ref) return unknown(request);
  return attributeSearch(context, request, modelOf(context).frames[ref->index]);
}

Reply listReferencedElements(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::EventFrame);
  if (!ref) return unknown(request);
  Writer writer(context, request);
  // In the order the frame holds them, which begins with the primary one; these are not sorted by
  // name.
  const auto& list = writer.model.frames[ref->index].referenced;
  return listReply(list, list.size(), [&](JsonWriter& w, TextStream& out, std::uint32_t i) {
    writer.element(w, out, i);
  });
}

Reply getAttribute(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Attribute);
  return ref ? objectReply(Writer(context, request), AfKind::Attribute, ref->index)
             : unknown(request);
}

Reply getAttributeValue(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::Attribute);
  if (!ref) return unknown(request);
  const AfAttribute& a = modelOf(context).attributes[ref->index];
  // Must come before attributeStream(), which refuses an attribute without a data reference with a
  // 409.
  if (a.dataRef == DataRef::None)
    return jsonReply(200, [&](JsonWriter& w) { writeStaticValue(w, a); });
  Reply refused;
  auto stream = attributeStream(context.scenario, ref->index, &refused);
  // The reply was filled in by attributeStream(): 409, 410 or 502.
  if (!stream) return refused;
  PiTime now = toPiTime(context.now);
  Stream s(*stream->point, now);
  // An attribute of a closed event frame gives the value at the frame's end. One of an open frame,
  // or of an element, gives the point's current value.
  PointValue value = stream->frameStart && stream->frameEnd ? s.valueAt(*stream->frameEnd)
                                                            : s.snapshot();
  // The point's raw value is read first and then put through the formula, which leaves it alone if
  // there is none.
  mapValue(*stream, value);
  return jsonReply(200, [&](JsonWriter& w) { writeTimedValue(w, value); });
}

Reply getAttributeTemplate(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::AttributeTemplate);
  return ref ? objectReply(Writer(context, request), AfKind::AttributeTemplate, ref->index)
             : unknown(request);
}

Reply getElementTemplate(const RouteContext& context, const RouteRequest& request) {
  const AfRef* ref = routeObject(context, request, AfKind::ElementTemplate);
  return ref ? objectReply(Writer(context, request), AfKind::ElementTemplate, ref->index)
             : unknown(request);
}

// Shared with the stream routes and the server.

const AfRef* findAsset(const Scenario& scenario, std::string_view webId, AfKind kind) {
  // A scenario without asset servers finds nothing, so a route with a {webId} ends in its unknown
  // reply before the model is used.
  if (!scenario.assetServers) return nullptr;
  const AfRef* ref = scenario.assetServers->findWebId(webId);
  // A database's web id on an element route is found by the model but refused here; callers may
  // then use the index in that kind's vector without a test.
  return ref && ref->kind == kind ? ref : nullptr;
}

Reply noStream(const AfAttribute& a) {
  return errorsReply(409, {"The attribute '" + a.ids.path + "' has no stream: its data reference "
                           "does not support this call."});
}

std::optional<AttributeStream> attributeStream(const Scenario& scenario, std::uint32_t attribute,
                                               Reply* refused) {
  const AfModel& model = *scenario.assetServers;
  const AfAttribute& outer = model.attributes[attribute];
  AttributeStream out;
  // The window comes from the attribute that was asked for, not from the inputs its formula leads
  // to.
  if (outer.ownerKind == AfKind::EventFrame) {
    out.frameStart = model.frames[outer.owner].start;
    out.frameEnd = model.frames[outer.owner].end;
  }
  std::vector<const AfAttribute*> chain;
  const AfAttribute* a = &outer;
  // Follows the inputs until an attribute that is no formula. A chain of more than 64, or one that
  // loops, stops with a formula still in hand and is refused just below.
  for (int depth = 0; a->dataRef == DataRef::Formula && depth < 64; ++depth) {
    chain.push_back(a);
    a = &model.attributes[a->input];
  }
  // The message names the attribute that was asked for, even when it is an input further down that
  // has no stream.
  if (a->dataRef != DataRef::Point) {
    *refused = noStream(outer);
    return std::nullopt;
  }
  // The tests go from the attribute outwards: first whether there is a point reference, then
  // whether its point exists, and last whether its server is connected. The server pointer is read
  // only after the first two.
  if (!a->point) {
    *refused = errorsReply(410, {"PI Point not found '" + a->pointPath + "'."});
    return std::nullopt;
  }
  if (auto off = disconnected(*a->server)) {
    *refused = *off;
    return std::nullopt;
  }
  out.server = a->server;
  out.point = a->point;
  // Innermost formula first: each maps what the one inside it gives.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Folds the chain into one scale and offset, starting from 1 and 0. With x * 2 + 3 inside and
    // y * 10 + 1 outside, the first round gives 2 and 3, the second 20 and 3 * 10 + 1 = 31, and (x
    // * 2 + 3) * 10 + 1 is 20x + 31.
    out.formula = true;
    out.scale *= (*it)->scale;
    out.offset = out.offset * (*it)->scale + (*it)->offset;
  }
  return out;
}

void mapValue(const AttributeStream& stream, PointValue& value) {
  // A bad value is no measurement to calculate with, so it passes through unchanged.
  if (!stream.formula || !value.good) return;
  // An integer becomes a double, as scale and offset may have fractions. The other types match
  // neither test and are left alone.
  if (auto* d = std::get_if<double>(&value.value)) *d = *d * stream.scale + stream.offset;
  else if (auto* i = std::get_if<std::int64_t>(&value.value))
    value.value = double(*i) * stream.scale + stream.offset;
}

std::vector<std::string> requestObjects(const Scenario& scenario, std::string_view path,
                                        const Pairs& query) {
  std::vector<std::string> out;
  // Tries the asset model first, then the points, then the data servers, and adds one path at
  // most. An id that names none of them adds nothing.
  auto add = [&](std::string_view webId) {
    if (scenario.assetServers)
      if (const AfRef* ref = scenario.assetServers->findWebId(webId)) {
        out.push_back(scenario.assetServers->ids(*ref).path);
        return;
      }
    if (auto found = findPoint(scenario, webId)) out.push_back(found->point->path);
    else if (const DataServer* server = findDataServer(scenario, webId)) out.push_back(server->path);
  };
  // Looks the path up among the GET routes, as no method is passed in; a path without such a route
  // can still have objects in its query.
  std::string_view route = routePattern("GET", path);
  std::map<std::string, std::string> params;
  if (!route.empty() && matchPattern(route, path, &params))
    if (auto it = params.find("webId"); it != params.end()) add(it->second);
  // The key may be repeated, and each one counts. The object in the path comes first, then those
  // of the query in their order; one named twice is listed twice.
  for (auto& [key, value] : query)
    if (equalsIgnoreCase(key, "webId")) add(value);
  return out;
}

}  // namespace piwebsim
