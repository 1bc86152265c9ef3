// The replies of every route the simulator serves, checked against the peer's published
// schema (../shared/piwebapi/swagger.json): field names, nesting and JSON types. The
// validator itself is checked first on a small schema of its own, so that a validator that
// passes everything cannot make the route checks pass.
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "piwebsim/routes.h"
#include "schema_validator.h"
#include "sim_test.h"

namespace {

// Ends each line with a newline, the last one too, so text streamed after it starts on a line of
// its own. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// One property for each rule the cases exercise. Link has properties but no "type", so a
// definition is also checked when it does not say that it is an object. Any is an object without a
// description of its content, Map one whose values are described by additionalProperties. Broken
// refers to a definition that does not exist, which has to be reported and not passed over.
constexpr char kMiniSchema[] = R"({"definitions": {
  "Thing": {"type": "object", "properties": {
    "Name": {"type": "string"},
    "Count": {"type": "integer"},
    "Ratio": {"type": "number"},
    "On": {"type": "boolean"},
    "Tags": {"type": "array", "items": {"type": "string"}},
    "Link": {"$ref": "#/definitions/Link"},
    "Map": {"type": "object", "additionalProperties": {"type": "string"}},
    "Any": {"type": "object"},
    "Code": {"type": "integer", "enum": [200, 207]},
    "Broken": {"$ref": "#/definitions/Nowhere"}}},
  "Link": {"properties": {"Self": {"type": "string"}}}}})";

// A JSON value to hold against Thing and the first complaint it must cause. label becomes part of
// the test's name, which GoogleTest limits to letters, digits and underscores and wants unique
// within the table.
struct ValidatorCase {
  const char* label;
  const char* value;
  const char* error;  // expected first error; empty: valid
};

class Validator : public ::testing::TestWithParam<ValidatorCase> {};

// Checks the validator against the small schema alone, so it runs even where the published schema
// is not at hand and the route checks are skipped.
TEST_P(Validator, FlagsWhatTheSchemaForbids) {
  // Declared ahead of the validator, and so destroyed after it.
  rapidjson::Document root = parse(kMiniSchema);
  SchemaValidator validator(root);
  rapidjson::Document value = parse(GetParam().value);
  // A slip in a case's own JSON stops the test here and is not mistaken for a finding of the
  // validator.
  ASSERT_FALSE(value.HasParseError());
  // resolve() gives a pointer, dereferenced at once: Thing is a definition of kMiniSchema, so
  // renaming it there means changing it here.
  auto errors = validator.validate(value, *validator.resolve("#/definitions/Thing"));
  // An empty text marks a value that must pass. Only its first character is read, so a case has to
  // give a string, never a null pointer.
  if (*GetParam().error == '\0') {
    EXPECT_TRUE(errors.empty()) << joined(errors);
  } else {
    // Asserted, not just expected, because the next line indexes the list. An empty list would
    // otherwise be read out of bounds.
    ASSERT_FALSE(errors.empty());
    // The whole message is compared, place and reason together, but only for the first error. A
    // case with two faults would also depend on the order in which the validator finds them.
    EXPECT_EQ(errors[0], GetParam().error);
  }
}

// Several cases come in pairs that mark a border. 2 is accepted as a number, but 1.5 is not
// accepted as an integer. Any, an object without further description, takes even 12.5, while Map
// has to be a real object because it describes its values. Places start with $ for the value
// itself, then use .name and [index from 0], also through a $ref: "$.Link.Self".
INSTANTIATE_TEST_SUITE_P(
    Schema, Validator,
    ::testing::Values(
        ValidatorCase{"Valid",
                      R"({"Name": "n", "Count": 3, "Ratio": 0.5, "On": true, "Tags": ["a"],
                          "Link": {"Self": "s"}, "Map": {"k": "v"}, "Any": {"x": [1]},
                          "Code": 207})",
                      ""},
        ValidatorCase{"IntegerIsANumber", R"({"Ratio": 2})", ""},
        ValidatorCase{"BareObjectTakesAnyValue", R"({"Any": 12.5})", ""},
        ValidatorCase{"MapIsStillAnObject", R"({"Map": "v"})",
                      "$.Map: expected object, got string"},
        ValidatorCase{"WrongType", R"({"Name": 1})", "$.Name: expected string, got integer"},
        ValidatorCase{"FractionIsNoInteger", R"({"Count": 1.5})",
                      "$.Count: expected integer, got number"},
        ValidatorCase{"BooleanAsText", R"({"On": "true"})", "$.On: expected boolean, got string"},
        ValidatorCase{"NullIsNoString", R"({"Name": null})", "$.Name: expected string, got null"},
        ValidatorCase{"ArrayItem", R"({"Tags": ["a", 2]})",
                      "$.Tags[1]: expected string, got integer"},
        ValidatorCase{"NotAnObject", R"([])", "$: expected object, got array"},
        ValidatorCase{"MisspeltName", R"({"Nmae": "n"})", "$.Nmae: not a property of the schema"},
        ValidatorCase{"ThroughRef", R"({"Link": {"Self": 5}})",
                      "$.Link.Self: expected string, got integer"},
        ValidatorCase{"UnknownInRef", R"({"Link": {"self": "s"}})",
                      "$.Link.self: not a property of the schema"},
        ValidatorCase{"AdditionalProperties", R"({"Map": {"k": 1}})",
                      "$.Map.k: expected string, got integer"},
        ValidatorCase{"Enum", R"({"Code": 201})", "$.Code: value not in the enum"},
        ValidatorCase{"UnresolvedRef", R"({"Broken": {}})", "$.Broken: unresolved $ref"}),
    [](const auto& info) { return info.param.label; });

