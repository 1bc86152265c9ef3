// The simulator's HTTPS/1.1 layer. What the clients see of it is fixed: status lines with the
// reasons below, reply headers sorted by name ignoring case, "Keep-Alive: timeout=2, max=1000"
// (or "Connection: close" on a connection's last reply), HEAD and Range answered from the full
// reply, 100 Continue on Expect, 400/414/416 for requests the layer refuses before any handler.
#include "piwebsim/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>
#include <vector>

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

constexpr size_t kMaxRequests = 1000;       // per connection; the last reply says close
constexpr int kIdleMs = 2000;               // a kept-alive connection waits this for a request
constexpr int kIoTimeoutSeconds = 5;        // a read or write that stalls this long ends it
constexpr size_t kMaxRequestLine = 8192;    // bytes with CRLF; longer: 414
constexpr size_t kMaxHeaderLine = 8192;     // bytes with CRLF; longer: 400
constexpr size_t kMaxHead = 1 << 20;        // a head without its end by then: 400, closed
constexpr size_t kChunkSize = 16 * 1024;    // chunked replies
constexpr size_t kJoinedBody = 16 * 1024;   // body bytes sent in one write with the headers
constexpr char kKeepAlive[] = "timeout=2, max=1000";

const char* reasonOf(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "unused";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "Internal Server Error";
  }
}

bool isKnownMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "DELETE" ||
         m == "CONNECT" || m == "OPTIONS" || m == "TRACE" || m == "PATCH" || m == "PRI";
}

// Methods a handler sees; the others known get 400 from the layer.
bool isServedMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "DELETE" ||
         m == "OPTIONS" || m == "PATCH";
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

void sortByName(Pairs& headers) {
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return lessIgnoringCase(a.first, b.first); });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits at text[at...] as a number; -1 when they are not all there.
int hexRun(std::string_view text, size_t at, int count) {
  if (at + size_t(count) > text.size()) return -1;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    int digit = hexValue(text[at + size_t(i)]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, int code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || (code >= 0xE000 && code < 0x10000)) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }  // surrogates: nothing
}

// Header values reach the handlers %XX- and %uXXXX-decoded, as they always have; a malformed
// escape stays as it is.
std::string decodeHeaderValue(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 'u') {
        if (int code = hexRun(text, i + 2, 4); code >= 0) {
          appendUtf8(out, code);
          i += 5;
          continue;
        }
      } else if (int byte = hexRun(text, i + 1, 2); byte >= 0) {
        out += char(byte);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool hasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A body sent gzip- or zlib-wrapped, inflated; false when it does not inflate.
bool inflateBody(std::string& body) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(body.data());
  stream.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return false;
  body = std::move(out);
  return true;
}

// A byte range as sent: -1 for a side left open.
struct ByteRange {
  long long first = -1;
  long long last = -1;
};

bool readDigits(std::string_view& text, long long* value) {
  size_t n = 0;
  *value = -1;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return true;
  if (n > 18) return false;
  *value = std::stoll(std::string(text.substr(0, n)));
  text.remove_prefix(n);
  return true;
}

// "bytes=a-b, c-d, -e, f-"; false for any other form or a range that ends before it starts.
bool parseRanges(std::string_view text, std::vector<ByteRange>* ranges) {
  if (text.substr(0, 6) != "bytes=") return false;
  text.remove_prefix(6);
  for (bool first = true;; first = false) {
    if (!first) {
      if (text.empty() || text[0] != ',') return false;
      text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text[0])))
        text.remove_prefix(1);
    }
    ByteRange r;
    if (!readDigits(text, &r.first) || text.empty() || text[0] != '-') return false;
    text.remove_prefix(1);
    if (!readDigits(text, &r.last)) return false;
    if (r.first >= 0 && r.last >= 0 && r.first > r.last) return false;
    ranges->push_back(r);
    if (text.empty()) return true;
  }
}

// Offset and length of a range over `size` bytes (the length may run past the end).
std::pair<long long, long long> rangeSpan(ByteRange r, long long size) {
  if (r.first < 0 && r.last < 0) return {0, size};
  if (r.first < 0) {
    r.first = std::max(0LL, size - r.last);
    r.last = size - 1;
  }
  if (r.last < 0) r.last = size - 1;
  return {r.first, r.last - r.first + 1};
}

std::string contentRange(std::pair<long long, long long> span, size_t size) {
  return "bytes " + std::to_string(span.first) + "-" +
         std::to_string(span.first + span.second - 1) + "/" + std::to_string(size);
}

