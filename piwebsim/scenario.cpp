// Reading of scenario files (format: scenario.h).
#include "piwebsim/scenario.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>

#include "piwebsim/af.h"
#include "piwebsim/builtin_scenarios.h"
#include "piwebsim/pattern.h"
#include "piwebsim/pitime.h"
#include "piwebsim/points.h"
#include "piwebsim/summary.h"
#include "piwebsim/text.h"
#include "piwebsim/webid.h"

namespace piwebsim {
namespace {

using rapidjson::Value;

// Thrown by fail and caught in parseScenario, which turns it into the caller's error text. It
// doesn't derive from std::exception, so a handler for standard exceptions lets it pass.
struct ScenarioError {
  std::string text;  // "where: what"
};

// Doesn't return, so callers may use a value right after the check that guards it, and functions
// may end in a call to it without a return. fail("auth.users[0]", "x") gives "auth.users[0]: x";
// an empty place leaves out the prefix.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError{where.empty() ? what : where + ": " + what};
}

// Together with indexPath this builds the place shown in errors: "dataServers", index 0, then
// "points" gives "dataServers[0].points". At the top level the place is empty and the name stands
// alone.
std::string memberPath(const std::string& where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

std::string indexPath(const std::string& where, size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// An object whose members all appear in `allowed`.
const Value& object(const Value& v, const std::string& where,
                    std::initializer_list<std::string_view> allowed) {
  // Refusing unknown members makes a misspelt name an error instead of a setting that is silently
  // ignored. A new member must therefore be added to the caller's list as well as read.
  if (!v.IsObject()) fail(where, "expected an object");
  for (auto& m : v.GetObject()) {
    std::string_view name(m.name.GetString(), m.name.GetStringLength());
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      fail(memberPath(where, name), "unknown member");
  }
  return v;
}

// Null means the member was left out. Otherwise the pointer leads into the parsed document and is
// valid only as long as that is. A member written as JSON null gives a pointer, so the type check
// that follows decides on it.
const Value* member(const Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

std::string text(const Value& v, const std::string& where) {
  if (!v.IsString()) fail(where, "expected a string");
  return std::string(v.GetString(), v.GetStringLength());
}

bool flag(const Value& v, const std::string& where) {
  if (!v.IsBool()) fail(where, "expected true or false");
  return v.GetBool();
}

// Both bounds are included. Callers narrow the result to int, int32_t or size_t on the strength of
// the range they pass, so widening a range means checking the cast too. A number written as 5.0 is
// refused, since RapidJSON holds it as a double.
int64_t number(const Value& v, const std::string& where, int64_t low, int64_t high) {
  if (!v.IsInt64()) fail(where, "expected an integer");
  int64_t n = v.GetInt64();
  if (n < low || n > high)
    fail(where, "expected " + std::to_string(low) + " to " + std::to_string(high));
  return n;
}

// Hands the value back so that a check can sit inside a loop condition: it runs before the first
// element is touched, and also when the array is empty.
const Value& array(const Value& v, const std::string& where) {
  if (!v.IsArray()) fail(where, "expected an array");
  return v;
}

// Accepts the 8-4-4-4-12 form alone: 36 characters with dashes at 8, 13, 18 and 23, hex digits in
// either case, no braces.
bool isGuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast is needed because isxdigit has undefined behaviour for negative char values, which
    // bytes from 0x80 up can be.
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Fills scenario.auth in place; whatever the file leaves out keeps the value AuthPolicy starts
// with.
void parseAuth(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"methods", "realm", "users", "keytab"});
  AuthPolicy& auth = scenario.auth;
  if (auto* methods = member(v, "methods")) {
    std::string at = memberPath(where, "methods");
    if (array(*methods, at).Empty()) fail(at, "name at least one method");
    // Naming methods replaces the default instead of adding to it: ["Basic"] turns anonymous
    // access off, ["Anonymous","Basic"] allows both.
    auth.anonymous = false;
    for (size_t i = 0; i < methods->Size(); ++i) {
      std::string name = text((*methods)[i], indexPath(at, i));
      if (equalsIgnoreCase(name, "Anonymous")) auth.anonymous = true;
      else if (equalsIgnoreCase(name, "Basic")) auth.basic = true;
      else if (equalsIgnoreCase(name, "Negotiate")) auth.negotiate = true;
      else fail(indexPath(at, i), "unknown method '" + name + "' (Anonymous, Basic, Negotiate)");
    }
  }
  if (auto* realm = member(v, "realm")) auth.realm = text(*realm, memberPath(where, "realm"));
  if (auto* users = member(v, "users")) {
    std::string at = memberPath(where, "users");
    for (size_t i = 0; i < array(*users, at).Size(); ++i) {
      std::string userAt = indexPath(at, i);
      const Value& u = object((*users)[i], userAt, {"name", "password", "principal"});
      auto* name = member(u, "name");
      auto* password = member(u, "password");
      auto* principal = member(u, "principal");
      // A name is required, and beside it at least one of password and principal; a user may have
      // both.
      if (!name || (!password && !principal))
        fail(userAt, "a user needs a name and a password or a principal");
      User user;
      user.name = text(*name, memberPath(userAt, "name"));
      if (password) user.password = text(*password, memberPath(userAt, "password"));
      // Kept apart from the text, so that an empty password in the file differs from no password.
      user.hasPassword = password != nullptr;
      if (principal) {
        user.principal = text(*principal, memberPath(userAt, "principal"));
        if (user.principal.find('@') == std::string::npos)
          fail(memberPath(userAt, "principal"), "must be user@REALM");
      }
      // Basic credentials travel as name:password and are split at the first colon, so a name
      // holding one could not be matched.
      if (user.name.empty() || user.name.find(':') != std::string::npos)
        fail(memberPath(userAt, "name"), "must be non-empty and without ':'");
      auth.users.push_back(std::move(user));
    }
  }
  if (auto* keytab = member(v, "keytab")) {
    auth.keytab = text(*keytab, memberPath(where, "keytab"));
    if (auth.keytab.empty()) fail(memberPath(where, "keytab"), "must name a file");
  }
  // Checked at the end because it compares two members, methods and users, and needs both to have
  // been read.
  if (auth.basic && auth.users.empty()) fail(where, "Basic needs at least one user");
}

// Members left out keep the scenario's defaults. The status must be an error status, 400 to 599.
void parseCsrf(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"required", "status"});
  if (auto* required = member(v, "required"))
    scenario.csrf.required = flag(*required, memberPath(where, "required"));
  if (auto* status = member(v, "status"))
    scenario.csrf.status = int(number(*status, memberPath(where, "status"), 400, 599));
}

