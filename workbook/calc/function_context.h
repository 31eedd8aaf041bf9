// What a sheet function sees of the evaluator: the cell it computes for, the workbook's cells,
// and a few services. The function library codes against this interface only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "workbook/calc/eval_value.h"

namespace darvik::wb {

class Workbook;

// A callable passed down for the length of one call, without the allocation and copy a
// std::function may make: range walks call it once per cell.
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f)  // NOLINT: converts from any callable, as std::function does
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

using CellVisitor = FunctionRef<void(int32_t row, int32_t col, const CellValue&)>;

// What a function derives from the values of one area (the index of a lookup column), kept by
// the evaluator for the formulas after it until a cell of the area is written or goes stale.
class AreaDerived {
 public:
  virtual ~AreaDerived() = default;
};
// ExactLookup and CriteriaKeys are the functions' indexes; Values is the evaluator's own array
// of an area's values (a reference taken whole as an array), PresentValues its own list of the
// non-empty values in the walk's order (an aggregate reading the area cell by cell).
enum class DerivedKind : uint8_t { ExactLookup, CriteriaKeys, Values, PresentValues };
// Results of a function over one area kept with the area's values (PresentValues).
enum class KeptResultKind : uint8_t { Sum };
inline constexpr size_t kKeptResultKinds = 1;

class FunctionContext {
 public:
  virtual ~FunctionContext() = default;

  virtual const Workbook& book() const = 0;
  virtual bool date1904() const = 0;
  // The cell whose formula is being evaluated (0-based); for a defined name, the cell using it.
  virtual int host_sheet() const = 0;
  virtual int32_t host_row() const = 0;
  virtual int32_t host_col() const = 0;
  // True while an array formula (or an array-class argument) is evaluated: scalar functions are
  // then lifted over arrays by the evaluator, and references are taken whole.
  virtual bool array_context() const = 0;

  // The current value of one cell; stale formulas it depends on are computed first.
  virtual CellValue CellAt(int sheet, int32_t row, int32_t col) = 0;
  // Calls f for every non-empty cell of the area, rows in order, then columns, with its current
  // value. Costs the cells present, not the size of the area (whole-column references).
  virtual void ForEachCell(const SheetArea& area, CellVisitor f) = 0;
  // The same walk handing the values over in blocks, in the same order, for functions reading
  // every value of large ranges: one call per block rather than one per cell. A block's values
  // are current when it is handed over.
  using ValueBlockVisitor = FunctionRef<void(std::span<const CellValue* const>)>;
  virtual void ForEachValueBlock(const SheetArea& area, ValueBlockVisitor f) {
    ForEachCell(area, [&](int32_t, int32_t, const CellValue& v) {
      const CellValue* one = &v;
      f(std::span<const CellValue* const>(&one, 1));
    });
  }
  // The used extent of a sheet: rows [0, row_count) and columns [0, col_count) hold every cell.
  virtual int32_t UsedRows(int sheet) const = 0;
  virtual int32_t UsedCols(int sheet) const = 0;
  // A reference or array as a 2-D array of values (a multi-area reference gives #VALUE!).
  virtual EvalValue ToArray(const EvalValue& v) = 0;
  // Implicit intersection of a reference with the host cell, as for a value-class operand.
  virtual EvalValue Intersect(const EvalValue& v) = 0;
  // INDIRECT: a reference written as text, in A1 style (a1 = true) or R1C1 style, possibly with a
  // sheet name or a defined name; #REF! when it names nothing.
  virtual EvalValue ReferenceFromText(std::string_view text, bool a1) = 0;

  // The moment of this recalculation (serial date-time, local time), the same for every call
  // within one recalculation; and a uniform random number in [0, 1). A result built on Now()
  // counts as varying unless the calculator runs at a fixed time.
  virtual double Now() = 0;
  virtual double Random() = 0;

  // Records that the result depends on where or how the workbook is opened (its folder, the
  // selected cell), so that it is not compared with what the file cached.
  virtual void NoteEnvironment() {}

  // Records that this formula used something we cannot evaluate (reported by check --verbose).
  virtual void NoteUnsupported(std::string_view what) = 0;

  // Derived data kept for an area, for the formulas after the one that built it: the one kept
  // for (area, kind), else the one `build` makes now from values read through ForEachCell.
  // Null when this context keeps none, or when a cell of the area is not current yet (building
  // would compute it): the caller then reads the cells itself.
  using DeriveFn = FunctionRef<std::unique_ptr<AreaDerived>()>;
  virtual const AreaDerived* DerivedFor(const SheetArea& area, DerivedKind kind, DeriveFn build) {
    (void)area;
    (void)kind;
    (void)build;
    return nullptr;
  }
  // Where a function's result over the area can be kept while the area's values are kept for
  // the aggregates (its cells all current, none written since): empty until a formula stores
  // its result. Null when they are not kept; the caller then computes as usual. A non-null
  // answer has already taken over what reading the cells would tell the formula.
  virtual std::optional<EvalValue>* KeptResult(const SheetArea& area, KeptResultKind kind) {
    (void)area;
    (void)kind;
    return nullptr;
  }
  // A formula answered from derived data learns what the cells it would have read tell their
  // reader (volatile or external precedents): the cells of the area up to position `last`
  // (row-major within the area; INT32_MAX for all of them).
  virtual void ReadDerived(const AreaDerived& derived, int32_t last) {
    (void)derived;
    (void)last;
  }

  // Counts `cells` of an array a function is about to build against what one formula's
  // evaluation may build in all; false (and noted as unsupported) past that bound.
  virtual bool SpendArrayWork(int64_t cells) {
    (void)cells;
    return true;
  }
};

}  // namespace darvik::wb
