// Which formulas reference which cells: the index that dirtying after a change walks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "workbook/calc/eval_value.h"
#include "workbook/core/model.h"

namespace darvik::wb {

// One formula as the index sees it: a cell's formula, an array formula or a data table over a range.
struct DepUnit {
  int16_t sheet = 0;
  int32_t row = 0, col = 0;   // the formula's cell; the top-left cell of an array formula
  int32_t array = -1;         // index into Sheet::arrays, or -1
  int32_t table = -1;         // index into Sheet::tables, or -1 (output: the table's range)
  CellRange output;           // the cells the formula writes (one cell, or the array's range)
  bool alive = true;
  // References not known before evaluation (INDIRECT, OFFSET, volatile functions): the unit is
  // dirtied by every change.
  bool dynamic = false;
};

// References are kept per sheet in one flat list; queries go through a row-bucketed lookup
// built from it when needed, so building the index costs no allocation per reference.
class DependencyIndex {
 public:
  explicit DependencyIndex(size_t sheet_count) : sheets_(sheet_count) {}

  void Reserve(size_t units) {
    units_.reserve(units);
    by_cell_.Reserve(units);
  }
  uint32_t Add(const DepUnit& unit, std::span<const SheetArea> refs);
  void Remove(uint32_t id);
  // The live unit whose formula fills this cell, if any.
  bool UnitAt(int sheet, int32_t row, int32_t col, uint32_t* id) const;
  const DepUnit& unit(uint32_t id) const { return units_[id]; }
  size_t unit_count() const { return units_.size(); }
  const std::vector<uint32_t>& dynamic_units() const { return dynamic_; }

  // Calls f(id) for every live unit referencing a cell of the area (possibly more than once).
  template <class F>
  void ForEachDependent(int sheet, const CellRange& area, F&& f);

 private:
  static constexpr int kBucketShift = 5;  // 32 rows per bucket
  static constexpr int32_t kMaxBucketsPerArea = 32;
  static constexpr size_t kUnindexedScan = 32;  // entries added since the lookup was built
  struct Entry {
    CellRange area;
    uint32_t unit;
  };
  struct SheetDeps {
    std::vector<Entry> entries;
    std::vector<uint32_t> bucket_start;  // per bucket, into bucket_entries; one extra at the end
    std::vector<uint32_t> bucket_entries;
    std::vector<uint32_t> big;  // entries spanning too many buckets
    size_t indexed = 0;         // entries[0, indexed) are in the lookup
  };
  static uint64_t OutputKey(int sheet, int32_t row, int32_t col) {
    return (static_cast<uint64_t>(sheet) << 40) | (static_cast<uint64_t>(row) << 16) | static_cast<uint16_t>(col);
  }
  // The unit writing each output cell: open addressing over one array, so that building the
  // index (done again for every block a tally pastes) costs no allocation per formula.
  class OutputMap {
   public:
    void Reserve(size_t n);
    void Set(uint64_t key, uint32_t unit);
    const uint32_t* Find(uint64_t key) const;
    void Erase(uint64_t key);

   private:
    // Marks a free slot: unit ids index units_, which never grows that far. (Any key may occur:
    // a row is sign-extended into it.)
    static constexpr uint32_t kFree = ~uint32_t{0};
    struct Slot {
      uint64_t key = 0;
      uint32_t unit = kFree;
      bool free() const { return unit == kFree; }
    };
    size_t Home(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
    void Grow(size_t slots);
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
  };
  static void BuildLookup(SheetDeps& d);
  void Compact();

  std::vector<SheetDeps> sheets_;
  std::vector<DepUnit> units_;
  std::vector<uint32_t> dynamic_;
  OutputMap by_cell_;
  size_t dead_ = 0;
};

template <class F>
void DependencyIndex::ForEachDependent(int sheet, const CellRange& a, F&& f) {
  if (sheet < 0 || sheet >= static_cast<int>(sheets_.size())) return;
  SheetDeps& d = sheets_[sheet];
  if (d.entries.size() - d.indexed > kUnindexedScan) BuildLookup(d);
  auto visit = [&](const Entry& e) {
    const CellRange& r = e.area;
    if (r.row1 <= a.row2 && a.row1 <= r.row2 && r.col1 <= a.col2 && a.col1 <= r.col2 && units_[e.unit].alive)
      f(e.unit);
  };
  if (d.bucket_start.size() > 1) {
    int32_t last = static_cast<int32_t>(d.bucket_start.size()) - 2;
    int32_t b1 = a.row1 >> kBucketShift, b2 = std::min<int32_t>(a.row2 >> kBucketShift, last);
    for (int32_t b = b1; b <= b2; ++b)
      for (uint32_t k = d.bucket_start[b]; k < d.bucket_start[b + 1]; ++k) visit(d.entries[d.bucket_entries[k]]);
  }
  for (uint32_t k : d.big) visit(d.entries[k]);
  for (size_t k = d.indexed; k < d.entries.size(); ++k) visit(d.entries[k]);
}

}  // namespace darvik::wb
