#include "workbook/workbook_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "workbook/core/error.h"
#include "workbook/core/model.h"

namespace darvik {
namespace {

namespace fs = std::filesystem;
using wb::CellValue;
using wb::WorkbookError;
using wb::WorkbookErrorKind;

const fs::path kData = DARVIK_DATA_DIR;

// Expects a WorkbookError of the kind, with a message for the user.
template <class F>
void ExpectInvalid(F&& f, std::string_view fragment = {}) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.kind(), WorkbookErrorKind::InvalidArgument);
    EXPECT_FALSE(e.message().empty());
    if (!fragment.empty()) {
      EXPECT_NE(e.message().find(fragment), std::string::npos) << e.message();
    }
  }
}

struct TempDir {
  TempDir() : path(fs::temp_directory_path() / ("darvik-control-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(EngineWorkbookControl, CellsOfTheDefaultWorkbook) {
  EngineWorkbookControl c;
  EXPECT_EQ(c.CurrentWorkbook().sheets.size(), 1u);
  EXPECT_EQ(c.CurrentWorkbook().sheets[0]->name, "Sheet1");
  int changes = 0;
  c.SetChangeListener([&] { ++changes; });
  c.CellNumber(1, 6, 5, 1234.5);
  c.CellText(1, 2, 4, "新基準");
  EXPECT_EQ(c.CellNumber(1, 6, 5), CellValue::Number(1234.5));
  EXPECT_EQ(c.CellNumber(1, 2, 4), CellValue::Text("新基準"));
  EXPECT_EQ(c.CellNumber(1, 65536, 256), CellValue());
  EXPECT_EQ(changes, 2);

  ExpectInvalid([&] { c.CellNumber(2, 1, 1, 1.0); }, "シート 2");
  ExpectInvalid([&] { c.CellNumber(0, 1, 1); });
  ExpectInvalid([&] { c.CellText(1, 65537, 1, "x"); }, "行 65537");
  ExpectInvalid([&] { c.CellNumber(1, 1, 257); }, "列 257");
  ExpectInvalid([&] { c.CellNumber(1, 0, 1); });
  ExpectInvalid([&] { c.CellNumber(1, 1, 1, std::numeric_limits<double>::infinity()); });
  EXPECT_EQ(changes, 2);  // failures change nothing
}

TEST(EngineWorkbookControl, HandlesNameLiveControlsOnly) {
  auto a = std::make_unique<EngineWorkbookControl>();
  EngineWorkbookControl b;
  int32_t ha = a->BookHandle();
  EXPECT_NE(ha, b.BookHandle());
  EXPECT_EQ(ha, a->BookHandle());
  a->CellNumber(1, 1, 1, 7.0);
  b.CopyRangeFromBook(1, 1, 1, 1, 1, ha, 1, 1, 1, 1, 1);
  EXPECT_EQ(b.CellNumber(1, 1, 1), CellValue::Number(7));
  a.reset();
  ExpectInvalid([&] { b.CopyRangeFromBook(1, 1, 1, 1, 1, ha, 1, 1, 1, 1, 1); }, "ハンドル");
  EngineWorkbookControl c;  // a new control never takes over an old handle
  EXPECT_NE(c.BookHandle(), ha);
  ExpectInvalid([&] { b.CopyRangeFromBook(1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1); });
  ExpectInvalid([&] { b.CopyRangeFromBook(1, 1, 1, 2, 2, c.BookHandle(), 1, 1, 1, 3, 3); }, "大きさ");
  ExpectInvalid([&] { b.CopyRangeFromBook(1, 2, 1, 1, 1, c.BookHandle(), 1, 2, 1, 1, 1); });
}

TEST(EngineWorkbookControl, CopyWithinOneControl) {
  EngineWorkbookControl c;
  c.CellNumber(1, 1, 1, 1.0);
  c.CellNumber(1, 2, 1, 2.0);
  c.CopyRangeFromBook(1, 2, 1, 3, 1, c.BookHandle(), 1, 1, 1, 2, 1);
  EXPECT_EQ(c.CellNumber(1, 2, 1), CellValue::Number(1));
  EXPECT_EQ(c.CellNumber(1, 3, 1), CellValue::Number(2));
}

TEST(EngineWorkbookControl, NewControlsAndSwappedWorkbooks) {
  EngineWorkbookControl view;
  std::unique_ptr<WorkbookControl> other = view.NewControl();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->SheetCount(), 1);
  EXPECT_TRUE(other->CellNumber(1, 1, 1).empty());
  const int32_t view_handle = view.BookHandle(), other_handle = other->BookHandle();
  EXPECT_NE(view_handle, other_handle);
  view.CellNumber(1, 1, 1, 1.0);
  other->CellNumber(1, 1, 1, 2.0);
  other->CellNumber(1, 2, 1, 3.0);
  int changes = 0;
  view.SetChangeListener([&] { ++changes; });
  view.SwapBook(*other);
  // The workbooks changed places, with what was written into them; handles and listener stayed.
  EXPECT_EQ(view.CellNumber(1, 1, 1), CellValue::Number(2));
  EXPECT_EQ(view.CellNumber(1, 2, 1), CellValue::Number(3));
  EXPECT_EQ(other->CellNumber(1, 1, 1), CellValue::Number(1));
  EXPECT_EQ(view.BookHandle(), view_handle);
  EXPECT_EQ(other->BookHandle(), other_handle);
  EXPECT_EQ(changes, 1);
  // The copied book still computes: a copy into it reaches the swapped workbook.
  other->CopyRangeFromBook(1, 3, 1, 3, 1, view_handle, 1, 2, 1, 2, 1);
  EXPECT_EQ(other->CellNumber(1, 3, 1), CellValue::Number(3));
}

TEST(EngineWorkbookControl, AFailedLoadKeepsTheWorkbook) {
  TempDir dir;
  EngineWorkbookControl c;
  c.CellNumber(1, 1, 1, 42.0);
  int changes = 0;
  c.SetChangeListener([&] { ++changes; });
  EXPECT_THROW(c.LoadBook((dir.path / "missing.xls").string(), 4), WorkbookError);
  std::ofstream(dir.path / "memo.xls") << "not a workbook\n";
  EXPECT_THROW(c.LoadBook((dir.path / "memo.xls").string(), 4), WorkbookError);
  EXPECT_EQ(c.CellNumber(1, 1, 1), CellValue::Number(42));
  EXPECT_EQ(changes, 0);
}

struct FakePrinter : PrintHandler {
  void Print(const wb::Workbook& book, int sheet, const wb::CellRange& range) override {
    ++calls;
    last_sheet = sheet;
    last_range = range;
    sheets = book.sheets.size();
  }
  int calls = 0, last_sheet = -1;
  size_t sheets = 0;
  wb::CellRange last_range;
};

TEST(EngineWorkbookControl, PrintingNeedsAPrinterAndAValidRange) {
  EngineWorkbookControl c;
  c.Flag34(true);
  c.Property4(2);
  c.Property5(2);
  c.Action229();
  try {
    c.PrintBook();
    ADD_FAILURE();
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.message(), "印刷できません（プリンターが設定されていません）。");
  }
  ExpectInvalid([&] { c.PrintRange("A2:"); }, "A2:");
  c.PrintRange("A2:G106");
  EXPECT_EQ(c.print_range(), "A2:G106");
  FakePrinter printer;
  c.SetPrintHandler(&printer);
  c.PrintBook();
  EXPECT_EQ(printer.calls, 1);
  EXPECT_EQ(printer.last_sheet, 0);
  EXPECT_EQ(printer.last_range, (wb::CellRange{1, 0, 105, 6}));
}

