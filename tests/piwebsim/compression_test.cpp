// Compressed replies: the coding a request's Accept-Encoding allows, replies compressed only when
// the scenario switches it on, the same JSON once decoded, the request log's record of it, and
// the fault kinds that send the route's reply (chunked, truncated, slow) over compressed bytes.
#include <zlib.h>

#include "piwebsim/compression.h"
#include "sim_test.h"

namespace {

using piwebsim::ContentCoding;

struct Inflated {
  std::string bytes;
  bool complete = false;  // the stream's end was reached
  bool corrupt = false;   // zlib found bytes that belong to no stream
};

// gzip or zlib data, told apart by its header as a client does.
Inflated inflateAll(std::string_view data) {
  Inflated out;
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) {
    out.corrupt = true;
    return out;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  char piece[16384];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    int rc = inflate(&stream, Z_NO_FLUSH);
    out.bytes.append(piece, sizeof piece - stream.avail_out);
    if (rc == Z_STREAM_END) out.complete = true;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) out.corrupt = true;
    if (rc != Z_OK) break;
  }
  inflateEnd(&stream);
  return out;
}

// The first byte of a gzip member is 0x1f; a zlib stream with the default window starts 0x78.
ContentCoding codingOfBytes(std::string_view data) {
  if (data.size() >= 2 && uint8_t(data[0]) == 0x1f && uint8_t(data[1]) == 0x8b)
    return ContentCoding::Gzip;
  if (!data.empty() && uint8_t(data[0]) == 0x78) return ContentCoding::Deflate;
  return ContentCoding::Identity;
}

// A client that hands over the body as it came off the wire.
std::unique_ptr<httplib::SSLClient> rawClient(const InProcessSimulator& sim) {
  auto client = sim.client();
  client->set_decompress(false);
  return client;
}

httplib::Headers accepting(const std::string& acceptEncoding) {
  if (acceptEncoding.empty()) return {};
  return {{"Accept-Encoding", acceptEncoding}};
}

struct ChoiceCase {
  const char* header;
  ContentCoding coding;
};

TEST(Compression, AcceptEncodingChoosesTheCoding) {
  const ChoiceCase cases[] = {
      {"", ContentCoding::Identity},
      {"gzip", ContentCoding::Gzip},
      {"GZip", ContentCoding::Gzip},
      {"deflate", ContentCoding::Deflate},
      {"deflate, gzip", ContentCoding::Gzip},
      {"br, zstd", ContentCoding::Identity},
      {"identity", ContentCoding::Identity},
      {"x-gzip", ContentCoding::Identity},
      {"gzip;q=0, deflate", ContentCoding::Deflate},
      {"gzip ; q=0.0 , deflate;q=0", ContentCoding::Identity},
      {"gzip;q=0.5", ContentCoding::Gzip},
      {"gzip;q=junk", ContentCoding::Identity},
      {"*", ContentCoding::Gzip},
      {"*;q=0", ContentCoding::Identity},
      {"*, gzip;q=0", ContentCoding::Deflate},
      {"br,deflate", ContentCoding::Deflate},
  };
  for (const ChoiceCase& c : cases)
    EXPECT_EQ(piwebsim::chooseCoding(c.header), c.coding) << "Accept-Encoding: " << c.header;
}

TEST(Compression, BodiesComeBackWhole) {
  std::string json = R"({"Items": [)";
  for (int i = 0; i < 2000; ++i) json += R"({"Name": "P)" + std::to_string(i) + R"("},)";
  json += "{}]}";
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate}) {
    std::string packed = piwebsim::compressBody(json, coding);
    EXPECT_EQ(codingOfBytes(packed), coding);
    EXPECT_LT(packed.size(), json.size() / 4);
    Inflated back = inflateAll(packed);
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.bytes, json);
  }
  EXPECT_EQ(piwebsim::compressBody(json, ContentCoding::Identity), json);
}

struct ReplyCase {
  const char* label;
  const char* compression;     // scenario member; nullptr: none
  std::string acceptEncoding;  // request header; empty: not sent
  const char* encoding;        // Content-Encoding expected; "" plain
};

