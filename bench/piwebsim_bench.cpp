// How fast the simulator serves recorded pages of 3,000 values (the bridge's page size), so
// that benchmarks of the bridge know the server is not what they measure: the route alone
// (in-process dispatch, JSON written) and over HTTPS through the server on loopback with one
// kept-alive connection. Also the asset model of 100,000 elements: reading it, and pages of
// an element search and a lookup by path over it.
//
//   build/bench/piwebsim_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <stdexcept>
#include <string>

#include "piwebsim/af.h"
#include "piwebsim/points.h"
#include "piwebsim/routes.h"
#include "piwebsim/server.h"
#include "piwebsim/text.h"
#include "tests/common/simulator.h"

namespace {

// The fixed clock of both scenarios and of the simulator. It makes the data, and the endTime=* of
// the page requests, the same on every run.
constexpr char kNow[] = "2024-03-01T12:00:00Z";

const piwebsim::Scenario& largeScenario() {
  // Built on the first call and shared by later ones as a const reference, so loading is paid
  // once. If loading fails the lambda throws, and the static stays unset.
  static const piwebsim::Scenario scenario = [] {
    std::string error;
    auto s = piwebsim::loadScenario("builtin:large", &error, piwebsim::parseIsoTime(kNow));
    if (!s) throw std::runtime_error(error);
    return std::move(*s);
  }();
  return scenario;
}

std::string webIdOf(const char* name) {
  // The name must be that of a point on the first data server, since the result of findByName is
  // used directly.
  return largeScenario().dataServers.at(0).points->findByName(name)->webId;
}

// One page, its window far enough back that 3,000 values lie inside it.
std::string recordedTarget(const char* point, const char* extra = "") {
  // With the clock at kNow the window is 10.5 days, or 907,200 seconds. A point with a value every
  // 5 minutes has about 3,024 values in it, just enough to fill a page of 3,000.
  return "/piwebapi/streams/" + webIdOf(point) +
         "/recorded?startTime=2024-02-20T00:00:00Z&endTime=*&maxCount=3000" + extra;
}

void runDispatch(benchmark::State& state, const std::string& target) {
  // The context is made once, while the request is built on every pass, so splitting the target is
  // part of the time.
  piwebsim::RouteContext context{largeScenario(), *piwebsim::parseIsoTime(kNow)};
  size_t bytes = 0;
  for (auto _ : state) {
    piwebsim::RouteRequest request;
    request.method = "GET";
    request.origin = "https://127.0.0.1:8443";
    piwebsim::splitTarget(target, &request.path, &request.query);
    piwebsim::Reply reply = piwebsim::dispatchRoute(context, request);
    if (reply.status != 200) state.SkipWithError(reply.body.c_str());
    bytes += reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  // Counts 3,000 values a reply without looking into the body, so the target must be one that
  // fills its page.
  state.SetItemsProcessed(state.iterations() * 3000);
  state.SetBytesProcessed(int64_t(bytes));
}

void BM_RecordedPageDispatch(benchmark::State& state) {
  runDispatch(state, recordedTarget("BULK.2000"));
}
BENCHMARK(BM_RecordedPageDispatch)->Unit(benchmark::kMillisecond);

// The bridge's later pages start mid-stream; the filter is evaluated per value.
void BM_RecordedPageFilteredDispatch(benchmark::State& state) {
  // The filter decodes to '.' >= 0.
  runDispatch(state, recordedTarget("BULK.2000", "&filterExpression=%27.%27%20%3E%3D%200"));
}
BENCHMARK(BM_RecordedPageFilteredDispatch)->Unit(benchmark::kMillisecond);

void BM_RecordedPageSelectedFieldsDispatch(benchmark::State& state) {
  // Same page, but with three fields an item asked for; the bytes per second therefore come from a
  // shorter body, and the items per second are the figure to compare.
  runDispatch(state, recordedTarget("BULK.2000",
                                    "&selectedFields=Items.Timestamp;Items.Value;Items.Good"));
}
BENCHMARK(BM_RecordedPageSelectedFieldsDispatch)->Unit(benchmark::kMillisecond);

void BM_RecordedPageHttps(benchmark::State& state) {
  // Declared before the simulator and the client, both of which are given paths to its files, and
  // so destroyed after them.
  TestCertificates certs;
  piwebsim::Simulator sim(largeScenario(),
                          {certs.certFile(), certs.keyFile(), {}, piwebsim::parseIsoTime(kNow)});
  std::string error;
  // Port 0 leaves the choice of a free port to the system, so sim.port() is read only after the
  // start succeeded.
  if (!sim.start(0, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  httplib::SSLClient client("127.0.0.1", sim.port());
  // The certificate is verified against the test's own CA, so the connection is set up as a
  // verifying client would do it. With keep-alive on, that cost falls on the first request and not
  // on each page.
  client.set_ca_cert_path(certs.caFile().c_str());
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(true);
  std::string target = recordedTarget("BULK.2000");
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = client.Get(target);
    if (!reply || reply->status != 200) {
      state.SkipWithError("the page request failed");
      break;
    }
    bytes += reply->body.size();
  }
  state.SetItemsProcessed(state.iterations() * 3000);
  state.SetBytesProcessed(int64_t(bytes));
}
// The server works outside the benchmark's own thread, whose CPU time would leave that work out;
// real time includes it.
BENCHMARK(BM_RecordedPageHttps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// 100,000 elements under 100 areas, each with one attribute over a point.
std::string assetScenario() {
  // The counts multiply: 100 areas of 1,000 units make the 100,000 elements. In this raw string
  // the point's path keeps its JSON escapes, and reads \\S\P once parsed.
  return R"({"dataServers": [{"name": "S", "points": [{"name": "P"}]}],
    "assetServers": [{"name": "AF", "databases": [{"name": "Db", "elements": [
      {"name": "Area##", "count": 100, "elements": [{"name": "Unit.####", "count": 1000,
        "attributes": [{"name": "Value", "point": "\\\\S\\P"}]}]}]}]}]})";
}

const piwebsim::Scenario& assetsScenario() {
  static const piwebsim::Scenario scenario = [] {
    std::string error;
    auto s = piwebsim::parseScenario(assetScenario(), &error, piwebsim::parseIsoTime(kNow));
    if (!s) throw std::runtime_error(error);
    return std::move(*s);
  }();
  return scenario;
}

void BM_AssetScenarioRead(benchmark::State& state) {
  // The text is made outside the loop, so only the parsing and the building of the model are
  // timed.
  std::string text = assetScenario();
  for (auto _ : state) {
    auto s = piwebsim::parseScenario(text, nullptr, piwebsim::parseIsoTime(kNow));
    if (!s) state.SkipWithError("refused");
    benchmark::DoNotOptimize(s->assetServers.get());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_AssetScenarioRead)->Unit(benchmark::kMillisecond);

// The caller says how many elements one reply stands for, 1,000 for a search page and 1 for a
// lookup, so that items per second mean elements in both.
void runAssetDispatch(benchmark::State& state, const std::string& target, int items) {
  piwebsim::RouteContext context{assetsScenario(), *piwebsim::parseIsoTime(kNow)};
  for (auto _ : state) {
    piwebsim::RouteRequest request;
    request.method = "GET";
    request.origin = "https://127.0.0.1:8443";
    piwebsim::splitTarget(target, &request.path, &request.query);
    piwebsim::Reply reply = piwebsim::dispatchRoute(context, request);
    if (reply.status != 200) state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetItemsProcessed(state.iterations() * items);
}

std::string databaseRoute() {
  const piwebsim::AfModel& model = *assetsScenario().assetServers;
  // The database is addressed by the id the model gave it, so the route is built from the loaded
  // scenario and not written out.
  return "/piwebapi/assetdatabases/" + model.databases.at(0).ids.full;
}

// A page of 1,000 of the whole hierarchy's 100,000 elements, deep in the list.
void BM_ElementSearchPage(benchmark::State& state) {
  // The filter Unit* leaves out the 100 areas, so index 50,000 is halfway through the 100,000
  // units.
  runAssetDispatch(state, databaseRoute() +
                              "/elements?searchFullHierarchy=true&nameFilter=Unit*"
                              "&startIndex=50000&maxCount=1000",
                   1000);
}
BENCHMARK(BM_ElementSearchPage)->Unit(benchmark::kMillisecond);

void BM_ElementByPath(benchmark::State& state) {
  // The path decodes to \\AF\Db\Area42\Unit.0999: server, database, area and unit by the names
  // that assetScenario gives them.
  runAssetDispatch(state, "/piwebapi/elements?path=%5C%5CAF%5CDb%5CArea42%5CUnit.0999", 1);
}
BENCHMARK(BM_ElementByPath)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
