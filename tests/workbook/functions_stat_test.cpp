#include <gtest/gtest.h>

#include <cmath>

#include "functions_test_support.h"
#include "workbook/core/formula.h"

namespace darvik::wb::testing {
namespace {

// One column of every kind of value a criterion has to tell apart.
class CriteriaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.Column("A1", {N(5), T("5"), N(10), T("abc"), T("ABD"), T(""), Blank(), B(true),
                      E(ErrorCode::NA), T("a*b"), N(123), T("00123")});
    for (int i = 0; i < 12; ++i) ctx.Set("B" + std::to_string(i + 1), N(i + 1));
  }
  std::string CountIf(CellValue criterion) {
    return Show(Call(ctx, "COUNTIF", {ctx.Ref("A1:A12"), criterion}));
  }
  FakeContext ctx;
};

TEST_F(CriteriaTest, CountIf) {
  struct Case {
    CellValue criterion;
    const char* expected;
  } cases[] = {
      {N(5), "2"},             // the number and the numeric text "5"
      {T("5"), "2"},
      {T("=5"), "2"},
      {N(123), "2"},           // "00123" reads as 123 for equality
      {T(">5"), "2"},          // 10 and 123; text is never greater than a number
      {T(">=5"), "3"},
      {T("<5"), "0"},          // blank cells are not less than 5
      {T("<>5"), "10"},        // everything else, blanks, text, TRUE and #N/A included
      {T("abc"), "1"},
      {T("ABC"), "1"},
      {T("ab?"), "2"},
      {T("a*"), "3"},
      {T("a~*b"), "1"},
      {T("<>a*"), "9"},
      {T(""), "2"},            // the blank cell and the empty text
      {T("="), "1"},           // only the blank cell
      {T("*"), "6"},           // every text, the empty one included
      {T("<>"), "11"},         // every cell that is not blank
      {B(true), "1"},
      {T("TRUE"), "1"},
      {T("#N/A"), "1"},
      {T("<b"), "6"},          // texts before "b": "5", "abc", "ABD", "", "a*b", "00123"
      {T("<="), "0"},          // nothing to compare with
      {Blank(), "0"},          // a blank criterion matches nothing
      {E(ErrorCode::Div0), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountIf(c.criterion), c.expected) << Show(c.criterion);
  // Blank cells past the used rows still count for "".
  EXPECT_EQ(Show(Call(ctx, "COUNTIF", {ctx.Ref("A:A"), T("")})), "65526");
}

TEST_F(CriteriaTest, SumIfAndAverageIf) {
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T(">5"), ctx.Ref("B1:B12")})), "14");
  // Only the top-left cell of the sum range counts; it takes the criteria range's shape.
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T(">5"), ctx.Ref("B1")})), "14");
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T(">=5")})), "138");
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T("a*"), ctx.Ref("B1:B12")})), "19");
  EXPECT_EQ(Show(Call(ctx, "AVERAGEIF", {ctx.Ref("A1:A12"), T(">5"), ctx.Ref("B1:B12")})), "7");
  EXPECT_EQ(Show(Call(ctx, "AVERAGEIF", {ctx.Ref("A1:A12"), T(">500"), ctx.Ref("B1:B12")})), "#DIV/0!");
  ctx.Set("B3", E(ErrorCode::Value));
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T(">5"), ctx.Ref("B1:B12")})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("A1:A12"), T("<>10"), ctx.Ref("B1:B12")})), "75");
}

TEST(Criteria, BlankMatchesReachAsFarAsTheSummedRange) {
  FakeContext ctx;
  ctx.Set("Sheet2!A1", T("x"));  // criteria: one used row
  ctx.Column("B1", {N(1), N(2), N(4)});
  EXPECT_EQ(Show(Call(ctx, "SUMIF", {ctx.Ref("Sheet2!A1:A3"), T(""), ctx.Ref("B1:B3")})), "6");
  EXPECT_EQ(Show(Call(ctx, "SUMIFS", {ctx.Ref("B1:B3"), ctx.Ref("Sheet2!A1:A3"), T("<>x")})), "6");
}

