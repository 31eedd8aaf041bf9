#include "workbook/calc/dependency_index.h"

namespace darvik::wb {

uint32_t DependencyIndex::Add(const DepUnit& unit, std::span<const SheetArea> refs) {
  uint32_t id = static_cast<uint32_t>(units_.size());
  units_.push_back(unit);
  const DepUnit& u = units_.back();
  for (int32_t r = u.output.row1; r <= u.output.row2; ++r)
    for (int32_t c = u.output.col1; c <= u.output.col2; ++c) by_cell_.Set(OutputKey(u.sheet, r, c), id);
  if (u.dynamic) dynamic_.push_back(id);
  for (const SheetArea& a : refs) {
    if (a.sheet < 0) continue;
    if (a.sheet >= static_cast<int>(sheets_.size())) sheets_.resize(a.sheet + 1);
    sheets_[a.sheet].entries.push_back({CellRange{a.row1, a.col1, a.row2, a.col2}, id});
  }
  return id;
}

// Counting sort of the entries into their row buckets (an entry goes into every bucket its rows
// touch, or into `big` when that would be too many).
void DependencyIndex::BuildLookup(SheetDeps& d) {
  int32_t buckets = 0;
  auto spans = [](const CellRange& r) { return (r.row2 >> kBucketShift) - (r.row1 >> kBucketShift) + 1; };
  for (const Entry& e : d.entries)
    if (spans(e.area) <= kMaxBucketsPerArea) buckets = std::max(buckets, (e.area.row2 >> kBucketShift) + 1);
  d.bucket_start.assign(static_cast<size_t>(buckets) + 1, 0);
  d.big.clear();
  for (uint32_t k = 0; k < d.entries.size(); ++k) {
    const CellRange& r = d.entries[k].area;
    if (spans(r) > kMaxBucketsPerArea) {
      d.big.push_back(k);
      continue;
    }
    for (int32_t b = r.row1 >> kBucketShift; b <= r.row2 >> kBucketShift; ++b) ++d.bucket_start[b + 1];
  }
  for (size_t b = 1; b < d.bucket_start.size(); ++b) d.bucket_start[b] += d.bucket_start[b - 1];
  d.bucket_entries.resize(d.bucket_start.back());
  std::vector<uint32_t> fill(d.bucket_start.begin(), d.bucket_start.end() - 1);
  for (uint32_t k = 0; k < d.entries.size(); ++k) {
    const CellRange& r = d.entries[k].area;
    if (spans(r) > kMaxBucketsPerArea) continue;
    for (int32_t b = r.row1 >> kBucketShift; b <= r.row2 >> kBucketShift; ++b) d.bucket_entries[fill[b]++] = k;
  }
  d.indexed = d.entries.size();
}

void DependencyIndex::Remove(uint32_t id) {
  DepUnit& u = units_[id];
  if (!u.alive) return;
  u.alive = false;
  for (int32_t r = u.output.row1; r <= u.output.row2; ++r)
    for (int32_t c = u.output.col1; c <= u.output.col2; ++c) {
      const uint64_t key = OutputKey(u.sheet, r, c);
      if (const uint32_t* at = by_cell_.Find(key); at && *at == id) by_cell_.Erase(key);
    }
  if (u.dynamic) std::erase(dynamic_, id);
  if (++dead_ > 1024 && dead_ * 2 > units_.size()) Compact();
}

bool DependencyIndex::UnitAt(int sheet, int32_t row, int32_t col, uint32_t* id) const {
  const uint32_t* at = by_cell_.Find(OutputKey(sheet, row, col));
  if (!at) return false;
  *id = *at;
  return true;
}

// Drops the references of removed units; ids of live units stay as they are.
void DependencyIndex::Compact() {
  for (SheetDeps& d : sheets_) {
    std::erase_if(d.entries, [&](const Entry& e) { return !units_[e.unit].alive; });
    d.bucket_start.clear();
    d.bucket_entries.clear();
    d.big.clear();
    d.indexed = 0;
    BuildLookup(d);
  }
  dead_ = 0;
}

void DependencyIndex::OutputMap::Reserve(size_t n) {
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;  // at most half full
  if (slots > slots_.size()) Grow(slots);
}

void DependencyIndex::OutputMap::Grow(size_t slots) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slots, Slot{});
  mask_ = slots - 1;
  used_ = 0;
  for (const Slot& s : old)
    if (!s.free()) Set(s.key, s.unit);
}

void DependencyIndex::OutputMap::Set(uint64_t key, uint32_t unit) {
  if (2 * (used_ + 1) > slots_.size()) Grow(std::max<size_t>(16, 2 * slots_.size()));
  for (size_t i = Home(key);; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (s.free()) {
      s = Slot{key, unit};
      ++used_;
      return;
    }
    if (s.key == key) {
      s.unit = unit;
      return;
    }
  }
}

const uint32_t* DependencyIndex::OutputMap::Find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  for (size_t i = Home(key);; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (s.free()) return nullptr;
    if (s.key == key) return &s.unit;
  }
}

// Linear probing without tombstones: the entries after the hole that could sit in it move back.
void DependencyIndex::OutputMap::Erase(uint64_t key) {
  if (slots_.empty()) return;
  size_t i = Home(key);
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].free()) return;
    if (slots_[i].key == key) break;
  }
  for (size_t j = (i + 1) & mask_; !slots_[j].free(); j = (j + 1) & mask_) {
    const size_t h = Home(slots_[j].key);
    // slots_[j] may fill the hole at i unless its home lies cyclically in (i, j].
    const bool home_after_hole = i <= j ? (h > i && h <= j) : (h > i || h <= j);
    if (!home_after_hole) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --used_;
}

}  // namespace darvik::wb
