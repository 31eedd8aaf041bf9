#include "workbook/core/copy_range.h"

#include <gtest/gtest.h>

#include "tests/workbook/evaluator_test_util.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/xlsx/xlsx_reader.h"
#include "workbook/xlsx/xlsx_writer.h"

namespace darvik::wb {
namespace {

using namespace testing;

DefinedName Name(const Workbook& wb, const char* name, const char* text, int scope = -1) {
  DefinedName d;
  d.name = name;
  d.sheet_scope = scope;
  ParseOptions o;
  o.use = FormulaUse::Name;
  d.formula = ParseFormula(text, wb, 0, 0, 0, o);
  return d;
}

// Source: sheets "Prices" and "Data"; destination: "Data", "Other", "Prices" (sheet order differs).
class CopyRangeTest : public ::testing::Test {
 protected:
  CopyRangeTest() : src_(2), dst_(3) {
    src_.book().sheets[0]->name = "Prices";
    src_.book().sheets[1]->name = "Data";
    dst_.book().sheets[0]->name = "Data";
    dst_.book().sheets[1]->name = "Other";
    dst_.book().sheets[2]->name = "Prices";
  }
  // Copies src Prices!A1:C4 to dst Prices!A1 and lets the destination's calculator know.
  void Copy(const char* block = "A1:C4", int32_t row = 0, int32_t col = 0) {
    CellRange r = *ParseRangeName(block);
    dst_.calc().RecalculateDirty();  // as the control does: values current before they move
    CopyOutcome out = CopyRange(src_.book(), 0, r, dst_.book(), 2, row, col);
    if (out.arrays_renumbered) dst_.calc().ForgetIndex();
    dst_.calc().BlockReplaced(2, CellRange{row, col, row + r.row2 - r.row1, col + r.col2 - r.col1});
  }
  EvalBook src_, dst_;
};

TEST_F(CopyRangeTest, ValuesAndFormulasKeepTheirMeaning) {
  src_.Num("Prices!A1", 2);
  src_.Str("Prices!A2", "坪単価");
  src_.Num("Data!B1", 100);
  src_.Fx("Prices!B1", "=A1*3");        // relative
  src_.Fx("Prices!B2", "=$A$1+Data!B1");  // another sheet, by name in the destination
  src_.book().sheets.push_back(std::make_unique<Sheet>());
  src_.book().sheets.back()->name = "Gone";
  src_.Fx("Prices!B3", "=Gone!A1");  // a sheet the destination lacks
  src_.book().names.push_back(Name(src_.book(), "Rate", "=0.5"));
  src_.book().names.push_back(Name(src_.book(), "OnlyHere", "=Data!$B$1*2"));
  src_.Fx("Prices!C1", "=Rate*10");
  src_.Fx("Prices!C2", "=OnlyHere");

  dst_.Num("Data!B1", 7);
  dst_.book().names.push_back(Name(dst_.book(), "Rate", "=0.1"));
  dst_.Num("Prices!C4", 99);   // absent in the source: cleared by the copy
  dst_.Fx("Data!A1", "=Prices!B1+Prices!C1");
  EXPECT_EQ(Show(dst_.V("Data!A1")), "0");

  Copy();
  EXPECT_EQ(Show(dst_.V("Prices!A2")), "\"坪単価\"");
  EXPECT_EQ(Show(dst_.V("Prices!B1")), "6");
  EXPECT_EQ(Show(dst_.V("Prices!B2")), "9");          // Data!B1 of the destination
  EXPECT_EQ(Show(dst_.V("Prices!B3")), "#REF!");
  EXPECT_EQ(Show(dst_.V("Prices!C1")), "1");          // the destination's own Rate
  EXPECT_EQ(Show(dst_.V("Prices!C2")), "14");         // added, on the destination's Data
  EXPECT_EQ(dst_.book().sheets[2]->Find(3, 2), nullptr);
  EXPECT_EQ(Show(dst_.V("Data!A1")), "7");            // dependents follow the copy
  EXPECT_EQ(Show(src_.V("Prices!B2")), "102");        // the source is untouched

  // Pasted elsewhere, relative references move with the cells.
  Copy("A1:B1", 9, 3);
  EXPECT_EQ(Show(dst_.V("Prices!E10")), "6");
}

TEST_F(CopyRangeTest, FormatsAreMappedIntoTheDestinationTables) {
  Workbook& s = src_.book();
  Font bold = s.fonts[0];
  bold.weight = 700;
  bold.name = "ＭＳ 明朝";
  s.fonts.push_back(bold);
  s.formats[170] = "#,##0.000";
  Xf xf = s.xfs[15];
  xf.font = static_cast<uint16_t>(s.fonts.size() - 1);
  xf.format = 170;
  s.xfs.push_back(xf);
  Xf builtin_fmt = s.xfs[15];
  builtin_fmt.format = 3;
  s.xfs.push_back(builtin_fmt);
  src_.Num("Prices!A1", 1);
  src_.Num("Prices!A2", 2);
  s.sheets[0]->Find(0, 0)->xf = static_cast<uint16_t>(s.xfs.size() - 2);
  s.sheets[0]->Find(1, 0)->xf = static_cast<uint16_t>(s.xfs.size() - 1);
  Workbook& d = dst_.book();
  d.formats[164] = "0.0";  // a different code at the first user index
  size_t fonts_before = d.fonts.size();

  Copy("A1:A2");
  const Xf& got = d.XfAt(d.sheets[2]->Find(0, 0)->xf);
  EXPECT_EQ(d.FontAt(got.font).name, "ＭＳ 明朝");
  EXPECT_EQ(d.FontAt(got.font).weight, 700);
  EXPECT_EQ(d.FormatCode(got.format), "#,##0.000");
  EXPECT_EQ(d.formats.at(164), "0.0");
  EXPECT_EQ(d.XfAt(d.sheets[2]->Find(1, 0)->xf).format, 3);
  // Copying again adds nothing new.
  size_t fonts = d.fonts.size(), xfs = d.xfs.size(), formats = d.formats.size();
  Copy("A1:A2");
  EXPECT_EQ(d.fonts.size(), fonts);
  EXPECT_EQ(d.xfs.size(), xfs);
  EXPECT_EQ(d.formats.size(), formats);
  EXPECT_EQ(fonts, fonts_before + 1);
}

TEST_F(CopyRangeTest, ArrayFormulasAndMergedAreasInsideTheBlock) {
  src_.Num("Prices!A1", 1);
  src_.Num("Prices!A2", 2);
  src_.ArrayFx("Prices!B1:B2", "=A1:A2*10");
  src_.ArrayFx("Prices!C1:C9", "=A1:A9+1");  // only partly inside A1:C4: values only
  src_.book().sheets[0]->merged.push_back(CellRange{2, 0, 2, 1});    // A3:B3 inside
  src_.book().sheets[0]->merged.push_back(CellRange{3, 2, 5, 2});    // C4:C6 crosses the edge
  EXPECT_EQ(Show(src_.V("Prices!C2")), "3");
  dst_.book().sheets[2]->merged.push_back(CellRange{0, 0, 1, 0});    // A1:A2 replaced
  dst_.ArrayFx("Prices!C3:D3", "=1");                                // cut by the block: ends

  Copy();
  const Sheet& p = *dst_.book().sheets[2];
  ASSERT_EQ(p.arrays.size(), 1u);
  EXPECT_EQ(p.arrays[0].range, (CellRange{0, 1, 1, 1}));
  dst_.Num("Prices!A2", 5);
  EXPECT_EQ(Show(dst_.V("Prices!B2")), "50");
  EXPECT_EQ(Show(dst_.V("Prices!C2")), "3");  // a constant now
  EXPECT_FALSE(p.Find(1, 2)->has_formula());
  EXPECT_EQ(Show(dst_.V("Prices!D3")), "1");   // the rest of the ended array keeps its value
  EXPECT_EQ(p.merged, (std::vector<CellRange>{{2, 0, 2, 1}}));
}

// A cell names its array formula in two bytes; a sheet with more array formulas than they count
// keeps the rest by position, through reading, writing, calculating, renumbering and copying.
TEST_F(CopyRangeTest, MoreArrayFormulasThanACellCountsKeepTheirCells) {
  constexpr int32_t kArrays = 32800;  // indexes from 32766 on are kept by the sheet
  Sheet& p = *src_.book().sheets[0];
  ParseOptions o;
  o.use = FormulaUse::Array;
  for (int32_t r = 0; r < kArrays; ++r) {
    p.GetOrCreate(r, 0).value = CellValue::Number(r);
    ArrayFormula af;
    af.range = {r, 1, r, 1};
    af.formula = ParseFormula("A" + std::to_string(r + 1) + "*2", src_.book(), 0, r, 1, o);
    p.arrays.push_back(af);
    Cell& c = p.GetOrCreate(r, 1);
    c.formula = af.formula;
    p.SetArrayIndex(r, c, r);
  }
  src_.calc().ForgetIndex();
  src_.calc().RecalculateAll();
  for (int32_t r : {0, 32765, 32766, kArrays - 1}) {
    ASSERT_EQ(p.ArrayIndex(r, *p.Find(r, 1)), r);
    EXPECT_EQ(p.TableIndex(r, *p.Find(r, 1)), -1);
  }
  EXPECT_EQ(Show(src_.V("Prices!B32800")), "65598");

  // Read back from either format, every cell still names its own array.
  for (bool xlsx : {false, true}) {
    auto back = xlsx ? xlsx::ReadXlsxBytes(xlsx::WriteXlsxBytes(src_.book(), false))
                     : ReadWorkbookBytes(WriteWorkbookBytes(src_.book()), "arrays.xls");
    const Sheet& b = *back->sheets[0];
    ASSERT_EQ(b.arrays.size(), static_cast<size_t>(kArrays)) << xlsx;
    for (int32_t r = 0; r < kArrays; ++r) {
      const int32_t a = b.ArrayIndex(r, *b.Find(r, 1));
      ASSERT_TRUE(a >= 0 && b.arrays[a].range == (CellRange{r, 1, r, 1})) << xlsx << " row " << r;
    }
  }

  // A block of far cells copied elsewhere: new arrays, named by the destination's cells.
  Copy("A32790:B32800", 10, 4);
  const Sheet& d = *dst_.book().sheets[2];
  ASSERT_EQ(d.arrays.size(), 11u);
  for (int32_t k = 0; k < 11; ++k) {
    const int32_t a = d.ArrayIndex(10 + k, *d.Find(10 + k, 5));
    ASSERT_GE(a, 0);
    EXPECT_EQ(d.arrays[a].range, (CellRange{10 + k, 5, 10 + k, 5}));
  }
  EXPECT_EQ(Show(dst_.V("Prices!F21")), "65598");

  // Removing the first array renumbers the rest, far ones becoming near.
  RemoveArrayFormula(p, 0);
  EXPECT_FALSE(p.Find(0, 1)->in_array());
  for (int32_t r : {1, 32766, 32767, kArrays - 1}) EXPECT_EQ(p.ArrayIndex(r, *p.Find(r, 1)), r - 1);

  // An erased far cell leaves nothing behind for the cell made there next; table membership is
  // told apart from array membership at any index.
  p.Erase(kArrays - 1, 1);
  Cell& again = p.GetOrCreate(kArrays - 1, 1);
  EXPECT_FALSE(again.in_array());
  EXPECT_EQ(p.ArrayIndex(kArrays - 1, again), -1);
  p.SetTableIndex(kArrays - 1, again, 40000);
  EXPECT_TRUE(again.in_table());
  EXPECT_EQ(p.TableIndex(kArrays - 1, again), 40000);
  EXPECT_EQ(p.ArrayIndex(kArrays - 1, again), -1);
  p.ClearGroup(kArrays - 1, again);
  EXPECT_EQ(p.TableIndex(kArrays - 1, again), -1);
}

TEST_F(CopyRangeTest, WithinOneWorkbookTheSourceIsReadBeforeWriting) {
  for (int r = 1; r <= 4; ++r) src_.Num("Prices!A" + std::to_string(r), r);
  src_.Fx("Prices!B1", "=A1*2");
  // Overlapping copy two rows down inside the same sheet.
  CopyOutcome out = CopyRange(src_.book(), 0, CellRange{0, 0, 3, 1}, src_.book(), 0, 2, 0);
  EXPECT_FALSE(out.arrays_renumbered);
  src_.calc().BlockReplaced(0, CellRange{2, 0, 5, 1});
  EXPECT_EQ(Show(src_.V("Prices!A3")), "1");
  EXPECT_EQ(Show(src_.V("Prices!A6")), "4");
  EXPECT_EQ(Show(src_.V("Prices!B3")), "2");  // =A3*2
  EXPECT_EQ(Show(src_.V("Prices!A1")), "1");
}

TEST_F(CopyRangeTest, LinksToOtherWorkbooksAreKept) {
  ExternalBook ext;
  ext.path = "old.xls";
  ext.sheet_names = {"S"};
  ext.cached.resize(1);
  ext.cached[0][{0, 0}] = CellValue::Number(3);
  src_.book().external_books.push_back(ext);
  src_.Fx("Prices!A1", "=[old.xls]S!$A$1+1");
  Copy("A1:A1");
  ASSERT_EQ(dst_.book().external_books.size(), 1u);
  EXPECT_EQ(Show(dst_.V("Prices!A1")), "4");
  ASSERT_NE(dst_.Report("Prices!A1"), nullptr);
  EXPECT_TRUE(dst_.Report("Prices!A1")->uses_external);
}

}  // namespace
}  // namespace darvik::wb