TEST(Criteria, MultipleCriteria) {
  FakeContext ctx;
  ctx.Column("A1", {T("木造"), T("木造"), T("軽鉄"), T("木造")});
  ctx.Column("B1", {N(10), N(20), N(30), N(40)});
  ctx.Column("C1", {N(1), N(2), N(3), N(4)});
  EXPECT_EQ(Show(Call(ctx, "COUNTIFS", {ctx.Ref("A1:A4"), T("木造"), ctx.Ref("B1:B4"), T(">15")})), "2");
  EXPECT_EQ(Show(Call(ctx, "SUMIFS", {ctx.Ref("C1:C4"), ctx.Ref("A1:A4"), T("木造"), ctx.Ref("B1:B4"), T(">15")})),
            "6");
  EXPECT_EQ(Show(Call(ctx, "AVERAGEIFS", {ctx.Ref("C1:C4"), ctx.Ref("A1:A4"), T("木造")})),
            FormatShortest(7.0 / 3));
  EXPECT_EQ(Show(Call(ctx, "SUMIFS", {ctx.Ref("C1:C4"), ctx.Ref("A1:A3"), T("木造")})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "COUNTIFS", {ctx.Ref("A1:A4"), T("木造"), ctx.Ref("B1:B4")})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "MAXIFS", {ctx.Ref("B1:B4"), ctx.Ref("A1:A4"), T("木造")})), "40");
  EXPECT_EQ(Show(Call(ctx, "MINIFS", {ctx.Ref("B1:B4"), ctx.Ref("A1:A4"), T("木造"), ctx.Ref("C1:C4"), T(">1")})), "20");
  EXPECT_EQ(Show(Call(ctx, "MAXIFS", {ctx.Ref("B1:B4"), ctx.Ref("A1:A4"), T("鉄筋")})), "0");
}

TEST(Statistics, ReferencesSkipTextTheAFormsCountIt) {
  FakeContext ctx;
  ctx.Column("A1", {N(2), T("x"), B(true), Blank(), N(6), T("")});
  ctx.Column("B1", {N(-1), B(true), T("y")});
  struct Case {
    const char* name;
    std::vector<EvalValue> args;
    const char* expected;
  } cases[] = {
      {"AVERAGE", {ctx.Ref("A1:A6")}, "4"},
      {"AVERAGEA", {ctx.Ref("A1:A6")}, "1.8"},  // (2 + 0 + 1 + 6 + 0) / 5
      {"AVERAGE", {ctx.Ref("C1:C5")}, "#DIV/0!"},
      {"AVERAGE", {N(1), Missing()}, "0.5"},
      {"MAX", {ctx.Ref("B1:B3")}, "-1"},
      {"MAXA", {ctx.Ref("B1:B3")}, "1"},
      {"MINA", {ctx.Ref("B1:B3")}, "-1"},
      {"MAX", {ctx.Ref("C1:C3")}, "0"},
      {"MIN", {N(1), T("0.5")}, "0.5"},
      {"MIN", {N(1), T("abc")}, "#VALUE!"},
      {"COUNT", {ctx.Ref("A1:A6")}, "2"},
      {"COUNT", {N(1), T("2"), T("x"), B(true), E(ErrorCode::NA), Missing()}, "4"},
      {"COUNT", {Arr(1, 3, {N(1), T("2"), E(ErrorCode::NA)})}, "1"},
      {"COUNTA", {ctx.Ref("A1:A6")}, "5"},  // empty text counts, the blank cell does not
      {"COUNTA", {N(1), Missing()}, "2"},
      {"COUNTBLANK", {ctx.Ref("A1:A8")}, "4"},
      {"MEDIAN", {N(1), N(4), N(2), N(3)}, "2.5"},
      {"MEDIAN", {ctx.Ref("C1:C3")}, "#NUM!"},
      {"MODE", {N(1), N(3), N(2), N(3), N(2)}, "3"},  // the first to reach the top count
      {"MODE", {N(1), N(2), N(3)}, "#N/A"},
      {"MODE", {N(1), T("1"), N(2)}, "#N/A"},  // direct text does not count
      {"MODE", {N(2), N(2), ctx.Ref("C1")}, "#VALUE!"},  // nor may a lone blank cell
      {"MODE", {T("1"), N(1), E(ErrorCode::Div0), N(2)}, "#DIV/0!"},
      {"STDEV", {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)}, "2.138089935299395"},
      {"STDEVP", {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)}, "2"},
      {"VAR", {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)}, "4.571428571428571"},
      {"VARP", {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)}, "4"},
      {"STDEV", {N(1)}, "#DIV/0!"},
      {"VARP", {ctx.Ref("C1")}, "#DIV/0!"},
      {"STDEVA", {ctx.Ref("B1:B3")}, "1"},
      {"AVEDEV", {N(1), N(2), N(3), N(4)}, "1"},
      {"DEVSQ", {N(1), N(2), N(3), N(4)}, "5"},
      {"GEOMEAN", {N(2), N(8)}, "4"},
      {"GEOMEAN", {N(2), N(0)}, "#NUM!"},
      {"HARMEAN", {N(1), N(2), N(4)}, "1.7142857142857142"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Call(ctx, c.name, c.args)), c.expected) << c.name << " " << c.expected;
}

