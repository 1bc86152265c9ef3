// PI filter expressions: a recursive-descent parser into a small tree, evaluated per value.
#include "piwebsim/filterexpr.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "piwebsim/text.h"

namespace piwebsim {

// clang-format off
enum class FilterOp { Number, Text, Self, Point, BadVal, IsSet, Not, Negate, And, Or,
                      Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div };
// clang-format on

struct FilterExpr::Node {
  FilterOp op;
  double number = 0;           // Number
  std::string text;            // Text, Point name, IsSet flag
  std::optional<PiTime> time;  // Text or Point that reads as a time
  std::vector<std::shared_ptr<const Node>> args;
};

namespace {

using Node = FilterExpr::Node;
using NodePtr = std::shared_ptr<const Node>;

// What a sub-expression yields.
struct Operand {
  enum Kind { Number, Text, Bad } kind = Bad;
  double number = 0;
  std::string text;      // Text, or the name of a digital state
  bool isState = false;  // a digital state: compares by name with text, by code with numbers
  bool isTime = false;
  bool questionable = false, substituted = false, annotated = false;
};

Operand number(double x) {
  Operand o;
  o.kind = std::isfinite(x) ? Operand::Number : Operand::Bad;
  o.number = x;
  return o;
}

Operand fromValue(const PointValue& v) {
  Operand o;
  o.questionable = v.questionable;
  o.substituted = v.substituted;
  o.annotated = v.annotated;
  if (!v.good) return o;
  if (auto s = std::get_if<std::string>(&v.value)) {
    o.kind = Operand::Text;
    o.text = *s;
  } else if (auto d = std::get_if<DigitalState>(&v.value)) {
    o.kind = Operand::Number;
    o.number = d->value;
    o.text = d->name;
    o.isState = true;
  } else {
    o.kind = Operand::Number;
    o.number = *numericValue(v.value);
    o.isTime = std::holds_alternative<PiTime>(v.value);
  }
  return o;
}

// -1, 0, 1, or nothing when the two cannot be compared.
std::optional<int> order(const Operand& a, const Operand& b, const Node& left, const Node& right) {
  auto numeric = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (a.kind == Operand::Number && b.kind == Operand::Number) {
    if (a.isState && b.isState) return compareIgnoringCase(a.text, b.text);
    return numeric(a.number, b.number);
  }
  if (a.kind == Operand::Text && b.kind == Operand::Text)
    return compareIgnoringCase(a.text, b.text);
  // A state against a text compares names; a time against a text that reads as a time, times.
  const Operand& n = a.kind == Operand::Number ? a : b;
  const Node& textNode = a.kind == Operand::Number ? right : left;
  const Operand& t = a.kind == Operand::Number ? b : a;
  int sign = a.kind == Operand::Number ? 1 : -1;
  if (n.isState) return sign * compareIgnoringCase(n.text, t.text);
  if (textNode.time) return sign * numeric(n.number, toSeconds(textNode.time->time_since_epoch()));
  return std::nullopt;
}

class Evaluator {
 public:
  Evaluator(const PointValue& value, const FilterContext& context)
      : value_(value), context_(context) {}

  Operand eval(const Node& node) const {
    switch (node.op) {
      case FilterOp::Number:
        return number(node.number);
      case FilterOp::Text: {
        Operand o;
        o.kind = Operand::Text;
        o.text = node.text;
        return o;
      }
      case FilterOp::Self:
        return fromValue(value_);
      case FilterOp::Point:
        return point(node);
      case FilterOp::BadVal: {
        Operand x = eval(*node.args[0]);
        return number(x.kind == Operand::Bad ? 1 : 0);
      }
      case FilterOp::IsSet: {
        Operand x = eval(*node.args[0]);
        char flag = static_cast<char>(std::tolower(static_cast<unsigned char>(node.text[0])));
        bool set = flag == 'a' ? x.annotated : flag == 'q' ? x.questionable : x.substituted;
        return number(set ? 1 : 0);
      }
      case FilterOp::Not: {
        Operand x = eval(*node.args[0]);
        return x.kind == Operand::Number ? number(x.number == 0 ? 1 : 0) : Operand{};
      }
      case FilterOp::Negate: {
        Operand x = eval(*node.args[0]);
        return x.kind == Operand::Number && !x.isState ? number(-x.number) : Operand{};
      }
      case FilterOp::And:
      case FilterOp::Or:
        return logical(node);
      case FilterOp::Eq:
      case FilterOp::Ne:
      case FilterOp::Lt:
      case FilterOp::Le:
      case FilterOp::Gt:
      case FilterOp::Ge:
        return compare(node);
      default:
        return arithmetic(node);
    }
  }

 private:
  Operand point(const Node& node) const {
    if (equalsIgnoreCase(node.text, context_.self)) return fromValue(value_);
    if (context_.resolver) {
      if (auto other = context_.resolver(node.text, value_.time)) return fromValue(*other);
    }
    if (node.time) {
      Operand o = number(toSeconds(node.time->time_since_epoch()));
      o.isTime = true;
      return o;
    }
    return Operand{};
  }

