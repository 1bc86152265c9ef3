// The simulator's own HTTPS/1.1 loop, seen through raw TLS bytes: kept-alive and pipelined
// requests, request bodies in pieces, the layer's own refusals, HEAD and Range, a client that
// hangs up mid-reply, and stop() with a connection left idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim_test.h"

namespace {

// One TLS connection to 127.0.0.1:port that sends bytes as given and reads replies one by one.
class RawConnection {
 public:
  // Connects over TCP first, because the handshake runs over that socket. Either step failing
  // throws, so a test never goes on with a half-open connection.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect");
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("no TLS handshake");
  }
  // Hangs up without SSL_shutdown, so the server gets no TLS closing message. SSL_free does not
  // close a descriptor given through SSL_set_fd, which is why the socket is closed separately.
  ~RawConnection() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would free the same TLS objects and close the same socket twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // The socket blocks and partial writes are not enabled, so one SSL_write takes all the bytes or
  // fails. A failed assertion leaves only this method, not the calling test.
  void send(std::string_view bytes) {
    ASSERT_EQ(SSL_write(ssl_, bytes.data(), int(bytes.size())), int(bytes.size()));
  }

  // The next reply's head (status line and headers) and body; an empty head at end of stream.
  struct Reply {
    std::string head;
    std::string body;
    // The leading line break in the key ties the match to the start of a line, so a name inside
    // another header's value is not found. The match is case-sensitive and expects one space after
    // the colon. A missing header gives an empty string, the same as an empty value.
    std::string header(std::string_view name) const {
      std::string key = "\r\n" + std::string(name) + ": ";
      size_t at = head.find(key);
      if (at == std::string::npos) return {};
      at += key.size();
      return head.substr(at, head.find("\r\n", at) - at);
    }
  };
  // Takes exactly one reply off the front of buffer_ and leaves later bytes for the next call.
  // With head set it stops after the headers. If the stream ends early, the reply holds what was
  // complete by then.
  Reply next(bool head = false) {
    Reply reply;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return reply;
    // Keeps the line break of the last header line, which header() needs to find where that value
    // ends, and then drops all four separator bytes from the buffer.
    reply.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // A HEAD reply can announce a length without sending a body; reading on would wait for bytes
    // that never come.
    if (head) return reply;
    if (reply.header("Transfer-Encoding") == "chunked") {
      for (;;) {
        size_t line;
        while ((line = buffer_.find("\r\n")) == std::string::npos)
          if (!fill()) return reply;
        // Chunk sizes are hexadecimal, and stoul stops at the first other character, so an
        // extension after a semicolon is ignored.
        size_t size = std::stoul(buffer_.substr(0, line), nullptr, 16);
        // Waits for the size line, its line break, the data and the data's line break. For
        // "5\r\nhello\r\n", line is 1 and the sum is 1 + 2 + 5 + 2 = 10 bytes.
        while (buffer_.size() < line + 2 + size + 2)
          if (!fill()) return reply;
        reply.body += buffer_.substr(line + 2, size);
        buffer_.erase(0, line + 2 + size + 2);
        // The empty chunk's own closing line break has been erased with it, so the buffer now
        // starts at the next reply. This holds for replies without trailer fields.
        if (size == 0) return reply;
      }
    }
    // The leading zero turns a missing header into length 0 instead of an exception, and leaves a
    // real value such as 250 unchanged, as stoul reads decimal by default.
    size_t length = std::stoul("0" + reply.header("Content-Length"));
    while (buffer_.size() < length)
      if (!fill()) break;
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    return reply;
  }
  // Whether the server has ended the connection: nothing more comes.
  bool ended() { return buffer_.empty() && !fill(); }

 private:
  // Blocks until some bytes arrive. A close by the server and a read error both give false, so
  // callers treat either as the end of the stream.
  bool fill() {
    char chunk[16384];
    int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    return true;
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  // Bytes received but not yet handed out. It outlives each next() call because one read may bring
  // the end of one reply and the start of another.
  std::string buffer_;
};

// Every header line in extra must bring its own line break, since the one added last is the blank
// line that ends the head.
std::string get(std::string_view target, std::string_view extra = "",
                std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extra) + "\r\n";
}

