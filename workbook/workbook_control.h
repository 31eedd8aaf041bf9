// WorkbookControl: the operations the tally and the windows need of the spreadsheet component.
// Addresses are 1-based (sheet, row, column). Failures throw wb::WorkbookError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/core/value.h"

namespace darvik::wb {
class Workbook;
struct CellRange;
}  // namespace darvik::wb

namespace darvik {

// Printing is drawn outside the engine (the sheet renderer); the control hands it the workbook.
class PrintHandler {
 public:
  virtual ~PrintHandler() = default;
  // Prints `range` (0-based) of sheet `sheet` (0-based) of `book`; throws wb::WorkbookError (or
  // another std::exception) with a user-facing message when it cannot.
  virtual void Print(const wb::Workbook& book, int sheet, const wb::CellRange& range) = 0;
};

// A formula cell that held a value before the last CopyRangeFromBook and holds an error since.
struct CellTurnedError {
  int32_t sheet = 0, row = 0, col = 0;  // 1-based
  std::string sheet_name;
  std::string formula;     // as Excel shows it, with the leading '='
  wb::CellValue before, after;
  // The value the formula's first lookup (VLOOKUP, HLOOKUP, LOOKUP, MATCH) searched for; empty
  // when the formula looks nothing up.
  std::optional<wb::CellValue> lookup_key;
};

class WorkbookControl {
 public:
  virtual ~WorkbookControl() = default;

  // The file's workbook replaces the content: an .xls file or an .xlsx/.xlsm package, whatever its
  // name says. File type 4 is the only one used (Excel).
  virtual void LoadBook(const std::string& path, int16_t file_type) = 0;
  // Writes the workbook as an .xlsx/.xlsm package when the name ends so, as an Excel 97-2003
  // (.xls) file otherwise; an existing file is replaced only once the new one is complete.
  virtual void SaveBook(const std::string& path, int16_t file_type) = 0;
  // What the file the last successful SaveBook wrote does not hold of the workbook, because its
  // format cannot (macros in an .xlsx, drawings of an .xls in an .xlsx ...): one Japanese
  // sentence each, for the user to be told; empty when it holds everything.
  virtual std::vector<std::string> NotCarriedByLastSave() { return {}; }
  // Cell writes: the cell holds the text or the number; its formula, if any, is gone.
  virtual void CellText(int32_t sheet, int32_t row, int32_t col, const std::string& text) = 0;
  virtual void CellNumber(int32_t sheet, int32_t row, int32_t col, double value) = 0;
  // The cell's current value; it reflects every earlier change to the cells it depends on.
  virtual wb::CellValue CellNumber(int32_t sheet, int32_t row, int32_t col) = 0;
  // Why the cell's current value is no result of the workbook as it is now, or "" when it is one:
  // it is part of a circular reference, or reads one (without iterative calculation), and names
  // the cells in the circle. A control that always computes every value has nothing to say.
  virtual std::string CellProblem(int32_t /*sheet*/, int32_t /*row*/, int32_t /*col*/) { return {}; }
  // What the last LoadBook found wrong in the file but read in the one way it allows (a sheet
  // listed without its content, a cell pointing past the string table, shown empty), one Japanese
  // sentence each, naming the sheet and the cell; empty for a file read as it is.
  virtual std::vector<std::string> LoadNotes() { return {}; }
  // A value that names this control's workbook to another control, valid while it lives.
  virtual int32_t BookHandle() = 0;
  // Copies the source block of the handle's workbook into this workbook at the destination block
  // (the blocks have the same size); dependent cells recalculate before the next read. Copies
  // from one source into different controls may run on several threads at once while nothing
  // changes the source and it has been read since its last change: the source is then only read.
  virtual void CopyRangeFromBook(int32_t dst_sheet, int32_t dst_row1, int32_t dst_col1,
                                 int32_t dst_row2, int32_t dst_col2, int32_t src_handle,
                                 int32_t src_sheet, int32_t src_row1, int32_t src_col1,
                                 int32_t src_row2, int32_t src_col2) = 0;
  // The next print covers this range ("A2:G106") of the first sheet.
  virtual void PrintRange(const std::string& range_a1) = 0;
  virtual void PrintBook() = 0;
  // Computes every formula afresh: after it, no value is one the file cached.
  virtual void Recalculate() = 0;
  virtual int32_t SheetCount() = 0;
  // The sheet's name; throws for a sheet the workbook lacks.
  virtual std::string SheetName(int32_t sheet) = 0;
  // Formula cells whose value turned into an error through the last CopyRangeFromBook (empty
  // when there was none since the last load), in sheet, row, column order.
  virtual std::vector<CellTurnedError> CellsTurnedToError() = 0;
  // A new control on the same engine holding the empty default workbook and sharing nothing
  // with this one, so that it can work on another thread; null when this control cannot give one
  // (the caller then does all its work with this control). Safe to call from several threads.
  virtual std::unique_ptr<WorkbookControl> NewControl() { return nullptr; }
  // Exchanges the workbooks of this control and `other` (one that NewControl gave), each with
  // what was computed, copied and noted of it; handles, listeners and settings stay where they
  // are. Throws for a control of another kind.
  virtual void SwapBook(WorkbookControl& other);
  // Settings of the original control that have no meaning here; accepted and kept.
  virtual void Flag34(bool value) = 0;
  virtual void Property4(int16_t value) = 0;
  virtual void Property5(int16_t value) = 0;
  virtual void Action229() = 0;
};

// A file name's bytes as text to show: as they are when they are UTF-8; else read as Shift-JIS
// (names copied from Japanese Windows) when they are valid Shift-JIS; else with U+FFFD for every
// byte that is not UTF-8.
std::string FileNameText(std::string_view name);

// The control on our own engine. Views read its workbook; it notifies them of every change.
class EngineWorkbookControl : public WorkbookControl {
 public:
  EngineWorkbookControl();  // holds the empty default workbook (one sheet "Sheet1")
  ~EngineWorkbookControl() override;
  EngineWorkbookControl(const EngineWorkbookControl&) = delete;
  EngineWorkbookControl& operator=(const EngineWorkbookControl&) = delete;

