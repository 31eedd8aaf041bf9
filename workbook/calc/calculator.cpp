// Scheduling and recalculation: which cell is computed when, the work list that bounds nesting,
// circular references and iteration, and the reports of what a computation met.
#include "workbook/calc/calculator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

#include "workbook/calc/dependency_index.h"
#include "workbook/calc/derived_cache.h"
#include "workbook/calc/frame.h"
#include "workbook/numfmt/numfmt.h"

namespace darvik::wb {

using namespace calc_detail;

namespace {

// "Precision as displayed": a formula's number is kept as its cell's format shows it. General,
// dates and times, and codes that scale by thousands keep the full value; so does anything whose
// shown text does not read back as a number (a unit written in the code).
CellValue AsDisplayed(const Workbook& book, const Cell& cell, CellValue v) {
  if (!book.precision_as_displayed || !v.is_number()) return v;
  std::string code = book.FormatCode(book.XfAt(cell.xf).format);
  if (IsGeneralFormat(code) || IsDateTimeFormat(code)) return v;
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"') quoted = !quoted;
    if (!quoted && code[i] == ',' && (i + 1 >= code.size() || std::string_view("0#?").find(code[i + 1]) == std::string_view::npos))
      return v;
  }
  FormattedValue shown = FormatValue(v, code, book.date1904);
  if (shown.invalid) return v;
  std::optional<double> back = ParseNumberText(shown.text, book.date1904);
  if (!back || !std::isfinite(*back)) return v;
  return CellValue::Number(*back == 0 ? 0.0 : *back);
}


// Stack the nested computation of formula cells may take before the work continues from the
// explicit work list (the main thread has megabytes; the budget leaves room for deep formulas).
constexpr ptrdiff_t kStackBudget = 256 * 1024;

}  // namespace

Calculator::Calculator(Workbook& book) : book_(book), derived_(std::make_unique<DerivedCache>()) {}

Calculator::~Calculator() = default;

Cell* Calculator::FindCell(int sheet, int32_t row, int32_t col) {
  if (sheet < 0 || sheet >= static_cast<int>(book_.sheets.size())) return nullptr;
  return book_.sheets[sheet]->Find(row, col);
}

int32_t Calculator::UsedCols(int sheet) const {
  if (sheet < 0 || sheet >= static_cast<int>(book_.sheets.size())) return 0;
  if (static_cast<int>(used_cols_.size()) <= sheet) used_cols_.resize(book_.sheets.size(), -1);
  int32_t& cached = used_cols_[sheet];
  if (cached < 0) {
    int32_t n = 0;
    const Sheet& s = *book_.sheets[sheet];
    for (int32_t r = 0; r < s.row_count(); ++r)
      if (const Row* row = s.RowAt(r); row && !row->cells.empty()) n = std::max<int32_t>(n, row->cells.back().col + 1);
    cached = n;
  }
  return cached;
}

void Calculator::SetFixedNow(std::optional<double> serial) {
  fixed_now_ = serial;  // NOW and TODAY cells are recomputed at every recalculation anyway
}

double Calculator::NowSerial() {
  if (fixed_now_) return *fixed_now_;
  if (!now_set_) {
    auto t = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &tt);
#else
    localtime_r(&tt, &local);
#endif
    double ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    // Days from 1899-12-30 (serial 0 of the 1900 system, phantom leap day included).
    int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
    // Days since 1970-01-01 of the local date (civil calendar).
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    double days = era * 146097.0 + doe - 719468.0;
    double serial = days + 25569.0 +
                    (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0) / 86400.0;
    if (book_.date1904) serial -= 1462.0;
    now_ = serial;
    now_set_ = true;
  }
  return now_;
}