// The schema file, read once; null when it is not there.
const rapidjson::Document* swagger() {
  // The lambda runs on the first call only, as the initialiser of a static, and the language makes
  // other threads wait for it. Later calls return the same document, so the file is read once
  // however many route tests run, and pointers into it stay valid between them.
  static std::unique_ptr<rapidjson::Document> doc = [] {
    std::ifstream in(ZOV_SWAGGER_JSON, std::ios::binary);
    // No file is not an error here: the null result makes REQUIRE_SWAGGER skip the tests that need
    // it.
    if (!in) return std::unique_ptr<rapidjson::Document>();
    std::stringstream text;
    text << in.rdbuf();
    auto d = std::make_unique<rapidjson::Document>();
    d->Parse(text.str().c_str());
    // A file that is there but does not parse ends in null as well, so it leads to the same skip
    // as a missing one, with the words "no readable schema".
    if (d->HasParseError()) d.reset();
    return d;
  }();
  return doc.get();
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on to dereference null. It belongs at the top
// of a test body, before anything uses *swagger().
#define REQUIRE_SWAGGER()                                                                 \
  if (!swagger())                                                                         \
  GTEST_SKIP() << "no readable schema at " ZOV_SWAGGER_JSON                               \
                  ": the reply schema checks are skipped"

// The route's path as the schema lists it (relative to its basePath /piwebapi); "#name" picks
// one of the forms the schema lists apart, /assetservers#name.
std::string schemaPath(std::string_view pattern) {
  // Drops the nine characters of "/piwebapi" by length without comparing them, so the pattern must
  // begin with that prefix; a shorter one makes substr throw. "/piwebapi/points/{webId}" becomes
  // "/points/{webId}", and a "#name" at the end is carried along.
  std::string_view rest = pattern.substr(std::string_view("/piwebapi").size());
  // The pattern "/piwebapi" leaves nothing after the prefix, and the schema lists that home page
  // as "/".
  return rest.empty() ? "/" : std::string(rest);
}

// The scenario for cases that ask for no other. The cases lean on its details: CSRF protection is
// on so that CsrfRefusal can be refused, Second has a fixed web id that DataServer asks for
// directly, and the fault needs fault=errors in the query, so the plain list of data servers is
// still answered normally.
constexpr char kScenario[] = R"({
  "csrf": {"required": true},
  "dataServers": [{"name": "PISRV01"},
                  {"name": "Second", "webId": "F1DSsecond", "isConnected": false}],
  "faults": [{"path": "/piwebapi/dataservers", "query": {"fault": "errors"}, "kind": "error",
              "status": 502, "errors": ["Bad gateway."]}]})";

// The second request is a template: it runs once for each link that the path in Parameters selects
// from the first reply, with {0} replaced by the link. The scenario has two data servers, so there
// are two links. ParentIds makes it wait for GETSERVERS, whose content it reads.
constexpr char kBatchCheck[] = R"({
  "GETSERVERS": {"Method": "GET", "Resource": "ORIGIN/piwebapi/dataservers"},
  "TEMPLATE": {"Method": "GET", "RequestTemplate": {"Resource": "{0}"},
               "Parameters": ["$.GETSERVERS.Content.Items[*].Links.Self"],
               "ParentIds": ["GETSERVERS"]}})";

// Requests that cannot succeed inside a batch that is itself well formed, so the reply is still
// checked as a normal one of the batch route. CHILD asks for a page that exists; what stands in
// its way is its parent MISSING, which asks for an unknown server. NOROUTE names no route, and ONE
// has a path into another reply where a URL belongs.
constexpr char kBatchFailures[] = R"({
  "MISSING": {"Resource": "/piwebapi/dataservers/F1DSnone"},
  "CHILD": {"Resource": "/piwebapi", "ParentIds": ["MISSING"]},
  "NOROUTE": {"Resource": "/piwebapi/nothing"},
  "ONE": {"Resource": "$.MISSING.Status"}})";

