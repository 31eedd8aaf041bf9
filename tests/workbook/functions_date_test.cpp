#include <gtest/gtest.h>

#include <cmath>

#include "functions_test_support.h"

namespace darvik::wb::testing {
namespace {

// Serial 60 is Excel's phantom 29 February 1900; days roll from the first of the month.
TEST(Dates, DateAndItsParts) {
  FakeContext ctx;
  RunFunctionCases(ctx, {
      {"DATE", {N(2024), N(2), N(29)}, "45351"},
      {"DATE", {N(1900), N(2), N(29)}, "60"},
      {"DATE", {N(1900), N(3), N(0)}, "60"},
      {"DATE", {N(1900), N(1), N(60)}, "60"},
      {"DATE", {N(1900), N(1), N(0)}, "0"},
      {"DATE", {N(99), N(1), N(1)}, "36161"},  // years below 1900 count from 1900
      {"DATE", {N(1899), N(12), N(31)}, "693962"},
      {"DATE", {N(2024), N(13), N(1)}, "45658"},
      {"DATE", {N(2024), N(0), N(0)}, "45260"},
      {"DATE", {N(2024), N(-1), N(15)}, "45245"},
      {"DATE", {N(2024), N(1.9), N(1.9)}, "45292"},
      {"DATE", {N(10000), N(1), N(1)}, "#NUM!"},
      {"DATE", {N(-1), N(1), N(1)}, "#NUM!"},
      {"TIME", {N(25), N(0), N(0)}, FormatShortest(1.0 / 24)},
      {"TIME", {N(0), N(90), N(0)}, "0.0625"},
      {"TIME", {N(0), N(-1), N(0)}, "#NUM!"},
      {"YEAR", {N(45351.9)}, "2024"},
      {"MONTH", {N(0)}, "1"},
      {"DAY", {N(0)}, "0"},
      {"DAY", {N(60)}, "29"},
      {"DAY", {N(61)}, "1"},
      {"YEAR", {N(-1)}, "#NUM!"},
      {"YEAR", {T("abc")}, "#VALUE!"},
      {"HOUR", {N(0.5)}, "12"},
      {"MINUTE", {N(0.75 + 30.0 / 1440)}, "30"},
      {"SECOND", {N(59.6 / 86400)}, "0"},  // rounds to the next minute
      {"SECOND", {N(12.4 / 86400)}, "12"},
      {"WEEKDAY", {N(45351)}, "5"},  // Thursday
      {"WEEKDAY", {N(45351), N(2)}, "4"},
      {"WEEKDAY", {N(45351), N(3)}, "3"},
      {"WEEKDAY", {N(45351), N(11)}, "4"},
      {"WEEKDAY", {N(45351), N(16)}, "6"},
      {"WEEKDAY", {N(45351), N(17)}, "5"},
      {"WEEKDAY", {N(45351), N(4)}, "#NUM!"},
      {"WEEKDAY", {N(0)}, "7"},
      {"TODAY", {}, "45351"},
      {"NOW", {}, "45351.5"},
  });
  ctx.date1904_ = true;
  RunFunctionCases(ctx, {
      {"DATE", {N(2000), N(1), N(1)}, "35064"},
      {"DATE", {N(1903), N(12), N(31)}, "#NUM!"},
      {"YEAR", {N(0)}, "1904"},
  });
}

TEST(Dates, Spans) {
  FakeContext ctx;
  auto d = [&](int y, int m, int day) { return Call(ctx, "DATE", {N(y), N(m), N(day)}); };
  RunFunctionCases(ctx, {
      {"DAYS360", {d(2024, 1, 30), d(2024, 3, 31)}, "60"},
      {"DAYS360", {d(2024, 1, 15), d(2024, 3, 31)}, "76"},
      {"DAYS360", {d(2024, 2, 29), d(2024, 3, 31)}, "30"},  // end of February counts as the 30th
      {"DAYS360", {d(2024, 1, 31), d(2024, 2, 29)}, "29"},
      {"DAYS360", {d(2024, 1, 31), d(2024, 3, 31), B(true)}, "60"},
      {"DAYS360", {d(2024, 3, 31), d(2024, 1, 31)}, "-60"},
      {"EDATE", {d(2024, 1, 31), N(1)}, "45351"},
      {"EDATE", {d(2024, 3, 31), N(-1)}, "45351"},
      {"EDATE", {d(2024, 1, 15), N(0.9)}, "45306"},
      {"EOMONTH", {d(2024, 1, 15), N(1)}, "45351"},
      {"EOMONTH", {d(2024, 1, 15), N(-2)}, "45260"},
      {"EDATE", {N(-1), N(1)}, "#NUM!"},
      {"NETWORKDAYS", {d(2024, 1, 1), d(2024, 1, 31)}, "23"},
      {"NETWORKDAYS", {d(2024, 1, 31), d(2024, 1, 1)}, "-23"},
      {"NETWORKDAYS", {d(2024, 1, 6), d(2024, 1, 7)}, "0"},
      {"NETWORKDAYS", {d(2024, 1, 1), d(2024, 1, 31), Arr(1, 2, {N(45299), N(45297)})}, "22"},  // Monday; Saturday
      {"WORKDAY", {d(2024, 1, 5), N(1)}, "45299"},  // Friday to Monday
      {"WORKDAY", {d(2024, 1, 5), N(-1)}, "45295"},
      {"WORKDAY", {d(2024, 1, 6), N(0)}, "45297"},
      {"WORKDAY", {d(2024, 1, 1), N(10), d(2024, 1, 8)}, "45307"},
      {"DATEDIF", {d(2011, 1, 31), d(2011, 3, 1), T("MD")}, "-2"},  // as Excel has it
      {"DATEDIF", {d(2011, 1, 31), d(2011, 3, 1), T("M")}, "1"},
      {"DATEDIF", {d(2000, 2, 29), d(2024, 2, 28), T("Y")}, "23"},
      {"DATEDIF", {d(2000, 2, 29), d(2024, 2, 28), T("YM")}, "11"},
      {"DATEDIF", {d(2000, 2, 29), d(2024, 2, 28), T("YD")}, "364"},
      {"DATEDIF", {d(2000, 5, 10), d(2024, 2, 28), T("yd")}, "294"},
      {"DATEDIF", {d(2000, 5, 10), d(2024, 2, 28), T("D")}, "8694"},
      {"DATEDIF", {d(2000, 5, 10), d(2024, 2, 28), T("md")}, "18"},
      {"DATEDIF", {d(2024, 3, 1), d(2024, 2, 28), T("D")}, "#NUM!"},
      {"DATEDIF", {d(2000, 5, 10), d(2024, 2, 28), T("X")}, "#NUM!"},
      {"WEEKNUM", {d(2024, 12, 31)}, "53"},
      {"WEEKNUM", {d(2024, 1, 7), N(2)}, "1"},
      {"WEEKNUM", {d(2024, 1, 7), N(1)}, "2"},
      {"WEEKNUM", {d(2021, 1, 1), N(21)}, "53"},  // ISO: still the last week of 2020
      {"WEEKNUM", {d(2024, 3, 15), N(15)}, "12"},
      {"WEEKNUM", {d(2024, 3, 15), N(3)}, "#NUM!"},
      {"YEARFRAC", {d(2024, 1, 1), d(2024, 7, 1)}, "0.5"},
      {"YEARFRAC", {d(2024, 1, 1), d(2024, 7, 1), N(1)}, FormatShortest(182.0 / 366)},
      {"YEARFRAC", {d(2023, 7, 1), d(2024, 7, 1), N(1)}, "1"},
      {"YEARFRAC", {d(2023, 1, 1), d(2025, 7, 1), N(1)}, FormatShortest(912 / (1096.0 / 3))},
      {"YEARFRAC", {d(2024, 1, 31), d(2024, 2, 29), N(0)}, FormatShortest(29.0 / 360)},
      {"YEARFRAC", {d(2024, 2, 29), d(2025, 2, 28), N(0)}, "1"},
      {"YEARFRAC", {d(2024, 7, 1), d(2024, 1, 1), N(3)}, FormatShortest(182.0 / 365)},
      {"YEARFRAC", {d(2024, 1, 1), d(2024, 7, 1), N(5)}, "#NUM!"},
      // Japanese Excel's date in the era.
      {"DATESTRING", {d(2001, 4, 1)}, "\"平成13年04月01日\""},
      {"DATESTRING", {d(1989, 1, 7)}, "\"昭和64年01月07日\""},
      {"DATESTRING", {d(1989, 1, 8)}, "\"平成01年01月08日\""},
      {"DATESTRING", {d(2019, 5, 1)}, "\"令和01年05月01日\""},
      {"DATESTRING", {d(1926, 12, 25)}, "\"昭和01年12月25日\""},
      {"DAYS", {d(2024, 3, 1), d(2024, 2, 1)}, "29"},
  });
}

TEST(Financial, AnnuitiesAndCashFlows) {
  FakeContext ctx;
  auto near = [&](const char* name, std::vector<EvalValue> args, double expected) {
    EvalValue v = Call(ctx, name, args);
    ASSERT_EQ(v.kind(), EvalValue::Kind::Number) << name << " " << Show(v);
    EXPECT_NEAR(v.scalar().number(), expected, std::fabs(expected) * 1e-12 + 1e-15) << name;
  };
  near("PMT", {N(0.05 / 12), N(360), N(300000)}, -1610.46486903642);
  near("PMT", {N(0.05 / 12), N(360), N(300000), N(0), N(1)}, -1603.78244219394);
  near("PMT", {N(0), N(12), N(1200)}, -100);
  near("PV", {N(0.08), N(20), N(500), Missing(), N(1)}, -5301.79960002262);
  near("FV", {N(0.06 / 12), N(10), N(-200), N(-500), N(1)}, 2581.40337406014);
  near("NPER", {N(0.12 / 12), N(-100), N(-1000), N(10000), N(1)}, 59.6738656742946);
  near("RATE", {N(48), N(-200), N(8000)}, 0.00770147248823279);
  near("RATE", {N(12), N(0), N(-100), N(200)}, 0.0594630943592953);
  near("NPV", {N(0.1), N(-10000), N(3000), N(4200), N(6800)}, 1188.44341233522);
  near("IRR", {Arr(1, 6, {N(-70000), N(12000), N(15000), N(18000), N(21000), N(26000)})}, 0.0866309480365316);
  near("IRR", {Arr(1, 3, {N(-70000), N(12000), N(15000)}), N(-0.1)}, -0.443506941334741);
  near("MIRR", {Arr(1, 6, {N(-120000), N(39000), N(30000), N(21000), N(37000), N(46000)}), N(0.1), N(0.12)},
       0.126094130365905);
  near("IPMT", {N(0.1 / 12), N(1), N(36), N(8000)}, -66.6666666666667);
  near("IPMT", {N(0.1), N(2), N(3), N(8000), N(0), N(1)}, -507.552870090635);
  near("PPMT", {N(0.08), N(10), N(10), N(200000)}, -27598.0534624214);
  near("DDB", {N(2400), N(300), N(10), N(2)}, 384);
  near("DDB", {N(2400), N(300), N(10), N(8), N(1.5)}, 115.40775178125);
  near("DB", {N(1000000), N(100000), N(6), N(7), N(7)}, 15845.0984738481);
  near("VDB", {N(2400), N(300), N(10), N(6), N(10)}, 329.1456);
  near("VDB", {N(2400), N(300), N(10), N(0), N(0.875), N(1.5)}, 315);
  near("SYD", {N(30000), N(7500), N(10), N(10)}, 409.090909090909);
  // Long lives go by the closed form rather than period by period.
  near("DDB", {N(1000), N(100), N(1e6), N(200000)}, 1000 * std::pow(1 - 2e-6, 199999) * 2e-6);
  // A huge mean sums only the terms that count (about 0.5 + 2 / (3 sqrt(2 pi mean))).
  EXPECT_NEAR(Call(ctx, "POISSON", {N(1e9), N(1e9), B(true)}).scalar().number(), 0.5000084, 1e-6);
  RunFunctionCases(ctx, {
      {"IPMT", {N(0.1), N(1), N(3), N(8000), N(0), N(1)}, "0"},
      {"IPMT", {N(0.1), N(0), N(3), N(8000)}, "#NUM!"},
      {"PMT", {N(0.1), N(0), N(1000)}, "#NUM!"},
      {"RATE", {N(10), N(100), N(1000)}, "#NUM!"},  // no rate pays that back
      {"IRR", {Arr(1, 3, {N(1), N(2), N(3)})}, "#NUM!"},
      {"NPER", {N(0.1), N(-100), N(2000)}, "#NUM!"},  // the interest outgrows the payment
      {"NPV", {N(-1), N(1), N(2)}, "#DIV/0!"},
      {"SLN", {N(1), N(0), N(0)}, "#DIV/0!"},
      {"SYD", {N(1), N(0), N(10), N(11)}, "#NUM!"},
      {"VDB", {N(1), N(0), N(1e7), N(0), N(1)}, "#NUM!"},
      {"MIRR", {Arr(1, 2, {N(-10), N(-5)}), N(0.07), N(0.01)}, "-1"},  // no inflow
      {"MIRR", {Arr(1, 2, {N(10), N(5)}), N(0.07), N(0.01)}, "#DIV/0!"},  // no outflow
  });
}

}  // namespace
}  // namespace darvik::wb::testing
