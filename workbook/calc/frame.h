// One formula's evaluation for one host cell (Calculator::Frame): the FunctionContext the sheet
// functions see. It walks the formula tree, turns references into values as each operator or
// parameter class wants, calls the function library and evaluates IF, CHOOSE, IFERROR and IFNA
// lazily itself. Internal to calc/.
#pragma once

#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/calc/calc_internal.h"
#include "workbook/calc/calculator.h"
#include "workbook/calc/function_call.h"
#include "workbook/calc/derived_cache.h"
#include "workbook/calc/operators.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/formula/function_info.h"
#include "workbook/calc/function_context.h"

namespace darvik::wb {

namespace calc_detail {
// Nesting of one formula's own tree that we evaluate; deeper trees give #VALUE!.
constexpr int kMaxNodeDepth = 1500;
// Cells of all the arrays one formula's evaluation may make: a chain of operations over arrays
// near the size limit would otherwise run for many seconds.
constexpr int64_t kMaxArrayWork = int64_t{1} << 22;
// Areas from this size on are worth keeping the values of for the aggregates reading them
// again; below it the walk costs about what finding the kept values would.
constexpr int64_t kKeptValuesMinCells = 256;
}  // namespace calc_detail

class Calculator::Frame final : public FunctionContext {
 public:
  Frame(Calculator& calc, int sheet, int32_t row, int32_t col, bool array_formula)
      : calc_(calc), sheet_(sheet), row_(row), col_(col), array_formula_(array_formula),
        array_ctx_(array_formula) {}

  CellReport report;

  // The value a cell shows for a formula's result.
  CellValue CellResult(const Formula& f) {
    EvalValue v = EvalTop(f);
    return ToCell(ScalarOf(v));
  }

  // The result of an array formula: an array, or a scalar that fills the range.
  EvalValue ArrayResult(const Formula& f) {
    EvalValue v = EvalTop(f);
    if (v.is_ref()) v = ToArray(v);
    if (v.is_missing()) return EvalValue(CellValue::Number(0));
    return v;
  }

  EvalValue EvalTop(const Formula& f) {
    if (f.nodes.empty()) return EvalValue::Error(ErrorCode::Value);
    return Eval(f, 0);
  }

  // ---- FunctionContext
  const Workbook& book() const override { return calc_.book_; }
  bool date1904() const override { return calc_.book_.date1904; }
  int host_sheet() const override { return sheet_; }
  int32_t host_row() const override { return row_; }
  int32_t host_col() const override { return col_; }
  bool array_context() const override { return array_ctx_; }

  CellValue CellAt(int sheet, int32_t row, int32_t col) override {
    if (sheet < 0 || sheet >= static_cast<int>(calc_.book_.sheets.size())) return CellValue::Error(ErrorCode::Ref);
    return Read(sheet, row, col);
  }

  void ForEachCell(const SheetArea& area, CellVisitor f) override {
    if (area.sheet < 0 || area.sheet >= static_cast<int>(calc_.book_.sheets.size())) return;
    Sheet& s = *calc_.book_.sheets[area.sheet];
    CellRange r{area.row1, area.col1, area.row2, area.col2};
    // One walk: a stale precedent is computed as it is met. Computing stores into cells that
    // exist and creates none, so the walk stays valid; when the computation has to restart from
    // the work list, the exception ends this formula's evaluation and what f saw is dropped.
    // Iterative calculation may change a cell already passed while it computes a later one:
    // there every precedent is brought up to date first.
    if (calc_.book_.iteration)
      s.ForEachCellIn(r, [&](int32_t row, const Cell& c) {
        if (c.calc & calc_detail::kDirty) calc_.EnsureCurrent(area.sheet, row, c.col, const_cast<Cell&>(c));
      });
    s.ForEachCellIn(r, [&](int32_t row, const Cell& c) {
      if (c.calc & calc_detail::kDirty) calc_.EnsureCurrent(area.sheet, row, c.col, const_cast<Cell&>(c));
      Taint(c);
      if (!c.value.empty()) f(row, c.col, c.value);
    });
  }

