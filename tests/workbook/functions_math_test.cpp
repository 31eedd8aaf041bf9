#include <gtest/gtest.h>

#include <cmath>

#include "functions_test_support.h"

namespace darvik::wb::testing {
namespace {

// Decimal inputs that are not exact in binary. Excel rounds the number as it shows it, at 15
// significant digits: a typed 2.675 and a product that lands a unit in the last place below a
// half both round up. (LibreOffice 7.4 rounds the latter down, so its tallies differ there.)
// ROUNDDOWN, ROUNDUP, TRUNC and INT cut where the value displays at 15 digits too.
TEST(Rounding, DecimalInputsNotExactInBinary) {
  RunFunctionCases({
      {"ROUND", {N(2.675), N(2)}, "2.68"},     // 2.67499999999999982...
      {"ROUND", {N(1.005), N(2)}, "1.01"},     // 1.00499999999999989...
      {"ROUND", {N(-2.675), N(2)}, "-2.68"},
      {"ROUND", {N(0.285), N(2)}, "0.29"},
      {"ROUND", {N(8.345), N(2)}, "8.35"},
      {"ROUND", {N(2.6749999999999994), N(2)}, "2.68"},  // computed; shows as 2.675
      {"ROUND", {N(4350 * 0.99), N(0)}, "4307"},   // exactly 4306.5
      {"ROUND", {N(190 * 1.15), N(0)}, "219"},     // 218.49999999999997 shows as 218.5
      {"ROUND", {N(-190 * 1.15), N(0)}, "-219"},
      {"ROUND", {N(3170 * 1.15), N(0)}, "3646"},   // 3645.4999999999995
      {"ROUND", {N(21.9 / 0.2), N(0)}, "110"},     // 109.49999999999999
      {"ROUND", {N(0.5), N(-1)}, "0"},
      {"ROUND", {N(5), N(-1)}, "10"},
      {"ROUND", {N(999.5), N(0)}, "1000"},
      {"ROUND", {N(6480 * 1.21), N(0)}, "7841"},
      {"ROUND", {N(4910 * 1.09 * 1.1), N(0)}, "5887"},
      {"ROUND", {N(190 * 1.15), N(1)}, "218.5"},
      {"ROUND", {N(0.49999999999999994), N(0)}, "1"},  // shows as 0.5
      {"ROUND", {N(0.4999999999999), N(0)}, "0"},
      {"ROUNDDOWN", {N(0.3 * 3), N(1)}, "0.9"},    // 0.8999999999999999
      {"ROUNDDOWN", {N(5351.9 * 1), N(-1)}, "5350"},
      {"ROUNDDOWN", {N(0.1 * 3 * 10), N(0)}, "3"},   // 3.0000000000000004
      {"ROUNDDOWN", {N((0.1 + 0.7) * 10), N(0)}, "8"},  // 7.999999999999999
      {"ROUNDUP", {N(2.2 - 2), N(1)}, "0.2"},      // 0.20000000000000018
      {"ROUNDUP", {N(0.1 * 3), N(1)}, "0.3"},      // 0.30000000000000004
      {"TRUNC", {N(8.999999999999998)}, "9"},
      {"INT", {N((0.1 + 0.7) * 10)}, "8"},
      {"INT", {N(-8.999999999999998)}, "-9"},
  });
}

TEST(Rounding, DigitsAndSigns) {
  RunFunctionCases({
      {"ROUND", {N(2.5), N(0)}, "3"},
      {"ROUND", {N(-2.5), N(0)}, "-3"},
      {"ROUND", {N(-0.4), N(0)}, "0"},  // no negative zero
      {"ROUND", {N(999.5), N(0)}, "1000"},
      {"ROUND", {N(1250), N(-2)}, "1300"},
      {"ROUND", {N(-1249.9), N(-2)}, "-1200"},
      {"ROUND", {N(0.005), N(2)}, "0.01"},
      {"ROUND", {N(0.0049), N(2)}, "0"},
      {"ROUND", {N(123.456), N(10)}, "123.456"},
      {"ROUND", {N(2.345), N(1.9)}, "2.3"},  // digits truncate toward zero
      {"ROUND", {N(5), N(-1)}, "10"},
      {"ROUND", {N(4), N(-1)}, "0"},
      {"ROUND", {N(1e300), N(-301)}, "0"},
      {"ROUND", {T("2.5"), N(0)}, "3"},
      {"ROUND", {B(true), Missing()}, "1"},
      {"ROUND", {T("abc"), N(0)}, "#VALUE!"},
      {"ROUND", {E(ErrorCode::NA), N(0)}, "#N/A"},
      {"ROUND", {N(1), E(ErrorCode::Div0)}, "#DIV/0!"},
      {"ROUNDUP", {N(0.0001), N(2)}, "0.01"},
      {"ROUNDUP", {N(-1.91), N(1)}, "-2"},
      {"ROUNDUP", {N(12301), N(-2)}, "12400"},
      {"ROUNDUP", {N(3), N(0)}, "3"},
      {"ROUNDDOWN", {N(-1.99), N(1)}, "-1.9"},
      {"ROUNDDOWN", {N(0.0001), N(2)}, "0"},
      {"ROUNDDOWN", {N(12345), N(-1)}, "12340"},
      {"TRUNC", {N(-4.7)}, "-4"},
      {"TRUNC", {N(3.14159), N(2)}, "3.14"},
      {"INT", {N(-0.5)}, "-1"},
      {"INT", {N(-2)}, "-2"},
      {"INT", {N(2.9999999999999996)}, "3"},
  });
}

TEST(Rounding, MultiplesOfASignificance) {
  RunFunctionCases({
      {"CEILING", {N(2.5), N(1)}, "3"},
      {"CEILING", {N(-2.5), N(2)}, "-2"},
      {"CEILING", {N(-2.5), N(-2)}, "-4"},
      {"CEILING", {N(2.5), N(-2)}, "#NUM!"},
      {"CEILING", {N(1.1 - 1), N(0.1)}, "0.1"},  // 0.10000000000000009
      {"CEILING", {N(0.25), N(0.1)}, "0.30000000000000004"},  // 3 * 0.1, not cleaned
      {"CEILING", {N(5), N(0)}, "0"},
      {"FLOOR", {N(2.5), N(2)}, "2"},
      {"FLOOR", {N(-2.5), N(2)}, "-4"},
      {"FLOOR", {N(-2.5), N(-2)}, "-2"},
      {"FLOOR", {N(2.5), N(-2)}, "#NUM!"},
      {"FLOOR", {N(1), N(0)}, "#DIV/0!"},
      {"FLOOR", {N(0.3 * 3), N(0.1)}, "0.9"},
      {"MROUND", {N(10), N(3)}, "9"},
      {"MROUND", {N(-10), N(-3)}, "-9"},
      {"MROUND", {N(1.3), N(0.2)}, "1.4000000000000001"},  // 7 * 0.2
      {"MROUND", {N(0.075), N(0.05)}, "0.05"},  // 0.075 / 0.05 is 1.4999999999999998
      {"MROUND", {N(5), N(-2)}, "#NUM!"},
      {"CEILING.MATH", {N(-2.5), N(2)}, "-2"},
      {"CEILING.MATH", {N(-2.5), N(2), N(1)}, "-4"},
      {"FLOOR.PRECISE", {N(2.5), N(-2)}, "2"},
      {"EVEN", {N(1.5)}, "2"},
      {"EVEN", {N(3)}, "4"},
      {"EVEN", {N(-1)}, "-2"},
      {"EVEN", {N(0)}, "0"},
      {"ODD", {N(1.5)}, "3"},
      {"ODD", {N(0)}, "1"},
      {"ODD", {N(-2)}, "-3"},
      {"ODD", {N(3)}, "3"},
  });
}

TEST(Arithmetic, DomainsAndErrors) {
  RunFunctionCases({
      {"MOD", {N(3), N(2)}, "1"},
      {"MOD", {N(-3), N(2)}, "1"},
      {"MOD", {N(3), N(-2)}, "-1"},
      {"MOD", {N(-3), N(-2)}, "-1"},
      {"MOD", {N(5.5), N(2)}, "1.5"},
      {"MOD", {N(3), N(0)}, "#DIV/0!"},
      {"QUOTIENT", {N(-7), N(2)}, "-3"},
      {"QUOTIENT", {N(1), N(0)}, "#DIV/0!"},
      {"POWER", {N(2), N(10)}, "1024"},
      {"POWER", {N(-2), N(3)}, "-8"},
      {"POWER", {N(0), N(0)}, "#NUM!"},
      {"POWER", {N(0), N(-1)}, "#DIV/0!"},
      {"POWER", {N(-8), N(1.0 / 3)}, "#NUM!"},
      {"POWER", {N(10), N(400)}, "#NUM!"},
      {"SQRT", {N(-1)}, "#NUM!"},
      {"SQRT", {N(16)}, "4"},
      {"LN", {N(0)}, "#NUM!"},
      {"LOG", {N(8), N(2)}, "3"},
      {"LOG", {N(1000)}, "3"},
      {"LOG", {N(5), N(1)}, "#DIV/0!"},
      {"LOG10", {N(-1)}, "#NUM!"},
      {"EXP", {N(1000)}, "#NUM!"},
      {"ABS", {N(-3)}, "3"},
      {"SIGN", {N(-0.001)}, "-1"},
      {"FACT", {N(5.9)}, "120"},
      {"FACT", {N(-1)}, "#NUM!"},
      {"FACT", {N(171)}, "#NUM!"},
      {"COMBIN", {N(5), N(2)}, "10"},
      {"COMBIN", {N(2), N(5)}, "#NUM!"},
      {"COMBIN", {N(1e9), N(5e8)}, "#NUM!"},  // overflows, without a loop of 5e8 factors
      {"PERMUT", {N(1e9), N(5e8)}, "#NUM!"},
      {"ATAN2", {N(0), N(0)}, "#DIV/0!"},
      {"ASIN", {N(2)}, "#NUM!"},
      {"SIN", {N(134217728)}, "#NUM!"},
      {"SIN", {N(3.141592653589793)}, "1.22514845490862e-16"},  // Excel's value, not 1.2246e-16
      {"SIN", {N(2 * 3.141592653589793)}, "-2.45029690981724e-16"},
      {"COS", {N(3.141592653589793 / 2)}, "6.1257422745431e-17"},  // published: 6.12574E-17
      {"COS", {N(4.71238898038469)}, "-1.83772268236293e-16"},     // COS(RADIANS(270)) as cached
      {"RADIANS", {N(43)}, "0.7504915783575618"},                   // 43*(pi/180), not 43*pi/180
      {"SIN", {N(1)}, FormatShortest(std::sin(1.0))},
      {"TANH", {N(0.964027580075817)}, "0.7460679984455995"},  // Excel's last digit
      {"TANH", {N(800)}, "1"},
      {"DEGREES", {N(3.141592653589793)}, "180"},
      // As Excel's cached angles show: DEGREES multiplies by 180/pi as one constant, ATAN2 moves
      // atan(y/x) by pi (atan2 gives -3.016963946801099 here).
      {"DEGREES", {N(1.566385887882807)}, "89.74730046453699"},
      {"ATAN2", {N(-32.32810268392024), N(-4.05)}, "-3.0169639468010985"},
      {"ATAN2", {N(-1), N(0)}, "3.141592653589793"},
      {"ATAN2", {N(0), N(-2)}, "-1.5707963267948966"},
      {"GCD", {N(12), N(18)}, "6"},
      {"LCM", {N(4), N(6)}, "12"},
      {"GCD", {N(-1)}, "#NUM!"},
      {"ROMAN", {N(1999)}, "\"MCMXCIX\""},
      {"ROMAN", {N(499), N(0)}, "\"CDXCIX\""},
      {"ROMAN", {N(499), N(1)}, "\"LDVLIV\""},
      {"ROMAN", {N(499), N(2)}, "\"XDIX\""},
      {"ROMAN", {N(499), N(3)}, "\"VDIV\""},
      {"ROMAN", {N(499), N(4)}, "\"ID\""},
      {"ROMAN", {N(4000)}, "#VALUE!"},
  });
}

TEST(Aggregates, SumReadsReferencesAndDirectArgumentsDifferently) {
  FakeContext ctx;
  ctx.Column("A1", {N(1), T("2"), B(true), Blank(), N(4)});
  ctx.Column("B1", {N(1), E(ErrorCode::Div0), E(ErrorCode::NA)});
  EXPECT_EQ(Show(Call(ctx, "SUM", {ctx.Ref("A1:A5")})), "5");  // text and TRUE in cells skipped
  EXPECT_EQ(Show(Call(ctx, "SUM", {T("2"), B(true), N(1)})), "4");  // direct ones coerced
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(1), Missing()})), "1");
  EXPECT_EQ(Show(Call(ctx, "SUM", {T("abc")})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "SUM", {ctx.Ref("A1:A5"), ctx.Ref("B1:B3")})), "#DIV/0!");  // first in B
  // Of two arguments with errors, the later one's error wins.
  EXPECT_EQ(Show(Call(ctx, "SUM", {ctx.Ref("B1:B3"), E(ErrorCode::Value)})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "SUM", {Arr(1, 3, {N(1), T("2"), B(true)})})), "1");
  EXPECT_EQ(Show(Call(ctx, "SUM", {ctx.Ref("C:C")})), "0");
  EXPECT_EQ(Show(Call(ctx, "SUM", {EvalValue::Reference({ctx.Ref("A1").area(), ctx.Ref("A5").area()})})),
            "5");
  EXPECT_EQ(Show(Call(ctx, "PRODUCT", {ctx.Ref("C1:C3")})), "0");
  EXPECT_EQ(Show(Call(ctx, "PRODUCT", {ctx.Ref("A1:A5"), N(3)})), "12");
  EXPECT_EQ(Show(Call(ctx, "SUMSQ", {N(3), N(4)})), "25");
}

