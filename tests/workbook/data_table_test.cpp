// Data tables (what-if analysis): results computed by substituting the header values into the
// input cells, nothing of the substitution left behind, and the TABLE parameters kept through
// .xls and .xlsx saves.
#include <gtest/gtest.h>

#include "tests/workbook/evaluator_test_util.h"
#include "tests/workbook/reader_builders.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/workbook_file.h"
#include "workbook/xlsx/xlsx_writer.h"

namespace darvik::wb {
namespace {

using namespace testing;
using testing::Bytes;

std::unique_ptr<Workbook> Load(const Stream& globals, const Stream& sheet) {
  return ReadWorkbookBytes(MakeBiff8File(globals, {{"Sheet1", sheet}}), "test.xls");
}

constexpr uint16_t kRowInput = 0x04, kTwoInputs = 0x08, kDeleted1 = 0x10;

// A data table as a file holds it: every result cell a TABLE token with a cached value that is
// wrong on purpose, so that a kept cache shows.
void AddTable(EvalBook& b, std::string_view results, uint16_t flags, std::string_view in1,
              std::string_view in2 = "A1") {
  Sheet& s = *b.book().sheets[0];
  DataTable t;
  t.range = *ParseRangeName(results);
  t.flags = flags;
  Addr a = b.At(in1), c = b.At(in2);
  t.input_row1 = a.row, t.input_col1 = a.col, t.input_row2 = c.row, t.input_col2 = c.col;
  s.tables.push_back(t);
  auto f = MakeFormula();
  Node n;
  n.kind = NodeKind::Table;
  n.payload.table.row = t.range.row1;
  n.payload.table.col = t.range.col1;
  f->nodes.push_back(n);
  for (int32_t r = t.range.row1; r <= t.range.row2; ++r)
    for (int32_t col = t.range.col1; col <= t.range.col2; ++col) {
      Cell& cell = s.GetOrCreate(r, col);
      cell.formula = f;
      cell.value = N(-999);
      s.SetTableIndex(r, cell, static_cast<int32_t>(s.tables.size() - 1));
      cell.calc = 0;
    }
  b.calc().ForgetIndex();
}

std::string Row(EvalBook& b, std::initializer_list<std::string_view> cells) {
  std::string out;
  for (std::string_view c : cells) out += (out.empty() ? "" : " ") + Show(b.V(c));
  return out;
}

// A loan model: rate in B1, payment (through an intermediate cell) in B3.
void LoanModel(EvalBook& b) {
  b.Num("B1", 0.05);
  b.Num("B2", 1000);
  b.Loaded("C1", "=B1/12", N(0));
  b.Loaded("B3", "=ROUND(B2*C1/(1-(1+C1)^-12),2)", N(0));
}

TEST(DataTable, OneInputDownAColumnWithSeveralFormulasOneOfThemFailing) {
  EvalBook b;
  LoanModel(b);
  // Rates in D2:D4, formulas in E1:F1, results in E2:F4.
  b.Loaded("E1", "=B3", N(0));
  b.Loaded("F1", "=ROUND(1/(B1-0.06),4)", N(0));
  b.Num("D2", 0.03), b.Num("D3", 0.06), b.Num("D4", 0.12);
  AddTable(b, "E2:F4", 0, "B1");
  b.Loaded("G1", "=SUM(E2:E4)", N(0));  // reads the table: computed after it
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E3", "E4"}), "84.69 86.07 88.85");
  EXPECT_EQ(Row(b, {"F2", "F3", "F4"}), "-33.3333 #DIV/0! 16.6667");
  EXPECT_EQ(Show(b.V("G1")), "259.61");
  // Nothing of the substitutions is left: the input and what depends on it are as before.
  EXPECT_EQ(Row(b, {"B1", "C1", "B3", "E1", "F1"}), "0.05 0.004166666666666667 85.61 85.61 -100");
  EXPECT_EQ(b.Report("E2"), nullptr);
  EXPECT_EQ(b.Report("B3"), nullptr);
}

TEST(DataTable, OneInputAlongARowAndTwoInputs) {
  EvalBook b;
  LoanModel(b);
  // Row-oriented: amounts in E6:G6 for B2, formulas down D7:D8.
  b.Loaded("D7", "=B3", N(0));
  b.Loaded("D8", "=B2&\"円\"", N(0));
  b.Num("E6", 100), b.Num("F6", 2000), b.Str("G6", "x");
  AddTable(b, "E7:G8", kRowInput, "B2");
  // Two inputs: amounts along E10:F10 (row input B2), rates down D11:D12 (column input B1),
  // the formula in the corner D10.
  b.Loaded("D10", "=B3", N(0));
  b.Num("E10", 100), b.Num("F10", 2000);
  b.Num("D11", 0), b.Num("D12", 0.12);
  AddTable(b, "E11:F12", kTwoInputs, "B2", "B1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E7", "F7", "G7"}), "8.56 171.21 #VALUE!");
  EXPECT_EQ(Row(b, {"E8", "F8", "G8"}), "\"100円\" \"2000円\" \"x円\"");
  EXPECT_EQ(Row(b, {"E11", "F11", "E12", "F12"}), "#DIV/0! #DIV/0! 8.88 177.7");
  EXPECT_EQ(Row(b, {"B1", "B2", "B3", "D8"}), "0.05 1000 85.61 \"1000円\"");
}

