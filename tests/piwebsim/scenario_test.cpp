// Scenario files: a full one is read as written; a faulty one is refused with where and why.
#include <gtest/gtest.h>

#include <set>

#include "piwebsim/af.h"
#include "piwebsim/pitime.h"
#include "piwebsim/points.h"
#include "piwebsim/scenario.h"
#include "piwebsim/text.h"

namespace {

using piwebsim::FaultKind;

// Parses one document that sets members of auth, csrf, now, dataServers and faults, then compares
// the result field by field. The JSON sits in a raw string, so its double backslash is JSON's own
// escape for one backslash, and the C++ literal "PIDOM\\piuser" in the checks means the same
// single one. The // line inside the text shows that the parser takes comments, which plain JSON
// does not have.
TEST(Scenario, ReadsEveryMember) {
  std::string error;
  auto s = piwebsim::parseScenario(R"({
    // comments are allowed
    "auth": {"methods": ["basic", "Negotiate"], "realm": "lab",
             "users": [{"name": "PIDOM\\piuser", "password": "p:w"},
                       {"name": "ZOV\\alice", "principal": "alice@ZOV.TEST"}],
             "keytab": "/etc/http.keytab"},
    "csrf": {"required": true, "status": 403},
    "now": "2024-03-01T12:00:00Z",
    "dataServers": [{"name": "PISRV01", "isConnected": false}],
    "faults": [
      {"method": "get", "path": "/piwebapi/dataservers/{webId}", "query": {"a": "1"},
       "after": 2, "times": 3, "kind": "error", "status": 502, "errors": ["x", null],
       "message": null},
      {"path": "/piwebapi/*", "kind": "chunked", "bytes": 10},
      {"path": "/piwebapi", "kind": "text"},
      {"path": "/piwebapi", "kind": "error", "json": [1, {"a": true}]}
    ]})",
                                   &error);
  // Stops the test here when parsing fails, because the checks that follow dereference s. The
  // parser's own message is printed, so a failure tells which member was refused.
  ASSERT_TRUE(s) << error;
  // The document never mentions anonymous access. Naming methods is what turns it off, since an
  // empty document leaves it on, as the defaults test shows. A parser that only added the named
  // methods to the defaults would fail here.
  EXPECT_FALSE(s->auth.anonymous);
  // The document spells it "basic" and the refusal cases spell it "Basic", so method names are
  // matched without regard to case.
  EXPECT_TRUE(s->auth.basic);
  EXPECT_TRUE(s->auth.negotiate);
  EXPECT_EQ(s->auth.realm, "lab");
  ASSERT_EQ(s->auth.users.size(), 2u);
  EXPECT_EQ(s->auth.users[0].name, "PIDOM\\piuser");
  // A colon is allowed in a password but not in a user name, where the refusal case "a:b" is
  // turned down. HTTP Basic joins the two as name:password and splits at the first colon, so only
  // the name has to be free of it.
  EXPECT_EQ(s->auth.users[0].password, "p:w");
  EXPECT_TRUE(s->auth.users[0].hasPassword);
  EXPECT_EQ(s->auth.users[1].principal, "alice@ZOV.TEST");
  // This user has a principal and no password, which is enough to be accepted. The flag keeps "no
  // password given" apart from a password that happens to be empty, a difference the password
  // string alone could not show.
  EXPECT_FALSE(s->auth.users[1].hasPassword);
  EXPECT_EQ(s->auth.keytab, "/etc/http.keytab");
  EXPECT_TRUE(s->csrf.required);
  EXPECT_EQ(s->csrf.status, 403);
  ASSERT_TRUE(s->now);
  // The clock counts milliseconds since 1970: 19783 days of 86400 s plus 43200 s for noon make
  // 1709294400 s, so the count ends in three more zeros. A change of the time type's tick would
  // show up here.
  EXPECT_EQ(s->now->time_since_epoch().count(), 1709294400000);
  ASSERT_EQ(s->dataServers.size(), 1u);
  EXPECT_FALSE(s->dataServers[0].isConnected);

  ASSERT_EQ(s->faults.size(), 4u);
  const auto& f = s->faults[0];
  // The document says "get". The parser stores the upper-case form, so code that compares it with
  // a request's method needs no case folding of its own.
  EXPECT_EQ(f.method, "GET");
  EXPECT_EQ(f.query, (piwebsim::Pairs{{"a", "1"}}));
  EXPECT_EQ(f.after, 2);
  EXPECT_EQ(f.times, 3);
  EXPECT_EQ(f.status, 502);
  ASSERT_EQ(f.errors.size(), 2u);
  // A null in the errors array keeps its place as an empty optional instead of being dropped, so
  // the list still has two entries and the null stays second.
  EXPECT_EQ(f.errors[1], std::nullopt);
  // message is an optional inside an optional. The outer one tells whether the member was given at
  // all, the inner one whether it was null. Here it was given as null, so the outer has a value
  // and the inner has none; flattening the two would lose the difference between "message": null
  // and no message.
  ASSERT_TRUE(f.message.has_value());
  EXPECT_EQ(*f.message, std::nullopt);
  EXPECT_EQ(s->faults[1].kind, FaultKind::Chunked);
  EXPECT_EQ(s->faults[1].status, 0) << "chunked keeps the route's status";
  // An empty method is what a fault without the member ends up with, as this one gives only path,
  // kind and bytes.
  EXPECT_EQ(s->faults[1].method, "");
  // -1 stands for "times not given". It cannot collide with a written number, because the parser
  // refuses anything below 1, as the case with "times": 0 shows.
  EXPECT_EQ(s->faults[1].times, -1);
  EXPECT_EQ(s->faults[1].bytes, 10u);
  EXPECT_FALSE(s->faults[2].text.empty()) << "text has a default body";
  // The json member is kept as text, written out again without the blanks of the source: [1, {"a":
  // true}] becomes [1,{"a":true}]. Comparing against the spelling in the document would fail.
  EXPECT_EQ(s->faults[3].json, R"([1,{"a":true}])");
}

