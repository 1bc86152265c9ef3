// The simulator's record of every request it received, kept in memory and, when a file is
// given, written to it as JSON lines (format: scenario.h) for tests in other processes.
#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piwebsim/scenario.h"

namespace piwebsim {

struct LoggedRequest {
  int seq = 0;             // 1 for the first request of the run
  std::string method;
  std::string target;      // request target as sent, query included, not decoded
  std::string path;        // decoded path
  std::string route;       // pattern of the route that serves it; empty when none does
  std::vector<std::string> objects;  // paths of the objects its web ids name
  Pairs query;             // decoded pairs in the order sent
  Pairs headers;           // as received; Authorization shows its scheme alone
  std::string authScheme;  // scheme of the Authorization header, empty when none
  std::string authUser;    // user name of Basic credentials or of a Kerberos principal
  std::string authPrincipal;  // Kerberos client principal (user@REALM), empty when none
  std::string body;        // bytes as received
  int status = 0;          // status of the reply; 0 when the connection was dropped
  int fault = -1;          // index of the scenario fault that fired, -1 when none
  int connection = 0;      // the client's port: equal on requests over one kept-alive connection
  std::string encoding;    // Content-Encoding of the reply ("gzip", "deflate"); empty when plain

  // First value of a header, names ignoring case; empty when absent.
  std::string header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
  std::string queryValue(std::string_view name) const;
};

std::string formatLogLine(const LoggedRequest& request);
std::optional<LoggedRequest> parseLogLine(std::string_view line);

// Every complete line of a log file; a line still being written is left out.
std::vector<LoggedRequest> readRequestLog(const std::string& file);

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Starts writing to `file` (truncated); false with *error when it cannot be opened.
  bool open(const std::string& file, std::string* error);
  // Numbers the request, keeps it and writes its line at once.
  void append(LoggedRequest request);
  std::vector<LoggedRequest> entries() const;

 private:
  mutable std::mutex mutex_;
  // A deque: growing it never moves the requests kept so far, which a vector did under the lock.
  std::deque<LoggedRequest> entries_;
  std::FILE* file_ = nullptr;  // flushed after every line
};

}  // namespace piwebsim