TEST(DataTable, InputsReachedIndirectlyAndInputsThatCannotBe) {
  EvalBook b;
  b.Num("B1", 1);
  b.Loaded("E1", "=INDIRECT(\"B\"&1)*10", N(0));  // the dependency is only known when it runs
  b.Num("D2", 2), b.Num("D3", 3);
  AddTable(b, "E2:E3", 0, "B1");
  // The same layout whose input was deleted, and one whose input lies inside its results.
  b.Loaded("G1", "=B1", N(0));
  b.Num("F2", 2);
  AddTable(b, "G2:G2", kDeleted1, "B1");
  b.Loaded("I1", "=B1", N(0));
  b.Num("H2", 2);
  AddTable(b, "I2:I2", 0, "I2");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E3", "E1", "G2", "I2"}), "20 30 10 #REF! #REF!");
}

TEST(DataTable, AnInputCellTheFileLacksIsMadeForTheSubstitutionAndTakenOutAgain) {
  EvalBook b;
  b.Loaded("E1", "=B1*2+COUNTA(A1:B1)", N(0));  // B1 does not exist
  b.Num("D2", 5), b.Num("D3", 0);
  AddTable(b, "E2:E3", 0, "B1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E3", "E1"}), "11 1 0");
  EXPECT_EQ(b.book().sheets[0]->Find(0, 1), nullptr);
}

TEST(DataTable, ChangesReachTheTableAndOnlyTheInputsDependentsAreRecomputed) {
  EvalBook b;
  b.Num("B1", 1);
  b.Num("B2", 100);
  b.Loaded("C1", "=B1+B2", N(101));
  b.Loaded("C2", "=B2*2", N(-5));   // reads B2 only: a cached value the table must not renew
  b.Loaded("C3", "=B1*1000", N(-7));  // depends on the input, but the formula does not read it
  b.Loaded("E1", "=C1+C2", N(96));
  b.Num("D2", 10), b.Num("D3", 20);
  AddTable(b, "E2:E3", 0, "B1");
  b.Loaded("F2", "=E2+E3", N(0));
  b.Num("D3", 30);  // a header changes: the table and what reads it go stale
  EXPECT_EQ(Show(b.V("F2")), "230");  // (10+100-5) + (30+100-5)
  EXPECT_EQ(Row(b, {"C2", "C3", "C1", "B1"}), "-5 -7 101 1");
  b.Num("B2", 200);  // a precedent of the formula, not an input
  EXPECT_EQ(Row(b, {"E2", "E3", "C2"}), "610 630 400");
  b.Num("E3", 5);  // written over: the cell leaves the table, the rest still follows it
  b.Num("D2", 0);
  EXPECT_EQ(Row(b, {"E2", "E3", "F2"}), "600 5 605");
}

