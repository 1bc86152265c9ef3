// A validator for the part of JSON Schema that the peer's swagger 2.0 definitions use: $ref,
// type, properties, items, additionalProperties and enum. One point is stricter than JSON
// Schema: an object schema with properties but no additionalProperties admits no other
// members, so that a misspelt or invented field name fails instead of passing unseen. One is
// looser, as the peer's schema means it: "type": "object" alone admits any JSON value.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>
#include <vector>

class SchemaValidator {
 public:
  // `root` is the document that "#/..." references point into; it must outlive the validator.
  explicit SchemaValidator(const rapidjson::Value& root) : root_(root) {}

  // One line per violation, "$.Items[0].IsConnected: expected boolean, got string"; empty
  // when the value fits.
  std::vector<std::string> validate(const rapidjson::Value& value,
                                    const rapidjson::Value& schema) const;

  // The schema a local reference such as "#/definitions/Items[DataServer]" names, or nullptr.
  const rapidjson::Value* resolve(std::string_view ref) const;

 private:
  void check(const rapidjson::Value& value, const rapidjson::Value& schema,
             const std::string& where, std::vector<std::string>& errors) const;

  const rapidjson::Value& root_;
};
