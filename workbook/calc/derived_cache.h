// What sheet functions derive from the values of an area (the index of a lookup column, the
// keys of a criteria range), kept by the Calculator for the formulas after the one that built
// it. An entry lives while every cell of its area keeps its value: it is dropped when a cell of
// the area is written or goes stale, and all are dropped when the workbook's structure changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "workbook/calc/eval_value.h"
#include "workbook/core/model.h"
#include "workbook/calc/function_context.h"

namespace darvik::wb {

// The values of an area as an array, shared by every formula taking the area whole.
struct AreaValues final : AreaDerived {
  explicit AreaValues(std::shared_ptr<const ArrayValue> a) : array(std::move(a)) {}
  std::shared_ptr<const ArrayValue> array;
};

// The non-empty values of an area in the walk's order (rows, then columns) and the flags of all
// its cells together, for the many formulas summing one large area.
struct PresentValues final : AreaDerived {
  std::vector<CellValue> values;
  CalcFlags flags = 0;
  std::array<std::optional<EvalValue>, kKeptResultKinds> results;  // FunctionContext::KeptResult
};

class DerivedCache {
 public:
  struct Entry {
    SheetArea area;
    DerivedKind kind;
    std::unique_ptr<AreaDerived> data;
    // Cells of the area whose value carries evaluator flags a reader takes over (volatile,
    // external ...): position (row-major within the area) and flags.
    std::vector<std::pair<int32_t, CalcFlags>> flagged;
    size_t cells = 0;
  };

  const Entry* Find(const SheetArea& area, DerivedKind kind) const;
  // Whether an entry for (area, kind) is worth building now: from its second request on, so
  // that a range read by one formula only (a running total's growing range) costs no index.
  bool Wanted(const SheetArea& area, DerivedKind kind);
  // `cells`: the cells of the area, what the entry's size grows with; past a bound on all of
  // them together nothing more is kept until entries are dropped.
  const Entry& Keep(const SheetArea& area, DerivedKind kind, std::unique_ptr<AreaDerived> data,
                    std::vector<std::pair<int32_t, CalcFlags>> flagged, size_t cells);
  const Entry* EntryOf(const AreaDerived& data) const;

  // A cell of the block is written or goes stale: the entries over it are dropped.
  void Touched(int sheet, const CellRange& block);
  void Clear();
  bool empty() const { return entries_.empty(); }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<SheetArea, DerivedKind>& k) const;
  };
  struct KeyEq {
    bool operator()(const std::pair<SheetArea, DerivedKind>& a,
                    const std::pair<SheetArea, DerivedKind>& b) const {
      return a.first == b.first && a.second == b.second;
    }
  };
  using Key = std::pair<SheetArea, DerivedKind>;
  std::unordered_map<Key, std::unique_ptr<Entry>, KeyHash, KeyEq> entries_;
  std::unordered_map<const AreaDerived*, Entry*> by_data_;
  std::unordered_set<Key, KeyHash, KeyEq> requested_;
  // Per sheet, the rectangle around every entry's area: most writes fall outside it.
  std::vector<std::optional<CellRange>> bounds_;
  size_t cells_ = 0;  // of every entry
};

}  // namespace darvik::wb