// An empty object is a valid scenario, and a caller that does not want the message may pass
// nullptr for it. The test also keeps two things apart: parsing "{}" yields no data servers, while
// defaultScenario() comes with PISRV01.
TEST(Scenario, DefaultsAreAnonymousWithoutCsrf) {
  auto s = piwebsim::parseScenario("{}", nullptr);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->auth.anonymous);
  // One check covers three flags, so a failure here does not tell which of them was set.
  EXPECT_FALSE(s->auth.basic || s->auth.negotiate || s->csrf.required);
  EXPECT_TRUE(s->dataServers.empty());
  // at() throws on an empty list, so a default scenario without servers ends in a reported
  // failure, not in a read past the end.
  EXPECT_EQ(piwebsim::defaultScenario().dataServers.at(0).name, "PISRV01");
}

// Covers the three ways a point gets its data: a generator with its options set (Gen), a list of
// single values (Mode), and a numbered series that shares one generator description (Series.##).
// The clock is passed in, so relative times such as "*-1h" and "t" have one fixed answer.
TEST(Scenario, ReadsPointsAndTheirValues) {
  std::string error;
  // Relative times in the document are counted from this instant: "*" is 12:00, "*-1h" 11:00,
  // "*-2h" 10:00 and "t" the midnight before, 00:00. The document carries a "now" in 2020 on
  // purpose; if that one won, the expected times below would be off by years.
  auto clock = piwebsim::parseIsoTime("2024-03-01T12:00:00Z");
  auto s = piwebsim::parseScenario(R"({
    "now": "2020-01-01T00:00:00Z",
    "dataServers": [{"name": "PISRV01",
      "digitalSets": {"Modes": ["Manual", "Auto"]},
      "points": [
        {"name": "Gen", "id": 40, "pointType": "float64", "descriptor": "d", "engineeringUnits": "m",
         "zero": -5, "span": 10, "step": true, "future": true, "displayDigits": 3,
         "pointClass": "base", "attributes": {"exdesc": "x", "CompMax": 7, "compressing": false,
                                              "changedate": "*-2h"},
         "values": {"kind": "randomWalk", "origin": "*-1h", "step": "10s", "count": 5,
                    "period": 60, "amplitude": 2, "offset": 3, "slope": 4, "seed": 9,
                    "bad": {"every": 4, "phase": 1}, "badStates": ["Shutdown"],
                    "questionable": {"every": 3}, "substituted": {"every": 5, "phase": 2},
                    "annotated": {"every": 7}}},
        {"name": "Mode", "pointType": "Digital", "digitalSet": "Modes",
         "values": [{"time": "2024-03-01T02:00:00Z", "value": 1, "annotated": true},
                    {"time": "t", "value": "manual", "questionable": true},
                    {"time": "2024-03-01T03:00:00Z", "bad": "I/O Timeout", "substituted": true}]},
        {"name": "Series.##", "count": 3, "pointType": "Int16",
         "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "seed": 5}}]}]})",
                                   &error, clock);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->now, clock) << "the command line's clock wins over the file's";
  const piwebsim::PointStore& store = *s->dataServers.at(0).points;
  // Gen and Mode are one point each, and Series.## with a count of 3 adds three, which makes 5.
  ASSERT_EQ(store.size(), 5u);

  // The document names it "Gen". Looking up "GEN" shows that names are found without regard to
  // case, which is also why "a" and "A" on one server are refused as listed twice.
  const piwebsim::Point* gen = store.findByName("GEN");
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->id, 40);
  EXPECT_EQ(gen->type, piwebsim::PointType::Float64);
  EXPECT_EQ(gen->descriptor, "d");
  EXPECT_EQ(gen->engineeringUnits, "m");
  EXPECT_EQ(gen->pointClass, "base");
  EXPECT_EQ(gen->zero, -5);
  EXPECT_EQ(gen->span, 10);
  EXPECT_TRUE(gen->step && gen->future);
  EXPECT_EQ(gen->displayDigits, 3);
  EXPECT_EQ(*gen->attribute("exdesc"), piwebsim::AttributeValue(std::string("x")));
  // The document writes the attribute as "CompMax" and the lookup uses "compmax", so attribute
  // names ignore case as well. The explicit std::int64_t makes the expected value a whole number;
  // it should not become a plain int or a double.
  EXPECT_EQ(*gen->attribute("compmax"), piwebsim::AttributeValue(std::int64_t{7}));
  // "*-2h" against the 12:00 clock is 10:00. The expected value is a time, so an attribute kept as
  // the text "*-2h" would not match.
  EXPECT_EQ(*gen->attribute("changedate"),
            piwebsim::AttributeValue(*piwebsim::parsePiTime("2024-03-01T10:00:00Z", {})))
      << "a time attribute is a PI time string read against the clock";
  EXPECT_EQ(*gen->attribute("compressing"), piwebsim::AttributeValue(false));
  // The descriptor was given as a member of the point itself and not under "attributes", yet
  // attribute() has to return it too.
  EXPECT_EQ(*gen->attribute("descriptor"), piwebsim::AttributeValue(std::string("d")))
      << "attributes follow the point's fields";
  // The generator may be absent, as a point can hold listed values instead, so its presence is
  // asserted before the reference is taken.
  ASSERT_TRUE(gen->source.generator);
  const piwebsim::Generator& g = *gen->source.generator;
  EXPECT_EQ(g.kind, piwebsim::GeneratorKind::RandomWalk);
  EXPECT_EQ(piwebsim::formatPiTime(g.origin), "2024-03-01T11:00:00Z") << "relative to the clock";
  EXPECT_EQ(g.step, std::chrono::seconds(10));
  // This count sits inside "values" and belongs to the generator. The count on the point itself,
  // as Series.## uses it, says how many points to make; the two must not be mixed up.
  EXPECT_EQ(g.count, 5u);
  EXPECT_EQ(g.period, 60);
  EXPECT_EQ(g.amplitude, 2);
  EXPECT_EQ(g.offset, 3);
  EXPECT_EQ(g.slope, 4);
  EXPECT_EQ(g.seed, 9u);
  // The flag rules are objects of "every" and an optional "phase". bad and substituted give both,
  // questionable and annotated only "every". A rule without "every" is refused, as the refusal
  // cases show.
  EXPECT_EQ(g.bad.every, 4u);
  EXPECT_EQ(g.bad.phase, 1u);
  EXPECT_EQ(g.badStates, std::vector<std::string>{"Shutdown"});
  EXPECT_EQ(g.questionable.every, 3u);
  EXPECT_EQ(g.substituted.phase, 2u);
  EXPECT_EQ(g.annotated.every, 7u);

  const piwebsim::Point* mode = store.findByName("Mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->digitalSetName, "Modes");
  ASSERT_EQ(mode->digitalStates.size(), 2u);
  EXPECT_EQ(mode->digitalStates[1].name, "Auto");
  // Gen claims id 40 and Mode gives none, so Mode gets 40 + 1.
  EXPECT_EQ(mode->id, 41) << "ids continue after the highest given";
  // The document lists the values at 02:00, "t" and 03:00. After sorting they stand at 00:00,
  // 02:00 and 03:00, so the indexes below follow time and not the order of the text: values[0] is
  // the entry written second.
  const auto& values = mode->source.values;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(piwebsim::formatPiTime(values[0].time), "2024-03-01T00:00:00Z") << "kept in time order";
  // The document says "manual" and the result carries "Manual": a state may be given by name in
  // either case, and the spelling of the digital set is what is stored.
  EXPECT_EQ(std::get<piwebsim::DigitalState>(values[0].value).name, "Manual");
  EXPECT_TRUE(values[0].questionable);
  // A state may also be given by number, counted from 0 in its digital set. Value 1 in ["Manual",
  // "Auto"] is therefore "Auto".
  EXPECT_EQ(std::get<piwebsim::DigitalState>(values[1].value).name, "Auto");
  EXPECT_TRUE(values[1].annotated);
  // An entry with "bad" in place of "value" is still stored with a value: the named system state,
  // held as a DigitalState. good is what tells it from a state of the point's own set, so code
  // that reads the value has to look at good first.
  EXPECT_FALSE(values[2].good);
  EXPECT_TRUE(values[2].substituted);
  EXPECT_EQ(std::get<piwebsim::DigitalState>(values[2].value).name, "I/O Timeout");

  // The two # become a number of two digits counted from 1, which gives Series.01 to Series.03.
  // The literal 0 in the name is enough only while n stays below 10.
  for (int n = 1; n <= 3; ++n) {
    const piwebsim::Point* p = store.findByName("Series.0" + std::to_string(n));
    ASSERT_TRUE(p) << n;
    EXPECT_EQ(p->type, piwebsim::PointType::Int16);
    // The document gives seed 5 once for the whole series and each point adds its position: 5, 6
    // and 7 for n = 1, 2 and 3. With one shared seed the points could not differ in their random
    // part.
    EXPECT_EQ(p->source.generator->seed, uint64_t(4 + n)) << "each point of a series its own seed";
  }
  EXPECT_NE(store.findByName("Series.01")->webId, store.findByName("Series.02")->webId);
}

// Pins down what other tests and users of the built-in scenarios rely on: the default one shows
// each type of point while staying small, and the large one is the same plant with bulk points on
// top. An unknown name has to fail with the list of the known ones.
TEST(Scenario, BuiltinsAreThePlantAndTheLargeOne) {
  std::string error;
  auto plant = piwebsim::loadScenario("builtin:default", &error);
  ASSERT_TRUE(plant) << error;
  const piwebsim::PointStore& points = *plant->dataServers.at(0).points;
  std::set<piwebsim::PointType> types;
  for (const piwebsim::Point& p : points.points()) types.insert(p.type);
  // The set keeps one entry per type, so its size counts distinct types however many points share
  // one. Adding a point type means adding a point of it to the default plant and raising this
  // number.
  EXPECT_EQ(types.size(), 9u) << "every point type";
  EXPECT_LT(points.size(), 30u);

  auto large = piwebsim::loadScenario("builtin:large", &error);
  ASSERT_TRUE(large) << error;
  const piwebsim::PointStore& many = *large->dataServers.at(0).points;
  // Comparing with the default plant's size, not with a fixed total, lets the plant grow without
  // touching this line, as long as the large scenario grows with it.
  EXPECT_EQ(many.size(), points.size() + 4000);
  EXPECT_TRUE(many.findByName("BULK.4000"));
  // The lower-case mask finds points named BULK, so masks ignore case like names do. The exact
  // number also shows that no point of the plant itself begins with that prefix.
  EXPECT_EQ(many.match("bulk.*").size(), 4000u);

  // error is shared by the three loads of this test, so the message compared next has to come from
  // this last call. The comparison is exact and includes the list of names, hence a new built-in
  // scenario changes the expected text too.
  EXPECT_FALSE(piwebsim::loadScenario("builtin:huge", &error));
  EXPECT_EQ(error,
            "no built-in scenario builtin:huge (builtin:default, builtin:large, builtin:chicago)");
}

// One refused document and how its message must begin. The table after the test lists these; the
// asset cases reuse the struct with a fragment for json and a shorter path in error.
struct RefusedCase {
  const char* json;
  const char* error;  // expected after "scenario: "
};

class RefusedScenario : public ::testing::TestWithParam<RefusedCase> {};

// Runs once for each case of the table. No clock is passed, which does not matter here: the cases
// that use "*" fail for another reason than the time it stands for.
TEST_P(RefusedScenario, SaysWhereAndWhy) {
  std::string error;
  EXPECT_FALSE(piwebsim::parseScenario(GetParam().json, &error));
  // rfind with position 0 can match only at index 0, so a result of 0 means "begins with".
  // Expected texts may therefore stop early, as "offset" or "now: expected a time" do, and the
  // wording after them stays free to change. An error with the right reason but at another place
  // in the document still fails.
  EXPECT_EQ(error.rfind(std::string("scenario: ") + GetParam().error, 0), 0u) << error;
}

// Most documents have a single fault, so the message can only be about that one. Paths use dots
// for members and count array items from 0: "faults[0].errors[0]". Some cases also document
// defaults: a point without pointClass is judged as 'classic', and one without pointType takes
// numbers only. Names differing just in case, "A" and "a", count as the same. Cases have no labels
// and run under their index, so a case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Scenario, RefusedScenario,
    ::testing::Values(
        RefusedCase{"[]", "expected an object"},
        RefusedCase{R"({"a": 1,})", "offset"},
        RefusedCase{R"({"auht": {}})", "auht: unknown member"},
        RefusedCase{R"({"auth": {"method": ["Basic"]}})", "auth.method: unknown member"},
        RefusedCase{R"({"auth": {"methods": []}})", "auth.methods: name at least one method"},
        RefusedCase{R"({"auth": {"methods": ["Kerberos"]}})",
                    "auth.methods[0]: unknown method 'Kerberos'"},
        RefusedCase{R"({"auth": {"methods": ["Basic"]}})", "auth: Basic needs at least one user"},
        RefusedCase{R"({"auth": {"users": [{"name": "u"}]}})",
                    "auth.users[0]: a user needs a name and a password or a principal"},
        RefusedCase{R"({"auth": {"users": [{"name": "a:b", "password": "p"}]}})",
                    "auth.users[0].name: must be non-empty"},
        RefusedCase{R"({"auth": {"users": [{"name": "u", "principal": "alice"}]}})",
                    "auth.users[0].principal: must be user@REALM"},
        RefusedCase{R"({"auth": {"keytab": ""}})", "auth.keytab: must name a file"},
        RefusedCase{R"({"csrf": {"required": "yes"}})", "csrf.required: expected true or false"},
        RefusedCase{R"({"csrf": {"status": 200}})", "csrf.status: expected 400 to 599"},
        RefusedCase{R"({"now": "yesterday"})", "now: expected a time"},
        RefusedCase{R"({"now": "2024-02-30T00:00:00Z"})", "now: expected a time"},
        RefusedCase{R"({"now": "2024-03-01T12:00:00+01:00"})", "now: expected a time"},
        RefusedCase{R"({"dataServers": {}})", "dataServers: expected an array"},
        RefusedCase{R"({"dataServers": [{"id": "x"}]})",
                    "dataServers[0]: a data server needs a name"},
        RefusedCase{R"({"dataServers": [{"name": "A"}, {"name": "a"}]})",
                    "dataServers[1].name: listed twice"},
        RefusedCase{R"({"dataServers": [{"name": "A", "id": "not-a-guid"}]})",
                    "dataServers[0].id: expected a GUID"},
        RefusedCase{R"({"dataServers": [{"name": "A", "webId": "a/b"}]})",
                    "dataServers[0].webId: must be one URL path segment"},
        RefusedCase{R"({"dataServers": [{"name": "A", "webId": "W"}, {"name": "B", "webId": "W"}]})",
                    "dataServers[1].webId: used twice"},
        RefusedCase{R"({"dataServers": [{"name": "A", "isconnected": true}]})",
                    "dataServers[0].isconnected: unknown member"},
        RefusedCase{R"({"faults": [{"path": "/piwebapi"}]})", "faults[0]: a fault needs a kind"},
        RefusedCase{R"({"faults": [{"path": "/piwebapi", "kind": "explode"}]})",
                    "faults[0].kind: unknown kind 'explode'"},
        RefusedCase{R"({"faults": [{"kind": "error"}]})", "faults[0]: a fault needs a path"},
        RefusedCase{R"({"faults": [{"path": "piwebapi", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a/*/b", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a/{x", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a//b", "kind": "error"}]})",
                    "faults[0].path: expected a path"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "empty", "text": "x"}]})",
                    "faults[0].text: not taken by kind empty"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "chunked", "errors": []}]})",
                    "faults[0].errors: not taken by kind chunked"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "drop", "status": 500}]})",
                    "faults[0].status: a drop sends none"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "status": 99}]})",
                    "faults[0].status: expected 200 to 599"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "times": 0}]})",
                    "faults[0].times: expected 1 to"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "after": -1}]})",
                    "faults[0].after: expected 0 to"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "json": {}, "errors": []}]})",
                    "faults[0]: give json or errors/message, not both"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "errors": [1]}]})",
                    "faults[0].errors[0]: expected a string"},
        RefusedCase{R"({"faults": [{"path": "/a", "kind": "error", "query": {"a": 1}}]})",
                    "faults[0].query.a: expected a string"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"pointType": "Int16"}]}]})",
                    "dataServers[0].points[0]: a point needs a name"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a"}, {"name": "A"}]}]})",
                    "dataServers[0].points[1].name: 'A' listed twice"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "tpye": 1}]}]})",
                    "dataServers[0].points[0].tpye: unknown member"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointType": "Float128"}]}]})",
                    "dataServers[0].points[0].pointType: unknown point type 'Float128'"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "id": 3}, {"name": "b", "id": 3}]}]})",
                    "dataServers[0].points[1].id: used twice"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "count": 2}]}]})",
                    "dataServers[0].points[0].name: a series needs a run of #"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointType": "Digital"}]}]})",
                    "dataServers[0].points[0]: a Digital point needs a digitalSet"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointType": "Digital", "digitalSet": "X"}]}]})",
                    "dataServers[0].points[0].digitalSet: no digital set 'X' on this server"},
        RefusedCase{R"({"dataServers": [{"name": "S", "digitalSets": {"X": []}}]})",
                    "dataServers[0].digitalSets.X: name at least one state"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "attributes": {"colour": 1}}]}]})",
                    "dataServers[0].points[0].attributes.colour: the point class 'classic' has no attribute"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointClass": "base", "attributes": {"location1": 1}}]}]})",
                    "dataServers[0].points[0].attributes.location1: the point class 'base' has no attribute"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointClass": "SQC_Alarm"}]}]})",
                    "dataServers[0].points[0].pointClass: no point class 'SQC_Alarm'"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "attributes": {"location1": 1.5}}]}]})",
                    "dataServers[0].points[0].attributes.location1: expected a whole number"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "attributes": {"scan": 1}}]}]})",
                    "dataServers[0].points[0].attributes.scan: expected true or false"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "attributes": {"exdesc": 1}}]}]})",
                    "dataServers[0].points[0].attributes.exdesc: expected a text"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "attributes": {"changedate": "soon"}}]}]})",
                    "dataServers[0].points[0].attributes.changedate: "},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"origin": "*"}}]}]})",
                    "dataServers[0].points[0].values: a generator needs a kind"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "noise", "origin": "*"}}]}]})",
                    "dataServers[0].points[0].values.kind: unknown kind 'noise'"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "ramp"}}]}]})",
                    "dataServers[0].points[0].values: a generator needs an origin"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "ramp", "origin": "soon"}}]}]})",
                    "dataServers[0].points[0].values.origin: "},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "ramp", "origin": "*", "step": "-1m"}}]}]})",
                    "dataServers[0].points[0].values.step: expected a positive interval"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "ramp", "origin": "*", "bad": {"phase": 1}}}]}]})",
                    "dataServers[0].points[0].values.bad: a flag rule needs every"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "ramp", "origin": "*", "badStates": ["Broken"]}}]}]})",
                    "dataServers[0].points[0].values.badStates[0]: 'Broken' is no system state"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": {"kind": "digitalCycle", "origin": "*"}}]}]})",
                    "dataServers[0].points[0].values.kind: digitalCycle is for Digital points"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": [{"value": 1}]}]}]})",
                    "dataServers[0].points[0].values[0]: a value needs a time"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": [{"time": "*"}]}]}]})",
                    "dataServers[0].points[0].values[0]: give a value or a bad state"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": [{"time": "*", "value": "x"}]}]}]})",
                    "dataServers[0].points[0].values[0].value: expected a number"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "pointType": "Int16", "values": [{"time": "*", "value": 40000}]}]}]})",
                    "dataServers[0].points[0].values[0].value: expected -32768 to 32767"},
        RefusedCase{R"({"dataServers": [{"name": "S", "digitalSets": {"M": ["A"]}, "points": [{"name": "a", "pointType": "Digital", "digitalSet": "M", "values": [{"time": "*", "value": "B"}]}]}]})",
                    "dataServers[0].points[0].values[0].value: expected a state of the point's digital set"},
        RefusedCase{R"({"dataServers": [{"name": "S", "points": [{"name": "a", "values": [{"time": "*", "bad": "Fine"}]}]}]})",
                    "dataServers[0].points[0].values[0].bad: 'Fine' is no system state"}));

