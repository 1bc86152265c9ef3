// The built-in scenarios: a small plant with a few points of every point type, the same plant
// with thousands of generated points for paging, and the plant on a server in Chicago.
#include "piwebsim/builtin_scenarios.h"

#include <cstddef>

namespace piwebsim {
namespace {

// The plant's points; values are generated from 2024-01-01 on, so that any clock after that
// sees the same values at the same times. The listed values lie on 2024-03-01.
constexpr char kPlantPoints[] = R"(
  {"name": "SINUSOID", "descriptor": "12 Hour Sine Wave", "engineeringUnits": "",
   "zero": 0, "span": 100,
   "values": {"kind": "sinusoid", "origin": "2024-01-01T00:00:00Z", "step": "1m",
              "period": 43200, "amplitude": 50, "offset": 50}},
  {"name": "Reactor1.Temperature", "pointType": "Float64", "descriptor": "Reactor 1 core temperature",
   "engineeringUnits": "degC", "zero": 0, "span": 500,
   "attributes": {"exdesc": "R1:TI-101", "location1": 1, "compdev": 0.5},
   "values": {"kind": "randomWalk", "origin": "2024-01-01T00:00:00Z", "step": "30s",
              "offset": 250, "amplitude": 40, "seed": 11,
              "bad": {"every": 1000, "phase": 999}, "badStates": ["I/O Timeout", "Bad Input"],
              "questionable": {"every": 250, "phase": 7}}},
  {"name": "Reactor1.Pressure", "pointType": "Float64", "descriptor": "Reactor 1 pressure",
   "engineeringUnits": "bar", "zero": 0, "span": 40,
   "values": {"kind": "sinusoid", "origin": "2024-01-01T00:00:00Z", "step": "1m",
              "period": 3600, "amplitude": 5, "offset": 20,
              "substituted": {"every": 500, "phase": 3}}},
  {"name": "Tank1.Level", "descriptor": "Tank 1 level", "engineeringUnits": "m", "span": 12,
   "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "5m", "period": 86400,
              "offset": 1, "slope": 0.04, "bad": {"every": 97, "phase": 50}}},
  {"name": "Valve1.Position", "pointType": "Float16", "descriptor": "Valve 1 opening",
   "engineeringUnits": "%", "span": 100,
   "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "1m", "period": 3600,
              "offset": 0, "slope": 1.5}},
  {"name": "Line1.Count", "pointType": "Int32", "descriptor": "Line 1 parts made",
   "engineeringUnits": "parts", "span": 100000, "step": true,
   "values": {"kind": "ramp", "origin": "2024-01-01T00:00:00Z", "step": "1m", "period": 86400,
              "offset": 0, "slope": 3}},
  {"name": "Line1.Speed", "pointType": "Int16", "descriptor": "Line 1 speed",
   "engineeringUnits": "rpm", "span": 3000, "step": true,
   "values": {"kind": "randomWalk", "origin": "2024-01-01T00:00:00Z", "step": "2m",
              "offset": 1500, "amplitude": 300, "seed": 5}},
  {"name": "Pump1.State", "pointType": "Digital", "digitalSet": "PumpStates",
   "descriptor": "Pump 1 state", "step": true,
   "values": {"kind": "digitalCycle", "origin": "2024-01-01T00:00:00Z", "step": "15m",
              "bad": {"every": 40, "phase": 39}}},
  {"name": "Valve1.Mode", "pointType": "Digital", "digitalSet": "Modes",
   "descriptor": "Valve 1 control mode", "step": true,
   "values": {"kind": "digitalCycle", "origin": "2024-01-01T00:00:00Z", "step": "1h"}},
  {"name": "Batch1.Id", "pointType": "String", "descriptor": "Batch 1 identifier", "step": true,
   "values": {"kind": "textCycle", "origin": "2024-01-01T00:00:00Z", "step": "4h",
              "texts": ["B-1001", "B-1002", "B-1003", "B-1004"]}},
  {"name": "Operator.Note", "pointType": "String", "descriptor": "Shift notes", "step": true,
   "values": [
     {"time": "2024-03-01T06:00:00Z", "value": "Shift A started"},
     {"time": "2024-03-01T08:30:00Z", "value": "Pump 1 inspected", "annotated": true},
     {"time": "2024-03-01T10:00:00Z", "bad": "Comm Fail"},
     {"time": "2024-03-01T11:15:00Z", "value": "Line 1 restarted"}]},
  {"name": "Lab1.Sample", "pointType": "Float64", "descriptor": "Lab sample purity",
   "engineeringUnits": "%", "span": 100,
   "values": [
     {"time": "2024-03-01T00:00:00Z", "value": 97.5},
     {"time": "2024-03-01T02:00:00Z", "value": 98.25, "questionable": true},
     {"time": "2024-03-01T04:00:00Z", "bad": "Bad Input"},
     {"time": "2024-03-01T06:00:00Z", "value": 96.0, "substituted": true},
     {"time": "2024-03-01T08:00:00Z", "value": 99.0, "annotated": true},
     {"time": "2024-03-01T10:00:00Z", "value": 98.0}]},
  {"name": "Lab1.Samples", "pointType": "Int16", "descriptor": "Samples taken", "step": true,
   "values": [
     {"time": "2024-03-01T00:00:00Z", "value": 1},
     {"time": "2024-03-01T04:00:00Z", "value": 2},
     {"time": "2024-03-01T08:00:00Z", "value": 3}]},
  {"name": "Batch1.StartTime", "pointType": "Timestamp", "descriptor": "Batch 1 start",
   "step": true,
   "values": [
     {"time": "2024-03-01T00:00:00Z", "value": "2024-02-29T22:00:00Z"},
     {"time": "2024-03-01T04:00:00Z", "value": "2024-03-01T04:00:00Z"},
     {"time": "2024-03-01T08:00:00Z", "value": "2024-03-01T08:00:00Z"}]},
  {"name": "Camera1.Frame", "pointType": "Blob", "descriptor": "Camera 1 frame", "step": true,
   "values": [
     {"time": "2024-03-01T09:00:00Z", "value": "iVBORw0KGgo="},
     {"time": "2024-03-01T10:00:00Z", "value": "R0lGODlhAQABAAAAACw="}]},
  {"name": "Forecast.Load", "descriptor": "Load forecast", "engineeringUnits": "MW",
   "future": true, "span": 200,
   "values": {"kind": "sinusoid", "origin": "2024-01-01T00:00:00Z", "step": "1h",
              "period": 86400, "amplitude": 30, "offset": 120}})";

