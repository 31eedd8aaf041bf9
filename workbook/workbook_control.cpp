#include "workbook/workbook_control.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "workbook/core/copy_range.h"
#include "workbook/core/error.h"
#include "workbook/calc/calculator.h"
#include "workbook/core/model.h"
#include "workbook/core/text.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/workbook_file.h"

namespace darvik {

namespace {

using wb::WorkbookError;
using wb::WorkbookErrorKind;

// Live controls by handle. Handles count up and are never given out twice in one process, so a
// handle kept after its control is gone names nothing rather than some other workbook.
class HandleTable {
 public:
  int32_t Register(EngineWorkbookControl* control) {
    std::lock_guard lock(mutex_);
    if (next_ == INT32_MAX) throw WorkbookError(WorkbookErrorKind::InvalidArgument, "ブックの識別番号を使い切りました。");
    int32_t h = next_++;
    live_[h] = control;
    return h;
  }
  void Unregister(int32_t handle) {
    std::lock_guard lock(mutex_);
    live_.erase(handle);
  }
  EngineWorkbookControl* Find(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(handle);
    return it == live_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int32_t, EngineWorkbookControl*> live_;
  int32_t next_ = 1;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

[[noreturn]] void Invalid(std::string message) {
  throw WorkbookError(WorkbookErrorKind::InvalidArgument, std::move(message));
}


}  // namespace

std::string FileNameText(std::string_view name) {
  bool utf8 = true;
  for (size_t i = 0, n = 0; i < name.size() && utf8; i += n) utf8 = (n = wb::Utf8SequenceAt(name, i)) != 0;
  if (utf8) return std::string(name);
  std::string sjis = wb::DecodeCodePage(
      std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), 932);
  if (sjis.find("\xEF\xBF\xBD") == std::string::npos) return sjis;
  return wb::ValidUtf8(name);
}

struct EngineWorkbookControl::Impl {
  std::unique_ptr<wb::Workbook> book;
  std::unique_ptr<wb::Calculator> calc;
  int32_t handle = 0;
  std::string print_range;
  PrintHandler* printer = nullptr;
  std::function<void()> listener;
  // Settings without meaning here, kept as given.
  bool flag34 = false;
  int16_t property4 = 0, property5 = 0;
  int action229_calls = 0;
  std::vector<std::string> not_carried;  // by the last save
  // Formula cells (0-based) that held no error just before the last copy into this workbook.
  struct Held {
    int sheet;
    int32_t row, col;
    wb::CellValue value;
  };
  std::vector<Held> held_before_copy;

  void Changed() {
    if (listener) listener();
  }

