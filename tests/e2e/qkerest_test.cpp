// qkerest over real HTTPS on loopback, called the way the REST library calls it: against the
// PI Web API simulator (auth policies, headers, chunked replies, dropped connections, the
// request log) and, where the simulator has no such behaviour, a small in-process peer
// (exact Authorization bytes, redirects, a reply cut mid-body, connection reuse, a certificate
// for another name). Every peer listens on 127.0.0.1 and goes with its test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/extensions.h"
#include "piwebsim/compression.h"
#include "piwebsim/text.h"
#include "tests/common/host_fixture.h"
#include "tests/common/simulator.h"

namespace {

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The caller's side of the body protocol, as the REST library keeps it.
struct Sink {
  std::string body;
  std::vector<std::string> events;  // "data:N" per piece, "restart" per (NULL, 0)
  static uint32_t call(void* context, const void* data, uint64_t count) {
    auto* s = static_cast<Sink*>(context);
    if (!data && count == 0) {
      s->events.push_back("restart");
      s->body.clear();
      return 0;
    }
    s->events.push_back("data");
    s->body.append(static_cast<const char*>(data), count);
    return 0;
  }
};

struct Source {
  std::string body;
  size_t piece = 7;  // at most this many bytes a call
  size_t position = 0;
  int passes = 0;
  static uint32_t call(void* context, void* buffer, uint64_t* count) {
    auto* s = static_cast<Source*>(context);
    size_t n = std::min<size_t>({s->body.size() - s->position, *count, s->piece});
    std::memcpy(buffer, s->body.data() + s->position, n);
    s->position += n;
    *count = n;
    if (s->position < s->body.size()) return 0;
    ++s->passes;
    s->position = 0;
    return restEndOfBody;
  }
};

struct Answer {
  uint32_t rc = 0;         // QKERESTSubmitRequest
  uint32_t status = 0;     // lastHttpStatus
  uint32_t statusRc = 0;   // lastHttpStatus's answer
  Sink sink;
};

const std::string user = "PIDOM\\piuser";
const std::string password = "s3cret-Pw!";

class QkerestTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    rest = static_cast<QkerestExtension*>(objCall<kernelLoadExtension>(kernel, qkerestName, 7, nullptr));
    ASSERT_NE(rest, nullptr);
    instance = newInstance();
    const uint8_t zeroed[40] = {};
    journal = objCall<kernelCreateJournal>(kernel, zeroed, 0, "temp journal");
    host.setEnv("ZOV_QKEREST_TRACE", "YES");
    host.setTrace(true, true);
  }
  void TearDown() override {
    for (RestInstance* i : instances) objCall<restInstanceDestroy>(i);
    objCall<qkerestDestroy>(rest);
    objCall<journalDestroy>(journal);
    EXPECT_EQ(host.liveExtensions(), 0u);
    EXPECT_TRUE(host.violations().empty());
  }

  RestInstance* newInstance() {
    RestInstance* i = tableCall<qkerestNewInstance>(rest, static_cast<HostJournal*>(nullptr));
    EXPECT_NE(i, nullptr);
    instances.push_back(i);
    return i;
  }
  void trust(const std::string& caFile) { host.setEnv("SSL_CERT_FILE", caFile); }
  void addHeader(RestInstance* i, const std::string& header) {
    std::u16string text = wide(header);
    ASSERT_EQ(tableCall<qkerestAddHeader>(i, text.c_str()), 0u) << header;
  }

  Answer send(RestInstance* i, const std::string& url, uint32_t auth, Source* body = nullptr,
              const std::u16string& u = wide(user), const std::u16string& p = wide(password)) {
    std::u16string url16 = wide(url);
    Answer a;
    RestRequest r{};
    r.method = body ? restMethodPost : restMethodGet;
    r.authMode = auth;
    if (auth == restAuthBasic) {
      r.user = u.data();
      r.userLength = u.size();
      r.password = p.data();
      r.passwordLength = p.size();
    }
    r.url = url16.c_str();
    if (body) {
      r.hasBody = 1;
      r.bodyBytes = body->body.size();
      r.source = &Source::call;
      r.sourceContext = body;
    }
    r.textEncoding = encodingUtf16;
    r.sink = &Sink::call;
    r.sinkContext = &a.sink;
    r.failureText = body ? u"ZOVPINET(restAPIPost): POST request failed"
                         : u"ZOVPINET(restAPIGet): GET request failed";
    r.journal = journal;
    a.rc = tableCall<qkerestSubmitRequest>(i, &r);
    a.statusRc = tableCall<qkerestLastHttpStatus>(i, &a.status);
    return a;
  }
  Answer get(const std::string& url, uint32_t auth = restAuthNone) { return send(instance, url, auth); }

  uint32_t journalStatus() {
    uint32_t reported = 0;
    objCall<journalLastStatus>(journal, &reported);
    return reported;
  }

  // Every line the host recorded: none may carry a credential.
  void expectNoCredentialIn(const std::vector<std::string>& extra = {}) {
    std::string pair = user + ":" + password;
    std::string encoded = piwebsim::base64Encode(pair);
    std::vector<std::string> lines = host.traceLines();
    for (const auto& l : host.logLines()) lines.push_back(l.text);
    lines.insert(lines.end(), extra.begin(), extra.end());
    EXPECT_FALSE(host.traceLines().empty()) << "the extension traced nothing to look at";
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find(password), std::string::npos) << line;
      EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
  }

  // Simulators outlive TearDown, so that the instances' kept-alive connections are closed
  // before a simulator stops (it would wait for them).
  SimulatorProcess& simulator(SimulatorProcess::Options options = {}) {
    sims.push_back(std::make_unique<SimulatorProcess>(std::move(options)));
    return *sims.back();
  }

  std::vector<std::unique_ptr<SimulatorProcess>> sims;
  QkerestExtension* rest = nullptr;
  RestInstance* instance = nullptr;
  std::vector<RestInstance*> instances;
  HostJournal* journal = nullptr;
};

