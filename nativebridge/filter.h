// PI filter expressions over recorded values: what the engine builds from SELECT, MINVAL and
// MAXVAL ("(Badval('.') = 0) AND ('.' >= 10)") and simple FILTER texts. Comparisons of point
// values, numbers and "texts", Badval(), AND, OR, NOT and parentheses; '.' is the point itself,
// another point counts with its last value at or before the value's time.
//
//   Filter filter;
//   if (!filter.parse(u"'.' > 50", message)) ...
//   if (filter.passes(archive, point, sample)) ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nativebridge/archive.h"

namespace nat {

class Filter {
 public:
  // An empty or blank text keeps every value. On failure the message says what is wrong.
  bool parse(std::u16string_view text, std::u16string& message);
  bool empty() const { return nodes_.empty(); }
  bool passes(Archive& archive, const Point& self, const Sample& sample) const;

  struct Node {
    enum Kind { anyOf, allOf, negation, comparison, number, text, value, badval } kind;
    int left = -1;        // operand or first branch (node index)
    int right = -1;       // second operand or branch
    int op = 0;           // comparison: one of the Op values of filter.cpp
    double constant = 0;  // number
    std::u16string name;  // text literal, or the point of value and badval ('.' = self)
  };

 private:
  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace nat