  void ForEachValueBlock(const SheetArea& area, ValueBlockVisitor f) override {
    if (calc_.book_.iteration) return FunctionContext::ForEachValueBlock(area, f);
    if (area.sheet < 0 || area.sheet >= static_cast<int>(calc_.book_.sheets.size())) return;
    Sheet& s = *calc_.book_.sheets[area.sheet];
    const CellRange r{area.row1, area.col1, area.row2, area.col2};
    constexpr size_t kBlock = 256;
    const CellValue* block[kBlock];
    size_t n = 0;
    // A large area summed by many formulas (a column's total used again and again) is read
    // from the values kept once all its cells are current: the same values in the same order,
    // held together instead of one row's block of cells apart from the next.
    if (static_cast<int64_t>(area.rows()) * area.cols() >= calc_detail::kKeptValuesMinCells) {
      const AreaDerived* kept = DerivedFor(area, DerivedKind::PresentValues, [&] {
        auto p = std::make_unique<PresentValues>();
        s.ForEachCellIn(r, [&](int32_t, const Cell& c) {
          p->flags |= c.calc;
          if (!c.value.empty()) p->values.push_back(c.value);
        });
        return std::unique_ptr<AreaDerived>(std::move(p));
      });
      if (kept) {
        const auto& present = static_cast<const PresentValues&>(*kept);
        for (const CellValue& v : present.values) {
          block[n++] = &v;
          if (n == kBlock) {
            f(std::span<const CellValue* const>(block, n));
            n = 0;
          }
        }
        if (n) f(std::span<const CellValue* const>(block, n));
        Taint(report, present.flags);
        return;
      }
    }
    // The values gathered so far are handed over before a stale cell is computed, so that f
    // sees each value as the walk of ForEachCell would; the flags of the cells are taken over
    // once at the end.
    CalcFlags seen = 0;
    s.ForEachCellIn(r, [&](int32_t row, const Cell& c) {
      if (c.calc & calc_detail::kDirty) {
        if (n) f(std::span<const CellValue* const>(block, n));
        n = 0;
        calc_.EnsureCurrent(area.sheet, row, c.col, const_cast<Cell&>(c));
      }
      seen |= c.calc;
      if (c.value.empty()) return;
      block[n++] = &c.value;
      if (n == kBlock) {
        f(std::span<const CellValue* const>(block, n));
        n = 0;
      }
    });
    if (n) f(std::span<const CellValue* const>(block, n));
    Taint(report, seen);
  }

  std::optional<EvalValue>* KeptResult(const SheetArea& area, KeptResultKind kind) override {
    if (calc_.book_.iteration) return nullptr;
    const DerivedCache::Entry* e = calc_.derived_->Find(area, DerivedKind::PresentValues);
    if (!e) return nullptr;
    auto& present = static_cast<PresentValues&>(*e->data);
    Taint(report, present.flags);
    return &present.results[static_cast<size_t>(kind)];
  }

  int32_t UsedRows(int sheet) const override {
    if (sheet < 0 || sheet >= static_cast<int>(calc_.book_.sheets.size())) return 0;
    return calc_.book_.sheets[sheet]->row_count();
  }
  int32_t UsedCols(int sheet) const override { return calc_.UsedCols(sheet); }

  const AreaDerived* DerivedFor(const SheetArea& area, DerivedKind kind, DeriveFn build) override {
    using namespace calc_detail;
    DerivedCache& cache = *calc_.derived_;
    if (const DerivedCache::Entry* e = cache.Find(area, kind)) return e->data.get();
    if (area.sheet < 0 || area.sheet >= static_cast<int>(calc_.book_.sheets.size())) return nullptr;
    if (!cache.Wanted(area, kind)) return nullptr;
    // Only from cells that are all current: building then computes nothing, so it meets no
    // cycle and no restart that reading the cells one by one would not meet.
    std::vector<std::pair<int32_t, CalcFlags>> flagged;
    size_t present = 0;
    if (!AllCurrent(area, &flagged, &present)) return nullptr;
    // The formula building it learns from the cells what reading them tells (ReadDerived).
    const bool had_volatile = report.uses_volatile, had_external = report.uses_external,
               had_unsupported = report.uses_unsupported, had_circular = report.uses_circular,
               had_clock = report.uses_clock;
    std::unique_ptr<AreaDerived> data = build();
    report.uses_volatile = had_volatile;
    report.uses_external = had_external;
    report.uses_unsupported = had_unsupported;
    report.uses_circular = had_circular;
    report.uses_clock = had_clock;
    if (!data) return nullptr;
    return cache.Keep(area, kind, std::move(data), std::move(flagged), present).data.get();
  }

  // Whether every cell of the area holds its current value (none stale or being computed); the
  // cells whose value carries flags a reader takes over, by row-major position; the cells there.
  bool AllCurrent(const SheetArea& area, std::vector<std::pair<int32_t, CalcFlags>>* flagged,
                  size_t* present) {
    using namespace calc_detail;
    if (area.sheet < 0 || area.sheet >= static_cast<int>(calc_.book_.sheets.size())) return false;
    const CellRange r{area.row1, area.col1, area.row2, area.col2};
    const int32_t cols = area.cols();
    bool current = true;
    calc_.book_.sheets[area.sheet]->ForEachCellIn(r, [&](int32_t row, const Cell& c) {
      ++*present;
      if (c.calc & (kDirty | kInProgress | kPending)) current = false;
      if (CalcFlags f = c.calc & (kTaintVolatile | kTaintExternal | kTaintUnsupported | kTaintCircular | kTaintClock))
        flagged->push_back({(row - area.row1) * cols + (c.col - area.col1), f});
    });
    return current;
  }

