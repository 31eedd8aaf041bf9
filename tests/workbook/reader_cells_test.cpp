// BIFF8 cell records into the model: every value kind, formulas with their cached results, shared
// and array formulas, data tables.
#include <gtest/gtest.h>

#include "reader_builders.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/core/error.h"

namespace darvik::wb {
namespace {

using testing::Bytes;
using testing::CellHead;
using testing::FormulaRec;
using testing::Out;
using testing::Stream;

std::unique_ptr<Workbook> Load(const Stream& globals, const Stream& sheet) {
  return ReadWorkbookBytes(testing::MakeBiff8File(globals, {{"Sheet1", sheet}}), "test.xls");
}

Bytes NumberResult(double v) { return Out().f64(v).b; }
Bytes SpecialResult(uint8_t type, uint8_t value) { return {type, 0, value, 0, 0, 0, 0xFF, 0xFF}; }
const Bytes kRefA1 = {0x24, 0x00, 0x00, 0x00, 0xC0};  // tRef A1 (relative)
Bytes Exp(uint16_t row, uint16_t col) { return Out().u8(0x01).u16(row).u16(col).b; }

TEST(ReaderCells, ValueRecords) {
  Stream sst;
  sst.rec(0x00FC, Out().u32(2).u32(2).str16("alpha").wide16(u"日本"));
  Stream s;
  s.rec(0x0203, CellHead(0, 0).f64(-1.5));                        // NUMBER
  s.rec(0x027E, CellHead(0, 1).u32(0x3FF00000));                 // RK float 1.0
  s.rec(0x027E, CellHead(0, 2).u32(0x3FF00001));                 // RK float / 100
  s.rec(0x027E, CellHead(0, 3).u32(0x004B5646));                 // RK integer 1234321
  s.rec(0x027E, CellHead(0, 4).u32(0x004B5647));                 // RK integer / 100
  s.rec(0x027E, CellHead(0, 5).u32(static_cast<uint32_t>(-8) << 2 | 2));  // negative integer
  s.rec(0x00BD, Out().u16(1).u16(2).u16(20).u32(0x3FF00000).u16(21).u32(0x0000002B).u16(3));  // MULRK C2:D2
  s.rec(0x00FD, CellHead(2, 0).u32(1));                          // LABELSST
  s.rec(0x00FD, CellHead(2, 1).u32(99));                         // index past the table
  s.rec(0x0204, CellHead(2, 2).str16("label"));                  // LABEL
  s.rec(0x00D6, CellHead(2, 3).str16("rich").u16(1).u32(0));     // RSTRING with one run
  s.rec(0x0201, CellHead(3, 0, 17));                             // BLANK
  s.rec(0x00BE, Out().u16(3).u16(1).u16(18).u16(19).u16(2));     // MULBLANK B4:C4
  s.rec(0x0205, CellHead(4, 0).u8(1).u8(0));                     // BOOLERR TRUE
  s.rec(0x0205, CellHead(4, 1).u8(0x07).u8(1));                  // BOOLERR #DIV/0!
  s.rec(0x0203, CellHead(5, 300).f64(1));                        // column beyond the sheet: ignored
  s.rec(0x0203, CellHead(4, 2).u32(0).u32(0x7FF80000));          // NaN
  s.rec(0x027E, CellHead(4, 3).u32(0x7FF00000));                 // RK infinity
  auto book = Load(sst, s);
  const Sheet& sh = *book->sheets[0];
  auto num = [&](int r, int c) { return sh.Find(r, c)->value.number(); };
  EXPECT_EQ(num(0, 0), -1.5);
  EXPECT_EQ(num(0, 1), 1.0);
  EXPECT_EQ(num(0, 2), 0.01);
  EXPECT_EQ(num(0, 3), 1234321);
  EXPECT_EQ(num(0, 4), 12343.21);
  EXPECT_EQ(num(0, 5), -8);
  EXPECT_EQ(num(1, 2), 1.0);
  EXPECT_EQ(num(1, 3), 0.1);
  EXPECT_EQ(sh.Find(1, 3)->xf, 21);
  EXPECT_EQ(sh.Find(2, 0)->value.text(), "日本");
  EXPECT_TRUE(sh.Find(2, 1)->value.is_text());
  EXPECT_EQ(sh.Find(2, 2)->value.text(), "label");
  EXPECT_EQ(sh.Find(2, 3)->value.text(), "rich");
  for (auto [r, c, xf] : {std::tuple{3, 0, 17}, {3, 1, 18}, {3, 2, 19}}) {
    ASSERT_NE(sh.Find(r, c), nullptr);
    EXPECT_TRUE(sh.Find(r, c)->value.empty());
    EXPECT_EQ(sh.Find(r, c)->xf, xf);
  }
  EXPECT_EQ(sh.Find(4, 0)->value, CellValue::Bool(true));
  EXPECT_EQ(sh.Find(4, 1)->value, CellValue::Error(ErrorCode::Div0));
  // A sheet holds no NaN or infinity: Excel's #NUM! stands for them.
  EXPECT_EQ(sh.Find(4, 2)->value, CellValue::Error(ErrorCode::Num));
  EXPECT_EQ(sh.Find(4, 3)->value, CellValue::Error(ErrorCode::Num));
  EXPECT_EQ(sh.row_count(), 5);
}

TEST(ReaderCells, FormulaCachedResults) {
  Stream s;
  s.rec(0x0006, FormulaRec(0, 0, NumberResult(42.5), kRefA1));
  s.rec(0x0006, FormulaRec(1, 0, SpecialResult(0, 0), kRefA1));  // text: the STRING record follows
  s.rec(0x0207, Out().wide16(u"結果"));
  s.rec(0x0006, FormulaRec(2, 0, SpecialResult(1, 1), kRefA1));  // TRUE
  s.rec(0x0006, FormulaRec(3, 0, SpecialResult(2, 0x2A), kRefA1));  // #N/A
  s.rec(0x0006, FormulaRec(4, 0, SpecialResult(3, 0), kRefA1));  // empty string
  s.rec(0x0006, FormulaRec(5, 0, SpecialResult(0, 0), kRefA1));  // text, but no STRING follows
  s.rec(0x0203, CellHead(5, 1).f64(7));
  s.rec(0x0207, Out().str16("stray"));  // belongs to no formula: ignored
  s.rec(0x0006, FormulaRec(6, 0, SpecialResult(9, 0), kRefA1));  // no cached result
  s.rec(0x0406, FormulaRec(7, 0, NumberResult(8), kRefA1));      // the BIFF4 id, as some writers put it
  auto book = Load({}, s);
  const Sheet& sh = *book->sheets[0];
  EXPECT_EQ(sh.Find(0, 0)->value, CellValue::Number(42.5));
  EXPECT_EQ(sh.Find(1, 0)->value, CellValue::Text("結果"));
  EXPECT_EQ(sh.Find(2, 0)->value, CellValue::Bool(true));
  EXPECT_EQ(sh.Find(3, 0)->value, CellValue::Error(ErrorCode::NA));
  EXPECT_EQ(sh.Find(4, 0)->value, CellValue::Text(""));
  EXPECT_EQ(sh.Find(5, 0)->value, CellValue::Text(""));
  EXPECT_EQ(sh.Find(5, 1)->value, CellValue::Number(7));
  EXPECT_TRUE(sh.Find(6, 0)->value.empty());
  EXPECT_EQ(sh.Find(7, 0)->value, CellValue::Number(8));
  for (int r = 0; r <= 7; ++r) EXPECT_TRUE(sh.Find(r, 0)->has_formula()) << r;
}

TEST(ReaderCells, SharedFormulaGroupSharesOneFormula) {
  // B1:B3 share a formula; the SHRFMLA record follows the first cell (B1), its STRING after it.
  const Bytes shared_tokens = {0x2C, 0x00, 0x00, 0xFF, 0xC0};  // tRefN one column left
  Stream s;
  s.rec(0x0006, FormulaRec(0, 1, SpecialResult(0, 0), Exp(0, 1)));
  s.rec(0x04BC, Out().u16(0).u16(2).u8(1).u8(1).u8(0).u8(3).u16(5).bytes(shared_tokens));
  s.rec(0x0207, Out().str16("first"));
  s.rec(0x0006, FormulaRec(1, 1, NumberResult(2), Exp(0, 1)));
  s.rec(0x0006, FormulaRec(2, 1, NumberResult(3), Exp(0, 1)));
  s.rec(0x0006, FormulaRec(3, 1, NumberResult(4), Exp(9, 9)));  // points at nothing
  auto book = Load({}, s);
  const Sheet& sh = *book->sheets[0];
  const Cell* b1 = sh.Find(0, 1);
  ASSERT_TRUE(b1->formula);
  EXPECT_EQ(b1->value, CellValue::Text("first"));
  EXPECT_EQ(sh.Find(1, 1)->formula, b1->formula);
  EXPECT_EQ(sh.Find(2, 1)->formula, b1->formula);
  EXPECT_EQ(sh.Find(2, 1)->value, CellValue::Number(3));
  // A dangling pointer is an unsupported formula that keeps its cached value.
  ASSERT_TRUE(sh.Find(3, 1)->formula);
  EXPECT_NE(sh.Find(3, 1)->formula, b1->formula);
  EXPECT_FALSE(sh.Find(3, 1)->formula->unsupported.empty());
  EXPECT_EQ(sh.Find(3, 1)->value, CellValue::Number(4));
}

TEST(ReaderCells, SharedFormulaWhoseFirstCellIsNotTheTopLeft) {
  // Writers may overwrite the top-left cell: the group's first FORMULA is then another cell, and
  // the tExp tokens point at that one.
  Stream s;
  s.rec(0x0203, CellHead(0, 0).f64(1));
  s.rec(0x0006, FormulaRec(1, 0, NumberResult(2), Exp(1, 0)));
  s.rec(0x04BC, Out().u16(0).u16(2).u8(0).u8(0).u8(0).u8(2).u16(5).bytes(kRefA1));
  s.rec(0x0006, FormulaRec(2, 0, NumberResult(3), Exp(1, 0)));
  auto book = Load({}, s);
  const Sheet& sh = *book->sheets[0];
  ASSERT_TRUE(sh.Find(1, 0)->formula);
  EXPECT_EQ(sh.Find(2, 0)->formula, sh.Find(1, 0)->formula);
  EXPECT_FALSE(sh.Find(0, 0)->has_formula());
}

TEST(ReaderCells, ArrayFormulaAndDataTable) {
  Stream s;
  // {=A1:A2} in C1:C2.
  s.rec(0x0006, FormulaRec(0, 2, NumberResult(1), Exp(0, 2)));
  s.rec(0x0221, Out().u16(0).u16(1).u8(2).u8(2).u16(1).u32(0).u16(9).bytes({0x25, 0, 0, 1, 0, 0, 0, 0, 0}));
  s.rec(0x0006, FormulaRec(1, 2, NumberResult(2), Exp(0, 2)));
  // A data table in E2:E3 with its cells' tTbl tokens.
  const Bytes tbl = {0x02, 0x01, 0x00, 0x04, 0x00};
  s.rec(0x0006, FormulaRec(1, 4, NumberResult(10), tbl));
  s.rec(0x0236, Out().u16(1).u16(2).u8(4).u8(4).u16(0).u16(0).u16(3).u16(0).u16(0));
  s.rec(0x0006, FormulaRec(2, 4, NumberResult(20), tbl));
  auto book = Load({}, s);
  const Sheet& sh = *book->sheets[0];
  ASSERT_EQ(sh.arrays.size(), 1u);
  EXPECT_EQ(sh.arrays[0].range, (CellRange{0, 2, 1, 2}));
  EXPECT_TRUE(sh.arrays[0].always_calc);
  ASSERT_TRUE(sh.arrays[0].formula);
  for (int r : {0, 1}) {
    EXPECT_EQ(sh.ArrayIndex(r, *sh.Find(r, 2)), 0);
    EXPECT_EQ(sh.Find(r, 2)->formula, sh.arrays[0].formula);
  }
  EXPECT_EQ(sh.Find(1, 2)->value, CellValue::Number(2));
  ASSERT_EQ(sh.tables.size(), 1u);
  EXPECT_EQ(sh.tables[0].range, (CellRange{1, 4, 2, 4}));
  EXPECT_EQ(sh.tables[0].input_col1, 3);
  EXPECT_EQ(sh.TableIndex(1, *sh.Find(1, 4)), 0);
  EXPECT_EQ(sh.TableIndex(2, *sh.Find(2, 4)), 0);
  EXPECT_EQ(sh.ArrayIndex(2, *sh.Find(2, 4)), -1);
  EXPECT_EQ(sh.Find(2, 4)->value, CellValue::Number(20));
}

TEST(ReaderCells, LaterRecordOfTheSameCellReplacesTheEarlier) {
  Stream s;
  s.rec(0x0006, FormulaRec(0, 0, NumberResult(1), kRefA1));
  s.rec(0x0203, CellHead(0, 0, 20).f64(5));
  auto book = Load({}, s);
  const Cell* c = book->sheets[0]->Find(0, 0);
  EXPECT_FALSE(c->has_formula());
  EXPECT_EQ(c->value, CellValue::Number(5));
  EXPECT_EQ(c->xf, 20);
}

TEST(ReaderCells, DamagedCellRecordIsSkippedAndTheRestLoads) {
  Stream s;
  s.rec(0x0203, CellHead(0, 0).f64(1));
  s.rec(0x0203, Out().u16(1).u16(0));  // NUMBER cut short
  s.rec(0x00FD, Out().u16(2));         // LABELSST cut short
  s.rec(0x0203, CellHead(3, 0).f64(4));
  auto book = Load({}, s);
  const Sheet& sh = *book->sheets[0];
  EXPECT_EQ(sh.cell_count(), 2u);
  EXPECT_EQ(sh.Find(3, 0)->value, CellValue::Number(4));
  // The run of cell records keeps its first record in place for the writer, which remakes the
  // cell table from the model; the damaged LABELSST names no string to keep.
  ASSERT_EQ(sh.records.size(), 3u);
  EXPECT_EQ(sh.records[1].id, 0x0203);
  EXPECT_EQ(sh.records[1].data.size(), 14u);
  EXPECT_TRUE(sh.label_sst.empty());
}

}  // namespace
}  // namespace darvik::wb