TEST(Statistics, RanksAndPercentiles) {
  FakeContext ctx;
  ctx.Column("A1", {N(3), N(1), N(4), N(1), N(5), T("9")});
  EvalValue four = Arr(1, 4, {N(1), N(2), N(3), N(4)});
  struct Case {
    const char* name;
    std::vector<EvalValue> args;
    const char* expected;
  } cases[] = {
      {"LARGE", {ctx.Ref("A1:A6"), N(1)}, "5"},
      {"LARGE", {ctx.Ref("A1:A6"), N(5)}, "1"},
      {"LARGE", {ctx.Ref("A1:A6"), N(6)}, "#NUM!"},
      {"LARGE", {ctx.Ref("A1:A6"), N(0)}, "#NUM!"},
      {"SMALL", {ctx.Ref("A1:A6"), N(1.2)}, "1"},  // k rounds up: the second smallest
      {"SMALL", {ctx.Ref("A1:A6"), N(3)}, "3"},
      {"RANK", {N(4), ctx.Ref("A1:A6")}, "2"},
      {"RANK", {N(1), ctx.Ref("A1:A6")}, "4"},  // ties share the rank
      {"RANK", {N(1), ctx.Ref("A1:A6"), N(1)}, "1"},
      {"RANK", {N(9), ctx.Ref("A1:A6")}, "#N/A"},
      {"PERCENTILE", {four, N(0.25)}, "1.75"},
      {"PERCENTILE", {four, N(1.5)}, "#NUM!"},
      {"QUARTILE", {four, N(1)}, "1.75"},
      {"QUARTILE", {four, N(4)}, "4"},
      {"QUARTILE", {four, N(5)}, "#NUM!"},
      {"PERCENTRANK", {four, N(2)}, "0.333"},
      {"PERCENTRANK", {four, N(2.5)}, "0.5"},
      {"PERCENTRANK", {four, N(9)}, "#N/A"},
      {"TRIMMEAN", {Arr(1, 10, {N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(100)}), N(0.2)},
       "5.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(Call(ctx, c.name, c.args)), c.expected) << c.name << " " << c.expected;
}

TEST(Statistics, RegressionAndDistributions) {
  FakeContext ctx;
  EvalValue xs = Arr(4, 1, {N(1), N(2), N(3), N(4)});
  EvalValue ys = Arr(4, 1, {N(3), N(5), N(7), N(9)});
  EXPECT_EQ(Show(Call(ctx, "SLOPE", {ys, xs})), "2");
  EXPECT_EQ(Show(Call(ctx, "INTERCEPT", {ys, xs})), "1");
  EXPECT_EQ(Show(Call(ctx, "FORECAST", {N(5), ys, xs})), "11");
  EXPECT_EQ(Show(Call(ctx, "CORREL", {ys, xs})), "1");
  EXPECT_EQ(Show(Call(ctx, "CORREL", {ys, Arr(1, 2, {N(1), N(2)})})), "#N/A");
  // LINEST: slope and intercept, with the statistics below them (checked against the reference
  // spreadsheet); TREND continues the line.
  EvalValue ly = Arr(5, 1, {N(3.1), N(4.9), N(7.2), N(8.8), N(11.1)});
  EvalValue lx = Arr(5, 1, {N(1), N(2), N(3), N(4), N(5)});
  EvalValue fit = Call(ctx, "LINEST", {ly, lx, B(true), B(true)});
  ASSERT_TRUE(fit.is_array());
  ASSERT_EQ(fit.array().rows, 5);
  const double expected[5][2] = {{1.99, 1.05},
                                 {0.0597215762238963, 0.198074060223274},
                                 {0.997305328900977, 0.18885620632287},
                                 {1110.30841121496, 3},
                                 {39.601, 0.107}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_NEAR(fit.array().at(r, c).number(), expected[r][c], std::fabs(expected[r][c]) * 1e-13) << r << c;
  EXPECT_EQ(Show(Call(ctx, "LINEST", {ly, Arr(4, 1, {N(1), N(2), N(3), N(4)})})), "#REF!");
  EXPECT_EQ(Show(Call(ctx, "LINEST", {Arr(2, 1, {N(1), T("x")})})), "#VALUE!");
  EXPECT_NEAR(Call(ctx, "TREND", {ly, lx, N(7)}).array().at(0, 0).number(), 14.98, 1e-12);
  EXPECT_EQ(Show(Call(ctx, "FREQUENCY", {Arr(1, 5, {N(1), N(2), N(3), N(4), N(5)}), Arr(1, 2, {N(4), N(2)})})),
            "{2;2;1}");
  EXPECT_EQ(Show(Call(ctx, "NORMSDIST", {N(0)})), "0.5");
  EXPECT_NEAR(Call(ctx, "NORMSINV", {N(0.975)}).scalar().number(), 1.959963984540054, 1e-12);
  EXPECT_NEAR(Call(ctx, "NORMINV", {N(0.001), N(10), N(2)}).scalar().number(), 3.819535387664374, 1e-9);
  EXPECT_NEAR(Call(ctx, "NORMDIST", {N(1), N(0), N(1), B(false)}).scalar().number(), 0.24197072451914337, 1e-15);
  EXPECT_EQ(Show(Call(ctx, "NORMSINV", {N(1)})), "#NUM!");
  EXPECT_NEAR(Call(ctx, "POISSON", {N(2), N(5), B(true)}).scalar().number(), 0.124652019483081, 1e-14);
  EXPECT_NEAR(Call(ctx, "POISSON", {N(2), N(5), B(false)}).scalar().number(), 0.0842243374885683, 1e-14);
  EXPECT_NEAR(Call(ctx, "BINOMDIST", {N(6), N(10), N(0.5), B(false)}).scalar().number(), 0.205078125, 1e-14);
  EXPECT_NEAR(Call(ctx, "EXPONDIST", {N(0.2), N(10), B(true)}).scalar().number(), 0.864664716763387, 1e-14);
  EXPECT_EQ(Show(Call(ctx, "STDEV.S", {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)})), "2.138089935299395");
}

TEST(Subtotal, LeavesOutOtherSubtotalsAndHiddenRows) {
  FakeContext ctx;
  ctx.Column("A1", {N(1), N(2), N(3), N(10)});
  // A4 holds =SUBTOTAL(9, A1:A3): a grand total over A1:A4 must not count it again.
  auto f = MakeFormula();
  Node call;
  call.kind = NodeKind::Func;
  call.payload.func = 344;
  f->nodes.push_back(call);
  ctx.workbook().sheets[0]->Find(3, 0)->formula = f;
  ctx.workbook().sheets[0]->row_infos.resize(4);
  ctx.workbook().sheets[0]->row_infos[1].hidden = true;  // row 2
  auto sub = [&](double code) { return Show(Call(ctx, "SUBTOTAL", {N(code), ctx.Ref("A1:A4")})); };
  EXPECT_EQ(sub(9), "6");
  EXPECT_EQ(sub(109), "4");
  EXPECT_EQ(sub(1), "2");
  EXPECT_EQ(sub(2), "3");
  EXPECT_EQ(sub(3), "3");
  EXPECT_EQ(sub(4), "3");
  EXPECT_EQ(sub(6), "6");
  EXPECT_EQ(sub(102), "2");
  EXPECT_EQ(sub(12), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "SUBTOTAL", {N(9), Arr(1, 1, {N(1)})})), "#VALUE!");
}

}  // namespace
}  // namespace darvik::wb::testing