  void ReadDerived(const AreaDerived& derived, int32_t last) override {
    const DerivedCache::Entry* e = calc_.derived_->EntryOf(derived);
    if (!e) return;
    for (const auto& [pos, flags] : e->flagged) {
      if (pos > last) break;
      Cell c;
      c.calc = flags;
      Taint(c);
    }
  }

  EvalValue ToArray(const EvalValue& v) override {
    if (v.is_array()) return v;
    if (v.is_missing()) return EvalValue::Array(ArrayValue{1, 1, {CellValue()}});
    if (!v.is_ref()) return EvalValue::Array(ArrayValue{1, 1, {v.scalar()}});
    if (v.areas().size() != 1) return EvalValue::Error(ErrorCode::Value);
    const SheetArea& a = v.area();
    int64_t cells = static_cast<int64_t>(a.rows()) * a.cols();
    if (cells > kMaxArrayCells) {
      NoteUnsupported("大きすぎる配列");
      return EvalValue::Error(ErrorCode::Value);
    }
    if (!SpendArrayWork(cells)) return EvalValue::Error(ErrorCode::Value);
    // Many formulas taking one area whole (SUMPRODUCT over a table) share one array of it.
    DerivedCache& cache = *calc_.derived_;
    if (const DerivedCache::Entry* e = cache.Find(a, DerivedKind::Values)) {
      ReadDerived(*e->data, INT32_MAX);
      return EvalValue::Array(static_cast<const AreaValues&>(*e->data).array);
    }
    ArrayValue out;
    out.rows = a.rows();
    out.cols = a.cols();
    out.values.assign(static_cast<size_t>(cells), CellValue());
    ForEachCell(a, [&](int32_t r, int32_t c, const CellValue& value) {
      out.values[static_cast<size_t>(r - a.row1) * out.cols + (c - a.col1)] = value;
    });
    auto array = std::make_shared<const ArrayValue>(std::move(out));
    std::vector<std::pair<int32_t, CalcFlags>> flagged;
    size_t present = 0;
    if (cells <= (int64_t{1} << 18) && cache.Wanted(a, DerivedKind::Values) &&
        AllCurrent(a, &flagged, &present))
      cache.Keep(a, DerivedKind::Values, std::make_unique<AreaValues>(array), std::move(flagged),
                 static_cast<size_t>(cells));
    return EvalValue::Array(std::move(array));
  }

  EvalValue Intersect(const EvalValue& v) override {
    if (v.is_array()) {
      const ArrayValue& a = v.array();
      return a.values.empty() ? EvalValue::Error(ErrorCode::Value) : EvalValue(a.values[0]);
    }
    if (!v.is_ref()) return v;
    if (v.areas().size() != 1) return EvalValue::Error(ErrorCode::Value);
    const SheetArea& a = v.area();
    if (a.single_cell()) return Read(a.sheet, a.row1, a.col1);
    if (a.cols() == 1) {
      if (row_ >= a.row1 && row_ <= a.row2) return Read(a.sheet, row_, a.col1);
      return EvalValue::Error(ErrorCode::Value);
    }
    if (a.rows() == 1) {
      if (col_ >= a.col1 && col_ <= a.col2) return Read(a.sheet, a.row1, col_);
      return EvalValue::Error(ErrorCode::Value);
    }
    // A block: the cell in the host's row and column (an area of another sheet, typically).
    if (row_ >= a.row1 && row_ <= a.row2 && col_ >= a.col1 && col_ <= a.col2) return Read(a.sheet, row_, col_);
    return EvalValue::Error(ErrorCode::Value);
  }

  EvalValue ReferenceFromText(std::string_view text, bool a1) override {
    ParseOptions o;
    o.r1c1 = !a1;
    o.reference_only = true;
    o.use = FormulaUse::Cell;
    FormulaPtr f = TryParseFormula(text, calc_.book_, sheet_, row_, col_, o, nullptr);
    if (!f) return EvalValue::Error(ErrorCode::Ref);
    EvalValue v = Eval(*f, 0);
    if (v.is_ref()) return v;
    return EvalValue::Error(ErrorCode::Ref);
  }

  double Now() override {
    report.uses_clock = true;
    if (!calc_.fixed_now_) report.uses_volatile = true;
    return calc_.NowSerial();
  }
  void NoteEnvironment() override { report.uses_volatile = true; }
  double Random() override { return calc_.NextRandom(); }

