// The simulator's HTTPS server. Every request takes the same road: log entry made, faults
// checked, then authentication, the CSRF rule and the route table; the reply compressed when
// the scenario and the request allow it; the entry is written before the reply leaves, so a
// client that has its answer also finds it in the log.
#include "piwebsim/server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "piwebsim/af_replies.h"
#include "piwebsim/auth.h"
#include "piwebsim/compression.h"
#include "piwebsim/faults.h"
#include "piwebsim/https_server.h"
#include "piwebsim/routes.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

bool isUnsafeMethod(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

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

}  // namespace

struct Simulator::Impl {
  Impl(Scenario s, SimulatorOptions o)
      : scenario(std::move(s)), options(std::move(o)), faults(scenario.faults),
        server([this](HttpRequest& req, HttpReply& reply) { serve(req, reply); }) {}

  void serve(HttpRequest& req, HttpReply& reply);
  void handle(HttpRequest& req, HttpReply& reply);
  ContentCoding codingFor(std::string_view accepted, const Reply& reply) const;
  void send(Reply& reply, ContentCoding coding, const Fault* shaping, HttpReply& out);

  Scenario scenario;
  SimulatorOptions options;
  FaultTable faults;
  RequestLog log;
  std::unique_ptr<NegotiateAcceptor> negotiate;  // null without a keytab
  HttpsServer server;
  bool running = false;
};

void Simulator::Impl::serve(HttpRequest& req, HttpReply& reply) {
  if (options.latencyMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options.latencyMs));
  try {
    handle(req, reply);
  } catch (...) {
    Reply failed = errorsReply(500, {"The simulator failed on this request."});
    reply = HttpReply{};
    reply.status = failed.status;
    reply.headers.emplace_back("Content-Type", failed.contentType);
    reply.body = std::move(failed.body);
  }
}

void Simulator::Impl::handle(HttpRequest& req, HttpReply& out) {
  RouteRequest request;
  request.method = req.method;
  splitTarget(req.target, &request.path, &request.query);
  std::string_view host = req.header("Host");
  request.origin = "https://";
  if (host.empty())
    request.origin += "127.0.0.1:" + std::to_string(server.port());
  else
    request.origin += host;

  LoggedRequest entry;
  std::string_view authorization = req.header("Authorization");
  entry.connection = req.remotePort;
  std::string* login = req.connectionLogin;
  AuthOutcome auth = authenticate(scenario.auth, authorization, negotiate.get(),
                                  login ? std::string_view(*login) : std::string_view());
  entry.authScheme = auth.scheme;
  entry.authUser = auth.user;
  entry.authPrincipal = auth.principal;
  if (!auth.refusal.empty())
    std::fprintf(stderr, "piwebsim: Negotiate refused: %s\n", auth.refusal.c_str());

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

  // The entry takes the request's own strings once the route is done with them; only the
  // method stays, the HTTP layer answers HEAD by it.
  auto logRequest = [&] {
    entry.method = req.method;
    entry.target = std::move(req.target);
    entry.path = std::move(request.path);
    entry.query = std::move(request.query);
    entry.body = std::move(req.body);
    entry.headers = std::move(req.headers);
    for (auto& [name, value] : entry.headers)
      if (equalsIgnoreCase(name, "Authorization")) value = redactedAuthorization(value);
    log.append(std::move(entry));
  };
  if (fault && fault->kind == FaultKind::Drop) {
    logRequest();
    out.shape = ReplyShape::Drop;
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
    // A refused token ends the connection's login, as a new exchange on it would.
    if (login && !auth.scheme.empty()) login->clear();
  } else if (scenario.csrf.required && isUnsafeMethod(request.method) &&
             req.header("X-Requested-With").empty()) {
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
    request.body = req.body;
    reply = dispatchRoute(context, request);
  }
  // An accepted token's final token goes with whatever the request earns after it.
  if (auth.accepted && !auth.replyHeaders.empty() && !(fault && !sendsRouteReply)) {
    if (login) *login = auth.principal;
    reply.headers.insert(reply.headers.end(), auth.replyHeaders.begin(), auth.replyHeaders.end());
  }
  if (sendsRouteReply && fault->status != 0) reply.status = fault->status;
  if (fault && fault->kind == FaultKind::SelfNext)
    reply.body = withNextLink(reply.body, request.origin + req.target);
  if (fault && fault->kind == FaultKind::Chunked && reply.body.size() < fault->bytes)
    reply.body.append(fault->bytes - reply.body.size(), ' ');
  ContentCoding coding = codingFor(req.header("Accept-Encoding"), reply);
  entry.status = reply.status;
  entry.encoding = codingName(coding);
  logRequest();
  if (fault && fault->kind == FaultKind::Slow)
    server.pause(std::chrono::milliseconds(fault->delayMs));
  bool shapesSending = sendsRouteReply && fault->kind != FaultKind::Slow &&
                       fault->kind != FaultKind::SelfNext;
  send(reply, coding, shapesSending ? fault : nullptr, out);
}

ContentCoding Simulator::Impl::codingFor(std::string_view accepted, const Reply& reply) const {
  const CompressionPolicy& policy = scenario.compression;
  if (!policy.enabled || reply.body.empty() || reply.body.size() < policy.minBytes)
    return ContentCoding::Identity;
  return chooseCoding(accepted);
}

void Simulator::Impl::send(Reply& reply, ContentCoding coding, const Fault* shaping,
                           HttpReply& out) {
  out.status = reply.status;
  out.headers = std::move(reply.headers);
  if (coding != ContentCoding::Identity)
    out.headers.emplace_back("Content-Encoding", std::string(codingName(coding)));
  if (!shaping && reply.body.empty()) return;
  out.headers.emplace_back("Content-Type", std::move(reply.contentType));
  // A large body that goes out as it is moves over uncopied.
  out.body = coding == ContentCoding::Identity ? std::move(reply.body)
                                               : compressBody(reply.body, coding);
  if (shaping)
    out.shape = shaping->kind == FaultKind::Truncated ? ReplyShape::Truncated
                                                      : ReplyShape::Chunked;
}

Simulator::Simulator(Scenario scenario, SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(scenario), std::move(options))) {}

Simulator::~Simulator() { stop(); }

bool Simulator::start(int port, std::string* error) {
  if (impl_->running) {
    if (error) *error = "the simulator is already running";
    return false;
  }
  if (!impl_->options.logFile.empty() && !impl_->log.open(impl_->options.logFile, error))
    return false;
  const std::string& keytab =
      impl_->options.keytab.empty() ? impl_->scenario.auth.keytab : impl_->options.keytab;
  if (!keytab.empty() && !(impl_->negotiate = NegotiateAcceptor::open(keytab, error)))
    return false;
  if (!impl_->server.start(impl_->options.certFile, impl_->options.keyFile, port, error))
    return false;
  impl_->running = true;
  return true;
}

void Simulator::stop() {
  if (!impl_->running) return;
  impl_->server.stop();
  impl_->running = false;
}

int Simulator::port() const { return impl_->server.port(); }

std::vector<LoggedRequest> Simulator::requests() const { return impl_->log.entries(); }

}  // namespace piwebsim