// ---- against the simulator ----

std::string basicScenario(const std::string& methods, const std::string& faults = "[]") {
  return R"({"auth": {"methods": )" + methods +
         R"(, "users": [{"name": "PIDOM\\piuser", "password": "s3cret-Pw!"}]}, "faults": )" +
         faults + "}";
}

const std::string batchBody =
    R"({"1": {"Method": "GET", "Resource": "https://127.0.0.1/piwebapi/dataservers"}})";

TEST_F(QkerestTest, AuthPoliciesOnGetAndPost) {
  struct Case {
    const char* what;
    std::string methods;
    uint32_t auth;
    std::u16string password;
    uint32_t get, post;      // HTTP statuses
    const char* scheme;      // Authorization scheme the simulator saw last
  };
  const Case cases[] = {
      {"anonymous", R"(["Anonymous"])", restAuthNone, u"", 200, 207, ""},
      {"none where Basic is required", R"(["Basic"])", restAuthNone, u"", 401, 401, ""},
      {"Basic", R"(["Basic"])", restAuthBasic, wide(password), 200, 207, "Basic"},
      {"Basic, wrong password", R"(["Basic"])", restAuthBasic, u"s3cret-pw!", 401, 401, "Basic"},
      {"Negotiate is refused", R"(["Negotiate"])", restAuthKerberos, u"", 401, 401, ""},
  };
  for (const Case& c : cases) {
    SimulatorProcess& sim = simulator({.scenario = basicScenario(c.methods)});
    trust(sim.caFile());
    RestInstance* i = newInstance();
    Answer g = send(i, sim.baseUrl() + "/piwebapi", c.auth, nullptr, wide(user), c.password);
    EXPECT_EQ(g.rc, 0u) << c.what;
    EXPECT_EQ(g.statusRc, 0u) << c.what;
    EXPECT_EQ(g.status, c.get) << c.what;
    Source body{batchBody};
    Answer p = send(i, sim.baseUrl() + "/piwebapi/batch", c.auth, &body, wide(user), c.password);
    EXPECT_EQ(p.rc, 0u) << c.what;
    EXPECT_EQ(p.status, c.post) << c.what;
    auto log = sim.requestLog();
    ASSERT_FALSE(log.empty()) << c.what;
    const piwebsim::LoggedRequest& last = log.back();
    EXPECT_EQ(last.method, "POST") << c.what;
    EXPECT_EQ(last.body, batchBody) << c.what << ": the body read through the source in pieces";
    EXPECT_EQ(last.authScheme, c.scheme) << c.what;
    if (c.auth == restAuthBasic) {
      EXPECT_EQ(last.authUser, user) << c.what << ": DOMAIN\\user as given";
    }
    if (c.get == 200) {
      EXPECT_NE(g.sink.body.find("\"Links\""), std::string::npos) << c.what;
    }
    std::vector<std::string> logLines;
    for (const auto& r : log) logLines.push_back(piwebsim::formatLogLine(r));
    logLines.push_back(sim.errorOutput());
    expectNoCredentialIn(logLines);
  }
}

