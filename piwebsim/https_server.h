// The simulator's HTTPS/1.1 layer: a loopback listener, one thread per connection with blocking
// TLS I/O, kept-alive connections (1000 requests, 2 s idle), request bodies by Content-Length
// or chunked, and replies written the way the simulator's clients have always seen them.
//
//   HttpsServer server([](HttpRequest& req, HttpReply& reply) { reply.body = "..."; });
//   if (!server.start(certFile, keyFile, 0, &error)) ...;   // then server.port()
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "piwebsim/scenario.h"

namespace piwebsim {

struct HttpRequest {
  std::string method;   // as sent (the layer takes only the methods the peer knows)
  std::string target;   // as sent, without a #fragment
  std::string version;  // HTTP/1.1 or HTTP/1.0
  Pairs headers;        // sorted by name ignoring case; values trimmed and %XX-decoded
  std::string body;     // after Transfer-Encoding and Content-Encoding
  int remotePort = 0;   // the client's port: one per connection
  std::string* connectionLogin = nullptr;  // the handler's note on the whole connection: the
                                           // principal its Kerberos login was for; "" none

  // First value of a header, names ignoring case; empty when absent.
  std::string_view header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

// How a reply goes out.
enum class ReplyShape {
  Whole,      // Content-Length and the body
  Chunked,    // Transfer-Encoding: chunked, 16 KiB a chunk
  Truncated,  // the full Content-Length, half the body, then the connection closed
  Drop,       // the connection closed, nothing sent
  Trickle,    // Content-Length and the body, trickleBytes at a time with trickleDelay between
};

struct HttpReply {
  int status = 200;
  Pairs headers;  // Content-Type among them when there is a body
  std::string body;
  ReplyShape shape = ReplyShape::Whole;
  size_t trickleBytes = 1;                          // Trickle: bytes of one piece
  std::chrono::milliseconds trickleDelay{500};      // Trickle: wait before each further piece
  size_t tricklePieces = 0;                         // Trickle: pieces before the rest at once;
                                                    // 0 all
};

using HttpHandler = std::function<void(HttpRequest&, HttpReply&)>;

class HttpsServer {
 public:
  explicit HttpsServer(HttpHandler handler);
  ~HttpsServer();  // stops
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Loads the certificate chain and key, listens on 127.0.0.1:port (0: a free one) and accepts
  // on a background thread; false with *error otherwise.
  bool start(const std::string& certFile, const std::string& keyFile, int port,
             std::string* error);
  // Ends every connection, idle or not, and waits for their threads.
  void stop();
  int port() const { return port_; }

  // Waits `delay`, or less when stop() comes first; false then.
  bool pause(std::chrono::milliseconds delay);

 private:
  struct Connection;
  void acceptLoop();
  void serve(Connection& connection);
  void reapFinished();

  HttpHandler handler_;
  struct TlsContext;
  std::unique_ptr<TlsContext> tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mutex_;                       // guards stopping_ and connections_
  std::condition_variable stopped_;        // wakes pause() on stop()
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace piwebsim
