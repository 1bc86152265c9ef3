// A validator for the swagger subset of JSON Schema (see schema_validator.h).
#include "schema_validator.h"

namespace {

using rapidjson::Value;

// Integers that fit 64 bits are "integer"; a double such as 1.5, and 3.0 too, is "number", since
// rapidjson keeps what was parsed as a double apart.
std::string typeName(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return "boolean";
  if (v.IsString()) return "string";
  if (v.IsArray()) return "array";
  if (v.IsObject()) return "object";
  return v.IsInt64() || v.IsUint64() ? "integer" : "number";
}

// The numeric types overlap, so they can't go through typeName: 3 must pass as "number" as well as
// "integer". A type name outside the known ones matches no value.
bool hasType(const Value& v, std::string_view type) {
  if (type == "integer") return v.IsInt64() || v.IsUint64();
  if (type == "number") return v.IsNumber();
  return typeName(v) == type;
}

// `obj` must be a JSON object, which callers test first. The pointer refers into `obj`, so nothing
// is copied.
const Value* member(const Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

// Walks from the root one token at a time: "#/definitions/A~1B" looks up "definitions", then
// "A/B". Only objects are entered, so a step into an array or a scalar gives nullptr.
const Value* SchemaValidator::resolve(std::string_view ref) const {
  if (ref.substr(0, 2) != "#/") return nullptr;
  const Value* at = &root_;
  ref.remove_prefix(2);
  while (at) {
    size_t slash = ref.find('/');
    std::string token(ref.substr(0, slash));
    // "~1" goes before "~0": in the other order "~01", which stands for "~1", would end up as "/".
    for (size_t i; (i = token.find("~1")) != std::string::npos;) token.replace(i, 2, "/");
    for (size_t i; (i = token.find("~0")) != std::string::npos;) token.replace(i, 2, "~");
    at = at->IsObject() ? member(*at, token.c_str()) : nullptr;
    if (slash == std::string_view::npos) break;
    ref.remove_prefix(slash + 1);
  }
  return at;
}

std::vector<std::string> SchemaValidator::validate(const Value& value, const Value& schema) const {
  std::vector<std::string> errors;
  check(value, schema, "$", errors);
  return errors;
}

void SchemaValidator::check(const Value& value, const Value& schema, const std::string& where,
                            std::vector<std::string>& errors) const {
  if (!schema.IsObject()) {
    errors.push_back(where + ": the schema is not an object");
    return;
  }
  if (const Value* ref = member(schema, "$ref")) {
    const Value* target = ref->IsString() ? resolve(ref->GetString()) : nullptr;
    if (!target) {
      errors.push_back(where + ": unresolved $ref");
      return;
    }
    // The target replaces this schema, so keywords beside $ref are ignored. The path stays as it
    // is because the value is the same.
    check(value, *target, where, errors);
    return;
  }
  const Value* type = member(schema, "type");
  const Value* properties = member(schema, "properties");
  std::string expected = type && type->IsString() ? type->GetString() : properties ? "object" : "";
  // The peer's schema writes a member of the CLR type object (a value of any JSON type, as
  // TimedValue.Value) as "object" without properties.
  if (expected == "object" && !properties && !member(schema, "additionalProperties"))
    expected.clear();
  // Stopping here leaves one line for a value of the wrong type, without follow-up errors from
  // enum or members.
  if (!expected.empty() && !hasType(value, expected)) {
    errors.push_back(where + ": expected " + expected + ", got " + typeName(value));
    return;
  }
  if (const Value* choices = member(schema, "enum"); choices && choices->IsArray()) {
    bool listed = false;
    for (auto& choice : choices->GetArray()) listed = listed || choice == value;
    if (!listed) errors.push_back(where + ": value not in the enum");
  }
  if (value.IsArray()) {
    if (const Value* items = member(schema, "items")) {
      for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
        check(value[i], *items, where + "[" + std::to_string(i) + "]", errors);
    }
  }
  if (value.IsObject()) {
    // Each member present is matched against properties first, then additionalProperties. With
    // only A in properties, {"A":1,"B":2} reports "$.B". Without either keyword members pass
    // unchecked, and absent members are never reported.
    const Value* additional = member(schema, "additionalProperties");
    for (auto& m : value.GetObject()) {
      std::string name(m.name.GetString(), m.name.GetStringLength());
      std::string at = where + "." + name;
      const Value* known = properties && properties->IsObject()
                               ? member(*properties, name.c_str())
                               : nullptr;
      if (known) {
        check(m.value, *known, at, errors);
      } else if (additional && additional->IsObject()) {
        check(m.value, *additional, at, errors);
      } else if ((additional && additional->IsBool() && !additional->GetBool()) ||
                 (!additional && properties)) {
        errors.push_back(at + ": not a property of the schema");
      }
    }
  }
}