// The bridge's point search, its attributes following through a template.
constexpr char kBatchPointSearch[] = R"({
  "GETPIPTS": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/dataservers/{server}/points?nameFilter=Line1*&maxCount=150000",
    "Headers": {"Cache-Control": "no-cache"}},
  "GETATTRS": {"Method": "GET",
    "RequestTemplate": {"Resource": "{0}?selectedFields=Items.Name;Items.Value"},
    "Parameters": ["$.GETPIPTS..Items[*]..Attributes"], "ParentIds": ["GETPIPTS"]}})";

// One request, the scenario it runs on and what its reply is checked against. Either route or
// definition is set. With a route, the schema is the one listed for that path, method and actual
// status; without one, the reply must be an error and definition must not be null, since its name
// is put into a reference. The members with defaults come last so that short rows can leave them
// off, and rows are filled by position, so a new member belongs at the end.
struct ReplyCase {
  const char* label;
  // In upper case, as in the route table: the coverage test compares it as it stands, while the
  // look-up in the schema uses a lower-case copy.
  const char* method;
  const char* target;      // {server} and {point:NAME} stand for web ids
  // Takes the same placeholders as target, and ORIGIN for the running simulator's address.
  const char* body;
  const char* route;       // the route table's pattern that serves it; nullptr for errors
  const char* definition;  // for error replies: the schema definition they follow
  // Whether X-Requested-With is sent. Only CsrfRefusal turns it off, to provoke the refusal.
  bool csrfHeader = true;
  bool plant = false;      // the default plant instead of kScenario
  const char* scenario = nullptr;  // this scenario instead of either
};

// Cases on the plant of a server in Chicago, where times without a zone are the server's.
ReplyCase inChicago(const char* label, const char* target, const char* route,
                    const char* definition = nullptr) {
  // The two flags are csrfHeader and plant, given only to reach scenario behind them; plant has no
  // say once a scenario is named.
  return ReplyCase{label, "GET", target, "", route, definition, true, false, "builtin:chicago"};
}

// Cases on the default plant, its clock fixed.
ReplyCase onPlant(const char* label, const char* target, const char* route,
                  const char* definition = nullptr, const char* method = "GET",
                  const char* body = "") {
  // method and body stand after definition, not in the order of the struct, because most cases are
  // plain GETs that leave both at their defaults. A POST therefore has to pass nullptr for
  // definition first.
  return ReplyCase{label, method, target, body, route, definition, true, true};
}

// Parts that fail inside replies that stand: items of points/multiple, a summary type, batch
// sub-requests and runs of a template, and a data server that is not connected.
constexpr char kPartsScenario[] = R"({
  "dataServers": [
    {"name": "PISRV01", "points": [
      {"name": "Tank1.Level", "values": [{"time": "2024-03-01T10:00:00Z", "value": 1.5}]},
      {"name": "Pump1.State", "pointType": "Digital", "digitalSet": "PumpStates",
       "values": [{"time": "2024-03-01T10:00:00Z", "value": "Running"}]}],
     "digitalSets": {"PumpStates": ["Stopped", "Running"]}},
    {"name": "PISRV02", "isConnected": false}],
  "faults": [
    {"kind": "error", "point": "Tank1.Level", "summaryType": "Average", "status": 502,
     "errors": ["Cannot connect to the PI Data Archive 'PISRV01'."]},
    {"kind": "error", "point": "Pump1.State", "inBatch": true, "status": 403,
     "errors": ["Denied."]},
    {"kind": "error", "path": "/piwebapi/dataservers/{webId}/points", "inBatch": true,
     "status": 502, "errors": ["Cannot connect to the PI Data Archive 'PISRV01'."]}]})";

// Meant for kPartsScenario, whose faults hit single parts. GETPIPTS gets the 502 set for the
// points list inside a batch, which leaves GETATTRS with a failed parent. TAGLIST names two points
// and POINTS runs once per Identifier, so that the run for Pump1.State meets the 403 while the
// other one does not. OFFLINE asks the server that is not connected. In the URLs %5C is a
// backslash, which keeps the paths readable inside JSON.
constexpr char kBatchFailedParts[] = R"({
  "GETPIPTS": {"Method": "GET", "Resource": "ORIGIN/piwebapi/dataservers/{server}/points"},
  "GETATTRS": {"Method": "GET", "RequestTemplate": {"Resource": "{0}"},
               "Parameters": ["$.GETPIPTS..Items[*]..Attributes"], "ParentIds": ["GETPIPTS"]},
  "TAGLIST": {"Method": "GET",
    "Resource": "ORIGIN/piwebapi/points/multiple?path=%5C%5CPISRV01%5CTank1.Level&path=%5C%5CPISRV01%5CPump1.State"},
  "POINTS": {"Method": "GET", "RequestTemplate": {"Resource": "ORIGIN/piwebapi/points?path={0}"},
             "Parameters": ["$.TAGLIST.Content.Items[*].Identifier"], "ParentIds": ["TAGLIST"]},
  "OFFLINE": {"Resource": "ORIGIN/piwebapi/points?path=%5C%5CPISRV02%5CRemote.Flow"}})";