  // 0 when either side is 0, 1 for OR when either side is non-zero, else bad when a side is.
  Operand logical(const Node& node) const {
    Operand a = eval(*node.args[0]), b = eval(*node.args[1]);
    auto truth = [](const Operand& o) -> std::optional<bool> {
      if (o.kind != Operand::Number) return std::nullopt;
      return o.number != 0;
    };
    auto x = truth(a), y = truth(b);
    bool isAnd = node.op == FilterOp::And;
    if ((x && *x != isAnd) || (y && *y != isAnd)) return number(isAnd ? 0 : 1);
    if (!x || !y) return Operand{};
    return number(isAnd ? 1 : 0);
  }

  Operand compare(const Node& node) const {
    Operand a = eval(*node.args[0]), b = eval(*node.args[1]);
    if (a.kind == Operand::Bad || b.kind == Operand::Bad) return Operand{};
    auto c = order(a, b, *node.args[0], *node.args[1]);
    if (!c) return Operand{};
    bool result = false;
    switch (node.op) {
      case FilterOp::Eq:
        result = *c == 0;
        break;
      case FilterOp::Ne:
        result = *c != 0;
        break;
      case FilterOp::Lt:
        result = *c < 0;
        break;
      case FilterOp::Le:
        result = *c <= 0;
        break;
      case FilterOp::Gt:
        result = *c > 0;
        break;
      default:
        result = *c >= 0;
        break;
    }
    return number(result ? 1 : 0);
  }

  Operand arithmetic(const Node& node) const {
    Operand a = eval(*node.args[0]), b = eval(*node.args[1]);
    if (a.kind != Operand::Number || b.kind != Operand::Number || a.isState || b.isState)
      return Operand{};
    switch (node.op) {
      case FilterOp::Add:
        return number(a.number + b.number);
      case FilterOp::Sub:
        return number(a.number - b.number);
      case FilterOp::Mul:
        return number(a.number * b.number);
      default:
        return b.number == 0 ? Operand{} : number(a.number / b.number);
    }
  }

  const PointValue& value_;
  const FilterContext& context_;
};

// ---- parsing ------------------------------------------------------------------------------------

struct ParseError {
  size_t position;  // 1-based
  std::string what;
};

class Parser {
 public:
  Parser(std::string_view text, PiTime now, const Zone& zone, std::vector<std::string>* names)
      : text_(text), now_(now), zone_(zone), names_(names) {}

  NodePtr parseAll() {
    NodePtr root = orExpr();
    skipBlanks();
    if (pos_ < text_.size()) fail("unexpected '" + std::string(1, text_[pos_]) + "'");
    return root;
  }

 private:
  [[noreturn]] void fail(std::string what) const { throw ParseError{pos_ + 1, std::move(what)}; }

  void skipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool symbol(std::string_view s) {
    skipBlanks();
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }

  // A keyword (AND, OR, NOT) as a whole word, ignoring case.
  bool keyword(std::string_view word) {
    skipBlanks();
    if (pos_ + word.size() > text_.size() ||
        !equalsIgnoreCase(text_.substr(pos_, word.size()), word))
      return false;
    size_t end = pos_ + word.size();
    if (end < text_.size() &&
        (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_'))
      return false;
    pos_ = end;
    return true;
  }

  // Evaluating and releasing the tree recurse over it, so its size is bounded too.
  std::shared_ptr<Node> newNode(FilterOp op) {
    if (++nodes_ > kMaxNodes) fail("expression too long");
    auto n = std::make_shared<Node>();
    n->op = op;
    return n;
  }
  static constexpr int kMaxNodes = 1000;

  NodePtr make(FilterOp op, std::vector<NodePtr> args) {
    auto n = newNode(op);
    n->args = std::move(args);
    return n;
  }

  NodePtr orExpr() {
    NodePtr left = andExpr();
    while (keyword("OR")) left = make(FilterOp::Or, {left, andExpr()});
    return left;
  }

  NodePtr andExpr() {
    NodePtr left = notExpr();
    while (keyword("AND")) left = make(FilterOp::And, {left, notExpr()});
    return left;
  }

  // Nesting is bounded so that hostile input cannot exhaust the stack.
  struct Depth {
    explicit Depth(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxDepth) parser.fail("expression nested too deeply");
    }
    ~Depth() { --parser.depth_; }
    Parser& parser;
  };
  static constexpr int kMaxDepth = 200;

  NodePtr notExpr() {
    Depth depth(*this);
    if (keyword("NOT")) return make(FilterOp::Not, {notExpr()});
    return comparison();
  }

  NodePtr comparison() {
    NodePtr left = sum();
    static constexpr std::pair<std::string_view, FilterOp> kOps[] = {
        {"<=", FilterOp::Le}, {">=", FilterOp::Ge}, {"<>", FilterOp::Ne}, {"!=", FilterOp::Ne},
        {"=", FilterOp::Eq},  {"<", FilterOp::Lt},  {">", FilterOp::Gt}};
    for (const auto& [s, op] : kOps)
      if (symbol(s)) return make(op, {left, sum()});
    return left;
  }

  NodePtr sum() {
    NodePtr left = product();
    for (;;) {
      if (symbol("+"))
        left = make(FilterOp::Add, {left, product()});
      else if (symbol("-"))
        left = make(FilterOp::Sub, {left, product()});
      else
        return left;
    }
  }

  NodePtr product() {
    NodePtr left = unary();
    for (;;) {
      if (symbol("*"))
        left = make(FilterOp::Mul, {left, unary()});
      else if (symbol("/"))
        left = make(FilterOp::Div, {left, unary()});
      else
        return left;
    }
  }

  NodePtr unary() {
    Depth depth(*this);
    if (symbol("-")) return make(FilterOp::Negate, {unary()});
    return primary();
  }

  // Text between `quote`s, a doubled quote standing for one.
  std::string quoted(char quote) {
    std::string out;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) fail(std::string("missing closing ") + quote);
      if (text_[pos_] == quote) {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == quote) {
          out += quote;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return out;
      }
      out += text_[pos_++];
    }
  }