TEST_F(QkerestTest, HeadersAreReplacedAndKeptForLaterRequests) {
  SimulatorProcess& sim = simulator();
  trust(sim.caFile());
  addHeader(instance, "Content-Type:application/json;  charset=utf-8");
  addHeader(instance, "X-Requested-With:first");
  addHeader(instance, "x-requested-with:message/http");
  addHeader(instance, "Content-Type:application/json;  charset=utf-8");
  EXPECT_EQ(get(sim.baseUrl() + "/piwebapi").status, 200u);
  Source body{batchBody};
  EXPECT_EQ(send(instance, sim.baseUrl() + "/piwebapi/batch", restAuthNone, &body).status, 207u);
  auto log = sim.requestLog();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& r : log) {
    EXPECT_EQ(r.headerCount("X-Requested-With"), 1u) << r.method;
    EXPECT_EQ(r.header("X-Requested-With"), "message/http") << r.method;
    EXPECT_EQ(r.headerCount("Content-Type"), 1u) << r.method;
    EXPECT_EQ(r.header("Content-Type"), "application/json;  charset=utf-8") << r.method;
  }
}

TEST_F(QkerestTest, LargeChunkedReplyIsReassembled) {
  SimulatorProcess& sim = simulator({.scenario = R"({"faults": [{"method": "GET", "path": "/piwebapi/dataservers",
                                       "kind": "chunked", "bytes": 3145728}]})"});
  trust(sim.caFile());
  Answer a = get(sim.baseUrl() + "/piwebapi/dataservers");
  EXPECT_EQ(a.rc, 0u);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.sink.body.size(), 3145728u);
  EXPECT_GT(a.sink.events.size(), 10u) << "in many pieces";
  rapidjson::Document reply;
  ASSERT_FALSE(reply.Parse(a.sink.body.c_str()).HasParseError()) << a.sink.body.substr(0, 200);
  EXPECT_TRUE(reply.HasMember("Items"));
}

// Decoding is the extension's: the sink sees the JSON, whole, also when it came in chunks.
TEST_F(QkerestTest, CompressedRepliesReachTheSinkDecoded) {
  SimulatorProcess& sim = simulator({.scenario = R"({"compression": {"enabled": true},
      "faults": [{"path": "/piwebapi", "kind": "chunked", "bytes": 3145728}]})"});
  trust(sim.caFile());
  Answer servers = get(sim.baseUrl() + "/piwebapi/dataservers");
  Source body{batchBody};
  Answer batch = send(instance, sim.baseUrl() + "/piwebapi/batch", restAuthNone, &body);
  Answer chunked = get(sim.baseUrl() + "/piwebapi");
  for (const Answer* a : {&servers, &batch, &chunked}) {
    EXPECT_EQ(a->rc, 0u);
    rapidjson::Document reply;
    EXPECT_FALSE(reply.Parse(a->sink.body.c_str()).HasParseError()) << a->sink.body.substr(0, 200);
  }
  EXPECT_EQ(servers.status, 200u);
  EXPECT_NE(servers.sink.body.find("\"Items\""), std::string::npos);
  EXPECT_EQ(batch.status, 207u);
  EXPECT_NE(batch.sink.body.find("\"1\""), std::string::npos);
  EXPECT_EQ(chunked.status, 200u);
  EXPECT_EQ(chunked.sink.body.size(), 3145728u) << "the padded reply, decoded";
  auto log = sim.requestLog();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& r : log) {
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate") << r.method << " " << r.path;
    EXPECT_EQ(r.encoding, "gzip") << r.method << " " << r.path;
  }
}