ReplyCase withFailedParts(const char* label, const char* target, const char* route,
                          const char* definition = nullptr, const char* method = "GET",
                          const char* body = "") {
  // Like onPlant, but with kPartsScenario in the last place, so plant stays false.
  return ReplyCase{label, method, target, body, route, definition, true, false, kPartsScenario};
}

const ReplyCase kReplies[] = {
    {"Home", "GET", "/piwebapi", "", "/piwebapi", nullptr},
    {"DataServers", "GET", "/piwebapi/dataservers", "", "/piwebapi/dataservers", nullptr},
    {"DataServer", "GET", "/piwebapi/dataservers/F1DSsecond", "",
     "/piwebapi/dataservers/{webId}", nullptr},
    {"BatchCheck", "POST", "/piwebapi/batch", kBatchCheck, "/piwebapi/batch", nullptr},
    {"BatchFailures", "POST", "/piwebapi/batch", kBatchFailures, "/piwebapi/batch", nullptr},
    {"UnknownDataServer", "GET", "/piwebapi/dataservers/F1DSnone", "", nullptr, "Errors"},
    {"BatchNotAnObject", "POST", "/piwebapi/batch", "[]", nullptr, "Errors"},
    {"CsrfRefusal", "POST", "/piwebapi/batch", "{}", nullptr, "Errors", false},
    {"FaultErrors", "GET", "/piwebapi/dataservers?fault=errors", "", nullptr, "Errors"},
    onPlant("Points", "/piwebapi/dataservers/{server}/points", "/piwebapi/dataservers/{webId}/points"),
    onPlant("PointsSelected",
            "/piwebapi/dataservers/{server}/points?nameFilter=lab1*&startIndex=1&maxCount=5"
            "&selectedFields=Items.Name;Items.WebId;Items.Links.Value",
            "/piwebapi/dataservers/{webId}/points"),
    onPlant("Point", "/piwebapi/points/{point:Pump1.State}", "/piwebapi/points/{webId}"),
    onPlant("PointByPath", "/piwebapi/points?path=%5C%5CPISRV01%5CSINUSOID", "/piwebapi/points"),
    onPlant("PointsMultiple",
            "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CSINUSOID&webId={point:Lab1.Sample}",
            "/piwebapi/points/multiple"),
    onPlant("PointsMultiplePartly",
            "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CSINUSOID&path=%5C%5CPISRV01%5Cnone",
            "/piwebapi/points/multiple"),
    onPlant("PointsMultipleSelected",
            "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CSINUSOID"
            "&selectedFields=Items.Object.Name;Items.Object.WebId;Items.Object.Links.Value",
            "/piwebapi/points/multiple"),
    onPlant("Attributes", "/piwebapi/points/{point:Reactor1.Temperature}/attributes",
            "/piwebapi/points/{webId}/attributes"),
    onPlant("AttributesByName", "/piwebapi/points/{point:Pump1.State}/attributes?name=digitalset",
            "/piwebapi/points/{webId}/attributes"),
    onPlant("Attribute", "/piwebapi/points/{point:SINUSOID}/attributes/descriptor",
            "/piwebapi/points/{webId}/attributes/{name}"),
    onPlant("Snapshot", "/piwebapi/streams/{point:SINUSOID}/value", "/piwebapi/streams/{webId}/value"),
    onPlant("ValueAtTime", "/piwebapi/streams/{point:Pump1.State}/value?time=*-1h",
            "/piwebapi/streams/{webId}/value"),
    onPlant("RecordedBadValues", "/piwebapi/streams/{point:Lab1.Sample}/recorded?startTime=t",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("RecordedText", "/piwebapi/streams/{point:Operator.Note}/recorded?startTime=t",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("RecordedTimestamps", "/piwebapi/streams/{point:Batch1.StartTime}/recorded?startTime=t",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("RecordedDigital",
            "/piwebapi/streams/{point:Pump1.State}/recorded?startTime=*&endTime=*-3h"
            "&boundaryType=Outside",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("RecordedFiltered",
            "/piwebapi/streams/{point:Tank1.Level}/recorded?startTime=*-10h&maxCount=3000"
            "&filterExpression=BadVal(%27.%27)%20%3D%200&includeFilteredValues=true",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("Interpolated",
            "/piwebapi/streams/{point:SINUSOID}/interpolated?startTime=*&endTime=*-6h&interval=-1h",
            "/piwebapi/streams/{webId}/interpolated"),
    onPlant("Plot", "/piwebapi/streams/{point:Reactor1.Temperature}/plot?startTime=*-2h&intervals=4",
            "/piwebapi/streams/{webId}/plot"),
    onPlant("SummaryAll",
            "/piwebapi/streams/{point:SINUSOID}/summary?summaryType=All&summaryDuration=6h"
            "&calculationBasis=EventWeighted&timeType=MostRecentTime",
            "/piwebapi/streams/{webId}/summary"),
    onPlant("SummaryNonNumeric", "/piwebapi/streams/{point:Pump1.State}/summary?summaryType=All",
            "/piwebapi/streams/{webId}/summary"),
    onPlant("BatchPointSearch", "/piwebapi/batch", "/piwebapi/batch", nullptr, "POST",
            kBatchPointSearch),
    inChicago("ChicagoRecorded",
              "/piwebapi/streams/{point:Lab1.Sample}/recorded?startTime=2024-03-01T00:00:00",
              "/piwebapi/streams/{webId}/recorded"),
    inChicago("ChicagoInterpolatedAcrossTheChange",
              "/piwebapi/streams/{point:Forecast.Load}/interpolated"
              "?startTime=2024-03-09T12:00:00&endTime=2024-03-11T12:00:00&interval=1d",
              "/piwebapi/streams/{webId}/interpolated"),
    inChicago("ChicagoSummaryInUtc",
              "/piwebapi/streams/{point:Forecast.Load}/summary?startTime=2024-03-09"
              "&endTime=2024-03-12&summaryDuration=1d&summaryType=Average&timeZone=UTC",
              "/piwebapi/streams/{webId}/summary"),
    inChicago("ChicagoValueToday", "/piwebapi/streams/{point:SINUSOID}/value?time=t%2B9h",
              "/piwebapi/streams/{webId}/value"),
    inChicago("ChicagoUnknownZone",
              "/piwebapi/streams/{point:SINUSOID}/recorded?timeZone=Mars%2FOlympus", nullptr,
              "Errors"),
    onPlant("UnknownPoint", "/piwebapi/points/I1DPnone", nullptr, "Errors"),
    onPlant("UnknownPath", "/piwebapi/points?path=%5C%5CPISRV01%5Cnone", nullptr, "Errors"),
    onPlant("BadPaging", "/piwebapi/dataservers/{server}/points?maxCount=0", nullptr, "Errors"),
    onPlant("BadTime", "/piwebapi/streams/{point:SINUSOID}/recorded?startTime=later", nullptr,
            "Errors"),
    onPlant("BadSummaryType", "/piwebapi/streams/{point:SINUSOID}/summary?summaryType=Mean",
            nullptr, "Errors"),
    withFailedParts("PointsMultipleFailedItems",
                    "/piwebapi/points/multiple?path=%5C%5CPISRV01%5CTank1.Level"
                    "&path=%5C%5CPISRV02%5CRemote.Flow",
                    "/piwebapi/points/multiple"),
    withFailedParts("SummaryTypeFailed",
                    "/piwebapi/streams/{point:Tank1.Level}/summary?startTime=*-3h"
                    "&summaryType=Average&summaryType=Maximum",
                    "/piwebapi/streams/{webId}/summary"),
    withFailedParts("BatchFailedParts", "/piwebapi/batch", "/piwebapi/batch", nullptr, "POST",
                    kBatchFailedParts),
    withFailedParts("NotConnected", "/piwebapi/points?path=%5C%5CPISRV02%5CRemote.Flow", nullptr,
                    "Errors"),
    onPlant("AssetServers", "/piwebapi/assetservers", "/piwebapi/assetservers"),
    onPlant("AssetServerByName", "/piwebapi/assetservers?name=afsrv01", "/piwebapi/assetservers#name"),
    onPlant("AssetServerByPath", "/piwebapi/assetservers?path=%5C%5CAFSRV01",
            "/piwebapi/assetservers#path"),
    onPlant("AssetServer", "/piwebapi/assetservers/{asset:\\\\AFSRV01}",
            "/piwebapi/assetservers/{webId}"),
    onPlant("AssetDatabases", "/piwebapi/assetservers/{asset:\\\\AFSRV01}/assetdatabases?webIdType=IDOnly",
            "/piwebapi/assetservers/{webId}/assetdatabases"),
    onPlant("AssetDatabaseByPath", "/piwebapi/assetdatabases?path=%5C%5CAFSRV01%5CPlant",
            "/piwebapi/assetdatabases"),
    onPlant("AssetDatabase", "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}",
            "/piwebapi/assetdatabases/{webId}"),
    onPlant("DatabaseElements",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/elements"
            "?searchFullHierarchy=true&nameFilter=P*&templateName=Equipment&maxCount=2&startIndex=1",
            "/piwebapi/assetdatabases/{webId}/elements"),
    onPlant("DatabaseElementsSelected",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/elements"
            "?categoryName=Line%5C%3A1&searchFullHierarchy=true"
            "&selectedFields=Items.Name;Items.WebId;Items.Links.Elements;Links",
            "/piwebapi/assetdatabases/{webId}/elements"),
    onPlant("DatabaseCategories",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/elementcategories",
            "/piwebapi/assetdatabases/{webId}/elementcategories"),
    onPlant("DatabaseTemplates",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/elementtemplates?maxCount=5",
            "/piwebapi/assetdatabases/{webId}/elementtemplates"),
    onPlant("DatabaseFrames",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/eventframes"
            "?startTime=*-2d&searchFullHierarchy=true&searchMode=Overlapped&maxCount=3",
            "/piwebapi/assetdatabases/{webId}/eventframes"),
    onPlant("ElementByPath",
            "/piwebapi/elements?path=%5C%5CAFSRV01%5CPlant%5CArea1%5CPump%3A01",
            "/piwebapi/elements"),
    onPlant("Element", "/piwebapi/elements/{asset:\\\\AFSRV01\\Plant\\Area1\\Unit1\\Tank1}",
            "/piwebapi/elements/{webId}"),
    onPlant("ChildElements",
            "/piwebapi/elements/{asset:\\\\AFSRV01\\Plant\\Area1}/elements?searchFullHierarchy=true",
            "/piwebapi/elements/{webId}/elements"),
    onPlant("ElementAttributes",
            "/piwebapi/elements/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1}/attributes"
            "?searchFullHierarchy=true",
            "/piwebapi/elements/{webId}/attributes"),
    onPlant("EventFrame", "/piwebapi/eventframes/{asset:\\\\AFSRV01\\Plant\\EventFrames[Batch 2]}",
            "/piwebapi/eventframes/{webId}"),
    onPlant("ChildFrames",
            "/piwebapi/eventframes/{asset:\\\\AFSRV01\\Plant\\EventFrames[Batch 1]}/eventframes"
            "?startTime=2024-03-01&endTime=2024-03-02",
            "/piwebapi/eventframes/{webId}/eventframes"),
    onPlant("FrameAttributes",
            "/piwebapi/eventframes/{asset:\\\\AFSRV01\\Plant\\EventFrames[Batch 1]}/attributes",
            "/piwebapi/eventframes/{webId}/attributes"),
    onPlant("ReferencedElements",
            "/piwebapi/eventframes/{asset:\\\\AFSRV01\\Plant\\EventFrames[Batch 1]}"
            "/referencedelements",
            "/piwebapi/eventframes/{webId}/referencedelements"),
    onPlant("PointAttribute",
            "/piwebapi/attributes/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Speed}",
            "/piwebapi/attributes/{webId}"),
    onPlant("FormulaAttribute",
            "/piwebapi/attributes/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Level Scaled}",
            "/piwebapi/attributes/{webId}"),
    onPlant("StaticEnumerationValue",
            "/piwebapi/attributes/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Status}/value",
            "/piwebapi/attributes/{webId}/value"),
    onPlant("PointAttributeValue",
            "/piwebapi/attributes/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|State}/value",
            "/piwebapi/attributes/{webId}/value"),
    onPlant("AttributeTemplate",
            "/piwebapi/attributetemplates/{asset:\\\\AFSRV01\\Plant\\ElementTemplates[Pump]|Speed}",
            "/piwebapi/attributetemplates/{webId}"),
    onPlant("ElementTemplate",
            "/piwebapi/elementtemplates/{asset:\\\\AFSRV01\\Plant\\ElementTemplates[Pump]}",
            "/piwebapi/elementtemplates/{webId}"),
    onPlant("FormulaRecorded",
            "/piwebapi/streams/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Level Scaled}/recorded"
            "?startTime=*-2h",
            "/piwebapi/streams/{webId}/recorded"),
    onPlant("FrameAttributeSummary",
            "/piwebapi/streams/{asset:\\\\AFSRV01\\Plant\\EventFrames[Batch 1]|Level}/summary"
            "?summaryType=Average&summaryType=Maximum",
            "/piwebapi/streams/{webId}/summary"),
    onPlant("StaticAttributeStream",
            "/piwebapi/streams/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Model}/value",
            "/piwebapi/streams/{webId}/value"),
    onPlant("BadTagReference",
            "/piwebapi/streams/{asset:\\\\AFSRV01\\Plant\\Area1\\Pump1|Flow}/value",
            nullptr, "Errors"),
    onPlant("UnknownElement", "/piwebapi/elements/F1EmNoSuch", nullptr, "Errors"),
    onPlant("UnknownElementPath", "/piwebapi/elements?path=%5C%5CAFSRV01%5CPlant%5CNone",
            nullptr, "Errors"),
    onPlant("TooManyItems",
            "/piwebapi/assetdatabases/{asset:\\\\AFSRV01\\Plant}/elements?maxCount=150001",
            nullptr, "Errors"),
    ReplyCase{"AssetFault", "GET", "/piwebapi/elements?path=%5C%5CAF%5CDb%5CE", "", nullptr,
              "Errors", true, false, R"({
      "assetServers": [{"name": "AF", "databases": [{"name": "Db", "elements": [{"name": "E"}]}]}],
      "faults": [{"object": "\\\\af\\db\\e", "kind": "error", "status": 502,
                  "errors": ["Cannot connect to the AF server."]}]})"},
};

// The target with its web id placeholders filled in from the scenario.
std::string resolvedTarget(std::string target, const RouteClient& routes) {
  // 8 is the length of "{server}". The search starts over after each replacement and ends when no
  // placeholder is left, which needs the inserted web id not to contain one. {0} in batch
  // templates matches none of the three forms and reaches the simulator untouched.
  for (size_t at; (at = target.find("{server}")) != std::string::npos;)
    target.replace(at, 8, routes.serverWebId());
  // The path of the object runs up to the first closing brace, so it may hold brackets, blanks and
  // | as in EventFrames[Batch 1]|Level, but no }.
  for (size_t at; (at = target.find("{asset:")) != std::string::npos;) {
    size_t end = target.find('}', at);
    std::string webId = routes.assetWebId(target.substr(at + 7, end - at - 7));
    target.replace(at, end + 1 - at, webId);
  }
  // 7 is the length of "{point:". For "{point:SINUSOID}" found at 0 the brace is at 15, so the
  // name is the 15 - 0 - 7 = 8 characters from 7 on, and 15 + 1 - 0 = 16 characters are replaced.
  for (size_t at; (at = target.find("{point:")) != std::string::npos;) {
    size_t end = target.find('}', at);
    target.replace(at, end + 1 - at, routes.webIdOf(target.substr(at + 7, end - at - 7)));
  }
  return target;
}

// One case's reply against its schema; compressed: the simulator compresses it and the
// client decodes it.
void checkAgainstSchema(const ReplyCase& c, bool compressed) {
  // A scenario of the case's own goes before plant, and plant before kScenario. The RouteClient
  // below is chosen in the same order, and both have to stay in step: its web ids are put into
  // requests that the simulator answers.
  const char* scenario = c.scenario ? c.scenario : c.plant ? "" : kScenario;
  // Each case starts its own simulator, so counts or states of faults do not pass from one case to
  // the next. The clock is fixed at RouteClient::kNow, which gives relative times such as *-1h the
  // same meaning in each run.
  InProcessSimulator sim(scenario, {}, RouteClient::kNow, compressed);
  // Used only to look up web ids. The request itself goes to the simulator through client, over
  // HTTP.
  RouteClient routes(c.scenario ? c.scenario : c.plant ? "builtin:default" : kScenario);
  auto client = sim.client();
  std::string body = resolvedTarget(c.body, routes);
  // The address is known only once the simulator runs, so it cannot be part of the constant
  // bodies. 6 is the length of ORIGIN.
  for (size_t at; (at = body.find("ORIGIN")) != std::string::npos;)
    body.replace(at, 6, sim.origin());
  httplib::Headers headers;
  // What counts for the CSRF check is that the header is there. It goes along with GETs too, which
  // do no harm by sending it.
  if (c.csrfHeader) headers.emplace("X-Requested-With", "message/http");
  if (compressed) headers.emplace("Accept-Encoding", "gzip");
  auto reply = sendRequest(*client, c.method, resolvedTarget(c.target, routes), headers, body);
  // No reply at all, for instance a broken connection, ends the case here, before reply is
  // dereferenced. ASSERT leaves only this function, which is enough because the tests do nothing
  // after calling it.
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  // get_header_value gives an empty string for a header that was not sent. The plain run thus
  // shows that nothing was compressed, and the other that the reply really was, without which the
  // second suite would only repeat the first.
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), compressed ? "gzip" : "");
  rapidjson::Document doc = parse(reply->body);
  // Error replies have to be JSON as well, so this comes before the two kinds of cases part.
  ASSERT_FALSE(doc.HasParseError()) << reply->body;

  // Built on the whole schema file, not on the one reply's part, so that each $ref to a shared
  // definition can be followed. The caller has to have made sure with REQUIRE_SWAGGER that the
  // pointer is not null.
  SchemaValidator validator(*swagger());
  const rapidjson::Value* schema = nullptr;
  if (c.route) {
    std::string method = c.method;
    // Swagger writes methods in lower case as keys of a path: "GET" has to be looked up as "get".
    for (char& ch : method) ch = static_cast<char>(std::tolower(ch));
    const auto& paths = (*swagger())["paths"];
    std::string path = schemaPath(c.route);
    // Membership is asserted before each [] here, since RapidJSON's operator[] does not tolerate a
    // name that is missing; the message then names the path the schema lacks.
    ASSERT_TRUE(paths.HasMember(path.c_str())) << path;
    const auto& operation = paths[path.c_str()];
    ASSERT_TRUE(operation.HasMember(method.c_str())) << path << " " << method;
    const auto& responses = operation[method.c_str()]["responses"];
    std::string status = std::to_string(reply->status);
    // The schema is chosen by the status that came back, not by one the case expects. A route case
    // that fails as a whole, say with 404, ends here unless the schema lists that status, and the
    // body is printed to show why.
    ASSERT_TRUE(responses.HasMember(status.c_str()))
        << "the schema lists no reply " << status << " for " << path << ": " << reply->body;
    // Points into the document that swagger() keeps for the whole run, so nothing has to be
    // copied.
    schema = &responses[status.c_str()]["schema"];
  } else {
    // A case without a route must be refused: with only the body checked, a success that happened
    // to fit the definition would go unnoticed.
    EXPECT_GE(reply->status, 400);
    schema = validator.resolve(std::string("#/definitions/") + c.definition);
    ASSERT_NE(schema, nullptr);
  }
  auto errors = validator.validate(doc, *schema);
  // Prints the complaints together with the whole reply, so a mismatch can be judged from the test
  // log alone.
  EXPECT_TRUE(errors.empty()) << joined(errors) << "in " << reply->body;
}

// Carries the case and nothing else; the work is done in checkAgainstSchema, which the compressed
// suite shares.
class RouteReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(RouteReplies, MatchTheSchema) {
  // Has to come first, because checkAgainstSchema dereferences swagger() without asking.
  REQUIRE_SWAGGER();
  checkAgainstSchema(GetParam(), false);
}

// The label of each row becomes the test's name, so one case can be picked with a filter such as
// Schema/RouteReplies.MatchTheSchema/Home.
INSTANTIATE_TEST_SUITE_P(Schema, RouteReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return info.param.label; });

// A second fixture lets the same table run again under another suite name, with compression as the
// only difference.
class CompressedRouteReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CompressedRouteReplies, MatchTheSchemaOnceDecoded) {
  REQUIRE_SWAGGER();
  checkAgainstSchema(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Schema, CompressedRouteReplies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return info.param.label; });

