// qkerest: REST requests over HTTPS with libcurl. One easy handle per instance keeps one
// connection alive between requests. Certificates and host names are always verified (trust
// store from SSL_CERT_FILE or CURL_CA_BUNDLE when set); only https is spoken; a redirect is
// followed only to the same origin; credentials are never traced, logged or kept after the
// request. With ZOV_QKEREST_TRACE=YES each attempt is traced: method, URL, header names (never
// their values) and the HTTP status.
//
// A dead or stalled server never holds a session for ever; both bounds are read from the
// environment at each request, in seconds:
//   ZOV_REST_CONNECT_TIMEOUT  connect and TLS handshake (default 30; fractions allowed)
//   ZOV_REST_STALL_TIMEOUT    no byte received or sent for this long ends the transfer
//                             (default 300; fractions allowed, checked about once a second);
//                             so does a transfer that moves fewer than lowSpeedBytes a second
//                             over a window as long (whole seconds, at least one), so that a
//                             byte now and then cannot hold it either
// Any of them ends the request without an HTTP answer (restStatusTimeout).
//
// A kept-alive connection that the server has closed while idle is not used again: the request
// goes out on a fresh one. A GET that still meets a closed connection before any reply byte, or
// whose answer broke off, is sent once more on a fresh connection; a POST is sent again only
// when none of its body went out.
//
// Requests offer gzip and deflate; the sink receives the decoded body. A compressed body that
// does not decode fails the request (restStatusTransport) and the sink is told to start again.
#include <curl/curl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zovhost/ext/ext.h"

namespace zov::ext {
namespace {

constexpr int maxRedirects = 5;
constexpr double defaultConnectSeconds = 30;
constexpr double defaultStallSeconds = 300;
constexpr long lowSpeedBytes = 1024;  // a second, averaged by curl over the stall window

// A positive number of seconds from the environment; anything else keeps the default.
double secondsFromEnvironment(Host::State& s, const char* name, double fallback) {
  std::string text = environment(s, name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  bool valid = end && *end == 0 && value > 0 && value <= 86400;
  // Said once per value, not at every request.
  static std::mutex warnedLock;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> hold(warnedLock);
  if (!valid && warned.insert(std::string(name) + "=" + text).second)
    s.addLog(2, std::string(name) + "=" + text + " is not a number of seconds; the default " +
                    std::to_string(static_cast<int>(fallback)) + " s is used.");
  return valid ? value : fallback;
}

using Clock = std::chrono::steady_clock;

// Progress of one transfer, for the stall bound. curl's own low-speed check averages over
// seconds, so a POST whose body just went out would count as moving for a while after.
struct Stall {
  CURL* curl = nullptr;
  Clock::duration limit{};
  Clock::time_point since{};  // last time a byte went either way
  curl_off_t received = 0, sent = 0;
  bool hit = false;
};

// The request went out: connecting and the TLS handshake are done.
bool startedTransfer(CURL* curl) {
  curl_off_t ready = 0;
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
  return ready > 0;
}

int checkStall(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* stall = static_cast<Stall*>(user);
  Clock::time_point now = Clock::now();
  // Connecting has a bound of its own; the clock starts once the request can go out.
  if (!startedTransfer(stall->curl) || received != stall->received || sent != stall->sent) {
    stall->received = received;
    stall->sent = sent;
    stall->since = now;
    return 0;
  }
  stall->hit = now - stall->since >= stall->limit;
  return stall->hit ? 1 : 0;
}

// curl takes the low-speed window in whole seconds.
long lowSpeedSeconds(double stallSeconds) {
  return std::max(1L, static_cast<long>(std::ceil(stallSeconds)));
}

void setTimeouts(CURL* curl, Host::State& s, Stall& stall) {
  double connect = secondsFromEnvironment(s, "ZOV_REST_CONNECT_TIMEOUT", defaultConnectSeconds);
  double seconds = secondsFromEnvironment(s, "ZOV_REST_STALL_TIMEOUT", defaultStallSeconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(connect * 1000)));
  stall.curl = curl;
  stall.limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &checkStall);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stall);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds(seconds));
}

// Overwrites a secret in place so that it does not linger in freed memory.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

