// PI filter expressions: a tokenizer, a recursive-descent parser into a node array, and the
// evaluation of one recorded value.
#include "nativebridge/filter.h"

#include <algorithm>
#include <charconv>

#include "nativebridge/text.h"

namespace nat {
namespace {

// Turns a filter text into a flat array of nodes and then decides, sample by sample, whether a
// recorded value passes. Parser reads one token ahead and descends through or, and, not and
// comparison, appending each node after its children and passing array indexes upwards, with -1
// for failure. Filter keeps the finished array and the root index. Filter::passes then walks the
// tree from the root with a short-lived Evaluator, which reads other points from the archive as
// they stood at the sample's time.
enum Op { opEqual, opNotEqual, opLess, opLessEqual, opGreater, opGreaterEqual };

struct Token {
  enum Kind { finish, open, close, tag, literal, numeral, word, compare } kind;
  std::u16string text;  // tag name, text literal or lower-case word
  double number = 0;
  int op = 0;
};

class Parser {
 public:
  // The source is only viewed, so it must outlive the parser; the nodes take copies of their texts
  // and do not depend on it afterwards.
  Parser(std::u16string_view source, std::vector<Filter::Node>& nodes)
      : source_(source), nodes_(nodes) {}

  int parse(std::u16string& message) {
    if (!next()) return fail(message);
    int root = anyOf();
    // Whatever is left after a complete expression makes it invalid. For "1 2" the root is the
    // node of 1, but the token 2 remains, and the message carries no detail because no step set
    // error_.
    if (root < 0 || token_.kind != Token::finish) return fail(message);
    return root;
  }

 private:
  int fail(std::u16string& message) {
    message = u"Invalid filter expression '" + std::u16string(source_) + u"'" +
              (error_.empty() ? u"" : u": " + error_) + u".";
    return -1;
  }

  static Filter::Node node(Filter::Node::Kind kind, int left = -1, int right = -1) {
    Filter::Node n;
    n.kind = kind;
    n.left = left;
    n.right = right;
    return n;
  }

  // Nodes refer to each other by index because push_back may move the array, which would break
  // pointers. Children are added first, so a parent's index is always higher than theirs.
  int add(Filter::Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size()) - 1;
  }

  // Reads the next token into token_. On failure it sets error_ and leaves the old token in place,
  // so callers must stop at false. Only spaces and tabs separate tokens; a line break between them
  // is an unexpected character.
  bool next() {
    while (at_ < source_.size() && (source_[at_] == u' ' || source_[at_] == u'\t')) ++at_;
    Token t;
    if (at_ >= source_.size()) {
      t.kind = Token::finish;
    } else if (source_[at_] == u'(' || source_[at_] == u')') {
      t.kind = source_[at_++] == u'(' ? Token::open : Token::close;
    } else if (source_[at_] == u'\'' || source_[at_] == u'"') {
      char16_t quote = source_[at_++];
      // The text runs to the next quote of the same kind and has no escapes. A tag that contains
      // an apostrophe therefore cannot be written, while a double quote inside a tag is fine.
      size_t close = source_.find(quote, at_);
      if (close == std::u16string_view::npos) return error(u"unterminated quote");
      t.kind = quote == u'\'' ? Token::tag : Token::literal;
      t.text = std::u16string(source_.substr(at_, close - at_));
      at_ = close + 1;
    } else if (startsNumber()) {
      size_t begin = at_;
      if (source_[at_] == u'-' || source_[at_] == u'+') ++at_;
      // Takes a sign only straight after e or E, so "1e-5" is one numeral and "1-5" stops after
      // the 1. Malformed runs such as "1.2.3" are collected whole and rejected by the conversion
      // below.
      while (at_ < source_.size() && (isDigit(source_[at_]) || source_[at_] == u'.' ||
                                      source_[at_] == u'e' || source_[at_] == u'E' ||
                                      ((source_[at_] == u'-' || source_[at_] == u'+') &&
                                       (source_[at_ - 1] == u'e' || source_[at_ - 1] == u'E'))))
        ++at_;
      std::string ascii = narrow(source_.substr(begin, at_ - begin));
      // from_chars does not accept a leading plus, so it is skipped; a minus is left for it to
      // read.
      const char* first = ascii.data() + (ascii[0] == '+');
      auto result = std::from_chars(first, ascii.data() + ascii.size(), t.number);
      // Both tests are needed: ec catches a value out of range such as 1e999, and ptr catches
      // trailing characters that were not converted.
      if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size())
        return error(u"bad number");
      t.kind = Token::numeral;
    } else if (foldCase(source_[at_]) >= u'a' && foldCase(source_[at_]) <= u'z') {
      // Words are folded to lower case here, so isWord can compare exactly and "AND" works like
      // "and".
      while (at_ < source_.size() && foldCase(source_[at_]) >= u'a' &&
             foldCase(source_[at_]) <= u'z')
        t.text.push_back(foldCase(source_[at_++]));
      t.kind = Token::word;
    } else {
      // The two-character operators must come before their one-character beginnings. With "<"
      // first, "<=" would be read as "<" and the "=" would then fail as an operand.
      static const struct {
        const char16_t* text;
        int op;
      } operators[] = {{u"<>", opNotEqual},     {u"!=", opNotEqual}, {u"<=", opLessEqual},
                       {u">=", opGreaterEqual}, {u"=", opEqual},     {u"<", opLess},
                       {u">", opGreater}};
      bool found = false;
      for (const auto& o : operators) {
        std::u16string_view text(o.text);
        if (source_.substr(at_, text.size()) == text) {
          t.kind = Token::compare;
          t.op = o.op;
          at_ += text.size();
          found = true;
          break;
        }
      }
      if (!found) return error(u"unexpected character");
    }
    token_ = std::move(t);
    return true;
  }