// Compares three lists without sending a request: the route table, the cases above and the
// schema's paths. It fails for a route that no case covers, and for one that the simulator serves
// but the schema does not know.
TEST(RouteReplies, EveryRouteIsCheckedAndListedInTheSchema) {
  REQUIRE_SWAGGER();
  std::set<std::string> checked;
  for (const ReplyCase& c : kReplies)
    if (c.route) {
      std::string_view route = c.route;  // "#name": one of the schema's forms of the route
      // Without a # find gives npos and substr keeps the whole pattern. With one,
      // "/piwebapi/assetservers#name" is cut to "/piwebapi/assetservers", the form in the route
      // table. The key puts the method in front, so GET and POST on one path count separately.
      checked.insert(std::string(c.method) + " " + std::string(route.substr(0, route.find('#'))));
    }
  for (const piwebsim::Route& route : piwebsim::routeTable()) {
    std::string key = std::string(route.method) + " " + std::string(route.pattern);
    // Expected, not asserted, so one run lists each route that still lacks a case.
    EXPECT_TRUE(checked.count(key)) << key << " has no reply case in this file";
    std::string path = schemaPath(route.pattern);
    std::string method(route.method);
    for (char& ch : method) ch = static_cast<char>(std::tolower(ch));
    const auto& paths = (*swagger())["paths"];
    // The order within the condition matters: && reads paths[...] only once the path is known to
    // exist, as looking up a missing member is not allowed.
    EXPECT_TRUE(paths.HasMember(path.c_str()) && paths[path.c_str()].HasMember(method.c_str()))
        << key << " is not a route of the peer";
  }
}

}  // namespace