  bool SpendArrayWork(int64_t cells) override {
    array_work_ += cells;
    if (array_work_ <= calc_detail::kMaxArrayWork) return true;
    NoteUnsupported("大きすぎる配列");
    return false;
  }
  void NoteUnsupported(std::string_view what) override {
    for (const auto& u : report.unsupported)
      if (u == what) return;
    report.unsupported.emplace_back(what);
  }

 private:
  friend class Calculator;

  // What a reader of cells with these flags learns about its own value.
  static void Taint(CellReport& r, CalcFlags f) {
    if (f & calc_detail::kTaintVolatile) r.uses_volatile = true;
    if (f & calc_detail::kTaintExternal) r.uses_external = true;
    if (f & calc_detail::kTaintUnsupported) r.uses_unsupported = true;
    if (f & calc_detail::kTaintCircular) r.uses_circular = true;
    if (f & calc_detail::kTaintClock) r.uses_clock = true;
  }
  void Taint(const Cell& c) { Taint(report, c.calc); }

  CellValue Read(int sheet, int32_t row, int32_t col) {
    Cell* c = calc_.FindCell(sheet, row, col);
    if (!c) return CellValue();
    if (c->calc & calc_detail::kDirty) calc_.EnsureCurrent(sheet, row, col, *c);
    Taint(*c);
    return c->value;
  }

  // Results shown in a cell: no empty, no -0, no infinity or NaN.
  static CellValue ToCell(const CellValue& v) {
    if (v.empty()) return CellValue::Number(0);
    if (v.is_number()) {
      if (!std::isfinite(v.number())) return CellValue::Error(ErrorCode::Num);
      if (v.number() == 0) return CellValue::Number(0);
    }
    return v;
  }

  // One value from whatever an expression gave: implicit intersection of a reference, the
  // top-left value of an array.
  CellValue ScalarOf(const EvalValue& v) { return wb::ScalarOf(*this, v); }

  // Operand of an operator: a reference becomes its values (array class or array formula) or
  // the value intersected with the host cell.
  EvalValue Operand(const Formula& f, uint32_t i) {
    EvalValue v = Eval(f, i);
    if (v.is_ref()) {
      uint32_t j = i;
      const Node& n = calc_detail::Unparen(f, j);
      return (n.tclass == TokenClass::Array || array_formula_) ? ToArray(v) : Intersect(v);
    }
    if (v.is_missing()) return EvalValue();
    return v;
  }

  // An argument as the parameter's class wants it.
  EvalValue Prepare(const Formula& f, uint32_t i, ArgClass p, bool arr) {
    EvalValue v = Eval(f, i);
    bool array_token = false;
    if (v.is_ref() && p == ArgClass::Value) {
      uint32_t j = i;
      array_token = calc_detail::Unparen(f, j).tclass == TokenClass::Array;
    }
    return PrepareArgument(*this, std::move(v), p, arr, array_token);
  }

  // A branch of IF/CHOOSE taken element by element: references as arrays, an omitted value as 0.
  EvalValue BranchArray(const Formula& f, uint32_t i, ArgClass p) {
    EvalValue v = Prepare(f, i, p, true);
    if (v.is_ref()) v = ToArray(v);
    if (v.is_missing()) return EvalValue(CellValue::Number(0));
    return v;
  }

  EvalValue Eval(const Formula& f, uint32_t i);
  EvalValue EvalReference(const Node& n, bool three_d);
  EvalValue EvalExternal(const NodeRef& r, bool area, bool intersect);
  EvalValue EvalName(uint32_t index);
  EvalValue EvalBinary(const Formula& f, uint32_t i, bool top);
  EvalValue EvalUnary(const Formula& f, uint32_t i);
  EvalValue EvalRefOperator(const Formula& f, uint32_t i);
  EvalValue EvalCall(const Formula& f, uint32_t i, const FunctionInfo* fi, uint32_t first_arg, int argc);
  EvalValue EvalNamedCall(const Formula& f, uint32_t i);
  EvalValue EvalIf(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc, bool arr);
  EvalValue EvalChoose(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc, bool arr);
  EvalValue EvalIfError(const Formula& f, const FunctionInfo& fi, uint32_t first, int argc, bool arr, bool na_only);
  EvalValue Invoke(const FunctionInfo& fi, FunctionImpl impl, std::span<const EvalValue> args, bool arr);

  Calculator& calc_;
  int sheet_;
  int32_t row_, col_;
  bool array_formula_;
  bool array_ctx_;
  int64_t array_work_ = 0;  // cells of the arrays made so far (kMaxArrayWork)
  int depth_ = 0;
  std::vector<uint32_t> names_;  // names being evaluated, to end a name that refers to itself
};

}  // namespace darvik::wb
