// POST /piwebapi/batch: named sub-requests run through the route table in the order their
// ParentIds demand. A Resource is a URL of this server (an absolute URL's authority is ignored:
// every sub-request is served here) or a JsonPath into earlier responses; Parameters fill {0},
// {1}, ... from JsonPaths; a RequestTemplate runs once per token that its parameters select and
// answers {"Items": [responses]}, 207 when one of them failed. Headers go with the sub-request;
// each response carries its Status, Headers and Content; a sub-request that a fault hits
// carries the fault's status and body the same way. Our choices where the peer's behaviour
// is not pinned down: a request whose parent failed is not run and gets 409; unknown parents and
// cycles get 400; the outer reply is always 207, the only status the schema lists.
#include <rapidjson/document.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>

#include "piwebsim/af_replies.h"
#include "piwebsim/faults.h"
#include "piwebsim/handlers.h"
#include "piwebsim/selected_fields.h"
#include "piwebsim/text.h"

namespace piwebsim {
namespace {

using rapidjson::Document;
using rapidjson::Value;
using Allocator = Document::AllocatorType;

// Member lookup ignoring case, as the peer's deserialiser does.
const Value* memberOf(const Value& obj, std::string_view name) {
  if (!obj.IsObject()) return nullptr;
  for (auto& m : obj.GetObject()) {
    if (equalsIgnoreCase(std::string_view(m.name.GetString(), m.name.GetStringLength()), name))
      return &m.value;
  }
  return nullptr;
}

std::string stringOf(const Value* v) {
  return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : std::string();
}

std::vector<std::string> stringsOf(const Value* v) {
  std::vector<std::string> out;
  if (v && v->IsArray())
    for (auto& item : v->GetArray()) out.push_back(stringOf(&item));
  return out;
}

// Text of a selected token: strings as they are, anything else as compact JSON.
std::string tokenText(const Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  std::string text;
  {
    TextStream out(text);
    JsonWriter w(out);
    v.Accept(w);
  }
  return text;
}

// The JsonPath subset that batch bodies use: $, .name, ..name, ['name'], [n], [*] and .*.
// Nothing when the path is malformed; an empty list when it selects nothing.
std::optional<std::vector<const Value*>> selectPath(const Value& root, std::string_view path) {
  if (path.empty() || path[0] != '$') return std::nullopt;
  std::vector<const Value*> current = {&root};
  size_t i = 1;
  while (i < path.size()) {
    std::vector<const Value*> next;
    auto all = [&] {
      for (const Value* v : current) {
        if (v->IsArray())
          for (auto& item : v->GetArray()) next.push_back(&item);
        else if (v->IsObject())
          for (auto& m : v->GetObject()) next.push_back(&m.value);
      }
    };
    auto named = [&](std::string_view name) {
      for (const Value* v : current) {
        if (!v->IsObject()) continue;
        auto it = v->FindMember(Value(rapidjson::StringRef(name.data(), name.size())));
        if (it != v->MemberEnd()) next.push_back(&it->value);
      }
    };
    // Every member of that name at any depth below (and at) the current nodes, in document
    // order.
    auto descendants = [&](std::string_view name) {
      std::vector<const Value*> stack(current.rbegin(), current.rend());
      while (!stack.empty()) {
        const Value* v = stack.back();
        stack.pop_back();
        std::vector<const Value*> children;
        if (v->IsObject()) {
          for (auto& m : v->GetObject()) {
            if (name == std::string_view(m.name.GetString(), m.name.GetStringLength()))
              next.push_back(&m.value);
            children.push_back(&m.value);
          }
        } else if (v->IsArray()) {
          for (auto& item : v->GetArray()) children.push_back(&item);
        }
        stack.insert(stack.end(), children.rbegin(), children.rend());
      }
    };
    if (path.substr(i, 2) == "..") {
      size_t end = path.find_first_of(".[", i + 2);
      std::string_view name = path.substr(i + 2, end == std::string_view::npos ? end : end - i - 2);
      if (name.empty()) return std::nullopt;
      descendants(name);
      i = end == std::string_view::npos ? path.size() : end;
    } else if (path[i] == '.') {
      size_t end = path.find_first_of(".[", i + 1);
      std::string_view name = path.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
      if (name.empty()) return std::nullopt;
      name == "*" ? all() : named(name);
      i = end == std::string_view::npos ? path.size() : end;
    } else if (path[i] == '[') {
      size_t close = path.find(']', i);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view inside = path.substr(i + 1, close - i - 1);
      if (inside == "*") {
        all();
      } else if (inside.size() >= 2 && inside.front() == '\'' && inside.back() == '\'') {
        named(inside.substr(1, inside.size() - 2));
      } else {
        if (inside.empty() || inside.find_first_not_of("0123456789") != std::string_view::npos)
          return std::nullopt;
        size_t index = std::stoul(std::string(inside));
        for (const Value* v : current)
          if (v->IsArray() && index < v->Size()) next.push_back(&(*v)[index]);
      }
      i = close + 1;
    } else {
      return std::nullopt;
    }
    current = std::move(next);
  }
  return current;
}

struct Failure {
  int status;
  std::string text;
};

class BatchRun {
 public:
  BatchRun(const RouteContext& context, const RouteRequest& outer)
      : context_(context), outer_(outer), done_(rapidjson::kObjectType) {}