const ReplyCase kReplyCases[] = {
    {"GzipWhenAccepted", R"({"enabled": true})", "gzip, deflate", "gzip"},
    {"DeflateWhenOnlyThat", R"({"enabled": true})", "deflate", "deflate"},
    {"PlainWithoutAcceptEncoding", R"({"enabled": true})", "", ""},
    {"PlainForCodingsNotOffered", R"({"enabled": true})", "br", ""},
    {"PlainWhenRefused", R"({"enabled": true})", "gzip;q=0", ""},
    {"PlainWhenSwitchedOff", R"({"enabled": false})", "gzip, deflate, br", ""},
    {"PlainByDefault", nullptr, "gzip, deflate, br", ""},
    {"PlainBelowMinBytes", R"({"enabled": true, "minBytes": 1000000})", "gzip", ""},
};

class CompressedReplies : public ::testing::TestWithParam<ReplyCase> {};

// Every reply the case's client gets decodes to what a client without Accept-Encoding gets.
TEST_P(CompressedReplies, CarryTheSameJson) {
  const ReplyCase& c = GetParam();
  std::string scenario = R"({"dataServers": [{"name": "PISRV01", "points": [{"name": "A"}]}])";
  if (c.compression) scenario += std::string(R"(, "compression": )") + c.compression;
  scenario += "}";
  std::string file = testCertificates().dir() + "/compression-" + c.label + ".jsonl";
  InProcessSimulator sim(scenario, file, RouteClient::kNow);
  RouteClient routes(scenario);
  const std::string targets[] = {
      "/piwebapi/dataservers",
      "/piwebapi/dataservers/" + routes.serverWebId() + "/points",
  };
  auto client = rawClient(sim);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto plain = client->Get(target);
    auto reply = client->Get(target, accepting(c.acceptEncoding));
    ASSERT_TRUE(plain && reply);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Encoding"), c.encoding);
    EXPECT_EQ(reply->get_header_value("Content-Type"), plain->get_header_value("Content-Type"));
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size()));
    if (*c.encoding) {
      EXPECT_EQ(codingOfBytes(reply->body), piwebsim::chooseCoding(c.encoding));
      Inflated decoded = inflateAll(reply->body);
      EXPECT_TRUE(decoded.complete);
      EXPECT_EQ(decoded.bytes, plain->body);
    } else {
      EXPECT_EQ(reply->body, plain->body);
    }
  }
  auto memory = sim.requests();
  auto written = piwebsim::readRequestLog(file);
  ASSERT_EQ(memory.size(), 4u);
  ASSERT_EQ(written.size(), 4u);
  for (const auto* log : {&memory, &written}) {
    for (size_t i = 0; i < log->size(); i += 2) {
      EXPECT_EQ((*log)[i].encoding, "") << "a request without Accept-Encoding";
      EXPECT_EQ((*log)[i + 1].header("Accept-Encoding"), c.acceptEncoding);
      EXPECT_EQ((*log)[i + 1].encoding, c.encoding);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compression, CompressedReplies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return info.param.label; });

TEST(Compression, ErrorRepliesAndEmptyBodies) {
  InProcessSimulator sim(R"({"compression": {"enabled": true},
      "auth": {"methods": ["Basic"], "users": [{"name": "u", "password": "p"}]},
      "faults": [{"path": "/piwebapi/assetservers", "kind": "error", "status": 502,
                  "errors": ["Bad gateway."]}]})");
  auto client = rawClient(sim);
  auto refused = client->Get("/piwebapi", accepting("gzip"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(refused->body.empty());
  EXPECT_FALSE(refused->has_header("Content-Encoding")) << "nothing to compress";
  auto failed = client->Get("/piwebapi/assetservers", accepting("gzip"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 502);
  EXPECT_EQ(failed->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(inflateAll(failed->body).bytes, R"({"Errors":["Bad gateway."]})");
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].encoding, "");
  EXPECT_EQ(log[1].encoding, "gzip");
}

// httplib compresses some types (text/html among them) on its own when the client asks: the
// scenario's switch must decide for those too.
TEST(Compression, TextRepliesFollowTheSwitchAlone) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "on" : "off");
    InProcessSimulator sim(std::string(R"({"compression": {"enabled": )") +
                           (enabled ? "true" : "false") + R"(}, "faults": [{"path": "/piwebapi",
        "kind": "text", "status": 503, "text": "<html><body>Service unavailable</body></html>"}]})");
    auto reply = rawClient(sim)->Get("/piwebapi", accepting("br, gzip, deflate"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->get_header_value("Content-Encoding"), enabled ? "gzip" : "");
    std::string text = enabled ? inflateAll(reply->body).bytes : reply->body;
    EXPECT_EQ(text, "<html><body>Service unavailable</body></html>");
  }
}