std::string randomBoundary() {
  static constexpr char kChars[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device seed;
  std::mt19937 engine(seed());
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string boundary = "--piwebsim-byteranges-";
  for (int i = 0; i < 16; ++i) boundary += kChars[pick(engine)];
  return boundary;
}

// The reply cut to the ranges asked for: one range in place with its Content-Range, several as
// multipart/byteranges; 416 when a range starts past the end.
void applyRanges(const std::vector<ByteRange>& ranges, HttpReply& reply) {
  size_t size = reply.body.size();
  if (ranges.size() == 1) {
    auto span = rangeSpan(ranges[0], static_cast<long long>(size));
    reply.headers.emplace_back("Content-Range", contentRange(span, size));
    if (span.first < static_cast<long long>(size)) {
      reply.body = reply.body.substr(size_t(span.first), size_t(span.second));
    } else {
      reply.body.clear();
      reply.status = 416;
    }
    return;
  }
  std::string boundary = randomBoundary();
  std::string type;
  for (auto it = reply.headers.begin(); it != reply.headers.end(); ++it)
    if (equalsIgnoreCase(it->first, "Content-Type")) {
      type = it->second;
      reply.headers.erase(it);
      break;
    }
  reply.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  std::string parts;
  for (const ByteRange& r : ranges) {
    auto span = rangeSpan(r, static_cast<long long>(size));
    parts += "--" + boundary + "\r\n";
    if (!type.empty()) parts += "Content-Type: " + type + "\r\n";
    parts += "Content-Range: " + contentRange(span, size) + "\r\n\r\n";
    if (span.first >= static_cast<long long>(size)) {
      reply.body.clear();
      reply.status = 416;
      return;
    }
    parts.append(reply.body, size_t(span.first), size_t(span.second));
    parts += "\r\n";
  }
  parts += "--" + boundary + "--\r\n";
  reply.body = std::move(parts);
}

// One connection's TLS stream with the bytes read ahead of the request being parsed.
class TlsStream {
 public:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd), buffer_(32 * 1024) {}

  const char* data() const { return buffer_.data() + begin_; }
  size_t size() const { return end_ - begin_; }
  void consume(size_t n) { begin_ += n; }

  // Whether a request may already be here without waiting on the socket.
  bool hasBuffered() const { return size() > 0 || SSL_pending(ssl_) > 0; }

  // Waits up to `ms` for the next bytes; false when none came.
  bool waitReadable(int ms) const {
    pollfd ready{fd_, POLLIN, 0};
    int rc;
    do rc = ::poll(&ready, 1, ms);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  // Reads what TLS has for us behind the buffered bytes; false at end of stream or an error.
  bool fill() {
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (begin_ > 0 && buffer_.size() - end_ < 4096) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < 4096) buffer_.resize(buffer_.size() * 2);
    size_t room = std::min<size_t>(buffer_.size() - end_, INT_MAX);
    int n = SSL_read(ssl_, buffer_.data() + end_, static_cast<int>(room));
    if (n <= 0) return false;
    end_ += size_t(n);
    return true;
  }

  // Exactly `n` bytes appended to *out.
  bool read(size_t n, std::string* out) {
    while (n > 0) {
      if (size() == 0 && !fill()) return false;
      size_t take = std::min(n, size());
      out->append(data(), take);
      consume(take);
      n -= take;
    }
    return true;
  }

  // One line up to and with its '\n' into *line; false at end of stream or past `limit`.
  bool readLine(std::string* line, size_t limit) {
    line->clear();
    for (;;) {
      const char* nl = static_cast<const char*>(std::memchr(data(), '\n', size()));
      if (nl) {
        size_t n = size_t(nl - data()) + 1;
        line->append(data(), n);
        consume(n);
        return true;
      }
      line->append(data(), size());
      consume(size());
      if (line->size() > limit || !fill()) return false;
    }
  }

  bool write(const char* bytes, size_t n) {
    while (n > 0) {
      int chunk = static_cast<int>(std::min<size_t>(n, INT_MAX));
      int written = SSL_write(ssl_, bytes, chunk);
      if (written <= 0) return false;
      bytes += written;
      n -= size_t(written);
    }
    return true;
  }
  bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }

 private:
  SSL* ssl_;
  int fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // past the last byte read
};

// What became of reading one request.
enum class Parse {
  Ok,
  Refused,  // the layer answers `refusal` itself; the connection goes on
  Closed,   // end of stream, an error, or a request that cannot be framed
};

struct ParsedRequest {
  HttpRequest request;
  std::vector<ByteRange> ranges;
  int refusal = 0;            // status of the layer's own reply
  bool closeAfter = false;    // the client asked for the connection to end
  bool saysClose = false;     // ... with "Connection: close"
};