  static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  // A sign begins a number only where an operand may stand.
  bool startsNumber() const {
    char16_t c = source_[at_];
    auto digitAt = [&](size_t i) { return i < source_.size() && isDigit(source_[i]); };
    if (isDigit(c) || (c == u'.' && digitAt(at_ + 1))) return true;
    if (c != u'-' && c != u'+') return false;
    // After a complete operand a sign cannot begin a number: in 'x' > -5 the previous token is a
    // comparison and -5 is one numeral, but in 'x' -5 the minus is an unexpected character.
    bool operandEnds = token_.kind == Token::tag || token_.kind == Token::literal ||
                       token_.kind == Token::numeral || token_.kind == Token::close;
    return !operandEnds && (digitAt(at_ + 1) || (at_ + 2 < source_.size() &&
                                                 source_[at_ + 1] == u'.' && digitAt(at_ + 2)));
  }

  bool error(const char16_t* what) {
    error_ = what;
    return false;
  }
  // The counterpart of error for methods that return a node index. Both overwrite error_, so the
  // last reason set is the one reported.
  int refuse(const char16_t* what) {
    error_ = what;
    return -1;
  }

  bool isWord(const char16_t* word) const {
    return token_.kind == Token::word && token_.text == word;
  }

  // The loosest level: "a or b and c" groups as a or (b and c), because each side is a whole
  // allOf. Repeated "or" nests to the left. On entry token_ is the first token of the expression,
  // on success the first one after it; the levels below work the same way.
  int anyOf() {
    int left = allOf();
    while (left >= 0 && isWord(u"or")) {
      if (!next()) return -1;
      int right = allOf();
      if (right < 0) return -1;
      left = add(node(Filter::Node::anyOf, left, right));
    }
    return left;
  }

  int allOf() {
    int left = negation();
    while (left >= 0 && isWord(u"and")) {
      if (!next()) return -1;
      int right = negation();
      if (right < 0) return -1;
      left = add(node(Filter::Node::allOf, left, right));
    }
    return left;
  }

  // Binds looser than a comparison and tighter than "and": not 'x' > 1 negates the whole
  // comparison. The recursion allows "not not".
  int negation() {
    if (isWord(u"not")) {
      if (!next()) return -1;
      int operand = negation();
      return operand < 0 ? -1 : add(node(Filter::Node::negation, operand));
    }
    return comparison();
  }

  int comparison() {
    // Parentheses group a whole condition, not an operand, so ('x') > 1 leaves the ">" unread and
    // parse refuses it.
    if (token_.kind == Token::open) {
      if (!next()) return -1;
      int inner = anyOf();
      if (inner < 0) return -1;
      if (token_.kind != Token::close) return refuse(u"missing ')'");
      return next() ? inner : -1;
    }
    int left = operand();
    // A lone operand is a valid condition and is judged by its own truth. At most one operator is
    // taken here, so 1 < 2 < 3 is refused as leftover text.
    if (left < 0 || token_.kind != Token::compare) return left;
    int op = token_.op;
    if (!next()) return -1;
    int right = operand();
    if (right < 0) return -1;
    Filter::Node compare = node(Filter::Node::comparison, left, right);
    compare.op = op;
    return add(std::move(compare));
  }

  int operand() {
    Filter::Node n = node(Filter::Node::number);
    if (token_.kind == Token::numeral) {
      n.constant = token_.number;
    } else if (token_.kind == Token::literal) {
      n.kind = Filter::Node::text;
      n.name = token_.text;
    } else if (token_.kind == Token::tag) {
      n.kind = Filter::Node::value;
      n.name = token_.text;
    } else if (isWord(u"badval")) {
      // Relies on || to stop at the first failure. A tokenizer error at this point is replaced by
      // the more specific Badval message.
      if (!next() || token_.kind != Token::open) return refuse(u"Badval needs a point");
      if (!next() || token_.kind != Token::tag) return refuse(u"Badval needs a point");
      n.kind = Filter::Node::badval;
      n.name = token_.text;
      if (!next() || token_.kind != Token::close) return refuse(u"missing ')'");
    } else {
      return refuse(u"operand expected");
    }
    // Steps past the operand before adding it, which leaves the following operator or word in
    // token_ for the caller.
    return next() ? add(std::move(n)) : -1;
  }

  std::u16string_view source_;
  std::vector<Filter::Node>& nodes_;
  size_t at_ = 0;
  Token token_;
  std::u16string error_;
};

