// The simulator's HTTPS server. Every request takes the same road: log entry made, faults
// checked, then authentication, the CSRF rule and the route table; the reply compressed when
// the scenario and the request allow it; the entry is written before the reply leaves, so a
// client that has its answer also finds it in the log.
#include "piwebsim/server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "piwebsim/af_replies.h"
#include "piwebsim/auth.h"
#include "piwebsim/compression.h"
#include "piwebsim/faults.h"
#include "piwebsim/routes.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// Headers that the HTTP layer adds to the request itself; the client never sent them.
bool isInjectedHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

bool isUnsafeMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

constexpr size_t kChunkSize = 16 * 1024;

// The reply with Links.Next set to `url`: a page whose Next leads back to itself. A body that
// is no object with Links stays as it is.
std::string withNextLink(const std::string& body, const std::string& url) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return body;
  auto links = doc.FindMember("Links");
  if (links == doc.MemberEnd() || !links->value.IsObject()) return body;
  rapidjson::Value next(url.c_str(), static_cast<rapidjson::SizeType>(url.size()),
                        doc.GetAllocator());
  if (auto it = links->value.FindMember("Next"); it != links->value.MemberEnd())
    it->value = next;
  else
    links->value.AddMember("Next", next, doc.GetAllocator());
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

// The HTTP layer writes a reply's status line and headers, then its body, as two TLS records
// and two socket writes: two segments on the wire and twice the kernel's sending for every small
// reply. A filter under the TLS layer, armed just before such a reply goes out, holds the first
// record (the headers) and sends it with the next one (the body's start) in one writev. Armed
// only when a body is sure to follow; a record held is sent at the latest on a flush.
struct HeldRecord {
  std::string bytes;
  bool armed = false;
};

// All of `parts` onto the socket; false on an error of the socket.
bool writeFully(int fd, iovec* parts, int count) {
  while (count > 0) {
    ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, 5000);
      continue;
    }
    auto done = size_t(n);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

int socketOf(BIO* filter) {
  int fd = -1;
  BIO_get_fd(BIO_next(filter), &fd);
  return fd;
}

bool sendHeld(BIO* filter, const char* more, size_t moreSize) {
  auto* held = static_cast<HeldRecord*>(BIO_get_data(filter));
  iovec parts[2] = {{held->bytes.data(), held->bytes.size()},
                    {const_cast<char*>(more), moreSize}};
  bool sent = writeFully(socketOf(filter), parts, moreSize ? 2 : 1);
  held->bytes.clear();
  return sent;
}

int heldWrite(BIO* filter, const char* data, int size) {
  auto* held = static_cast<HeldRecord*>(BIO_get_data(filter));
  BIO_clear_retry_flags(filter);
  if (held->armed) {
    held->armed = false;
    held->bytes.assign(data, size_t(size));
    return size;
  }
  if (!held->bytes.empty()) return sendHeld(filter, data, size_t(size)) ? size : -1;
  int written = BIO_write(BIO_next(filter), data, size);
  BIO_copy_next_retry(filter);
  return written;
}

int heldRead(BIO* filter, char* data, int size) {
  BIO_clear_retry_flags(filter);
  int read = BIO_read(BIO_next(filter), data, size);
  BIO_copy_next_retry(filter);
  return read;
}

long heldCtrl(BIO* filter, int command, long number, void* pointer) {
  auto* held = static_cast<HeldRecord*>(BIO_get_data(filter));
  if (command == BIO_CTRL_FLUSH && !held->bytes.empty() && !sendHeld(filter, nullptr, 0))
    return 0;
  long result = BIO_ctrl(BIO_next(filter), command, number, pointer);
  if (command == BIO_CTRL_WPENDING) result += long(held->bytes.size());
  return result;
}

int heldCreate(BIO* filter) {
  BIO_set_data(filter, new HeldRecord);
  BIO_set_init(filter, 1);
  return 1;
}

int heldDestroy(BIO* filter) {
  auto* held = static_cast<HeldRecord*>(BIO_get_data(filter));
  if (held && !held->bytes.empty() && BIO_next(filter)) sendHeld(filter, nullptr, 0);
  delete held;
  BIO_set_data(filter, nullptr);
  return 1;
}

const int kHeldType = BIO_get_new_index() | BIO_TYPE_FILTER;

BIO_METHOD* heldMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(kHeldType, "piwebsim reply joiner");
    BIO_meth_set_write(m, heldWrite);
    BIO_meth_set_read(m, heldRead);
    BIO_meth_set_ctrl(m, heldCtrl);
    BIO_meth_set_create(m, heldCreate);
    BIO_meth_set_destroy(m, heldDestroy);
    return m;
  }();
  return method;
}

