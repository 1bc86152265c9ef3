// The simulator's HTTPS server. Every request takes the same road: log entry made, faults
// checked, then authentication, the CSRF rule and the route table; the reply compressed when
// the scenario and the request allow it; the entry is written before the reply leaves, so a
// client that has its answer also finds it in the log.
#include "piwebsim/server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::string written(const rapidjson::Document& doc) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

// Links.Next of doc set to next.
void setNext(rapidjson::Document& doc, rapidjson::Value& links, rapidjson::Value next) {
  if (auto it = links.FindMember("Next"); it != links.MemberEnd())
    it->value = next;
  else
    links.AddMember("Next", next, doc.GetAllocator());
}

rapidjson::Value textValue(rapidjson::Document& doc, const std::string& text) {
  return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                          doc.GetAllocator());
}

// The request's URL with its startIndex one page on (maxCount items, at least 1).
std::string nextPageUrl(const std::string& url, const RouteRequest& request) {
  long long start = 0, size = 1;
  for (auto& [key, value] : request.query) {
    if (equalsIgnoreCase(key, "startIndex")) start = std::atoll(value.c_str());
    if (equalsIgnoreCase(key, "maxCount")) size = std::max(1LL, std::atoll(value.c_str()));
  }
  const std::string next = "startIndex=" + std::to_string(start + size);
  size_t at = url.find("startIndex=");
  if (at == std::string::npos) return url + (url.find('?') == std::string::npos ? "?" : "&") + next;
  size_t end = url.find('&', at);
  return url.substr(0, at) + next + (end == std::string::npos ? "" : url.substr(end));
}

// Each value object of items (one with a Timestamp, or a summary's Value with one) at `stamp`.
void restamp(rapidjson::Document& doc, rapidjson::Value& items, const std::string& stamp) {
  for (auto& item : items.GetArray()) {
    if (!item.IsObject()) continue;
    if (auto t = item.FindMember("Timestamp"); t != item.MemberEnd()) t->value = textValue(doc, stamp);
    if (auto v = item.FindMember("Value"); v != item.MemberEnd() && v->value.IsObject())
      if (auto t = v->value.FindMember("Timestamp"); t != v->value.MemberEnd())
        t->value = textValue(doc, stamp);
  }
}

// The route's reply as a fault of a reply's shape rewrites it (`url` the request's own); a
// body the kind has nothing to change in stays as it is:
//   selfNext       Links.Next the request's own URL
//   endlessNext    a paged list's Links.Next the next page, also past the last one
//   longNext       Links.Next longer than any URL a client holds
//   numberNext     Links.Next a number
//   emptyNextPage  a list page's Items emptied, its Next leading to the page itself once more
//   itemsNotList   Items a text
//   bareValues     a value list's Items without members
//   badTimestamp   every Timestamp of the values "not-a-time"
std::string reshaped(const std::string& body, FaultKind kind, const std::string& url,
                     const RouteRequest& request) {
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return body;
  auto links = doc.FindMember("Links");
  rapidjson::Value* linkObject =
      links != doc.MemberEnd() && links->value.IsObject() ? &links->value : nullptr;
  auto items = doc.FindMember("Items");
  rapidjson::Value* list =
      items != doc.MemberEnd() && items->value.IsArray() ? &items->value : nullptr;
  const bool paged = linkObject && linkObject->HasMember("First");
  switch (kind) {
    case FaultKind::SelfNext:
      if (!linkObject) return body;
      setNext(doc, *linkObject, textValue(doc, url));
      break;
    case FaultKind::EndlessNext:
      if (!paged) return body;
      setNext(doc, *linkObject, textValue(doc, nextPageUrl(url, request)));
      break;
    case FaultKind::LongNext:
      if (!linkObject) return body;
      setNext(doc, *linkObject,
              textValue(doc, url + (url.find('?') == std::string::npos ? "?" : "&") + "pad=" +
                                 std::string(2100, 'x')));
      break;
    case FaultKind::NumberNext:
      if (!linkObject) return body;
      setNext(doc, *linkObject, rapidjson::Value(7));
      break;
    case FaultKind::EmptyNextPage:
      if (!paged || !list || list->Empty()) return body;
      list->Clear();
      setNext(doc, *linkObject,
              textValue(doc, url + (url.find('?') == std::string::npos ? "?" : "&") + "again=1"));
      break;
    case FaultKind::ItemsNotList:
      if (!list) return body;
      items->value = textValue(doc, "not a list");
      break;
    case FaultKind::BareValues: {
      if (!list || list->Empty() || !(*list)[0].IsObject() ||
          !((*list)[0].HasMember("Timestamp") || (*list)[0].HasMember("Type")))
        return body;
      const size_t n = list->Size();
      list->Clear();
      for (size_t i = 0; i < n; ++i) {
        if (i % 3 == 0) list->PushBack(rapidjson::Value(1), doc.GetAllocator());
        if (i % 3 == 1) list->PushBack(textValue(doc, "x"), doc.GetAllocator());
        if (i % 3 == 2) list->PushBack(rapidjson::Value(), doc.GetAllocator());
      }
      break;
    }
    case FaultKind::BadTimestamp:
      if (list) restamp(doc, *list, "not-a-time");
      if (auto t = doc.FindMember("Timestamp"); t != doc.MemberEnd())
        t->value = textValue(doc, "not-a-time");
      break;
    default:
      return body;
  }
  return written(doc);
}

// The kinds that rewrite the route's reply.
bool reshapes(FaultKind kind) {
  return kind == FaultKind::SelfNext || kind == FaultKind::EndlessNext ||
         kind == FaultKind::LongNext || kind == FaultKind::NumberNext ||
         kind == FaultKind::EmptyNextPage || kind == FaultKind::ItemsNotList ||
         kind == FaultKind::BareValues || kind == FaultKind::BadTimestamp;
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
                                   fault->kind == FaultKind::Trickle || reshapes(fault->kind));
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
  } else if (int64_t(req.body.size()) > scenario.maxRequestContentLength) {
    // The peer's MaxRequestContentLength; the text is ours.
    reply = errorsReply(413, {"The request body of " + std::to_string(req.body.size()) +
                              " bytes is larger than the " +
                              std::to_string(scenario.maxRequestContentLength) +
                              " bytes this server takes (MaxRequestContentLength)."});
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
  if (fault && reshapes(fault->kind))
    reply.body = reshaped(reply.body, fault->kind, request.origin + req.target, request);
  if (fault && fault->kind == FaultKind::Chunked && reply.body.size() < fault->bytes)
    reply.body.append(fault->bytes - reply.body.size(), ' ');
  ContentCoding coding = codingFor(req.header("Accept-Encoding"), reply);
  entry.status = reply.status;
  entry.encoding = codingName(coding);
  logRequest();
  if (fault && fault->kind == FaultKind::Slow)
    server.pause(std::chrono::milliseconds(fault->delayMs));
  bool shapesSending = sendsRouteReply && fault->kind != FaultKind::Slow &&
                       fault->kind != FaultKind::Trickle && !reshapes(fault->kind);
  send(reply, coding, shapesSending ? fault : nullptr, out);
  if (fault && fault->kind == FaultKind::Trickle) {
    out.shape = ReplyShape::Trickle;
    out.trickleBytes = fault->bytes;
    out.trickleDelay = std::chrono::milliseconds(fault->delayMs);
    out.tricklePieces = static_cast<size_t>(fault->pieces);
  }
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