// Finds the end of the head: the first line, then lines up to a blank CRLF line. Returns the
// head's length, 0 when more bytes are needed.
size_t headLength(const char* data, size_t size, size_t* scanned) {
  size_t at = *scanned;
  bool first = at == 0;
  while (at < size) {
    const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
    if (!nl) break;
    size_t next = size_t(nl - data) + 1;
    if (!first && next - at == 2 && data[at] == '\r') return next;
    first = false;
    at = next;
  }
  *scanned = at;
  return 0;
}

// "Name: value" of a header line without its CRLF; false when it has no name or no value.
bool parseHeaderLine(std::string_view line, Pairs* headers) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (value.empty()) return false;
  headers->emplace_back(std::string(line.substr(0, colon)), decodeHeaderValue(value));
  return true;
}

// The request line "METHOD TARGET VERSION"; false when it is not one the layer serves.
bool parseRequestLine(std::string_view line, HttpRequest* request) {
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return false;
  line.remove_suffix(2);
  std::string_view parts[3];
  size_t count = 0;
  while (!line.empty()) {
    size_t space = line.find(' ');
    std::string_view part = line.substr(0, space);
    if (!part.empty()) {
      if (count < 3) parts[count] = part;
      ++count;
    }
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  if (count != 3 || !isKnownMethod(parts[0])) return false;
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
  std::string_view target = parts[1].substr(0, parts[1].find('#'));
  // More than one stretch of query after the path ("?a?b") is refused.
  size_t stretches = 0;
  for (std::string_view rest = target; !rest.empty();) {
    size_t mark = rest.find('?');
    if (mark != 0) ++stretches;
    rest = mark == std::string_view::npos ? std::string_view() : rest.substr(mark + 1);
  }
  if (stretches > 2) return false;
  request->method.assign(parts[0]);
  request->target.assign(target);
  request->version.assign(parts[2]);
  return true;
}

bool readChunkedBody(TlsStream& stream, std::string* body) {
  std::string line;
  for (;;) {
    if (!stream.readLine(&line, kMaxHeaderLine)) return false;
    char* end = nullptr;
    unsigned long size = std::strtoul(line.c_str(), &end, 16);
    if (end == line.c_str() || size == ULONG_MAX) return false;
    if (size == 0) break;
    if (!stream.read(size, body)) return false;
    if (!stream.readLine(&line, kMaxHeaderLine) || line != "\r\n") return false;
  }
  // Trailers, if any, up to the blank line.
  do {
    if (!stream.readLine(&line, kMaxHeaderLine)) return false;
  } while (line != "\r\n");
  return true;
}

Parse readRequest(TlsStream& stream, ParsedRequest& parsed) {
  size_t scanned = 0, head = 0;
  while ((head = headLength(stream.data(), stream.size(), &scanned)) == 0) {
    if (stream.size() > kMaxHead || !stream.fill()) return Parse::Closed;
  }
  std::string_view text(stream.data(), head);
  HttpRequest& request = parsed.request;
  request.method.clear();
  request.target.clear();
  request.version.clear();
  request.headers.clear();
  request.body.clear();
  parsed.ranges.clear();
  parsed.saysClose = parsed.closeAfter = false;
  size_t lineEnd = text.find('\n') + 1;
  std::string_view requestLine = text.substr(0, lineEnd);
  bool lineOk = requestLine.size() <= kMaxRequestLine && parseRequestLine(requestLine, &request);
  bool headersOk = true;
  for (size_t at = lineEnd; at < head - 2;) {
    size_t next = text.find('\n', at) + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    if (line.size() < 2 || line[line.size() - 2] != '\r') continue;  // no CRLF: skipped
    if (line.size() > kMaxHeaderLine) {
      headersOk = false;
      break;
    }
    line.remove_suffix(2);
    parseHeaderLine(line, &request.headers);
  }
  stream.consume(head);
  if (requestLine.size() > kMaxRequestLine) {
    parsed.refusal = 414;
    return Parse::Refused;
  }
  if (!lineOk || !headersOk) {
    parsed.refusal = 400;
    return Parse::Refused;
  }
  sortByName(request.headers);

  std::string_view connection = request.header("Connection");
  parsed.saysClose = connection == "close";
  parsed.closeAfter =
      parsed.saysClose || (request.version == "HTTP/1.0" && connection != "Keep-Alive");

  if (request.hasHeader("Range") && !parseRanges(request.header("Range"), &parsed.ranges)) {
    parsed.refusal = 416;
    return Parse::Refused;
  }
  if (request.header("Expect") == "100-continue" &&
      !stream.write("HTTP/1.1 100 Continue\r\n\r\n"))
    return Parse::Closed;

  if (equalsIgnoreCase(request.header("Transfer-Encoding"), "chunked")) {
    if (!readChunkedBody(stream, &request.body)) return Parse::Closed;
  } else if (request.hasHeader("Content-Length")) {
    // Read as strtoull reads it, as it always was: "abc" is 0.
    size_t size = std::strtoull(std::string(request.header("Content-Length")).c_str(), nullptr, 10);
    request.body.reserve(std::min<size_t>(size, 1 << 26));
    if (!stream.read(size, &request.body)) return Parse::Closed;
  }
  std::string_view coding = request.header("Content-Encoding");
  if (coding == "gzip" || coding == "deflate") {
    if (!inflateBody(request.body)) {
      parsed.refusal = 400;
      return Parse::Refused;
    }
  } else if (coding.find("br") != std::string_view::npos) {
    parsed.refusal = 415;
    return Parse::Refused;
  }
  if (!isServedMethod(request.method)) {
    parsed.refusal = 400;
    return Parse::Refused;
  }
  return Parse::Ok;
}

// What became of writing a reply.
enum class Sent { KeepOpen, Close, Abort };

Sent writeReply(TlsStream& stream, const ParsedRequest& parsed, HttpReply& reply,
                bool lastOnConnection, bool routed,
                const std::function<bool(std::chrono::milliseconds)>& pause) {
  if (reply.shape == ReplyShape::Drop) return Sent::Abort;
  const HttpRequest& request = parsed.request;
  bool head = request.method == "HEAD";
  bool shaped = reply.shape != ReplyShape::Whole && reply.shape != ReplyShape::Trickle;
  Pairs& headers = reply.headers;
  std::erase_if(headers,
                [](const auto& h) { return hasLineBreak(h.first) || hasLineBreak(h.second); });
  if (routed && !shaped && !reply.body.empty() && !parsed.ranges.empty())
    applyRanges(parsed.ranges, reply);

  bool saysClose = lastOnConnection || parsed.saysClose;
  if (saysClose)
    headers.emplace_back("Connection", "close");
  else
    headers.emplace_back("Keep-Alive", kKeepAlive);
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
  };
  if ((shaped || !reply.body.empty()) && !has("Content-Type"))
    headers.emplace_back("Content-Type", "text/plain");
  if (reply.shape == ReplyShape::Chunked)
    headers.emplace_back("Transfer-Encoding", "chunked");
  else if (reply.shape == ReplyShape::Truncated)
    headers.emplace_back("Content-Length", std::to_string(std::max<size_t>(reply.body.size(), 2)));
  else if (!reply.body.empty() && routed)
    headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  else if (!has("Content-Length"))
    headers.emplace_back("Content-Length", "0");
  if (head && !has("Accept-Ranges")) headers.emplace_back("Accept-Ranges", "bytes");
  sortByName(headers);

  std::string out;
  out.reserve(256 + std::min(reply.body.size(), kJoinedBody));
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reasonOf(reply.status);
  out += "\r\n";
  for (auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  Sent done = parsed.closeAfter || lastOnConnection ? Sent::Close : Sent::KeepOpen;
  if (head) return stream.write(out) ? done : Sent::Abort;

  std::string_view body = reply.body;
  switch (reply.shape) {
    case ReplyShape::Whole: {
      // Headers and the body's start in one TLS record and one socket write: a small reply is
      // one segment on the wire.
      size_t joined = std::min(body.size(), kJoinedBody);
      out.append(body.data(), joined);
      if (!stream.write(out) || !stream.write(body.substr(joined))) return Sent::Abort;
      return done;
    }
    case ReplyShape::Chunked: {
      if (!stream.write(out)) return Sent::Abort;
      char size[32];
      for (size_t at = 0; at < body.size(); at += kChunkSize) {
        std::string_view piece = body.substr(at, kChunkSize);
        std::string chunk(size, size_t(std::snprintf(size, sizeof size, "%zx\r\n", piece.size())));
        chunk.append(piece);
        chunk += "\r\n";
        if (!stream.write(chunk)) return Sent::Abort;
      }
      return stream.write("0\r\n\r\n") ? done : Sent::Abort;
    }
    case ReplyShape::Trickle: {
      if (!stream.write(out)) return Sent::Abort;
      const size_t piece = std::max<size_t>(reply.trickleBytes, 1);
      for (size_t at = 0, n = 1; at < body.size(); at += piece, ++n) {
        if (at > 0 && !pause(reply.trickleDelay)) return Sent::Abort;
        const bool last = n == reply.tricklePieces;
        if (!stream.write(body.substr(at, last ? std::string_view::npos : piece)))
          return Sent::Abort;
        if (last) break;
      }
      return done;
    }
    case ReplyShape::Truncated:
      // The announced length, half of it sent, and no orderly end of the connection.
      stream.write(out);
      stream.write(body.substr(0, body.size() / 2));
      return Sent::Abort;
    case ReplyShape::Drop:
      break;
  }
  return Sent::Abort;
}

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
  for (auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
  for (auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return true;
  return false;
}

struct HttpsServer::TlsContext {
  SSL_CTX* ctx = nullptr;
  ~TlsContext() { SSL_CTX_free(ctx); }
};

struct HttpsServer::Connection {
  int fd = -1;          // closed and -1 once the thread is through with it (under mutex_)
  int remotePort = 0;
  bool done = false;    // the thread has nothing left to do but return (under mutex_)
  std::thread thread;
};

HttpsServer::HttpsServer(HttpHandler handler) : handler_(std::move(handler)) {}

HttpsServer::~HttpsServer() { stop(); }

bool HttpsServer::start(const std::string& certFile, const std::string& keyFile, int port,
                        std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    tls_.reset();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  if (tls_) return fail("the simulator is already running");
  // A client that hangs up mid-reply makes a TLS write hit a closed socket: that must end the
  // connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  tls_ = std::make_unique<TlsContext>();
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx) {
    SSL_CTX_set_options(tls_->ctx,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_1_VERSION);
  }
  if (!tls_->ctx ||
      SSL_CTX_use_certificate_chain_file(tls_->ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    return fail("cannot load certificate " + certFile + " with key " + keyFile);
  }

  // Loopback only, whatever the caller wants: the simulator must never face a network.
  std::string where = port == 0 ? "127.0.0.1" : "127.0.0.1:" + std::to_string(port);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("cannot listen on " + where);
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail("cannot listen on " + where);
  port_ = ntohs(address.sin_port);
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void HttpsServer::stop() {
  if (!tls_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Blocked reads and idle waits return at once on a socket shut down.
    for (auto& c : connections_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::list<std::unique_ptr<Connection>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(connections_);
  }
  for (auto& c : left) c->thread.join();
  tls_.reset();
}

bool HttpsServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void HttpsServer::reapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : finished) c->thread.join();
}

void HttpsServer::acceptLoop() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        std::lock_guard lock(mutex_);
        if (!stopping_) continue;
      }
      return;
    }
    reapFinished();
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval timeout{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->remotePort = ntohs(peer.sin_port);
    Connection& c = *connection;
    connections_.push_back(std::move(connection));
    c.thread = std::thread([this, &c] { serve(c); });
  }
}