// Arms the connection's filter (put under its TLS layer the first time) for the reply about
// to be written.
void joinNextReply(SSL* ssl) {
  BIO* wbio = SSL_get_wbio(ssl);
  if (!wbio) return;
  if (BIO_method_type(wbio) != kHeldType) {
    BIO* socket = wbio;
    BIO* filter = BIO_new(heldMethod());
    if (!filter) return;
    // The filter's chain takes a reference of the socket's BIO; set0 lets go of the one the
    // write side held, the read side keeps its own.
    BIO_up_ref(socket);
    BIO_push(filter, socket);
    SSL_set0_wbio(ssl, filter);
    wbio = filter;
  }
  static_cast<HeldRecord*>(BIO_get_data(wbio))->armed = true;
}

}  // namespace

struct Simulator::Impl {
  Impl(Scenario s, SimulatorOptions o)
      : scenario(std::move(s)), options(std::move(o)), faults(scenario.faults) {}

  void handle(const httplib::Request& req, httplib::Response& res);
  ContentCoding codingFor(std::string_view accepted, const Reply& reply) const;
  void send(Reply& reply, ContentCoding coding, const Fault* chunked, httplib::Response& res);

  Scenario scenario;
  SimulatorOptions options;
  FaultTable faults;
  RequestLog log;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
};

void Simulator::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  RouteRequest request;
  request.method = req.method;
  splitTarget(req.target, &request.path, &request.query);
  request.body = req.body;
  LoggedRequest entry;
  std::string authorization;
  for (auto& [name, value] : req.headers) {
    if (isInjectedHeader(name)) continue;
    request.headers.emplace_back(name, value);
    bool isAuthorization = equalsIgnoreCase(name, "Authorization");
    if (isAuthorization && authorization.empty()) authorization = value;
    entry.headers.emplace_back(name, isAuthorization ? redactedAuthorization(value) : value);
  }
  // httplib compresses by itself whenever the client asks, also the exception handler's reply;
  // here the scenario decides, so the layer below must not see what the client accepts.
  std::string accepted = req.get_header_value("Accept-Encoding");
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  std::string host = req.get_header_value("Host");
  request.origin = "https://" + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host);

  entry.method = request.method;
  entry.target = req.target;
  entry.path = request.path;
  entry.query = request.query;
  entry.body = request.body;
  entry.connection = req.remote_port;
  AuthOutcome auth = authenticate(scenario.auth, authorization);
  entry.authScheme = auth.scheme;
  entry.authUser = auth.user;

  entry.route = std::string(routePattern(request.method, request.path));
  entry.objects = requestObjects(scenario, request.path, request.query);
  // An "object" fault also hits the object a ?path= names.
  std::vector<std::string> named = entry.objects;
  for (auto& [key, value] : request.query)
    if (equalsIgnoreCase(key, "path")) named.push_back(value);
  FaultTarget target{request.method, request.path, request.query};
  target.point = requestPoint(scenario, request.path, request.query);
  target.objects = &named;
  entry.fault = faults.next(target);
  const Fault* fault = entry.fault >= 0 ? &faults.at(entry.fault) : nullptr;
  if (fault && fault->kind == FaultKind::Drop) {
    log.append(std::move(entry));
    // Both directions closed under the TLS layer: the client reads end of stream, no reply.
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
    return;
  }

  // These kinds change how the route's own reply is sent, not what it says.
  bool sendsRouteReply = fault && (fault->kind == FaultKind::Chunked ||
                                   fault->kind == FaultKind::Truncated ||
                                   fault->kind == FaultKind::Slow ||
                                   fault->kind == FaultKind::SelfNext);
  Reply reply;
  if (fault && !sendsRouteReply) {
    reply = faultReply(*fault);
  } else if (!auth.accepted) {
    reply = Reply{401, {}};
    for (const std::string& challenge : auth.challenges)
      reply.headers.emplace_back("WWW-Authenticate", challenge);
  } else if (scenario.csrf.required && isUnsafeMethod(request.method) &&
             req.get_header_value("X-Requested-With").empty()) {
    reply = errorsReply(scenario.csrf.status,
                        {"The X-Requested-With header is required for " + request.method +
                         " requests on this server (CSRF defence)."});
  } else {
    RouteContext context{scenario,
                         options.now   ? *options.now
                         : scenario.now ? *scenario.now
                                        : std::chrono::floor<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now()),
                         &faults};
    reply = dispatchRoute(context, request);
  }
  if (sendsRouteReply && fault->status != 0) reply.status = fault->status;
  if (fault && fault->kind == FaultKind::SelfNext)
    reply.body = withNextLink(reply.body, request.origin + req.target);
  if (fault && fault->kind == FaultKind::Chunked && reply.body.size() < fault->bytes)
    reply.body.append(fault->bytes - reply.body.size(), ' ');
  ContentCoding coding = codingFor(accepted, reply);
  entry.status = reply.status;
  entry.encoding = codingName(coding);
  log.append(std::move(entry));
  if (fault && fault->kind == FaultKind::Slow)
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
  bool shapesSending = sendsRouteReply && fault->kind != FaultKind::Slow &&
                       fault->kind != FaultKind::SelfNext;
  send(reply, coding, shapesSending ? fault : nullptr, res);
  // Headers and body go out in one write when the body is sure to follow them: a plain body,
  // not cut by ranges, and not a HEAD reply.
  if (req.ssl && !shapesSending && !res.body.empty() && req.method != "HEAD" &&
      !req.has_header("Range"))
    joinNextReply(const_cast<SSL*>(req.ssl));
}