// minBytes may be 0 and goes up to 1 << 30, which is 1073741824.
void parseCompression(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"enabled", "minBytes"});
  if (auto* enabled = member(v, "enabled"))
    scenario.compression.enabled = flag(*enabled, memberPath(where, "enabled"));
  if (auto* minBytes = member(v, "minBytes"))
    scenario.compression.minBytes =
        size_t(number(*minBytes, memberPath(where, "minBytes"), 0, int64_t(1) << 30));
}

void parseNow(const Value& v, const std::string& where, Scenario& scenario) {
  // The file's time is parsed even when it won't be used, so a malformed one is refused whichever
  // clock applies.
  auto now = parseIsoTime(text(v, where));
  if (!now) fail(where, "expected a time such as 2024-03-01T12:00:00Z");
  if (!scenario.now) scenario.now = now;  // already set: the command line's clock wins
}

// Must run before any time in the file is read, since the Clock built for points and asset servers
// copies this zone; the order of kMembers sees to that.
void parseServerTimeZone(const Value& v, const std::string& where, Scenario& scenario) {
  std::string name = text(v, where);
  auto zone = Zone::named(name);
  if (!zone)
    fail(where, "unknown time zone '" + name + "' (UTC or a name such as America/Chicago)");
  scenario.serverTimeZone = std::move(*zone);
}

// Takes integers as well as fractions, so 5 and 5.0 read alike.
double real(const Value& v, const std::string& where) {
  if (!v.IsNumber()) fail(where, "expected a number");
  return v.GetDouble();
}

// What the file's relative and zone-less times are read against.
struct Clock {
  PiTime now;  // the scenario's clock
  Zone zone;   // the server's time zone
};

// Reads absolute and relative PI times, the latter counted from clock.now. The parser's own
// message is passed on when it gives one.
PiTime piTime(const Value& v, const std::string& where, const Clock& clock) {
  std::string error;
  auto time = parsePiTime(text(v, where), clock.now, &error, clock.zone);
  if (!time) fail(where, error.empty() ? "expected a PI time" : error);
  return *time;
}

FlagRule flagRule(const Value& v, const std::string& where) {
  object(v, where, {"every", "phase"});
  FlagRule rule;
  if (auto* every = member(v, "every"))
    rule.every = uint64_t(number(*every, memberPath(where, "every"), 1, INT64_MAX));
  if (auto* phase = member(v, "phase"))
    rule.phase = uint64_t(number(*phase, memberPath(where, "phase"), 0, INT64_MAX));
  // The range check above starts at 1, so a zero here is the value the rule started with: every
  // was left out. phase is optional.
  if (rule.every == 0) fail(where, "a flag rule needs every");
  return rule;
}

// Element errors carry their index, such as "texts[2]: expected a string". An empty array is
// accepted here; callers that need an entry check for it.
std::vector<std::string> texts(const Value& v, const std::string& where) {
  std::vector<std::string> out;
  for (size_t i = 0; i < array(v, where).Size(); ++i)
    out.push_back(text(v[i], indexPath(where, i)));
  return out;
}

struct GeneratorKindName {
  std::string_view name;
  GeneratorKind kind;
};

// A new kind needs a row here and its name in the message of parseGenerator, which lists them by
// hand.
constexpr GeneratorKindName kGeneratorKinds[] = {
    {"sinusoid", GeneratorKind::Sinusoid},         {"ramp", GeneratorKind::Ramp},
    {"randomWalk", GeneratorKind::RandomWalk},     {"digitalCycle", GeneratorKind::DigitalCycle},
    {"textCycle", GeneratorKind::TextCycle},
};