constexpr char kBatch[] = R"({"1":{"Method":"GET","Resource":"https://127.0.0.1/piwebapi"}})";

TEST(HttpsLoop, PipelinedRequestsAnswerInOrderAndTheThousandthEndsTheConnection) {
  InProcessSimulator sim;
  RawConnection c(sim.port());
  c.send(get("/piwebapi/dataservers") + get("/piwebapi") + get("/piwebapi/nothing"));
  // The declarators are initialised from left to right, so these are the replies in the order they
  // arrive.
  RawConnection::Reply first = c.next(), second = c.next(), third = c.next();
  EXPECT_EQ(first.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(first.body.find("PISRV01"), std::string::npos);
  EXPECT_NE(second.body.find("\"DataServers\""), std::string::npos);
  EXPECT_EQ(third.head.substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(second.header("Keep-Alive"), "timeout=2, max=1000");
  // Three requests are done, and this loop sends numbers 4 to 999. The advertised max stays at
  // 1000 throughout; it does not count down.
  for (int i = 4; i < 1000; ++i) {
    c.send(get("/piwebapi"));
    ASSERT_EQ(c.next().header("Keep-Alive"), "timeout=2, max=1000") << i;
  }
  c.send(get("/piwebapi"));
  RawConnection::Reply last = c.next();
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_EQ(last.header("Keep-Alive"), "");
  EXPECT_TRUE(c.ended());
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 1000u);
  // The same connection number at both ends of the log shows that the first and the thousandth
  // request shared one connection.
  EXPECT_EQ(log.front().connection, log.back().connection);
}

struct BodyCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one by one, a pause between them
  bool continues;                   // a 100 Continue comes before the reply
};

class RequestBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBodies, ArriveWholeWhateverTheirFraming) {
  const BodyCase& c = GetParam();
  InProcessSimulator sim;
  RawConnection conn(sim.port());
  for (const std::string& piece : c.pieces) {
    conn.send(piece);
    // Gives the server time to read each piece by itself; sent back to back, the pieces could
    // arrive together and the split would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (c.continues) {
    // The interim reply has no body and no headers, so its head is the status line alone. It must
    // be taken off first, or the next read would return it in place of the real answer.
    EXPECT_EQ(conn.next(true).head, "HTTP/1.1 100 Continue\r\n");
  }
  RawConnection::Reply reply = conn.next();
  EXPECT_EQ(reply.head.substr(0, 25), "HTTP/1.1 207 Multi-Status") << reply.head;
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  // The handler must see the bare batch, with no chunk sizes, extensions or trailers left in it.
  EXPECT_EQ(log[0].body, kBatch);
}

