// An in-memory WorkbookControl that records every call into a shared log, for testing the tally
// engine without the spreadsheet engine.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "workbook/core/error.h"
#include "workbook/workbook_control.h"

namespace darvik::test {

using Cell = std::tuple<int32_t, int32_t, int32_t>;  // sheet, row, column

struct FakeBook {
  int sheets = 6;
  std::map<Cell, wb::CellValue> cells;
  // E6 of sheet 1, computed from the book (as a house's formulas would); null: whatever the cell holds.
  std::function<wb::CellValue(const FakeBook&)> total;
  // What E6 shows before the book is recalculated (the value the file cached); null: as computed.
  std::optional<wb::CellValue> cached_total;
  // The cells the last paste turned into errors, computed from the book after the paste.
  std::function<std::vector<CellTurnedError>(const FakeBook&)> turned_errors;
  std::vector<std::string> load_notes;  // what the reader read leniently

  wb::CellValue Get(int32_t s, int32_t r, int32_t c) const {
    auto it = cells.find({s, r, c});
    return it == cells.end() ? wb::CellValue() : it->second;
  }
};

// The "disk": path -> book. Files absent from it fail to load with NotFound.
struct FakeFiles {
  std::map<std::string, FakeBook> books;
  std::map<std::string, wb::WorkbookError> failures;  // path -> the error its load raises
  std::function<void(const std::string& path)> after_load;  // a file changing once it was read
};

class FakeWorkbookControl : public WorkbookControl {
 public:
  FakeWorkbookControl(std::string name, FakeFiles& files, std::vector<std::string>& log)
      : name_(std::move(name)), files_(files), log_(log) {
    handle_ = NextHandle()++;
    Registry()[handle_] = this;
  }
  ~FakeWorkbookControl() override { Registry().erase(handle_); }

  // The fake disk is written with '/'; the tally joins with the system's separator.
  static std::string DiskPath(std::string path) {
#ifdef _WIN32
    for (char& c : path)
      if (c == '\\') c = '/';
#endif
    return path;
  }

  void LoadBook(const std::string& native_path, int16_t file_type) override {
    const std::string path = DiskPath(native_path);
    Log("LoadBook(" + path + "," + std::to_string(file_type) + ")");
    if (auto f = files_.failures.find(path); f != files_.failures.end()) throw f->second;
    auto it = files_.books.find(path);
    if (it == files_.books.end())
      throw wb::WorkbookError(wb::WorkbookErrorKind::NotFound, "ファイルが見つかりません。", path);
    book_ = it->second;  // a copy: nothing written here reaches the "disk"
    recalculated_ = copied_ = false;
    if (files_.after_load) files_.after_load(path);
  }
  void SaveBook(const std::string& native_path, int16_t file_type) override {
    const std::string path = DiskPath(native_path);
    Log("SaveBook(" + path + "," + std::to_string(file_type) + ")");
    if (save_error) throw *save_error;
    files_.books[path] = book_;
  }
  std::vector<std::string> NotCarriedByLastSave() override { return not_carried; }
  void CellText(int32_t s, int32_t r, int32_t c, const std::string& text) override {
    Log("CellText(" + Addr(s, r, c) + "," + text + ")");
    Check(s);
    book_.cells[{s, r, c}] = wb::CellValue::Text(text);
  }
  void CellNumber(int32_t s, int32_t r, int32_t c, double value) override {
    Log("CellNumber(" + Addr(s, r, c) + "," + wb::FormatShortest(value) + ")");
    Check(s);
    book_.cells[{s, r, c}] = wb::CellValue::Number(value);
  }
  wb::CellValue CellNumber(int32_t s, int32_t r, int32_t c) override {
    Log("GetCell(" + Addr(s, r, c) + ")");
    Check(s);
    if (s == 1 && r == 6 && c == 5 && book_.cached_total && !recalculated_) return *book_.cached_total;
    if (s == 1 && r == 6 && c == 5 && book_.total) return book_.total(book_);
    return book_.Get(s, r, c);
  }
  int32_t BookHandle() override {
    Log("BookHandle()=" + std::to_string(handle_));
    return handle_;
  }
  void CopyRangeFromBook(int32_t ds, int32_t dr1, int32_t dc1, int32_t dr2, int32_t dc2, int32_t h,
                         int32_t ss, int32_t sr1, int32_t sc1, int32_t sr2, int32_t sc2) override {
    Log("Copy(" + Addr(ds, dr1, dc1) + ":" + std::to_string(dr2) + "," + std::to_string(dc2) +
        "<-" + std::to_string(h) + ":" + Addr(ss, sr1, sc1) + ":" + std::to_string(sr2) + "," +
        std::to_string(sc2) + ")");
    auto src = Registry().find(h);
    if (src == Registry().end())
      throw wb::WorkbookError(wb::WorkbookErrorKind::InvalidArgument, "ブックの参照が無効です。");
    Check(ds);
    const FakeBook& from = src->second->book_;
    copied_ = true;
    for (int32_t r = 0; r <= dr2 - dr1; ++r)
      for (int32_t c = 0; c <= dc2 - dc1; ++c) {
        wb::CellValue v = from.Get(ss, sr1 + r, sc1 + c);
        if (v.empty())
          book_.cells.erase({ds, dr1 + r, dc1 + c});
        else
          book_.cells[{ds, dr1 + r, dc1 + c}] = v;
      }
  }
  void PrintRange(const std::string& range) override { Log("PrintRange(" + range + ")"); }
  void PrintBook() override {
    Log("PrintBook()");
    if (print_error) throw *print_error;
  }
  void Recalculate() override {
    Log("Recalculate()");
    recalculated_ = true;
  }
  int32_t SheetCount() override { return book_.sheets; }
  std::string SheetName(int32_t s) override {
    Check(s);
    return "Sheet" + std::to_string(s);
  }
  std::vector<std::string> LoadNotes() override { return book_.load_notes; }
  std::vector<CellTurnedError> CellsTurnedToError() override {
    if (!copied_ || !book_.turned_errors) return {};
    return book_.turned_errors(book_);
  }
  void Flag34(bool v) override { Log(std::string("Flag34(") + (v ? "true" : "false") + ")"); }
  void Property4(int16_t v) override { Log("Property4(" + std::to_string(v) + ")"); }
  void Property5(int16_t v) override { Log("Property5(" + std::to_string(v) + ")"); }
  void Action229() override { Log("Action229()"); }

  const FakeBook& book() const { return book_; }
  int32_t handle() const { return handle_; }

  std::optional<wb::WorkbookError> save_error, print_error;
  std::vector<std::string> not_carried;  // what each save reports it left out

 private:
  static std::map<int32_t, FakeWorkbookControl*>& Registry() {
    static std::map<int32_t, FakeWorkbookControl*> r;
    return r;
  }
  static int32_t& NextHandle() {
    static int32_t h = 1001;
    return h;
  }
  static std::string Addr(int32_t s, int32_t r, int32_t c) {
    return std::to_string(s) + "," + std::to_string(r) + "," + std::to_string(c);
  }
  void Log(const std::string& call) { log_.push_back(name_ + "." + call); }
  void Check(int32_t s) const {
    if (s < 1 || s > book_.sheets)
      throw wb::WorkbookError(wb::WorkbookErrorKind::InvalidArgument,
                              "シート " + std::to_string(s) + " がありません。");
  }

  std::string name_;
  FakeFiles& files_;
  std::vector<std::string>& log_;
  FakeBook book_;
  int32_t handle_;
  bool recalculated_ = false, copied_ = false;
};

}  // namespace darvik::test
