// The Calculator: recalculates a Workbook's formulas as Excel does.
//
// Loading keeps the results a file cached. A change (a cell written, a block copied in) marks
// every formula that depends on it stale, transitively, through an index from referenced cells
// to the formulas that use them; stale formulas are computed when something reads them, or all
// at once by RecalculateDirty(). RecalculateAll() computes every formula afresh.
//
// Data tables are computed as Excel does, by putting each header value into the input cell and
// recalculating what depends on it (data_table.cpp); the inputs and their dependents end with
// the values they would have without it.
//
// Evaluation never recurses without bound: long chains of formulas are computed through an
// explicit work list, circular references end and are reported, and a formula that uses
// something we cannot evaluate says so (Report) instead of giving a silently wrong value.
// To continue a chain from its work list the calculator unwinds through sheet functions that are
// reading cells, with an exception of its own: function code must not catch (...).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workbook/calc/eval_value.h"
#include "workbook/core/model.h"

namespace darvik::wb {

class DependencyIndex;
class DerivedCache;

// What the last computation of one formula cell met.
struct CellReport {
  std::vector<std::string> unsupported;  // functions or constructs we cannot evaluate, by name
  bool uses_volatile = false;   // a function whose result changes between recalculations by
                                // itself (RAND, INFO, NOW and TODAY on the clock, CELL on the
                                // file's place), directly or through a precedent
  bool uses_clock = false;      // the current date or time (NOW, TODAY, a date without a year),
                                // directly or through a precedent, fixed or not
  bool uses_external = false;   // a link to another workbook, directly or through a precedent
  bool uses_unsupported = false;  // a precedent's value came from something we cannot evaluate
  bool circular = false;        // part of a circular reference
  bool uses_circular = false;   // a precedent is part of one (without iterative calculation)
  bool kept_cached = false;     // the cell kept the value it had (undecodable formula)
};

struct CellAddress {
  int sheet = 0;
  int32_t row = 0, col = 0;
  bool operator==(const CellAddress&) const = default;
};

class Calculator {
 public:
  explicit Calculator(Workbook& book);
  ~Calculator();
  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;

  Workbook& book() { return book_; }

  // The current value of a cell (0-based), stale formulas it depends on computed first.
  CellValue Value(int sheet, int32_t row, int32_t col);

  // Writes through the calculator, so that dependents become stale. Writing into one cell of an
  // array formula ends the array: its other cells keep their values as constants.
  void SetValue(int sheet, int32_t row, int32_t col, const CellValue& value);
  void SetFormula(int sheet, int32_t row, int32_t col, FormulaPtr formula);
  // The cells of the block were replaced directly in the workbook (values, formulas, array
  // formulas wholly inside it): their formulas and everything depending on the block go stale.
  void BlockReplaced(int sheet, const CellRange& block);
  // Sheets, names or array formulas changed in ways the index does not follow: forget it; it is
  // rebuilt from the workbook at the next change.
  void ForgetIndex();

  // NOW, TODAY and what reads the current year evaluate at this serial date-time (local time,
  // the workbook's date system) instead of the clock, so that their cells can be compared with
  // what a file cached; nullopt returns to the clock.
  void SetFixedNow(std::optional<double> serial);

  // Computes every stale formula now.
  void RecalculateDirty();
  // Whether RecalculateDirty has anything to compute; only reads.
  bool HasStale() const { return !dirty_units_.empty(); }
  // Computes every formula afresh, ignoring cached results.
  void RecalculateAll();

  // The report of a formula cell's last computation; null when there was nothing to report.
  const CellReport* Report(int sheet, int32_t row, int32_t col) const;
  // Cells found in circular references since the last RecalculateAll.
  const std::vector<CellAddress>& circular_cells() const { return circular_; }

  // Evaluates a formula for a host cell without storing anything (tests, tools). The result is
  // what a cell would hold (array formula: the whole array).
  EvalValue Evaluate(const Formula& formula, int sheet, int32_t row, int32_t col, bool array_formula = false);

  // Tuning knob for tests: how many formula cells may be computed nested inside one another
  // before the work continues from the explicit work list.
  void set_max_nested_cells(int n) { max_nested_ = n; }