// Asset servers: a database D on server A, with what each case adds.
std::string assets(const std::string& database) {
  // The argument is pasted in as further members after "name": "D", so it must be a bare list such
  // as "elements": [...] without braces, and not empty, since a trailing comma is refused. The
  // tail closes, from the inside out, the database, its array, the server, its array and the
  // document.
  return R"({"assetServers": [{"name": "A", "databases": [{"name": "D", )" + database + "}]}]}";
}

// A fixture of its own, because a parameterised test runs with the cases of its fixture, and here
// json is no complete document but the fragment that assets() wraps.
class RefusedAssets : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAssets, SayWhereAndWhy) {
  std::string error;
  EXPECT_FALSE(piwebsim::parseScenario(assets(GetParam().json), &error));
  // Same "begins with" check as for whole documents. The fixed part of the path is prefixed here
  // because assets() puts each fragment into the first database of the first server, so the table
  // only spells the path from there on.
  EXPECT_EQ(error.rfind(std::string("scenario: assetServers[0].databases[0].") + GetParam().error, 0),
            0u)
      << error;
}

// Backslashes look alike in both columns but are unescaped by different readers: JSON does it in
// the raw strings, C++ in the expected texts. Either way "\\\\A\\D\\e" ends up as \\A\D\e. Two
// cases close a circle: T derives from U and U from T, reported for U, and X and Y take each other
// as formula input, reported at X. The event frame that starts at "*" and ends at "*-1h" is an
// hour too short to be valid. The last argument names the tests Case0, Case1 and so on.
INSTANTIATE_TEST_SUITE_P(
    Scenario, RefusedAssets,
    ::testing::Values(
        RefusedCase{R"("elements": [{"name": "E", "tempalte": "T"}])",
                    "elements[0].tempalte: unknown member"},
        RefusedCase{R"("elements": [{"name": "E", "template": "T"}])",
                    "elements[0].template: no element template 'T' in this database"},
        RefusedCase{R"("elementTemplates": [{"name": "F", "instanceType": "EventFrame"}],
                       "elements": [{"name": "E", "template": "F"}])",
                    "elements[0].template: no element template 'F'"},
        RefusedCase{R"("elements": [{"name": "E", "categories": ["C"]}])",
                    "elements[0].categories[0]: no element category 'C' in this database"},
        RefusedCase{R"("elements": [{"name": "E"}, {"name": "e"}])",
                    "elements[1].name: another object has the path \\\\A\\D\\e"},
        RefusedCase{R"("elements": [{"name": "A|B"}])",
                    "elements[0].name: must be non-empty and without \\ or |"},
        RefusedCase{R"("elements": [{"name": "E", "count": 3}])",
                    "elements[0].name: a series needs a run of # in its name"},
        RefusedCase{R"("elementTemplates": [{"name": "T", "baseTemplate": "U"},
                                            {"name": "U", "baseTemplate": "T"}])",
                    "elementTemplates: template 'U' derives from itself"},
        RefusedCase{R"("elementTemplates": [{"name": "T", "instanceType": "Batch"}])",
                    "elementTemplates[0].instanceType: expected Element or EventFrame"},
        RefusedCase{R"("elements": [{"name": "E", "attributes": [{"name": "X", "point": "\\\\S\\p", "value": 1}]}])",
                    "elements[0].attributes[0]: give one of point, formula and value"},
        RefusedCase{R"("elements": [{"name": "E", "attributes": [{"name": "X", "point": "p"}]}])",
                    "elements[0].attributes[0].point: expected a point path"},
        RefusedCase{R"("elements": [{"name": "E", "attributes": [{"name": "X", "formula": {"input": "Y"}}]}])",
                    "elements[0].attributes[0].formula.input: no attribute 'Y' beside the formula"},
        RefusedCase{R"("elements": [{"name": "E", "attributes": [{"name": "X", "formula": {"input": "Y"}},
                                                                 {"name": "Y", "formula": {"input": "X"}}]}])",
                    "elements[0].attributes[0].formula.input: formulas that take each other as input"},
        RefusedCase{R"("elements": [{"name": "E", "attributes": [{"name": "X", "value": [1]}]}])",
                    "elements[0].attributes[0].value: expected a number, a text"},
        RefusedCase{R"("eventFrames": [{"name": "F"}])", "eventFrames[0]: an event frame needs a start"},
        RefusedCase{R"("eventFrames": [{"name": "F", "start": "*", "end": "*-1h"}])",
                    "eventFrames[0].end: lies before the start"},
        RefusedCase{R"("eventFrames": [{"name": "F", "start": "*", "referencedElements": ["\\\\A\\D\\None"]}])",
                    "eventFrames[0].referencedElements[0]: no element \\\\A\\D\\None"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Three refusals outside the two tables. An origin is scheme, host and port, so "/base" is one
// part too many; a misspelt member of links is named like elsewhere; and a fault on an object
// needs a path, which the bare name "Plant" is not.
TEST(Scenario, RefusesLinksAndObjectFaultsItCannotUse) {
  std::string error;
  EXPECT_FALSE(piwebsim::parseScenario(R"({"links": {"origin": "https://h:1/base"}})", &error));
  EXPECT_EQ(error, "scenario: links.origin: expected an origin such as https://host:443, without a path");
  EXPECT_FALSE(piwebsim::parseScenario(R"({"links": {"omitt": []}})", &error));
  EXPECT_EQ(error, "scenario: links.omitt: unknown member");
  EXPECT_FALSE(piwebsim::parseScenario(R"({"faults": [{"object": "Plant", "kind": "error"}]})", &error));
  // Only the beginning is compared here, while the two links messages above are compared in full.
  EXPECT_EQ(error.rfind("scenario: faults[0].object: expected an object's path", 0), 0u) << error;
}

// Numbered elements and frames follow the same rule as numbered points, with two additions checked
// here: numbers may outgrow the run of #, and frames are shifted in time by "every". The count of
// 100000 is large enough to need six digits where the name offers three.
TEST(Scenario, AssetSeriesNumberElementsAndSpaceFrames) {
  auto scenario = piwebsim::parseScenario(assets(R"(
      "elements": [{"name": "E.###", "count": 100000}],
      "eventFrames": [{"name": "F##", "count": 3, "every": "1h", "start": "2024-01-01T00:00:00Z",
                       "end": "2024-01-01T00:30:00Z"}])"),
      nullptr);
  ASSERT_TRUE(scenario);
  const piwebsim::AfModel& model = *scenario->assetServers;
  ASSERT_EQ(model.elements.size(), 100000u);
  EXPECT_EQ(model.elements[0].name, "E.001");
  // The number of # is a least width, not a limit. Number 1 is padded to 001, while 100000 is
  // written in full. The index is one below the number because numbering starts at 1.
  EXPECT_EQ(model.elements[99999].name, "E.100000");
  ASSERT_EQ(model.frames.size(), 3u);
  EXPECT_EQ(model.frames[2].name, "F03");
  // The given start and end belong to the first frame, and each later one moves by a further hour.
  // The third is shifted by 2 x 1h: 00:00 to 00:30 becomes 02:00 to 02:30, so the length stays the
  // same.
  EXPECT_EQ(piwebsim::formatPiTime(model.frames[2].start), "2024-01-01T02:00:00Z");
  EXPECT_EQ(piwebsim::formatPiTime(*model.frames[2].end), "2024-01-01T02:30:00Z");
  // The literal stands for \\a\d\e.50000. The objects are named A, D and E.50000, so paths are
  // looked up without regard to case, and generated elements are found like written ones.
  EXPECT_NE(model.findPath("\\\\a\\d\\e.50000"), nullptr);
}

// A name without "builtin:" is taken as a file path. The message has no "scenario: " in front,
// unlike those about a document's content, so a caller can tell an unreadable file from a faulty
// one.
TEST(Scenario, MissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(piwebsim::loadScenario("/nonexistent/scenario.json", &error));
  EXPECT_EQ(error, "cannot read scenario file /nonexistent/scenario.json");
}

}  // namespace