// Only kind and origin are required; other members keep the defaults of Generator. Any listed
// member is accepted with any kind, so a slope given for a sinusoid is no error. Whether a kind
// suits the point's type is for parsePoints to check.
Generator parseGenerator(const Value& v, const std::string& where, const Clock& clock) {
  object(v, where,
         {"kind", "origin", "step", "count", "period", "amplitude", "offset", "slope", "seed",
          "texts", "bad", "badStates", "questionable", "substituted", "annotated"});
  Generator g;
  auto* kind = member(v, "kind");
  if (!kind) fail(where, "a generator needs a kind");
  std::string kindName = text(*kind, memberPath(where, "kind"));
  // Kind names ignore case here, unlike the kinds of faults.
  auto found = std::find_if(std::begin(kGeneratorKinds), std::end(kGeneratorKinds),
                            [&](auto& k) { return equalsIgnoreCase(k.name, kindName); });
  if (found == std::end(kGeneratorKinds))
    fail(memberPath(where, "kind"), "unknown kind '" + kindName +
                                        "' (sinusoid, ramp, randomWalk, digitalCycle, textCycle)");
  g.kind = found->kind;
  auto* origin = member(v, "origin");
  if (!origin) fail(where, "a generator needs an origin");
  g.origin = piTime(*origin, memberPath(where, "origin"), clock);
  if (auto* step = member(v, "step")) {
    std::string at = memberPath(where, "step"), error;
    auto interval = parsePiInterval(text(*step, at), &error);
    // A zero or negative step is refused because the samples have to move forward in time.
    if (!interval || interval->count() <= 0) fail(at, "expected a positive interval such as 1m");
    g.step = *interval;
  }
  if (auto* count = member(v, "count"))
    g.count = uint64_t(number(*count, memberPath(where, "count"), 0, INT64_MAX));
  if (auto* period = member(v, "period")) g.period = real(*period, memberPath(where, "period"));
  if (auto* amplitude = member(v, "amplitude"))
    g.amplitude = real(*amplitude, memberPath(where, "amplitude"));
  if (auto* offset = member(v, "offset")) g.offset = real(*offset, memberPath(where, "offset"));
  if (auto* slope = member(v, "slope")) g.slope = real(*slope, memberPath(where, "slope"));
  if (auto* seed = member(v, "seed"))
    g.seed = uint64_t(number(*seed, memberPath(where, "seed"), 0, INT64_MAX));
  if (auto* list = member(v, "texts")) g.texts = texts(*list, memberPath(where, "texts"));
  if (auto* states = member(v, "badStates")) {
    std::string at = memberPath(where, "badStates");
    g.badStates = texts(*states, at);
    if (g.badStates.empty()) fail(at, "name at least one state");
    // Looks each state up now, so that a wrong name is reported with its index while the scenario
    // loads.
    for (size_t i = 0; i < g.badStates.size(); ++i)
      if (!systemState(g.badStates[i]))
        fail(indexPath(at, i), "'" + g.badStates[i] + "' is no system state");
  }
  if (auto* r = member(v, "bad")) g.bad = flagRule(*r, memberPath(where, "bad"));
  if (auto* r = member(v, "questionable"))
    g.questionable = flagRule(*r, memberPath(where, "questionable"));
  if (auto* r = member(v, "substituted"))
    g.substituted = flagRule(*r, memberPath(where, "substituted"));
  if (auto* r = member(v, "annotated")) g.annotated = flagRule(*r, memberPath(where, "annotated"));
  return g;
}

// The value data a listed value of this point type holds.
ValueData listedData(const Value& v, const std::string& where, const Point& point,
                     const Clock& clock) {
  // The point's type decides which JSON value fits, so type and digital states must be settled
  // before values are read.
  switch (point.type) {
    case PointType::Int16:
    case PointType::Int32:
      // The range follows the type: 40000 is fine for Int32 but refused for Int16, which ends at
      // 32767.
      return number(v, where, point.type == PointType::Int16 ? INT16_MIN : INT32_MIN,
                    point.type == PointType::Int16 ? INT16_MAX : INT32_MAX);
    case PointType::Digital:
      for (const DigitalState& state : point.digitalStates) {
        // A state can be given by name, ignoring case, or by its number. The stored value is the
        // whole state, not what the file wrote.
        if ((v.IsString() && equalsIgnoreCase(state.name, v.GetString())) ||
            (v.IsInt() && state.value == v.GetInt()))
          return state;
      }
      // Reached when no state matched. fail doesn't return, so control can't run on into the
      // String case.
      fail(where, "expected a state of the point's digital set");
    case PointType::String:
    case PointType::Blob:
      return text(v, where);
    case PointType::Timestamp:
      return piTime(v, where, clock);
    // The remaining types take any JSON number and store it as a double.
    default:
      return real(v, where);
  }
}

// The caller has checked that v is an array. An empty one gives no values.
std::vector<PointValue> parseListedValues(const Value& v, const std::string& where,
                                          const Point& point, const Clock& clock) {
  std::vector<PointValue> values;
  for (size_t i = 0; i < v.Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& item =
        object(v[i], at, {"time", "value", "bad", "questionable", "substituted", "annotated"});
    PointValue value;
    // Copied from the point, so parsePoints has to read engineeringUnits before it reads values.
    value.unitsAbbreviation = point.engineeringUnits;
    auto* time = member(item, "time");
    if (!time) fail(at, "a value needs a time");
    value.time = piTime(*time, memberPath(at, "time"), clock);
    auto* data = member(item, "value");
    auto* bad = member(item, "bad");
    // Refuses both and neither: the two negations are equal exactly when both members are present
    // or both are missing.
    if (!data == !bad) fail(at, "give a value or a bad state");
    if (data) {
      value.value = listedData(*data, memberPath(at, "value"), point, clock);
    } else {
      std::string name = text(*bad, memberPath(at, "bad"));
      const DigitalState* state = systemState(name);
      if (!state) fail(memberPath(at, "bad"), "'" + name + "' is no system state");
      // A bad value carries the system state in place of data and is marked not good; that pairing
      // is made here alone.
      value.value = *state;
      value.good = false;
    }
    if (auto* f = member(item, "questionable"))
      value.questionable = flag(*f, memberPath(at, "questionable"));
    if (auto* f = member(item, "substituted"))
      value.substituted = flag(*f, memberPath(at, "substituted"));
    if (auto* f = member(item, "annotated")) value.annotated = flag(*f, memberPath(at, "annotated"));
    values.push_back(std::move(value));
  }
  // The file may list values in any order. The stable sort puts them in time order and keeps
  // values of the same time as they were listed.
  std::stable_sort(values.begin(), values.end(),
                   [](const PointValue& a, const PointValue& b) { return a.time < b.time; });
  return values;
}

