// A fault campaign over every request of the reads of both engines, engine + web bridge +
// simulator: on the PISYSTEM side a point's recorded values, a summary over a tag list, PIPOINT
// and PICOMP over a tag list; on the PIAF side an ELEMENT search, a TSDATA_ATTRIBUTE read and an
// EVENTFRAME_TSDATA read. Each fault of the simulator fires once at each request of the read in
// turn. Every case must end either with the read's rows complete and exact (the client got over
// the fault), or with a failure that carries a message, the rows before it a prefix of the good
// ones, or, for an AF stream request refused with 409 or 502, with the one Bad row that carries
// the server's text in place of that stream's rows; nothing may stay alive after deassign, and
// after a failure a read on a fresh library must be whole. The table of cases and outcomes goes
// to the test's output (--gtest_filter='Reads/Campaign.*' shows it).
//
// One simulator serves all cases of a read: a fault counts every request ("/*") and fires once
// at its planned number; each case fills its block of requests up to a fixed size, so that the
// plan holds whatever a failed read left out.
//
// Also here: the stand-in's connect, stall and low-speed bounds, against peers that never answer
// or answer a byte now and then.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/simulator.h"
#include "tests/common/web_library.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"
#include "zovhost/hosttables.h"

namespace {

const std::string plant = R"({"auth": {"methods": ["Basic"], "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]},
  "now": "2024-03-01T00:00:00Z",
  "dataServers": [{"name": "PISRV01", "points": [
    {"name": "Tank1.Level", "pointType": "Float64", "descriptor": "Tank one",
     "values": [{"time": "2024-01-01T00:00:00Z", "value": 1.5},
                {"time": "2024-01-01T01:00:00Z", "value": 2.5},
                {"time": "2024-01-01T02:00:00Z", "bad": "I/O Timeout"}]},
    {"name": "Tank2.Level", "pointType": "Float64",
     "values": [{"time": "2024-01-01T00:30:00Z", "value": 7}]}]}],
  "assetServers": [{"name": "AFSRV01", "databases": [{"name": "Plant",
    "elements": [{"name": "Area1", "elements": [
      {"name": "Pump1", "attributes": [
        {"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"},
        {"name": "Flow", "point": "\\\\PISRV01\\Tank2.Level"}]},
      {"name": "Pump2"}, {"name": "Pump3"}]}],
    "eventFrames": [{"name": "Batch1", "start": "2024-01-01T00:00:00Z", "end": "2024-01-01T01:30:00Z",
      "attributes": [{"name": "Level", "point": "\\\\PISRV01\\Tank1.Level"}]}]}]}]})";

// The AF library: pages of two items, so that every list of the reads takes more than one.
const std::string afLibname = "database=Plant test_http_maxcount=2";

// The stand-in's stall bound for the campaign, and the slow reply that passes it.
constexpr const char* stallSeconds = "1";
constexpr int slowReplyMs = 2500;
// A trickle of 192 bytes a piece, 960 bytes a second, for 8 pieces (1.4 s, past the stall
// bound of 1 s): slower than 1 KiB in that bound, then the rest at once.
constexpr int trickleMs = 200;

struct FaultCase {
  const char* label;
  std::string json;  // the fault's members but path, after and times
  int http = 0;      // its HTTP status; 0 for the broken replies
};

const std::vector<FaultCase> faults = {
    {"HTTP 401", R"("kind": "error", "status": 401)", 401},
    {"HTTP 403", R"("kind": "error", "status": 403)", 403},
    {"HTTP 404", R"("kind": "error", "status": 404)", 404},
    {"HTTP 409", R"("kind": "error", "status": 409)", 409},
    {"HTTP 429", R"("kind": "error", "status": 429)", 429},
    {"HTTP 500", R"("kind": "error", "status": 500)", 500},
    {"HTTP 502", R"("kind": "error", "status": 502)", 502},
    {"empty body", R"("kind": "empty", "status": 200)"},
    {"non-JSON", R"("kind": "text", "status": 200, "text": "<html>busy</html>")"},
    {"truncated", R"("kind": "truncated")"},
    {"invalid UTF-8", R"("kind": "invalidUtf8", "status": 200)"},
    {"dropped", R"("kind": "drop")"},
    {"slow reply", R"("kind": "slow", "delayMs": )" + std::to_string(slowReplyMs)},
    // Replies of an odd shape: each fails the read with its message, or the list reads on.
    {"endless Next", R"("kind": "endlessNext")"},
    {"long Next", R"("kind": "longNext")"},
    {"Next no text", R"("kind": "numberNext")"},
    {"empty w/ Next", R"("kind": "emptyNextPage")"},
    {"Items no list", R"("kind": "itemsNotList")"},
    {"bare values", R"("kind": "bareValues")"},
    {"no time", R"("kind": "badTimestamp")"},
    {"trickle", R"("kind": "trickle", "bytes": 192, "pieces": 8, "delayMs": )" +
                    std::to_string(trickleMs)},
};

