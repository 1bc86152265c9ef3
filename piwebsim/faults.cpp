// Fault injection: matching requests and reply items against the scenario faults, and the
// replies faults send.
#include "piwebsim/faults.h"

#include <algorithm>

#include "piwebsim/af.h"
#include "piwebsim/af_replies.h"
#include "piwebsim/data_replies.h"
#include "piwebsim/pattern.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// Routes about one point, named by the {webId} segment.
constexpr std::string_view kPointPatterns[] = {"/piwebapi/points/{webId}",
                                               "/piwebapi/points/{webId}/*",
                                               "/piwebapi/streams/{webId}/*"};

bool matchesRequest(const Fault& fault, const FaultTarget& target) {
  if (!fault.method.empty() && fault.method != target.method) return false;
  if (!fault.path.empty() && !matchPattern(fault.path, target.path)) return false;
  for (auto& [name, value] : fault.query) {
    bool found = false;
    for (auto& [key, have] : target.query)
      found = found || (equalsIgnoreCase(key, name) && have == value);
    if (!found) return false;
  }
  return true;
}

// Item faults are of kind error only: an item cannot be dropped or sent slowly.
bool matchesLevel(const Fault& fault, const FaultTarget& target) {
  switch (target.level) {
    case FaultLevel::Request:
      return fault.summaryType == 0;
    case FaultLevel::PointItem:
      return fault.summaryType == 0 && !fault.point.empty() && fault.kind == FaultKind::Error;
    case FaultLevel::SummaryItem:
      return (fault.summaryType & target.summaryType) != 0;
  }
  return false;
}

bool matches(const Fault& fault, const FaultTarget& target) {
  if (target.subRequest && !fault.inBatch) return false;
  if (!matchesLevel(fault, target)) return false;
  if (!fault.point.empty() && (!target.point || !equalsIgnoreCase(target.point->name, fault.point)))
    return false;
  if (!fault.object.empty()) {
    if (!target.objects || target.level != FaultLevel::Request) return false;
    std::string wanted = foldCase(fault.object);
    bool named = std::any_of(target.objects->begin(), target.objects->end(),
                             [&](const std::string& p) { return foldCase(p) == wanted; });
    if (!named) return false;
  }
  return matchesRequest(fault, target);
}

void writeNullable(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    writeString(w, *text);
  else
    w.Null();
}

}  // namespace

const Point* requestPoint(const Scenario& scenario, std::string_view path, const Pairs& query) {
  if (matchPattern("/piwebapi/points", path)) {
    for (auto& [key, value] : query)
      if (equalsIgnoreCase(key, "path")) {
        auto found = findPointByPath(scenario, value);
        return found ? found->point : nullptr;
      }
    return nullptr;
  }
  for (std::string_view pattern : kPointPatterns) {
    std::map<std::string, std::string> params;
    if (!matchPattern(pattern, path) || !matchPattern(pattern, path, &params)) continue;
    auto found = findPoint(scenario, params["webId"]);
    if (found) return found->point;
    // A PI point attribute's stream is its point's.
    if (const AfRef* ref = findAsset(scenario, params["webId"], AfKind::Attribute)) {
      Reply refused;
      if (auto stream = attributeStream(scenario, ref->index, &refused)) return stream->point;
    }
    return nullptr;
  }
  return nullptr;
}

FaultTable::FaultTable(std::vector<Fault> faults)
    : faults_(std::move(faults)), counters_(faults_.size()) {}

int FaultTable::next(const FaultTarget& target) {
  std::lock_guard lock(mutex_);
  int chosen = -1;
  for (size_t i = 0; i < faults_.size(); ++i) {
    const Fault& fault = faults_[i];
    if (!matches(fault, target)) continue;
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

void writeFaultErrors(JsonWriter& w, const Fault& fault) {
  w.StartArray();
  if (fault.hasErrors) {
    for (auto& e : fault.errors) writeNullable(w, e);
  } else if (fault.message) {
    writeNullable(w, *fault.message);
  } else {
    writeString(w, "Simulated failure.");
  }
  w.EndArray();
}

}  // namespace piwebsim