// The tally's use of the control on the repository's own program file and houses: the new
// table's block pasted into a house changes its total, and nothing is written to the inputs.
TEST(EngineWorkbookControl, PastedTableChangesTheHouseTotal) {
  const fs::path program = kData / "program" / "mokuH12.xls";
  const fs::path houses = kData / "houses" / "moku";
  if (!fs::exists(program) || !fs::exists(houses)) GTEST_SKIP() << "repository data missing";
  fs::path house;
  for (const auto& e : fs::directory_iterator(houses))
    if (house.empty() || e.path() < house) house = e.path();
  auto before = fs::last_write_time(house);
  auto bytes = fs::file_size(house);

  EngineWorkbookControl table, view;
  table.LoadBook(program.string(), 4);
  view.LoadBook(house.string(), 4);
  CellValue old_total = view.CellNumber(1, 6, 5);
  ASSERT_TRUE(old_total.is_number());
  view.CopyRangeFromBook(4, 1, 1, 133, 10, table.BookHandle(), 4, 1, 1, 133, 10);
  CellValue new_total = view.CellNumber(1, 6, 5);
  ASSERT_TRUE(new_total.is_number());
  EXPECT_NE(new_total.number(), old_total.number());
  // The block now holds the table's cells, formulas included.
  for (int r = 1; r <= 133; r += 33)
    for (int c = 1; c <= 10; ++c) EXPECT_EQ(view.CellNumber(4, r, c), table.CellNumber(4, r, c));

  // Saved and loaded again, the workbook shows the same total.
  TempDir dir;
  const std::string saved = (dir.path / "house.xls").string();
  view.SaveBook(saved, 4);
  EngineWorkbookControl again;
  again.LoadBook(saved, 3);  // any file type reads as an Excel workbook
  EXPECT_EQ(again.CellNumber(1, 6, 5), new_total);
  EXPECT_EQ(fs::last_write_time(house), before);
  EXPECT_EQ(fs::file_size(house), bytes);
}

}  // namespace
}  // namespace darvik
