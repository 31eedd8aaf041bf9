// Formulas of a workbook built in memory: written through the encoder (with the external-sheet
// and add-in tables the writer makes for them), read back with the formula text and the result
// each cell held.
#include <gtest/gtest.h>

#include "tests/workbook/writer_test_util.h"
#include "workbook/biff/biff_reader.h"
#include "workbook/biff/biff_write_book.h"
#include "workbook/biff/biff_writer.h"
#include "workbook/cfb/cfb.h"
#include "workbook/formula/formula_codec.h"
#include "workbook/formula/formula_parse.h"
#include "workbook/core/model.h"

namespace darvik::wb {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* cell;
  const char* formula;
  CellValue result;
};

class WriterFormulas : public ::testing::Test {
 protected:
  void SetUp() override {
    book_ = Workbook::CreateDefault();
    auto second = std::make_unique<Sheet>();
    second->name = "単価表";
    second->GetOrCreate(0, 0).value = CellValue::Number(5);
    book_->sheets.push_back(std::move(second));
    DefinedName rate;
    rate.name = "Rate";
    rate.formula = ParseFormula("'単価表'!$A$1", *book_, 0, 0, 0, {FormulaUse::Name});
    book_->names.push_back(rate);
    Sheet& s = *book_->sheets[0];
    s.GetOrCreate(0, 0).value = CellValue::Number(2);
    s.GetOrCreate(0, 1).value = CellValue::Text("abc");
  }
  void Put(const Case& c) {
    auto rc = ParseCellName(c.cell);
    Cell& cell = book_->sheets[0]->GetOrCreate(rc->first, rc->second);
    cell.formula = ParseFormula(c.formula, *book_, 0, rc->first, rc->second);
    cell.value = c.result;
  }
  std::unique_ptr<Workbook> book_;
};

TEST_F(WriterFormulas, ComeBackWithTheirTextAndResults) {
  const Case cases[] = {
      {"C1", "A1*2+単価表!A1", CellValue::Number(9)},
      {"C2", "B1&\"def\"", CellValue::Text("abcdef")},
      {"C3", "A1>1", CellValue::Bool(true)},
      {"C4", "1/0", CellValue::Error(ErrorCode::Div0)},
      {"C5", "IF(A1>5,1,\"\")", CellValue::Text("")},
      {"C6", "Rate*A1", CellValue::Number(10)},
      {"C7", "IFERROR(1/0,-1)", CellValue::Number(-1)},
      {"C8", "SUM(単価表!A1:A3)", CellValue::Number(5)},
      {"C9", "ROUND(A1/3,4)", CellValue::Number(0.6667)},
      {"C10", "NOW()", CellValue::Number(46000.5)},
      {"C11", "REPT(\"長\",20000)", CellValue::Text(Repeat("長", 20000))},
      {"C12", "EDATE(A1,1)", CellValue::Number(33)},
  };
  for (const Case& c : cases) Put(c);
  auto bytes = WriteWorkbookBytes(*book_);
  auto back = ReadWorkbookBytes(bytes, "formulas.xls");
  ASSERT_EQ(back->sheets.size(), 2u);
  for (const Case& c : cases) {
    auto rc = ParseCellName(c.cell);
    const Cell* cell = back->sheets[0]->Find(rc->first, rc->second);
    ASSERT_NE(cell, nullptr) << c.cell;
    ASSERT_TRUE(cell->formula) << c.cell;
    EXPECT_EQ(RenderFormula(*cell->formula, *back, 0, rc->first, rc->second), c.formula) << c.cell;
    if (c.result.is_text() && c.result.text().empty())
      EXPECT_TRUE(cell->value.empty() || cell->value == c.result) << c.cell;
    else
      EXPECT_TRUE(cell->value == c.result) << c.cell;
  }
  // The writer made the tables the formulas need: this workbook's sheets and the add-in name.
  // Analysis ToolPak functions keep their bare name, later functions carry "_xlfn.".
  bool self = false, iferror = false, edate = false, bad = false;
  for (const ExternalBook& eb : back->external_books) {
    self |= eb.kind == ExternalBook::Kind::Self;
    if (eb.kind == ExternalBook::Kind::AddIn)
      for (const auto& n : eb.names) {
        iferror |= n.name == "_xlfn.IFERROR";
        edate |= n.name == "EDATE";
        bad |= n.name == "_xlfn.EDATE";
      }
  }
  EXPECT_TRUE(self);
  EXPECT_TRUE(iferror);
  EXPECT_TRUE(edate);
  EXPECT_FALSE(bad);
}

TEST_F(WriterFormulas, ResultsThatMayBeStaleAskForRecalculation) {
  Put({"C1", "A1*2", CellValue::Number(4)});
  Put({"C2", "NOW()", CellValue::Number(46000.5)});
  auto stream = biffw::BuildWorkbookStream(*book_, {});
  std::map<std::string, uint16_t> flags;
  for (const auto& r : testutil::Records(stream))
    if (r.id == 0x0006) flags[CellName(testutil::U16(r.data, 0), testutil::U16(r.data, 2))] =
        testutil::U16(r.data, 14);
  EXPECT_EQ(flags.at("C2") & 0x0001, 0x0001);  // volatile: Excel computes it again
  // A result we computed ourselves is current.
  EXPECT_EQ(flags.at("C1") & 0x0001, 0);
}

TEST_F(WriterFormulas, ArrayFormulaKeepsItsRangeAndEveryCellItsResult) {
  Sheet& s = *book_->sheets[0];
  for (int r = 0; r < 3; ++r) s.GetOrCreate(4 + r, 0).value = CellValue::Number(r + 1);
  ArrayFormula af;
  af.range = {4, 1, 6, 1};
  af.formula = ParseFormula("A5:A7*10", *book_, 0, 4, 1, {FormulaUse::Array});
  s.arrays.push_back(af);
  for (int r = 0; r < 3; ++r) {
    Cell& c = s.GetOrCreate(4 + r, 1);
    c.formula = af.formula;
    s.SetArrayIndex(4 + r, c, 0);
    c.value = CellValue::Number((r + 1) * 10);
  }
  auto back = ReadWorkbookBytes(WriteWorkbookBytes(*book_), "array.xls");
  const Sheet& t = *back->sheets[0];
  ASSERT_EQ(t.arrays.size(), 1u);
  EXPECT_EQ(t.arrays[0].range, (CellRange{4, 1, 6, 1}));
  EXPECT_EQ(RenderFormula(*t.arrays[0].formula, *back, 0, 4, 1), "A5:A7*10");
  for (int r = 0; r < 3; ++r) {
    const Cell* c = t.Find(4 + r, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(t.ArrayIndex(4 + r, *c), 0);
    EXPECT_TRUE(c->value == CellValue::Number((r + 1) * 10));
  }
}

}  // namespace
}  // namespace darvik::wb
