// Fault injection.
#include "piwebsim/faults.h"

#include "piwebsim/pattern.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

bool matches(const Fault& fault, std::string_view method, std::string_view path,
             const Pairs& query) {
  if (!fault.method.empty() && fault.method != method) return false;
  if (!matchPattern(fault.path, path)) return false;
  for (auto& [name, value] : fault.query) {
    bool found = false;
    for (auto& [key, have] : query) found = found || (equalsIgnoreCase(key, name) && have == value);
    if (!found) return false;
  }
  return true;
}

void writeNullable(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    writeString(w, *text);
  else
    w.Null();
}

}  // namespace

FaultTable::FaultTable(std::vector<Fault> faults)
    : faults_(std::move(faults)), counters_(faults_.size()) {}

int FaultTable::next(std::string_view method, std::string_view path, const Pairs& query) {
  std::lock_guard lock(mutex_);
  int chosen = -1;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& fault = faults_[i];
    if (!matches(fault, method, path, query)) continue;
    Counter& counter = counters_[i];
    ++counter.seen;
    bool due = counter.seen > fault.after && (fault.times < 0 || counter.fired < fault.times);
    if (chosen < 0 && due) {
      ++counter.fired;
      chosen = static_cast<int>(i);
    }
  }
  return chosen;
}

Reply faultReply(const Fault& fault) {
  switch (fault.kind) {
    case FaultKind::Empty:
      return Reply{fault.status, {}};
    case FaultKind::Text:
      return Reply{fault.status, fault.text, "text/html; charset=utf-8"};
    case FaultKind::InvalidUtf8:
      // C3 28 is a lead byte without its continuation; FF never occurs in UTF-8.
      return Reply{fault.status, "{\"Errors\":[\"Invalid bytes \xC3\x28 and \xFF here.\"]}"};
    default:
      break;
  }
  if (!fault.json.empty()) return Reply{fault.status, fault.json};
  if (!fault.hasErrors && !fault.message) return errorsReply(fault.status, {"Simulated failure."});
  return jsonReply(fault.status, [&](JsonWriter& w) {
    w.StartObject();
    if (fault.message) {
      w.Key("Message");
      writeNullable(w, *fault.message);
    }
    if (fault.hasErrors) {
      w.Key("Errors");
      w.StartArray();
      for (auto& e : fault.errors) writeNullable(w, e);
      w.EndArray();
    }
    w.EndObject();
  });
}

}  // namespace piwebsim