TEST(Aggregates, SumOfCancellingTermsIsZero) {
  FakeContext ctx;
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(0.1), N(0.2), N(-0.3)})), "0");
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(0.5), N(-0.4), N(-0.1)})), "0");
  // The + operator's rule: what is left above half a unit of the 15th digit stays.
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(1), N(-0.99999999999999)})), FormatShortest(1 - 0.99999999999999));
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(818562.54), N(-778536.1), N(-40026.44)})),
            FormatShortest(818562.54 - 778536.1 - 40026.44));
  EXPECT_EQ(Show(Call(ctx, "SUM", {N(0.1), N(0.2)})), "0.30000000000000004");
}

TEST(Aggregates, SumProduct) {
  FakeContext ctx;
  ctx.Column("A1", {N(1), N(2), T("x")});
  ctx.Column("B1", {N(10), B(true), N(30)});
  EXPECT_EQ(Show(Call(ctx, "SUMPRODUCT", {ctx.Ref("A1:A3"), ctx.Ref("B1:B3")})), "10");
  EXPECT_EQ(Show(Call(ctx, "SUMPRODUCT", {ctx.Ref("A1:A3"), ctx.Ref("B1:B2")})), "#VALUE!");
  EXPECT_EQ(Show(Call(ctx, "SUMPRODUCT", {Arr(1, 2, {N(2), N(3)}), Arr(1, 2, {N(4), N(5)})})), "23");
  ctx.Set("B2", E(ErrorCode::NA));
  EXPECT_EQ(Show(Call(ctx, "SUMPRODUCT", {ctx.Ref("A1:A3"), ctx.Ref("B1:B3")})), "#N/A");
  EXPECT_EQ(Show(Call(ctx, "SUMX2MY2", {Arr(1, 2, {N(2), N(3)}), Arr(1, 2, {N(1), N(1)})})), "11");
  EXPECT_EQ(Show(Call(ctx, "SUMX2PY2", {Arr(1, 2, {N(2), N(3)}), Arr(2, 1, {N(1), N(1)})})), "15");
  EXPECT_EQ(Show(Call(ctx, "SUMXMY2", {Arr(1, 2, {T("a"), N(3)}), Arr(1, 2, {N(1), Blank()})})), "#DIV/0!");
  EXPECT_EQ(Show(Call(ctx, "SUMXMY2", {Arr(1, 2, {N(2), N(3)}), Arr(1, 3, {N(1), N(1), N(1)})})), "#N/A");
}

TEST(Random, UsesTheContextsGenerator) {
  FakeContext ctx;
  ctx.randoms_ = {0.999};
  EXPECT_EQ(Show(Call(ctx, "RAND", {})), "0.999");
  EXPECT_EQ(Show(Call(ctx, "RANDBETWEEN", {N(1), N(6)})), "6");
  EXPECT_EQ(Show(Call(ctx, "RANDBETWEEN", {N(5), N(1)})), "#NUM!");
}

}  // namespace
}  // namespace darvik::wb::testing
