// `darvik-cli check` on data tables: compared like any formula, and in a workbook set to
// "automatic except tables" a differing table result is a possibly old cache, not a mismatch.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/workbook/cli_run.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/core/model.h"
#include "workbook/formula/formula_parse.h"

namespace darvik::wb {
namespace {

namespace fs = std::filesystem;

std::string CheckOutput(const std::string& file) { return test::RunDarvikCli("check --verbose '" + file + "'").out; }

// B1 = 2, C1 = B1*10, a one-input table over B1 with 3 and 4 in B2:B3: results C2:C3, the
// second cached wrong.
std::string WriteBook(const fs::path& dir, const std::string& name, uint16_t calc_mode) {
  auto book = Workbook::CreateDefault();
  book->calc_mode = calc_mode;
  Sheet& s = *book->sheets[0];
  s.GetOrCreate(0, 1).value = CellValue::Number(2);
  Cell& f = s.GetOrCreate(0, 2);
  f.formula = ParseFormula("=B1*10", *book, 0, 0, 2);
  f.value = CellValue::Number(20);
  DataTable t;
  t.range = {1, 2, 2, 2};
  t.input_row1 = 0, t.input_col1 = 1;
  s.tables.push_back(t);
  auto tbl = MakeFormula();
  Node n;
  n.kind = NodeKind::Table;
  n.payload.table.row = 1;
  n.payload.table.col = 2;
  tbl->nodes.push_back(n);
  for (int r : {1, 2}) {
    s.GetOrCreate(r, 1).value = CellValue::Number(r + 2);
    Cell& c = s.GetOrCreate(r, 2);
    c.formula = tbl;
    s.SetTableIndex(r, c, 0);
    c.value = CellValue::Number(r == 1 ? 30 : 99);
  }
  fs::path path = dir / name;
  WriteWorkbookFile(*book, path.string());
  return path.string();
}

TEST(CheckTables, TablesAreComparedAndTheirOldCachesSaidStaleWhenExcelLeavesThemToTheUser) {
  fs::path dir = fs::temp_directory_path() / ("darvik-check-tables-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string automatic = CheckOutput(WriteBook(dir, "auto.xls", 1));
  EXPECT_NE(automatic.find("formulas=3 match=2 mismatch=1 unsupported=0 skipped=0\n"), std::string::npos) << automatic;
  EXPECT_NE(automatic.find("1!C3\tmismatch\tstored=99\tcomputed=40\t=TABLE(,B1)"), std::string::npos) << automatic;
  std::string no_tables = CheckOutput(WriteBook(dir, "notables.xls", 0xFFFF));
  EXPECT_NE(no_tables.find("formulas=3 match=2 mismatch=0 unsupported=0 skipped=0 stale=1"), std::string::npos) << no_tables;
  EXPECT_NE(no_tables.find("1!C3\tstale\tstored=99\tcomputed=40"), std::string::npos) << no_tables;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace darvik::wb