// Stops after the blank line; the caller appends the body and gives its framing in extra.
std::string post(std::string_view extra) {
  return std::string("POST /piwebapi/batch HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
         std::string(extra) + "\r\n";
}

const std::string kBody = kBatch;
// The batch is 62 bytes, cut into 9 and 53, and 53 is 35 in hexadecimal. In the chunked case the
// line break that ends the first chunk arrives only with the second piece, the second size carries
// an extension, and a trailer field follows the empty chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBodies,
    ::testing::Values(
        BodyCase{"length_split", {post("Content-Length: 62\r\n") + kBody.substr(0, 9),
                                  kBody.substr(9)}, false},
        BodyCase{"chunked", {post("Transfer-Encoding: chunked\r\n") + "9\r\n" + kBody.substr(0, 9),
                             "\r\n35;x=1\r\n" + kBody.substr(9) + "\r\n", "0\r\nX-T: 1\r\n\r\n"},
                 false},
        BodyCase{"expect", {post("Content-Length: 62\r\nExpect: 100-continue\r\n"), kBody}, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct LayerCase {
  const char* name;
  std::string request;
  const char* statusLine;
  bool head;           // a HEAD reply: no body follows
  const char* header;  // a header of the reply, "Name: value"
  const char* body;    // the body exactly; null: not checked
  bool logged;         // a handler saw it
};

class LayerReplies : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerReplies, AnswerAsTheyAlwaysHave) {
  const LayerCase& c = GetParam();
  InProcessSimulator sim;
  RawConnection conn(sim.port());
  conn.send(c.request);
  RawConnection::Reply reply = conn.next(c.head);
  EXPECT_EQ(reply.head.substr(0, reply.head.find("\r\n")), c.statusLine);
  std::string header = c.header;
  // Splits the expected header at its first colon and skips the colon and the space to get the
  // value.
  EXPECT_EQ(reply.header(header.substr(0, header.find(':'))), header.substr(header.find(':') + 2))
      << reply.head;
  if (c.body) {
    EXPECT_EQ(reply.body, c.body);
  }
  // The connection goes on after each of them.
  conn.send(get("/piwebapi"));
  // Also shows that the first reply was framed properly: had a HEAD reply carried a body, those
  // bytes would stand here before the status line.
  EXPECT_EQ(conn.next().head.substr(0, 15), "HTTP/1.1 200 OK");
  // The follow-up request is logged in each case, so the count is 2 if a handler saw the first one
  // and 1 if the layer answered it alone.
  EXPECT_EQ(sim.requests().size(), c.logged ? 2u : 1u);
}

// Range ends are inclusive, so bytes 0-9 are the ten characters shown, and the status stays 200.
// In 9-1 the end comes before the start, which earns the 416. The total of 250 in Content-Range is
// the length that HEAD announces for the same resource.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerReplies,
    ::testing::Values(
        LayerCase{"trace", get("/piwebapi", "", "TRACE"), "HTTP/1.1 400 Bad Request", false,
                  "Content-Length: 0", "", false},
        LayerCase{"version", "GET /piwebapi HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request", false,
                  "Content-Length: 0", "", false},
        LayerCase{"long_target", get("/piwebapi?x=" + std::string(9000, 'a')),
                  "HTTP/1.1 414 URI Too Long", false, "Content-Length: 0", "", false},
        LayerCase{"bad_range", get("/piwebapi", "Range: bytes=9-1\r\n"),
                  "HTTP/1.1 416 Range Not Satisfiable", false, "Content-Length: 0", "", false},
        LayerCase{"range", get("/piwebapi", "Range: bytes=0-9\r\n"), "HTTP/1.1 200 OK", false,
                  "Content-Range: bytes 0-9/250", "{\"Links\":{", true},
        LayerCase{"head", get("/piwebapi", "", "HEAD"), "HTTP/1.1 200 OK", true,
                  "Content-Length: 250", nullptr, true},
        LayerCase{"head_ranges", get("/piwebapi", "", "HEAD"), "HTTP/1.1 200 OK", true,
                  "Accept-Ranges: bytes", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpsLoop, ServesOnAfterAClientHangsUpMidReply) {
  InProcessSimulator sim(R"({"dataServers": [{"name": "S", "points": [{"name": "P"}]}],
    "faults": [{"path": "/piwebapi/dataservers", "kind": "chunked", "bytes": 8388608}]})");
  for (int i = 0; i < 3; ++i) {
    // Destroyed at the end of each pass, which closes the socket while the server may still be
    // writing.
    RawConnection c(sim.port());
    c.send(get("/piwebapi/dataservers"));
    c.next(true);  // the head only; the 8 MiB behind it are left unread as the client goes
  }
  RawConnection c(sim.port());
  c.send(get("/piwebapi"));
  EXPECT_EQ(c.next().head.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(HttpsLoop, StopEndsAnIdleKeptAliveConnection) {
  // Held in an optional so that the simulator can be destroyed while the client's connection is
  // still open.
  std::optional<InProcessSimulator> sim(std::in_place);
  RawConnection c(sim->port());
  c.send(get("/piwebapi"));
  // Reads the whole reply, so the connection is idle and ended() below does not find leftover
  // bytes.
  c.next();
  sim.reset();
  EXPECT_TRUE(c.ended());
}

}  // namespace
