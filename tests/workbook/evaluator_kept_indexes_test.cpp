// Lookups and conditional aggregates answered from the indexes the calculator keeps per range:
// the same answers as walking the cells, and never an answer from values that have changed.
// Every formula appears twice: the first reads the cells, a later one the index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workbook/evaluator_test_util.h"
#include "workbook/calc/operators.h"

namespace darvik::wb {
namespace {

using namespace testing;

struct Case {
  const char* formula;
  const char* expected;
};

// Puts each formula into two cells of column E and checks both after a full recalculation.
void ExpectAll(EvalBook& b, const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    b.Fx("E" + std::to_string(i + 1), cases[i].formula);
    b.Fx("F" + std::to_string(i + 1), cases[i].formula);
  }
  b.calc().RecalculateAll();
  for (size_t i = 0; i < cases.size(); ++i)
    for (const char* col : {"E", "F"})
      EXPECT_EQ(Show(b.V(col + std::to_string(i + 1))), cases[i].expected) << cases[i].formula << " in " << col;
}

TEST(EvaluatorKeptIndexes, ExactLookupsKeepExcelsClassesAndTheFirstMatch) {
  EvalBook b;
  b.Num("A1", 1);
  b.Str("A2", "1");
  b.Put("A3", B(true));
  b.Str("A4", "abc");
  b.Str("A5", "ABC");
  b.Num("A6", 1);
  b.Num("A7", 0);
  b.Str("A8", "ｘｙ");  // full-width letters fold too
  b.Put("A9", E(ErrorCode::NA));
  for (int r = 1; r <= 9; ++r) b.Num("B" + std::to_string(r), r * 10);
  b.Str("A12", "a");
  b.Str("B12", "B");
  b.Num("A13", 10);
  b.Num("B13", 20);
  ExpectAll(b, {
                   {"=MATCH(1,$A$1:$A$9,0)", "1"},
                   {"=MATCH(\"1\",$A$1:$A$9,0)", "2"},
                   {"=MATCH(TRUE,$A$1:$A$9,0)", "3"},
                   {"=MATCH(\"Abc\",$A$1:$A$9,0)", "4"},
                   {"=MATCH(\"a*\",$A$1:$A$9,0)", "4"},  // a wildcard key walks the cells
                   {"=MATCH(Z99,$A$1:$A$9,0)", "7"},     // a blank key looks for 0
                   {"=MATCH(\"ＸＹ\",$A$1:$A$9,0)", "8"},
                   {"=MATCH(2,$A$1:$A$9,0)", "#N/A"},
                   {"=MATCH(FALSE,$A$1:$A$9,0)", "#N/A"},
                   {"=VLOOKUP(\"ABC\",$A$1:$B$9,2,FALSE)", "40"},
                   {"=VLOOKUP(1,$A$1:$B$9,2,0)", "10"},
                   {"=HLOOKUP(\"b\",$A$12:$B$13,2,0)", "20"},
               });
}

TEST(EvaluatorKeptIndexes, LookupsFollowEveryChangeOfTheTable) {
  EvalBook b;
  for (int r = 1; r <= 6; ++r) {
    b.Num("A" + std::to_string(r), r);
    b.Num("B" + std::to_string(r), r * 100);
  }
  b.Fx("A7", "=D1*2");  // a key that is a formula
  b.Num("B7", 700);
  b.Num("D1", 4);
  for (int r = 1; r <= 4; ++r) b.Fx("C" + std::to_string(r), "=VLOOKUP(8,$A$1:$B$7,2,0)");
  b.Fx("C5", "=MATCH(3,$A$1:$A$7,0)");
  b.Fx("C6", "=MATCH(3,$A$1:$A$7,0)");
  b.calc().RecalculateAll();
  EXPECT_EQ(Show(b.V("C4")), "700");
  EXPECT_EQ(Show(b.V("C6")), "3");
  b.Num("A2", 8);  // written into the table: an earlier row now matches
  EXPECT_EQ(Show(b.V("C3")), "200");
  b.Num("A2", 2);
  b.Num("D1", 5);  // the formula key goes stale and changes
  EXPECT_EQ(Show(b.V("C2")), "#N/A");
  EXPECT_EQ(Show(b.V("C1")), "#N/A");
  b.Num("D1", 4);
  EXPECT_EQ(Show(b.V("C4")), "700");
  b.Put("A3", CellValue());  // emptied
  EXPECT_EQ(Show(b.V("C5")), "#N/A");
  b.Num("A6", 3);
  EXPECT_EQ(Show(b.V("C6")), "6");
}

TEST(EvaluatorKeptIndexes, ConditionalAggregatesMatchTheWalk) {
  EvalBook b;
  const char* keys[] = {"x", "X", "5", "y", "x*", "", "ｘ"};
  for (int r = 1; r <= 7; ++r) {
    b.Str("A" + std::to_string(r), keys[r - 1]);
    b.Num("B" + std::to_string(r), r);
    b.Num("C" + std::to_string(r), r % 2);
  }
  b.Num("A8", 5);
  b.Num("B8", 8);
  b.Num("A9", 5.000000000000001);  // equal to 5 at 15 digits
  b.Num("B9", 9);
  ExpectAll(b, {
                   {"=SUMIF($A$1:$A$9,\"x\",$B$1:$B$9)", "3"},
                   {"=COUNTIF($A$1:$A$9,\"=X\")", "2"},
                   {"=SUMIF($A$1:$A$9,5,$B$1:$B$9)", "20"},  // numeric text, 5 and nearly 5
                   {"=COUNTIF($A$1:$A$9,\"5\")", "3"},
                   {"=AVERAGEIF($A$1:$A$9,\"y\",$B$1:$B$9)", "4"},
                   {"=SUMIF($A$1:$A$9,\"x*\",$B$1:$B$9)", "8"},  // wildcards: the walk
                   {"=SUMIFS($B$1:$B$9,$A$1:$A$9,\"x\",$C$1:$C$9,1)", "1"},
                   {"=COUNTIFS($A$1:$A$9,5,$C$1:$C$9,1)", "1"},
                   {"=SUMIF($A$1:$A$9,\"Ｘ\",$B$1:$B$9)", "7"},
                   {"=SUMIF($A$1:$A$9,\"z\",$B$1:$B$9)", "0"},
               });
  b.Str("A4", "x");  // a write into the criteria range
  EXPECT_EQ(Show(b.V("E1")), "7");
  EXPECT_EQ(Show(b.V("F1")), "7");
  EXPECT_EQ(Show(b.V("F5")), "#DIV/0!");
}

TEST(EvaluatorKeptIndexes, AnAnswerFromAnIndexReportsWhatTheCellsBeforeTheHitWould) {
  EvalBook b;
  b.Num("A1", 1);
  b.Fx("A2", "=A2+1");             // circular
  b.Fx("A3", "=IF(NOW()>0,3,0)");  // volatile, the current time
  b.Num("A4", 4);
  for (int r = 1; r <= 3; ++r) {
    b.Fx("C" + std::to_string(r), "=MATCH(1,$A$1:$A$4,0)");
    b.Fx("D" + std::to_string(r), "=MATCH(4,$A$1:$A$4,0)");
    b.Fx("E" + std::to_string(r), "=SUMPRODUCT(($A$1:$A$4>0)*1)");
  }
  b.calc().RecalculateAll();
  for (int r = 1; r <= 3; ++r) {
    const std::string c = "C" + std::to_string(r), d = "D" + std::to_string(r), e = "E" + std::to_string(r);
    EXPECT_EQ(Show(b.V(c)), "1");
    EXPECT_EQ(Show(b.V(d)), "4");
    EXPECT_EQ(Show(b.V(e)), "3");
    // The hit comes before the marked cells: nothing of theirs, not even for the formula that
    // builds the index from every cell.
    const CellReport* before = b.Report(c);
    EXPECT_FALSE(before && (before->uses_volatile || before->uses_clock || before->uses_circular)) << c;
    // Past them, everything a walk would tell: the cycle too, which the tally must not miss.
    for (const std::string& at : {d, e}) {
      const CellReport* through = b.Report(at);
      EXPECT_TRUE(through && through->uses_volatile && through->uses_clock && through->uses_circular) << at;
    }
  }
}

TEST(EvaluatorKeptIndexes, ArraysOfAReferenceFollowItsChanges) {
  EvalBook b;
  for (int r = 1; r <= 4; ++r) {
    b.Str("A" + std::to_string(r), r % 2 ? "a" : "b");
    b.Num("B" + std::to_string(r), r);
  }
  for (int r = 1; r <= 3; ++r) b.Fx("D" + std::to_string(r), "=SUMPRODUCT(($A$1:$A$4=\"a\")*$B$1:$B$4)");
  b.calc().RecalculateAll();
  EXPECT_EQ(Show(b.V("D3")), "4");
  b.Num("B3", 30);
  EXPECT_EQ(Show(b.V("D2")), "31");
  b.Str("A2", "a");
  EXPECT_EQ(Show(b.V("D1")), "33");
}

// An aggregate over a large range: the first formula walks the cells, the second keeps their
// values, the third reads what was kept (SUM: the result the second one kept). All three give
// the walk's answer and its reports, and follow every change of the range.
TEST(EvaluatorKeptIndexes, AggregatesOverALargeRangeReadTheKeptValuesAsTheWalkWould) {
  EvalBook b;
  std::vector<double> numbers(300);  // column A as SUM sees it, to add up left to right here
  for (int r = 1; r <= 300; ++r) numbers[r - 1] = r % 7 - 3.1;
  numbers[255] = 1e16;  // 1E16 + 1 - 1E16 adds to 0 left to right, to 1 in other orders
  numbers[256] = 1;
  numbers[257] = -1e16;
  for (int r = 1; r <= 300; ++r) b.Num("A" + std::to_string(r), numbers[r - 1]);
  b.Put("A10", CellValue());
  b.Str("A11", "text");
  b.Put("A12", B(true));
  b.Fx("A13", "=IF(NOW()>0,0,1)");  // volatile
  b.Fx("A14", "=TODAY()*0");        // the current date
  b.Fx("A300", "=D1*2");
  b.Num("D1", 0.25);
  for (int r : {10, 11, 12, 13, 14}) numbers[r - 1] = 0;
  numbers[299] = 0.5;
  auto walk_sum = [&] {
    double sum = 0;
    for (double x : numbers) sum = ExcelAdd(sum, x, true);
    return Show(N(sum));
  };
  const char* formulas[] = {"=SUM($A$1:$A$300)", "=COUNTA($A$1:$A$300)", "=COUNT($A$1:$A$300)"};
  for (int f = 0; f < 3; ++f)
    for (const char* col : {"F", "G", "H"}) b.Fx(col + std::to_string(f + 1), formulas[f]);
  b.calc().RecalculateAll();
  auto expect = [&](int f, const std::string& want) {
    for (const char* col : {"F", "G", "H"}) {
      const std::string at = col + std::to_string(f + 1);
      EXPECT_EQ(Show(b.V(at)), want) << formulas[f] << " in " << at;
      const CellReport* r = b.Report(at);
      EXPECT_TRUE(r && r->uses_volatile && r->uses_clock) << formulas[f] << " in " << at;
    }
  };
  expect(0, walk_sum());
  expect(1, "299");
  expect(2, "297");
  b.Num("D1", 1000.5);  // a formula in the range goes stale
  numbers[299] = 2001;
  expect(0, walk_sum());
  b.Num("A5", 1e20);  // written into the range
  expect(0, "1e+20");
  b.Put("A6", E(ErrorCode::NA));
  expect(0, "#N/A");
  expect(1, "299");
  expect(2, "296");
  b.Put("A6", CellValue());
  expect(1, "298");
}

}  // namespace
}  // namespace darvik::wb