TEST_F(QkerestTest, DroppedConnections) {
  SimulatorProcess& sim = simulator({.scenario = R"({"faults": [{"path": "/piwebapi", "kind": "drop", "times": 1},
                                       {"path": "/piwebapi/assetservers", "kind": "drop"}]})"});
  trust(sim.caFile());
  EXPECT_EQ(get(sim.baseUrl() + "/piwebapi/dataservers").status, 200u);
  Answer once = get(sim.baseUrl() + "/piwebapi");  // on the kept-alive connection
  EXPECT_EQ(once.rc, 0u);
  EXPECT_EQ(once.status, 200u) << "a kept-alive connection that goes is replaced";
  EXPECT_NE(once.sink.body.find("\"Links\""), std::string::npos);

  Answer always = get(sim.baseUrl() + "/piwebapi/assetservers", restAuthBasic);
  EXPECT_EQ(always.rc, restStatusLost);
  EXPECT_EQ(always.statusRc, restStatusNoAnswer);
  EXPECT_TRUE(always.sink.body.empty());
  EXPECT_EQ(journalStatus(), restStatusLost);
  size_t sends = 0;
  for (const auto& r : sim.requestLog()) sends += r.path == "/piwebapi/assetservers";
  EXPECT_GE(sends, 1u);
  EXPECT_LE(sends, 2u) << "no endless resending";

  Source body{batchBody};
  SimulatorProcess& dropAll = simulator({.scenario = R"({"faults": [{"path": "/piwebapi/batch", "kind": "drop"}]})"});
  trust(dropAll.caFile());
  EXPECT_EQ(send(instance, dropAll.baseUrl() + "/piwebapi/batch", restAuthNone, &body).rc, restStatusLost);
  EXPECT_EQ(dropAll.requestLog().size(), 1u) << "a POST on a new connection is sent once";
  expectNoCredentialIn({sim.errorOutput()});
}

TEST_F(QkerestTest, CertificateOfAnotherCaIsRefused) {
  SimulatorProcess& sim = simulator();
  TestCertificates other;
  trust(other.caFile());
  Answer a = get(sim.baseUrl() + "/piwebapi", restAuthBasic);
  EXPECT_EQ(a.rc, restStatusTls);
  EXPECT_EQ(a.statusRc, restStatusNoAnswer);
  EXPECT_TRUE(a.sink.body.empty());
  EXPECT_EQ(journalStatus(), restStatusTls);
  EXPECT_TRUE(sim.requestLog().empty()) << "no request went out";
  host.unsetEnv("SSL_CERT_FILE");
  host.setEnv("CURL_CA_BUNDLE", sim.caFile());
  EXPECT_EQ(get(sim.baseUrl() + "/piwebapi").status, 200u) << "the other variable names a store too";
  expectNoCredentialIn();
}

TEST_F(QkerestTest, ClosedPortAnswersNoHttpStatus) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(s);  // bound once, now nobody listens there
  Answer a = get("https://127.0.0.1:" + std::to_string(port) + "/piwebapi", restAuthBasic);
  EXPECT_EQ(a.rc, restStatusConnect);
  EXPECT_EQ(a.statusRc, restStatusNoAnswer);
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(journalStatus(), restStatusConnect);
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_NE(host.logLines().back().text.find("ZOVPINET(restAPIGet): GET request failed"),
            std::string::npos);
  expectNoCredentialIn();
}

// ---- against an in-process peer ----