  Reply run(const Value& batch) {
    std::vector<std::string> order;
    std::set<std::string> pending;
    // Each id's request, as the first member of that name: a look-up by name for each would
    // cost the batch's size squared.
    std::unordered_map<std::string, const Value*> requests;
    for (auto& m : batch.GetObject()) {
      std::string id(m.name.GetString(), m.name.GetStringLength());
      if (pending.insert(id).second) {  // a repeated id counts once
        order.push_back(id);
        requests.emplace(id, &m.value);
      }
      if (m.value.IsObject()) noteReads(m.value);
    }
    order_ = order;
    // Each pass runs what has all its parents answered; a pass without progress leaves cycles.
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      for (const std::string& id : order) {
        if (!pending.count(id)) continue;
        const Value& sub = *requests.at(id);
        std::optional<Failure> blocked;
        bool waiting = false;
        for (const std::string& parent : stringsOf(memberOf(sub, "ParentIds"))) {
          if (!requests.count(parent)) {
            blocked = Failure{400, "Parent id '" + parent + "' is not in the batch."};
          } else if (pending.count(parent)) {
            waiting = true;
          } else if (int s = statusOf(parent); s < 200 || s > 299) {
            blocked = Failure{409, "Not run: parent request '" + parent + "' failed."};
          }
        }
        if (waiting && !blocked) continue;
        if (blocked) recordValue(id, failed(*blocked));
        else runOne(id, sub);
        pending.erase(id);
        progress = true;
      }
    }
    for (const std::string& id : pending)
      recordValue(id, failed({400, "The ParentIds of request '" + id + "' form a cycle."}));

    return writeAll();
  }

 private:
  Allocator& alloc() { return done_.GetAllocator(); }

  // The responses' texts side by side, as a writer would join them: each goes into the reply
  // as soon as those before it in the batch's order are there, so that the largest, most often
  // the last, is written in its place and not copied there.
  Reply writeAll() {
    drain();
    if (order_.empty()) body_ += '{';
    body_ += '}';
    return Reply{207, std::move(body_)};
  }

  bool isNext(const std::string& id) const {
    return placed_ < order_.size() && order_[placed_] == id;
  }

  // The member's name, before its text.
  void openMember(const std::string& id) {
    body_ += placed_ == 0 ? '{' : ',';
    {
      TextStream out(body_);
      JsonWriter w(out);
      w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
    }
    body_ += ':';
  }

  // Texts that waited for the ones before them.
  void drain() {
    while (placed_ < order_.size()) {
      auto it = answers_.find(order_[placed_]);
      if (it == answers_.end()) return;
      openMember(it->first);
      body_ += it->second.text;
      it->second.text = std::string();
      ++placed_;
    }
  }

  int statusOf(const std::string& id) { return answers_[id].status; }