// A point whose name nearly fills the bridge's URLs, which hold at most 2,048 units. Its Full
// web id is 4 + 22 + 6 characters and 4/3 of the payload "PISRV01\" + name: 8 + 677 bytes,
// 914 characters; 946 in all. A PICOMP_SUMMARY read of it through a TAGLIST, with START
// '2024-03-01T00:00:00Z', END '2024-03-01T12:00:00Z', FILTER="'<name>' >= 0" and the nine
// summary types, against 127.0.0.1 on a 5-digit port, asks for
//   https://127.0.0.1:NNNNN/piwebapi/streams/   41    &sampleType=ExpressionRecordedValues  36
//   web id                                     946    &calculationBasis=TimeWeighted        30
//   /summary                                     8    &timeType=Auto                        14
//   ?startTime=2024-03-01T00%3A00%3A00Z         35    nine &summaryType=Total, ...         186
//   &endTime=2024-03-01T12%3A00%3A00Z           33
//   &filterExpression= and the filter encoded  18 + 677 + 19 (the quotes, blanks, ">" and "=")
// = 2,043 units. Each character more adds one to the filter and 4/3 to the web id: 679 still
// fit (2,047; a key is added only while the URL stays below 2,048), 680 do not (2,050).
constexpr size_t kLongNameLength = 677;

std::string longName() {
  std::string name = "Plant1.LongName";
  for (int i = 1; name.size() < kLongNameLength; ++i) name += ".Segment" + std::to_string(i);
  name.resize(kLongNameLength);
  return name;
}

std::string longNamedPoint() {
  return R"(,
  {"name": ")" + longName() + R"(", "descriptor": "Point with a long name", "span": 100,
   "values": {"kind": "sinusoid", "origin": "2024-01-01T00:00:00Z", "step": "10m",
              "period": 86400, "amplitude": 40, "offset": 50}})";
}

constexpr char kDigitalSets[] = R"(
  "digitalSets": {"PumpStates": ["Stopped", "Starting", "Running", "Stopping"],
                  "Modes": ["Manual", "Auto", "Cascade"]})";

