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
#include <optional>
#include <set>
#include <variant>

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
    for (auto& m : batch.GetObject()) {
      std::string id(m.name.GetString(), m.name.GetStringLength());
      if (pending.insert(id).second) order.push_back(id);  // a repeated id counts once
    }
    // Each pass runs what has all its parents answered; a pass without progress leaves cycles.
    for (bool progress = true; progress && !pending.empty();) {
      progress = false;
      for (const std::string& id : order) {
        if (!pending.count(id)) continue;
        const Value& sub = batch[Value(id.c_str(), alloc())];
        std::optional<Failure> blocked;
        bool waiting = false;
        for (const std::string& parent : stringsOf(memberOf(sub, "ParentIds"))) {
          if (!batch.HasMember(parent.c_str())) {
            blocked = Failure{400, "Parent id '" + parent + "' is not in the batch."};
          } else if (pending.count(parent)) {
            waiting = true;
          } else if (int s = statusOf(parent); s < 200 || s > 299) {
            blocked = Failure{409, "Not run: parent request '" + parent + "' failed."};
          }
        }
        if (waiting && !blocked) continue;
        record(id, blocked ? failed(*blocked) : runOne(sub));
        pending.erase(id);
        progress = true;
      }
    }
    for (const std::string& id : pending)
      record(id, failed({400, "The ParentIds of request '" + id + "' form a cycle."}));

    return writeAll(order);
  }

 private:
  Allocator& alloc() { return done_.GetAllocator(); }

  Reply writeAll(const std::vector<std::string>& order) {
    return jsonReply(207, [&](JsonWriter& w) {
      w.StartObject();
      for (const std::string& id : order) {
        w.Key(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
        done_[Value(id.c_str(), alloc())].Accept(w);
      }
      w.EndObject();
    }, replyBytes_ + order.size() * 64);
  }

  int statusOf(const std::string& id) {
    const Value& response = done_[Value(id.c_str(), alloc())];
    return response["Status"].GetInt();
  }

  void record(const std::string& id, Value response) {
    done_.AddMember(Value(id.c_str(), alloc()), response, alloc());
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

  Value runOne(const Value& sub) {
    if (!sub.IsObject()) return failed({400, "A batch request must be an object."});
    std::string method = stringOf(memberOf(sub, "Method"));
    if (method.empty()) method = "GET";
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto params = parameters(sub);
    if (auto* failure = std::get_if<Failure>(&params)) return failed(*failure);
    auto& tokens = std::get<0>(params);

    if (const Value* templ = memberOf(sub, "RequestTemplate")) {
      std::string resource = stringOf(memberOf(*templ, "Resource"));
      size_t count = tokens.empty() ? 0 : tokens[0].size();
      for (auto& t : tokens)
        if (t.size() != count)
          return failed({400, "The Parameters of a RequestTemplate select different counts."});
      Value items(rapidjson::kArrayType);
      bool allGood = true;
      for (size_t k = 0; k < count; ++k) {
        std::vector<std::string> values;
        for (auto& t : tokens) values.push_back(t[k]);
        Value item = execute(method, substitute(resource, values), sub);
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
      return response;
    }

    std::vector<std::string> values;
    for (auto& t : tokens) {
      if (t.size() != 1)
        return failed({400, "A parameter of a request without RequestTemplate must select "
                            "exactly one token."});
      values.push_back(t[0]);
    }
    std::string resource = stringOf(memberOf(sub, "Resource"));
    if (resource.empty()) return failed({400, "A batch request needs a Resource."});
    if (resource[0] == '$') {
      auto selected = selectPath(done_, resource);
      if (!selected || selected->size() != 1)
        return failed({400, "Resource '" + resource + "' does not select one token."});
      resource = tokenText(*selected->front());
    }
    return execute(method, substitute(resource, values), sub);
  }

  Value execute(const std::string& method, const std::string& url, const Value& sub) {
    RouteRequest request;
    request.method = method;
    request.origin = outer_.origin;
    std::string_view target = url;
    if (size_t scheme = target.find("://"); scheme != std::string_view::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    if (target.empty() || target[0] != '/')
      return failed({400, "Resource '" + url + "' is not a URL of this server."});
    splitTarget(target, &request.path, &request.query);
    if (const Value* headers = memberOf(sub, "Headers"); headers && headers->IsObject())
      for (auto& h : headers->GetObject())
        request.headers.emplace_back(h.name.GetString(), stringOf(&h.value));
    request.body = stringOf(memberOf(sub, "Content"));
    std::string fields;
    Reply reply = answer(request, &fields);
    replyBytes_ += reply.body.size();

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

  // A fault that takes sub-requests answers in the route's place; the batch goes on. The
  // route's reply comes uncut, with the selectedFields it is to be cut to.
  Reply answer(RouteRequest& request, std::string* fields) {
    RouteContext inner{context_.scenario, context_.now, context_.faults, true};
    fields->clear();
    if (!context_.faults) return dispatchRouteUncut(inner, request, fields);
    FaultTarget target{request.method, request.path, request.query, true,
                       requestPoint(context_.scenario, request.path, request.query)};
    int fault = context_.faults->next(target);
    return fault >= 0 ? faultReply(context_.faults->at(fault))
                      : dispatchRouteUncut(inner, request, fields);
  }

  const RouteContext& context_;
  const RouteRequest& outer_;
  Document done_;  // responses so far by id: the root of every JsonPath
  size_t replyBytes_ = 0;  // text of the sub-replies before their cuts: the batch's at most, about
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