void HttpsServer::serve(Connection& connection) {
  SSL* ssl = SSL_new(tls_->ctx);
  bool orderly = false;  // end with a TLS close_notify
  if (ssl && SSL_set_fd(ssl, connection.fd) == 1 && SSL_accept(ssl) == 1) {
    TlsStream stream(ssl, connection.fd);
    ParsedRequest parsed;
    parsed.request.remotePort = connection.remotePort;
    std::string login;
    parsed.request.connectionLogin = &login;
    HttpReply reply;
    for (size_t count = 1;; ++count) {
      if (!stream.hasBuffered() && !stream.waitReadable(kIdleMs)) {
        orderly = true;
        break;
      }
      Parse got = readRequest(stream, parsed);
      if (got == Parse::Closed) break;
      reply = HttpReply{};
      bool last = count == kMaxRequests;
      if (got == Parse::Refused) {
        reply.status = parsed.refusal;
      } else {
        try {
          handler_(parsed.request, reply);
        } catch (...) {
          break;
        }
      }
      if (reply.shape == ReplyShape::Drop) {
        ::shutdown(connection.fd, SHUT_RDWR);
        break;
      }
      Sent sent = writeReply(stream, parsed, reply, last, got == Parse::Ok,
                             [this](std::chrono::milliseconds d) { return pause(d); });
      if (sent != Sent::KeepOpen) {
        orderly = sent == Sent::Close;
        break;
      }
    }
  }
  if (ssl) {
    if (orderly) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ERR_clear_error();
  std::lock_guard lock(mutex_);
  ::close(connection.fd);
  connection.fd = -1;
  connection.done = true;
}

}  // namespace piwebsim