std::string base64(const std::string& bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);  // no growth: no stray copies of a secret
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The wire form of a URL: UTF-8, with blanks, controls and non-ASCII bytes percent-encoded.
bool wireUrl(const char16_t* url, std::string& out) {
  bool valid = true;
  std::string utf8 = toUtf8(url, &valid);
  if (!valid) return false;
  static const char hex[] = "0123456789ABCDEF";
  out.clear();
  for (unsigned char c : utf8) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

// scheme://host[:port] of an absolute URL, lower-cased, with the scheme's default port.
std::string originOf(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host && port) {
      origin = std::string(scheme) + "://" + host + ":" + port;
      for (char& c : origin) c = lower(c);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

// Credentials in a URL would bypass the request's own and show in traces.
bool hasUserInfo(const std::string& url) {
  CURLU* parsed = curl_url();
  char* user = nullptr;
  bool found = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
               curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK;
  curl_free(user);
  curl_url_cleanup(parsed);
  return found;
}

bool isHttps(const std::string& url) {
  return url.size() > 8 && equalNoCase(std::string_view(url).substr(0, 8), "https://");
}

uint32_t transportStatus(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return restStatusConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return restStatusTls;
    case CURLE_OPERATION_TIMEDOUT:
      return restStatusTimeout;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return restStatusLost;
    default:
      return restStatusTransport;
  }
}

struct CurlList {
  curl_slist* head = nullptr;
  ~CurlList() {
    for (curl_slist* item = head; item; item = item->next) {
      volatile char* p = item->data;
      for (size_t i = 0; p[i]; ++i) p[i] = 0;
    }
    curl_slist_free_all(head);
  }
  void add(const std::string& line) { head = curl_slist_append(head, line.c_str()); }
};

struct RestObject : Faced<RestInstance> {
  Host::State* state = nullptr;
  CURL* curl = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;  // name, whole line as sent
  uint32_t lastStatus = 0;  // HTTP status of the last request
  bool answered = false;    // the last request got an HTTP answer
  std::string kerberosRefused;  // why the last Kerberos request met 401; "" when none did
  char error[CURL_ERROR_SIZE] = {};

  ~RestObject() override {
    if (curl) curl_easy_cleanup(curl);
  }
};

// What one transfer hands to the caller's sink.
struct Transfer {
  RestRequest* request;
  uint32_t sinkStatus = 0;  // non-zero answer of the sink: the transfer stops
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->request->sink || n == 0) return n;
  uint32_t rc = t->request->sink(t->request->sinkContext, data, n);
  if (rc) {
    t->sinkStatus = rc;
    return 0;  // stops the transfer
  }
  return n;
}

// The POST body as curl reads it. curl resends a request by itself when a kept-alive connection
// gave back nothing; for a POST that takes the body again, which is refused once a part of it
// has gone out with no answer since: the server may have taken it.
struct PostBody {
  const std::string* bytes = nullptr;
  size_t position = 0;      // bytes handed to curl
  bool unanswered = false;  // body bytes went out after the last response header came
};

size_t readPostBody(char* buffer, size_t size, size_t count, void* user) {
  auto* b = static_cast<PostBody*>(user);
  size_t n = std::min(size * count, b->bytes->size() - b->position);
  std::memcpy(buffer, b->bytes->data() + b->position, n);
  b->position += n;
  b->unanswered |= n > 0;
  return n;
}

int rewindPostBody(void* user, curl_off_t offset, int origin) {
  auto* b = static_cast<PostBody*>(user);
  if (offset != 0 || origin != SEEK_SET || b->unanswered) return CURL_SEEKFUNC_CANTSEEK;
  b->position = 0;
  return CURL_SEEKFUNC_OK;
}

// What curl tells of a Kerberos transfer that its caller may hear: GSS-API's reason when no
// token could be made, and whether a token went out. The token itself is never kept.
struct KerberosWatch {
  std::string failure;     // GSS-API's words, e.g. "Ticket expired"; empty when none
  bool tokenSent = false;  // a request of the transfer carried a Negotiate token
};