 private:
  class Frame;
  friend class Frame;
  struct NeedCell {
    int sheet;
    int32_t row, col;
  };

  Cell* FindCell(int sheet, int32_t row, int32_t col);
  void EnsureCurrent(int sheet, int32_t row, int32_t col, Cell& cell);
  void Drive(int sheet, int32_t row, int32_t col);
  void ComputeCell(int sheet, int32_t row, int32_t col, Cell& cell);
  void ComputeArray(int sheet, int32_t array_index);
  void ComputeTable(int sheet, int32_t table_index);
  void NoteCycle(int sheet, int32_t row, int32_t col);
  void Iterate(const std::vector<CellAddress>& members);
  void BreakArray(int sheet, int32_t array_index);
  int32_t UsedCols(int sheet) const;
  double NowSerial();
  double NextRandom();
  CellValue Displayed(const Cell& cell, CellValue v) const;
  void StoreReport(int sheet, int32_t row, int32_t col, CellReport&& report, Cell& cell);

  void EnsureIndex();
  uint32_t AddUnitFor(int sheet, int32_t row, int32_t col, int32_t array_index);
  uint32_t AddTableUnit(int sheet, int32_t table_index);
  bool TableTouches(int sheet, const CellRange& block) const;
  // Input cells of data tables the file does not have exist while a public call computes, so
  // that a substitution has a cell to write; they are taken out again when it returns.
  struct EntryScope {
    Calculator& c;
    explicit EntryScope(Calculator& calc) : c(calc) {
      if (c.entry_depth_++ == 0) c.MakeTableInputs();
    }
    ~EntryScope() {
      if (--c.entry_depth_ == 0) c.DropTableInputs();
    }
  };
  void MakeTableInputs();
  void DropTableInputs() noexcept;
  void CollectRefs(const Formula& f, int sheet, int32_t row, int32_t col, std::vector<SheetArea>& out,
                   bool& dynamic, std::vector<uint32_t>& names_seen);
  void RemoveUnitsIn(int sheet, const CellRange& block);
  void MarkStale(int sheet, const CellRange& changed);
  void MarkUnitDirty(uint32_t id, std::vector<std::pair<int, CellRange>>& work);
  void StartRecalculation();

  Workbook& book_;
  std::unique_ptr<DependencyIndex> index_;
  std::unique_ptr<DerivedCache> derived_;  // lookup indexes and criteria keys of areas
  std::vector<std::pair<int, CellRange>> dirty_units_;  // outputs of units marked stale
  std::vector<CellAddress> circular_;
  std::vector<CellAddress> new_cycle_;  // cells of cycles met in the current drive
  std::vector<CellAddress> chain_;      // cells being computed, outermost first
  std::vector<CellAddress> work_;       // cells waiting for a precedent, outermost first
  mutable std::vector<int32_t> used_cols_;  // per sheet, -1 until known
  // Argument lists of the function calls under evaluation, one per nesting level, kept with their
  // storage so that a call costs no allocation; a deque, since a nested call adds a level while
  // the outer call's list is being filled.
  std::deque<std::vector<EvalValue>> arg_lists_;
  size_t arg_depth_ = 0;
  std::vector<SheetArea> refs_scratch_;
  std::vector<uint32_t> names_scratch_;
  std::unordered_map<uint64_t, CellReport> reports_;
  int nested_ = 0;
  int entry_depth_ = 0;
  int table_depth_ = 0;                 // data tables being computed, one inside the other
  uint64_t table_work_ = 0;             // their substitutions' stale marks since the recalculation began
  std::vector<CellAddress> made_inputs_;  // input cells made by MakeTableInputs
  int max_nested_ = 96;
  const char* stack_base_ = nullptr;
  double now_ = 0;
  bool now_set_ = false;
  std::optional<double> fixed_now_;
  uint64_t random_state_ = 0;
  bool random_seeded_ = false;
  bool iterating_ = false;
  // A cell was written or a block replaced since loading: what the file cached for formulas we
  // cannot compute may no longer hold.
  bool changed_ = false;
};

}  // namespace darvik::wb