class Peer {
 public:
  Peer(const std::string& cert, const std::string& key) : http(cert.c_str(), key.c_str()) {
    http.set_keep_alive_timeout(1);  // its workers wait that long for a kept-alive client
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    for (int n = 0; n < 5000 && !http.is_running(); ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Peer() {
    http.stop();
    thread.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
  httplib::SSLServer http;
  int port = 0;
  std::thread thread;
};

class QkerestPeerTest : public QkerestTest {
 protected:
  void SetUp() override {
    QkerestTest::SetUp();
    trust(certs.caFile());
  }
  // Peers go after TearDown has closed the instances' connections.
  Peer& peer(const std::string& cert = {}, const std::string& key = {}) {
    peers.push_back(std::make_unique<Peer>(cert.empty() ? certs.certFile() : cert,
                                           key.empty() ? certs.keyFile() : key));
    return *peers.back();
  }
  TestCertificates certs;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(QkerestPeerTest, BasicHeaderIsExactAndOnlyForBasic) {
  Peer& server = peer();
  std::vector<std::string> seen;
  server.http.Get("/whoami", [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "-");
    res.set_content("{}", "application/json");
  });
  const std::u16string umlaut = u"p\u00e4ss:w\u00f6rd";  // UTF-8 on the wire; a colon inside
  EXPECT_EQ(send(instance, server.origin() + "/whoami", restAuthBasic, nullptr, u"DOMAIN\\user", umlaut).status, 200u);
  EXPECT_EQ(send(instance, server.origin() + "/whoami", restAuthBasic, nullptr, u"", u"").status, 200u);
  EXPECT_EQ(get(server.origin() + "/whoami", restAuthNone).status, 200u);
  EXPECT_EQ(get(server.origin() + "/whoami", restAuthKerberos).status, 200u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "Basic " + piwebsim::base64Encode("DOMAIN\\user:p\xC3\xA4ss:w\xC3\xB6rd"));
  EXPECT_EQ(seen[1], "Basic " + piwebsim::base64Encode(":"));
  EXPECT_EQ(seen[2], "-") << "no credentials left over from the earlier request";
  EXPECT_EQ(seen[3], "-") << "Negotiate waits for the server's challenge";
}

TEST_F(QkerestPeerTest, ReplyCutMidBodyIsFetchedAgainFromItsStart) {
  Peer& server = peer();
  std::atomic<int> calls{0};
  const std::string full = R"({"Items": [1, 2, 3]})";
  server.http.Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      // (a type the peer does not compress, so that the piece goes out at once)
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        sink.write("{\"Items\": [1,", 13);
        return false;  // the connection goes, mid-body
      });
      return;
    }
    res.set_content(full, "application/json");
  });
  Answer a = get(server.origin() + "/flaky");
  EXPECT_EQ(a.rc, 0u);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.sink.body, full) << "the partial body was discarded";
  EXPECT_EQ(a.sink.events, (std::vector<std::string>{"data", "restart", "data"}));
  EXPECT_EQ(calls.load(), 2);
}

