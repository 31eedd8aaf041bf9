// A small evaluation context for testing sheet functions directly: a real workbook model whose
// cells hold plain values, and helpers to build arguments the way the evaluator passes them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/calc/eval_value.h"
#include "workbook/calc/function_context.h"
#include "workbook/core/model.h"

namespace darvik::wb::testing {

inline CellValue N(double v) { return CellValue::Number(v); }
inline CellValue T(std::string v) { return CellValue::Text(std::move(v)); }
inline CellValue B(bool v) { return CellValue::Bool(v); }
inline CellValue E(ErrorCode e) { return CellValue::Error(e); }
inline CellValue Blank() { return CellValue(); }
inline EvalValue Missing() { return EvalValue::Missing(); }
// A row-major array constant.
EvalValue Arr(int32_t rows, int32_t cols, std::vector<CellValue> values);

class FakeContext : public FunctionContext {
 public:
  FakeContext();

  Workbook& workbook() { return *book_; }
  // "B3" or "Sheet2!B3"; an Empty value erases the cell.
  void Set(std::string_view cell, const CellValue& v);
  // Fills cells downward (or rightward) from `first`.
  void Column(std::string_view first, std::initializer_list<CellValue> values);
  void Row(std::string_view first, std::initializer_list<CellValue> values);
  // A reference argument: "A1", "A1:B3", "Sheet2!A1:A4", "A:A".
  EvalValue Ref(std::string_view text) const;
  void SetHost(std::string_view cell);

  bool date1904_ = false;
  bool array_context_ = false;
  double now_ = 45351.5;  // 2024-02-29 12:00
  std::vector<double> randoms_ = {0.25};
  std::vector<std::string> unsupported_;

  const Workbook& book() const override { return *book_; }
  bool date1904() const override { return date1904_; }
  int host_sheet() const override { return host_sheet_; }
  int32_t host_row() const override { return host_row_; }
  int32_t host_col() const override { return host_col_; }
  bool array_context() const override { return array_context_; }
  CellValue CellAt(int sheet, int32_t row, int32_t col) override;
  void ForEachCell(const SheetArea& area, CellVisitor f) override;
  int32_t UsedRows(int sheet) const override;
  int32_t UsedCols(int sheet) const override;
  EvalValue ToArray(const EvalValue& v) override;
  EvalValue Intersect(const EvalValue& v) override;
  EvalValue ReferenceFromText(std::string_view text, bool a1) override;
  double Now() override { return now_; }
  double Random() override;
  void NoteUnsupported(std::string_view what) override { unsupported_.emplace_back(what); }

  int cell_reads_ = 0;  // CellAt calls, to see that lookups stay within the used rows

 private:
  std::optional<SheetArea> ParseArea(std::string_view text) const;
  std::unique_ptr<Workbook> book_;
  int host_sheet_ = 0;
  int32_t host_row_ = 99, host_col_ = 25;  // Z100, away from test data
  size_t next_random_ = 0;
};

// Calls a function by name the way a formula does (registry, argument count, parameter classes,
// lifting over arrays); fails the test when the function or its implementation is missing, or
// the count does not fit.
EvalValue Call(FakeContext& ctx, std::string_view name, std::vector<EvalValue> args);
// The implementation alone, past the registry: for the few rows that show what a formula cannot
// reach yet.
EvalValue CallImplementation(FakeContext& ctx, std::string_view name, std::vector<EvalValue> args);
// A result as short text for table-driven checks: numbers in shortest round-trip form ("2.68"
// is exactly the double nearest 2.68), text in quotes, TRUE/FALSE, error text, "ref:A1:B2",
// arrays as {1,2;3,4}.
std::string Show(const EvalValue& v);

// A row of a table of calls: the function, its arguments, the result as Show gives it.
struct FunctionCase {
  const char* name;
  std::vector<EvalValue> args;
  std::string expected;
};
inline void RunFunctionCases(FakeContext& ctx, const std::vector<FunctionCase>& cases) {
  for (const FunctionCase& c : cases)
    EXPECT_EQ(Show(Call(ctx, c.name, c.args)), c.expected) << c.name << " -> " << c.expected;
}
inline void RunFunctionCases(const std::vector<FunctionCase>& cases) {
  FakeContext ctx;
  RunFunctionCases(ctx, cases);
}

}  // namespace darvik::wb::testing