TEST(DataTable, ATableReadingAnotherIsComputedInsideItAndACycleIsReported) {
  EvalBook b;
  b.Num("B1", 1);
  b.Num("B2", 1);
  b.Loaded("E1", "=B1*B2", N(0));
  b.Num("D2", 2), b.Num("D3", 3);
  AddTable(b, "E2:E3", 0, "B1");  // E2 = 2*B2, E3 = 3*B2
  // A second table over B2 whose formula reads the first table's results.
  b.Loaded("H1", "=E2+E3", N(0));
  b.Num("G2", 10);
  AddTable(b, "H2:H2", 0, "B2");
  // A table whose formula reads its own result.
  b.Loaded("K1", "=B1+K2", N(0));
  b.Num("J2", 4);
  AddTable(b, "K2:K2", 0, "B1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E3", "H2", "H1"}), "2 3 50 5");
  const CellReport* r = b.Report("K2");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->circular || r->uses_circular);
  EXPECT_EQ(b.Report("H2"), nullptr);
  // With iterative calculation the cycle is iterated, the table keeping what it computed.
  b.book().iteration = true;
  b.calc().RecalculateAll();
  EXPECT_TRUE(b.V("K2").is_number()) << Show(b.V("K2"));
  EXPECT_EQ(Show(b.V("H2")), "50");
}

// A hostile book: a few thousand dependents, each reading the column of those before it, under
// tens of thousands of results.
// Counting dependents alone let this run for minutes; what the dependents read counts too, and a
// small table over the same model still computes.
TEST(DataTable, ATableWhoseSubstitutionsWouldTakeMinutesIsRefused) {
  EvalBook b;
  b.Num("B1", 1);
  b.Loaded("C1", "=B1", N(0));
  for (int r = 2; r <= 2000; ++r) b.Loaded("C" + std::to_string(r), "=B1+COUNT(C$1:C" + std::to_string(r - 1) + ")", N(0));
  b.Loaded("E1", "=C2000", N(0));
  b.Num("D2", 5), b.Num("D3", 6);
  AddTable(b, "E2:E60001", 0, "B1");
  b.Loaded("H1", "=C1", N(0));
  b.Num("G2", 7);
  AddTable(b, "H2:H3", 0, "B1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E60001", "H2", "H3"}), "#VALUE! #VALUE! 7 0");
  const CellReport* r = b.Report("E2");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->unsupported, std::vector<std::string>{"データテーブルが大きすぎます"});
}

// ---- Files

void TablesBook(EvalBook& b) {
  LoanModel(b);
  b.Loaded("E1", "=B3", N(0));
  b.Num("D2", 0.03), b.Num("D3", 0.06);
  AddTable(b, "E2:E3", 0x01, "B1");
  b.Loaded("D7", "=B3", N(0));
  b.Num("E6", 100), b.Num("F6", 2000);
  AddTable(b, "E7:F7", kRowInput, "B2");
  b.Loaded("D10", "=B3", N(0));
  b.Num("E10", 100), b.Num("D11", 0.12);
  AddTable(b, "E11:E11", kTwoInputs | 0x20, "B2", "B1");
  b.calc().RecalculateAll();
}