// A scenario's attribute value as its type holds it; a time is a PI time string.
AttributeValue attributeValue(const Value& v, AttributeType type, const Clock& clock,
                              const std::string& where) {
  // Handled first because a time is written as a string, like a text, but has to be parsed. Each
  // later line needs both the JSON type and the attribute type to fit; whatever is left over fails
  // at the end.
  if (type == AttributeType::Time) return piTime(v, where, clock);
  if (v.IsString() && type == AttributeType::Text)
    return std::string(v.GetString(), v.GetStringLength());
  if (v.IsBool() && type == AttributeType::Flag) return v.GetBool();
  if (v.IsNumber() && type == AttributeType::Number) return v.GetDouble();
  if (v.IsNumber() && type == AttributeType::Integer) {
    if (v.IsInt64()) return v.GetInt64();
    double d = v.GetDouble();
    // Accepts a whole number written as a fraction: 5.0 becomes 5, while 5.5 fails. The bound of
    // 9.0e15 lies below 2^53, where a double still holds every integer exactly, and keeps the cast
    // within range.
    if (d == std::trunc(d) && std::fabs(d) <= 9.0e15) return static_cast<int64_t>(d);
  }
  fail(where, "expected " + std::string(attributeTypeName(type)));
}

using DigitalSets = std::map<std::string, std::vector<DigitalState>, std::less<>>;

// Sets belong to one server and are found by their exact name, case included.
DigitalSets parseDigitalSets(const Value& v, const std::string& where) {
  if (!v.IsObject()) fail(where, "expected an object");
  DigitalSets sets;
  for (auto& m : v.GetObject()) {
    std::string at = memberPath(where, m.name.GetString());
    std::vector<std::string> names = texts(m.value, at);
    if (names.empty()) fail(at, "name at least one state");
    std::vector<DigitalState> states;
    // A state's number is its place in the list: ["Closed","Open"] gives Closed 0 and Open 1.
    // Inserting a name therefore renumbers the ones after it, and values listed by number change
    // their meaning.
    for (size_t i = 0; i < names.size(); ++i)
      states.push_back(DigitalState{names[i], int32_t(i), false});
    sets[m.name.GetString()] = std::move(states);
  }
  return sets;
}

// Name of the n-th point (1-based) of a series: the run of '#' becomes n, zero-padded.
std::string seriesName(const std::string& pattern, size_t n) {
  size_t first = pattern.find('#');
  size_t last = pattern.find_first_not_of('#', first);
  // find_first_not_of gives npos when the run reaches the end of the name, so the end of the
  // string stands in for it.
  size_t width = (last == std::string::npos ? pattern.size() : last) - first;
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return pattern.substr(0, first) + digits + pattern.substr(first + width);
}