using Rows = std::vector<std::vector<std::string>>;

enum class Side { pi, af };

struct ReadCase {
  const char* label;
  const char* member;
  const char* options;
  std::vector<std::string> columns;
  Rows rows;  // what a read without faults delivers
  Side side = Side::pi;
};

const std::vector<ReadCase> reads = {
    {"recorded", "Tank1.Level", "start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
     {"Tag", "Value", "Status"},
     {{"Tank1.Level", "1.5", "OK"}, {"Tank1.Level", "2.5", "OK"}, {"Tank1.Level", ".", "I/O Timeout"}}},
    {"summary", "PICOMP_SUMMARY",
     "taglist=WORK.ONE start='2024-01-01T00:00:00Z' end='2024-01-01T02:00:00Z'",
     {"Tag", "Count", "Average"},
     {{"Tank1.Level", "2", "2.25"}}},
    {"PIPOINT", "PIPOINT", "tagfilter='Tank*'", {"Tag", "pointtype", "descriptor"},
     {{"Tank1.Level", "Float64", "Tank one"}, {"Tank2.Level", "Float64", ""}}},
    {"taglist", "PICOMP",
     "taglist=WORK.TAGS start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
     {"Tag", "Value", "Status"},
     {{"Tank1.Level", "1.5", "OK"},
      {"Tank1.Level", "2.5", "OK"},
      {"Tank1.Level", ".", "I/O Timeout"},
      {"Tank2.Level", "7", "OK"}}},
    {"ELEMENT", "ELEMENT", "searchby=name name='Pump*'", {"ElementName", "Path", "HasChildren"},
     {{"Pump1", "\\\\AFSRV01\\Plant\\Area1\\Pump1", "0"},
      {"Pump2", "\\\\AFSRV01\\Plant\\Area1\\Pump2", "0"},
      {"Pump3", "\\\\AFSRV01\\Plant\\Area1\\Pump3", "0"}},
     Side::af},
    {"TSDATA_ATTRIBUTE", "TSDATA_ATTRIBUTE",
     "searchby=name name='Pump1' start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
     {"AttributeName", "Value", "Status"},
     {{"Flow", "7", "Good"}, {"Level", "1.5", "Good"}, {"Level", "2.5", "Good"},
      {"Level", "I/O Timeout", "Bad"}},
     Side::af},
    {"EVENTFRAME_TSDATA", "EVENTFRAME_TSDATA",
     "searchby=name name='Batch1' start='2024-01-01T00:00:00Z' end='2024-01-02T00:00:00Z'",
     {"AttributeName", "Value", "Status"},
     {{"Level", "1.5", "Good"}, {"Level", "2.5", "Good"}},
     Side::af},
};

// The text of the simulator's error faults, which a refused stream's Bad row carries.
const std::string faultText = "Simulated failure.";

std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", code);
  return text;
}

// One shard of the campaign: a read and either the HTTP statuses or the broken replies, so that
// the shards run side by side.
struct Shard {
  const ReadCase* read;
  bool broken;  // the faults from "empty body" on
};

std::vector<Shard> shards() {
  std::vector<Shard> out;
  for (const ReadCase& r : reads)
    for (bool broken : {false, true}) out.push_back({&r, broken});
  return out;
}