TEST(DataTable, ParametersAndResultsSurviveXlsAndXlsxSaves) {
  EvalBook b(1);
  TablesBook(b);
  const Sheet& before = *b.book().sheets[0];
  const std::vector<uint8_t> xls = WriteWorkbookBytes(b.book());
  const std::vector<uint8_t> xlsx = xlsx::WriteXlsxBytes(b.book(), false);
  for (std::string name : {"xls", "xlsx"}) {
    SCOPED_TRACE(name);
    auto again = LoadWorkbookBytes(name == "xls" ? xls : xlsx, "t." + name);
    const Sheet& s = *again->sheets[0];
    ASSERT_EQ(s.tables.size(), before.tables.size());
    for (size_t i = 0; i < s.tables.size(); ++i) {
      const DataTable &x = before.tables[i], &y = s.tables[i];
      EXPECT_EQ(y.range, x.range);
      // .xlsx has no place for the recalculation bits (0x01, 0x02).
      const int kept = name == "xls" ? 0xFFFF : 0xFFFC;
      EXPECT_EQ(y.flags & kept, x.flags & kept);
      EXPECT_EQ(std::tie(y.input_row1, y.input_col1), std::tie(x.input_row1, x.input_col1));
      if (x.flags & kTwoInputs) {
        EXPECT_EQ(std::tie(y.input_row2, y.input_col2), std::tie(x.input_row2, x.input_col2));
      }
    }
    Calculator calc(*again);
    calc.RecalculateAll();
    for (const char* a : {"E2", "E3", "E7", "F7", "E11"}) {
      auto rc = *ParseCellName(a);
      EXPECT_EQ(Show(calc.Value(0, rc.first, rc.second)), Show(before.Find(rc.first, rc.second)->value)) << a;
    }
  }
}

TEST(DataTable, ATableRecordWithThirtyTwoBitRowsNamesItsRealInput) {
  // As LibreOffice writes it: rows as 32-bit numbers, one input followed by four zero bytes.
  Stream s;
  s.rec(0x0203, Out().u16(4).u16(1).u16(15).f64(0.06));                   // B5 = 0.06
  s.rec(0x0203, Out().u16(3).u16(3).u16(15).f64(0.03));                   // D4 = 0.03
  s.rec(0x0006, FormulaRec(2, 4, Out().f64(6).b, Bytes{0x44, 4, 0, 1, 0xC0}));  // E3 = B5
  const Bytes tbl = {0x02, 0x03, 0x00, 0x04, 0x00};
  s.rec(0x0006, FormulaRec(3, 4, Out().f64(-1).b, tbl));
  s.rec(0x0236, Out().u16(3).u16(3).u8(4).u8(4).u16(0x03).u32(4).u16(1).u32(0));
  auto book = Load({}, s);
  const DataTable& t = book->sheets[0]->tables.at(0);
  EXPECT_EQ(std::tie(t.input_row1, t.input_col1), std::make_tuple(4, 1));
  Calculator calc(*book);
  calc.RecalculateAll();
  EXPECT_EQ(Show(calc.Value(0, 3, 4)), "0.03");
}

// The formula of a table totals a large column holding its input: the totals kept for the many
// formulas summing that column follow each substitution and are back to the sheet's afterwards.
TEST(DataTable, TotalsKeptOverALargeColumnFollowTheSubstitutions) {
  EvalBook b;
  for (int r = 1; r <= 300; ++r) b.Num("A" + std::to_string(r), r);  // 45150 in all
  for (int r = 1; r <= 3; ++r) b.Loaded("H" + std::to_string(r), "=SUM($A$1:$A$300)", N(0));
  b.Loaded("E1", "=H3", N(0));
  b.Num("D2", 1001), b.Num("D3", 2001), b.Num("D4", 1);
  AddTable(b, "E2:E4", 0, "A1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Row(b, {"E2", "E3", "E4"}), "46150 47150 45150");
  EXPECT_EQ(Row(b, {"H1", "H2", "H3", "E1"}), "45150 45150 45150 45150");
  b.Num("A1", 101);
  EXPECT_EQ(Row(b, {"H1", "H2", "H3", "E1"}), "45250 45250 45250 45250");
  EXPECT_EQ(Row(b, {"E2", "E3", "E4"}), "46150 47150 45150");
}

}  // namespace
}  // namespace darvik::wb