// Expands each entry into one point or a series and adds the points to the store. The order of
// steps matters: the type comes first, then the plain fields, then attributes, then values, which
// use type, units and digital states.
void parsePoints(const Value& v, const std::string& where, const DataServer& server,
                 const DigitalSets& sets, const Clock& clock, PointStore& store) {
  // Names, in upper case, and ids seen so far. Both sets last for one call, so they are unique per
  // server, not across servers.
  std::set<std::string> names;
  std::set<int32_t> ids;
  int32_t nextId = 1;
  for (size_t i = 0; i < array(v, where).Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& p = object(
        v[i], at,
        {"name", "count", "id", "pointType", "pointClass", "descriptor", "engineeringUnits",
         "zero", "span", "step", "future", "displayDigits", "digitalSet", "attributes", "values"});
    auto* nameValue = member(p, "name");
    if (!nameValue) fail(at, "a point needs a name");
    std::string pattern = text(*nameValue, memberPath(at, "name"));
    if (pattern.empty()) fail(memberPath(at, "name"), "must not be empty");
    size_t count = 1;
    // Giving count makes the entry a series even when it is 1: "T##" with count 1 becomes T01.
    // Without count a '#' in the name stays as it is.
    if (auto* c = member(p, "count")) {
      count = size_t(number(*c, memberPath(at, "count"), 1, 1'000'000));
      if (pattern.find('#') == std::string::npos)
        fail(memberPath(at, "name"), "a series needs a run of # in its name");
    }
    PointType type = PointType::Float32;
    if (auto* t = member(p, "pointType")) {
      std::string typeName = text(*t, memberPath(at, "pointType"));
      auto parsed = pointTypeFromName(typeName);
      if (!parsed) fail(memberPath(at, "pointType"), "unknown point type '" + typeName + "'");
      type = *parsed;
    }
    // Reads the entry's members afresh for each point, so every point of a series gets its own
    // copy of the fields and values.
    for (size_t n = 1; n <= count; ++n) {
      std::string name = member(p, "count") ? seriesName(pattern, n) : pattern;
      std::string upper = name;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      // insert reports whether the key was new. This also catches a series that runs into a point
      // listed earlier, or names that differ only in case.
      if (!names.insert(upper).second) fail(memberPath(at, "name"), "'" + name + "' listed twice");
      // The next free number, unless the file gives one. An explicit id that an earlier point
      // already took, by hand or by numbering, is refused below.
      int32_t id = nextId;
      if (auto* idValue = member(p, "id")) {
        if (count > 1) fail(memberPath(at, "id"), "a series takes no id");
        id = int32_t(number(*idValue, memberPath(at, "id"), 1, INT32_MAX));
      }
      if (!ids.insert(id).second) fail(memberPath(at, "id"), "used twice");
      // Numbering goes on above the highest id so far: after points 1 and 50 the next gets 51. A
      // smaller explicit id doesn't set it back.
      nextId = std::max(nextId, id + 1);

      Point point = makePoint(name, type, server, id);
      if (auto* f = member(p, "pointClass")) {
        std::string classAt = memberPath(at, "pointClass");
        std::string className = text(*f, classAt);
        auto known = pointClassName(className);
        if (!known) fail(classAt, "no point class '" + className + "' (base, classic, Totalizer)");
        point.pointClass = std::string(*known);
      }
      if (auto* f = member(p, "descriptor")) point.descriptor = text(*f, memberPath(at, "descriptor"));
      if (auto* f = member(p, "engineeringUnits"))
        point.engineeringUnits = text(*f, memberPath(at, "engineeringUnits"));
      if (auto* f = member(p, "zero")) point.zero = real(*f, memberPath(at, "zero"));
      if (auto* f = member(p, "span")) point.span = real(*f, memberPath(at, "span"));
      if (auto* f = member(p, "step")) point.step = flag(*f, memberPath(at, "step"));
      if (auto* f = member(p, "future")) point.future = flag(*f, memberPath(at, "future"));
      if (auto* f = member(p, "displayDigits"))
        point.displayDigits = int(number(*f, memberPath(at, "displayDigits"), -20, 20));
      // The digital set and the type require each other: a set on another type is refused, and so
      // is a Digital point without one. The states are copied into the point.
      if (auto* f = member(p, "digitalSet")) {
        std::string setAt = memberPath(at, "digitalSet");
        std::string setName = text(*f, setAt);
        if (type != PointType::Digital) fail(setAt, "only Digital points have a digital set");
        auto set = sets.find(setName);
        if (set == sets.end()) fail(setAt, "no digital set '" + setName + "' on this server");
        point.digitalSetName = setName;
        point.digitalStates = set->second;
      } else if (type == PointType::Digital) {
        fail(at, "a Digital point needs a digitalSet");
      }
      // Placed after the fields above are read and before the overrides from "attributes", so that
      // values the file gives by attribute name are set last.
      refreshAttributes(point);
      if (auto* attributes = member(p, "attributes")) {
        std::string attributesAt = memberPath(at, "attributes");
        if (!attributes->IsObject()) fail(attributesAt, "expected an object");
        for (auto& m : attributes->GetObject()) {
          std::string attrName = m.name.GetString();
          std::string attrAt = memberPath(attributesAt, attrName);
          // Only attributes the point already has can be set, which depends on its class; a file
          // can't add new ones.
          if (!point.attribute(attrName))
            fail(attrAt, "the point class '" + point.pointClass + "' has no attribute of this name");
          // Hides the point's type inside this loop: here type is the attribute's. The dereference
          // relies on pointAttributeType knowing each name that point.attribute accepts.
          AttributeType type = *pointAttributeType(attrName);
          setAttribute(point, attrName, attributeValue(m.value, type, clock, attrAt));
        }
      }
      if (auto* values = member(p, "values")) {
        std::string valuesAt = memberPath(at, "values");
        // An array lists the values themselves; anything else must be an object describing a
        // generator.
        if (values->IsArray()) {
          point.source.values = parseListedValues(*values, valuesAt, point, clock);
        } else {
          Generator g = parseGenerator(*values, valuesAt, clock);
          // Gives each point of a series its own seed: with seed 10 the first point has 10 and the
          // third 12. A single point keeps the seed from the file.
          g.seed += n - 1;
          if (g.kind == GeneratorKind::DigitalCycle && type != PointType::Digital)
            fail(memberPath(valuesAt, "kind"), "digitalCycle is for Digital points");
          point.source.generator = std::move(g);
        }
      }
      store.add(std::move(point));
    }
  }
}

// Settles a server's name, ids and path first, because its points are made from them, and adds the
// server to the scenario last, complete with its store.
void parseDataServers(const Value& v, const std::string& where, Scenario& scenario) {
  std::set<std::string> names, webIds;
  for (size_t i = 0; i < array(v, where).Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& s = object(v[i], at,
                            {"name", "id", "webId", "path", "isConnected", "serverVersion",
                             "digitalSets", "points"});
    DataServer server;
    auto* name = member(s, "name");
    if (!name) fail(at, "a data server needs a name");
    server.name = text(*name, memberPath(at, "name"));
    if (server.name.empty()) fail(memberPath(at, "name"), "must not be empty");
    std::string upper = server.name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    if (!names.insert(upper).second) fail(memberPath(at, "name"), "listed twice");
    // Derived from the upper-case name, so the id stays the same from run to run and doesn't
    // depend on how the name's case is written.
    server.id = nameBasedGuid("dataserver", upper);
    if (auto* id = member(s, "id")) {
      server.id = text(*id, memberPath(at, "id"));
      if (!isGuid(server.id)) fail(memberPath(at, "id"), "expected a GUID");
      // An id from the file is brought to lower case, so the form used later doesn't depend on how
      // it was typed.
      std::transform(server.id.begin(), server.id.end(), server.id.begin(), ::tolower);
    }
    // Computed from the final id and name, so it has to follow both. A webId in the file replaces
    // it.
    server.webId = dataServerWebId(server.id, server.name);
    if (auto* webId = member(s, "webId")) server.webId = text(*webId, memberPath(at, "webId"));
    // These characters would end or split the path segment, or start an escape, and routes match a
    // web id as one segment. The check covers the computed id too.
    if (server.webId.empty() || server.webId.find_first_of("/?#%") != std::string::npos)
      fail(memberPath(at, "webId"), "must be one URL path segment");
    if (!webIds.insert(server.webId).second) fail(memberPath(at, "webId"), "used twice");
    server.path = "\\\\PIServer[" + server.name + "]";
    if (auto* path = member(s, "path")) server.path = text(*path, memberPath(at, "path"));
    server.serverVersion = "3.4.440.477";
    if (auto* version = member(s, "serverVersion"))
      server.serverVersion = text(*version, memberPath(at, "serverVersion"));
    if (auto* connected = member(s, "isConnected"))
      server.isConnected = flag(*connected, memberPath(at, "isConnected"));
    DigitalSets sets;
    if (auto* d = member(s, "digitalSets")) sets = parseDigitalSets(*d, memberPath(at, "digitalSets"));
    auto store = std::make_shared<PointStore>();
    if (auto* points = member(s, "points")) {
      // Without a scenario clock the current time is used, cut to whole seconds. now and
      // serverTimeZone are already read, as kMembers lists them earlier.
      Clock clock{toPiTime(scenario.now ? *scenario.now
                                        : std::chrono::floor<std::chrono::seconds>(
                                              std::chrono::system_clock::now())),
                  scenario.serverTimeZone};
      parsePoints(*points, memberPath(at, "points"), server, sets, clock, *store);
    }
    // Called for a server without points too, after the last add and before the store is handed
    // over.
    store->finish();
    server.points = std::move(store);
    scenario.dataServers.push_back(std::move(server));
  }
}