double Calculator::NextRandom() {
  // splitmix64: fast, and good enough for RAND.
  if (!random_seeded_) {  // seeded at first use: opening the system's source costs every load
    std::random_device rd;
    random_state_ = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
    random_seeded_ = true;
  }
  uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

void Calculator::StartRecalculation() {
  now_set_ = false;
  table_work_ = 0;
}

CellValue Calculator::Value(int sheet, int32_t row, int32_t col) {
  EntryScope scope(*this);
  Cell* c = FindCell(sheet, row, col);
  if (!c) return CellValue();
  if (c->calc & kDirty) EnsureCurrent(sheet, row, col, *c);
  return c->value;
}

void Calculator::EnsureCurrent(int sheet, int32_t row, int32_t col, Cell& cell) {
  if (!(cell.calc & kDirty)) return;
  if (cell.calc & (kInProgress | kPending)) {
    NoteCycle(sheet, row, col);
    return;
  }
  if (nested_ == 0) {
    Drive(sheet, row, col);
    return;
  }
  char probe;
  // A data table is computed from the work list, where no walk over cells is under way and the
  // stack is shallow: its substitutions compute many cells.
  if (nested_ >= max_nested_ || stack_base_ - &probe > kStackBudget || cell.in_table())
    throw NeedCell{sheet, row, col};
  ComputeCell(sheet, row, col, cell);
}

// Computes a cell and whatever it needs, precedents first. Nested computation goes a bounded
// depth; beyond it the precedent goes on the work list and the cell is computed again once the
// precedent is done, so a chain of any length costs no more stack than the bound.
void Calculator::Drive(int sheet, int32_t row, int32_t col) {
  char base;
  const char* saved_base = stack_base_;
  // Inside a data table's substitution the stack budget stays the one of the outer drive.
  stack_base_ = table_depth_ > 0 && saved_base ? saved_base : &base;
  // A drive inside another (a data table's substitution) keeps the outer one's list aside; the
  // outermost drive keeps the list's storage from one cell to the next.
  std::vector<CellAddress> saved_work;
  const bool outer_work = !work_.empty();
  if (outer_work) saved_work.swap(work_);
  work_.push_back({sheet, row, col});
  if (Cell* c = FindCell(sheet, row, col)) c->calc |= kPending;
  try {
    while (!work_.empty()) {
      CellAddress t = work_.back();
      Cell* cell = FindCell(t.sheet, t.row, t.col);
      if (!cell || !(cell->calc & kDirty)) {
        if (cell) cell->calc &= ~kPending;
        work_.pop_back();
        continue;
      }
      try {
        ComputeCell(t.sheet, t.row, t.col, *cell);
        cell->calc &= ~kPending;
        work_.pop_back();
      } catch (const NeedCell& need) {
        if (Cell* nc = FindCell(need.sheet, need.row, need.col)) nc->calc |= kPending;
        work_.push_back({need.sheet, need.row, need.col});
      }
    }
  } catch (...) {
    // Out of memory and the like: the cells waiting stay stale, but not marked as waiting, so
    // that a later read does not take them for a cycle.
    for (const CellAddress& w : work_)
      if (Cell* c = FindCell(w.sheet, w.row, w.col)) c->calc &= ~kPending;
    work_.clear();
    if (outer_work) work_.swap(saved_work);
    stack_base_ = saved_base;
    new_cycle_.clear();
    throw;
  }
  if (outer_work) work_.swap(saved_work);
  stack_base_ = saved_base;
  if (!new_cycle_.empty() && work_.empty() && nested_ == 0) {
    std::vector<CellAddress> members;
    members.swap(new_cycle_);
    for (const auto& m : members)
      if (std::find(circular_.begin(), circular_.end(), m) == circular_.end()) circular_.push_back(m);
    if (book_.iteration && !iterating_) Iterate(members);
  }
}

void Calculator::NoteCycle(int sheet, int32_t row, int32_t col) {
  CellAddress z{sheet, row, col};
  std::vector<CellAddress> members;
  auto in_chain = std::find(chain_.rbegin(), chain_.rend(), z);
  if (in_chain != chain_.rend()) {
    members.assign(in_chain.base() - 1, chain_.end());
  } else {
    auto in_work = std::find(work_.begin(), work_.end(), z);
    if (in_work != work_.end()) members.assign(in_work, work_.end() - 1);
    members.insert(members.end(), chain_.begin(), chain_.end());
  }
  if (members.empty()) members.push_back(z);
  for (const CellAddress& m : members) {
    if (Cell* c = FindCell(m.sheet, m.row, m.col)) c->calc |= kCircular;
    if (std::find(new_cycle_.begin(), new_cycle_.end(), m) == new_cycle_.end()) new_cycle_.push_back(m);
  }
}

void Calculator::ComputeCell(int sheet, int32_t row, int32_t col, Cell& cell) {
  if (cell.in_table()) {
    const Sheet& s = *book_.sheets[sheet];
    if (const DataTable* t = TableOf(s, cell, row)) {
      ComputeTable(sheet, static_cast<int32_t>(t - s.tables.data()));
      return;
    }
  }
  if (cell.in_array()) {
    const Sheet& s = *book_.sheets[sheet];
    const int32_t ai = s.ArrayIndex(row, cell);
    if (ai >= 0 && ai < static_cast<int32_t>(s.arrays.size()) && s.arrays[ai].formula &&
        s.arrays[ai].range.contains(row, col)) {
      ComputeArray(sheet, ai);
      return;
    }
  }
  FormulaPtr f = cell.formula;
  if (!f) {
    cell.calc &= ~(kDirty | kCircular);
    return;
  }
  CellReport report;
  if (KeepsCachedValue(*f, cell)) {
    // Formulas we could not decode keep the value the file cached, as long as nothing has
    // changed: after a change that value may be out of date, and what we cannot compute is
    // #VALUE!, never a stale number passed on as current.
    report.unsupported.push_back(f->unsupported.empty() ? "データテーブル" : "解釈できない数式: " + f->unsupported);
    report.kept_cached = !changed_;
    if (changed_) cell.value = CellValue::Error(ErrorCode::Value);
    cell.calc &= ~(kDirty | kCircular);
    StoreReport(sheet, row, col, std::move(report), cell);
    return;
  }
  struct Guard {
    Calculator& c;
    Cell& cell;
    Guard(Calculator& calc, Cell& ce, CellAddress a) : c(calc), cell(ce) {
      cell.calc |= kInProgress;
      c.chain_.push_back(a);
      ++c.nested_;
    }
    ~Guard() {
      cell.calc &= ~kInProgress;
      c.chain_.pop_back();
      --c.nested_;
    }
  } guard(*this, cell, CellAddress{sheet, row, col});
  Frame frame(*this, sheet, row, col, false);
  CellValue result = frame.CellResult(*f);
  if (cell.calc & kCircular) {
    frame.report.circular = true;
    if (cell.value.empty()) cell.value = CellValue::Number(0);
  } else {
    cell.value = AsDisplayed(book_, cell, std::move(result));
  }
  cell.calc &= ~(kDirty | kCircular);
  StoreReport(sheet, row, col, std::move(frame.report), cell);
}

void Calculator::ComputeArray(int sheet, int32_t ai) {
  Sheet& s = *book_.sheets[sheet];
  const ArrayFormula& af = s.arrays[ai];
  FormulaPtr f = af.formula;
  CellRange range = af.range;
  std::vector<std::pair<int32_t, Cell*>> cells;
  for (int32_t r = range.row1; r <= range.row2; ++r)
    for (int32_t c = range.col1; c <= range.col2; ++c)
      if (Cell* cell = s.Find(r, c); cell && s.ArrayIndex(r, *cell) == ai) cells.push_back({r, cell});
  if (cells.empty()) return;
  struct Guard {
    Calculator& c;
    std::vector<std::pair<int32_t, Cell*>>& cells;
    Guard(Calculator& calc, std::vector<std::pair<int32_t, Cell*>>& v, CellAddress a) : c(calc), cells(v) {
      for (auto& [r, cell] : cells) cell->calc |= kInProgress;
      c.chain_.push_back(a);
      ++c.nested_;
    }
    ~Guard() {
      for (auto& [r, cell] : cells) cell->calc &= ~kInProgress;
      c.chain_.pop_back();
      --c.nested_;
    }
  } guard(*this, cells, CellAddress{sheet, range.row1, range.col1});
  Frame frame(*this, sheet, range.row1, range.col1, true);
  EvalValue v = frame.ArrayResult(*f);
  bool circular = false;
  for (auto& [r, cell] : cells) circular |= (cell->calc & kCircular) != 0;
  frame.report.circular = circular;
  for (auto& [r, cell] : cells) {
    int32_t dr = r - range.row1, dc = cell->col - range.col1;
    CellValue e;
    if (v.is_array()) {
      const ArrayValue& a = v.array();
      int32_t ar = a.rows == 1 ? 0 : dr, ac = a.cols == 1 ? 0 : dc;
      e = ar < a.rows && ac < a.cols ? a.at(ar, ac) : CellValue::Error(ErrorCode::NA);
    } else {
      e = v.scalar();
    }
    if (!circular) cell->value = AsDisplayed(book_, *cell, Frame::ToCell(e));
    cell->calc &= ~(kDirty | kCircular);
    CellReport copy = frame.report;
    StoreReport(sheet, r, cell->col, std::move(copy), *cell);
  }
}

CellValue Calculator::Displayed(const Cell& cell, CellValue v) const { return AsDisplayed(book_, cell, std::move(v)); }

void Calculator::StoreReport(int sheet, int32_t row, int32_t col, CellReport&& report, Cell& cell) {
  cell.calc &= ~(kTaintVolatile | kTaintExternal | kTaintUnsupported | kTaintCircular | kTaintClock);
  if (report.uses_volatile) cell.calc |= kTaintVolatile;
  if (report.uses_clock) cell.calc |= kTaintClock;
  if ((report.circular || report.uses_circular) && !book_.iteration) cell.calc |= kTaintCircular;
  if (report.uses_external) cell.calc |= kTaintExternal;
  // A kept cached value is the file's own: what reads it is still comparable.
  if ((!report.unsupported.empty() && !report.kept_cached) || report.uses_unsupported)
    cell.calc |= kTaintUnsupported;
  bool notable = !report.unsupported.empty() || report.uses_volatile || report.uses_clock || report.uses_external ||
                 report.uses_unsupported || report.circular || report.uses_circular || report.kept_cached;
  if (notable) {
    reports_[ReportKey(sheet, row, col)] = std::move(report);
    cell.calc |= kReported;
  } else if (cell.calc & kReported) {
    reports_.erase(ReportKey(sheet, row, col));
    cell.calc &= ~kReported;
  }
}

const CellReport* Calculator::Report(int sheet, int32_t row, int32_t col) const {
  if (sheet < 0 || sheet >= static_cast<int>(book_.sheets.size())) return nullptr;
  const Cell* c = static_cast<const Sheet&>(*book_.sheets[sheet]).Find(row, col);
  if (!c || !(c->calc & kReported)) return nullptr;
  auto it = reports_.find(ReportKey(sheet, row, col));
  return it == reports_.end() ? nullptr : &it->second;
}

// Iterative calculation (ITERATION on): the cells of the cycles are computed again in turn,
// from each other's latest values, until the largest change is below the limit.
void Calculator::Iterate(const std::vector<CellAddress>& members) {
  iterating_ = true;
  for (int it = 0; it < book_.iteration_count; ++it) {
    double max_change = 0;
    for (const CellAddress& m : members) {
      Cell* cell = FindCell(m.sheet, m.row, m.col);
      // A data table in the cycle keeps the results its own computation gave.
      if (!cell || !cell->formula || cell->in_array() || cell->in_table()) continue;
      FormulaPtr f = cell->formula;
      if (!f->unsupported.empty()) continue;
      CellValue before = cell->value;
      Frame frame(*this, m.sheet, m.row, m.col, false);
      CellValue after = frame.CellResult(*f);
      cell = FindCell(m.sheet, m.row, m.col);
      if (before.is_number() && after.is_number())
        max_change = std::max(max_change, std::fabs(after.number() - before.number()));
      else if (!(before == after))
        max_change = INFINITY;
      cell->value = after;
      derived_->Touched(m.sheet, CellRange{m.row, m.col, m.row, m.col});
    }
    if (max_change < book_.iteration_delta) break;
  }
  iterating_ = false;
  // Formulas outside the cycles that read its cells saw earlier values.
  if (!index_) return;
  std::vector<std::pair<int, CellRange>> work;
  for (const CellAddress& m : members) work.push_back({m.sheet, CellRange{m.row, m.col, m.row, m.col}});
  while (!work.empty()) {
    auto [s, r] = work.back();
    work.pop_back();
    index_->ForEachDependent(s, r, [&](uint32_t id) {
      const DepUnit& u = index_->unit(id);
      for (const CellAddress& m : members)
        if (m.sheet == u.sheet && u.output.contains(m.row, m.col)) return;
      MarkUnitDirty(id, work);
    });
  }
}

EvalValue Calculator::Evaluate(const Formula& formula, int sheet, int32_t row, int32_t col, bool array_formula) {
  EntryScope scope(*this);
  Frame frame(*this, sheet, row, col, array_formula);
  if (array_formula) return frame.ArrayResult(formula);
  return EvalValue(frame.CellResult(formula));
}

void Calculator::RecalculateDirty() {
  EntryScope scope(*this);
  for (size_t k = 0; k < dirty_units_.size(); ++k) {
    const int sheet = dirty_units_[k].first;  // no structured binding: clang cannot capture one
    const CellRange range = dirty_units_[k].second;
    if (sheet >= static_cast<int>(book_.sheets.size())) continue;
    book_.sheets[sheet]->ForEachCellIn(range, [&](int32_t row, const Cell& c) {
      if (c.calc & kDirty) EnsureCurrent(sheet, row, c.col, const_cast<Cell&>(c));
    });
  }
  dirty_units_.clear();
}

void Calculator::RecalculateAll() {
  EntryScope scope(*this);
  StartRecalculation();
  derived_->Clear();
  reports_.clear();
  circular_.clear();
  used_cols_.clear();
  // One walk over every cell marks the formulas; they are then computed in the same order from
  // their list, rather than by a second walk over a sheet that is mostly constants. Computing
  // creates no cell, but a cell is found again by its address all the same.
  std::vector<std::vector<std::pair<int32_t, uint16_t>>> lists(book_.sheets.size());
  for (size_t s = 0; s < book_.sheets.size(); ++s)
    book_.sheets[s]->ForEachCell([&](int32_t row, const Cell& cc) {
      Cell& c = const_cast<Cell&>(cc);
      const bool formula = IsFormulaCell(c);
      // A constant's flags are mostly clear already: left unwritten, its memory is only read.
      const CalcFlags flags = formula ? kDirty : 0;
      if (c.calc != flags) c.calc = flags;
      if (formula) lists[s].emplace_back(row, c.col);
    });
  for (size_t s = 0; s < lists.size(); ++s)
    for (auto [row, col] : lists[s]) {
      Cell* c = FindCell(static_cast<int>(s), row, col);
      if (c && (c->calc & kDirty)) EnsureCurrent(static_cast<int>(s), row, col, *c);
    }
  dirty_units_.clear();
}

}  // namespace darvik::wb
