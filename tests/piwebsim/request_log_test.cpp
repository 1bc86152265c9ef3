// The request log: every request as it came (method, target, decoded path and query pairs in
// order, headers, body), the same in memory and in the JSON-lines file, and never a credential.
#include <fstream>
#include <sstream>

#include "sim_test.h"

namespace {

using piwebsim::Pairs;

// Sends requests to a simulator inside the test process and compares what was sent with what its
// log holds. A test that needs the file names one here, passes it to InProcessSimulator, and reads
// it back either parsed, through readRequestLog, or as raw text, through readAll. The file is read
// while the simulator still runs, so entries have to be on disk by the time the reply is back. The
// directory is shared, so each test or case needs its own file name.
std::string logFileFor(const char* name) {
  return testCertificates().dir() + "/" + name + ".jsonl";
}

std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Looks through every pair for an exact match of name and value, so both values of a repeated
// header can be found.
bool hasHeader(const piwebsim::LoggedRequest& r, const std::string& name,
               const std::string& value) {
  for (auto& [k, v] : r.headers)
    if (k == name && v == value) return true;
  return false;
}

TEST(RequestLog, RecordsTheRequestAsSentInMemoryAndFile) {
  std::string file = logFileFor("as-sent");
  InProcessSimulator sim({}, file);
  auto client = sim.client();
  // The query holds what a decoder can get wrong: a repeated key, a plus for a space and %2B for a
  // real plus, an empty value, a key without an equals sign, UTF-8 in escapes, and %zz, which is
  // no valid escape and must come through unchanged.
  const std::string target =
      "/piwebapi/batch?b=2&a=%5C%5Csrv%5Ctag&a=x+y%2Bz&empty=&flag&c=%E2%82%AC&bad=%zz";
  const std::string body = "{\"k\": \"v \xE2\x82\xAC\"}";
  httplib::Headers headers = {{"X-Custom", "one"}, {"X-Twice", "1"}, {"X-Twice", "2"}};
  auto reply = client->Post(target, headers, body, "application/json");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(client->Get("/piwebapi/data%73ervers/"));

  auto memory = sim.requests();
  auto written = piwebsim::readRequestLog(file);
  ASSERT_EQ(memory.size(), 2u);
  ASSERT_EQ(written.size(), 2u);
  // The same checks run on both logs, so a field lost in writing or reading the file fails even
  // when memory is right.
  for (const auto* log : {&memory, &written}) {
    const piwebsim::LoggedRequest& r = (*log)[0];
    EXPECT_EQ(r.seq, 1);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.path, "/piwebapi/batch");
    EXPECT_EQ(r.query, (Pairs{{"b", "2"},
                              {"a", "\\\\srv\\tag"},
                              {"a", "x y+z"},
                              {"empty", ""},
                              {"flag", ""},
                              {"c", "\xE2\x82\xAC"},
                              {"bad", "%zz"}}));
    EXPECT_TRUE(hasHeader(r, "X-Custom", "one"));
    EXPECT_TRUE(hasHeader(r, "X-Twice", "1"));
    EXPECT_TRUE(hasHeader(r, "X-Twice", "2"));
    EXPECT_TRUE(hasHeader(r, "Content-Type", "application/json"));
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(r.headerCount("REMOTE_ADDR") + r.headerCount("LOCAL_PORT"), 0u)
        << "headers the HTTP layer adds are not the client's";
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.status, 207);
    EXPECT_EQ(r.fault, -1);

    const piwebsim::LoggedRequest& second = (*log)[1];
    EXPECT_EQ(second.seq, 2);
    EXPECT_EQ(second.target, "/piwebapi/data%73ervers/");
    // The target keeps %73 as sent while the path has it decoded to s; the trailing slash stays in
    // both.
    EXPECT_EQ(second.path, "/piwebapi/dataservers/");
    EXPECT_TRUE(second.query.empty());
    EXPECT_EQ(second.status, 200);
  }
}

TEST(RequestLog, KeepsBodiesThatAreNotUtf8) {
  std::string file = logFileFor("binary");
  InProcessSimulator sim({}, file);
  // The explicit length carries the body past its NUL byte. FF never occurs in UTF-8, and C3 needs
  // a continuation byte where 28 follows, so the body cannot be logged as plain JSON text.
  const std::string body("\xFF\x00\xC3\x28 tail", 8);
  ASSERT_TRUE(sim.client()->Post("/piwebapi/batch", body, "application/octet-stream"));
  EXPECT_NE(readAll(file).find("\"bodyBase64\""), std::string::npos);
  auto written = piwebsim::readRequestLog(file);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].body, body);
}

TEST(RequestLog, TellsConnectionsApart) {
  InProcessSimulator sim;
  auto kept = sim.client();
  // With keep-alive the two requests of this client share one connection; the separate client
  // further down opens its own.
  kept->set_keep_alive(true);
  ASSERT_TRUE(kept->Get("/piwebapi"));
  ASSERT_TRUE(kept->Get("/piwebapi/dataservers"));
  ASSERT_TRUE(sim.client()->Get("/piwebapi"));
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_GT(log[0].connection, 0);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_NE(log[1].connection, log[2].connection);
}

struct CredentialCase {
  const char* label;
  std::string authorization;
  std::string shownAs;  // the Authorization header in the log
  std::string scheme;
  std::string user;
  std::vector<std::string> secrets;  // must appear nowhere in the log file
};

class LoggedCredentials : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(LoggedCredentials, ShowSchemeAndUserOnly) {
  const CredentialCase& c = GetParam();
  std::string file = logFileFor(c.label);
  InProcessSimulator sim(R"({"auth": {"methods": ["Basic", "Negotiate"],
      "users": [{"name": "PIDOM\\piuser", "password": "Pa55-w0rd!"}]}})",
                         file);
  // Only the arrival of a reply is asserted, not its status, because the cases include a wrong
  // password and the log entry is what counts.
  ASSERT_TRUE(sim.client()->Get("/piwebapi", {{"Authorization", c.authorization}}));
  auto written = piwebsim::readRequestLog(file);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].header("Authorization"), c.shownAs);
  EXPECT_EQ(written[0].authScheme, c.scheme);
  EXPECT_EQ(written[0].authUser, c.user);
  // Searches the raw file rather than the parsed fields, so a secret is found wherever it was
  // written.
  std::string text = readAll(file);
  for (const std::string& secret : c.secrets)
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked into " << text;
}

// The Basic cases look for the password both plain and inside the Base64 of user:password, the
// form in which the header carries it. A mistyped password is withheld like a correct one, while
// the user name is still logged.
INSTANTIATE_TEST_SUITE_P(
    RequestLog, LoggedCredentials,
    ::testing::Values(
        CredentialCase{"Accepted",
                       basicAuthorization("PIDOM\\piuser", "Pa55-w0rd!"),
                       "Basic (credentials withheld)",
                       "Basic",
                       "PIDOM\\piuser",
                       {"Pa55-w0rd!", piwebsim::base64Encode("PIDOM\\piuser:Pa55-w0rd!")}},
        CredentialCase{"Refused",
                       basicAuthorization("PIDOM\\piuser", "typo-Pa55"),
                       "Basic (credentials withheld)",
                       "Basic",
                       "PIDOM\\piuser",
                       {"typo-Pa55", piwebsim::base64Encode("PIDOM\\piuser:typo-Pa55")}},
        CredentialCase{"Negotiate",
                       "Negotiate YIIGsecretKerberosTicket",
                       "Negotiate (credentials withheld)",
                       "Negotiate",
                       "",
                       {"YIIGsecretKerberosTicket"}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