  NodePtr primary() {
    skipBlanks();
    if (pos_ >= text_.size()) fail("unexpected end of expression");
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      NodePtr inner = orExpr();
      if (!symbol(")")) fail("expected ')'");
      return inner;
    }
    if (c == '"') {
      auto n = newNode(FilterOp::Text);
      n->text = quoted('"');
      n->time = parsePiTime(n->text, now_, nullptr, zone_);
      return n;
    }
    if (c == '\'') {
      size_t at = pos_;
      auto n = newNode(FilterOp::Point);
      n->text = quoted('\'');
      if (n->text.empty()) {
        pos_ = at;
        fail("empty point name");
      }
      if (n->text == ".") {
        n->op = FilterOp::Self;
      } else {
        n->time = parsePiTime(n->text, now_, nullptr, zone_);
        if (!n->time) names_->push_back(n->text);
      }
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      std::string copy(text_.substr(pos_));
      char* end = nullptr;
      double x = std::strtod(copy.c_str(), &end);
      if (end == copy.c_str()) fail("bad number");
      pos_ += static_cast<size_t>(end - copy.c_str());
      auto n = newNode(FilterOp::Number);
      n->number = x;
      return n;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) return function();
    fail("unexpected '" + std::string(1, c) + "'");
  }

  NodePtr function() {
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    std::string_view name = text_.substr(start, pos_ - start);
    bool isBadVal = equalsIgnoreCase(name, "BadVal"), isIsSet = equalsIgnoreCase(name, "IsSet");
    if (!isBadVal && !isIsSet) {
      pos_ = start;
      fail("unknown name '" + std::string(name) + "'");
    }
    if (!symbol("(")) fail("expected '(' after " + std::string(name));
    auto n = newNode(isBadVal ? FilterOp::BadVal : FilterOp::IsSet);
    if (isBadVal && symbol(")")) {
      n->args.push_back(newNode(FilterOp::Self));
      return n;
    }
    n->args.push_back(orExpr());
    if (isIsSet) {
      if (!symbol(",")) fail("expected ',' in IsSet");
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a flag \"a\", \"q\" or \"s\"");
      n->text = quoted('"');
      if (n->text.size() != 1 || std::string_view("aqsAQS").find(n->text[0]) == std::string::npos)
        fail("unknown flag \"" + n->text + "\"");
    }
    if (!symbol(")")) fail("expected ')'");
    return n;
  }

  std::string_view text_;
  PiTime now_;
  const Zone& zone_;  // of the request, outlives the parser
  std::vector<std::string>* names_;
  size_t pos_ = 0;
  int depth_ = 0;
  int nodes_ = 0;
};

}  // namespace

std::optional<FilterExpr> FilterExpr::parse(std::string_view text, PiTime now, std::string* error,
                                            const Zone& zone) {
  FilterExpr expr;
  expr.text_ = std::string(text);
  try {
    Parser parser(text, now, zone, &expr.names_);
    expr.root_ = parser.parseAll();
  } catch (const ParseError& e) {
    if (error)
      *error = "Error in filter expression at position " + std::to_string(e.position) + ": " +
               e.what + ".";
    return std::nullopt;
  }
  return expr;
}

bool FilterExpr::passes(const PointValue& value, const FilterContext& context) const {
  if (!root_) return true;  // a default-made expression filters nothing
  Operand result = Evaluator(value, context).eval(*root_);
  return result.kind == Operand::Number && result.number != 0;
}

}  // namespace piwebsim