// One row per kind of fault: its name in the file, the status used when the file gives none, and
// the members it takes beyond the common ones.
struct KindRule {
  std::string_view name;
  FaultKind kind;
  int defaultStatus;                             // 0: the route's own
  std::initializer_list<std::string_view> own;   // members only this kind takes
};

// Members every kind takes; the rest belong to one kind (own).
constexpr std::string_view kCommonFaultMembers[] = {"method", "path",  "query",   "point",
                                                    "after",  "times", "kind",    "status",
                                                    "inBatch", "summaryType", "object"};

// A new kind needs a row here and its name in the message of parseFaults. Kinds with status 0
// leave the status to the route unless the file sets one; the others start at 500.
const KindRule kKinds[] = {
    {"error", FaultKind::Error, 500, {"errors", "message", "json"}},
    {"empty", FaultKind::Empty, 500, {}},
    {"text", FaultKind::Text, 500, {"text"}},
    {"invalidUtf8", FaultKind::InvalidUtf8, 500, {}},
    {"chunked", FaultKind::Chunked, 0, {"bytes"}},
    {"drop", FaultKind::Drop, 0, {}},
    {"truncated", FaultKind::Truncated, 0, {}},
    {"slow", FaultKind::Slow, 0, {"delayMs"}},
    {"selfNext", FaultKind::SelfNext, 0, {}},
    {"endlessNext", FaultKind::EndlessNext, 0, {}},
    {"longNext", FaultKind::LongNext, 0, {}},
    {"numberNext", FaultKind::NumberNext, 0, {}},
    {"emptyNextPage", FaultKind::EmptyNextPage, 0, {}},
    {"itemsNotList", FaultKind::ItemsNotList, 0, {}},
    {"bareValues", FaultKind::BareValues, 0, {}},
    {"badTimestamp", FaultKind::BadTimestamp, 0, {}},
    {"trickle", FaultKind::Trickle, 0, {"bytes", "delayMs", "pieces"}},
};

// Here JSON null is a value of its own: it becomes nullopt instead of failing as a non-string.
std::optional<std::string> nullableText(const Value& v, const std::string& where) {
  if (v.IsNull()) return std::nullopt;
  return text(v, where);
}

// Handles the members that shape an error's body. kKinds gives them to the error kind alone, so
// other kinds are refused before they get here.
void parseFaultBody(const Value& f, const std::string& at, Fault& fault) {
  if (auto* errors = member(f, "errors")) {
    std::string errorsAt = memberPath(at, "errors");
    for (size_t k = 0; k < array(*errors, errorsAt).Size(); ++k)
      fault.errors.push_back(nullableText((*errors)[k], indexPath(errorsAt, k)));
    // Set even for an empty list, so that "errors": [] differs from no errors member.
    fault.hasErrors = true;
  }
  if (auto* message = member(f, "message"))
    fault.message = nullableText(*message, memberPath(at, "message"));
  if (auto* json = member(f, "json")) {
    if (fault.hasErrors || fault.message) fail(at, "give json or errors/message, not both");
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    // Writes the parsed value back as compact text, so whitespace and comments from the scenario
    // file don't reach the reply.
    json->Accept(writer);
    fault.json = out.GetString();
  }
}

