// The selectedFields query key: a reply cut down to the fields named by semicolon-separated
// dotted paths ("Items.Name;Items.Links.Value"). Arrays are passed through, so a path names
// the members of every item; a path that ends on a member keeps it whole. Names ignore case.
//
//   std::string body = selectFields(reply.body, request.queryValue("selectedFields"));
//   rapidjson::Document content(&pool);                 // values in a caller's pool
//   bool isJson = parseSelected(reply.body, fields, content);
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

#include "piwebsim/routes.h"

namespace piwebsim {

// The JSON text cut to the fields; the text unchanged when `fields` names none or the text is
// no JSON object or array.
std::string selectFields(const std::string& json, std::string_view fields);

// Whether the fields keep anything at or below the dotted `path` ("Items.Links"): a route can
// leave out what the cut would drop anyway. True when `fields` names none.
bool keepsField(std::string_view fields, std::string_view path);

// `doc` made what parsing selectFields(json, fields) would make, in one pass over the text that
// drops what the fields leave out; false (and `doc` unusable) when that text is no JSON.
bool parseSelected(std::string_view json, std::string_view fields, rapidjson::Document& doc);

// The text that writing that `doc` back would give, appended to `out` without a document in
// between; false when the text is no JSON (what was appended is then to be cut off).
bool writeSelected(std::string_view json, std::string_view fields, TextStream& out);

}  // namespace piwebsim