int watchKerberos(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* watch = static_cast<KerberosWatch*>(user);
  std::string_view text(data, size);
  if (type == CURLINFO_TEXT) {
    constexpr std::string_view failed = "gss_init_sec_context() failed:";
    if (text.substr(0, failed.size()) != failed) return 0;
    text.remove_prefix(failed.size());
    while (!text.empty() && (text.front() == ' ')) text.remove_prefix(1);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) ||
                             text.back() == '.'))
      text.remove_suffix(1);
    watch->failure = std::string(text);
  } else if (type == CURLINFO_HEADER_OUT) {
    if (text.find("\r\nAuthorization: Negotiate ") != std::string_view::npos)
      watch->tokenSent = true;
  }
  return 0;
}

// Why a Kerberos request ended in 401, as the user reads it; "" when the server does not take
// Kerberos at all (`offered`: the schemes of its challenges), as then it is no news.
std::string kerberosRefusal(const KerberosWatch& watch, long offered) {
  if (!(offered & CURLAUTH_NEGOTIATE)) return "";
  if (!watch.failure.empty())
    return "Kerberos was tried, but GSS-API made no token for the server (" + watch.failure + ")";
  if (watch.tokenSent) return "Kerberos was tried: the server refused the ticket";
  return "Kerberos was tried, but no ticket was sent";
}

size_t headerArrived(char*, size_t size, size_t count, void* user) {
  static_cast<PostBody*>(user)->unanswered = false;
  return size * count;
}

// Between requests an HTTP/1.1 connection has nothing to read: anything waiting there is the
// server's close alert, end of stream or a reset. (curl's own check takes a waiting close alert
// for a live connection.)
bool closedWhileIdle(CURL* curl) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD)
    return false;
  pollfd idle{socket, POLLIN, 0};
  return poll(&idle, 1, 0) != 0;
}

void restartSink(RestRequest* request) {
  if (request->sink) request->sink(request->sinkContext, nullptr, 0);
}

// The whole POST body, read through the caller's source.
uint32_t readBody(RestRequest* r, std::string& body) {
  body.clear();
  if (!r->hasBody) return 0;
  if (!r->source) return r->bodyBytes ? restStatusBadRequest : 0;
  std::vector<char> piece(64 * 1024);
  for (;;) {
    uint64_t count = piece.size();
    uint32_t rc = r->source(r->sourceContext, piece.data(), &count);
    if (count > piece.size()) return restStatusBadRequest;
    if (rc != 0 && rc != restEndOfBody) return rc;
    body.append(piece.data(), count);
    if (rc == restEndOfBody) break;
    if (count == 0 || body.size() > r->bodyBytes) return restStatusBadRequest;  // a source that never ends
  }
  return body.size() == r->bodyBytes ? 0 : restStatusBadRequest;
}

// Why a trust store file cannot be read, or "": curl would only say that no certificate was
// accepted, which sends a user looking at the server.
std::string unreadableFile(const std::string& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return std::strerror(errno);
  std::fclose(f);
  return "";
}