  // A 1-based cell address of this workbook, as 0-based.
  void CheckCell(int32_t sheet, int32_t row, int32_t col, const char* what) const {
    CheckSheet(sheet, what);
    if (row < 1 || row > wb::kMaxRows)
      Invalid(std::string(what) + ": 行 " + std::to_string(row) + " は範囲外です（1～" +
              std::to_string(wb::kMaxRows) + "）。");
    if (col < 1 || col > wb::kMaxCols)
      Invalid(std::string(what) + ": 列 " + std::to_string(col) + " は範囲外です（1～" +
              std::to_string(wb::kMaxCols) + "）。");
  }
  void CheckSheet(int32_t sheet, const char* what) const {
    int count = static_cast<int>(book->sheets.size());
    if (sheet < 1 || sheet > count)
      Invalid(std::string(what) + ": シート " + std::to_string(sheet) + " はありません（このブックのシートは " +
              std::to_string(count) + " 枚です）。");
  }
  void CheckBlock(int32_t sheet, int32_t r1, int32_t c1, int32_t r2, int32_t c2, const char* what) const {
    CheckCell(sheet, r1, c1, what);
    CheckCell(sheet, r2, c2, what);
    if (r1 > r2 || c1 > c2)
      Invalid(std::string(what) + ": 範囲の始まりが終わりより後ろにあります（行 " + std::to_string(r1) + "～" +
              std::to_string(r2) + "、列 " + std::to_string(c1) + "～" + std::to_string(c2) + "）。");
  }
};

EngineWorkbookControl::EngineWorkbookControl() : impl_(std::make_unique<Impl>()) {
  impl_->book = wb::Workbook::CreateDefault();
  impl_->calc = std::make_unique<wb::Calculator>(*impl_->book);
  impl_->handle = Handles().Register(this);
}

EngineWorkbookControl::~EngineWorkbookControl() { Handles().Unregister(impl_->handle); }

void EngineWorkbookControl::LoadBook(const std::string& path, int16_t /*file_type*/) {
  // Only Excel workbooks are ever asked for (type 4); the file's content tells .xls from .xlsx.
  // A file that cannot be read leaves the current workbook as it was.
  std::unique_ptr<wb::Workbook> book = wb::LoadWorkbookFile(path);
  auto calc = std::make_unique<wb::Calculator>(*book);
  impl_->calc = std::move(calc);  // the old calculator goes before the workbook it refers to
  impl_->book = std::move(book);
  impl_->held_before_copy.clear();
  impl_->Changed();
}

void EngineWorkbookControl::SaveBook(const std::string& path, int16_t /*file_type*/) {
  impl_->calc->RecalculateDirty();
  impl_->not_carried.clear();
  impl_->not_carried = wb::SaveWorkbookFile(*impl_->book, path);
}

std::vector<std::string> EngineWorkbookControl::NotCarriedByLastSave() { return impl_->not_carried; }

void EngineWorkbookControl::CellText(int32_t sheet, int32_t row, int32_t col, const std::string& text) {
  impl_->CheckCell(sheet, row, col, "CellText");
  impl_->calc->SetValue(sheet - 1, row - 1, col - 1, wb::CellValue::Text(text));
  impl_->Changed();
}

void EngineWorkbookControl::CellNumber(int32_t sheet, int32_t row, int32_t col, double value) {
  impl_->CheckCell(sheet, row, col, "CellNumber");
  if (!std::isfinite(value)) Invalid("CellNumber: 数値ではない値はセルに書けません。");
  impl_->calc->SetValue(sheet - 1, row - 1, col - 1, wb::CellValue::Number(value == 0 ? 0.0 : value));
  impl_->Changed();
}

wb::CellValue EngineWorkbookControl::CellNumber(int32_t sheet, int32_t row, int32_t col) {
  impl_->CheckCell(sheet, row, col, "CellNumber");
  return impl_->calc->Value(sheet - 1, row - 1, col - 1);
}

std::vector<std::string> EngineWorkbookControl::LoadNotes() { return impl_->book->package.notes; }

std::string EngineWorkbookControl::CellProblem(int32_t sheet, int32_t row, int32_t col) {
  impl_->CheckCell(sheet, row, col, "CellProblem");
  impl_->calc->Value(sheet - 1, row - 1, col - 1);  // computed first, so that the report is current
  const wb::CellReport* report = impl_->calc->Report(sheet - 1, row - 1, col - 1);
  if (!report || !((report->circular && !impl_->book->iteration) || report->uses_circular)) return {};
  constexpr size_t kNamed = 10;
  const auto& cells = impl_->calc->circular_cells();
  std::string names;
  for (size_t i = 0; i < cells.size() && i < kNamed; ++i) {
    const wb::CellAddress& a = cells[i];
    names += (i ? "、" : "") + impl_->book->sheets[a.sheet]->name + "!" + wb::CellName(a.row, a.col);
  }
  if (cells.size() > kNamed) names += " ほか " + std::to_string(cells.size() - kNamed) + " セル";
  return "循環参照のため計算できません（循環しているセル: " + names + "）。";
}

int32_t EngineWorkbookControl::BookHandle() { return impl_->handle; }

void EngineWorkbookControl::CopyRangeFromBook(int32_t dst_sheet, int32_t dst_row1, int32_t dst_col1,
                                              int32_t dst_row2, int32_t dst_col2, int32_t src_handle,
                                              int32_t src_sheet, int32_t src_row1, int32_t src_col1,
                                              int32_t src_row2, int32_t src_col2) {
  EngineWorkbookControl* source = Handles().Find(src_handle);
  if (!source)
    Invalid("CopyRangeFromBook: コピー元のブックがありません（ハンドル " + std::to_string(src_handle) +
            " は有効ではありません）。");
  Impl& src = *source->impl_;
  Impl& dst = *impl_;
  src.CheckBlock(src_sheet, src_row1, src_col1, src_row2, src_col2, "CopyRangeFromBook（コピー元）");
  dst.CheckBlock(dst_sheet, dst_row1, dst_col1, dst_row2, dst_col2, "CopyRangeFromBook（コピー先）");
  if (src_row2 - src_row1 != dst_row2 - dst_row1 || src_col2 - src_col1 != dst_col2 - dst_col1)
    Invalid("CopyRangeFromBook: コピー元（" + std::to_string(src_row2 - src_row1 + 1) + " 行 × " +
            std::to_string(src_col2 - src_col1 + 1) + " 列）とコピー先（" +
            std::to_string(dst_row2 - dst_row1 + 1) + " 行 × " + std::to_string(dst_col2 - dst_col1 + 1) +
            " 列）の大きさが違います。");
  // Values move as they are now: stale formulas of both sides are computed first. A current
  // source is left alone: even an empty recalculation sets up and drops data-table input cells,
  // and copies from one source may run on several threads.
  if (src.calc->HasStale()) src.calc->RecalculateDirty();
  if (&src != &dst) dst.calc->RecalculateDirty();
  // What held a value before, to tell afterwards which cells the new block turned into errors.
  dst.held_before_copy.clear();
  for (size_t si = 0; si < dst.book->sheets.size(); ++si)
    dst.book->sheets[si]->ForEachCell([&](int32_t r, const wb::Cell& c) {
      if (c.has_formula() && !c.value.is_error())
        dst.held_before_copy.push_back({static_cast<int>(si), r, c.col, c.value});
    });
  wb::CellRange block{src_row1 - 1, src_col1 - 1, src_row2 - 1, src_col2 - 1};
  wb::CopyOutcome out =
      wb::CopyRange(*src.book, src_sheet - 1, block, *dst.book, dst_sheet - 1, dst_row1 - 1, dst_col1 - 1);
  if (out.arrays_renumbered) dst.calc->ForgetIndex();
  dst.calc->BlockReplaced(dst_sheet - 1, wb::CellRange{dst_row1 - 1, dst_col1 - 1, dst_row2 - 1, dst_col2 - 1});
  dst.Changed();
}

void EngineWorkbookControl::PrintRange(const std::string& range_a1) {
  if (!wb::ParseRangeName(range_a1))
    Invalid("PrintRange: 印刷範囲「" + range_a1 + "」が正しくありません（例: A2:G106）。");
  impl_->print_range = range_a1;
}

void EngineWorkbookControl::PrintBook() {
  if (!impl_->printer) throw WorkbookError(WorkbookErrorKind::InvalidArgument, "印刷できません（プリンターが設定されていません）。");
  if (impl_->book->sheets.empty()) Invalid("印刷できません（ブックにシートがありません）。");
  impl_->calc->RecalculateDirty();
  wb::CellRange range{0, 0, 0, 0};
  if (auto r = wb::ParseRangeName(impl_->print_range)) {
    range = *r;
  } else {
    // No range given: what the first sheet uses.
    const wb::Sheet& s = *impl_->book->sheets.front();
    int32_t cols = 0;
    s.ForEachCell([&](int32_t, const wb::Cell& c) { cols = std::max<int32_t>(cols, c.col + 1); });
    range = wb::CellRange{0, 0, std::max(s.row_count(), 1) - 1, std::max(cols, 1) - 1};
  }
  impl_->printer->Print(*impl_->book, 0, range);
}

void EngineWorkbookControl::Recalculate() {
  impl_->calc->RecalculateAll();
  impl_->Changed();
}

int32_t EngineWorkbookControl::SheetCount() { return static_cast<int32_t>(impl_->book->sheets.size()); }

std::string EngineWorkbookControl::SheetName(int32_t sheet) {
  impl_->CheckSheet(sheet, "SheetName");
  return impl_->book->sheets[sheet - 1]->name;
}

namespace {

bool IsLookup(uint16_t func) {
  return func == 28 || func == 64 || func == 101 || func == 102;  // LOOKUP, MATCH, HLOOKUP, VLOOKUP
}

// The value the first lookup of the formula searched for, computed in its host cell.
std::optional<wb::CellValue> LookupKey(wb::Calculator& calc, const wb::Formula& f, int sheet,
                                       int32_t row, int32_t col) {
  for (size_t i = 0; i < f.nodes.size(); ++i) {
    const wb::Node& n = f.nodes[i];
    if (n.kind != wb::NodeKind::Func || !IsLookup(n.payload.func) || n.argc == 0) continue;
    const size_t first = i + 1, size = f.nodes[first].size;
    if (first + size > f.nodes.size()) return std::nullopt;
    wb::Formula arg;
    arg.nodes.assign(f.nodes.begin() + first, f.nodes.begin() + first + size);
    arg.strings = f.strings;
    arg.arrays = f.arrays;
    wb::EvalValue v = calc.Evaluate(arg, sheet, row, col);
    return v.is_scalar() ? v.scalar() : wb::CellValue::Error(wb::ErrorCode::Value);
  }
  return std::nullopt;
}

}  // namespace

std::vector<CellTurnedError> EngineWorkbookControl::CellsTurnedToError() {
  std::vector<CellTurnedError> out;
  for (const Impl::Held& h : impl_->held_before_copy) {
    wb::CellValue now = impl_->calc->Value(h.sheet, h.row, h.col);
    if (!now.is_error()) continue;
    const wb::Sheet& sheet = *impl_->book->sheets[h.sheet];
    const wb::Row* row = sheet.RowAt(h.row);
    const wb::Cell* cell = nullptr;
    if (row)
      for (const wb::Cell& c : row->cells)
        if (c.col == h.col) cell = &c;
    CellTurnedError e;
    e.sheet = h.sheet + 1;
    e.row = h.row + 1;
    e.col = h.col + 1;
    e.sheet_name = sheet.name;
    e.before = h.value;
    e.after = now;
    if (cell && cell->formula) {
      e.formula = "=" + wb::RenderFormula(*cell->formula, *impl_->book, h.sheet, h.row, h.col);
      e.lookup_key = LookupKey(*impl_->calc, *cell->formula, h.sheet, h.row, h.col);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::unique_ptr<WorkbookControl> EngineWorkbookControl::NewControl() {
  return std::make_unique<EngineWorkbookControl>();
}

void WorkbookControl::SwapBook(WorkbookControl& /*other*/) {
  Invalid("SwapBook: このブックの部品はブックを交換できません。");
}

void EngineWorkbookControl::SwapBook(WorkbookControl& other) {
  auto* o = dynamic_cast<EngineWorkbookControl*>(&other);
  if (!o) Invalid("SwapBook: 相手が同じ種類のブックの部品ではありません。");
  if (o == this) return;
  std::swap(impl_->book, o->impl_->book);
  std::swap(impl_->calc, o->impl_->calc);  // each calculator stays with its workbook
  std::swap(impl_->held_before_copy, o->impl_->held_before_copy);
  impl_->Changed();
  o->impl_->Changed();
}

void EngineWorkbookControl::Flag34(bool value) { impl_->flag34 = value; }
void EngineWorkbookControl::Property4(int16_t value) { impl_->property4 = value; }
void EngineWorkbookControl::Property5(int16_t value) { impl_->property5 = value; }
void EngineWorkbookControl::Action229() { ++impl_->action229_calls; }

const wb::Workbook& EngineWorkbookControl::CurrentWorkbook() {
  impl_->calc->RecalculateDirty();
  return *impl_->book;
}

void EngineWorkbookControl::SetPrintHandler(PrintHandler* handler) { impl_->printer = handler; }

void EngineWorkbookControl::SetChangeListener(std::function<void()> listener) {
  impl_->listener = std::move(listener);
}

const std::string& EngineWorkbookControl::print_range() const { return impl_->print_range; }

}  // namespace darvik
