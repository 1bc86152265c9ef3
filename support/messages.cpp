// Engine messages with a bridge's text, and the log callback a bridge may call.
#include "support/messages.h"

#include <cstdarg>
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "support/transcode.h"

namespace {

constexpr size_t messageTextBytes = 4096;  // a bridge's text after conversion
constexpr uint64_t logLineUnits = 259;     // a bridge's formatted log line

HostJournal* defaultJournal() { return kernel ? objWord<kernelDefaultJournal>(kernel) : nullptr; }

bool isBreak(char c) { return c == '\r' || c == '\n'; }

// Converts a UTF-16 text for the host: the kept text, or the status of a failed conversion.
StatusCode convertForHost(const char16_t* text, uint64_t units, char* buffer, size_t capacity) {
  StatusCode rc = wideToNative(text, units, buffer, capacity);
  return rc == statusTranscodeFull ? statusOk : rc;
}

}  // namespace

void issueMessageWithText(StatusCode status, const char16_t* text) {
  char buffer[messageTextBytes + 1];
  buffer[0] = 0;
  if (text && convertForHost(text, static_cast<uint64_t>(wideLength(text)), buffer,
                             messageTextBytes) != statusOk) {
    // wideToNative has logged the cause on the default journal.
    int32_t n = hostCall<hostStatusText>(0, buffer, statusBridgeTextLost,
                                         static_cast<int32_t>(sizeof buffer), 0, 0);
    buffer[n < 0 ? 0 : (n < static_cast<int32_t>(sizeof buffer) ? n : messageTextBytes)] = 0;
  }
  hostCall<hostIssueStatus>(0, status);

  // CR LF, LF CR, CR CR and LF LF are each one break; the part after the last break is a
  // line of its own even when empty.
  char* line = buffer;
  for (char* p = buffer;; ++p) {
    if (*p != 0 && !isBreak(*p)) continue;
    bool end = *p == 0;
    char* next = p;
    if (!end) {
      next = p + 1;
      if (isBreak(*next)) ++next;
      *p = 0;
    }
    setMessageArgs({textArg(line, static_cast<size_t>(p - line))});
    hostCall<hostIssueStatus>(0, statusBridgeLine);
    if (end) break;
    line = next;
    p = next - 1;
  }
}

int32_t bridgeMessage(const char16_t* format, ...) {
  HostJournal* journal = defaultJournal();
  char16_t formatted[logLineUnits + 1];
  char line[logLineUnits + 2];
  uint64_t units = 0;
  StatusCode rc = statusConversionFailed;
  if (journal && format) {
    va_list args;
    va_start(args, format);
    rc = objCall<journalFormatMessage>(journal, format, static_cast<uint64_t>(wideLength(format)),
                                       formatted, logLineUnits, &units, args);
    va_end(args);
    if (rc == statusOk) {
      // A formatter may report the length it wanted rather than what fitted.
      if (units > logLineUnits) units = logLineUnits;
      formatted[units] = 0;
      rc = convertForHost(formatted, units, line, logLineUnits + 1);
      if (rc == statusOk) {
        hostCall<hostLog>("%s", line);
        return static_cast<int32_t>(std::strlen(line));
      }
    }
  }
  // The format itself, cut to the line's length, each unit's low byte.
  char copy[logLineUnits + 1];
  size_t n = 0;
  for (; format && n < logLineUnits && format[n]; ++n) copy[n] = static_cast<char>(format[n] & 0xFF);
  copy[n] = 0;
  hostCall<hostLog>("Unable to format message using format \"%s\", rc=%08X", copy, rc);
  return -1;
}

uint32_t catalogText(uint32_t number, char* text, int32_t capacity) {
  int32_t n = hostCall<hostMessageText>(text, capacity + 1, engineCatalog, number);
  if (n < 0) n = 0;
  if (n > capacity) n = capacity;
  text[n] = 0;
  return static_cast<uint32_t>(n);
}