// The trust store a request is verified against; the text of what is wrong with a named one.
std::string setTrustStore(CURL* curl, Host::State& s) {
  const char* variable = "SSL_CERT_FILE";
  std::string file = environment(s, variable);
  if (file.empty()) file = environment(s, variable = "CURL_CA_BUNDLE");
  if (!file.empty()) {
    if (std::string why = unreadableFile(file); !why.empty())
      return "the trust store file " + file + " named by " + variable + " could not be read (" + why + ").";
    curl_easy_setopt(curl, CURLOPT_CAINFO, file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    return "";
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  curl_easy_setopt(curl, CURLOPT_CAINFO, info->cainfo);
  curl_easy_setopt(curl, CURLOPT_CAPATH, info->capath);
  return "";
}

std::string failureHead(const RestRequest* r) {
  if (!r->failureText) return "qkerest";
  return toUtf8(r->failureText);
}

uint32_t submitImpl(RestInstance* face, RestRequest* r) {
  Host::State& s = hostState();
  auto* rest = find<RestObject>(s, face);
  if (!rest || !r) return restStatusBadRequest;
  rest->answered = false;
  rest->lastStatus = 0;
  bool post = r->method == restMethodPost;
  if ((r->method != restMethodGet && !post) || !r->url ||
      (r->authMode != restAuthNone && r->authMode != restAuthBasic &&
       r->authMode != restAuthKerberos) ||
      (r->authMode == restAuthBasic && ((!r->user && r->userLength) || (!r->password && r->passwordLength)))) {
    journalReport(s, r->journal, restStatusBadRequest, failureHead(r) + ": the request is not valid.");
    return restStatusBadRequest;
  }
  std::string url;
  if (!wireUrl(r->url, url)) {
    journalReport(s, r->journal, restStatusBadText, failureHead(r) + ": the URL is not valid UTF-16.");
    return restStatusBadText;
  }
  if (!isHttps(url)) {
    journalReport(s, r->journal, restStatusNotHttps, failureHead(r) + ": only https URLs are sent.");
    return restStatusNotHttps;
  }
  if (hasUserInfo(url)) {
    journalReport(s, r->journal, restStatusBadRequest,
                  failureHead(r) + ": a URL may not carry a user name or password.");
    return restStatusBadRequest;
  }
  std::string body;
  if (post) {
    if (uint32_t rc = readBody(r, body)) {
      journalReport(s, r->journal, rc, failureHead(r) + ": the request body could not be read.");
      return rc;
    }
  }

  CurlList headers;
  for (const auto& [name, line] : rest->headers) headers.add(line);
  headers.add("Expect:");
  bool typed = false;
  for (const auto& [name, line] : rest->headers) typed |= equalNoCase(name, "Content-Type");
  if (post && !typed) headers.add("Content-Type:");  // not curl's form default
  if (r->authMode == restAuthBasic) {
    // Every copy of the secret is wiped once curl has its own (which CurlList wipes).
    std::string secret = toUtf8(std::u16string_view(r->password ? r->password : u"", r->passwordLength));
    std::string pair = toUtf8(std::u16string_view(r->user ? r->user : u"", r->userLength));
    pair.reserve(pair.size() + 1 + secret.size());
    pair += ':';
    pair += secret;
    std::string encoded = base64(pair);
    std::string line;
    line.reserve(21 + encoded.size());
    line += "Authorization: Basic ";
    line += encoded;
    headers.add(line);
    for (std::string* copy : {&secret, &pair, &encoded, &line}) wipe(*copy);
  }

  CURL* c = rest->curl;
  if (std::string failure = setTrustStore(c, s); !failure.empty()) {
    traceLine(s, "qkerest: " + failure);
    journalReport(s, r->journal, restStatusTransport, failureHead(r) + ": " + failure);
    return restStatusTransport;
  }
  Stall stall;
  setTimeouts(c, s, stall);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.head);
  bool kerberos = r->authMode == restAuthKerberos;
  KerberosWatch watch;
  if (kerberos) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_NEGOTIATE);
    curl_easy_setopt(c, CURLOPT_USERPWD, ":");  // the process's own credentials
  } else {
    curl_easy_setopt(c, CURLOPT_USERPWD, nullptr);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  // GSS-API's reason for a missing token reaches us only through curl's verbose text.
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, kerberos ? &watchKerberos : nullptr);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, kerberos ? &watch : nullptr);
  curl_easy_setopt(c, CURLOPT_VERBOSE, kerberos ? 1L : 0L);
  PostBody postBody{&body};
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &readPostBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &postBody);
  curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &rewindPostBody);
  curl_easy_setopt(c, CURLOPT_SEEKDATA, &postBody);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &headerArrived);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &postBody);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);  // read through readPostBody
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  Transfer transfer{r};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const std::string origin = originOf(url);
  const char* verb = post ? "POST" : "GET";
  bool retried = false;
  for (int hop = 0;;) {
    traceLine(s, std::string("qkerest: ") + verb + " " + url);
    for (const auto& [name, line] : rest->headers) traceLine(s, "qkerest: header " + name);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, retried || closedWhileIdle(c) ? 1L : 0L);
    postBody.position = 0;
    postBody.unanswered = false;
    rest->error[0] = 0;
    stall.since = Clock::now();
    stall.received = stall.sent = 0;
    CURLcode rc = curl_easy_perform(c);
    // Past the connect, the one bound curl itself ends a transfer by is the low speed; when no
    // reply byte came at all, that is the stall (whichever of the two saw it first).
    const bool tooSlow = rc == CURLE_OPERATION_TIMEDOUT && startedTransfer(c);
    const double window = std::chrono::duration<double>(stall.limit).count();
    if ((rc == CURLE_ABORTED_BY_CALLBACK && stall.hit) || (tooSlow && stall.received == 0)) {
      rc = CURLE_OPERATION_TIMEDOUT;
      std::snprintf(rest->error, sizeof rest->error, "nothing received or sent for %.3g s", window);
    } else if (tooSlow) {
      std::snprintf(rest->error, sizeof rest->error,
                    "fewer than %ld bytes a second received or sent for %ld s", lowSpeedBytes,
                    lowSpeedSeconds(window));
    }
    if (transfer.sinkStatus) {
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
      traceLine(s, "qkerest: the sink stopped the transfer");
      return transfer.sinkStatus;
    }
    if (rc == CURLE_SEND_FAIL_REWIND)
      std::snprintf(rest->error, sizeof rest->error,
                    "the connection closed before an answer; the POST is not sent again");
    if (rc != CURLE_OK) {
      uint32_t status = transportStatus(rc);
      // A GET whose answer broke off after its status line, or that met a closed kept-alive
      // connection which curl gave up on (no new connection made), goes out once more on a
      // fresh connection. (curl resends by itself when nothing came back, but only so many
      // times in the life of a handle.)
      long began = 0, connects = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &began);
      curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
      if (status == restStatusLost && (began > 0 || connects == 0) && !post && !retried) {
        retried = true;
        restartSink(r);
        continue;
      }
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
      std::string detail = rest->error[0] ? rest->error : curl_easy_strerror(rc);
      if (rc == CURLE_BAD_CONTENT_ENCODING) {
        restartSink(r);  // what was decoded before the fault is no part of an answer
        detail = "the compressed reply could not be decoded: " + detail;
      }
      traceLine(s, "qkerest: no HTTP answer: " + detail);
      journalReport(s, r->journal, status,
                    failureHead(r) + ": " + statusMessage(s, status, {}) + " (" + detail + ")");
      return status;
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    bool redirect = code >= 300 && code < 400 && location;
    bool follow = redirect && hop < maxRedirects && isHttps(location) && !hasUserInfo(location) &&
                  originOf(location) == origin && (!post || code == 307 || code == 308);
    if (follow) {
      url = location;
      ++hop;
      restartSink(r);
      continue;
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    rest->answered = true;
    rest->lastStatus = static_cast<uint32_t>(code);
    traceLine(s, "qkerest: HTTP " + std::to_string(code));
    if (kerberos) {
      long offered = 0;
      curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered);
      rest->kerberosRefused = code == 401 ? kerberosRefusal(watch, offered) : "";
      if (!rest->kerberosRefused.empty()) traceLine(s, "qkerest: " + rest->kerberosRefused);
    }
    // A 401 says what Kerberos met on this instance: the probe that tried it made no report.
    std::string refusal;
    if (code == 401 && !rest->kerberosRefused.empty()) refusal = " " + rest->kerberosRefused + ".";
    if (redirect)
      journalReport(s, r->journal, restStatusRedirect,
                    failureHead(r) + ": HTTP status " + std::to_string(code) +
                        ", a redirect that was not followed.");
    else if (code >= 400)
      journalReport(s, r->journal, restStatusHttpError,
                    failureHead(r) + ": HTTP status " + std::to_string(code) + "." + refusal);
    return 0;
  }
}