// What a fault hits: path, point, summary type, and whether batch sub-requests too.
void parseFaultTarget(const Value& f, const std::string& at, Fault& fault) {
  if (auto* point = member(f, "point")) {
    fault.point = text(*point, memberPath(at, "point"));
    if (fault.point.empty()) fail(memberPath(at, "point"), "expected a point name");
  }
  if (auto* type = member(f, "summaryType")) {
    std::string name = text(*type, memberPath(at, "summaryType"));
    auto mask = summaryTypeFromName(name);
    if (!mask) fail(memberPath(at, "summaryType"), "unknown summary type '" + name + "'");
    if (fault.kind != FaultKind::Error)
      fail(memberPath(at, "summaryType"), "only a fault of kind error fails summary items");
    fault.summaryType = *mask;
  }
  if (auto* object = member(f, "object")) {
    fault.object = text(*object, memberPath(at, "object"));
    // The literal is two backslashes once C++ has read its escapes; an object's path starts with
    // them.
    if (fault.object.substr(0, 2) != "\\\\")
      fail(memberPath(at, "object"), "expected an object's path such as \\\\AFSRV01\\Plant");
  }
  auto* path = member(f, "path");
  // With none of the four, a fault would name nothing to hit, so that is an error and not a match
  // for every request. They may also be combined.
  if (!path && fault.point.empty() && !fault.summaryType && fault.object.empty())
    fail(at, "a fault needs a path, a point, an object or a summaryType");
  if (path) {
    fault.path = text(*path, memberPath(at, "path"));
    if (!isValidPattern(fault.path))
      fail(memberPath(at, "path"), "expected a path such as /piwebapi/points/{webId}");
  }
  if (auto* inBatch = member(f, "inBatch")) {
    fault.inBatch = flag(*inBatch, memberPath(at, "inBatch"));
    // Only kinds that consist of a reply's status and body make sense within a batch; the rest act
    // on the connection or on the route's own reply. inBatch set to false is accepted for any
    // kind.
    bool sendsReply = fault.kind == FaultKind::Error || fault.kind == FaultKind::Empty ||
                      fault.kind == FaultKind::Text || fault.kind == FaultKind::InvalidUtf8;
    if (fault.inBatch && !sendsReply)
      fail(memberPath(at, "inBatch"), "a sub-request's reply is never sent on its own");
  }
}

void parseFaults(const Value& v, const std::string& where, Scenario& scenario) {
  for (size_t i = 0; i < array(v, where).Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& f = v[i];
    // Checked by hand instead of with object(), because the allowed members depend on the kind,
    // which has to be read first.
    if (!f.IsObject()) fail(at, "expected an object");
    auto* kindValue = member(f, "kind");
    if (!kindValue) fail(at, "a fault needs a kind");
    std::string kindName = text(*kindValue, memberPath(at, "kind"));
    const KindRule* rule = nullptr;
    for (const KindRule& k : kKinds)
      if (k.name == kindName) rule = &k;
    if (!rule)
      fail(memberPath(at, "kind"), "unknown kind '" + kindName +
                                       "' (error, empty, text, invalidUtf8, chunked, drop, truncated, slow, selfNext, "
                                       "endlessNext, longNext, numberNext, emptyNextPage, "
                                       "itemsNotList, bareValues, badTimestamp, trickle)");
    for (auto& m : f.GetObject()) {
      std::string_view name(m.name.GetString(), m.name.GetStringLength());
      bool common = std::find(std::begin(kCommonFaultMembers), std::end(kCommonFaultMembers),
                              name) != std::end(kCommonFaultMembers);
      // A member of another kind is an error: delayMs is taken by slow and trickle, but refused
      // for drop.
      bool own = std::find(rule->own.begin(), rule->own.end(), name) != rule->own.end();
      if (!common && !own) fail(memberPath(at, name), "not taken by kind " + kindName);
    }

    Fault fault;
    fault.kind = rule->kind;
    fault.status = rule->defaultStatus;
    // Set before the members are read, so bytes and delayMs from the file replace these defaults.
    if (fault.kind == FaultKind::Trickle) {
      fault.bytes = 1;
      fault.delayMs = 500;
    }
    parseFaultTarget(f, at, fault);
    if (auto* method = member(f, "method")) {
      fault.method = text(*method, memberPath(at, "method"));
      // The method is held in upper case, the form RouteRequest::method has; "*" is stored as an
      // empty string.
      std::transform(fault.method.begin(), fault.method.end(), fault.method.begin(), ::toupper);
      if (fault.method == "*") fault.method.clear();
    }
    if (auto* query = member(f, "query")) {
      std::string queryAt = memberPath(at, "query");
      if (!query->IsObject()) fail(queryAt, "expected an object");
      for (auto& m : query->GetObject())
        fault.query.emplace_back(m.name.GetString(),
                                 text(m.value, memberPath(queryAt, m.name.GetString())));
    }
    if (auto* after = member(f, "after"))
      fault.after = int(number(*after, memberPath(at, "after"), 0, 1'000'000));
    if (auto* times = member(f, "times"))
      fault.times = int(number(*times, memberPath(at, "times"), 1, 1'000'000));
    if (auto* status = member(f, "status")) {
      // A dropped connection has no reply to carry a status, so giving one is refused, not
      // ignored.
      if (fault.kind == FaultKind::Drop) fail(memberPath(at, "status"), "a drop sends none");
      fault.status = int(number(*status, memberPath(at, "status"), 200, 599));
    }
    if (auto* body = member(f, "text")) fault.text = text(*body, memberPath(at, "text"));
    // Covers a text fault without text and one whose text is empty; both get this page.
    if (fault.kind == FaultKind::Text && fault.text.empty())
      fault.text = "<html><body><h1>Service Unavailable</h1></body></html>";
    // The upper bound 256 << 20 is 268435456 bytes.
    if (auto* bytes = member(f, "bytes"))
      fault.bytes = size_t(number(*bytes, memberPath(at, "bytes"), 0, 256 << 20));
    if (auto* pieces = member(f, "pieces"))
      fault.pieces = int(number(*pieces, memberPath(at, "pieces"), 1, 1'000'000));
    if (auto* delay = member(f, "delayMs"))
      fault.delayMs = int(number(*delay, memberPath(at, "delayMs"), 0, 60000));
    parseFaultBody(f, at, fault);
    scenario.faults.push_back(std::move(fault));
  }
}