  // Which responses a JsonPath of the batch may read: a path that starts at a named response
  // reads that one alone, any other (.., .*, [n], a bad path) may read them all. Only those are
  // kept as documents; the rest go straight to text, which is most of a large batch's cost.
  void noteReads(const Value& sub) {
    std::vector<std::string> paths = stringsOf(memberOf(sub, "Parameters"));
    std::string resource = stringOf(memberOf(sub, "Resource"));
    if (!resource.empty() && resource[0] == '$') paths.push_back(resource);
    for (const std::string& path : paths) {
      std::string_view p = path;
      std::string_view name;
      if (p.substr(0, 2) == "$." && p.substr(0, 3) != "$..") {
        p.remove_prefix(2);
        name = p.substr(0, p.find_first_of(".["));
      } else if (p.substr(0, 3) == "$['") {
        p.remove_prefix(3);
        size_t close = p.find("']");
        if (close != std::string_view::npos) name = p.substr(0, close);
      }
      if (name.empty() || name == "*") readsAll_ = true;
      else read_.insert(std::string(name));
    }
  }

  bool kept(const std::string& id) const { return readsAll_ || read_.count(id) != 0; }

  void record(const std::string& id, int status, std::string text) {
    answers_[id] = Answer{status, std::move(text)};
    drain();
  }

  // Where the text of the response `id` is to be written: in the reply itself when it is next
  // there (its name written already), else in `aside`. Then placed() or record() with it.
  std::string* textFor(const std::string& id, std::string* aside) {
    if (!isNext(id)) return aside;
    openMember(id);
    return &body_;
  }

  void placed(const std::string& id, int status) {
    answers_[id] = Answer{status, std::string()};
    ++placed_;
    drain();
  }

  void finish(const std::string& id, int status, std::string* text, std::string* aside) {
    if (text == aside) record(id, status, std::move(*aside));
    else placed(id, status);
  }

  // A response built as a document: written out, and kept when a JsonPath may read it.
  void recordValue(const std::string& id, Value response) {
    int status = response["Status"].GetInt();
    std::string text;
    {
      TextStream out(text);
      JsonWriter w(out);
      response.Accept(w);
    }
    record(id, status, std::move(text));
    if (kept(id)) done_.AddMember(Value(id.c_str(), alloc()), response, alloc());
  }

  Value failed(const Failure& failure) {
    Value response(rapidjson::kObjectType);
    response.AddMember("Status", failure.status, alloc());
    response.AddMember("Headers", Value(rapidjson::kObjectType), alloc());
    Value content(rapidjson::kObjectType);
    Value errors(rapidjson::kArrayType);
    errors.PushBack(Value(failure.text.c_str(), alloc()), alloc());
    content.AddMember("Errors", errors, alloc());
    response.AddMember("Content", content, alloc());
    return response;
  }