uint32_t lastHttpStatusImpl(RestInstance* face, uint32_t* status) {
  auto* rest = find<RestObject>(hostState(), face);
  if (!rest || !status) return restStatusBadRequest;
  *status = rest->answered ? rest->lastStatus : 0;
  return rest->answered ? 0 : restStatusNoAnswer;
}

bool tokenChar(char c) {
  return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

uint32_t addHeaderImpl(RestInstance* face, const char16_t* header) {
  auto* rest = find<RestObject>(hostState(), face);
  if (!rest || !header) return restStatusBadRequest;
  bool valid = true;
  std::string line = toUtf8(header, &valid);
  size_t colon = line.find(':');
  if (!valid || colon == 0 || colon == std::string::npos ||
      line.find_first_of("\r\n", 0) != std::string::npos)
    return restStatusBadHeader;
  std::string name = line.substr(0, colon);
  for (char c : name)
    if (!tokenChar(c)) return restStatusBadHeader;
  if (line.find_first_not_of(" \t", colon + 1) == std::string::npos)
    line = name + ";";  // curl's form of a header with an empty value
  for (auto& [known, sent] : rest->headers) {
    if (equalNoCase(known, name)) {
      sent = line;
      return 0;
    }
  }
  rest->headers.emplace_back(name, line);
  return 0;
}

std::u16string_view viewOf(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

uint32_t buildUrlImpl(RestInstance* face, const char16_t* scheme, const char16_t* host,
                      uint32_t port, char16_t* out, uint64_t capacity, uint64_t* units,
                      const char16_t* path, int32_t, HostJournal*, va_list pairs) {
  if (!find<RestObject>(hostState(), face) || !out || !units) return restStatusBadRequest;
  *units = 0;
  std::u16string_view h = viewOf(host);
  std::string narrowScheme = toUtf8(viewOf(scheme));
  if (!equalNoCase(narrowScheme, "https")) return restStatusNotHttps;
  if (h.empty() || h.find_first_of(u"/?#@ \t\r\n\\") != std::u16string_view::npos)
    return restStatusBadRequest;
  std::u16string url = u"https://";
  bool bareIpv6 = h.find(u':') != std::u16string_view::npos && h.front() != u'[';
  if (bareIpv6) url += u'[';
  url += h;
  if (bareIpv6) url += u']';
  if (port) {
    std::string digits = std::to_string(port);
    url += u':';
    url.append(digits.begin(), digits.end());
  }
  std::u16string_view p = viewOf(path);
  if (!p.empty() && p.front() != u'/') url += u'/';
  url += p;
  bool query = p.find(u'?') != std::u16string_view::npos;
  for (;;) {
    auto* name = va_arg(pairs, const char16_t*);
    if (!name) break;
    auto* value = va_arg(pairs, const char16_t*);
    if (!value || !*value) continue;  // the server's default applies
    url += query ? u'&' : u'?';
    query = true;
    url += name;
    url += u'=';
    url += value;
  }
  if (url.size() > capacity) return restStatusTooLong;
  std::memcpy(out, url.data(), url.size() * sizeof(char16_t));
  if (url.size() < capacity) out[url.size()] = 0;
  *units = url.size();
  return 0;
}

void* restMethods[hostMethodTableEntries];
void* restFactory[hostMethodTableEntries];

RestInstance* newInstanceImpl(QkerestExtension*, HostJournal*) {
  Host::State& s = hostState();
  auto rest = std::make_unique<RestObject>();
  rest->state = &s;
  rest->curl = curl_easy_init();
  if (!rest->curl) return nullptr;
  CURL* c = rest->curl;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, rest->error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, same origin only
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);  // a changed trust store counts at once
#endif
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");  // decoded before the sink
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Loopback never goes through a proxy of the environment.
  std::string noProxy = environment(s, "no_proxy");
  if (noProxy.empty()) noProxy = environment(s, "NO_PROXY");
  noProxy += noProxy.empty() ? "127.0.0.1,localhost,::1" : ",127.0.0.1,localhost,::1";
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  setMethod<restInstanceDestroy>(rest->face, &destroyImpl<RestInstance>);
  rest->face.words[qkerestSubmitRequest::word] = restMethods;
  return &adopt(s, std::move(rest))->face;
}

}  // namespace

void* makeQkerest(Host::State& s, HostJournal*) {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    setTableMethod<qkerestBuildUrl>(restMethods, &buildUrlImpl);
    setTableMethod<qkerestSubmitRequest>(restMethods, &submitImpl);
    setTableMethod<qkerestLastHttpStatus>(restMethods, &lastHttpStatusImpl);
    setTableMethod<qkerestAddHeader>(restMethods, &addHeaderImpl);
    setTableMethod<qkerestNewInstance>(restFactory, &newInstanceImpl);
  });
  auto object = std::make_unique<Faced<QkerestExtension>>();
  setMethod<qkerestDestroy>(object->face, &destroyImpl<QkerestExtension>);
  object->face.words[qkerestNewInstance::word] = restFactory;
  return &adopt(s, std::move(object))->face;
}

}  // namespace zov::ext