void parseAssetServerList(const Value& v, const std::string& where, Scenario& scenario) {
  // Same choice of clock as for data servers, but the current time is cut to milliseconds here,
  // not seconds.
  Clock clock{toPiTime(scenario.now ? *scenario.now
                                    : std::chrono::floor<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now())),
              scenario.serverTimeZone};
  try {
    // Gets the whole scenario, so the data servers and their points must already be in it.
    scenario.assetServers = parseAssetServers(v, where, scenario, clock.now, clock.zone);
  } catch (const std::invalid_argument& e) {
    // parseScenario catches ScenarioError and nothing else, so the exception is translated here.
    // The place is left empty because parseAssetServers was given where and reports by its own
    // message.
    fail("", e.what());
  }
}

void parseLinks(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"origin", "omit", "nextBelow"});
  if (auto* origin = member(v, "origin")) {
    std::string at = memberPath(where, "origin");
    scenario.links.origin = text(*origin, at);
    std::string_view o = scenario.links.origin;
    bool web = o.rfind("https://", 0) == 0 || o.rfind("http://", 0) == 0;
    if (!web || o.find_first_of("/?#", o.find("//") + 2) != std::string_view::npos)
      fail(at, "expected an origin such as https://host:443, without a path");
  }
  if (auto* omit = member(v, "omit")) scenario.links.omit = texts(*omit, memberPath(where, "omit"));
  if (auto* below = member(v, "nextBelow"))
    scenario.links.nextBelow = number(*below, memberPath(where, "nextBelow"), 0, INT32_MAX);
}

void parseOmitHasChildren(const Value& v, const std::string& where, Scenario& scenario) {
  scenario.omitHasChildren = flag(v, where);
}

void parseMaxRequestContentLength(const Value& v, const std::string& where, Scenario& scenario) {
  scenario.maxRequestContentLength = number(v, where, 0, INT64_MAX);
}

// Pairs a top-level member with the function that reads it into the scenario; where receives the
// member's name.
struct MemberRule {
  const char* name;
  void (*parse)(const Value&, const std::string& where, Scenario&);
};

// The order here is the order of reading, whatever the order in the file. Times need now and
// serverTimeZone, so those two stand before both server lists. A new top-level member is a row in
// the right place.
const MemberRule kMembers[] = {
    {"auth", parseAuth},
    {"csrf", parseCsrf},
    {"compression", parseCompression},
    {"now", parseNow},
    {"serverTimeZone", parseServerTimeZone},  // before dataServers: their times are read in it
    {"dataServers", parseDataServers},
    {"assetServers", parseAssetServerList},  // after dataServers: attributes name their points
    {"links", parseLinks},
    {"faults", parseFaults},
    {"omitHasChildren", parseOmitHasChildren},
    {"maxRequestContentLength", parseMaxRequestContentLength},
};

}  // namespace

// Returns a complete scenario or nullopt, not a half-read one. error may be null when the caller
// doesn't want the reason.
std::optional<Scenario> parseScenario(std::string_view json, std::string* error,
                                      std::optional<TimePoint> clock) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseCommentsFlag>(json.data(), json.size());
  if (doc.HasParseError()) {
    if (error)
      *error = "scenario: offset " + std::to_string(doc.GetErrorOffset()) + ": " +
               rapidjson::GetParseError_En(doc.GetParseError());
    return std::nullopt;
  }
  try {
    if (!doc.IsObject()) fail("", "expected an object");
    // A first pass over all names, before anything is read, so a misspelt member is reported ahead
    // of mistakes within the others.
    for (auto& m : doc.GetObject()) {
      std::string_view name(m.name.GetString(), m.name.GetStringLength());
      auto rule = std::find_if(std::begin(kMembers), std::end(kMembers),
                               [&](const MemberRule& r) { return name == r.name; });
      if (rule == std::end(kMembers)) fail(std::string(name), "unknown member");
    }
    Scenario scenario;
    // Set before any member is read: parseNow leaves a clock that is already there alone. With
    // nullopt the file decides.
    scenario.now = clock;
    for (const MemberRule& rule : kMembers)
      if (auto* v = member(doc, rule.name)) rule.parse(*v, rule.name, scenario);
    // Guarantees a model even without asset servers, so later code can use the pointer without
    // testing it.
    if (!scenario.assetServers) scenario.assetServers = std::make_shared<AfModel>();
    return scenario;
  } catch (const ScenarioError& e) {
    if (error) *error = "scenario: " + e.text;
    return std::nullopt;
  }
}

// Chooses the source of the text and leaves the reading to parseScenario. "builtin:large" looks up
// the name "large" in kBuiltins; other names are opened as files.
std::optional<Scenario> loadScenario(const std::string& file, std::string* error,
                                     std::optional<TimePoint> clock) {
  constexpr std::string_view kBuiltin = "builtin:";
  if (file.rfind(kBuiltin, 0) == 0) {
    std::string_view name = std::string_view(file).substr(kBuiltin.size());
    auto builtin = std::find_if(std::begin(kBuiltins), std::end(kBuiltins),
                                [&](const Builtin& b) { return b.name == name; });
    // An unknown built-in name is an error and isn't tried as a file. The message lists the names
    // by hand and has to follow kBuiltins.
    if (builtin == std::end(kBuiltins)) {
      if (error)
        *error = "no built-in scenario " + file +
                 " (builtin:default, builtin:large, builtin:chicago)";
      return std::nullopt;
    }
    return parseScenario(builtin->json(), error, clock);
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read scenario file " + file;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseScenario(text.str(), error, clock);
}

// The text comes with the program, so a refusal is a programming error and throws; there is no
// user input to report on.
Scenario defaultScenario(std::optional<TimePoint> clock) {
  std::string error;
  auto scenario = loadScenario("builtin:default", &error, clock);
  if (!scenario) throw std::logic_error("the built-in scenario is refused: " + error);
  return std::move(*scenario);
}

}  // namespace piwebsim
