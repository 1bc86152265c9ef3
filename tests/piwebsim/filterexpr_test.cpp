// PI filter expressions: what each operator keeps, bad values, precedence, references to other
// points and parse errors.
#include <gtest/gtest.h>

#include "piwebsim/filterexpr.h"

namespace {

using piwebsim::DigitalState;
using piwebsim::FilterContext;
using piwebsim::FilterExpr;
using piwebsim::PiTime;
using piwebsim::PointValue;

// The parse result is dereferenced unchecked, so each literal given here must be a valid time.
PiTime at(const char* iso) { return *piwebsim::parsePiTime(iso, PiTime{}); }
// The fixed "now" handed to every parse in these tests, which makes relative times repeatable:
// '*-1h' is 11:00Z on that day.
const PiTime kNow = at("2024-03-01T12:00:00Z");

// Stamped two hours before kNow, at 10:00Z, while the other helpers stamp their values at kNow
// itself.
PointValue number(double x) { return PointValue{.time = kNow - std::chrono::hours(2), .value = x}; }
PointValue text(std::string s) { return PointValue{.time = kNow, .value = std::move(s)}; }
// Name and code both count: the cases below match a state by its name, whatever the letter case,
// and by its number.
PointValue state(const char* name, int code) {
  return PointValue{.time = kNow, .value = DigitalState{name, code, false}};
}
// Bad in both respects: it holds a system state instead of a reading, and its good flag is off.
PointValue bad() {
  return PointValue{.time = kNow, .value = *piwebsim::systemState("Bad Input"), .good = false};
}
// Questionable and annotated are set and nothing else, so IsSet finds "q" and "a" on this value
// but not "s".
PointValue flagged() {
  return PointValue{.time = kNow, .value = 1.0, .questionable = true, .annotated = true};
}
PointValue timestamp(const char* iso) { return PointValue{.time = kNow, .value = at(iso)}; }

// Other points for references: OTHER holds 7 at every time.
FilterContext context() {
  // The first field names the point being filtered, which lets 'SELF' stand for '.'. The second is
  // the lookup for other names.
  return FilterContext{"SELF", [](std::string_view name, PiTime time) -> std::optional<PointValue> {
                         // An empty result is how a point without a value looks to the filter.
                         // 'MISSING' then counts as bad: 'MISSING' = 7 keeps nothing, even for a
                         // value of 7, while BadVal('MISSING') holds.
                         if (name != "OTHER") return std::nullopt;
                         return PointValue{.time = time, .value = 7.0};
                       }};
}

struct FilterCase {
  const char* expression;
  PointValue value;
  bool passes;
};

class FilterEvaluation : public ::testing::TestWithParam<FilterCase> {};

// Each case is parsed afresh against kNow. The parse is asserted first, so a case that does not
// parse reports the parser's message and its empty result is never dereferenced.
TEST_P(FilterEvaluation, KeepsWhatTheExpressionSays) {
  const FilterCase& c = GetParam();
  std::string error;
  auto f = FilterExpr::parse(c.expression, kNow, &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->passes(c.value, context()), c.passes) << c.expression;
}

// A bare '.' passes when it is not zero, so 3 is kept and 0 is not. Arithmetic comes before
// comparison: for 3, '.' * 2 + 1 gives 6 + 1 = 7. Division by zero must leave the value out
// without stopping the evaluation. In '.'>=-2.5 the minus has to be read as a sign although no
// space parts it from the operator.
INSTANTIATE_TEST_SUITE_P(
    Comparisons, FilterEvaluation,
    ::testing::Values(FilterCase{"'.' = 5", number(5), true},
                      FilterCase{"'.' = 5", number(5.5), false},
                      FilterCase{"'.' <> 5", number(5.5), true},
                      FilterCase{"'.' != 5", number(5), false},
                      FilterCase{"'.' < 5", number(4.9), true},
                      FilterCase{"'.' < 5", number(5), false},
                      FilterCase{"'.' <= 5", number(5), true},
                      FilterCase{"'.' > 5", number(5), false},
                      FilterCase{"'.' >= 5", number(5), true},
                      FilterCase{"'.'>=-2.5", number(-2.5), true},
                      FilterCase{"'.' >= 0.0000000000000000e+00", number(0), true},
                      FilterCase{"5 < '.'", number(6), true},
                      FilterCase{"'.'", number(0), false},
                      FilterCase{"'.'", number(3), true},
                      FilterCase{"'.' * 2 + 1 = 7", number(3), true},
                      FilterCase{"'.' / 0 = 1", number(3), false},
                      FilterCase{"-'.' = -3", number(3), true}));

// Text equality ignores case but needs the whole string, and a doubled quote inside a literal
// stands for one. Text "5" does not equal the number 5, as no conversion takes place. Against a
// timestamp, a quoted string is read as a time. '*-1h' in single quotes is a time too, not a point
// name: with kNow at 12:00Z it means 11:00Z, so 10:00 fails and 11:30 passes.
INSTANTIATE_TEST_SUITE_P(
    TextAndStates, FilterEvaluation,
    ::testing::Values(FilterCase{"'.' = \"Open\"", text("open"), true},
                      FilterCase{"'.' = \"Open\"", text("Opened"), false},
                      FilterCase{"'.' < \"b\"", text("A"), true},
                      FilterCase{"'.' = \"say \"\"hi\"\"\"", text("say \"hi\""), true},
                      FilterCase{"'.' = \"Active\"", state("ACTIVE", 1), true},
                      FilterCase{"'.' = 1", state("Active", 1), true},
                      FilterCase{"'.' = 5", text("5"), false},
                      FilterCase{"'.' > \"2024-03-01T00:00:00Z\"",
                                 timestamp("2024-03-01T06:00:00Z"), true},
                      FilterCase{"'.' > '*-1h'", timestamp("2024-03-01T10:00:00Z"), false},
                      FilterCase{"'.' > '*-1h'", timestamp("2024-03-01T11:30:00Z"), true}));

// BadVal gives a plain 1 or 0, even for a bad value, so its result can be compared; with empty
// parentheses it tests '.'. A bad operand does not decide everything: OR with a true side still
// passes. A final result that is bad counts as not passing, which is why both '.' > 0 and its NOT
// drop the same value.
INSTANTIATE_TEST_SUITE_P(
    BadValues, FilterEvaluation,
    ::testing::Values(FilterCase{"BadVal('.')", bad(), true},
                      FilterCase{"Badval('.') = 0", bad(), false},
                      FilterCase{"(Badval('.') = 0)", number(1), true},
                      FilterCase{"(Badval('.') = 1)", bad(), true},
                      FilterCase{"BADVAL()", bad(), true},
                      FilterCase{"badval()", number(1), false},
                      // A comparison with a bad value is bad, and stays bad under NOT.
                      FilterCase{"'.' > 0", bad(), false},
                      FilterCase{"NOT ('.' > 0)", bad(), false},
                      FilterCase{"'.' > 0 OR 1", bad(), true},
                      FilterCase{"'.' > 0 AND 0", bad(), false},
                      FilterCase{"IsSet('.', \"q\")", flagged(), true},
                      FilterCase{"IsSet('.', \"a\") AND NOT IsSet('.', \"s\")", flagged(), true},
                      FilterCase{"IsSet('.', \"s\")", flagged(), false}));

// Traced for the value 1: '.' = 1 OR '.' = 2 AND '.' = 3 groups as true OR (false AND false) and
// passes, while brackets round the OR give true AND false and it fails. For 2, NOT '.' = 1 negates
// the whole comparison; negating '.' first would compare 0 with 1 and fail. The sum 1 + 2 * 3
// never looks at the value and must be 7, not 9.
INSTANTIATE_TEST_SUITE_P(
    LogicAndPrecedence, FilterEvaluation,
    ::testing::Values(
        // What the bridge builds from SELECT, MINVAL and MAXVAL.
        FilterCase{"(Badval('.') = 1) AND ('.' >= 10) AND ('.' <= 100.5)", number(50), false},
        FilterCase{"(Badval('.') = 0) AND ('.' >= 10) AND ('.' <= 100.5)", number(50), true},
        FilterCase{"(Badval('.') = 0) AND ('.' >= 10) AND ('.' <= 100.5)", number(100.6), false},
        // AND binds tighter than OR; NOT tighter than AND; comparisons tighter than NOT.
        FilterCase{"'.' = 1 OR '.' = 2 AND '.' = 3", number(1), true},
        FilterCase{"('.' = 1 OR '.' = 2) AND '.' = 3", number(1), false},
        FilterCase{"NOT '.' = 1 AND '.' = 2", number(2), true},
        FilterCase{"NOT ('.' = 2 AND '.' > 0)", number(2), false},
        FilterCase{"not not '.' = 2", number(2), true},
        FilterCase{"1 + 2 * 3 = 7", number(0), true},
        FilterCase{"'.' = 1 or '.' = 4", number(4), true}));

// The lookup knows neither 'SELF' nor 'self', so these two pass only if the context's own name is
// recognised first, in any letter case. 'OTHER' > '.' compares 7 with 8 and fails.
INSTANTIATE_TEST_SUITE_P(
    PointReferences, FilterEvaluation,
    ::testing::Values(FilterCase{"'SELF' = 3", number(3), true},  // own name means '.'
                      FilterCase{"'self' = 3", number(3), true},
                      FilterCase{"'OTHER' = 7", number(3), true},
                      FilterCase{"'OTHER' > '.'", number(8), false},
                      FilterCase{"'MISSING' = 7", number(7), false},
                      FilterCase{"BadVal('MISSING')", number(7), true}));

TEST(FilterExpr, ListsTheNamedPoints) {
  auto f = FilterExpr::parse("'.' > 1 AND 'OTHER' < 'Tank''s level' AND '*-1h' < '.'", kNow);
  ASSERT_TRUE(f);
  // Neither '.' nor the time '*-1h' is listed, and the doubled quote in Tank''s comes back as one.
  // Comparing whole vectors fixes the order as well as the names.
  EXPECT_EQ(f->pointNames(), (std::vector<std::string>{"OTHER", "Tank's level"}));
}

TEST(FilterExpr, ParsesOnceAndEvaluatesPerValue) {
  auto f = FilterExpr::parse("'.' > 10", kNow);
  ASSERT_TRUE(f);
  int kept = 0;
  // One parsed filter serves all four values, so passing one must not change the outcome for the
  // next. 11 and 12 are kept; 10 is not, because > is strict.
  for (double x : {5.0, 11.0, 12.0, 10.0}) kept += f->passes(number(x), context()) ? 1 : 0;
  EXPECT_EQ(kept, 2);
}

struct ErrorCase {
  const char* expression;
  const char* message;
};

class FilterParseError : public ::testing::TestWithParam<ErrorCase> {};

// Messages are compared in full, so a change to the wording or to how positions are counted shows
// up here.
TEST_P(FilterParseError, SaysWhereAndWhat) {
  std::string error;
  EXPECT_FALSE(FilterExpr::parse(GetParam().expression, kNow, &error));
  EXPECT_EQ(error, GetParam().message);
}

// Positions count from 1, and running out of input is reported one past the last character: "('.'
// > 1" has 8 characters, hence position 9. A missing closing quote is also reported at the end,
// not where the quote opened. The unknown flag is reported at 15, the bracket after it, rather
// than at the flag. ANDX must not be taken as AND followed by X.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterParseError,
    ::testing::Values(
        ErrorCase{"", "Error in filter expression at position 1: unexpected end of expression."},
        ErrorCase{"('.' > 1", "Error in filter expression at position 9: expected ')'."},
        ErrorCase{"'.' > 1)", "Error in filter expression at position 8: unexpected ')'."},
        ErrorCase{"'.' >",
                  "Error in filter expression at position 6: unexpected end of expression."},
        ErrorCase{"'. > 1", "Error in filter expression at position 7: missing closing '."},
        ErrorCase{"'.' = \"open", "Error in filter expression at position 12: missing closing \"."},
        ErrorCase{"'' = 1", "Error in filter expression at position 1: empty point name."},
        ErrorCase{"value > 1", "Error in filter expression at position 1: unknown name 'value'."},
        ErrorCase{"Average('.') > 1",
                  "Error in filter expression at position 1: unknown name 'Average'."},
        ErrorCase{"BadVal '.'",
                  "Error in filter expression at position 8: expected '(' after BadVal."},
        ErrorCase{"IsSet('.', \"x\")",
                  "Error in filter expression at position 15: unknown flag \"x\"."},
        ErrorCase{"'.' = = 1", "Error in filter expression at position 7: unexpected '='."},
        ErrorCase{"'.' ANDX 1", "Error in filter expression at position 5: unexpected 'A'."}));