// A value during evaluation. When bad is set the other fields carry no meaning; otherwise isText
// tells whether text or number holds the value.
struct Operand {
  bool bad = false;
  bool isText = false;
  double number = 0;
  std::u16string text;
};

// The value that a point had at a time: the last sample at or before it.
const Sample* sampleAt(const Point& point, double time) {
  // Needs the samples in ascending time order. upper_bound finds the first sample later than the
  // time, and the one before it is the answer: with samples at 10, 20 and 30, time 25 gives 20,
  // time 20 gives 20 and time 5 gives null. Among equal times the last sample wins.
  auto it = std::upper_bound(point.samples.begin(), point.samples.end(), time,
                             [](double t, const Sample& s) { return t < s.time; });
  return it == point.samples.begin() ? nullptr : &*(it - 1);
}

// Keeps references only, so the nodes, archive, point and sample must outlive it; passes creates
// one for each sample.
class Evaluator {
 public:
  Evaluator(const std::vector<Filter::Node>& nodes, Archive& archive, const Point& self,
            const Sample& sample)
      : nodes_(nodes), archive_(archive), self_(self), sample_(sample) {}

  bool truth(int index) const {
    const Filter::Node& n = nodes_[index];
    switch (n.kind) {
      case Filter::Node::anyOf:
        return truth(n.left) || truth(n.right);
      case Filter::Node::allOf:
        return truth(n.left) && truth(n.right);
      case Filter::Node::negation:
        // Negates the plain result, so a comparison that is false because of a bad value becomes
        // true: not ('x' > 5) passes while 'x' is bad.
        return !truth(n.left);
      case Filter::Node::comparison:
        return compare(n);
      default: {
        // A bare operand is true for a number other than 0 or a text that is not empty, and false
        // when bad. Badval arrives here as 1 or 0.
        Operand o = operand(index);
        return !o.bad && (o.isText ? !o.text.empty() : o.number != 0);
      }
    }
  }

 private:
  // A bad value or values of two kinds never compare true.
  bool compare(const Filter::Node& n) const {
    Operand a = operand(n.left), b = operand(n.right);
    if (a.bad || b.bad || a.isText != b.isText) return false;
    // Reduces both kinds to a sign that the operators test against 0. Texts compare by UTF-16
    // unit, so case matters: "Open" and "open" differ.
    int order =
        a.isText ? a.text.compare(b.text) : (a.number < b.number ? -1 : a.number > b.number);
    switch (n.op) {
      case opEqual:
        return order == 0;
      case opNotEqual:
        return order != 0;
      case opLess:
        return order < 0;
      case opLessEqual:
        return order <= 0;
      case opGreater:
        return order > 0;
      default:
        return order >= 0;
    }
  }

  const Sample* valueOf(std::u16string_view name, const Point*& point) const {
    // The point's own name, or ".", means the sample under test itself. A lookup by time could
    // return another sample with the same time.
    if (name == u"." || equalIgnoringCase(name, self_.name)) {
      point = &self_;
      return &sample_;
    }
    point = archive_.find(name);
    return point ? sampleAt(*point, sample_.time) : nullptr;
  }

  Operand operand(int index) const {
    const Filter::Node& n = nodes_[index];
    Operand o;
    if (n.kind == Filter::Node::number) {
      o.number = n.constant;
    } else if (n.kind == Filter::Node::text) {
      o.isText = true;
      o.text = n.name;
    } else if (n.kind == Filter::Node::badval || n.kind == Filter::Node::value) {
      const Point* point = nullptr;
      const Sample* s = valueOf(n.name, point);
      // An unknown point, or one without a sample yet at that time, counts as bad, so Badval gives
      // 1 for it.
      bool bad = !s || !s->good();
      if (n.kind == Filter::Node::badval) {
        o.number = bad ? 1 : 0;
      } else if (bad) {
        o.bad = true;
      } else if (point->valueClass() == 3) {
        o.isText = true;
        o.text = s->text;
      } else {
        o.number = s->number;
        // A number that is missing makes the operand bad, which keeps it from taking part in an
        // ordering.
        o.bad = isMissing(s->number);
      }
    } else {
      o.number = truth(index) ? 1 : 0;
    }
    return o;
  }

  const std::vector<Filter::Node>& nodes_;
  Archive& archive_;
  const Point& self_;
  const Sample& sample_;
};

}  // namespace

// Drops the previous filter first, then parses into a local array, so a failure never leaves
// half-built nodes behind. Blank text is valid and means no filter. After false the filter is
// empty, and message says why.
bool Filter::parse(std::u16string_view text, std::u16string& message) {
  nodes_.clear();
  root_ = -1;
  if (trim(text).empty()) return true;
  std::vector<Node> nodes;
  int root = Parser(text, nodes).parse(message);
  if (root < 0) return false;
  nodes_ = std::move(nodes);
  root_ = root;
  return true;
}

bool Filter::passes(Archive& archive, const Point& self, const Sample& sample) const {
  // An empty filter passes every sample, and testing for it first keeps truth from being called
  // with a root of -1.
  return nodes_.empty() || Evaluator(nodes_, archive, self, sample).truth(root_);
}

}  // namespace nat
