// Dependencies, stale formulas, long chains, circular references and what gets reported.
#include <gtest/gtest.h>

#include "tests/workbook/evaluator_test_util.h"

namespace darvik::wb {
namespace {

using namespace testing;

TEST(EvaluatorRecalc, LoadedValuesStayUntilAPrecedentChanges) {
  EvalBook b;
  b.Num("A1", 1);
  b.Loaded("B1", "=A1*2", N(999));      // what the file cached, even if we would compute 2
  b.Loaded("C1", "=B1+1", N(1000));
  b.Loaded("D1", "=5*5", N(-1));        // depends on nothing: never recomputed by a change
  b.Num("Sheet2!A1", 1);                // an unrelated change
  EXPECT_EQ(Show(b.V("C1")), "1000");
  b.Num("A1", 5);
  EXPECT_EQ(Show(b.V("B1")), "10");
  EXPECT_EQ(Show(b.V("C1")), "11");
  EXPECT_EQ(Show(b.V("D1")), "-1");
  b.calc().RecalculateAll();
  EXPECT_EQ(Show(b.V("D1")), "25");
}

TEST(EvaluatorRecalc, SomethingUnsupportedElsewhereDoesNotSpoilATotal) {
  EvalBook b;
  b.Num("A1", 1);
  // B1 calls a function nobody implements; the file cached 7 for it.
  auto call = MakeFormula();
  Node fn;
  fn.kind = NodeKind::Func;
  fn.payload.func = 0x0FFF;
  call->nodes.push_back(fn);
  Cell& c = b.book().sheets[0]->GetOrCreate(0, 1);
  c.formula = call;
  c.value = N(7);
  b.Loaded("C1", "=B1*2", N(14));   // depends on the unsupported cell
  b.Loaded("D1", "=A1*100", N(100));  // the total: does not
  b.Num("A1", 2);
  EXPECT_EQ(Show(b.V("D1")), "200");
  EXPECT_EQ(Show(b.V("B1")), "7");
  EXPECT_EQ(Show(b.V("C1")), "14");
  EXPECT_EQ(b.Report("D1"), nullptr);
}

TEST(EvaluatorRecalc, ChangesReachDependentsAcrossSheetsAndAreas) {
  EvalBook b(3);
  b.Num("Sheet2!B2", 3);
  b.Fx("A1", "=Sheet2!B2*2");
  b.Fx("Sheet3!A1", "=Sheet1:Sheet2!B2 Sheet2!B1:B3");  // 3-D ref intersected with an area
  b.Fx("A2", "=$A$1+Sheet2!$B$1:$B$9");                 // an area (intersected in row 2)
  b.Fx("A3", "=A2*1");
  EXPECT_EQ(Show(b.V("A1")), "6");
  EXPECT_EQ(Show(b.V("A3")), "9");
  b.Num("Sheet2!B2", 4);
  EXPECT_EQ(Show(b.V("A3")), "12");
  EXPECT_EQ(Show(b.V("Sheet3!A1")), "4");

  // Replacing a block directly, then telling the calculator.
  Sheet& s2 = *b.book().sheets[1];
  s2.GetOrCreate(1, 1).value = N(100);
  b.calc().BlockReplaced(1, CellRange{0, 0, 9, 9});
  EXPECT_EQ(Show(b.V("A3")), "300");

  // A formula written over a constant, and a constant over a formula.
  b.Fx("Sheet2!B2", "=7");
  EXPECT_EQ(Show(b.V("A3")), "21");
  b.Num("A1", 1);
  EXPECT_EQ(Show(b.V("A3")), "8");
  b.Num("Sheet2!B2", 0);
  EXPECT_EQ(Show(b.V("A3")), "1");  // A1 is now a constant: no longer follows B2
}

TEST(EvaluatorRecalc, WholeColumnReferencesCostTheCellsPresent) {
  EvalBook b;
  b.Num("A10", 5);
  b.Fx("B10", "=A:A*2");
  b.Fx("C1", "=$A:$A $10:$10");
  EXPECT_EQ(Show(b.V("B10")), "10");
  b.Num("A10", 6);
  EXPECT_EQ(Show(b.V("B10")), "12");
  EXPECT_EQ(Show(b.V("C1")), "6");
}

TEST(EvaluatorRecalc, LongChainsDoNotExhaustTheStack) {
  // The second form needs its precedent in the middle of a call's arguments, inside another
  // call: the computation nested there, or stopped and resumed there, must leave the outer
  // call's arguments as they were.
  for (const char* formula : {"=A1+1", "=SUM(1,MAX(A1,-1),0)"})
  for (int max_nested : {96, 3}) {
    SCOPED_TRACE(std::string(formula) + " nested " + std::to_string(max_nested));
    EvalBook b(1);
    constexpr int kRows = 60000;
    Sheet& s = *b.book().sheets[0];
    s.GetOrCreate(0, 0).value = N(1);
    auto f = ParseFormula(formula, b.book(), 0, 1, 0);  // relative: one formula for every row
    for (int r = 1; r < kRows; ++r) {
      Cell& c = s.GetOrCreate(r, 0);
      c.formula = f;
      c.value = N(0);
    }
    b.calc().set_max_nested_cells(max_nested);
    b.calc().RecalculateAll();
    EXPECT_EQ(Show(b.V("A60000")), "60000");
    b.Num("A1", 10);  // read lazily from the far end
    EXPECT_EQ(Show(b.V("A60000")), "60009");
    EXPECT_TRUE(b.calc().circular_cells().empty());
  }
}

TEST(EvaluatorRecalc, DeeplyNestedFormulas) {
  EvalBook b;
  std::string nested = "=";
  for (int i = 0; i < 400; ++i) nested += "(1+";
  nested += "0";
  for (int i = 0; i < 400; ++i) nested += ")";
  EXPECT_EQ(Show(b.Eval(nested)), "400");
  std::string negations = "=" + std::string(500, '-') + "3";
  EXPECT_EQ(Show(b.Eval(negations)), "3");
}

TEST(EvaluatorRecalc, CircularReferencesEndAndAreReported) {
  EvalBook b;
  b.Num("A1", 1);
  b.Fx("B1", "=C1+A1");
  b.Fx("C1", "=B1+1");
  b.Fx("D1", "=D1+1");
  b.Fx("E1", "=B1*10");
  // Without iteration the cells of a cycle keep their last value (0 when never computed).
  EXPECT_EQ(Show(b.V("E1")), "0");
  EXPECT_EQ(Show(b.V("D1")), "0");
  const auto& cyc = b.calc().circular_cells();
  auto has = [&](const char* a1) {
    Addr a = b.At(a1);
    return std::find(cyc.begin(), cyc.end(), CellAddress{a.sheet, a.row, a.col}) != cyc.end();
  };
  EXPECT_TRUE(has("B1"));
  EXPECT_TRUE(has("C1"));
  EXPECT_TRUE(has("D1"));
  EXPECT_FALSE(has("E1"));
  ASSERT_NE(b.Report("D1"), nullptr);
  EXPECT_TRUE(b.Report("D1")->circular);
  b.Num("A1", 2);  // still terminates after a change
  EXPECT_EQ(Show(b.V("E1")), "0");
}

TEST(EvaluatorRecalc, IterationConvergesWhenEnabled) {
  EvalBook b;
  b.book().iteration = true;
  b.book().iteration_count = 100;
  b.book().iteration_delta = 0.001;
  b.Fx("A1", "=A1/2+1");  // converges to 2
  b.Fx("B1", "=A1*10");
  double a1 = b.V("A1").number();
  EXPECT_NEAR(a1, 2, 0.002);
  EXPECT_NEAR(b.V("B1").number(), 10 * a1, 1e-9);

  b.book().iteration_count = 10;
  b.Fx("C1", "=C1+1");  // never converges: stops after the count
  EXPECT_EQ(Show(b.V("C1")), "10");
}

TEST(EvaluatorRecalc, UnsupportedFormulasKeepTheirValueAndAreReported) {
  EvalBook b;
  Sheet& s = *b.book().sheets[0];
  auto undecodable = MakeFormula();
  undecodable->unsupported = "unknown token 0x99";
  Cell& c = s.GetOrCreate(0, 0);
  c.formula = undecodable;
  c.value = N(42);
  // As loaded, it keeps the file's value, also through a full recalculation.
  b.calc().RecalculateAll();
  EXPECT_EQ(Show(b.V("A1")), "42");
  ASSERT_NE(b.Report("A1"), nullptr);
  EXPECT_TRUE(b.Report("A1")->kept_cached);
  // After any change that value may be out of date (what it read is unknown): it is passed on
  // as #VALUE!, never as a stale number.
  b.Fx("A2", "=A1+1");
  EXPECT_EQ(Show(b.V("A2")), "#VALUE!");
  ASSERT_NE(b.Report("A2"), nullptr);
  EXPECT_TRUE(b.Report("A2")->uses_unsupported);

  // A call of a function id nobody knows, and of a workbook name that is no function we have.
  auto call = MakeFormula();
  Node fn;
  fn.kind = NodeKind::Func;
  fn.payload.func = 0x0FFF;
  call->nodes.push_back(fn);
  b.calc().SetFormula(0, 2, 0, call);
  EXPECT_EQ(Show(b.V("A3")), "#NAME?");
  ASSERT_NE(b.Report("A3"), nullptr);
  EXPECT_FALSE(b.Report("A3")->unsupported.empty());

  DefinedName udf;
  udf.name = "MyMacro";
  udf.is_function = true;
  b.book().names.push_back(udf);
  b.Fx("A4", "=MyMacro(1)");
  EXPECT_EQ(Show(b.V("A4")), "#NAME?");
  ASSERT_NE(b.Report("A4"), nullptr);
  EXPECT_EQ(b.Report("A4")->unsupported, std::vector<std::string>{"MyMacro"});

  b.calc().RecalculateAll();
  EXPECT_EQ(Show(b.V("A1")), "#VALUE!");
  ASSERT_NE(b.Report("A1"), nullptr);
  EXPECT_FALSE(b.Report("A1")->kept_cached);
  EXPECT_FALSE(b.Report("A1")->unsupported.empty());
}

TEST(EvaluatorRecalc, VolatileFormulasFollowEveryChange) {
  EvalBook b;
  auto f = ParseFormula("=B1+1", b.book(), 0, 0, 0);
  auto vol = MakeFormula(*f);
  vol->is_volatile = true;  // as the file marks it
  b.calc().SetFormula(0, 0, 0, vol);
  b.Fx("A2", "=A1*2");
  EXPECT_EQ(Show(b.V("A2")), "2");
  b.Num("B1", 4);
  EXPECT_EQ(Show(b.V("A2")), "10");
  // Only what changes between recalculations by itself marks its dependents as not comparable
  // with a file's stored results; a formula the file merely marks volatile does not.
  EXPECT_TRUE(b.Report("A2") == nullptr || !b.Report("A2")->uses_volatile);
  b.Fx("C1", "=NOW()");
  b.Fx("C2", "=C1+1");
  b.Fx("C3", "=OFFSET(B1,0,0)*2");
  b.V("C2");
  b.V("C3");
  ASSERT_NE(b.Report("C2"), nullptr);
  EXPECT_TRUE(b.Report("C2")->uses_volatile);
  EXPECT_TRUE(b.Report("C3") == nullptr || !b.Report("C3")->uses_volatile);
}

TEST(EvaluatorRecalc, RecalculateDirtyComputesEverythingStale) {
  EvalBook b;
  b.Num("A1", 1);
  b.Fx("B1", "=A1+1");
  b.Fx("C1", "=B1+1");
  b.calc().RecalculateDirty();
  const Cell* c1 = b.book().sheets[0]->Find(0, 2);
  EXPECT_EQ(Show(c1->value), "3");  // without a read through the calculator
  b.Num("A1", 10);
  b.calc().RecalculateDirty();
  EXPECT_EQ(Show(b.book().sheets[0]->Find(0, 2)->value), "12");
}

}  // namespace
}  // namespace darvik::wb