TEST(FilterExpr, RefusesExpressionsThatWouldExhaustTheStack) {
  std::string deep(100000, '(');
  std::string error;
  // The refusal has to come from a depth limit during parsing, since a parser that recursed
  // through all the brackets could run out of stack before reporting anything.
  EXPECT_FALSE(FilterExpr::parse(deep + "1" + std::string(100000, ')'), kNow, &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  // Repeated unary minus nests just as brackets do, so it needs the limit too.
  EXPECT_FALSE(FilterExpr::parse(std::string(100000, '-') + "1", kNow, &error));
  // Fifty levels must still parse, which keeps the limit from being set too low for ordinary
  // expressions.
  EXPECT_TRUE(FilterExpr::parse(std::string(50, '(') + "1" + std::string(50, ')'), kNow));

  // A long flat chain builds a deep tree too, which evaluating would recurse through.
  std::string chain = "1";
  // No brackets here, so a limit on nesting alone would not catch it; the message checked below is
  // a different one.
  for (int i = 0; i < 100000; ++i) chain += " AND 1";
  EXPECT_FALSE(FilterExpr::parse(chain, kNow, &error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
  std::string list = "'.' = 0";
  // Builds 100 comparisons, for 0 to 99, a length that must stay accepted.
  for (int i = 1; i < 100; ++i) list += " OR '.' = " + std::to_string(i);
  auto many = FilterExpr::parse(list, kNow, &error);
  ASSERT_TRUE(many) << error;
  // 99 matches the last comparison alone, so the filter passes only if the whole chain counts.
  EXPECT_TRUE(many->passes(number(99), context()));
}

}  // namespace
