// Reading of scenario files (format: scenario.h).
#include "piwebsim/scenario.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "piwebsim/pattern.h"
#include "piwebsim/text.h"
#include "piwebsim/webid.h"

namespace piwebsim {
namespace {

using rapidjson::Value;

struct ScenarioError {
  std::string text;  // "where: what"
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ScenarioError{where.empty() ? what : where + ": " + what};
}

std::string memberPath(const std::string& where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

std::string indexPath(const std::string& where, size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// An object whose members all appear in `allowed`.
const Value& object(const Value& v, const std::string& where,
                    std::initializer_list<std::string_view> allowed) {
  if (!v.IsObject()) fail(where, "expected an object");
  for (auto& m : v.GetObject()) {
    std::string_view name(m.name.GetString(), m.name.GetStringLength());
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      fail(memberPath(where, name), "unknown member");
  }
  return v;
}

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

int64_t number(const Value& v, const std::string& where, int64_t low, int64_t high) {
  if (!v.IsInt64()) fail(where, "expected an integer");
  int64_t n = v.GetInt64();
  if (n < low || n > high)
    fail(where, "expected " + std::to_string(low) + " to " + std::to_string(high));
  return n;
}

const Value& array(const Value& v, const std::string& where) {
  if (!v.IsArray()) fail(where, "expected an array");
  return v;
}

bool isGuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

void parseAuth(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"methods", "realm", "users"});
  AuthPolicy& auth = scenario.auth;
  if (auto* methods = member(v, "methods")) {
    std::string at = memberPath(where, "methods");
    if (array(*methods, at).Empty()) fail(at, "name at least one method");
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
      const Value& u = object((*users)[i], userAt, {"name", "password"});
      auto* name = member(u, "name");
      auto* password = member(u, "password");
      if (!name || !password) fail(userAt, "a user needs a name and a password");
      User user{text(*name, memberPath(userAt, "name")),
                text(*password, memberPath(userAt, "password"))};
      if (user.name.empty() || user.name.find(':') != std::string::npos)
        fail(memberPath(userAt, "name"), "must be non-empty and without ':'");
      auth.users.push_back(std::move(user));
    }
  }
  if (auth.basic && auth.users.empty()) fail(where, "Basic needs at least one user");
}

void parseCsrf(const Value& v, const std::string& where, Scenario& scenario) {
  object(v, where, {"required", "status"});
  if (auto* required = member(v, "required"))
    scenario.csrf.required = flag(*required, memberPath(where, "required"));
  if (auto* status = member(v, "status"))
    scenario.csrf.status = int(number(*status, memberPath(where, "status"), 400, 599));
}

void parseNow(const Value& v, const std::string& where, Scenario& scenario) {
  scenario.now = parseIsoTime(text(v, where));
  if (!scenario.now) fail(where, "expected a time such as 2024-03-01T12:00:00Z");
}

void parseDataServers(const Value& v, const std::string& where, Scenario& scenario) {
  std::set<std::string> names, webIds;
  for (size_t i = 0; i < array(v, where).Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& s =
        object(v[i], at, {"name", "id", "webId", "path", "isConnected", "serverVersion"});
    DataServer server;
    auto* name = member(s, "name");
    if (!name) fail(at, "a data server needs a name");
    server.name = text(*name, memberPath(at, "name"));
    if (server.name.empty()) fail(memberPath(at, "name"), "must not be empty");
    std::string upper = server.name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    if (!names.insert(upper).second) fail(memberPath(at, "name"), "listed twice");
    server.id = nameBasedGuid("dataserver", upper);
    if (auto* id = member(s, "id")) {
      server.id = text(*id, memberPath(at, "id"));
      if (!isGuid(server.id)) fail(memberPath(at, "id"), "expected a GUID");
      std::transform(server.id.begin(), server.id.end(), server.id.begin(), ::tolower);
    }
    server.webId = dataServerWebId(server.id);
    if (auto* webId = member(s, "webId")) server.webId = text(*webId, memberPath(at, "webId"));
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
    scenario.dataServers.push_back(std::move(server));
  }
}

struct KindRule {
  std::string_view name;
  FaultKind kind;
  int defaultStatus;                             // 0: the route's own
  std::initializer_list<std::string_view> own;   // members only this kind takes
};

// Members every kind takes; the rest belong to one kind (own).
constexpr std::string_view kCommonFaultMembers[] = {"method", "path", "query", "after",
                                                    "times",  "kind", "status"};

const KindRule kKinds[] = {
    {"error", FaultKind::Error, 500, {"errors", "message", "json"}},
    {"empty", FaultKind::Empty, 500, {}},
    {"text", FaultKind::Text, 500, {"text"}},
    {"invalidUtf8", FaultKind::InvalidUtf8, 500, {}},
    {"chunked", FaultKind::Chunked, 0, {"bytes"}},
    {"drop", FaultKind::Drop, 0, {}},
};

std::optional<std::string> nullableText(const Value& v, const std::string& where) {
  if (v.IsNull()) return std::nullopt;
  return text(v, where);
}

void parseFaultBody(const Value& f, const std::string& at, Fault& fault) {
  if (auto* errors = member(f, "errors")) {
    std::string errorsAt = memberPath(at, "errors");
    for (size_t k = 0; k < array(*errors, errorsAt).Size(); ++k)
      fault.errors.push_back(nullableText((*errors)[k], indexPath(errorsAt, k)));
    fault.hasErrors = true;
  }
  if (auto* message = member(f, "message"))
    fault.message = nullableText(*message, memberPath(at, "message"));
  if (auto* json = member(f, "json")) {
    if (fault.hasErrors || fault.message) fail(at, "give json or errors/message, not both");
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    json->Accept(writer);
    fault.json = out.GetString();
  }
}

void parseFaults(const Value& v, const std::string& where, Scenario& scenario) {
  for (size_t i = 0; i < array(v, where).Size(); ++i) {
    std::string at = indexPath(where, i);
    const Value& f = v[i];
    if (!f.IsObject()) fail(at, "expected an object");
    auto* kindValue = member(f, "kind");
    if (!kindValue) fail(at, "a fault needs a kind");
    std::string kindName = text(*kindValue, memberPath(at, "kind"));
    const KindRule* rule = nullptr;
    for (const KindRule& k : kKinds)
      if (k.name == kindName) rule = &k;
    if (!rule)
      fail(memberPath(at, "kind"), "unknown kind '" + kindName +
                                       "' (error, empty, text, invalidUtf8, chunked, drop)");
    for (auto& m : f.GetObject()) {
      std::string_view name(m.name.GetString(), m.name.GetStringLength());
      bool common = std::find(std::begin(kCommonFaultMembers), std::end(kCommonFaultMembers),
                              name) != std::end(kCommonFaultMembers);
      bool own = std::find(rule->own.begin(), rule->own.end(), name) != rule->own.end();
      if (!common && !own) fail(memberPath(at, name), "not taken by kind " + kindName);
    }

    Fault fault;
    fault.kind = rule->kind;
    fault.status = rule->defaultStatus;
    auto* path = member(f, "path");
    if (!path) fail(at, "a fault needs a path");
    fault.path = text(*path, memberPath(at, "path"));
    if (!isValidPattern(fault.path))
      fail(memberPath(at, "path"), "expected a path such as /piwebapi/points/{webId}");
    if (auto* method = member(f, "method")) {
      fault.method = text(*method, memberPath(at, "method"));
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
      if (fault.kind == FaultKind::Drop) fail(memberPath(at, "status"), "a drop sends none");
      fault.status = int(number(*status, memberPath(at, "status"), 200, 599));
    }
    if (auto* body = member(f, "text")) fault.text = text(*body, memberPath(at, "text"));
    if (fault.kind == FaultKind::Text && fault.text.empty())
      fault.text = "<html><body><h1>Service Unavailable</h1></body></html>";
    if (auto* bytes = member(f, "bytes"))
      fault.bytes = size_t(number(*bytes, memberPath(at, "bytes"), 0, 256 << 20));
    parseFaultBody(f, at, fault);
    scenario.faults.push_back(std::move(fault));
  }
}

struct MemberRule {
  const char* name;
  void (*parse)(const Value&, const std::string& where, Scenario&);
};

const MemberRule kMembers[] = {
    {"auth", parseAuth},
    {"csrf", parseCsrf},
    {"now", parseNow},
    {"dataServers", parseDataServers},
    {"faults", parseFaults},
};

}  // namespace

std::optional<Scenario> parseScenario(std::string_view json, std::string* error) {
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
    for (auto& m : doc.GetObject()) {
      std::string_view name(m.name.GetString(), m.name.GetStringLength());
      auto rule = std::find_if(std::begin(kMembers), std::end(kMembers),
                               [&](const MemberRule& r) { return name == r.name; });
      if (rule == std::end(kMembers)) fail(std::string(name), "unknown member");
    }
    Scenario scenario;
    for (const MemberRule& rule : kMembers)
      if (auto* v = member(doc, rule.name)) rule.parse(*v, rule.name, scenario);
    return scenario;
  } catch (const ScenarioError& e) {
    if (error) *error = "scenario: " + e.text;
    return std::nullopt;
  }
}

std::optional<Scenario> loadScenario(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read scenario file " + file;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parseScenario(text.str(), error);
}

Scenario defaultScenario() {
  return *parseScenario(R"({"dataServers": [{"name": "PISRV01"}]})", nullptr);
}

}  // namespace piwebsim
