// Dependency upkeep: the index from cells to the formulas that read them, kept in step with every
// write, and the marking of what a change makes stale.
#include <algorithm>

#include "workbook/calc/calculator.h"
#include "workbook/calc/dependency_index.h"
#include "workbook/calc/derived_cache.h"
#include "workbook/calc/calc_internal.h"
#include "workbook/core/copy_range.h"
#include "workbook/formula/function_info.h"

namespace darvik::wb {

using namespace calc_detail;

void Calculator::EnsureIndex() {
  if (index_) return;
  index_ = std::make_unique<DependencyIndex>(book_.sheets.size());
  size_t formulas = 0;
  for (const auto& sheet : book_.sheets)
    sheet->ForEachCell([&](int32_t, const Cell& c) { formulas += c.has_formula() || c.in_array(); });
  index_->Reserve(formulas);
  for (size_t s = 0; s < book_.sheets.size(); ++s) {
    const Sheet& sheet = *book_.sheets[s];
    std::vector<bool> arrays_done(sheet.arrays.size(), false);
    std::vector<bool> tables_done(sheet.tables.size(), false);
    sheet.ForEachCell([&](int32_t row, const Cell& c) {
      if (const DataTable* t = TableOf(sheet, c, row)) {
        const int32_t ti = static_cast<int32_t>(t - sheet.tables.data());
        if (!tables_done[ti]) {
          tables_done[ti] = true;
          AddTableUnit(static_cast<int>(s), ti);
        }
      } else if (const int32_t ai = sheet.ArrayIndex(row, c);
                 ai >= 0 && ai < static_cast<int32_t>(sheet.arrays.size())) {
        if (!arrays_done[ai]) {
          arrays_done[ai] = true;
          AddUnitFor(static_cast<int>(s), row, c.col, ai);
        }
      } else if (c.has_formula()) {
        AddUnitFor(static_cast<int>(s), row, c.col, -1);
      }
    });
  }
}

uint32_t Calculator::AddUnitFor(int sheet, int32_t row, int32_t col, int32_t array_index) {
  DepUnit u;
  u.sheet = static_cast<int16_t>(sheet);
  u.array = array_index;
  FormulaPtr f;
  if (array_index >= 0) {
    const ArrayFormula& af = book_.sheets[sheet]->arrays[array_index];
    u.row = af.range.row1;
    u.col = af.range.col1;
    u.output = af.range;
    f = af.formula;
    u.dynamic = af.always_calc;
  } else {
    u.row = row;
    u.col = col;
    u.output = CellRange{row, col, row, col};
    if (const Cell* c = book_.sheets[sheet]->Find(row, col)) f = c->formula;
  }
  refs_scratch_.clear();
  if (f) {
    names_scratch_.clear();
    CollectRefs(*f, sheet, u.row, u.col, refs_scratch_, u.dynamic, names_scratch_);
    u.dynamic |= f->is_volatile;
    // What a formula we cannot read depends on is unknown: any change may concern it.
    if (const Cell* c = book_.sheets[sheet]->Find(u.row, u.col); !f->unsupported.empty() || (c && KeepsCachedValue(*f, *c)))
      u.dynamic = true;
  }
  return index_->Add(u, refs_scratch_);
}

// The cells and areas a formula reads, resolved for its host cell; names expanded.
void Calculator::CollectRefs(const Formula& f, int sheet, int32_t row, int32_t col, std::vector<SheetArea>& out,
                             bool& dynamic, std::vector<uint32_t>& names_seen) {
  const int sheet_count = static_cast<int>(book_.sheets.size());
  auto simple_ref = [&](uint32_t j) {
    const Node& n = Unparen(f, j);
    return n.kind == NodeKind::Ref || n.kind == NodeKind::Area || n.kind == NodeKind::Ref3d ||
           n.kind == NodeKind::Area3d;
  };
  for (uint32_t i = 0; i < f.nodes.size(); ++i) {
    const Node& n = f.nodes[i];
    switch (n.kind) {
      case NodeKind::Ref:
      case NodeKind::Area:
      case NodeKind::Ref3d:
      case NodeKind::Area3d: {
        const NodeRef& r = n.payload.ref;
        bool area = n.kind == NodeKind::Area || n.kind == NodeKind::Area3d;
        auto [r1, c1, r2, c2] = Span(r, area, row, col);
        bool three_d = n.kind == NodeKind::Ref3d || n.kind == NodeKind::Area3d;
        if (!three_d) {
          out.push_back({static_cast<int16_t>(sheet), r1, c1, r2, c2});
          break;
        }
        if (r.book != kThisBook &&
            !(r.book >= 0 && r.book < static_cast<int>(book_.external_books.size()) &&
              book_.external_books[r.book].kind == ExternalBook::Kind::Self))
          break;  // other workbooks do not change while we run
        int s1 = std::min(r.sheet1, r.sheet2), s2 = std::max(r.sheet1, r.sheet2);
        for (int s = std::max(s1, 0); s <= s2 && s < sheet_count; ++s)
          out.push_back({static_cast<int16_t>(s), r1, c1, r2, c2});
        break;
      }
      case NodeKind::Name: {
        uint32_t idx = n.payload.index;
        if (idx >= book_.names.size() || !book_.names[idx].formula) break;
        if (std::find(names_seen.begin(), names_seen.end(), idx) != names_seen.end() || names_seen.size() > 64)
          break;
        names_seen.push_back(idx);
        FormulaPtr nf = book_.names[idx].formula;
        CollectRefs(*nf, sheet, row, col, out, dynamic, names_seen);
        if (nf->is_volatile) dynamic = true;
        names_seen.pop_back();
        break;
      }
      case NodeKind::Func:
        if (const FunctionInfo* fi = FunctionById(n.payload.func); fi && fi->is_volatile) dynamic = true;
        break;
      case NodeKind::NamedCall:
        dynamic = true;  // an add-in's function may read anything
        break;
      case NodeKind::Range: {
        // "A1:INDEX(...)" and "name1:name2" span cells that neither operand names alone.
        uint32_t a = Formula::FirstChild(i);
        if (n.argc != 2 || !simple_ref(a) || !simple_ref(f.NextSibling(a))) dynamic = true;
        else {
          // Both operands are plain references: add the box they span.
          uint32_t ja = a, jb = f.NextSibling(a);
          const Node& na = Unparen(f, ja);
          const Node& nb = Unparen(f, jb);
          auto corner = [&](const Node& x, bool second) {
            const RefCoord& rc = (second && (x.kind == NodeKind::Area || x.kind == NodeKind::Area3d)) ? x.payload.ref.b
                                                                                                      : x.payload.ref.a;
            return std::pair<int32_t, int32_t>{ResolveRow(rc, row), ResolveCol(rc, col)};
          };
          int sa = (na.kind == NodeKind::Ref3d || na.kind == NodeKind::Area3d) ? na.payload.ref.sheet1 : sheet;
          int sb = (nb.kind == NodeKind::Ref3d || nb.kind == NodeKind::Area3d) ? nb.payload.ref.sheet1 : sheet;
          if (sa != sb || sa < 0 || sa >= sheet_count) break;
          auto p1 = corner(na, false), p2 = corner(na, true), p3 = corner(nb, false), p4 = corner(nb, true);
          SheetArea box{static_cast<int16_t>(sa), std::min({p1.first, p2.first, p3.first, p4.first}),
                        std::min({p1.second, p2.second, p3.second, p4.second}),
                        std::max({p1.first, p2.first, p3.first, p4.first}),
                        std::max({p1.second, p2.second, p3.second, p4.second})};
          out.push_back(box);
        }
        break;
      }
      default: break;
    }
  }
}

void Calculator::MarkUnitDirty(uint32_t id, std::vector<std::pair<int, CellRange>>& work) {
  const DepUnit& u = index_->unit(id);
  if (u.sheet >= static_cast<int>(book_.sheets.size())) return;
  Sheet& s = *book_.sheets[u.sheet];
  bool newly = false;
  if (u.table >= 0) {
    s.ForEachCellIn(u.output, [&](int32_t row, const Cell& cc) {
      Cell& c = const_cast<Cell&>(cc);
      if (s.TableIndex(row, c) == u.table && !(c.calc & kDirty)) {
        c.calc |= kDirty;
        newly = true;
      }
    });
  } else if (u.array < 0) {
    Cell* c = s.Find(u.row, u.col);
    if (!c || !c->has_formula() || (c->calc & kDirty)) return;
    c->calc |= kDirty;
    newly = true;
  } else {
    for (int32_t r = u.output.row1; r <= u.output.row2; ++r)
      for (int32_t col = u.output.col1; col <= u.output.col2; ++col)
        if (Cell* c = s.Find(r, col); c && s.ArrayIndex(r, *c) == u.array && !(c->calc & kDirty)) {
          c->calc |= kDirty;
          newly = true;
        }
  }
  if (!newly) return;
  derived_->Touched(u.sheet, u.output);
  work.push_back({u.sheet, u.output});
  dirty_units_.push_back({u.sheet, u.output});
}

// Everything that depends on the changed cells goes stale, transitively; so do formulas whose
// references are only known when they run.
void Calculator::MarkStale(int sheet, const CellRange& changed) {
  changed_ = true;
  derived_->Touched(sheet, changed);
  EnsureIndex();
  StartRecalculation();
  used_cols_.clear();
  std::vector<std::pair<int, CellRange>> work;
  index_->ForEachDependent(sheet, changed, [&](uint32_t id) { MarkUnitDirty(id, work); });
  std::vector<uint32_t> dynamic = index_->dynamic_units();
  for (uint32_t id : dynamic) MarkUnitDirty(id, work);
  while (!work.empty()) {
    auto [s, r] = work.back();
    work.pop_back();
    // Formulas inside the changed block itself: what reads them was found with the block.
    if (s == sheet && r.row1 >= changed.row1 && r.row2 <= changed.row2 && r.col1 >= changed.col1 &&
        r.col2 <= changed.col2)
      continue;
    index_->ForEachDependent(s, r, [&](uint32_t id) { MarkUnitDirty(id, work); });
  }
}

void Calculator::RemoveUnitsIn(int sheet, const CellRange& block) {
  std::vector<uint32_t> ids;
  uint64_t cells = static_cast<uint64_t>(block.row2 - block.row1 + 1) * (block.col2 - block.col1 + 1);
  if (cells <= index_->unit_count()) {
    for (int32_t r = block.row1; r <= block.row2; ++r)
      for (int32_t c = block.col1; c <= block.col2; ++c)
        if (uint32_t id; index_->UnitAt(sheet, r, c, &id)) ids.push_back(id);
  } else {
    for (uint32_t id = 0; id < index_->unit_count(); ++id) {
      const DepUnit& u = index_->unit(id);
      if (u.alive && u.sheet == sheet && u.output.row1 <= block.row2 && block.row1 <= u.output.row2 &&
          u.output.col1 <= block.col2 && block.col1 <= u.output.col2)
        ids.push_back(id);
    }
  }
  for (uint32_t id : ids) index_->Remove(id);
}

void Calculator::SetValue(int sheet, int32_t row, int32_t col, const CellValue& value) {
  Sheet& s = *book_.sheets.at(sheet);
  EnsureIndex();
  EntryScope scope(*this);
  Cell* existing = s.Find(row, col);
  // A cell written into a data table leaves it; the table's unit is built anew for the rest.
  // (Read before breaking an array, which may compute cells and move this one.)
  const bool in_table = existing && existing->in_table();
  if (existing && existing->in_array()) BreakArray(sheet, s.ArrayIndex(row, *existing));
  RemoveUnitsIn(sheet, CellRange{row, col, row, col});
  Cell& c = s.GetOrCreate(row, col);
  c.formula = nullptr;
  c.value = value;
  s.ClearGroup(row, c);
  if (c.calc & kReported) reports_.erase(ReportKey(sheet, row, col));
  c.calc = 0;
  if (in_table) ForgetIndex();
  MarkStale(sheet, CellRange{row, col, row, col});
}

void Calculator::SetFormula(int sheet, int32_t row, int32_t col, FormulaPtr formula) {
  if (!formula) {
    SetValue(sheet, row, col, CellValue());
    return;
  }
  Sheet& s = *book_.sheets.at(sheet);
  EnsureIndex();
  EntryScope scope(*this);
  Cell* existing = s.Find(row, col);
  const bool in_table = existing && existing->in_table();
  if (existing && existing->in_array()) BreakArray(sheet, s.ArrayIndex(row, *existing));
  RemoveUnitsIn(sheet, CellRange{row, col, row, col});
  Cell& c = s.GetOrCreate(row, col);
  c.formula = std::move(formula);
  c.value = CellValue();
  s.ClearGroup(row, c);
  if (c.calc & kReported) reports_.erase(ReportKey(sheet, row, col));
  c.calc = kDirty;
  AddUnitFor(sheet, row, col, -1);
  if (in_table) ForgetIndex();
  dirty_units_.push_back({sheet, CellRange{row, col, row, col}});
  MarkStale(sheet, CellRange{row, col, row, col});
}

// Writing into one cell of an array formula ends the array: its other cells keep the values
// they show, as constants.
void Calculator::BreakArray(int sheet, int32_t ai) {
  Sheet& s = *book_.sheets[sheet];
  if (ai < 0 || ai >= static_cast<int32_t>(s.arrays.size())) return;
  CellRange range = s.arrays[ai].range;
  for (int32_t r = range.row1; r <= range.row2; ++r)
    for (int32_t c = range.col1; c <= range.col2; ++c)
      if (Cell* cell = s.Find(r, c); cell && s.ArrayIndex(r, *cell) == ai && (cell->calc & kDirty))
        EnsureCurrent(sheet, r, c, *cell);
  RemoveArrayFormula(s, ai);
  ForgetIndex();  // the sheet's array formulas are numbered anew
  MarkStale(sheet, range);
}

void Calculator::BlockReplaced(int sheet, const CellRange& block) {
  bool had_index = index_ != nullptr;
  EnsureIndex();
  Sheet& s = *book_.sheets.at(sheet);
  if (had_index) RemoveUnitsIn(sheet, block);
  std::vector<bool> arrays_done(s.arrays.size(), false);
  s.ForEachCellIn(block, [&](int32_t row, const Cell& cc) {
    Cell& c = const_cast<Cell&>(cc);
    if (c.calc & kReported) reports_.erase(ReportKey(sheet, row, c.col));
    c.calc = 0;
    if (const int32_t ai = s.ArrayIndex(row, c); ai >= 0 && ai < static_cast<int32_t>(s.arrays.size())) {
      if (!arrays_done[ai] && had_index) AddUnitFor(sheet, row, c.col, ai);
      arrays_done[ai] = true;
      c.calc = kDirty;
    } else if (c.in_table()) {
      c.calc = kDirty;
    } else if (c.has_formula()) {
      if (had_index) AddUnitFor(sheet, row, c.col, -1);
      c.calc = kDirty;
    }
  });
  // A data table the block reaches into: its unit is built anew with the index.
  if (had_index && TableTouches(sheet, block)) ForgetIndex();
  dirty_units_.push_back({sheet, block});
  MarkStale(sheet, block);
}

void Calculator::ForgetIndex() {
  index_.reset();
  used_cols_.clear();
  derived_->Clear();
}

}  // namespace darvik::wb