ContentCoding Simulator::Impl::codingFor(std::string_view accepted, const Reply& reply) const {
  const CompressionPolicy& policy = scenario.compression;
  if (!policy.enabled || reply.body.empty() || reply.body.size() < policy.minBytes)
    return ContentCoding::Identity;
  return chooseCoding(accepted);
}

void Simulator::Impl::send(Reply& reply, ContentCoding coding, const Fault* chunked,
                           httplib::Response& res) {
  res.status = reply.status;
  for (auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  if (coding != ContentCoding::Identity)
    res.set_header("Content-Encoding", std::string(codingName(coding)));
  if (!chunked) {
    if (reply.body.empty()) return;
    // A large body that goes out as it is moves over uncopied; set_content would copy it.
    if (coding == ContentCoding::Identity) {
      res.set_content(std::string(), reply.contentType);
      res.body = std::move(reply.body);
    } else {
      res.set_content(compressBody(reply.body, coding), reply.contentType);
    }
    return;
  }
  auto body = std::make_shared<std::string>(compressBody(reply.body, coding));
  if (chunked->kind == FaultKind::Truncated) {
    // The full length announced, half of it sent; failing the provider closes the connection.
    res.set_content_provider(
        std::max<size_t>(body->size(), 2), reply.contentType,
        [body](size_t offset, size_t, httplib::DataSink& sink) {
          size_t half = body->size() / 2;
          if (offset < half) return sink.write(body->data() + offset, half - offset);
          return false;
        });
    return;
  }
  res.set_chunked_content_provider(
      reply.contentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return sink.write(body->data() + offset, std::min(kChunkSize, body->size() - offset));
      });
}

Simulator::Simulator(Scenario scenario, SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(scenario), std::move(options))) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(int port, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    impl_->server.reset();
    return false;
  };
  if (impl_->server) return fail("the simulator is already running");
  if (!impl_->options.logFile.empty() && !impl_->log.open(impl_->options.logFile, error))
    return false;
  // TLS writes go through write(), not send(MSG_NOSIGNAL): a client that hangs up mid-reply
  // must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  impl_->server = std::make_unique<httplib::SSLServer>(impl_->options.certFile.c_str(),
                                                       impl_->options.keyFile.c_str());
  httplib::SSLServer& server = *impl_->server;
  if (!server.is_valid())
    return fail("cannot load certificate " + impl_->options.certFile + " with key " +
                impl_->options.keyFile);
  Impl* impl = impl_.get();
  httplib::Server::Handler handler = [impl](const httplib::Request& req,
                                            httplib::Response& res) { impl->handle(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) {
    Reply reply = errorsReply(500, {"The simulator failed on this request."});
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
  });
  // Header and body go out as separate writes: without this each reply waits on the
  // client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  // An idle kept-alive connection holds up stop() until it times out: keep that short.
  server.set_keep_alive_timeout(2);

  // Loopback only, whatever the caller wants: the simulator must never face a network.
  if (port == 0) {
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) return fail("cannot listen on 127.0.0.1");
  } else {
    if (!server.bind_to_port("127.0.0.1", port))
      return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    impl_->port = port;
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that runs; wait for the loop before handing out the port.
  for (int i = 0; i < 10000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) {
    impl_->thread.join();
    return fail("the server loop did not start");
  }
  return true;
}

void Simulator::stop() {
  if (!impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

int Simulator::port() const { return impl_->port; }

std::vector<LoggedRequest> Simulator::requests() const { return impl_->log.entries(); }

}  // namespace piwebsim
