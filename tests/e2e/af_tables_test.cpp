// Each PIAF table end to end: zovhost -> zovaeng -> zovafnet -> the simulator (builtin plant,
// clock 2024-03-01T12:00:00Z), its rows compared with what the simulator's own routes serve for
// the same objects. The expected rows are read in-process from the same scenario through the
// simulator's route table, following the objects' web ids, so the test holds no copy of the
// plant; it builds them as a client of PI Web API would, not the way the bridge does.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "piwebsim/routes.h"
#include "piwebsim/scenario.h"
#include "piwebsim/text.h"
#include "tests/common/simulator.h"
#include "tests/e2e/run_zovhost.h"
#include "zovhost/hosttables.h"

namespace {

using zovrun::Outcome;
using zovrun::runZovhost;
using Row = std::vector<std::string>;

// Given both to the simulator process and to the in-process scenario, so that '*' and values that
// depend on the clock mean the same moment on both sides.
const char simClock[] = "2024-03-01T12:00:00Z";
// The scheme and host the in-process routes put in front of their links; Served::follow cuts off
// as many characters as this has.
const char origin[] = "https://sim";

// ---- what the simulator serves ---------------------------------------------------------

std::string percentDecoded(const std::string& text) {
  // Turns "%5C" into a backslash and '+' into a blank. A '%' with fewer than two characters after
  // it is copied as it stands.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

struct Reply {
  int status = 0;
  rapidjson::Document json;
  // The key must be there: RapidJSON asserts on a missing member. Where a member may be absent,
  // the helpers text, link and flag ask first.
  const rapidjson::Value& operator[](const char* key) const { return json[key]; }
};

// The scenario of the running simulator, asked through its routes without a connection.
class Served {
 public:
  Served() {
    std::string error;
    auto now = piwebsim::parseIsoTime(simClock);
    auto scenario = piwebsim::loadScenario("builtin:default", &error, now);
    // A scenario or clock that fails to load throws, rather than leaving an empty plant to compare
    // with.
    if (!scenario || !now) throw std::runtime_error(error);
    scenario_ = std::move(*scenario);
    now_ = *now;
  }

  // "/piwebapi/...", query pairs given apart (sent as they are, not encoded).
  Reply get(const std::string& path, const piwebsim::Pairs& query = {}) const {
    piwebsim::RouteRequest request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    request.origin = origin;
    piwebsim::RouteContext context{scenario_, now_};
    piwebsim::Reply r = piwebsim::dispatchRoute(context, request);
    Reply reply;
    reply.status = r.status;
    // The body is parsed whatever the status, because errorText reads the server's message from a
    // refused reply.
    reply.json.Parse(r.body.c_str());
    return reply;
  }
  // An absolute link of a reply, as the simulator wrote it.
  Reply follow(const std::string& link) const {
    std::string rest = link.substr(std::string(origin).size());
    size_t mark = rest.find('?');
    piwebsim::Pairs query;
    if (mark != std::string::npos) {
      // The query is cut at '&' and at the first '=' before it is decoded, so an encoded '&' or
      // '=' inside a value stays part of that value. Decoding is needed because get takes its
      // pairs unencoded.
      std::istringstream pairs(rest.substr(mark + 1));
      for (std::string pair; std::getline(pairs, pair, '&');) {
        size_t eq = pair.find('=');
        query.emplace_back(percentDecoded(pair.substr(0, eq)),
                           eq == std::string::npos ? "" : percentDecoded(pair.substr(eq + 1)));
      }
    }
    // Without a '?' mark is npos, and substr then gives the whole rest as the path.
    return get(percentDecoded(rest.substr(0, mark)), query);
  }
  // Every item of a list route, following its Next links.
  std::vector<rapidjson::Document> items(const std::string& path, const piwebsim::Pairs& query) const {
    // A page whose status is not 200 ends the loop, and what was gathered so far is returned; a
    // failed first request therefore gives an empty list.
    std::vector<rapidjson::Document> all;
    Reply page = get(path, query);
    while (page.status == 200) {
      for (const auto& item : page["Items"].GetArray()) {
        all.emplace_back();
        // Each item is copied into a document with its own allocator. The page that owns the
        // original is replaced when the Next link is followed, and a plain reference into it would
        // then dangle.
        all.back().CopyFrom(item, all.back().GetAllocator());
      }
      const auto& links = page["Links"];
      if (!links.HasMember("Next")) break;
      page = follow(links["Next"].GetString());
    }
    return all;
  }

 private:
  piwebsim::Scenario scenario_;
  piwebsim::TimePoint now_{};
};

// A member that is missing, null or not a string reads as "", which is how an empty table field
// compares. Callers can thus test for "" instead of checking the JSON each time.
std::string text(const rapidjson::Value& v, const char* key) {
  return v.IsObject() && v.HasMember(key) && v[key].IsString() ? v[key].GetString() : "";
}
// An absent link reads as "", and callers test for that before they call follow, which needs a
// link that starts with the origin.
std::string link(const rapidjson::Value& v, const char* key) {
  return v.HasMember("Links") && v["Links"].HasMember(key) ? v["Links"][key].GetString() : "";
}
// Each name is followed by a semicolon, the last one too: two categories A and B give "A;B;", and
// none gives "".
std::string categories(const rapidjson::Value& v) {
  std::string out;
  if (v.HasMember("CategoryNames"))
    for (const auto& c : v["CategoryNames"].GetArray()) out += std::string(c.GetString()) + ";";
  return out;
}
// A reply's time as the table shows it with TIMEZONE=UTC; the open end is no time.
std::string shownTime(const std::string& iso) {
  if (iso.empty() || iso.rfind("9999", 0) == 0) return "";
  // The fraction is cut or padded to three digits, not rounded: "2024-03-01T00:15:00Z" becomes
  // "2024-03-01T00:15:00.000", and a fraction of .1239 becomes .123. What follows 'Z' or '+' is
  // dropped without shifting the time, so the input has to be in UTC.
  std::string t = iso.substr(0, iso.find_first_of("Z+"));
  size_t dot = t.find('.');
  std::string fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  return t.substr(0, dot) + "." + (fraction + "000").substr(0, 3);
}
std::string number(double v) {
  char buffer[64];
  // Twelve digits are more than the six that canonical keeps, so the comparison's rounding is done
  // there and not here.
  std::snprintf(buffer, sizeof buffer, "%.12g", v);
  return buffer;
}
// Anything but a JSON true, a missing member included, counts as "0".
std::string flag(const rapidjson::Value& v, const char* key) {
  return v.HasMember(key) && v[key].IsBool() && v[key].GetBool() ? "1" : "0";
}
std::string errorText(const Reply& r) {
  return r.json.IsObject() && r.json.HasMember("Errors") ? r.json["Errors"][0].GetString() : "";
}

// One value object: its time, its text, its number ("" when none) and Good or Bad.
struct Value {
  // The three flags default to "0", so a row made by refused, which sets just the first four
  // members, shows them as unset.
  std::string time, text, number, status, questionable = "0", annotated = "0", substituted = "0";
};
// Splits one served value into the table's text and number columns. A number fills both; a Good
// enumeration value such as {"Name": "Open", "Value": 1} gives the text "Open" and the number "1";
// a string or boolean gives text alone; a null leaves both empty.
Value valueOf(const rapidjson::Value& v) {
  Value out{shownTime(text(v, "Timestamp")), "", "", flag(v, "Good") == "1" ? "Good" : "Bad"};
  const auto& value = v["Value"];
  if (value.IsNumber()) {
    out.text = out.number = number(value.GetDouble());
  } else if (value.IsBool()) {
    out.text = value.GetBool() ? "True" : "False";
  } else if (value.IsString()) {
    out.text = value.GetString();
  } else if (value.IsObject()) {
    out.text = text(value, "Name");
    if (out.status == "Good" && value.HasMember("Value")) out.number = number(value["Value"].GetDouble());
  }
  // A Bad value keeps its text but shows no number, even when the server sent one.
  if (out.status == "Bad") out.number = "";
  out.questionable = flag(v, "Questionable");
  out.annotated = flag(v, "Annotated");
  out.substituted = flag(v, "Substituted");
  return out;
}
// A stream the server refused stands for one Bad row holding its text.
Value refused(const Reply& r) { return {"", errorText(r), "", "Bad"}; }

// The PI point behind an attribute: its id and \\SERVER\NAME, empty when none.
std::pair<std::string, std::string> pointOf(const Served& sim, const rapidjson::Value& attribute) {
  // Both the plug-in's name and the link are checked, and a point that can't be read also counts
  // as none. The server's name isn't taken from the point itself but from its DataServer link, so
  // each call with a readable point makes two requests.
  std::string point = link(attribute, "Point");
  if (text(attribute, "DataReferencePlugIn") != "PI Point" || point.empty()) return {"", ""};
  Reply p = sim.follow(point);
  if (p.status != 200) return {"", ""};
  Reply server = sim.follow(link(p.json, "DataServer"));
  return {number(p["Id"].GetDouble()), "\\\\" + text(server.json, "Name") + "\\" + text(p.json, "Name")};
}

// The qualifier, when given, is shown in place of the general type.
std::string attributeType(const rapidjson::Value& a) {
  std::string qualifier = text(a, "TypeQualifier");
  return qualifier.empty() ? text(a, "Type") : qualifier;
}

// ---- the objects a case starts from -----------------------------------------------------

struct Element {
  rapidjson::Document json;
  std::string parent;  // its parent's name; empty for a root element
};

// The elements of the database, each with its parent, depth first from the roots.
std::vector<Element> databaseElements(const Served& sim) {
  // The database is looked up by path to get its web id, from which the walk goes on through the
  // list routes.
  Reply db = sim.get("/piwebapi/assetdatabases", {{"path", "\\\\AFSRV01\\Plant"}});
  std::vector<Element> all;
  // A std::function held by reference, because the lambda has to call itself to go down a level.
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& list,
                                                                        const std::string& parent) {
    for (auto& item : sim.items(list, {})) {
      // Web id and name are copied out before the item is moved into the list; after the move the
      // item no longer holds them, and the step down needs both.
      std::string webId = text(item, "WebId"), name = text(item, "Name");
      all.push_back({std::move(item), parent});
      walk("/piwebapi/elements/" + webId + "/elements", name);
    }
  };
  // The roots are walked with an empty parent name, which elementRows later takes as the mark of a
  // root element.
  walk("/piwebapi/assetdatabases/" + text(db.json, "WebId") + "/elements", "");
  return all;
}

// The element of a path and, as children=all reads them, those below it.
std::vector<const Element*> subtree(const std::vector<Element>& all, const std::string& path) {
  // The result points into all, so the caller's vector must outlive it and must not grow
  // meanwhile.
  std::vector<const Element*> found;
  for (const Element& e : all) {
    std::string p = text(e.json, "Path");
    // The backslash added to the path keeps siblings with a longer name out: for ...\Area1 it
    // takes ...\Area1\Pump1 but not ...\Area10.
    if (p == path || p.rfind(path + "\\", 0) == 0) found.push_back(&e);
  }
  return found;
}

// kind is the route's collection, "elements" or "eventframes", and has to fit the owner whose web
// id is used. The full hierarchy is asked for so that attributes below other attributes come too.
std::vector<rapidjson::Document> attributesOf(const Served& sim, const rapidjson::Value& owner,
                                              const char* kind) {
  return sim.items(std::string("/piwebapi/") + kind + "/" + text(owner, "WebId") + "/attributes",
                   {{"searchFullHierarchy", "true"}});
}

std::vector<rapidjson::Document> frames(const Served& sim, const std::string& name, const std::string& start,
                                        const std::string& end) {
  Reply db = sim.get("/piwebapi/assetdatabases", {{"path", "\\\\AFSRV01\\Plant"}});
  // The name filter takes wildcards, and an end of "*" means the scenario's clock. Frames nested
  // in other frames are asked for as well.
  return sim.items("/piwebapi/assetdatabases/" + text(db.json, "WebId") + "/eventframes",
                   {{"startTime", start}, {"endTime", end}, {"searchFullHierarchy", "true"},
                    {"nameFilter", name}});
}

// The first referenced element of a frame: {id, path}, empty when none.
std::pair<std::string, std::string> primaryElement(const Served& sim, const rapidjson::Value& frame) {
  std::string referenced = link(frame, "ReferencedElements");
  if (referenced.empty()) return {"", ""};
  Reply r = sim.follow(referenced);
  // The status and the empty list are checked before the first item is read; a frame without
  // elements gives two empty fields instead of a failed index.
  if (r.status != 200 || r["Items"].Empty()) return {"", ""};
  return {text(r["Items"][0], "Id"), text(r["Items"][0], "Path")};
}

// ---- the expected rows of each case -----------------------------------------------------

const std::string pump1 = "\\\\AFSRV01\\Plant\\Area1\\Pump1";
const std::string tank1 = "\\\\AFSRV01\\Plant\\Area1\\Unit1\\Tank1";
const std::string window[2] = {"2024-03-01T00:00:00Z", "2024-03-01T01:00:00Z"};

std::vector<Row> elementRows(const Served& sim) {
  std::vector<Row> rows;
  const std::vector<Element> all = databaseElements(sim);
  for (const Element* e : subtree(all, "\\\\AFSRV01\\Plant\\Area1")) {
    const auto& j = e->json;
    // Fields stand in the order of the case's header, since rows are compared by position. Type is
    // the fixed text "None", and IsRoot comes from the empty parent that databaseElements gives to
    // the roots.
    rows.push_back({text(j, "Id"), text(j, "Name"), "None", text(j, "Path"),
                    j["HasChildren"].GetBool() ? "1" : "0", e->parent.empty() ? "1" : "0",
                    text(j, "Description"), categories(j), text(j, "TemplateName"), e->parent});
  }
  return rows;
}

// The template an attribute was made from: its element template's name.
std::string attributeTemplate(const Served& sim, const rapidjson::Value& a) {
  // Takes two links, from the attribute to its attribute template and from there to the element
  // template that owns it. If either link is absent the name is empty.
  std::string t = link(a, "Template");
  if (t.empty()) return "";
  Reply attributeTemplate = sim.follow(t);
  std::string owner = link(attributeTemplate.json, "ElementTemplate");
  return owner.empty() ? "" : text(sim.follow(owner).json, "Name");
}

std::vector<Row> elementAttributeRows(const Served& sim) {
  std::vector<Row> rows;
  const std::vector<Element> all = databaseElements(sim);
  for (const Element* e : subtree(all, pump1)) {
    // subtree also gives the elements below the pump; the case reads children=no, so all but the
    // pump itself are passed over.
    if (text(e->json, "Path") != pump1) continue;  // children=no
    for (const auto& a : attributesOf(sim, e->json, "elements")) {
      const std::string webId = text(a, "WebId");
      // An attribute without a data reference holds its value itself and is read through the
      // attributes route; one with a data reference is read as a stream. A refusal by either still
      // makes a row, with the error as its value.
      Reply r = text(a, "DataReferencePlugIn").empty()
                    ? sim.get("/piwebapi/attributes/" + webId + "/value")
                    : sim.get("/piwebapi/streams/" + webId + "/value");
      Value v = r.status == 200 ? valueOf(r.json) : refused(r);
      std::string config = text(a, "ConfigString");
      // For a PI point the setting is compared without what follows the '?': \\PISRV01\Fast?7
      // would be shown as \\PISRV01\Fast. Other references keep their whole string.
      if (text(a, "DataReferencePlugIn") == "PI Point") config = config.substr(0, config.find('?'));
      rows.push_back({text(a, "Id"), text(a, "Name"), v.time, attributeType(a), v.text, text(a, "Path"),
                      categories(a), attributeTemplate(sim, a), text(a, "Description"),
                      text(a, "DefaultUnitsName"), text(a, "DataReferencePlugIn"), config,
                      text(e->json, "Id"), pump1});
    }
  }
  return rows;
}

// Recorded or interpolated values of every attribute of one element, as TSDATA_ATTRIBUTE reads.
std::vector<Row> tsDataRows(const Served& sim, const std::string& path, const std::string& route,
                            const piwebsim::Pairs& extra) {
  std::vector<Row> rows;
  const std::vector<Element> all = databaseElements(sim);
  for (const Element* e : subtree(all, path)) {
    if (text(e->json, "Path") != path) continue;
    for (const auto& a : attributesOf(sim, e->json, "elements")) {
      auto [pointId, pointPath] = pointOf(sim, a);
      piwebsim::Pairs query{{"startTime", window[0]}, {"endTime", window[1]}};
      // extra holds what sets the two data models apart, the boundary type for recorded values and
      // the interval for interpolated ones; the time window is common to both.
      query.insert(query.end(), extra.begin(), extra.end());
      Reply r = sim.get("/piwebapi/streams/" + text(a, "WebId") + "/" + route, query);
      // A refused stream gives a single Bad row with the server's text. Otherwise there is one row
      // an item, without those stamped in the year 9999, which stand for an open end and not for a
      // reading.
      std::vector<Value> values;
      if (r.status != 200) values.push_back(refused(r));
      else
        for (const auto& item : r["Items"].GetArray())
          if (text(item, "Timestamp").rfind("9999", 0) != 0) values.push_back(valueOf(item));
      for (const Value& v : values) {
        rows.push_back({text(a, "Id"), text(a, "Name"), v.time, attributeType(a), v.text, v.status,
                        v.questionable, v.annotated, v.substituted, text(a, "DataReferencePlugIn"), pointId, pointPath,
                        text(e->json, "Id"), path});
      }
    }
  }
  return rows;
}

std::vector<Row> eventFrameRows(const Served& sim) {
  std::vector<Row> rows;
  // The search starts a day before the clock's own date, at the same start as the case's options;
  // the two have to change together or the lists differ. A frame still open shows an empty end
  // time through shownTime.
  for (const auto& f : frames(sim, "*", "2024-02-29T00:00:00Z", "*")) {
    auto [id, path] = primaryElement(sim, f);
    rows.push_back({text(f, "Id"), text(f, "Name"), shownTime(text(f, "StartTime")),
                    shownTime(text(f, "EndTime")), text(f, "Path"), text(f, "Description"), categories(f),
                    text(f, "TemplateName"), id, path});
  }
  return rows;
}

std::vector<Row> piPointRows(const Served& sim) {
  std::vector<Row> rows;
  // Paths of the points already read. The table lists points and not attributes, so a point that
  // several attributes refer to must give its values once.
  std::vector<std::string> seen;
  const std::vector<Element> all = databaseElements(sim);
  for (const Element* e : subtree(all, pump1)) {
    if (text(e->json, "Path") != pump1) continue;
    for (const auto& a : attributesOf(sim, e->json, "elements")) {
      if (text(a, "DataReferencePlugIn") != "PI Point" || link(a, "Point").empty()) continue;
      Reply p = sim.follow(link(a, "Point"));
      if (p.status != 200) continue;
      auto [id, path] = pointOf(sim, a);
      if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
      seen.push_back(path);
      // The values are read by the point's own web id, not the attribute's, so nothing the
      // attribute may do to a value comes into the expected rows.
      Reply r = sim.get("/piwebapi/streams/" + text(p.json, "WebId") + "/recorded",
                        {{"startTime", window[0]}, {"endTime", window[1]}});
      for (const auto& item : r["Items"].GetArray()) {
        Value v = valueOf(item);
        rows.push_back({id, path, v.time, v.text, v.number, v.status, v.questionable, v.annotated,
                        v.substituted, text(p.json, "PointClass"), text(p.json, "PointType"),
                        text(e->json, "Id"), pump1});
      }
    }
  }
  return rows;
}

std::vector<Row> summaryRows(const Served& sim) {
  std::vector<Row> rows;
  const std::vector<Element> all = databaseElements(sim);
  for (const Element* e : subtree(all, tank1)) {
    if (text(e->json, "Path") != tank1) continue;
    for (const auto& a : attributesOf(sim, e->json, "elements")) {
      auto [pointId, pointPath] = pointOf(sim, a);
      // Attributes without a PI point are left out of the expected summary rows.
      if (pointPath.empty()) continue;
      Reply r = sim.get("/piwebapi/streams/" + text(a, "WebId") + "/summary",
                        {{"startTime", window[0]}, {"endTime", window[1]}, {"summaryType", "All"},
                         {"calculationBasis", "TimeWeighted"}});
      for (const auto& item : r["Items"].GetArray()) {
        // Each summary item wraps its value: the statistic's name is in the outer Type, while
        // time, unit and quality are in the inner object. That is why valueOf and the unit are
        // given item["Value"] and not item.
        Value v = valueOf(item["Value"]);
        rows.push_back({text(a, "Id"), text(a, "Name"), text(item, "Type"), v.text,
                        text(item["Value"], "UnitsAbbreviation"), v.status, v.time, pointId, pointPath,
                        text(e->json, "Id"), tank1});
      }
    }
  }
  return rows;
}

std::vector<Row> eventFrameAttributeRows(const Served& sim) {
  std::vector<Row> rows;
  for (const auto& f : frames(sim, "Batch*", window[0], "*")) {
    // The primary element belongs to the frame, so it is looked up once and repeated on the rows
    // of all the frame's attributes.
    auto [id, path] = primaryElement(sim, f);
    for (const auto& a : attributesOf(sim, f, "eventframes")) {
      const std::string webId = text(a, "WebId");
      // The same choice of route as for an element's attributes: held values from the attribute,
      // referenced ones from its stream.
      Reply r = text(a, "DataReferencePlugIn").empty()
                    ? sim.get("/piwebapi/attributes/" + webId + "/value")
                    : sim.get("/piwebapi/streams/" + webId + "/value");
      Value v = r.status == 200 ? valueOf(r.json) : refused(r);
      rows.push_back({text(a, "Id"), text(a, "Name"), text(a, "Path"), v.time, attributeType(a), v.text,
                      text(a, "Description"), categories(a), text(f, "TemplateName"), id, path, text(f, "Id"),
                      text(f, "Path")});
    }
  }
  return rows;
}

// Each frame's attribute values over the frame's own span.
std::vector<Row> eventFrameTsDataRows(const Served& sim) {
  std::vector<Row> rows;
  for (const auto& f : frames(sim, "Batch 1", window[0], "*")) {
    for (const auto& a : attributesOf(sim, f, "eventframes")) {
      // Does here what attribute='Level' asks of the engine in the matching case; the two names
      // must agree.
      if (text(a, "Name") != "Level") continue;
      auto [pointId, pointPath] = pointOf(sim, a);
      // Both stay empty for an attribute without a point, as do the id and path that pointOf
      // gives.
      std::string pointClass, pointType;
      if (!link(a, "Point").empty()) {
        Reply p = sim.follow(link(a, "Point"));
        pointClass = text(p.json, "PointClass");
        pointType = text(p.json, "PointType");
      }
      // The span is the frame's start and end as the server wrote them, not in the shortened form
      // of shownTime, so no digits of a second are lost at the edges.
      Reply r = sim.get("/piwebapi/streams/" + text(a, "WebId") + "/recorded",
                        {{"startTime", text(f, "StartTime")}, {"endTime", text(f, "EndTime")}});
      for (const auto& item : r["Items"].GetArray()) {
        Value v = valueOf(item);
        rows.push_back({text(a, "Id"), text(a, "Name"), v.time, v.text, v.number, v.status,
                        flag(item, "Questionable"), flag(item, "Annotated"), flag(item, "Substituted"), pointClass, pointType,
                        pointId, pointPath, text(f, "Id"), text(f, "Path")});
      }
    }
  }
  return rows;
}

// ---- the cases ---------------------------------------------------------------------------

struct Case {
  std::string table;
  std::string options;  // inside the parentheses
  std::string header;   // the CSV header line
  std::vector<Row> (*expected)(const Served&);
};

// Built from window while the program starts, as is the table below from this and the paths.
// Within one source file such constants are set up in the order they are written, so window, the
// paths and this text have to stay above the table.
const std::string w = "start='" + window[0] + "' end='" + window[1] + "'";

// Each case ties the options given to zovhost to the function that builds the same rows from the
// simulator's replies; a changed filter, path or span has to be changed in both. The functions are
// plain pointers, so a lambda here can't capture and uses the constants of this namespace.
const Case cases[] = {
    {"ELEMENT", "searchby=path path='\\\\AFSRV01\\Plant\\Area1' children=all",
     "ElementID,ElementName,Type,Path,HasChildren,IsRoot,Description,Categories,Template,Parent", elementRows},
    {"ELEMENT_ATTRIBUTE", "searchby=path path='" + pump1 + "' children=no",
     "AttributeID,AttributeName,Timestamp_GMT,Type,Value,Path,Categories,Template,Description,UnitOfMeasure,"
     "DataReference,Settings,ElementID,ElementPath",
     elementAttributeRows},
    {"TSDATA_ATTRIBUTE", "searchby=path path='" + pump1 + "' children=no datamodel=archive " + w,
     "AttributeID,AttributeName,Timestamp_GMT,Type,Value,Status,Questionable,Annotated,Substituted,"
     "DataReference,PIPointID,PIPointPath,ElementID,ElementPath",
     [](const Served& sim) { return tsDataRows(sim, pump1, "recorded", {{"boundaryType", "Inside"}}); }},
    {"TSDATA_ATTRIBUTE", "searchby=path path='" + tank1 + "' children=no datamodel=interpolate interval='15m' " + w,
     "AttributeID,AttributeName,Timestamp_GMT,Type,Value,Status,Questionable,Annotated,Substituted,"
     "DataReference,PIPointID,PIPointPath,ElementID,ElementPath",
     [](const Served& sim) { return tsDataRows(sim, tank1, "interpolated", {{"interval", "15m"}}); }},
    {"EVENTFRAME", "searchby=name name='*' start='2024-02-29T00:00:00Z' end='*'",
     "EventID,EventName,StartTime_GMT,EndTime_GMT,EventPath,Description,Categories,Template,PrimaryElementID,"
     "PrimaryElementPath",
     eventFrameRows},
    {"TSDATA_PIPOINT", "searchby=path path='" + pump1 + "' children=no datamodel=archive " + w,
     "PIPointID,PIPointPath,Timestamp_GMT,Value,ValueN,Status,Questionable,Annotated,Substituted,PointClass,"
     "PointType,ElementID,ElementPath",
     piPointRows},
    {"TSDATA_SUMMARY", "searchby=path path='" + tank1 + "' children=no " + w,
     "AttributeID,AttributeName,Statistic,Value,Unit,Status,Timestamp_GMT,PIPointID,PIPointPath,ElementID,"
     "ElementPath",
     summaryRows},
    {"EVENTFRAME_ATTRIBUTE", "searchby=name name='Batch*' start='" + window[0] + "' end='*'",
     "AttributeID,AttributeName,AttributePath,Timestamp_GMT,Type,Value,Description,Categories,Template,"
     "PrimaryElementID,PrimaryElementPath,EventID,EventPath",
     eventFrameAttributeRows},
    {"EVENTFRAME_TSDATA", "searchby=name name='Batch 1' attribute='Level' datamodel=archive start='" + window[0] +
                              "' end='*'",
     "AttributeID,AttributeName,Timestamp_GMT,Value,ValueN,Status,Questionable,Annotated,Substituted,PointClass,"
     "PointType,PIPointID,PIPointPath,EventID,EventPath",
     eventFrameTsDataRows},
};

// A field as compared: numbers by value, so 1.50 and 1.5 are one.
std::string canonical(const std::string& field) {
  char* end = nullptr;
  double v = std::strtod(field.c_str(), &end);
  // The field must be a finite number to its last character. Text such as "15 m", "nan" or "inf"
  // stays as it is, and so does anything with an 'x', because strtod would read "0x10" as 16.
  if (!field.empty() && end && *end == 0 && std::isfinite(v) && field.find_first_of("xX") == std::string::npos) {
    // zovhost prints 8 significant digits or fewer: compare what both show
    char buffer[64];
    // Six significant digits: 12.345678 and 12.3456781 both become "12.3457", and "1.50" becomes
    // "1.5".
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
  }
  return field;
}

// Sorting after the fields are made canonical pairs the rows up whatever order each side gave them
// in. The order is thus not tested, but a missing or doubled row still is, since the whole lists
// are compared.
std::vector<Row> canonicalRows(std::vector<Row> rows) {
  for (Row& r : rows)
    for (std::string& f : r) f = canonical(f);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class AfTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process and Served each load the builtin plant for themselves. They agree because both
    // get simClock, and no test changes either.
    sim = new SimulatorProcess({.now = simClock});
    served = new Served();
  }
  static void TearDownTestSuite() {
    // The process is stopped before it is deleted so that its exit code can be checked; its error
    // output is shown when that isn't 0.
    EXPECT_EQ(sim->stop(), 0) << sim->errorOutput();
    delete sim;
    delete served;
  }
  static void expectTablesMatch(const Case* begin, const Case* end) {
    const std::string libname = "libname af PIAF 'AFSRV01' host='127.0.0.1' port=" + std::to_string(sim->port()) +
                                " database='Plant' timezone=utc;";
    for (const Case* c = begin; c != end; ++c) {
      SCOPED_TRACE(c->table + "(" + c->options + ")");
      // Every case is a zovhost run of its own, with its own libname, so no case depends on what
      // an earlier one left behind.
      Outcome r = runZovhost({"-e", libname + "\nprint af." + c->table + "(" + c->options + ");"},
                             {"ZOV_PI_WEB_API=YES", "SSL_CERT_FILE=" + sim->caFile()});
      EXPECT_EQ(r.exit, 0) << r.err;
      // Looked for besides the exit code, so that an error line fails the case even when the run
      // ends with 0.
      EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
      std::istringstream lines(r.out);
      std::string header;
      // The header is taken off first and compared exactly, before the rows; it would otherwise be
      // read as a row and fail the comparison of both lists.
      std::getline(lines, header);
      EXPECT_EQ(header, c->header);
      std::vector<Row> rows;
      // A line that can't be split as CSV becomes a row of one field, the line itself. It then
      // shows up in the failed comparison instead of being dropped.
      for (std::string line; std::getline(lines, line);) rows.push_back(zov::csvFields(line).value_or(Row{line}));
      std::vector<Row> expected = c->expected(*served);
      EXPECT_FALSE(expected.empty()) << "a case that compares no rows proves nothing";
      // The received and the expected rows go through the same canonical form. On failure the raw
      // output is printed too, as the compared rows are rounded and sorted.
      EXPECT_EQ(canonicalRows(rows), canonicalRows(expected)) << r.out;
    }
  }

  static SimulatorProcess* sim;
  static Served* served;
};
SimulatorProcess* AfTables::sim = nullptr;
Served* AfTables::served = nullptr;

TEST_F(AfTables, EachTableMatchesTheServer) { expectTablesMatch(std::begin(cases), std::end(cases)); }

}  // namespace