  void LoadBook(const std::string& path, int16_t file_type) override;
  void SaveBook(const std::string& path, int16_t file_type) override;
  std::vector<std::string> NotCarriedByLastSave() override;
  void CellText(int32_t sheet, int32_t row, int32_t col, const std::string& text) override;
  void CellNumber(int32_t sheet, int32_t row, int32_t col, double value) override;
  wb::CellValue CellNumber(int32_t sheet, int32_t row, int32_t col) override;
  std::string CellProblem(int32_t sheet, int32_t row, int32_t col) override;
  std::vector<std::string> LoadNotes() override;
  int32_t BookHandle() override;
  void CopyRangeFromBook(int32_t dst_sheet, int32_t dst_row1, int32_t dst_col1, int32_t dst_row2,
                         int32_t dst_col2, int32_t src_handle, int32_t src_sheet, int32_t src_row1,
                         int32_t src_col1, int32_t src_row2, int32_t src_col2) override;
  void PrintRange(const std::string& range_a1) override;
  void PrintBook() override;
  void Recalculate() override;
  int32_t SheetCount() override;
  std::string SheetName(int32_t sheet) override;
  std::vector<CellTurnedError> CellsTurnedToError() override;
  std::unique_ptr<WorkbookControl> NewControl() override;
  void SwapBook(WorkbookControl& other) override;
  void Flag34(bool value) override;
  void Property4(int16_t value) override;
  void Property5(int16_t value) override;
  void Action229() override;

  // For views: the workbook with every formula current (recalculates what is stale first).
  const wb::Workbook& CurrentWorkbook();
  void SetPrintHandler(PrintHandler* handler);  // not owned; null: PrintBook fails with a message
  // Called after every change of content (load, cell write, copy); a view repaints.
  void SetChangeListener(std::function<void()> listener);
  const std::string& print_range() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace darvik