// Bodies in a coding the peer names itself; a body that does not decode fails the request,
// and the sink is told to drop what was decoded before the fault.
TEST_F(QkerestPeerTest, CompressedBodiesAreDecodedOrTheRequestFails) {
  std::string json = R"({"Items": [)";
  for (int i = 0; i < 3000; ++i) json += R"({"Value": )" + std::to_string(i) + "},";
  json += "{}]}";
  const std::string gzip = piwebsim::compressBody(json, piwebsim::ContentCoding::Gzip);
  std::string damaged = gzip;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = '\x55';
  struct Case {
    const char* label;
    const char* coding;  // Content-Encoding sent
    std::string body;
    bool decodes;
  };
  const Case cases[] = {
      {"gzip", "gzip", gzip, true},
      {"deflate", "deflate", piwebsim::compressBody(json, piwebsim::ContentCoding::Deflate), true},
      {"not gzip at all", "gzip", "{\"Items\": []} but not compressed", false},
      {"gzip damaged half-way", "gzip", damaged, false},
  };
  Peer& server = peer();
  std::vector<std::string> offered;
  const Case* current = nullptr;
  server.http.Get("/coded", [&](const httplib::Request& req, httplib::Response& res) {
    offered.push_back(req.get_header_value("Accept-Encoding"));
    res.set_header("Content-Encoding", current->coding);
    // (a type the peer does not compress itself)
    res.set_content(current->body, "application/octet-stream");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    current = &c;
    Answer a = get(server.origin() + "/coded");
    if (c.decodes) {
      EXPECT_EQ(a.rc, 0u);
      EXPECT_EQ(a.status, 200u);
      EXPECT_EQ(a.sink.body, json);
      continue;
    }
    EXPECT_EQ(a.rc, restStatusTransport);
    EXPECT_EQ(a.statusRc, restStatusNoAnswer);
    EXPECT_TRUE(a.sink.body.empty()) << "no part of a body that did not decode";
    EXPECT_EQ(journalStatus(), restStatusTransport);
    ASSERT_FALSE(host.logLines().empty());
    const std::string& line = host.logLines().back().text;
    EXPECT_NE(line.find("ZOVPINET(restAPIGet): GET request failed"), std::string::npos) << line;
    EXPECT_NE(line.find("the compressed reply could not be decoded"), std::string::npos) << line;
  }
  EXPECT_EQ(offered, std::vector<std::string>(std::size(cases), "gzip, deflate"));
}

TEST_F(QkerestPeerTest, RedirectsOnlyWithinTheOrigin) {
  Peer& server = peer();
  std::vector<std::string> seen;
  auto final = [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back(req.method + " " + req.path + " " + req.body + " " +
                   (req.has_header("Authorization") ? "auth" : "no-auth"));
    res.set_content(R"({"final": true})", "application/json");
  };
  server.http.Get("/final", final);
  server.http.Post("/final", final);
  auto moved = [&](int status, std::string location) {
    return [&seen, status, location](const httplib::Request& req, httplib::Response& res) {
      seen.push_back(req.method + " " + req.path);
      res.status = status;
      res.set_header("Location", location);
      res.set_content("moved", "text/plain");
    };
  };
  server.http.Get("/moved", moved(307, "/final"));
  server.http.Post("/moved", moved(307, "/final"));
  server.http.Post("/seeother", moved(303, "/final"));
  server.http.Get("/elsewhere", moved(302, "https://localhost:" + std::to_string(server.port) + "/final"));

  Answer a = send(instance, server.origin() + "/moved", restAuthBasic);
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.sink.body, R"({"final": true})");
  EXPECT_EQ(a.sink.events, (std::vector<std::string>{"data", "restart", "data"}));
  Source body{batchBody};
  EXPECT_EQ(send(instance, server.origin() + "/moved", restAuthNone, &body).status, 200u);
  EXPECT_EQ(send(instance, server.origin() + "/seeother", restAuthNone, &body).status, 303u)
      << "a POST is not turned into a GET";
  Answer away = send(instance, server.origin() + "/elsewhere", restAuthBasic);
  EXPECT_EQ(away.rc, 0u);
  EXPECT_EQ(away.status, 302u) << "another origin: the redirect is the answer";
  EXPECT_EQ(journalStatus(), restStatusRedirect);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /moved", "GET /final  auth", "POST /moved",
                                            "POST /final " + batchBody + " no-auth",
                                            "POST /seeother", "GET /elsewhere"}));
  expectNoCredentialIn();
}

TEST_F(QkerestPeerTest, OneKeptAliveConnectionPerInstance) {
  Peer& server = peer();
  std::vector<int> ports;
  server.http.Get("/ping", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_content("{}", "application/json");
  });
  RestInstance* second = newInstance();
  for (int n = 0; n < 3; ++n) EXPECT_EQ(get(server.origin() + "/ping").status, 200u);
  EXPECT_EQ(send(second, server.origin() + "/ping", restAuthNone).status, 200u);
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
  EXPECT_NE(ports[3], ports[0]) << "instances share no connection";
}