class Campaign : public ::testing::TestWithParam<Shard> {
 protected:
  void SetUp() override {
    host.setEnv("ZOV_REST_STALL_TIMEOUT", stallSeconds);
    zov::defineTable(host, "WORK", "TAGS", {{"TAG", zov::charType, 32}},
                     {{std::string("Tank1.Level")}, {std::string("Tank2.Level")}});
    zov::defineTable(host, "WORK", "ONE", {{"TAG", zov::charType, 32}},
                     {{std::string("Tank1.Level")}});
    host.setEnv("ZOV_PI_WEB_API", "YES");
    ASSERT_EQ(engine.start(af() ? "zovaeng" : "zovpeng"), 0u);
    enginePools = host.livePools();
  }
  void TearDown() override {
    engine.terminate();
    EXPECT_EQ(host.livePools(), 0u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
  }

  void use(SimulatorProcess& s) {
    sim = &s;
    logged = std::make_unique<LoggedRequests>(s);
    trustSimulator(host, s);
  }
  bool af() const { return GetParam().read->side == Side::af; }
  const char* libref() const { return af() ? "af" : "pi"; }
  // The steps of a case, on the simulator in use.
  uint32_t assign() {
    if (!af()) return assignWebLibrary(engine, *sim);
    std::string shown;
    return engine.assign("af", "AFSRV01",
                         "host='127.0.0.1' port=" + std::to_string(sim->port()) + " " + afLibname +
                             " domain=PIDOM user=piuser password='s3cret-Pw!'",
                         &shown);
  }
  uint32_t deassign() { return engine.deassign(libref()); }
  WebRead read(const ReadCase& c) { return readLibraryTable(engine, libref(), c.member, c.options, c.columns); }
  size_t requests() { return logged->count(); }
  // Requests that only fill a case's block; the simulator logs (and counts) them like any other.
  void fill(size_t upTo) {
    httplib::SSLClient client("127.0.0.1", sim->port());
    client.set_ca_cert_path(sim->caFile().c_str());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    for (size_t n = requests(); n < upTo; ++n) client.Get("/piwebapi/system");
  }
  // What is alive beyond the engine after a deassign.
  std::string leftAlive() {
    std::string left;
    if (host.liveKernelPools()) left += " kernel pools " + std::to_string(host.liveKernelPools());
    if (host.liveExtensions() > 2) left += " extensions " + std::to_string(host.liveExtensions());
    if (host.livePools() != enginePools) left += " pools " + std::to_string(host.livePools());
    if (zov::liveHostTables(host)) left += " host tables";
    return left;
  }
  // The error lines the host logged since the last clearRecordings, as one line.
  std::string errors() const {
    std::string text;
    for (const zov::LogLine& line : host.logLines())
      if (line.kind == 1 && !line.text.empty()) text += (text.empty() ? "" : " | ") + line.text;
    for (char& ch : text)
      if (ch == '\r' || ch == '\n') ch = ' ';
    return text;
  }

  zov::Host host;
  zov::EngineDriver engine{host};
  SimulatorProcess* sim = nullptr;
  std::unique_ptr<LoggedRequests> logged;  // of sim
  size_t enginePools = 0;
};

bool isPrefix(const Rows& part, const Rows& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The good rows with those of one attribute (a run of rows of one first column) replaced by the
// one Bad row of a refused stream: its Value the server's text.
bool isOneStreamRefused(const Rows& got, const Rows& good) {
  for (size_t from = 0; from < good.size();) {
    size_t to = from;
    while (to < good.size() && good[to][0] == good[from][0]) ++to;
    Rows expected(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(from));
    expected.push_back({good[from][0], faultText, "Bad"});
    expected.insert(expected.end(), good.begin() + static_cast<std::ptrdiff_t>(to), good.end());
    if (got == expected) return true;
    from = to;
  }
  return false;
}

TEST_P(Campaign, EveryFaultAtEveryRequest) {
  const ReadCase& c = *GetParam().read;
  const size_t firstBroken = 7;  // faults[firstBroken] is the empty body
  const size_t from = GetParam().broken ? firstBroken : 0;
  const size_t to = GetParam().broken ? faults.size() : firstBroken;

  // A clean run measures the read: requests of the assignment and of the read.
  size_t assignRequests = 0, readRequests = 0;
  std::string requestList;  // what each request of the read asks, for the table
  {
    SimulatorProcess clean({.scenario = plant});
    use(clean);
    ASSERT_EQ(assign(), 0u);
    assignRequests = requests();
    WebRead good = read(c);
    ASSERT_EQ(good.rc, 0u) << errors();
    ASSERT_EQ(good.rows, c.rows);
    readRequests = requests() - assignRequests;
    const std::vector<piwebsim::LoggedRequest> log = clean.requestLog();
    for (size_t k = assignRequests; k < assignRequests + readRequests && k < log.size(); ++k) {
      const piwebsim::LoggedRequest& q = log[k];
      requestList += "  request " + std::to_string(k - assignRequests + 1) + ": " + q.route +
                     (q.objects.empty() ? "" : "  " + q.objects[0]) + "\n";
    }
    ASSERT_EQ(deassign(), 0u);
    ASSERT_GT(readRequests, 0u);
  }
  // A block: the faulted read with room for a retry, then a fresh assignment and read.
  const size_t block = 2 * (assignRequests + readRequests) + 4;
  struct Planned {
    const FaultCase* fault;
    size_t request;  // 0-based, within the read
  };
  std::vector<Planned> plan;
  std::string list;
  for (size_t i = from; i < to; ++i)
    for (size_t k = 0; k < readRequests; ++k) {
      const FaultCase& f = faults[i];
      size_t after = plan.size() * block + assignRequests + k;
      list += std::string(list.empty() ? "" : ",") + R"({"path": "/*", "after": )" +
              std::to_string(after) + R"(, "times": 1, )" + f.json + "}";
      plan.push_back({&f, k});
    }
  std::string scenario = plant;
  scenario.insert(scenario.rfind('}'), R"(, "faults": [)" + list + "]");
  SimulatorProcess faulty({.scenario = scenario});
  use(faulty);

  std::ostringstream table;
  table << "\nfault campaign, " << c.label << (GetParam().broken ? ", broken replies" : ", HTTP statuses") << " (" << readRequests << " requests, "
        << plan.size() << " cases)\n" << requestList;
  int recovered = 0, failed = 0, badRow = 0;
  for (size_t j = 0; j < plan.size(); ++j) {
    const Planned& p = plan[j];
    std::string name = std::string(p.fault->label) + " at request " + std::to_string(p.request + 1);
    SCOPED_TRACE(name);
    ASSERT_EQ(requests(), j * block) << "the plan lost its count";
    ASSERT_EQ(assign(), 0u) << errors();
    host.clearRecordings();  // the assignment's authentication probe logs a 401 of its own
    size_t firedBefore = logged->faultsFired();
    WebRead r = read(c);
    requests();
    EXPECT_EQ(logged->faultsFired(), firedBefore + 1) << "the fault never came";
    std::string outcome;
    const bool refusal = p.fault->http == 409 || p.fault->http == 502;
    if (r.rc == 0 && r.rows != c.rows && af() && refusal && isOneStreamRefused(r.rows, c.rows)) {
      outcome = "one Bad row with the server's text, other rows whole";
      ++badRow;
    } else if (r.rc == 0) {
      EXPECT_EQ(r.rows, c.rows) << "a read that ends as good must be whole";
      outcome = r.rows == c.rows ? "recovered, rows whole" : "ENDED AS GOOD, NOT WHOLE";
      ++recovered;
    } else {
      std::string message = errors();
      EXPECT_FALSE(message.empty()) << "a failure without a message";
      EXPECT_TRUE(isPrefix(r.rows, c.rows)) << "rows before the failure must be good ones";
      // A leading journal line only names the request; the table shows the reason after it.
      const std::string journalLine = "temp journal: ";
      size_t from = 0;
      if (message.rfind(journalLine, 0) == 0 && message.find(" | ") != std::string::npos)
        from = message.find(" | ") + 3;
      outcome = std::string(r.failedIn) + " " + hex(r.rc) + " after " +
                std::to_string(r.rows.size()) + " rows: " + message.substr(from, 100);
      ++failed;
    }
    EXPECT_EQ(deassign(), 0u);
    std::string left = leftAlive();
    EXPECT_EQ(left, "") << "alive after deassign";

    // After a failure a fresh library must read whole; a recovered read has just shown that.
    ASSERT_LE(requests(), j * block + block / 2) << "the faulted read asked more than planned";
    bool freshWhole = true;
    if (r.rc != 0) {
      fill(j * block + block / 2);
      ASSERT_EQ(assign(), 0u) << errors();
      host.clearRecordings();
      WebRead again = read(c);
      EXPECT_EQ(again.rc, 0u) << errors();
      EXPECT_EQ(again.rows, c.rows) << "a fresh library reads whole";
      freshWhole = again.rc == 0 && again.rows == c.rows;
      EXPECT_EQ(deassign(), 0u);
      EXPECT_EQ(leftAlive(), "");
    }
    ASSERT_LE(requests(), (j + 1) * block);
    fill((j + 1) * block);

    char line[64];
    std::snprintf(line, sizeof line, "  %-14s %3zu  ", p.fault->label, p.request + 1);
    table << line << outcome << (left.empty() ? "" : "; LEFT:" + left)
          << (freshWhole ? "" : "; FRESH READ BROKEN") << "\n";
  }
  table << "  " << recovered << " recovered, " << failed << " failed with a message";
  if (af()) table << ", " << badRow << " one Bad row";
  table << "\n";
  std::printf("%s", table.str().c_str());
  RecordProperty("cases", static_cast<int>(plan.size()));
  EXPECT_EQ(faulty.stop(), 0) << faulty.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(Reads, Campaign, ::testing::ValuesIn(shards()), [](const auto& info) {
  return std::string(info.param.read->label) + (info.param.broken ? "_broken" : "_status");
});

// A peer that takes connections and never says a word: the TLS handshake never ends.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An HTTPS peer whose every reply trickles: a blank every 100 ms of a body that would take days,
// each connection given up after 4 s so that a client without a speed bound still ends.
class TricklePeer {
 public:
  TricklePeer() : server_(certs_.certFile().c_str(), certs_.keyFile().c_str()) {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& reply) {
      const auto began = std::chrono::steady_clock::now();
      reply.set_content_provider(
          size_t{1} << 30, "application/json", [began](size_t, size_t, httplib::DataSink& sink) {
            if (std::chrono::steady_clock::now() - began > std::chrono::seconds(4)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(" ", 1);
          });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TricklePeer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string caFile() const { return certs_.caFile(); }

 private:
  TestCertificates certs_;
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

bool anyLogLine(const zov::Host& host, const std::string& part) {
  return std::any_of(host.logLines().begin(), host.logLines().end(),
                     [&](const zov::LogLine& l) { return l.text.find(part) != std::string::npos; });
}

// The stand-in's bounds, set through the environment: a silent peer fails the assignment at the
// connect bound, a reply that stalls past the stall bound fails it too, and so does one that
// trickles slower than the low-speed rate over that window; each says why.
TEST(RestTimeouts, DeadAndStalledServersEndTheRequest) {
  zov::Host host;
  zov::EngineDriver pi{host};
  SilentPeer silent;
  SimulatorProcess slow({.scenario = R"({"dataServers": [{"name": "PISRV01"}], "faults": [
      {"path": "/*", "kind": "slow", "delayMs": 3000}]})"});
  TricklePeer trickle;
  ASSERT_EQ(startWebEngine(host, pi), 0u);
  struct Case {
    const char* label;
    int port;
    std::string trust;    // the peer's CA
    const char* connect;  // ZOV_REST_CONNECT_TIMEOUT
    const char* stall;    // ZOV_REST_STALL_TIMEOUT
    const char* detail;   // in the logged reason
  };
  for (const Case& c :
       {Case{"silent peer", silent.port(), slow.caFile(), "0.5", "60", "(SSL connection timeout)"},
        Case{"stalled reply", slow.port(), slow.caFile(), "30", "1", "nothing received or sent"},
        Case{"trickled reply", trickle.port(), trickle.caFile(), "30", "1",
             "fewer than 1024 bytes a second received or sent for 1 s"}}) {
    SCOPED_TRACE(c.label);
    host.clearRecordings();
    host.setEnv("SSL_CERT_FILE", c.trust);
    host.setEnv("CURL_CA_BUNDLE", c.trust);
    host.setEnv("ZOV_REST_CONNECT_TIMEOUT", c.connect);
    host.setEnv("ZOV_REST_STALL_TIMEOUT", c.stall);
    std::string shown;
    EXPECT_NE(pi.assign("pi", "PISRV01", "host='127.0.0.1' port=" + std::to_string(c.port), &shown),
              0u);
    EXPECT_TRUE(anyLogLine(host, "did not answer in time")) << "a reason the user can act on";
    EXPECT_TRUE(anyLogLine(host, c.detail));
    EXPECT_EQ(host.liveKernelPools(), 0u);
  }
  pi.terminate();
  EXPECT_EQ(host.livePools(), 0u);
}

}  // namespace
