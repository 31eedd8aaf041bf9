// Data tables (what-if analysis, TABLE(row input, column input)): each result is the value of the
// table's formula with a header value put into the input cell, as Excel computes them.
//
// Layout, for a table whose results fill `range`:
//  - one input, column-oriented: the values to try run down the column left of the range, the
//    formulas along the row above it (one per result column);
//  - one input, row-oriented: the values along the row above, the formulas down the column left;
//  - two inputs: row-input values along the row above, column-input values down the column left,
//    the one formula in the corner above and left of the range.
// A substitution writes the header value(s) into the input cell(s), marks what depends on them
// stale (only that: the dependency index gives the set once per table), computes the formula
// cells, and takes their values. Afterwards the inputs and every cell of that set get back their
// state from before, so nothing computed under a substitution is seen outside it.
#include <algorithm>
#include <optional>

#include "workbook/calc/calc_internal.h"
#include "workbook/calc/calculator.h"
#include "workbook/calc/dependency_index.h"
#include "workbook/calc/derived_cache.h"
#include "workbook/calc/frame.h"

namespace darvik::wb {

using namespace calc_detail;

namespace {

// TABLE option bits.
constexpr uint16_t kRowInput = 0x04, kTwoInputs = 0x08, kDeleted1 = 0x10, kDeleted2 = 0x20;

// Tables computed one inside another (a table's formula reading another table) before we stop.
constexpr int kMaxTableDepth = 16;
// What the data tables of one recalculation may cost in all their substitutions together (results
// times what recomputing their dependents costs): a hostile file must not make one load run for hours.
constexpr uint64_t kMaxTableWork = 200'000'000;

struct Inputs {
  int count = 0;
  int32_t row[2] = {0, 0}, col[2] = {0, 0};
};

// The table's input cells; false when one is deleted or cannot be one (#REF! then).
bool TableInputs(const DataTable& t, Inputs& in) {
  const bool two = t.flags & kTwoInputs;
  in.count = two ? 2 : 1;
  in.row[0] = t.input_row1;
  in.col[0] = t.input_col1;
  in.row[1] = t.input_row2;
  in.col[1] = t.input_col2;
  if (t.flags & kDeleted1) return false;
  if (two && (t.flags & kDeleted2)) return false;
  if (t.range.row1 < 1 || t.range.col1 < 1) return false;  // no room for the headers
  for (int k = 0; k < in.count; ++k) {
    if (in.row[k] < 0 || in.row[k] >= kMaxRows || in.col[k] < 0 || in.col[k] >= kMaxCols) return false;
    if (t.range.contains(in.row[k], in.col[k])) return false;
  }
  return true;
}

// What recomputing a dependent costs a substitution, roughly: one evaluation and every cell its
// ranges read (a dependent summing a long column costs that column, not one mark).
uint64_t RecomputeCost(const Cell& c, int32_t host_row, int32_t host_col) {
  uint64_t cost = 1;
  if (!c.formula) return cost;
  for (const Node& n : c.formula->nodes) {
    if (n.kind != NodeKind::Area && n.kind != NodeKind::Area3d) continue;
    const NodeRef& r = n.payload.ref;
    uint64_t sheets = n.kind == NodeKind::Area3d && r.sheet2 >= r.sheet1 ? uint64_t(r.sheet2 - r.sheet1) + 1 : 1;
    const CellRange a = Span(r, true, host_row, host_col);
    cost += sheets * uint64_t(a.row2 - a.row1 + 1) * uint64_t(a.col2 - a.col1 + 1);
  }
  return cost;
}

}  // namespace

uint32_t Calculator::AddTableUnit(int sheet, int32_t ti) {
  const DataTable& t = book_.sheets[sheet]->tables[ti];
  DepUnit u;
  u.sheet = static_cast<int16_t>(sheet);
  u.table = ti;
  u.row = t.range.row1;
  u.col = t.range.col1;
  u.output = t.range;
  refs_scratch_.clear();
  Inputs in;
  if (TableInputs(t, in)) {
    for (int k = 0; k < in.count; ++k)
      refs_scratch_.push_back({static_cast<int16_t>(sheet), in.row[k], in.col[k], in.row[k], in.col[k]});
    // The row above and the column left of the results: headers and formula cells (through
    // these, whatever the formulas read).
    const CellRange& r = t.range;
    refs_scratch_.push_back({static_cast<int16_t>(sheet), r.row1 - 1, r.col1 - 1, r.row1 - 1, r.col2});
    refs_scratch_.push_back({static_cast<int16_t>(sheet), r.row1, r.col1 - 1, r.row2, r.col1 - 1});
  }
  return index_->Add(u, refs_scratch_);
}

bool Calculator::TableTouches(int sheet, const CellRange& b) const {
  for (const DataTable& t : book_.sheets[sheet]->tables)
    if (t.range.row1 <= b.row2 && b.row1 <= t.range.row2 && t.range.col1 <= b.col2 && b.col1 <= t.range.col2)
      return true;
  return false;
}

void Calculator::MakeTableInputs() {
  for (size_t s = 0; s < book_.sheets.size(); ++s) {
    Sheet& sheet = *book_.sheets[s];
    for (const DataTable& t : sheet.tables) {
      Inputs in;
      if (!TableInputs(t, in)) continue;
      for (int k = 0; k < in.count; ++k)
        if (!sheet.Find(in.row[k], in.col[k])) {
          sheet.GetOrCreate(in.row[k], in.col[k]);
          made_inputs_.push_back({static_cast<int>(s), in.row[k], in.col[k]});
        }
    }
  }
  if (!made_inputs_.empty()) used_cols_.clear();
}

void Calculator::DropTableInputs() noexcept {
  if (made_inputs_.empty()) return;
  for (const CellAddress& a : made_inputs_) {
    if (a.sheet >= static_cast<int>(book_.sheets.size())) continue;
    Sheet& sheet = *book_.sheets[a.sheet];
    const Cell* c = sheet.Find(a.row, a.col);
    // Still the blank cell made here (not written meanwhile): it goes again.
    if (!c || c->formula || !c->value.empty() || c->xf != 15 || c->in_array() || c->in_table()) continue;
    if (c->calc & kReported) reports_.erase(ReportKey(a.sheet, a.row, a.col));
    sheet.Erase(a.row, a.col);
  }
  made_inputs_.clear();
  used_cols_.clear();
}

void Calculator::ComputeTable(int sheet, int32_t ti) {
  Sheet& s = *book_.sheets[sheet];
  const DataTable t = s.tables[ti];
  const CellRange range = t.range;
  struct Result {
    int32_t row, col;
    CellValue value;
  };
  std::vector<Result> results;
  s.ForEachCellIn(range, [&](int32_t r, const Cell& c) {
    if (s.TableIndex(r, c) == ti) results.push_back({r, c.col, CellValue()});
  });
  if (results.empty()) return;

  CellReport report;
  auto store = [&](bool keep_values) {
    for (Result& res : results) {
      Cell* c = s.Find(res.row, res.col);
      if (!c) continue;
      if (!keep_values) c->value = Displayed(*c, std::move(res.value));
      c->calc &= ~(kDirty | kCircular);
      CellReport copy = report;
      StoreReport(sheet, res.row, res.col, std::move(copy), *c);
    }
  };
  Inputs in;
  if (!TableInputs(t, in)) {
    for (Result& res : results) res.value = CellValue::Error(ErrorCode::Ref);
    store(false);
    return;
  }
  Cell* input_cells[2] = {nullptr, nullptr};
  for (int k = 0; k < in.count; ++k) input_cells[k] = s.Find(in.row[k], in.col[k]);
  if (table_depth_ >= kMaxTableDepth || !input_cells[0] || (in.count == 2 && !input_cells[1])) {
    report.unsupported.push_back(table_depth_ >= kMaxTableDepth ? "データテーブルの入れ子が深すぎます" : "データテーブル");
    for (Result& res : results) res.value = CellValue::Error(ErrorCode::Value);
    store(false);
    return;
  }

  // While the table computes, its cells are in progress: a formula reading them is a cycle.
  struct Guard {
    Calculator& c;
    Sheet& s;
    std::vector<Result>& results;
    Guard(Calculator& calc, Sheet& sh, std::vector<Result>& r, CellAddress corner) : c(calc), s(sh), results(r) {
      for (const Result& res : results)
        if (Cell* cell = s.Find(res.row, res.col)) cell->calc |= kInProgress;
      c.chain_.push_back(corner);
      ++c.table_depth_;
    }
    ~Guard() {
      for (const Result& res : results)
        if (Cell* cell = s.Find(res.row, res.col)) cell->calc &= ~kInProgress;
      c.chain_.pop_back();
      --c.table_depth_;
    }
  } guard(*this, s, results, CellAddress{sheet, range.row1, range.col1});

  // The current value of a cell outside the substitution's reach, computed if stale.
  auto current = [&](int32_t row, int32_t col) {
    Cell* c = s.Find(row, col);
    if (!c) return CellValue();
    if (c->calc & kDirty) EnsureCurrent(sheet, row, col, *c);
    c = s.Find(row, col);
    Frame::Taint(report, c->calc);
    return c->value;
  };

  // What depends on the inputs, transitively: the cells a substitution makes stale. The table
  // itself is left out (it is what is being computed); so are the inputs (they hold the
  // substituted values).
  EnsureIndex();
  std::vector<char> seen(index_->unit_count(), 0);
  std::vector<uint32_t> units;
  std::vector<std::pair<int, CellRange>> work;
  auto visit = [&](uint32_t id) {
    if (seen[id]) return;
    seen[id] = 1;
    const DepUnit& u = index_->unit(id);
    if (u.sheet == sheet && u.table == ti) return;
    units.push_back(id);
    work.push_back({u.sheet, u.output});
  };
  for (int k = 0; k < in.count; ++k)
    index_->ForEachDependent(sheet, CellRange{in.row[k], in.col[k], in.row[k], in.col[k]}, visit);
  for (uint32_t id : index_->dynamic_units()) visit(id);
  while (!work.empty()) {
    auto [ws, wr] = work.back();
    work.pop_back();
    index_->ForEachDependent(ws, wr, visit);
  }
  struct Saved {
    CellAddress at;
    CellValue value;
    CalcFlags calc;
    std::optional<CellReport> report;
  };
  std::vector<Saved> saved;
  auto save = [&](int sh, int32_t row, const Cell& c) {
    std::optional<CellReport> rep;
    if (c.calc & kReported)
      if (auto it = reports_.find(ReportKey(sh, row, c.col)); it != reports_.end()) rep = it->second;
    saved.push_back({CellAddress{sh, row, c.col}, c.value, c.calc, std::move(rep)});
  };
  for (int k = 0; k < in.count; ++k) save(sheet, in.row[k], *s.Find(in.row[k], in.col[k]));
  const size_t first_dependent = saved.size();
  uint64_t substitution_cost = 1;
  for (uint32_t id : units) {
    const DepUnit& u = index_->unit(id);
    if (u.sheet >= static_cast<int>(book_.sheets.size())) continue;
    const Sheet& us = *book_.sheets[u.sheet];
    us.ForEachCellIn(u.output, [&](int32_t row, const Cell& c) {
      bool mine = u.table >= 0   ? us.TableIndex(row, c) == u.table
                  : u.array >= 0 ? us.ArrayIndex(row, c) == u.array
                                 : c.has_formula();
      if (!mine) return;
      for (int k = 0; k < in.count; ++k)
        if (u.sheet == sheet && row == in.row[k] && c.col == in.col[k]) return;
      save(u.sheet, row, c);
      // An array formula is evaluated once for all its cells.
      const bool evaluated = u.array < 0 || (row == u.row && c.col == u.col);
      substitution_cost = std::min(substitution_cost + (evaluated ? RecomputeCost(c, row, c.col) : 1), kMaxTableWork + 1);
    });
  }
  // A table refused here does none of its work, so it leaves the bound to the others.
  const uint64_t cost = substitution_cost * results.size();
  if (cost > kMaxTableWork - std::min(table_work_, kMaxTableWork)) {
    report.unsupported.push_back("データテーブルが大きすぎます");
    for (Result& res : results) res.value = CellValue::Error(ErrorCode::Value);
    store(false);
    return;
  }
  table_work_ += cost;

  auto touch_all = [&]() {
    for (int k = 0; k < in.count; ++k) derived_->Touched(sheet, CellRange{in.row[k], in.col[k], in.row[k], in.col[k]});
    for (uint32_t id : units) derived_->Touched(index_->unit(id).sheet, index_->unit(id).output);
  };
  auto restore = [&]() noexcept {
    for (const Saved& sv : saved) {
      Cell* c = FindCell(sv.at.sheet, sv.at.row, sv.at.col);
      if (!c) continue;
      c->value = sv.value;
      const bool now_reported = c->calc & kReported;
      c->calc = sv.calc;
      const uint64_t key = ReportKey(sv.at.sheet, sv.at.row, sv.at.col);
      if (sv.report) reports_[key] = *sv.report;
      else if (now_reported) reports_.erase(key);
    }
    touch_all();
  };
  auto substitute = [&](const CellValue* values) {
    for (int k = 0; k < in.count; ++k) {
      Cell* c = s.Find(in.row[k], in.col[k]);
      c->value = values[k];
      c->calc &= kReported;
    }
    for (size_t i = first_dependent; i < saved.size(); ++i)
      if (Cell* c = FindCell(saved[i].at.sheet, saved[i].at.row, saved[i].at.col))
        c->calc = (c->calc | kDirty) & ~kCircular;
    touch_all();
  };
  // The value of a formula cell under the substitution in force.
  auto formula_value = [&](int32_t row, int32_t col) { return Frame::ToCell(current(row, col)); };

  // The headers, as they are before any substitution.
  const bool two = in.count == 2, by_row = !two && (t.flags & kRowInput);
  std::vector<CellValue> top(range.col2 - range.col1 + 1), left(range.row2 - range.row1 + 1);
  auto header_index = [&](const Result& res) {
    return std::pair<size_t, size_t>{static_cast<size_t>(res.row - range.row1), static_cast<size_t>(res.col - range.col1)};
  };
  std::vector<char> top_read(top.size(), 0), left_read(left.size(), 0);
  for (const Result& res : results) {
    auto [ri, ci] = header_index(res);
    if ((two || by_row) && !top_read[ci]) top[ci] = current(range.row1 - 1, res.col), top_read[ci] = 1;
    if ((two || !by_row) && !left_read[ri]) left[ri] = current(res.row, range.col1 - 1), left_read[ri] = 1;
  }

  try {
    if (two) {
      for (Result& res : results) {
        auto [ri, ci] = header_index(res);
        const CellValue values[2] = {top[ci], left[ri]};
        substitute(values);
        res.value = formula_value(range.row1 - 1, range.col1 - 1);
      }
    } else {
      // One substitution per header value; the formulas of that row (or column) all read it.
      std::vector<size_t> order(results.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (by_row)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return results[a].col < results[b].col; });
      for (size_t i = 0; i < order.size(); ++i) {
        Result& res = results[order[i]];
        auto [ri, ci] = header_index(res);
        const bool same = i > 0 && (by_row ? results[order[i - 1]].col == res.col : results[order[i - 1]].row == res.row);
        if (!same) substitute(by_row ? &top[ci] : &left[ri]);
        res.value = by_row ? formula_value(res.row, range.col1 - 1) : formula_value(range.row1 - 1, res.col);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();

  bool circular = false;
  for (const Result& res : results)
    if (const Cell* c = s.Find(res.row, res.col)) circular |= (c->calc & kCircular) != 0;
  report.circular = circular;
  store(circular);
}

}  // namespace darvik::wb