std::string withCompressedFault(const std::string& fault) {
  return R"({"compression": {"enabled": true}, "dataServers": [{"name": "PISRV01"}],
             "faults": [)" + fault + "]}";
}

TEST(Compression, ChunkedSendsThePaddedReplyCompressedInChunks) {
  InProcessSimulator sim(withCompressedFault(
      R"({"path": "/piwebapi/dataservers", "kind": "chunked", "bytes": 300000})"));
  auto reply = rawClient(sim)->Get("/piwebapi/dataservers", accepting("gzip"));
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "gzip");
  EXPECT_LT(reply->body.size(), 300000u / 10) << "blanks compress well";
  Inflated decoded = inflateAll(reply->body);
  EXPECT_TRUE(decoded.complete);
  EXPECT_EQ(decoded.bytes.size(), 300000u);
  rapidjson::Document doc = parse(decoded.bytes);
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_STREQ(doc["Items"][0]["Name"].GetString(), "PISRV01");
}

TEST(Compression, TruncatedCutsTheCompressedBytes) {
  InProcessSimulator sim(withCompressedFault(
      R"({"path": "/piwebapi/dataservers", "kind": "truncated", "times": 1})"), {},
      RouteClient::kNow);
  auto client = rawClient(sim);
  std::string received;
  std::string announced, encoding;
  auto cut = client->Get(
      "/piwebapi/dataservers", accepting("gzip"),
      [&](const httplib::Response& response) {
        announced = response.get_header_value("Content-Length");
        encoding = response.get_header_value("Content-Encoding");
        return true;
      },
      [&](const char* data, size_t length) {
        received.append(data, length);
        return true;
      });
  EXPECT_FALSE(cut) << "half the announced length, then the connection closed";
  auto whole = client->Get("/piwebapi/dataservers", accepting("gzip"));
  ASSERT_TRUE(whole) << httplib::to_string(whole.error());
  EXPECT_EQ(encoding, "gzip");
  EXPECT_EQ(announced, std::to_string(whole->body.size())) << "the compressed length";
  EXPECT_EQ(received, whole->body.substr(0, whole->body.size() / 2));
  Inflated partial = inflateAll(received);
  EXPECT_FALSE(partial.corrupt);
  EXPECT_FALSE(partial.complete);
  std::string full = inflateAll(whole->body).bytes;
  EXPECT_EQ(full.compare(0, partial.bytes.size(), partial.bytes), 0)
      << "what came decodes to the start of the reply";
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].fault, 0);
  EXPECT_EQ(log[0].encoding, "gzip");
}

TEST(Compression, SlowSendsTheCompressedReply) {
  InProcessSimulator sim(withCompressedFault(
      R"({"path": "/piwebapi/dataservers", "kind": "slow", "delayMs": 1})"), {},
      RouteClient::kNow);
  auto client = rawClient(sim);
  auto plain = client->Get("/piwebapi/dataservers");
  auto late = client->Get("/piwebapi/dataservers", accepting("deflate"));
  ASSERT_TRUE(plain && late);
  EXPECT_EQ(late->get_header_value("Content-Encoding"), "deflate");
  EXPECT_EQ(inflateAll(late->body).bytes, plain->body);
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].fault, 0);
  EXPECT_EQ(log[1].encoding, "deflate");
}

TEST(Compression, ScenarioMemberIsChecked) {
  const char* refused[] = {
      R"({"compression": {"enabled": "yes"}})",
      R"({"compression": {"minBytes": -1}})",
      R"({"compression": {"level": 9}})",
      R"({"compression": true})",
  };
  for (const char* text : refused) {
    std::string error;
    EXPECT_FALSE(piwebsim::parseScenario(text, &error)) << text;
    EXPECT_NE(error.find("compression"), std::string::npos) << error;
  }
  std::string error;
  auto scenario = piwebsim::parseScenario(R"({"compression": {"enabled": true, "minBytes": 512}})", &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_TRUE(scenario->compression.enabled);
  EXPECT_EQ(scenario->compression.minBytes, 512u);
  EXPECT_FALSE(piwebsim::defaultScenario().compression.enabled) << "off unless switched on";
}

}  // namespace