  // The tokens of each parameter, in order.
  std::variant<std::vector<std::vector<std::string>>, Failure> parameters(const Value& sub) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& path : stringsOf(memberOf(sub, "Parameters"))) {
      auto selected = selectPath(done_, path);
      if (!selected) return Failure{400, "Parameter '" + path + "' is not a valid JsonPath."};
      std::vector<std::string> tokens;
      for (const Value* v : *selected) tokens.push_back(tokenText(*v));
      out.push_back(std::move(tokens));
    }
    return out;
  }

  static std::string substitute(std::string text, const std::vector<std::string>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      std::string mark = "{" + std::to_string(i) + "}";
      for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), values[i]);
    }
    return text;
  }

  void runOne(const std::string& id, const Value& sub) {
    if (!sub.IsObject()) return recordValue(id, failed({400, "A batch request must be an object."}));
    std::string method = stringOf(memberOf(sub, "Method"));
    if (method.empty()) method = "GET";
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto params = parameters(sub);
    if (auto* failure = std::get_if<Failure>(&params)) return recordValue(id, failed(*failure));
    auto& tokens = std::get<0>(params);

    if (const Value* templ = memberOf(sub, "RequestTemplate")) {
      std::string resource = stringOf(memberOf(*templ, "Resource"));
      size_t count = tokens.empty() ? 0 : tokens[0].size();
      for (auto& t : tokens)
        if (t.size() != count)
          return recordValue(
              id, failed({400, "The Parameters of a RequestTemplate select different counts."}));
      auto urlOf = [&](size_t k) {
        std::vector<std::string> values;
        for (auto& t : tokens) values.push_back(t[k]);
        return substitute(resource, values);
      };
      if (kept(id)) {
        Value items(rapidjson::kArrayType);
        bool allGood = true;
        for (size_t k = 0; k < count; ++k) {
          Value item = execute(method, urlOf(k), sub);
          int s = item["Status"].GetInt();
          allGood = allGood && s >= 200 && s <= 299;
          items.PushBack(item, alloc());
        }
        Value response(rapidjson::kObjectType);
        response.AddMember("Status", allGood ? 200 : 207, alloc());
        response.AddMember("Headers", Value(rapidjson::kObjectType), alloc());
        Value content(rapidjson::kObjectType);
        content.AddMember("Items", items, alloc());
        response.AddMember("Content", content, alloc());
        return recordValue(id, std::move(response));
      }
      std::string aside;
      std::string* text = textFor(id, &aside);
      bool allGood = true;
      size_t statusAt;
      {
        TextStream out(*text);
        JsonWriter w(out);
        w.StartObject();
        w.Key("Status");
        // Both statuses take three digits: 200 is patched to 207 once an item has failed.
        w.Int(200);
        statusAt = out.size() - 3;
        w.Key("Headers");
        w.StartObject();
        w.EndObject();
        w.Key("Content");
        w.StartObject();
        w.Key("Items");
        w.StartArray();
        for (size_t k = 0; k < count; ++k) {
          size_t before = out.size();
          int s = executeInto(w, out, method, urlOf(k), sub);
          allGood = allGood && s >= 200 && s <= 299;
          // The items are alike: room for the rest at the first one's size, and some over,
          // so that tens of MiB are not copied over and over as they grow.
          if (k == 0) out.reserve((out.size() - before + 1) * (count - 1) * 9 / 8);
        }
        w.EndArray();
        w.EndObject();
        w.EndObject();
      }
      if (!allGood) text->replace(statusAt, 3, "207");
      return finish(id, allGood ? 200 : 207, text, &aside);
    }

    std::vector<std::string> values;
    for (auto& t : tokens) {
      if (t.size() != 1)
        return recordValue(id, failed({400, "A parameter of a request without RequestTemplate "
                                            "must select exactly one token."}));
      values.push_back(t[0]);
    }
    std::string resource = stringOf(memberOf(sub, "Resource"));
    if (resource.empty()) return recordValue(id, failed({400, "A batch request needs a Resource."}));
    if (resource[0] == '$') {
      auto selected = selectPath(done_, resource);
      if (!selected || selected->size() != 1)
        return recordValue(
            id, failed({400, "Resource '" + resource + "' does not select one token."}));
      resource = tokenText(*selected->front());
    }
    if (kept(id)) return recordValue(id, execute(method, substitute(resource, values), sub));
    std::string aside;
    std::string* text = textFor(id, &aside);
    int status;
    {
      TextStream out(*text);
      JsonWriter w(out);
      status = executeInto(w, out, method, substitute(resource, values), sub);
    }
    finish(id, status, text, &aside);
  }

  // The sub-request of a URL; false when the URL is none of this server's.
  bool subRequest(const std::string& method, const std::string& url, const Value& sub,
                  RouteRequest* request) {
    request->method = method;
    request->origin = outer_.origin;
    std::string_view target = url;
    if (size_t scheme = target.find("://"); scheme != std::string_view::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target[0] != '/') return false;
    splitTarget(target, &request->path, &request->query);
    if (const Value* headers = memberOf(sub, "Headers"); headers && headers->IsObject())
      for (auto& h : headers->GetObject())
        request->headers.emplace_back(h.name.GetString(), stringOf(&h.value));
    request->body = stringOf(memberOf(sub, "Content"));
    return true;
  }

  Value notOurs(const std::string& url) {
    return failed({400, "Resource '" + url + "' is not a URL of this server."});
  }

  Value execute(const std::string& method, const std::string& url, const Value& sub) {
    RouteRequest request;
    if (!subRequest(method, url, sub, &request)) return notOurs(url);
    std::string fields;
    Reply reply = answer(request, &fields);

    Value response(rapidjson::kObjectType);
    response.AddMember("Status", reply.status, alloc());
    Value headers(rapidjson::kObjectType);
    headers.AddMember("Content-Type", Value(reply.contentType.c_str(), alloc()), alloc());
    for (auto& [name, value] : reply.headers)
      headers.AddMember(Value(name.c_str(), alloc()), Value(value.c_str(), alloc()), alloc());
    response.AddMember("Headers", headers, alloc());
    if (!reply.body.empty()) {
      // Read straight into the batch's pool, cut as it is read.
      Document content(&alloc());
      if (parseSelected(reply.body, fields, content))
        response.AddMember("Content", static_cast<Value&>(content), alloc());
      else
        response.AddMember("Content", Value(reply.body.c_str(), alloc()), alloc());
    }
    return response;
  }

  // What execute() makes, written as it is made; `out` is the stream under `w`. Returns the
  // response's status.
  int executeInto(JsonWriter& w, TextStream& out, const std::string& method,
                  const std::string& url, const Value& sub) {
    RouteRequest request;
    if (!subRequest(method, url, sub, &request)) {
      notOurs(url).Accept(w);
      return 400;
    }
    std::string fields;
    Reply reply = answer(request, &fields);
    // Texts go in as a document would hold them: up to a first NUL, as c_str() cuts them there.
    w.StartObject();
    w.Key("Status");
    w.Int(reply.status);
    w.Key("Headers");
    w.StartObject();
    w.Key("Content-Type");
    w.String(reply.contentType.c_str());
    for (auto& [name, value] : reply.headers) {
      w.Key(name.c_str());
      w.String(value.c_str());
    }
    w.EndObject();
    if (!reply.body.empty()) {
      w.Key("Content");
      // Only the separator: the content comes from a writer of its own on the same text, and
      // a body that is no JSON is cut off again and goes in as a string.
      w.RawValue("", 0, rapidjson::kObjectType);
      size_t at = out.size();
      if (!writeSelected(reply.body, fields, out)) {
        out.truncate(at);
        JsonWriter text(out);
        text.String(reply.body.c_str());
      }
    }
    w.EndObject();
    return reply.status;
  }

  // A fault that takes sub-requests answers in the route's place; the batch goes on. The
  // route's reply comes uncut, with the selectedFields it is to be cut to.
  Reply answer(RouteRequest& request, std::string* fields) {
    RouteContext inner{context_.scenario, context_.now, context_.faults, true};
    fields->clear();
    if (!context_.faults || context_.faults->empty())
      return dispatchRouteUncut(inner, request, fields);
    FaultTarget target{request.method, request.path, request.query, true,
                       requestPoint(context_.scenario, request.path, request.query)};
    // An "object" fault hits a sub-request as it hits the same request sent alone.
    std::vector<std::string> named =
        requestObjects(context_.scenario, request.path, request.query);
    for (auto& [key, value] : request.query)
      if (equalsIgnoreCase(key, "path")) named.push_back(value);
    target.objects = &named;
    int fault = context_.faults->next(target);
    return fault >= 0 ? faultReply(context_.faults->at(fault))
                      : dispatchRouteUncut(inner, request, fields);
  }

  struct Answer {
    int status = 0;
    std::string text;  // the response as it goes into the reply
  };

  const RouteContext& context_;
  const RouteRequest& outer_;
  Document done_;  // the responses so far that a JsonPath may read, by id: the paths' root
  std::map<std::string, Answer> answers_;  // every response so far, by id; text until placed
  std::vector<std::string> order_;         // the ids in the batch's order: the reply's
  size_t placed_ = 0;                      // of them, how many the reply holds
  std::string body_;                       // the reply
  std::set<std::string> read_;             // ids that a JsonPath names
  bool readsAll_ = false;                  // a JsonPath may read any response
};

}  // namespace

Reply postBatch(const RouteContext& context, const RouteRequest& request) {
  Document batch;
  batch.Parse(request.body.data(), request.body.size());
  if (batch.HasParseError() || !batch.IsObject())
    return errorsReply(400, {"The batch request body is not a JSON object."});
  return BatchRun(context, request).run(batch);
}

}  // namespace piwebsim