// The peer ends a kept-alive connection right after a reply, as its idle timeout does (close
// alert, then end of stream) but without saying so in the reply: the client finds out only
// when it comes back. Every GET is still answered, however often that happens on one instance;
// a POST that the peer read and then dropped is not sent a second time.
TEST_F(QkerestPeerTest, ConnectionsThePeerClosedWhileIdle) {
  Peer& server = peer();
  std::atomic<int> gets{0}, posts{0}, drops{0}, closed{0};
  const std::string reply = R"({"Items": []})";
  auto closeAfterReply = [&](const httplib::Request& req, httplib::Response& res) {
    SSL* ssl = const_cast<SSL*>(req.ssl);  // the peer's own connection
    res.set_content_provider(
        reply.size(), "application/json",
        [&](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(reply.data() + offset, length);
        },
        [&closed, ssl](bool) {  // the reply is out
          SSL_shutdown(ssl);
          ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
          ++closed;
        });
  };
  // The next request leaves only once the peer has closed: it meets a closed connection.
  auto afterClose = [&](int count) {
    for (int n = 0; n < 5000 && closed.load() < count; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(closed.load(), count);
  };
  server.http.Get("/closing", [&](const httplib::Request& req, httplib::Response& res) {
    ++gets;
    closeAfterReply(req, res);
  });
  server.http.Post("/closing", [&](const httplib::Request& req, httplib::Response& res) {
    ++posts;
    closeAfterReply(req, res);
  });
  server.http.Get("/ping", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json");
  });
  server.http.Post("/drop", [&](const httplib::Request& req, httplib::Response& res) {
    ++drops;
    ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);  // read, then gone without a reply
    res.status = 500;
  });

  // More often than curl's own budget for dead connections lasts on one handle.
  for (int n = 1; n <= 8; ++n) {
    Answer a = get(server.origin() + "/closing");
    EXPECT_EQ(a.rc, 0u) << "GET " << n;
    EXPECT_EQ(a.status, 200u) << "GET " << n;
    EXPECT_EQ(a.sink.body, reply) << "GET " << n;
    afterClose(n);
  }
  EXPECT_EQ(gets.load(), 8);

  Source body{batchBody};
  Answer p = send(instance, server.origin() + "/closing", restAuthNone, &body);
  EXPECT_EQ(p.rc, 0u);
  EXPECT_EQ(p.status, 200u) << "a POST goes out on a fresh connection, not the closed one";
  EXPECT_EQ(posts.load(), 1);
  afterClose(9);

  EXPECT_EQ(get(server.origin() + "/ping").status, 200u);  // a connection that stays
  Answer d = send(instance, server.origin() + "/drop", restAuthNone, &body);
  EXPECT_EQ(d.rc, restStatusLost);
  EXPECT_EQ(drops.load(), 1) << "a POST that reached the peer is not sent again";
  EXPECT_EQ(get(server.origin() + "/ping").status, 200u);
}

TEST_F(QkerestPeerTest, CertificateForAnotherNameIsRefused) {
  // Signed by the trusted CA, but for a name that is not the one in the URL.
  std::string dir = certs.dir();
  std::string command =
      "cd '" + dir + "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout wrong.key -out wrong.csr -subj /CN=wrong.example 2>/dev/null && "
      "printf 'subjectAltName=DNS:wrong.example\\nextendedKeyUsage=serverAuth\\n' > wrong.ext && "
      "openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 2 "
      "-extfile wrong.ext -out wrong.pem 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Peer& server = peer(dir + "/wrong.pem", dir + "/wrong.key");
  int requests = 0;
  server.http.Get("/piwebapi", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("{}", "application/json");
  });
  Answer a = get(server.origin() + "/piwebapi", restAuthBasic);
  EXPECT_EQ(a.rc, restStatusTls);
  EXPECT_EQ(a.statusRc, restStatusNoAnswer);
  EXPECT_EQ(requests, 0);
  expectNoCredentialIn();
}

}  // namespace
