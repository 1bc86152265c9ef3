// PI filter expressions, parsed once per request and evaluated per value:
//
//   std::string error;
//   auto f = FilterExpr::parse("(Badval('.') = 0) AND ('.' >= 10)", now, &error);
//   if (!f) return errorsReply(400, {error});
//   bool keep = f->passes(value, {.self = point.name, .resolver = store.resolver(now)});
//
// Grammar (keywords and function names ignore case):
//   expr     := or
//   or       := and ("OR" and)*
//   and      := not ("AND" not)*
//   not      := "NOT" not | compare
//   compare  := sum (("=" | "<>" | "!=" | "<" | "<=" | ">" | ">=") sum)?
//   sum      := product (("+" | "-") product)*
//   product  := unary (("*" | "/") unary)*
//   unary    := "-" unary | primary
//   primary  := number | "text" | 'name' | function "(" args ")" | "(" expr ")"
// 'name' in single quotes is '.' (the value being filtered) or a point; a point of the stream's
// own name means '.'; a quoted text that names no point but reads as a time ('*-1h') is a time.
// Double quotes hold text ("Active"; "" inside for a quote). Functions: BadVal(x) (1 when x is a
// bad value, else 0; BadVal() means BadVal('.')), IsSet(x, "a"|"q"|"s") (annotated,
// questionable, substituted flag).
//
// Values are numbers (floats, integers, a digital state's code, times as seconds), texts (string
// values, digital state names) or bad. Comparing text with text or a digital state with text
// uses the names, ignoring case; comparing with a bad value is bad, and so is any arithmetic on
// one. AND is 0 when either side is 0, OR is 1 when either side is non-zero; otherwise a bad
// side makes them bad. A value passes when the expression is a non-zero number.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piwebsim/points.h"

namespace piwebsim {

struct FilterContext {
  std::string_view self{};   // name of the point being filtered
  PointResolver resolver{};  // other points; empty: a reference to one is bad
};

class FilterExpr {
 public:
  struct Node;

  // Nothing on a syntax error, with a message such as
  // "Error in filter expression at position 5: expected ')'." in *error. Time literals
  // ('*-1h', "2024-03-01T00:00:00") are read against `now` in `zone`, as the request's times are.
  static std::optional<FilterExpr> parse(std::string_view text, PiTime now,
                                         std::string* error = nullptr, const Zone& zone = Zone());

  bool passes(const PointValue& value, const FilterContext& context) const;

  // Names of the points the expression refers to (not '.'), as written.
  const std::vector<std::string>& pointNames() const { return names_; }
  const std::string& text() const { return text_; }

 private:
  std::shared_ptr<const Node> root_;
  std::vector<std::string> names_;
  std::string text_;
};

}  // namespace piwebsim