// The bulk of the large scenario: random walks of one value every 10 s.
constexpr char kBulkPoints[] = R"(,
  {"name": "BULK.####", "count": 4000, "descriptor": "Bulk point", "engineeringUnits": "kPa",
   "values": {"kind": "randomWalk", "origin": "2024-01-01T00:00:00Z", "step": "10s",
              "offset": 100, "amplitude": 20, "seed": 1000}})";

// Shift changes written in the server's wall clock; 10 March 2024 is the spring change in
// Chicago, so the morning change lies at 12:00Z the day before and 11:00Z that day.
constexpr char kShiftPoints[] = R"(,
  {"name": "Plant.Shift", "pointType": "String", "descriptor": "Shift on duty", "step": true,
   "values": [
     {"time": "2024-03-09T06:00:00", "value": "Day"},
     {"time": "2024-03-09T18:00:00", "value": "Night"},
     {"time": "2024-03-10T06:00:00", "value": "Day"},
     {"time": "2024-03-10T18:00:00", "value": "Night"},
     {"time": "2024-03-11T06:00:00", "value": "Day"}]})";

// The plant's asset database: areas, a unit, pumps and a tank over the plant's points, templates
// (Pump and Tank derived from Equipment), categories (one with a colon in its name),
// attributes of every data reference (a bad tag reference among them) and batch, phase and
// shift event frames, Batch 2 still open.
constexpr char kPlantAssetsHead[] = R"(,
 "assetServers": [{"name": "AFSRV01", "description": "Simulated asset server",
  "databases": [{"name": "Plant", "description": "The simulated plant",
   "elementCategories": [{"name": "Equipment", "description": "Plant equipment"},
                         {"name": "Process"}, {"name": "Line:1"}],
   "elementTemplates": [
     {"name": "Area"},
     {"name": "Equipment", "categories": ["Equipment"],
      "attributeTemplates": [{"name": "Status", "type": "EnumerationValue",
                              "typeQualifier": "Pump Status"}]},
     {"name": "Pump", "baseTemplate": "Equipment", "description": "Centrifugal pump",
      "attributeTemplates": [
        {"name": "Running", "type": "Boolean"},
        {"name": "Speed", "type": "Int32", "units": "rpm", "dataReference": "PI Point",
         "configString": "\\\\PISRV01\\%Element%.Speed"}]},
     {"name": "Tank", "baseTemplate": "Equipment",
      "attributeTemplates": [{"name": "Level", "units": "m", "dataReference": "PI Point"}]},
     {"name": "Batch", "instanceType": "EventFrame",
      "attributeTemplates": [{"name": "Product", "type": "String"}]},
     {"name": "Phase", "instanceType": "EventFrame"},
     {"name": "Shift", "instanceType": "EventFrame"}],
   "elements": [
     {"name": "Area1", "template": "Area", "description": "Process area 1",
      "categories": ["Process"],
      "attributes": [{"name": "Reactor Temperature", "units": "degC",
                      "point": "\\\\PISRV01\\Reactor1.Temperature"}],
      "elements": [
        {"name": "Pump1", "template": "Pump", "description": "Feed pump",
         "categories": ["Equipment"],
         "attributes": [
           {"name": "Status", "type": "EnumerationValue", "typeQualifier": "Pump Status",
            "value": {"name": "Running", "value": 1}},
           {"name": "Running", "value": true},
           {"name": "Speed", "type": "Int32", "units": "rpm", "point": "\\\\PISRV01\\Line1.Speed"},
           {"name": "State", "type": "EnumerationValue", "typeQualifier": "PumpStates",
            "point": "\\\\PISRV01\\Pump1.State"},
           {"name": "Level", "units": "m", "point": "\\\\PISRV01\\Tank1.Level",
            "categories": ["Process Data"],
            "attributes": [{"name": "Hi Limit", "units": "m", "value": 10.5},
                           {"name": "Lo Limit", "units": "m", "value": 1}]},
           {"name": "Level Scaled", "units": "%", "formula": {"input": "Level", "scale": 2.5}},
           {"name": "Flow", "units": "m3/h", "point": "\\\\PISRV01\\NoSuch"},
           {"name": "Model", "value": "CP-200"}]},
        {"name": "Pump:01", "template": "Pump", "description": "Spare pump",
         "categories": ["Equipment", "Line:1"],
         "attributes": [{"name": "Status", "value": {"name": "Stopped", "value": 0}},
                        {"name": "Running", "value": false}]},
        {"name": "Unit1", "description": "Reactor unit 1", "categories": ["Process"],
         "attributes": [{"name": "Pressure", "units": "bar",
                         "point": "\\\\PISRV01\\Reactor1.Pressure"}],
         "elements": [
           {"name": "Tank1", "template": "Tank", "description": "Buffer tank",
            "categories": ["Equipment"],
            "attributes": [
              {"name": "Level", "units": "m", "point": "\\\\PISRV01\\Tank1.Level"},
              {"name": "Volume", "units": "m3", "formula": {"input": "Level", "scale": 4, "offset": 0.5}},
              {"name": "Capacity", "units": "m3", "value": 48},
              {"name": "Product", "value": "Solvent"}]}]}]},
     {"name": "Area2", "template": "Area", "description": "Utilities",
      "elements": [{"name": "Pump2", "template": "Pump", "categories": ["Equipment"],
                    "attributes": [{"name": "Status", "value": {"name": "Stopped", "value": 0}}]}]})";

constexpr char kPlantFrames[] = R"(],
   "eventFrames": [
     {"name": "Batch 1", "template": "Batch", "start": "2024-03-01T00:00:00Z",
      "end": "2024-03-01T06:00:00Z", "categories": ["Process"],
      "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Unit1",
                             "\\\\AFSRV01\\Plant\\Area1\\Unit1\\Tank1"],
      "attributes": [{"name": "Product", "value": "B-1001"},
                     {"name": "Level", "units": "m", "point": "\\\\PISRV01\\Tank1.Level"}],
      "eventFrames": [
        {"name": "Phase A", "template": "Phase", "start": "2024-03-01T00:00:00Z",
         "end": "2024-03-01T02:00:00Z", "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Unit1"]},
        {"name": "Phase B", "template": "Phase", "start": "2024-03-01T02:00:00Z",
         "end": "2024-03-01T06:00:00Z", "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Unit1"]}]},
     {"name": "Batch 2", "template": "Batch", "start": "2024-03-01T08:00:00Z",
      "referencedElements": ["\\\\AFSRV01\\Plant\\Area1\\Unit1"],
      "attributes": [{"name": "Product", "value": "B-1002"},
                     {"name": "Level", "units": "m", "point": "\\\\PISRV01\\Tank1.Level"}]},
     {"name": "Shift 06:00", "template": "Shift", "start": "2024-02-29T06:00:00Z",
      "end": "2024-02-29T18:00:00Z", "referencedElements": ["\\\\AFSRV01\\Plant\\Area1"]})";

constexpr char kPlantAssetsTail[] = "]}]}]";

// The large scenario's bulk of assets: 2,500 elements under one root, 3,000 half-hour frames
// an hour apart.
constexpr char kBulkElements[] = R"(,
     {"name": "Bulk", "description": "Bulk elements",
      "elements": [{"name": "BULK.####", "count": 2500, "template": "Tank",
                    "categories": ["Equipment"]}]})";
constexpr char kBulkFrames[] = R"(,
     {"name": "FRAME.####", "count": 3000, "every": "1h", "template": "Batch",
      "start": "2024-01-01T00:00:00Z", "end": "2024-01-01T00:30:00Z"})";

std::string scenarioWith(const char* extraPoints, const char* extraMembers = "",
                         const char* extraElements = "", const char* extraFrames = "") {
  return std::string("{") + extraMembers + R"("dataServers": [{"name": "PISRV01",)" +
         kDigitalSets + R"(, "points": [)" + kPlantPoints + longNamedPoint() + extraPoints +
         "]}]" + kPlantAssetsHead + extraElements + kPlantFrames + extraFrames +
         kPlantAssetsTail + "}";
}

std::string plant() { return scenarioWith(""); }
std::string large() { return scenarioWith(kBulkPoints, "", kBulkElements, kBulkFrames); }
std::string chicago() {
  return scenarioWith(kShiftPoints, R"("serverTimeZone": "America/Chicago", )");
}

}  // namespace

const Builtin kBuiltins[3] = {{"default", plant}, {"large", large}, {"chicago", chicago}};

}  // namespace piwebsim
